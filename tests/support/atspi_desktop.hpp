// What the tests of the real accessibility and key-event layers share: the
// desktop's accessibility switch, the GLib main context that delivers the
// focus events, and readings of the focused element through the interface.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/services.hpp"
#include "support/glib_pump.hpp"

namespace tellarine::testing {

// Turns the desktop's accessibility (org.a11y.Status IsEnabled) on or off
// through the session bus; false when the bus launcher does not answer.
bool set_accessibility_enabled(bool enabled);

// The pid and mapped role of the element the layer reads as focused; nothing
// when it reads none.
struct FocusReading {
  std::int32_t pid = 0;
  std::string role;
};
std::optional<FocusReading> read_focus(const platform::Services& services);

}  // namespace tellarine::testing
