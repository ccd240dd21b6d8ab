// The GTK shell in this process: posting to the main thread, exit, windows by
// label, events to the page and to native listeners, the tray and the
// configuration directory. Each test runs the event loop once, drives it from
// a worker thread and ends it with exit().
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/child_process.hpp"
#include "config/context.hpp"
#include "platform/linux/shell.hpp"
#include "support/desktop_services.hpp"

// Font configuration and the JavaScript engine keep caches for the life of
// the process; this test's process is the only one that ends with them alive.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so.1\nleak:libjavascriptcoregtk-4.1.so.0\n";
}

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

  template <class Condition>
  bool eventually(Condition condition) {
    for (int i = 0; i < 100; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return condition();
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

TEST_F(GtkShellTest, EventsReachThePageAndNativeListeners) {
  std::vector<std::string> heard;
  std::atomic<int> heard_off_main{0};
  const auto id = shell_->listen("desktop-status", [&](std::string_view, const std::string& payload) {
    if (!shell_->is_main_thread()) ++heard_off_main;
    heard.push_back(payload);
  });
  const std::string payload = R"({"phase":"idle","message":"a \"quoted\" </script> \u2028 text"})";
  run([&] {
    ASSERT_TRUE(on_main([&] { return shell_->create_window(settings("events", "Shell events")).ok(); }));
    ASSERT_TRUE(eventually([&] {
      // Not the blank document that stands before the page.
      auto state = evaluate("events", "return location.origin + ' ' + document.readyState;");
      return state.ok() && state.value() == "\"tellarine://localhost complete\"";
    }));
    ASSERT_TRUE(evaluate("events",
                         "window.received = [];"
                         "window.addEventListener('tellarine:event', e => window.received.push(e.detail));"
                         "return true;")
                    .ok());

    EXPECT_TRUE(shell_->emit("desktop-status", payload).ok());
    EXPECT_TRUE(shell_->emit("other-event", "[1,2]").ok());
    for (const char* bad : {"{not json", "1); window.injected = (1", ""}) {
      SCOPED_TRACE(bad);
      const auto refused = shell_->emit("desktop-status", bad);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.message(), "The event payload is not valid JSON.");
    }
    on_main([] { return 0; });

    Result<std::string> received = Failure{""};
    EXPECT_TRUE(eventually([&] {
      received = evaluate("events", "return window.received;");
      return received.ok() && received.value() != "[]" && received.value().find("other-event") != std::string::npos;
    }));
    ASSERT_TRUE(received.ok());
    EXPECT_EQ(nlohmann::json::parse(received.value()),
              nlohmann::json::parse(R"([{"event":"desktop-status","payload":{"phase":"idle","message":"a \"quoted\" </script> )"
              "\u2028"
              R"( text"}},{"event":"other-event","payload":[1,2]}])"));
    EXPECT_EQ(evaluate("events", "return window.injected === undefined;").value(), "true");
  });
  shell_->unlisten(id);
  EXPECT_EQ(heard, std::vector<std::string>{payload});
  EXPECT_EQ(heard_off_main, 0);
}

TEST_F(GtkShellTest, TrayIsFoundByIdAndTakesATitle) {
  run([&] {
    auto tray = on_main([&] { return shell_->create_tray("tellarine"); });
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(on_main([&] { return shell_->tray_by_id("tellarine"); }), tray);
    EXPECT_EQ(on_main([&] { return shell_->create_tray("tellarine"); }), tray);
    EXPECT_EQ(on_main([&] { return shell_->tray_by_id("other"); }), nullptr);
    EXPECT_TRUE(on_main([&] { return tray->set_title("Recording").ok(); }));
    EXPECT_TRUE(on_main([&] { return tray->set_title(std::nullopt).ok(); }));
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
