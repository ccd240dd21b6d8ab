// The GTK shell's event loop, main-thread posting, events, exit and the
// configuration directory.
#include "platform/linux/shell/shell.hpp"

#include <nlohmann/json.hpp>

#include "platform/linux/shell/impl.hpp"

namespace tellarine::platform::gtk {
namespace {

using Task = std::function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// Runs the tasks posted so far; tasks posted meanwhile wait for the next
// dispatch, so that a steady stream of posts cannot starve drawing and input.
gboolean drain_posted(gpointer data) {
  auto& impl = *static_cast<GtkShell::Impl*>(data);
  std::deque<Task> batch;
  {
    std::lock_guard lock(impl.posted_mutex);
    batch.swap(impl.posted);
  }
  for (auto& task : batch) task();
  std::lock_guard lock(impl.posted_mutex);
  if (!impl.posted.empty()) return G_SOURCE_CONTINUE;
  impl.drain_scheduled = false;
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkShell::Impl::post(Task task) {
  {
    std::lock_guard lock(posted_mutex);
    posted.push_back(std::move(task));
    if (drain_scheduled) return;
    drain_scheduled = true;
  }
  // Always through the loop: g_main_context_invoke would run the task on the
  // calling thread whenever the default context is free, e.g. before the loop starts.
  g_idle_add_full(G_PRIORITY_DEFAULT, drain_posted, this, nullptr);
}

GtkShell::GtkShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() = default;

Result<std::shared_ptr<GtkShell>> GtkShell::create(std::shared_ptr<const config::BuiltInContext> context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return Failure{std::string("cannot open display") + (display != nullptr ? std::string(": ") + display : "")};
  }
  auto impl = std::make_shared<Impl>();
  impl->context = std::move(context);
  std::weak_ptr<Impl> weak = impl;
  impl->bridge = std::make_unique<PageBridge>(
      impl->context->grants,
      PageSink{[weak](const std::string& webview, const PageCallId& call, bool resolved, std::string json) {
        auto impl = weak.lock();
        if (!impl || impl->loop_ended) return;
        const auto document =
            nlohmann::json(call.document).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::string script = "window.__TELLARINE_IPC__.answer(" + document + ", " + std::to_string(call.id) + ", " +
                             (resolved ? "true" : "false") + ", " + json + ");";
        impl->post([impl = impl.get(), webview, script = std::move(script)] { impl->run_in_page(webview, script); });
      }});
  impl->main_thread = std::this_thread::get_id();
  register_app_scheme(*impl);
  return std::shared_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

int GtkShell::run_event_loop(std::function<void()> on_ready) {
  impl_->loop_ended = false;
  impl_->exit_requested = false;
  // Ahead of anything queued before the loop started: nothing reaches the
  // system before `on_ready` has returned.
  g_idle_add_full(G_PRIORITY_HIGH, run_once, new Task(std::move(on_ready)), delete_task);
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
  impl_->loop_ended = true;
  return impl_->exit_status;
}

bool GtkShell::run_on_main_thread(std::function<void()> task) {
  if (impl_->loop_ended) return false;
  if (is_main_thread()) {
    task();
    return true;
  }
  impl_->post(std::move(task));
  return true;
}

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

void GtkShell::exit(int status) {
  // The first request ends the loop; a later one cannot change its status.
  if (impl_->exit_requested.exchange(true)) return;
  impl_->exit_status = status;
  impl_->loop_ended = true;
  auto quit = [impl = impl_] {
    if (impl->loop_running) gtk_main_quit();
  };
  if (is_main_thread()) {
    quit();
  } else {
    impl_->post(std::move(quit));
  }
}

Result<std::filesystem::path> GtkShell::config_dir() {
  const char* base = g_get_user_config_dir();
  if (base == nullptr || *base == '\0') return Failure{"The user's configuration directory is unknown."};
  return std::filesystem::path(base) / impl_->context->identifier;
}

std::uint64_t GtkShell::listen(std::string event, Listener listener) {
  std::lock_guard lock(impl_->listeners_mutex);
  const auto id = impl_->next_listener++;
  impl_->listeners.emplace(id, std::pair{std::move(event), std::move(listener)});
  return id;
}

void GtkShell::unlisten(std::uint64_t id) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->listeners.erase(id);
}

Status GtkShell::emit(std::string_view event, std::string json_payload) {
  // The payload goes into the page as script text: only valid JSON may.
  if (!nlohmann::json::accept(json_payload)) return Failure{"The event payload is not valid JSON."};
  if (impl_->loop_ended) return Failure{"The application is shutting down."};
  // Queued on the main thread too: delivering at once there would overtake
  // what a worker emitted earlier and is still queued.
  impl_->post([impl = impl_, event = std::string(event), payload = std::move(json_payload)] {
    for (const auto& listener : impl->bridge->listeners_of(event)) {
      impl->run_in_page(listener.webview, "window.__TELLARINE_IPC__.event(" + std::to_string(listener.handler) +
                                              ", " + payload + ");");
    }
    std::vector<Listener> matching;
    {
      std::lock_guard lock(impl->listeners_mutex);
      for (auto& [id, listener] : impl->listeners) {
        if (listener.first == event) matching.push_back(listener.second);
      }
    }
    for (auto& listener : matching) listener(event, payload);
  });
  return {};
}

void GtkShell::set_window_event_handler(WindowEventHandler handler) { impl_->window_handler = std::move(handler); }

void GtkShell::set_command_handler(CommandHandler handler) { impl_->bridge->set_command_handler(std::move(handler)); }

void GtkShell::Impl::run_in_page(std::string_view label, const std::string& script) {
  auto* entry = find_window(label);
  if (entry == nullptr) return;
  webkit_web_view_evaluate_javascript(entry->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::shared_ptr<Window> GtkShell::window(std::string_view label) {
  if (impl_->find_window(label) == nullptr) return nullptr;
  return window_handle(impl_, std::string(label));
}

}  // namespace tellarine::platform::gtk
