// The GLib main loop on a thread of its own, as the test's main thread.
// Tasks cross to it through a queue under our own lock, which sanitizers
// see, and not through GLib's, which they cannot.
#include "glib_main_shell.hpp"

#include <future>

namespace tellarine::testing {

GlibMainShell::GlibMainShell() : loop_(g_main_loop_new(nullptr, FALSE)) {
  std::promise<void> running;
  auto started = running.get_future();
  thread_ = std::thread([this, &running] {
    g_idle_add(
        [](gpointer promise) {
          static_cast<std::promise<void>*>(promise)->set_value();
          return G_SOURCE_REMOVE;
        },
        &running);
    g_main_loop_run(loop_);
  });
  started.wait();
}

GlibMainShell::~GlibMainShell() {
  stop();
  g_main_loop_unref(loop_);
}

void GlibMainShell::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  g_main_loop_quit(loop_);
  thread_.join();
}

bool GlibMainShell::run_on_main_thread(std::function<void()> task) {
  if (is_main_thread()) {
    task();
    return true;
  }
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  queue_.push_back(std::move(task));
  if (queue_.size() == 1) g_idle_add_full(G_PRIORITY_DEFAULT, &GlibMainShell::drain, this, nullptr);
  return true;
}

gboolean GlibMainShell::drain(gpointer self) {
  auto& shell = *static_cast<GlibMainShell*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(shell.mutex_);
    batch.swap(shell.queue_);
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace tellarine::testing
