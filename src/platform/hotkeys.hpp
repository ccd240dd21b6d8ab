// The system-wide hotkey service: grabs one key combination at a time for the
// application and reports its presses and releases. The real service works on
// X11 (platform/linux), the scripted one in tests (platform/sim).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace tellarine::platform {

// Modifier bits of `Hotkey::modifiers`. The values are part of every saved
// combination's id, so they never change.
namespace hotkey_modifier {
inline constexpr std::uint32_t ALT = 0x1;
inline constexpr std::uint32_t CONTROL = 0x8;
inline constexpr std::uint32_t SHIFT = 0x200;
inline constexpr std::uint32_t SUPER = 0x2000;
}  // namespace hotkey_modifier

// One combination as the service sees it: the modifier bits above, the key as
// its W3C KeyboardEvent.code value ("KeyA", "Space", "F5") and the id that
// events of this combination carry.
struct Hotkey {
  std::uint32_t modifiers = 0;
  std::string code;
  std::uint32_t id = 0;
};

enum class HotkeyState { Pressed, Released };

struct HotkeyEvent {
  std::uint32_t id = 0;
  HotkeyState state = HotkeyState::Pressed;
  // When the key went down or up, on the steady clock, as the service knows
  // it from the keyboard's own timestamps: a handler that runs late still
  // sees how long the key was held. Absent when the service has no such
  // timestamps; the handler's own reading of the clock stands in.
  std::optional<std::chrono::steady_clock::time_point> at;
};

// Main thread only: every method, and the handler is called there too. A held
// key gives one press and one release, however long it is held. A real
// service delivers its events ahead of the main thread's other work, so a
// task posted to the main thread runs only after every event that had
// reached the service before it was posted.
class HotkeyService {
 public:
  using Handler = std::function<void(const HotkeyEvent&)>;

  virtual ~HotkeyService() = default;

  // Grabs the combination for this application; a failure carries the
  // service's own text, e.g. when another application holds the combination.
  [[nodiscard]] virtual Status register_hotkey(const Hotkey& hotkey) = 0;
  // Gives the combination back; fails when it is not registered here.
  [[nodiscard]] virtual Status unregister_hotkey(const Hotkey& hotkey) = 0;
  // The one receiver of press and release events; replaces an earlier one.
  virtual void set_handler(Handler handler) = 0;
};

}  // namespace tellarine::platform
