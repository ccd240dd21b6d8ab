// The web engine settings that fit the one small settings page the shell
// shows; each one is there for what it saves, measured by bench/desktop_memory.sh.
#pragma once

#include <webkit2/webkit2.h>

namespace tellarine::platform::gtk {

// Sets the web engine's and the toolkit's settings that exist only as
// environment variables, each only where the user has not set it: read by GTK
// and by WebKit's processes (which inherit them) when they start. Only while
// no other thread exists, at the very top of `main`: setenv is not safe beside
// threads that read the environment, and GLib, GTK and WebKit start threads of
// their own.
void set_web_engine_environment();

// A new web context for the shell's pages, with its settings; the caller
// owns the reference. Main thread.
WebKitWebContext* new_web_context();

// Applies the settings to a new web view, before it loads anything. Main thread.
void apply_webview_settings(WebKitWebView* view);

}  // namespace tellarine::platform::gtk
