// Scripted keyboard events.
#include "platform/sim/keyboard_events.hpp"

#include <algorithm>
#include <utility>

namespace tellarine::platform::sim {

class SimKeyboardEvents::Source final : public EventSource {
 public:
  explicit Source(std::shared_ptr<std::atomic<std::int64_t>> live) : live_(std::move(live)) { live_->fetch_add(1); }
  ~Source() override { live_->fetch_sub(1); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> live_;
};

class SimKeyboardEvents::Event final : public KeyboardEvent {
 public:
  Event(std::shared_ptr<std::atomic<std::int64_t>> live, std::uint16_t virtual_key, bool key_down,
        std::optional<std::size_t> capacity)
      : live_(std::move(live)), virtual_key_(virtual_key), key_down_(key_down), capacity_(capacity) {
    live_->fetch_add(1);
  }
  ~Event() override { live_->fetch_sub(1); }

  void set_flags(std::uint64_t flags) override { flags_ = flags; }
  void set_unicode_string(std::u16string_view units) override {
    units_ = std::u16string(units.substr(0, std::min(units.size(), capacity_.value_or(units.size()))));
  }
  std::size_t unicode_string_length() const override { return units_.size(); }

  Posted posted_to(std::int32_t pid) const { return {pid, virtual_key_, key_down_, flags_, units_}; }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> live_;
  std::uint16_t virtual_key_;
  bool key_down_;
  std::optional<std::size_t> capacity_;
  std::uint64_t flags_ = ~std::uint64_t{0};
  std::u16string units_;
};

SimKeyboardEvents::SimKeyboardEvents() : live_(std::make_shared<std::atomic<std::int64_t>>(0)) {}

void SimKeyboardEvents::set_post_access(bool allowed) {
  std::lock_guard lock(mutex_);
  access_ = allowed;
}

void SimKeyboardEvents::set_source_available(bool available) {
  std::lock_guard lock(mutex_);
  source_available_ = available;
}

void SimKeyboardEvents::fail_event_creation(bool key_down) {
  std::lock_guard lock(mutex_);
  failing_key_down_ = key_down;
}

void SimKeyboardEvents::set_unicode_capacity(std::optional<std::size_t> units) {
  std::lock_guard lock(mutex_);
  capacity_ = units;
}

void SimKeyboardEvents::on_event_created(std::function<void(bool key_down)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void SimKeyboardEvents::hold_modifier(bool held) {
  std::lock_guard lock(mutex_);
  modifier_held_ = held;
}

void SimKeyboardEvents::on_modifier_wait(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  modifier_hook_ = std::move(hook);
}

void SimKeyboardEvents::fail_posting(bool fail) {
  std::lock_guard lock(mutex_);
  posting_fails_ = fail;
}

std::vector<SimKeyboardEvents::Posted> SimKeyboardEvents::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::size_t SimKeyboardEvents::preflight_checks() const {
  std::lock_guard lock(mutex_);
  return preflights_;
}

std::size_t SimKeyboardEvents::modifier_waits() const {
  std::lock_guard lock(mutex_);
  return modifier_waits_;
}

std::optional<EventSourceState> SimKeyboardEvents::last_source_state() const {
  std::lock_guard lock(mutex_);
  return last_state_;
}

std::int64_t SimKeyboardEvents::live_objects() const { return live_->load(); }

bool SimKeyboardEvents::preflight_post_event_access() {
  std::lock_guard lock(mutex_);
  ++preflights_;
  return access_;
}

std::unique_ptr<EventSource> SimKeyboardEvents::create_event_source(EventSourceState state) {
  std::lock_guard lock(mutex_);
  last_state_ = state;
  if (!source_available_) return nullptr;
  return std::make_unique<Source>(live_);
}

std::unique_ptr<KeyboardEvent> SimKeyboardEvents::create_keyboard_event(EventSource& source,
                                                                       std::uint16_t virtual_key, bool key_down) {
  if (dynamic_cast<Source*>(&source) == nullptr) return nullptr;
  std::unique_ptr<Event> event;
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(mutex_);
    if (failing_key_down_ == key_down) return nullptr;
    event = std::make_unique<Event>(live_, virtual_key, key_down, capacity_);
    hook = hook_;
  }
  if (hook) hook(key_down);
  return event;
}

bool SimKeyboardEvents::wait_until_no_modifier_held() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    ++modifier_waits_;
    hook = modifier_hook_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  return !modifier_held_;
}

bool SimKeyboardEvents::post_to_pid(std::int32_t pid, const KeyboardEvent& event) {
  auto* own = dynamic_cast<const Event*>(&event);
  if (own == nullptr) return false;
  std::lock_guard lock(mutex_);
  posted_.push_back(own->posted_to(pid));
  return !posting_fails_;
}

}  // namespace tellarine::platform::sim
