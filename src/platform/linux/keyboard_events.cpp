// Synthetic keyboard events on Linux, until they are backed by XTest: the
// access check says no, so nothing is ever posted.
#include "platform/linux/keyboard_events.hpp"

namespace tellarine::platform::linux_desktop {

namespace {

class NoKeyboardEvents final : public KeyboardEvents {
 public:
  bool preflight_post_event_access() override { return false; }
  std::unique_ptr<EventSource> create_event_source(EventSourceState) override { return nullptr; }
  std::unique_ptr<KeyboardEvent> create_keyboard_event(EventSource&, std::uint16_t, bool) override { return nullptr; }
  void post_to_pid(std::int32_t, const KeyboardEvent&) override {}
};

}  // namespace

std::shared_ptr<platform::KeyboardEvents> make_linux_keyboard_events() {
  return std::make_shared<NoKeyboardEvents>();
}

}  // namespace tellarine::platform::linux_desktop
