// A scripted hotkey service for tests: refuses the combinations a test names,
// fails the releases it names, records every call and emits presses and
// releases on request.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hotkeys.hpp"

namespace tellarine::platform::sim {

// Any thread. The handler runs on the thread that calls `press` or `release`,
// which plays the main thread for the test.
class SimHotkeyService final : public HotkeyService {
 public:
  struct Call {
    enum class Kind { Register, Unregister };
    Kind kind;
    std::uint32_t id;
    bool succeeded;
  };

  Status register_hotkey(const Hotkey& hotkey) override;
  Status unregister_hotkey(const Hotkey& hotkey) override;
  void set_handler(Handler handler) override;

  // Registration of `id` fails with `text` until allowed again.
  void refuse_registration(std::uint32_t id, std::string text);
  void allow_registration(std::uint32_t id);
  // Unregistration of `id` fails with `text` (the id stays registered) until allowed again.
  void fail_release(std::uint32_t id, std::string text);
  void allow_release(std::uint32_t id);

  // Ids registered now, in ascending order.
  std::vector<std::uint32_t> registered() const;
  bool is_registered(std::uint32_t id) const;
  // Every register and unregister call so far, in order.
  std::vector<Call> calls() const;

  // Emit an event as the desktop would: only a registered id reaches the
  // handler. Returns whether it was delivered. `at` is when the key moved, as
  // a keyboard with timestamps tells it; without it the event carries none.
  using Instant = std::chrono::steady_clock::time_point;
  bool press(std::uint32_t id, std::optional<Instant> at = std::nullopt);
  bool release(std::uint32_t id, std::optional<Instant> at = std::nullopt);

 private:
  bool emit(std::uint32_t id, HotkeyState state, std::optional<Instant> at);
  // Names `id` in `failures` with `text`, or takes it out when there is none.
  void script_failure(std::map<std::uint32_t, std::string>& failures, std::uint32_t id,
                      std::optional<std::string> text);

  mutable std::mutex mutex_;
  std::map<std::uint32_t, Hotkey> registered_;
  std::map<std::uint32_t, std::string> refused_;
  std::map<std::uint32_t, std::string> failing_releases_;
  std::vector<Call> calls_;
  Handler handler_;
};

}  // namespace tellarine::platform::sim
