// The real accessibility and key-event layers, as the tests of this folder
// take them once the desktop's accessibility is on.
#pragma once

#include "platform/linux/accessibility/accessibility.hpp"
#include "platform/linux/keys/keyboard_events.hpp"
#include "platform/services.hpp"
#include "support/glib_pump.hpp"

namespace tellarine::testing {

// Puts both layers into `services`; false when the accessibility layer never
// reads the desktop's accessibility as on.
inline bool use_real_layers(platform::Services& services) {
  services.accessibility = platform::linux_desktop::make_linux_accessibility();
  services.keyboard = platform::linux_desktop::make_linux_keyboard_events();
  return pump_until([&] { return services.accessibility->is_process_trusted(); });
}

}  // namespace tellarine::testing
