// WebKitGTK's defaults suit a browser: compositing on the GPU and caches
// sized for many pages. The shell shows one small static page, so it asks for
// less. Figures are PSS of all processes of the program, idle, measured with
// bench/desktop_memory.sh under Xvfb (WebKitGTK 2.50); see bench/README.md.
#include "platform/linux/shell/webview_settings.hpp"

#include <cstdlib>

namespace tellarine::platform::gtk {

void set_web_engine_environment() {
  // The UI process's DMA-BUF renderer would keep GPU buffers and their EGL
  // display for a compositor that the policy below turns off: -5.5 MB.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The page's script is small and runs at a click: the interpreter is fast
  // enough, and the JIT's executable memory and compiler threads cost memory
  // in the web process for nothing.
  setenv("JSC_useJIT", "0", 0);
  // Nothing in this process draws with GL: the web view paints in software
  // (below) and the window shows the result through cairo. Yet two things
  // would load the GL driver here (-11 MB: with Mesa, LLVM and its relocated
  // tables, private to each process; the web process needs its own copy):
  // - GTK, to pick GL-capable visuals when it opens the display;
  setenv("GDK_GL", "disable", 0);
  // - WebKit, which opens an EGL display only to name the GPU's render node
  //   for the web process. The web process uses that node for GPU buffers,
  //   which software painting never asks for; the kernel's first render
  //   node is the one WebKit itself normally falls back to, and where there is
  //   none, the name finds no device, as WebKit's own search would.
  setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD128", 0);
}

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
