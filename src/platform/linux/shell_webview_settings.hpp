// The web engine settings that fit the one small settings page the shell
// shows; each one is there for what it saves, measured by bench/desktop_memory.sh.
#pragma once

#include <webkit2/webkit2.h>

namespace tellarine::platform::gtk {

// Applies the settings to a new web view and its web context, before the view
// loads anything. Main thread.
void apply_webview_settings(WebKitWebView* view);

}  // namespace tellarine::platform::gtk
