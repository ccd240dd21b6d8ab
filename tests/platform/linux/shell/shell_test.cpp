// The GTK shell in this process: posting to the main thread, exit, windows by
// label and their close requests, the page bridge (calls and events, in
// order), native listeners, the tray and the configuration directory. Each test runs the event loop once, drives it from
// a worker thread and ends it with exit().
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <numeric>
#include <tuple>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/child_process.hpp"
#include "app/x11_client.hpp"
#include "config/context.hpp"
#include "platform/linux/shell/shell.hpp"
#include "support/desktop_services.hpp"

namespace tellarine::platform::gtk {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<GtkShell> shared_shell() {
  // GTK opens its display once per process.
  static auto shell = [] {
    auto created = GtkShell::create(std::make_shared<const config::BuiltInContext>(config::build_context(config::PAGE_ASSETS)));
    return created.ok() ? *created : nullptr;
  }();
  return shell;
}

class GtkShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TELLARINE_REQUIRE_DISPLAY();
    shell_ = shared_shell();
    ASSERT_NE(shell_, nullptr) << "the shell could not open the display";
  }

  // Runs the loop; `scenario` runs on a worker thread, and the loop ends with
  // its status when the scenario returns (or after 60 s).
  int run(std::function<void()> scenario, std::function<void()> on_ready = [] {}) {
    std::thread worker;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(100ms);
      if (!done) {
        ADD_FAILURE() << "the scenario took longer than 60 s";
        shell_->exit(99);
      }
    });
    const int status = shell_->run_event_loop([&] {
      on_ready();
      worker = std::thread([&] {
        scenario();
        shell_->exit(0);
      });
    });
    done = true;
    worker.join();
    watchdog.join();
    return status;
  }

  // Runs `task` on the main thread and waits up to 10 s for its answer.
  template <class Task>
  auto on_main(Task task) -> decltype(task()) {
    using Answer = decltype(task());
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    EXPECT_TRUE(shell_->run_on_main_thread([promise, task] { promise->set_value(task()); }));
    if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("the main thread did not answer");
    return future.get();
  }

  // Evaluates an async function body in the page of `label`, waiting up to 10 s.
  Result<std::string> evaluate(const std::string& label, const std::string& body) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    shell_->run_on_main_thread([this, label, body, promise] {
      shell_->evaluate_script(label, body, [promise](Result<std::string> result) { promise->set_value(std::move(result)); });
    });
    if (future.wait_for(10s) != std::future_status::ready) return Failure{"no answer"};
    return future.get();
  }

  // The JSON of the result, or the failure's text, for comparisons.
  std::string script(const std::string& label, const std::string& body) {
    auto result = evaluate(label, body);
    return result.ok() ? result.value() : "failed: " + result.message();
  }

  template <class Condition>
  bool eventually(Condition condition) {
    for (int i = 0; i < 100; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return condition();
  }

  // Creates a window showing the page and waits until its document is the
  // page's, not the blank one that stands before it.
  // The window `main` is made once and shared by the tests: only its page
  // may subscribe to events.
  bool open_page(const std::string& label) {
    const bool created = on_main([&] {
      return shell_->window(label) != nullptr || shell_->create_window(settings(label, "Shell " + label)).ok();
    });
    if (!created) return false;
    return eventually([&] {
      auto state = evaluate(label, "return location.origin + ' ' + document.readyState;");
      return state.ok() && state.value() == "\"tellarine://localhost complete\"";
    });
  }

  config::WindowSettings settings(const std::string& label, const std::string& title) {
    auto window = config::build_context(config::PAGE_ASSETS).windows.front();
    window.label = label;
    window.title = title;
    window.size = {320, 240};
    window.min_size.reset();
    return window;
  }

  std::shared_ptr<GtkShell> shell_;
};

TEST_F(GtkShellTest, PostsRunOnTheMainThreadInOrderAndAreRefusedAfterTheLoop) {
  bool ran_inline = false;
  std::vector<int> order;
  std::atomic<int> off_main{0};
  const int status = run(
      [&] {
        EXPECT_FALSE(shell_->is_main_thread());
        for (int i = 0; i < 50; ++i) {
          EXPECT_TRUE(shell_->run_on_main_thread([&, i] {
            if (!shell_->is_main_thread()) ++off_main;
            order.push_back(i);
          }));
        }
        on_main([] { return 0; });  // after the fifty
        shell_->exit(7);
      },
      [&] {
        // On the main thread the task runs inside the call.
        EXPECT_TRUE(shell_->is_main_thread());
        EXPECT_TRUE(shell_->run_on_main_thread([&] { ran_inline = true; }));
        EXPECT_TRUE(ran_inline);
      });
  EXPECT_EQ(status, 7);
  EXPECT_EQ(off_main, 0);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);

  bool ran_late = false;
  EXPECT_FALSE(shell_->run_on_main_thread([&] { ran_late = true; }));
  std::thread([&] { EXPECT_FALSE(shell_->run_on_main_thread([&] { ran_late = true; })); }).join();
  EXPECT_FALSE(ran_late);
  EXPECT_FALSE(shell_->emit("desktop-status", "{}").ok());
}

bool visible_on_display(const std::string& title) {
  std::istringstream ids(testing::run_command({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
  std::string id;
  return static_cast<bool>(ids >> id);
}

TEST_F(GtkShellTest, WindowsAreFoundByLabelAndShownHiddenAndFocused) {
  run([&] {
    EXPECT_TRUE(on_main([&] { return shell_->create_window(settings("probe", "Shell probe")).ok(); }));
    const auto again = on_main([&] { return shell_->create_window(settings("probe", "Shell probe")); });
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.message(), "A window labelled probe exists already.");

    auto window = on_main([&] { return shell_->window("probe"); });
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(on_main([&] { return shell_->window("settings"); }), nullptr);
    EXPECT_TRUE(eventually([] { return visible_on_display("Shell probe"); }));

    EXPECT_TRUE(on_main([&] { return window->hide().ok(); }));
    EXPECT_TRUE(eventually([] { return !visible_on_display("Shell probe"); }));
    EXPECT_TRUE(on_main([&] { return window->show().ok(); }));
    EXPECT_TRUE(on_main([&] { return window->unminimize().ok(); }));
    EXPECT_TRUE(eventually([] { return visible_on_display("Shell probe"); }));

    EXPECT_TRUE(on_main([&] { return window->set_focus().ok(); }));
    EXPECT_TRUE(eventually([&] { return on_main([&] { return window->is_focused(); }) == std::optional<bool>(true); }));
  });
}

TEST_F(GtkShellTest, EventsReachOnlyThePageListenersOfTheirNameAndNativeListeners) {
  std::vector<std::string> heard;
  std::atomic<int> heard_off_main{0};
  const auto id = shell_->listen("desktop-status", [&](std::string_view, const std::string& payload) {
    if (!shell_->is_main_thread()) ++heard_off_main;
    heard.push_back(payload);
  });
  const std::string payload = R"({"phase":"idle","message":"a \"quoted\" </script> \u2028 text"})";
  run([&] {
    ASSERT_TRUE(open_page("main"));
    ASSERT_EQ(script("main",
                     "window.received = [];"
                     "window.stop = await window.__TELLARINE__.listen('desktop-status', p => window.received.push(p));"
                     "return typeof window.stop;"),
              "\"function\"");

    EXPECT_TRUE(shell_->emit("desktop-status", payload).ok());
    EXPECT_TRUE(shell_->emit("other-event", "[1,2]").ok());
    for (const char* bad : {"{not json", "1); window.injected = (1", ""}) {
      SCOPED_TRACE(bad);
      const auto refused = shell_->emit("desktop-status", bad);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.message(), "The event payload is not valid JSON.");
    }
    Result<std::string> received = Failure{""};
    EXPECT_TRUE(eventually([&] {
      received = evaluate("main", "return window.received;");
      return received.ok() && received.value() != "[]";
    }));
    ASSERT_TRUE(received.ok());
    EXPECT_EQ(nlohmann::json::parse(received.value()),
              nlohmann::json::parse(R"([{"phase":"idle","message":"a \"quoted\" </script> )"
                                    "\u2028"
                                    R"( text"}])"));
    EXPECT_EQ(script("main", "return window.injected === undefined;"), "true");

    // After unlisten nothing more arrives; a marker event proves the later
    // emit has been through the queue.
    ASSERT_EQ(script("main", "await window.stop(); window.marks = 0;"
                               "await window.__TELLARINE__.listen('mark', () => window.marks++); return true;"),
              "true");
    EXPECT_TRUE(shell_->emit("desktop-status", "{}").ok());
    EXPECT_TRUE(shell_->emit("mark", "null").ok());
    EXPECT_TRUE(eventually([&] { return script("main", "return window.marks;") == "1"; }));
    EXPECT_EQ(script("main", "return window.received.length;"), "1");
  });
  shell_->unlisten(id);
  EXPECT_EQ(heard, (std::vector<std::string>{payload, "{}"}));
  EXPECT_EQ(heard_off_main, 0);
}

// A worker's emit is queued for the main thread; an emit on the main thread
// right after it must not overtake it.
TEST_F(GtkShellTest, EmitsFromWorkersAndTheMainThreadArriveInTheOrderEmitted) {
  constexpr int ROUNDS = 20;
  std::vector<int> heard;
  const auto id = shell_->listen("desktop-status", [&](std::string_view, const std::string& payload) {
    heard.push_back(std::stoi(payload));
  });
  run([&] {
    ASSERT_TRUE(open_page("main"));
    ASSERT_EQ(script("main", "window.order = [];"
                              "await window.__TELLARINE__.listen('desktop-status', p => window.order.push(p));"
                              "return true;"),
              "true");
    for (int round = 0; round < ROUNDS; ++round) {
      on_main([&] {
        std::thread([&] { EXPECT_TRUE(shell_->emit("desktop-status", std::to_string(2 * round)).ok()); }).join();
        return shell_->emit("desktop-status", std::to_string(2 * round + 1)).ok();
      });
    }
    std::string expected = "[";
    for (int i = 0; i < 2 * ROUNDS; ++i) expected += (i > 0 ? "," : "") + std::to_string(i);
    expected += "]";
    Result<std::string> order = Failure{""};
    EXPECT_TRUE(eventually([&] {
      order = evaluate("main", "return window.order;");
      return order.ok() && std::count(order.value().begin(), order.value().end(), ',') == 2 * ROUNDS - 1;
    }));
    EXPECT_EQ(order.ok() ? order.value() : order.message(), expected);
  });
  shell_->unlisten(id);
  std::vector<int> expected(2 * ROUNDS);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(heard, expected);
}

// The page of a window other than `main`: the system's commands are
// admitted, the shell's event commands are not.
TEST_F(GtkShellTest, PageCallsGetExactlyOneAnswerFromAnyThread) {
  std::vector<std::string> handled;
  shell_->set_command_handler([&](CommandCall& call) {
    // The settings page makes its own start-up calls; only this test's are counted.
    if (call.command().starts_with("get_")) return false;
    handled.push_back(call.command() + " " + call.args().dump());
    if (call.command() == "answer_now") {
      call.resolve(R"({"answered":"now"})");
      call.reject("a second answer is dropped");
    } else if (call.command() == "answer_later") {
      std::thread([call = std::move(call)]() mutable { call.reject("from a worker"); }).detach();
    } else {
      return false;
    }
    return true;
  });
  run([&] {
    ASSERT_TRUE(open_page("calls"));
    const auto answers = evaluate("calls",
        "const settle = p => p.then(v => ({resolved: v}), e => ({rejected: e}));"
        "return await Promise.all(["
        "  settle(__TELLARINE__.invoke('answer_now', {shortcut: 'Alt+A'})),"
        "  settle(__TELLARINE__.invoke('answer_later')),"
        "  settle(__TELLARINE__.invoke('Answer_now')),"
        "  settle(__TELLARINE__.invoke('plugin:event|emit', {event: 'x'})),"
        "  settle(__TELLARINE__.invoke('plugin:event|listen', {event: 'x'})),"
        "  settle(__TELLARINE__.invoke('answer_now', {shortcut: 'Alt+\\ud800'})),"
        "  settle(__TELLARINE__.invoke('\\udc00', {})),"
        "]);");
    ASSERT_TRUE(answers.ok()) << answers.message();
    EXPECT_EQ(nlohmann::json::parse(answers.value()), nlohmann::json::parse(R"([
      {"resolved": {"answered": "now"}},
      {"rejected": "from a worker"},
      {"rejected": "Tellarine has no command named Answer_now."},
      {"rejected": "The command plugin:event|emit is not allowed."},
      {"rejected": "The command plugin:event|listen is not allowed."},
      {"rejected": "Tellarine could not read the argument shortcut of the command answer_now."},
      {"rejected": "Tellarine could not read this call."}
    ])"));
  });
  shell_->set_command_handler(nullptr);
  EXPECT_EQ(handled, (std::vector<std::string>{R"(answer_now {"shortcut":"Alt+A"})", "answer_later {}", "Answer_now {}"}));
}

// The page numbers its calls from 1 again after a reload: the answer to a
// call of the old document must not settle the new call with the same number.
TEST_F(GtkShellTest, AfterAReloadAnswersToTheOldDocumentReachNoNewCall) {
  constexpr int NEW_CALLS = 8;
  std::mutex mutex;
  std::vector<CommandCall> held;
  shell_->set_command_handler([&](CommandCall& call) {
    if (call.command() != "connect_backend") return false;
    std::lock_guard lock(mutex);
    held.push_back(std::move(call));
    return true;
  });
  const auto held_count = [&] {
    std::lock_guard lock(mutex);
    return held.size();
  };
  run([&] {
    ASSERT_TRUE(open_page("reload"));
    ASSERT_EQ(script("reload", "window.marked = true; __TELLARINE__.invoke('connect_backend', {url: 'old'}); return true;"),
              "true");
    ASSERT_TRUE(eventually([&] { return held_count() == 1; }));

    // The old document goes away with the script: its result does not matter.
    static_cast<void>(evaluate("reload", "location.reload(); return true;"));
    ASSERT_TRUE(eventually([&] {
      return script("reload", "return document.readyState + ' ' + (window.marked === undefined);") ==
             "\"complete true\"";
    }));
    // The settings page's own calls at start take the first numbers again;
    // these take the next, the old call's among them.
    ASSERT_EQ(script("reload", "window.settled = [];"
                               "for (let i = 0; i < " + std::to_string(NEW_CALLS) + "; ++i) {"
                               "  __TELLARINE__.invoke('connect_backend', {url: String(i)}).then("
                               "    v => settled.push([i, v]), e => settled.push([i, 'rejected', e]));"
                               "}"
                               "return true;"),
              "true");
    ASSERT_TRUE(eventually([&] { return held_count() == 1 + NEW_CALLS; }));
    {
      std::lock_guard lock(mutex);
      // The old answer goes first, so that it would win if it were taken.
      held[0].resolve(R"("from the old document")");
      for (std::size_t i = 1; i < held.size(); ++i) held[i].resolve(nlohmann::json(held[i].args()["url"]).dump());
    }
    // Each new call settled once, with its own answer.
    auto expected = nlohmann::json::array();
    for (int i = 0; i < NEW_CALLS; ++i) expected.push_back({i, std::to_string(i)});
    ASSERT_TRUE(eventually([&] { return script("reload", "return settled.length;") == std::to_string(NEW_CALLS); }));
    EXPECT_EQ(nlohmann::json::parse(script("reload", "return settled.sort((a, b) => a[0] - b[0]);")), expected);
  });
  shell_->set_command_handler(nullptr);
}

TEST_F(GtkShellTest, ACloseRequestGoesToTheWindowEventHandler) {
  std::vector<std::string> events;
  shell_->set_window_event_handler([&](Window& window, WindowEvent& event) {
    events.push_back("close");
    event.prevent_close();
    EXPECT_TRUE(window.hide().ok());
  });
  run([&] {
    ASSERT_TRUE(on_main([&] { return shell_->create_window(settings("closing", "Shell closing")).ok(); }));
    ASSERT_TRUE(eventually([] { return visible_on_display("Shell closing"); }));
    std::istringstream ids(testing::run_command({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Shell closing$"}));
    std::string window_id;
    ASSERT_TRUE(static_cast<bool>(ids >> window_id));
    ASSERT_TRUE(testing::request_close(window_id));
    EXPECT_TRUE(eventually([] { return !visible_on_display("Shell closing"); }));
    EXPECT_NE(on_main([&] { return shell_->window("closing"); }), nullptr) << "the window was destroyed";
  });
  shell_->set_window_event_handler(nullptr);
  EXPECT_EQ(events, std::vector<std::string>{"close"});
}

TEST_F(GtkShellTest, TrayIsFoundByIdAndTakesATitle) {
  run([&] {
    TraySettings settings;
    settings.id = "shell-test";
    settings.image = RgbaImage{2, 2, std::vector<std::uint8_t>(16, 0xff)};
    settings.tooltip = "Shell test";
    auto menu = on_main([&] {
      return shell_->create_menu({shell_->create_menu_item("one", "One").value(), shell_->create_menu_item("two", "Two").value()});
    });
    ASSERT_TRUE(menu.ok());
    settings.menu = menu.value();
    auto tray = on_main([&] { return shell_->create_tray(settings); });
    ASSERT_TRUE(tray.ok()) << tray.message();
    EXPECT_EQ(on_main([&] { return shell_->tray_by_id("shell-test"); }), tray.value());
    EXPECT_FALSE(on_main([&] { return shell_->create_tray(settings).ok(); }));
    EXPECT_EQ(on_main([&] { return shell_->tray_by_id("other"); }), nullptr);
    EXPECT_TRUE(on_main([&] { return tray.value()->set_title("Recording").ok(); }));
    EXPECT_TRUE(on_main([&] { return tray.value()->set_title(std::nullopt).ok(); }));

    for (const auto& [name, id, text] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"no id", "", "Label"}, {"no label", "x", ""}, {"label not UTF-8", "x", "\xff"}}) {
      SCOPED_TRACE(name);
      EXPECT_FALSE(on_main([&] { return shell_->create_menu_item(id, text).ok(); }));
    }
    EXPECT_FALSE(on_main([&] { return shell_->create_menu({{"a", "A"}, {"a", "B"}}).ok(); }));
  });
}

TEST_F(GtkShellTest, ConfigDirIsTheUsersConfigDirWithTheIdentifier) {
  const auto dir = shell_->config_dir();
  ASSERT_TRUE(dir.ok());
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path base = xdg != nullptr ? std::filesystem::path(xdg)
                                                    : std::filesystem::path(std::getenv("HOME")) / ".config";
  EXPECT_EQ(dir.value(), base / "com.vorlek.tellarine.desktop");
}

}  // namespace
}  // namespace tellarine::platform::gtk
