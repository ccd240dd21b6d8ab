// Wiring of the real platform services.
#include "app/services.hpp"

#include "platform/linux/accessibility/accessibility.hpp"
#include "platform/linux/audio/audio_input.hpp"
#include "platform/linux/audio/microphone_authorization.hpp"
#include "platform/linux/keys/hotkeys.hpp"
#include "platform/linux/keys/keyboard_events.hpp"
#include "platform/linux/pasteboard/pasteboard.hpp"
#include "runtime/clock.hpp"

namespace tellarine::app {

platform::Services make_services() {
  namespace desktop = platform::linux_desktop;
  platform::Services services;
  services.clock = runtime::system_clock();
  services.audio = desktop::make_pulse_audio_host();
  services.hotkeys = desktop::make_x11_hotkey_service();
  services.accessibility = desktop::make_linux_accessibility();
  services.keyboard = desktop::make_linux_keyboard_events();
  services.pasteboard = desktop::make_gtk_pasteboard();
  services.microphone = desktop::make_linux_microphone_authorization();
  return services;
}

}  // namespace tellarine::app
