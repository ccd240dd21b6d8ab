// The application's setup hook: the tray with its menu, then the shortcut and
// the controller, registered as application-wide state.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "platform/app.hpp"

namespace tellarine::app {

// The tray menu's items: ids and labels.
inline constexpr std::string_view SETTINGS_ITEM = "settings";
inline constexpr std::string_view SETTINGS_LABEL = "Settings\u2026";
inline constexpr std::string_view QUIT_ITEM = "quit";
inline constexpr std::string_view QUIT_LABEL = "Quit Tellarine";
inline constexpr std::string_view TRAY_TOOLTIP = "Tellarine";

// Main thread, once, when the window exists and before any event reaches the
// system. A failure of the tray's creation is returned before the shortcut is
// loaded; loading the shortcut and creating the controller cannot fail.
Status setup(const platform::AppHandle& app);

}  // namespace tellarine::app
