// A scripted desktop shell for tests: a main-thread loop of its own, windows
// and a tray whose answers the test sets, and a record of every event emitted
// and every tray title set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/page_bridge.hpp"
#include "platform/shell.hpp"

namespace tellarine::platform::sim {

// Any thread.
class SimWindow : public Window {
 public:
  // std::nullopt makes the focus query fail.
  void set_focused(std::optional<bool> focused);
  bool visible() const;
  std::vector<std::string> calls() const;

  std::optional<bool> is_focused() override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;

 private:
  void record(std::string call);
  mutable std::mutex mutex_;
  std::optional<bool> focused_ = false;
  bool visible_ = true;
  std::vector<std::string> calls_;
};

// Any thread.
class SimTray : public TrayIcon {
 public:
  Status set_title(std::optional<std::string> title) override;
  // What the tray was created with (empty for a tray added by a test).
  const TraySettings& settings() const { return settings_; }
  // Every title set, in order; std::nullopt for a cleared title.
  std::vector<std::optional<std::string>> titles() const;
  // The thread each title was set on was the main thread.
  bool all_set_on_main_thread() const;

 private:
  friend class SimShell;
  mutable std::mutex mutex_;
  std::vector<std::optional<std::string>> titles_;
  bool off_main_ = false;
  std::function<bool()> on_main_;
  TraySettings settings_;
};

struct EmittedEvent {
  std::string name;
  std::string payload;
};

// An answer the page received: for the call `id` of the page in `webview`.
struct PageAnswer {
  std::string webview;
  std::uint64_t id = 0;
  bool resolved = false;
  std::string json;
  std::string document;  // the document the page named in the call
};

// An event the page received, for the handler it numbered `handler`.
struct PageEvent {
  std::string webview;
  std::uint64_t handler = 0;
  std::string payload;
};

// The steps of the tray's creation that a test can make fail.
enum class TrayStep { MenuItem, Menu, Tray };

class SimShell : public Shell, public std::enable_shared_from_this<SimShell> {
 public:
  SimShell();
  ~SimShell() override;

  Status emit(std::string_view event, std::string json_payload) override;
  bool run_on_main_thread(std::function<void()> task) override;
  bool is_main_thread() const override;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) override;
  std::shared_ptr<Window> window(std::string_view label) override;
  void exit(int status) override;
  Result<std::filesystem::path> config_dir() override;
  Status set_accessory_policy() override;
  Result<MenuItem> create_menu_item(std::string id, std::string text) override;
  Result<TrayMenu> create_menu(std::vector<MenuItem> items) override;
  Result<std::shared_ptr<TrayIcon>> create_tray(TraySettings settings) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_command_handler(CommandHandler handler) override;

  // Test controls; any thread but the main one unless said otherwise.

  // Runs `task` on the main thread and waits for it (at most 10 s). False
  // when the loop has ended or the bound passed.
  bool run_sync(std::function<void()> task);
  // Waits until everything posted so far has run (at most 10 s).
  bool flush();
  // Ends the loop: queued tasks are dropped unrun and later posts refused.
  void end_loop();
  // The next `count` tasks posted from other threads are accepted and then
  // dropped unrun, as by a loop that ends with them queued; the loop itself
  // goes on and runs every later task. Tasks posted on the main thread run at
  // once and do not count.
  void drop_next_posts(std::size_t count);

  std::shared_ptr<SimWindow> add_window(const std::string& label);
  std::shared_ptr<SimTray> add_tray(const std::string& id);
  void set_config_dir(Result<std::filesystem::path> dir);
  void fail_emits(bool fail);
  // Native listeners, called on the emitting thread.
  void listen(std::function<void(const EmittedEvent&)> listener);

  std::vector<EmittedEvent> events() const;
  std::optional<int> exit_status() const;

  // The tray and window steps: `step` fails with `text` from now on.
  void fail_tray_step(TrayStep step, std::string text);
  bool accessory_policy_set() const;
  // The user chooses the item `item_id` of the tray `tray_id`'s menu; the
  // tray's handler runs on the main thread. False when there is no such tray.
  bool choose_menu_item(const std::string& tray_id, const std::string& item_id);
  // The user asks to close the window: the window event handler runs on the
  // main thread; an uncancelled close destroys the window. Returns whether
  // the window still exists.
  bool request_close(const std::string& label);

  // The page: sends one envelope as the page of `window` at `origin` would
  // (through the main thread, as the real web view does).
  void page_send(std::string envelope, std::string origin = "tellarine://localhost", std::string window = "main");
  // Calls `command` from the page of the window `main` and waits (at most
  // `bound`) for its answer; nothing when none came.
  std::optional<PageAnswer> page_call(std::string command, nlohmann::json args = nlohmann::json::object(),
                                      std::chrono::milliseconds bound = std::chrono::seconds(10));
  // A fresh call id, for envelopes a test writes itself.
  std::uint64_t next_call_id();
  // Waits (at most `bound`) until `count` answers have arrived.
  bool wait_for_answers(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10));
  std::vector<PageAnswer> page_answers() const;
  std::vector<PageEvent> page_events() const;
 private:
  // The loop's own state, shared with its thread: the last handle to the
  // shell may be dropped by a task on that very thread, which must then
  // still be able to see that the loop has ended.
  struct Loop {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool ended = false;
    std::size_t posts_to_drop = 0;
  };
  static void run_loop(const std::shared_ptr<Loop>& loop);

  std::shared_ptr<Loop> loop_ = std::make_shared<Loop>();
  std::thread::id main_id_;
  std::thread main_;

  mutable std::mutex mutex_;

  std::map<std::string, std::shared_ptr<SimWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<SimTray>, std::less<>> trays_;
  Result<std::filesystem::path> config_dir_{Failure{"no configuration directory was set"}};
  bool fail_emits_ = false;
  std::vector<EmittedEvent> events_;
  std::vector<std::function<void(const EmittedEvent&)>> listeners_;
  std::optional<int> exit_status_;
  std::map<TrayStep, std::string> failing_steps_;
  bool accessory_ = false;
  WindowEventHandler window_handler_;
  std::vector<PageAnswer> page_answers_;
  std::vector<PageEvent> page_events_;
  std::uint64_t next_call_id_ = 1;
  std::condition_variable answered_;

  // The page bridge; its answers are recorded on the thread that gives them.
  PageBridge bridge_;
};

// An application handle over a simulated shell; services default to none
// except the clock, which defaults to a runtime::ManualClock when absent.
AppHandle make_app(std::shared_ptr<SimShell> shell, Services services = {});

}  // namespace tellarine::platform::sim
