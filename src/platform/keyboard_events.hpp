// Synthetic keyboard events posted to one process: the event-posting access
// check, event sources, keyboard events carrying a UTF-16 string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace tellarine::platform {

// The state table an event source draws on; `Private` keeps the posted events
// apart from the user's own keyboard state.
enum class EventSourceState : std::int32_t { Private = -1, CombinedSession = 0, HidSystem = 1 };

// An event source; destruction releases it. Main thread only.
class EventSource {
 public:
  virtual ~EventSource() = default;
};

// One keyboard event; destruction releases it. Main thread only.
class KeyboardEvent {
 public:
  virtual ~KeyboardEvent() = default;
  virtual void set_flags(std::uint64_t flags) = 0;
  // The Unicode string the event types, in UTF-16 code units.
  virtual void set_unicode_string(std::u16string_view units) = 0;
  // How many units the event actually holds (the event may keep fewer than given).
  virtual std::size_t unicode_string_length() const = 0;
};

// Main thread only.
class KeyboardEvents {
 public:
  virtual ~KeyboardEvents() = default;

  // Whether this process may post events; only tests, never prompts.
  virtual bool preflight_post_event_access() = 0;
  // Nothing (null) on failure.
  virtual std::unique_ptr<EventSource> create_event_source(EventSourceState state) = 0;
  // Nothing (null) on failure.
  virtual std::unique_ptr<KeyboardEvent> create_keyboard_event(EventSource& source, std::uint16_t virtual_key,
                                                               bool key_down) = 0;
  // Waits a short, bounded time until the user holds no modifier key (posted
  // keys must not combine with a Shift or Super still held after a
  // shortcut); false when one is still held. Releases nothing itself.
  virtual bool wait_until_no_modifier_held() = 0;
  // Posts an event made by this service to the process `pid`; false when the
  // event could not be delivered whole (a character that could not be typed,
  // or the focus no longer in that process's window).
  virtual bool post_to_pid(std::int32_t pid, const KeyboardEvent& event) = 0;
};

}  // namespace tellarine::platform
