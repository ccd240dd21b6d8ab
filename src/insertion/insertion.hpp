// Putting a transcript into the captured text field, and copying a text to
// the general pasteboard. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/keyboard_events.hpp"
#include "platform/services.hpp"

namespace tellarine::insertion {

// How a transcript went in.
enum class Insertion {
  SelectedText,  // the field took it as its new selected text and confirmed it
  Typed,         // it was posted to the field's process as key events; nothing confirms it
};

// Inserts `text` (UTF-8) where the captured target was, only when that field
// still has focus with the same selection; a field that reads otherwise fails
// at once. The platform's reading of the focus waits for a field that an
// application gives back a moment after the shortcut's grab ends within the
// insertion's bound of under two seconds, which also bounds every request to
// the field's application (the caller's thread waits that long at most).
// Always empties the captured slot.
Result<Insertion> insert(const platform::Services& services, std::string_view text);

// Offers `text` (UTF-8) on the general pasteboard.
Status copy(const platform::Services& services, std::string_view text);

// A key event (virtual key 255, no modifier flags) that types all of `units`;
// fails when the event cannot be made or keeps fewer units.
Result<std::unique_ptr<platform::KeyboardEvent>> keyboard_event(platform::KeyboardEvents& keyboard,
                                                                 platform::EventSource& source, bool key_down,
                                                                 std::u16string_view units);

}  // namespace tellarine::insertion
