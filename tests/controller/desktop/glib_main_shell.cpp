// The GLib main loop on a thread of its own, as the test's main thread.
#include "glib_main_shell.hpp"

#include <future>

namespace tellarine::testing {

namespace {

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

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
  if (!thread_.joinable()) return;
  g_main_loop_quit(loop_);
  thread_.join();
}

bool GlibMainShell::run_on_main_thread(std::function<void()> task) {
  if (is_main_thread()) {
    task();
    return true;
  }
  if (!g_main_loop_is_running(loop_)) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), delete_task);
  return true;
}

}  // namespace tellarine::testing
