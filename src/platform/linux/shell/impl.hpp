// The GTK shell's inner state, shared by its source files in this folder
// (shell.cpp the loop, window.cpp, bridge.cpp, tray.cpp, x11_input_focus.cpp);
// never included outside it.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/shell/shell.hpp"
#include "platform/page_bridge.hpp"

namespace tellarine::platform::gtk {

struct GtkShell::Impl {
  std::shared_ptr<const config::BuiltInContext> context;
  std::thread::id main_thread;

  // Set when exit() is asked for or the loop returns; posts are refused from then on.
  std::atomic<bool> loop_ended{false};
  std::atomic<int> exit_status{0};
  std::atomic<bool> exit_requested{false};
  bool loop_running = false;  // main thread only

  // Tasks posted to the main thread, in order; one idle source drains them.
  // Our own lock, not only GLib's, so that the hand-off is visible to
  // ThreadSanitizer (GLib's futex-based locks are not).
  std::mutex posted_mutex;
  std::deque<std::function<void()>> posted;
  bool drain_scheduled = false;
  // Any thread.
  void post(std::function<void()> task);

  // Everything sent to the pages (answers and events) goes through `post`,
  // from the main thread too, so that it arrives in the order it was sent.
  std::unique_ptr<PageBridge> bridge;
  WindowEventHandler window_handler;  // main thread
  bool accessory = false;             // main thread

  std::mutex listeners_mutex;
  std::map<std::uint64_t, std::pair<std::string, Listener>> listeners;
  std::uint64_t next_listener = 1;

  // The web context of every window's view, with the application scheme
  // registered on it: the shell's own reference.
  WebKitWebContext* web_context = nullptr;
  ~Impl() {
    if (web_context != nullptr) g_object_unref(web_context);
  }

  // Main thread only. The widgets belong to GTK; an entry goes when its
  // window is destroyed.
  struct WindowEntry {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  std::map<std::string, WindowEntry, std::less<>> windows;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> trays;

  // Runs `script` in the page of the window `label`, if it still exists. Main thread.
  void run_in_page(std::string_view label, const std::string& script);

  WindowEntry* find_window(std::string_view label) {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : &found->second;
  }
};

// Creates the shell's web context and registers the application scheme on it,
// as a secure and CORS-enabled scheme so that module scripts load from it.
void register_app_scheme(GtkShell::Impl& impl);

// The page bridge of a new web view: `window.__TELLARINE__` injected before
// any page script, and the messages of the page handed to `impl.bridge`.
void connect_page_bridge(const std::shared_ptr<GtkShell::Impl>& impl, WebKitWebView* view, const std::string& label);

// Whether the X input focus is inside `window`; nothing when the display is
// not an X display. A key grab does not move the input focus, whereas GTK's
// own idea of focus drops while a grab is held.
std::optional<bool> x11_input_focus_within(GtkWidget* window);

// A Window that looks its widget up by label at each call, so that a window
// destroyed meanwhile gives a failure instead of a dangling widget.
std::shared_ptr<Window> window_handle(const std::shared_ptr<GtkShell::Impl>& impl, std::string label);

}  // namespace tellarine::platform::gtk
