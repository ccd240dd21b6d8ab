// The web engine's environment, for the one small settings page the shell
// shows rather than a browser's many. Figures are PSS of all processes of the
// program, idle, measured with bench/desktop_memory.sh under Xvfb (WebKitGTK
// 2.50); see bench/README.md.
#include "platform/linux/shell/web_engine_environment.hpp"

#include <cstdlib>

namespace tellarine::platform::gtk {

void set_web_engine_environment() {
  // The UI process's DMA-BUF renderer would keep GPU buffers and their EGL
  // display for a compositor that the web view's hardware-acceleration policy
  // (webview_settings.cpp) turns off: -5.5 MB.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The page's script is small and runs at a click: the interpreter is fast
  // enough, and the JIT's executable memory and compiler threads cost memory
  // in the web process for nothing.
  setenv("JSC_useJIT", "0", 0);
  // Nothing in this process draws with GL: the web view paints in software
  // (webview_settings.cpp) and the window shows the result through cairo. Yet
  // two things would load the GL driver here (-11 MB: with Mesa, LLVM and its
  // relocated tables, private to each process; the web process needs its own
  // copy):
  // - GTK, to pick GL-capable visuals when it opens the display;
  setenv("GDK_GL", "disable", 0);
  // - WebKit, which opens an EGL display only to name the GPU's render node
  //   for the web process. The web process uses that node for GPU buffers,
  //   which software painting never asks for; the kernel's first render
  //   node is the one WebKit itself normally falls back to, and where there is
  //   none, the name finds no device, as WebKit's own search would.
  setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD128", 0);
}

}  // namespace tellarine::platform::gtk
