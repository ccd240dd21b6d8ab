// Scripted keyboard events: event-posting access, event sources and events
// that can fail or keep fewer units than given, a user who may still hold a
// modifier, posts that may not arrive whole, and a record of every event
// posted with the process it went to.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard_events.hpp"

namespace tellarine::platform::sim {

// Scripting and records: any thread; the interface: any thread (it locks).
class SimKeyboardEvents final : public KeyboardEvents {
 public:
  struct Posted {
    std::int32_t pid;
    std::uint16_t virtual_key;
    bool key_down;
    std::uint64_t flags;
    std::u16string units;
  };

  SimKeyboardEvents();

  void set_post_access(bool allowed);
  void set_source_available(bool available);
  // Event creation for key-down (true) or key-up (false) fails.
  void fail_event_creation(bool key_down);
  // Each event keeps at most this many units of its string.
  void set_unicode_capacity(std::optional<std::size_t> units);
  // Called after each event is created, with its key-down flag, outside the
  // lock: lets a test change the desktop while the events are built.
  void on_event_created(std::function<void(bool key_down)> hook);
  // The user holds a modifier through every wait for its release.
  void hold_modifier(bool held);
  // Called at each wait for the modifiers, outside the lock.
  void on_modifier_wait(std::function<void()> hook);
  // Posted events are recorded but reported as not delivered whole.
  void fail_posting(bool fail);

  std::vector<Posted> posted() const;
  std::size_t preflight_checks() const;
  std::size_t modifier_waits() const;
  std::optional<EventSourceState> last_source_state() const;
  // Sources and events made and not yet released.
  std::int64_t live_objects() const;

  bool preflight_post_event_access() override;
  std::unique_ptr<EventSource> create_event_source(EventSourceState state) override;
  std::unique_ptr<KeyboardEvent> create_keyboard_event(EventSource& source, std::uint16_t virtual_key,
                                                       bool key_down) override;
  bool wait_until_no_modifier_held() override;
  bool post_to_pid(std::int32_t pid, const KeyboardEvent& event) override;

 private:
  class Source;
  class Event;

  mutable std::mutex mutex_;
  std::shared_ptr<std::atomic<std::int64_t>> live_;
  bool access_ = true;
  bool source_available_ = true;
  std::optional<bool> failing_key_down_;
  std::optional<std::size_t> capacity_;
  std::function<void(bool)> hook_;
  bool modifier_held_ = false;
  std::function<void()> modifier_hook_;
  bool posting_fails_ = false;
  std::size_t preflights_ = 0;
  std::size_t modifier_waits_ = 0;
  std::optional<EventSourceState> last_state_;
  std::vector<Posted> posted_;
};

}  // namespace tellarine::platform::sim
