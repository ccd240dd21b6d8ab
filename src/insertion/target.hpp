// The focused text field of another application, read through the
// accessibility interface, and the main thread's slot that keeps the one
// captured when a dictation starts. Main thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "platform/accessibility.hpp"
#include "platform/services.hpp"

namespace tellarine::insertion {

// One captured text field. It owns its element reference.
struct InsertionTarget {
  std::int64_t location = 0;  // start of the selection, never negative
  std::int64_t length = 0;    // 0 is a caret with nothing selected
  platform::AxElement element;
  std::int32_t pid = 0;  // the field's process: above 0, never this process
};

// Same process, same element (by what the references denote, not by the
// references), same selection; checked in that order.
bool operator==(const InsertionTarget& a, const InsertionTarget& b);

// Reads the focused element and decides whether it is an editable, non-secure
// text field of another application.
Result<InsertionTarget> focused_target(const platform::Services& services);

// Empties the slot, then fills it with a new reading when that succeeds.
Status capture_target(const platform::Services& services);

// The calling thread's slot; only the main thread's is ever used. Held
// targets are released when the thread's storage is torn down.
std::optional<InsertionTarget>& captured_target();

}  // namespace tellarine::insertion
