// The application's one push-to-talk shortcut: the combination in force,
// whether the hotkey service holds it, its loading at start-up and its change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "platform/app.hpp"
#include "shortcuts/key_combination.hpp"
#include "shortcuts/poisonable_mutex.hpp"

namespace tellarine::shortcuts {

struct ShortcutState {
  KeyCombination current;
  bool registered;  // `current` is registered with the hotkey service
};

// Application-wide state, created once by `load`.
// `available`, `label` and `matches`: any thread. `load` and `change` call the
// hotkey service and so run on the main thread.
class Shortcuts {
 public:
  Shortcuts(KeyCombination current, bool registered) : state_{current, registered} {}

  // Reads the saved shortcut (or takes the default) and registers it. The
  // message, when there is one, says what went wrong; loading never fails.
  static std::pair<std::shared_ptr<Shortcuts>, std::optional<std::string>> load(
      const platform::AppHandle& app);

  // Whether the combination in force is registered with the hotkey service.
  bool available() const;
  // The printed combination in force, registered or not.
  std::string label() const;
  // Whether a hotkey event with `id` belongs to the registered combination.
  bool matches(std::uint32_t id) const;

  // Registers the combination that `text` names, releases the old one and
  // saves the new one, undoing each step when a later one fails. Returns the
  // new label or the message for the user. A second change while one runs is
  // refused at once.
  Result<std::string> change(const platform::AppHandle& app, std::string_view text);

 private:
  ShortcutState read_state() const;

  mutable PoisonableMutex state_lock_;
  ShortcutState state_;  // guarded by state_lock_
  PoisonableMutex change_lock_;  // guards no data; only ever tried
};

// The saved file: "shortcut.txt" in the application's configuration directory,
// which need not exist yet.
Result<std::filesystem::path> settings_path(const platform::AppHandle& app);

// Registers `combination` with the hotkey service, with the message for a refusal.
Status register_shortcut(const platform::AppHandle& app, const KeyCombination& combination);
// Unregisters `combination`, with the message for a refusal.
Status release_shortcut(const platform::AppHandle& app, const KeyCombination& combination);

// `message` alone when `second` succeeded, else both joined by one blank.
std::string join_messages(std::string message, const Status& second);

}  // namespace tellarine::shortcuts
