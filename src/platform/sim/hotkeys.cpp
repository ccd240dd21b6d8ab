// The scripted hotkey service.
#include "platform/sim/hotkeys.hpp"

#include <utility>

namespace tellarine::platform::sim {

Status SimHotkeyService::register_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(mutex_);
  if (auto refused = refused_.find(hotkey.id); refused != refused_.end()) {
    calls_.push_back({Call::Kind::Register, hotkey.id, false});
    return Failure{refused->second};
  }
  registered_[hotkey.id] = hotkey;
  calls_.push_back({Call::Kind::Register, hotkey.id, true});
  return {};
}

Status SimHotkeyService::unregister_hotkey(const Hotkey& hotkey) {
  std::lock_guard lock(mutex_);
  if (auto failing = failing_releases_.find(hotkey.id); failing != failing_releases_.end()) {
    calls_.push_back({Call::Kind::Unregister, hotkey.id, false});
    return Failure{failing->second};
  }
  if (registered_.erase(hotkey.id) == 0) {
    calls_.push_back({Call::Kind::Unregister, hotkey.id, false});
    return Failure{"The hotkey is not registered."};
  }
  calls_.push_back({Call::Kind::Unregister, hotkey.id, true});
  return {};
}

void SimHotkeyService::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void SimHotkeyService::refuse_registration(std::uint32_t id, std::string text) {
  script_failure(refused_, id, std::move(text));
}

void SimHotkeyService::allow_registration(std::uint32_t id) { script_failure(refused_, id, std::nullopt); }

void SimHotkeyService::fail_release(std::uint32_t id, std::string text) {
  script_failure(failing_releases_, id, std::move(text));
}

void SimHotkeyService::allow_release(std::uint32_t id) { script_failure(failing_releases_, id, std::nullopt); }

void SimHotkeyService::script_failure(std::map<std::uint32_t, std::string>& failures, std::uint32_t id,
                                      std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  if (text) {
    failures[id] = std::move(*text);
  } else {
    failures.erase(id);
  }
}

std::vector<std::uint32_t> SimHotkeyService::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> ids;
  for (const auto& [id, hotkey] : registered_) ids.push_back(id);
  return ids;
}

bool SimHotkeyService::is_registered(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  return registered_.count(id) != 0;
}

std::vector<SimHotkeyService::Call> SimHotkeyService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool SimHotkeyService::press(std::uint32_t id, std::optional<Instant> at) {
  return emit(id, HotkeyState::Pressed, at);
}

bool SimHotkeyService::release(std::uint32_t id, std::optional<Instant> at) {
  return emit(id, HotkeyState::Released, at);
}

bool SimHotkeyService::emit(std::uint32_t id, HotkeyState state, std::optional<Instant> at) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (registered_.count(id) == 0 || !handler_) return false;
    handler = handler_;
  }
  // Called without the lock, so the handler may register and release.
  handler(HotkeyEvent{id, state, at});
  return true;
}

}  // namespace tellarine::platform::sim
