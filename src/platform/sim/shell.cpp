#include "platform/sim/shell.hpp"

#include <chrono>
#include <future>

#include "config/context.hpp"
#include "runtime/clock.hpp"

namespace tellarine::platform::sim {

namespace {
constexpr auto kBound = std::chrono::seconds(10);
}

void SimWindow::set_focused(std::optional<bool> focused) {
  std::lock_guard lock(mutex_);
  focused_ = focused;
}

bool SimWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

std::vector<std::string> SimWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void SimWindow::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::optional<bool> SimWindow::is_focused() {
  record("is_focused");
  std::lock_guard lock(mutex_);
  return focused_;
}

Status SimWindow::show() {
  record("show");
  std::lock_guard lock(mutex_);
  visible_ = true;
  return {};
}

Status SimWindow::hide() {
  record("hide");
  std::lock_guard lock(mutex_);
  visible_ = false;
  return {};
}

Status SimWindow::unminimize() {
  record("unminimize");
  return {};
}

Status SimWindow::set_focus() {
  record("set_focus");
  std::lock_guard lock(mutex_);
  focused_ = true;
  return {};
}

Status SimTray::set_title(std::optional<std::string> title) {
  std::lock_guard lock(mutex_);
  if (on_main_ && !on_main_()) off_main_ = true;
  titles_.push_back(std::move(title));
  return {};
}

std::vector<std::optional<std::string>> SimTray::titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

bool SimTray::all_set_on_main_thread() const {
  std::lock_guard lock(mutex_);
  return !off_main_;
}

SimShell::SimShell()
    : bridge_(config::build_context(config::PAGE_ASSETS).grants,
              PageSink{[this](const std::string& webview, const PageCallId& call, bool resolved, std::string json) {
                std::lock_guard lock(mutex_);
                page_answers_.push_back({webview, call.id, resolved, std::move(json), call.document});
                answered_.notify_all();
              }}) {
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  main_ = std::thread([loop = loop_, &started] {
    started.set_value(std::this_thread::get_id());
    run_loop(loop);
  });
  main_id_ = id.get();
}

SimShell::~SimShell() {
  end_loop();
  if (main_.joinable()) {
    if (std::this_thread::get_id() == main_id_) {
      main_.detach();
    } else {
      main_.join();
    }
  }
}

void SimShell::run_loop(const std::shared_ptr<Loop>& loop) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(loop->mutex);
      loop->wake.wait(lock, [&] { return loop->ended || !loop->queue.empty(); });
      if (loop->ended) return;
      task = std::move(loop->queue.front());
      loop->queue.pop_front();
    }
    task();
  }
}

Status SimShell::emit(std::string_view event, std::string json_payload) {
  EmittedEvent emitted{std::string(event), std::move(json_payload)};
  std::vector<std::function<void(const EmittedEvent&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    if (fail_emits_) return Failure{"the event could not be emitted"};
    events_.push_back(emitted);
    listeners = listeners_;
  }
  for (auto& listener : listeners) listener(emitted);
  const auto page_listeners = bridge_.listeners_of(emitted.name);
  std::lock_guard lock(mutex_);
  for (const auto& listener : page_listeners) page_events_.push_back({listener.webview, listener.handler, emitted.payload});
  return {};
}

bool SimShell::run_on_main_thread(std::function<void()> task) {
  if (is_main_thread()) {
    task();
    return true;
  }
  std::unique_lock lock(loop_->mutex);
  if (loop_->ended) {
    lock.unlock();
    return false;  // `task` is dropped here, unrun
  }
  if (loop_->posts_to_drop > 0) {
    --loop_->posts_to_drop;
    lock.unlock();
    // Dropped unrun, outside the lock: what the task owns may post as it goes.
    task = nullptr;
    return true;
  }
  loop_->queue.push_back(std::move(task));
  loop_->wake.notify_one();
  return true;
}

bool SimShell::is_main_thread() const { return std::this_thread::get_id() == main_id_; }

std::shared_ptr<TrayIcon> SimShell::tray_by_id(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  return found == trays_.end() ? nullptr : found->second;
}

std::shared_ptr<Window> SimShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

void SimShell::exit(int status) {
  {
    std::lock_guard lock(mutex_);
    exit_status_ = status;
  }
  end_loop();
}

Result<std::filesystem::path> SimShell::config_dir() {
  std::lock_guard lock(mutex_);
  return config_dir_;
}

bool SimShell::run_sync(std::function<void()> task) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  if (!run_on_main_thread([task = std::move(task), done] {
        task();
        done->set_value();
      })) {
    return false;
  }
  return finished.wait_for(kBound) == std::future_status::ready;
}

bool SimShell::flush() { return run_sync([] {}); }

void SimShell::end_loop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(loop_->mutex);
    loop_->ended = true;
    dropped.swap(loop_->queue);
    loop_->wake.notify_all();
  }
}

void SimShell::drop_next_posts(std::size_t count) {
  std::lock_guard lock(loop_->mutex);
  loop_->posts_to_drop = count;
}

std::shared_ptr<SimWindow> SimShell::add_window(const std::string& label) {
  auto window = std::make_shared<SimWindow>();
  std::lock_guard lock(mutex_);
  windows_[label] = window;
  return window;
}

std::shared_ptr<SimTray> SimShell::add_tray(const std::string& id) {
  auto tray = std::make_shared<SimTray>();
  tray->on_main_ = [this] { return is_main_thread(); };
  std::lock_guard lock(mutex_);
  trays_[id] = tray;
  return tray;
}

void SimShell::set_config_dir(Result<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  config_dir_ = std::move(dir);
}

void SimShell::fail_emits(bool fail) {
  std::lock_guard lock(mutex_);
  fail_emits_ = fail;
}

void SimShell::listen(std::function<void(const EmittedEvent&)> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

std::vector<EmittedEvent> SimShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<int> SimShell::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

Status SimShell::set_accessory_policy() {
  std::lock_guard lock(mutex_);
  accessory_ = true;
  return {};
}

bool SimShell::accessory_policy_set() const {
  std::lock_guard lock(mutex_);
  return accessory_;
}

void SimShell::fail_tray_step(TrayStep step, std::string text) {
  std::lock_guard lock(mutex_);
  failing_steps_[step] = std::move(text);
}

Result<MenuItem> SimShell::create_menu_item(std::string id, std::string text) {
  std::lock_guard lock(mutex_);
  if (auto failing = failing_steps_.find(TrayStep::MenuItem); failing != failing_steps_.end()) {
    return Failure{failing->second};
  }
  return MenuItem{std::move(id), std::move(text)};
}

Result<TrayMenu> SimShell::create_menu(std::vector<MenuItem> items) {
  std::lock_guard lock(mutex_);
  if (auto failing = failing_steps_.find(TrayStep::Menu); failing != failing_steps_.end()) {
    return Failure{failing->second};
  }
  return TrayMenu{std::move(items)};
}

Result<std::shared_ptr<TrayIcon>> SimShell::create_tray(TraySettings settings) {
  std::lock_guard lock(mutex_);
  if (auto failing = failing_steps_.find(TrayStep::Tray); failing != failing_steps_.end()) {
    return Failure{failing->second};
  }
  if (trays_.contains(settings.id)) return Failure{"A tray icon with the id " + settings.id + " exists already."};
  auto tray = std::make_shared<SimTray>();
  tray->on_main_ = [this] { return is_main_thread(); };
  const auto id = settings.id;
  tray->settings_ = std::move(settings);
  trays_[id] = tray;
  return std::shared_ptr<TrayIcon>(tray);
}

void SimShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handler_ = std::move(handler);
}

void SimShell::set_command_handler(CommandHandler handler) { bridge_.set_command_handler(std::move(handler)); }

bool SimShell::choose_menu_item(const std::string& tray_id, const std::string& item_id) {
  std::shared_ptr<SimTray> tray;
  {
    std::lock_guard lock(mutex_);
    auto found = trays_.find(tray_id);
    if (found == trays_.end()) return false;
    tray = found->second;
  }
  if (!tray->settings_.on_menu_event) return true;
  // The loop may end inside the handler (quit): wait for it without a result.
  run_sync([tray, item_id] { tray->settings_.on_menu_event(item_id); });
  return true;
}

bool SimShell::request_close(const std::string& label) {
  bool exists = true;
  run_sync([&] {
    std::shared_ptr<SimWindow> window;
    WindowEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto found = windows_.find(label);
      if (found == windows_.end()) {
        exists = false;
        return;
      }
      window = found->second;
      handler = window_handler_;
    }
    WindowEvent event(WindowEvent::Kind::CloseRequested);
    if (handler) handler(*window, event);
    if (event.close_prevented()) return;
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    exists = false;
  });
  return exists;
}

void SimShell::page_send(std::string envelope, std::string origin, std::string window) {
  run_on_main_thread([this, envelope = std::move(envelope), origin = std::move(origin), window = std::move(window)] {
    bridge_.receive(envelope, PageOrigin{origin, window, window});
  });
}

std::uint64_t SimShell::next_call_id() {
  std::lock_guard lock(mutex_);
  return next_call_id_++;
}

std::optional<PageAnswer> SimShell::page_call(std::string command, nlohmann::json args,
                                              std::chrono::milliseconds bound) {
  const auto id = next_call_id();
  page_send(nlohmann::json{{"id", id}, {"command", std::move(command)}, {"args", std::move(args)}}.dump());
  std::unique_lock lock(mutex_);
  std::optional<PageAnswer> found;
  answered_.wait_for(lock, bound, [&] {
    for (const auto& answer : page_answers_) {
      if (answer.id == id) found = answer;
    }
    return found.has_value();
  });
  return found;
}

bool SimShell::wait_for_answers(std::size_t count, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return answered_.wait_for(lock, bound, [&] { return page_answers_.size() >= count; });
}

std::vector<PageAnswer> SimShell::page_answers() const {
  std::lock_guard lock(mutex_);
  return page_answers_;
}

std::vector<PageEvent> SimShell::page_events() const {
  std::lock_guard lock(mutex_);
  return page_events_;
}

AppHandle make_app(std::shared_ptr<SimShell> shell, Services services) {
  if (!services.clock) services.clock = std::make_shared<runtime::ManualClock>();
  return AppHandle(std::move(shell), std::move(services));
}

}  // namespace tellarine::platform::sim
