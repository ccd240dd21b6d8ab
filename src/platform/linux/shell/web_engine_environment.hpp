// The web engine's and the toolkit's settings that exist only as environment
// variables, apart from the web view's other settings (webview_settings.hpp)
// so that the executable's entry can set them without seeing the toolkit.
#pragma once

namespace tellarine::platform::gtk {

// Sets each of them only where the user has not set it: read by GTK and by
// WebKit's processes (which inherit them) when they start. Only while no
// other thread exists, at the very top of `main`: setenv is not safe beside
// threads that read the environment, and GLib, GTK and WebKit start threads of
// their own.
void set_web_engine_environment();

}  // namespace tellarine::platform::gtk
