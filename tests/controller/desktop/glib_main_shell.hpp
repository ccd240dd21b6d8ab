// The scripted shell with a main thread that runs the default GLib main
// context, as the real shell's does, so that the accessibility layer's focus
// events and the X11 hotkeys arrive there.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <glib.h>

#include "platform/sim/shell.hpp"

namespace tellarine::testing {

class GlibMainShell final : public platform::sim::SimShell {
 public:
  GlibMainShell();
  ~GlibMainShell() override;

  // Ends the loop and joins its thread; later tasks are refused. After it the
  // services the loop served may be dropped on any thread.
  void stop();

  bool run_on_main_thread(std::function<void()> task) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  static gboolean drain(gpointer self);

  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool stopped_ = false;                     // guarded by mutex_
};

}  // namespace tellarine::testing
