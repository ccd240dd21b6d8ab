// How the shell's events reach the system: the window's close request, the
// tray menu and the push-to-talk shortcut. All on the main thread.
#pragma once

#include <string_view>

#include "platform/app.hpp"
#include "platform/hotkeys.hpp"
#include "platform/shell.hpp"

namespace tellarine::app {

// A close request hides the window instead: it is never destroyed, and its
// page keeps running and keeps its state. Other events are left to the shell.
void handle_window_event(platform::Window& window, platform::WindowEvent& event);

// "quit" ends the process with status 0 at once, whatever runs; "settings"
// shows the window; any other id does nothing.
void handle_menu_event(const platform::AppHandle& app, std::string_view item_id);

// Shows, unminimizes and focuses the window `main`, always all three, each
// failure ignored.
void show_main_window(const platform::AppHandle& app);

// A press or release of a registered combination: when it is the push-to-talk
// shortcut, exactly one call to the controller's press or release.
void handle_shortcut_event(const platform::AppHandle& app, const platform::HotkeyEvent& event);

// Installs the hotkey handler, the window event handler and the command
// dispatcher with the shell and the hotkey service. Before the event loop runs.
void install_handlers(const platform::AppHandle& app);

}  // namespace tellarine::app
