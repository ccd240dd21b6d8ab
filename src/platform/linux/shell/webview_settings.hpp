// The web engine settings that fit the one small settings page the shell
// shows; each one is there for what it saves, measured by bench/desktop_memory.sh.
// Those that exist only as environment variables are set at start-up
// (web_engine_environment.hpp).
#pragma once

#include <webkit2/webkit2.h>

namespace tellarine::platform::gtk {

// A new web context for the shell's pages, with its settings; the caller
// owns the reference. Main thread.
WebKitWebContext* new_web_context();

// Applies the settings to a new web view, before it loads anything. Main thread.
void apply_webview_settings(WebKitWebView* view);

}  // namespace tellarine::platform::gtk
