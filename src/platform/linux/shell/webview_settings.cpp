// WebKitGTK's defaults suit a browser: compositing on the GPU and caches
// sized for many pages. The shell shows one small static page, so it asks for
// less. Figures are PSS of all processes of the program, idle, measured with
// bench/desktop_memory.sh under Xvfb (WebKitGTK 2.50); see bench/README.md.
#include "platform/linux/shell/webview_settings.hpp"

namespace tellarine::platform::gtk {

WebKitWebContext* new_web_context() {
  // Ephemeral: the page keeps nothing in the browser's storage (its settings
  // go through the bridge), so nothing needs to reach the disk, and the
  // network process opens no cookie, HSTS or cache database: -2.5 MB.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // The smallest memory and disk caches: one page, served from the
  // executable, never navigated away from.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_webview_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Paint in software, without the compositor and its GL context in the web
  // process: the page has no animation or video that would need it.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace tellarine::platform::gtk
