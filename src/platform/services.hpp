// The platform services beside the shell, one interface each. The real set is
// made in platform/linux, the scripted set in platform/sim.
#pragma once

#include <memory>

namespace tellarine::runtime {
class Clock;
}

namespace tellarine::platform {

class AudioHost;               // platform/audio_input.hpp
class HotkeyService;           // platform/hotkeys.hpp
class Accessibility;           // platform/accessibility.hpp
class KeyboardEvents;          // platform/keyboard_events.hpp
class Pasteboard;              // platform/pasteboard.hpp
class MicrophoneAuthorization; // platform/microphone_authorization.hpp

struct Services {
  std::shared_ptr<runtime::Clock> clock;
  std::shared_ptr<AudioHost> audio;
  std::shared_ptr<HotkeyService> hotkeys;
  std::shared_ptr<Accessibility> accessibility;
  std::shared_ptr<KeyboardEvents> keyboard;
  std::shared_ptr<Pasteboard> pasteboard;
  std::shared_ptr<MicrophoneAuthorization> microphone;
};

}  // namespace tellarine::platform
