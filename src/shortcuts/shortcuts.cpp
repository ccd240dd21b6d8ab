// Loading, asking about and changing the push-to-talk shortcut.
#include "shortcuts/shortcuts.hpp"

#include <cstdlib>

#include "platform/hotkeys.hpp"
#include "shortcuts/saved_file.hpp"

namespace tellarine::shortcuts {
namespace {

// The service is installed before anything asks for it; without it the
// application is wired wrongly, not failing at run time.
platform::HotkeyService& hotkey_service(const platform::AppHandle& app) {
  const auto& service = app.services().hotkeys;
  if (!service) std::abort();
  return *service;
}

struct Loaded {
  KeyCombination combination = DEFAULT_SHORTCUT;
  std::optional<std::string> message;
};

Loaded read_saved_shortcut(const platform::AppHandle& app) {
  auto path = settings_path(app);
  if (!path.ok()) return {DEFAULT_SHORTCUT, path.message()};
  auto text = read_text_file(path.value());
  if (!text.ok()) return {DEFAULT_SHORTCUT, "Could not read the saved shortcut. " + text.message()};
  if (!text.value()) return {};
  auto parsed = parse_shortcut(*text.value());
  if (!parsed.ok()) return {DEFAULT_SHORTCUT, "The saved shortcut is invalid. Tellarine selected the default."};
  return {parsed.value(), std::nullopt};
}

}  // namespace

Result<std::filesystem::path> settings_path(const platform::AppHandle& app) {
  auto directory = app.shell().config_dir();
  if (!directory.ok()) return Failure{"Could not locate the shortcut settings. " + directory.message()};
  return directory.value() / "shortcut.txt";
}

Status register_shortcut(const platform::AppHandle& app, const KeyCombination& combination) {
  auto registered = hotkey_service(app).register_hotkey(to_hotkey(combination));
  if (registered.ok()) return {};
  return Failure{"Could not register " + to_string(combination) + ". Choose another shortcut. " +
                 registered.message()};
}

Status release_shortcut(const platform::AppHandle& app, const KeyCombination& combination) {
  auto released = hotkey_service(app).unregister_hotkey(to_hotkey(combination));
  if (released.ok()) return {};
  return Failure{"Could not release " + to_string(combination) + ". " + released.message()};
}

std::string join_messages(std::string message, const Status& second) {
  if (second.ok()) return message;
  return message + " " + second.message();
}

std::pair<std::shared_ptr<Shortcuts>, std::optional<std::string>> Shortcuts::load(
    const platform::AppHandle& app) {
  auto [combination, message] = read_saved_shortcut(app);
  // Load has its own wording: at start-up the user is pointed to Settings.
  auto registered = hotkey_service(app).register_hotkey(to_hotkey(combination));
  if (!registered.ok()) {
    message = "Could not register " + to_string(combination) +
              ". Choose another shortcut in Settings. " + registered.message();
  }
  return {std::make_shared<Shortcuts>(combination, registered.ok()), std::move(message)};
}

ShortcutState Shortcuts::read_state() const {
  auto guard = state_lock_.lock_or_stop();
  return state_;
}

bool Shortcuts::available() const { return read_state().registered; }

std::string Shortcuts::label() const { return to_string(read_state().current); }

bool Shortcuts::matches(std::uint32_t id) const {
  const ShortcutState state = read_state();
  return state.registered && state.current.id == id;
}

Result<std::string> Shortcuts::change(const platform::AppHandle& app, std::string_view text) {
  // Parsed before any lock, so a bad text gets its own answer even mid-change.
  auto parsed = parse_shortcut(text);
  if (!parsed.ok()) return parsed.failure();
  const KeyCombination next = parsed.value();
  auto path = settings_path(app);
  if (!path.ok()) return path.failure();

  auto changing = change_lock_.try_lock();
  if (!changing) return Failure{"A shortcut change is already in progress."};

  const ShortcutState old = read_state();
  if (old.registered && next == old.current) return to_string(next);

  // The new one is registered before the old one goes, so at every moment at
  // least one of them reaches the application.
  if (auto registered = register_shortcut(app, next); !registered.ok()) return registered.failure();
  if (old.registered) {
    if (auto released = release_shortcut(app, old.current); !released.ok()) {
      return Failure{join_messages(released.message(), release_shortcut(app, next))};
    }
  }

  auto saved = replace_file(path.value(), to_string(next) + "\n");
  if (saved.ok()) {
    auto guard = state_lock_.lock_or_stop();
    state_ = ShortcutState{next, true};
    return to_string(next);
  }

  std::string message = "Could not save the shortcut. " + saved.message();
  if (old.registered) {
    if (auto restored = register_shortcut(app, old.current); !restored.ok()) {
      {
        auto guard = state_lock_.lock_or_stop();
        state_.registered = false;
      }
      message += " Could not restore the previous shortcut. " + restored.message();
    }
  }
  return Failure{join_messages(std::move(message), release_shortcut(app, next))};
}

}  // namespace tellarine::shortcuts
