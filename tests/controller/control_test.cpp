// The status record: its exact JSON form, the tray title by phase, and how a
// publication reaches the page and the tray.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "controller/control.hpp"
#include "controller/state.hpp"
#include "platform/sim/shell.hpp"
#include "status_log.hpp"

namespace tellarine::controller {
namespace {

using test::StatusLog;

Control sample() {
  Control control;
  control.shortcut = "Alt+Space";
  control.shortcut_available = true;
  return control;
}

TEST(ControlJson, InitialRecordIsExactlyTheEightMembersInOrder) {
  EXPECT_EQ(sample().to_json(),
            R"({"shortcut":"Alt+Space","shortcutAvailable":true,"backendUrl":"https://dictate.vorlek.com",)"
            R"("connected":false,"phase":"idle","message":null,"pendingText":null,"lastInsertionMs":null})");
}

TEST(ControlJson, PresentValuesAndEscapes) {
  Control control = sample();
  control.shortcut_available = false;
  control.backend_url = "http://127.0.0.1:8080";
  control.connected = true;
  control.phase = Phase::Error;
  control.message = "Say \"hi\" \\ now\nplease\x01";
  control.pending_text = "caf\xc3\xa9 \xe2\x80\xa6";  // "café …" stays UTF-8
  control.last_insertion_ms = 412.5;
  EXPECT_EQ(control.to_json(),
            R"({"shortcut":"Alt+Space","shortcutAvailable":false,"backendUrl":"http://127.0.0.1:8080",)"
            R"("connected":true,"phase":"error","message":"Say \"hi\" \\ now\nplease\u0001",)"
            "\"pendingText\":\"caf\xc3\xa9 \xe2\x80\xa6\",\"lastInsertionMs\":412.5}");
}

TEST(ControlJson, EveryPhaseHasItsWord) {
  struct Row {
    Phase phase;
    const char* word;
  };
  for (const Row& row : {Row{Phase::Idle, "idle"}, Row{Phase::Holding, "holding"}, Row{Phase::Recording, "recording"},
                         Row{Phase::Processing, "processing"}, Row{Phase::Error, "error"}}) {
    SCOPED_TRACE(row.word);
    Control control = sample();
    control.phase = row.phase;
    EXPECT_EQ(nlohmann::json::parse(control.to_json()).at("phase"), row.word);
  }
}

TEST(ControlJson, InvalidUtf8NeverStopsThePublication) {
  Control control = sample();
  control.pending_text = std::string("a\xff" "b");
  auto parsed = nlohmann::json::parse(control.to_json());
  EXPECT_EQ(parsed.at("pendingText"), "a\xef\xbf\xbd" "b");
}

TEST(ControlJson, LatencyIsTheShortestNumberThatReadsBackTheSame) {
  struct Row {
    const char* name;
    double value;
    const char* expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {"fraction", 412.5, "412.5"},
      {"whole", 1000.0, "1000"},
      {"zero", 0.0, "0"},
      {"negative zero", -0.0, "-0"},
      {"tenth", 0.1, "0.1"},
      {"sub-microsecond", 0.000123, "0.000123"},
      {"tiny", 1e-7, "1e-07"},
      {"huge", 1e21, "1e+21"},
      {"denormal", 5e-324, "5e-324"},
      {"long fraction", 2.0 / 3.0, "0.6666666666666666"},
      {"not a number", nan, "null"},
      {"infinite", inf, "null"},
      {"negative infinite", -inf, "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Control control = sample();
    control.last_insertion_ms = row.value;
    const std::string json = control.to_json();
    const std::string tail = std::string(",\"lastInsertionMs\":") + row.expected + "}";
    ASSERT_GE(json.size(), tail.size());
    EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
    // A strict JSON reader takes the whole record, and the number reads back
    // as the very same double, sign of zero included.
    auto parsed = nlohmann::json::parse(json).at("lastInsertionMs");
    if (std::isfinite(row.value)) {
      EXPECT_TRUE(parsed.is_number());
      const double back = std::strtod(row.expected, nullptr);
      EXPECT_EQ(std::memcmp(&back, &row.value, sizeof back), 0);
    } else {
      EXPECT_TRUE(parsed.is_null());
    }
  }
}

TEST(ControlTray, TitleByPhase) {
  struct Row {
    const char* name;
    Phase phase;
    bool pending;
    std::optional<std::string> title;
  };
  const Row rows[] = {
      {"idle without transcript", Phase::Idle, false, std::nullopt},
      {"idle with transcript", Phase::Idle, true, "Transcript ready"},
      {"holding", Phase::Holding, true, std::nullopt},
      {"recording", Phase::Recording, false, "Recording"},
      {"processing", Phase::Processing, false, "Transcribing\u2026"},
      {"error", Phase::Error, false, "Check Tellarine"},
      {"error with transcript", Phase::Error, true, "Check Tellarine"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Control control = sample();
    control.phase = row.phase;
    if (row.pending) control.pending_text = "kept";
    EXPECT_EQ(control.tray_title(), row.title);
  }
}

class Publication : public ::testing::Test {
 protected:
  std::shared_ptr<platform::sim::SimShell> shell_ = std::make_shared<platform::sim::SimShell>();
  std::shared_ptr<platform::sim::SimTray> tray_ = shell_->add_tray("tellarine");
  platform::AppHandle app_ = platform::sim::make_app(shell_);
  StatusLog log_{*shell_};
};

TEST_F(Publication, EmitsTheRecordThenPostsTheTitleToTheMainThread) {
  Control control = sample();
  control.phase = Phase::Recording;
  control.publish(app_);
  control.phase = Phase::Holding;
  control.publish(app_);
  ASSERT_TRUE(shell_->flush());
  const auto events = shell_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "desktop-status");
  EXPECT_EQ(events[1].payload, control.to_json());
  // A publication without a title still posts, and clears the old one.
  EXPECT_EQ(tray_->titles(), (std::vector<std::optional<std::string>>{"Recording", std::nullopt}));
  EXPECT_TRUE(tray_->all_set_on_main_thread());
}

TEST_F(Publication, OnTheMainThreadTheTitleIsSetInsideTheCall) {
  std::vector<std::optional<std::string>> seen;
  ASSERT_TRUE(shell_->run_sync([&] {
    Control control = sample();
    control.phase = Phase::Error;
    control.publish(app_);
    seen = tray_->titles();
  }));
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"Check Tellarine"}));
}

TEST_F(Publication, FailuresOnTheWayAreIgnored) {
  Control control = sample();
  control.phase = Phase::Recording;
  shell_->fail_emits(true);
  control.publish(app_);  // the title still goes out
  ASSERT_TRUE(shell_->flush());
  EXPECT_EQ(tray_->titles().size(), 1u);

  auto bare_shell = std::make_shared<platform::sim::SimShell>();  // no tray icon at all
  auto bare_app = platform::sim::make_app(bare_shell);
  control.publish(bare_app);
  ASSERT_TRUE(bare_shell->flush());
  EXPECT_EQ(bare_shell->events().size(), 1u);

  bare_shell->end_loop();  // posting is refused now
  control.publish(bare_app);
  EXPECT_EQ(bare_shell->events().size(), 2u);
}

TEST_F(Publication, SetErrorKeepsTheTranscriptAndDropsTheLatency) {
  Control control = sample();
  control.phase = Phase::Idle;
  control.message = "Dictation inserted.";
  control.pending_text = "older transcript";
  control.last_insertion_ms = 12.25;
  control.set_error(app_, "Something failed.");
  EXPECT_EQ(control.phase, Phase::Error);
  EXPECT_EQ(control.message, "Something failed.");
  EXPECT_EQ(control.pending_text, "older transcript");
  EXPECT_EQ(control.last_insertion_ms, std::nullopt);
  ASSERT_TRUE(log_.wait_for_count(1));
  EXPECT_EQ(log_.last().json, control.to_json());
}

class Controller : public Publication {
 protected:
  void SetUp() override { ASSERT_TRUE(app_.manage(controller_)); }
  std::shared_ptr<DesktopController> controller_ =
      std::make_shared<DesktopController>("Alt+Space", true, std::optional<std::string>("Shortcut file unreadable."));
};

TEST_F(Controller, StartsIdleWithTheStartupMessageAndPublishesNothing) {
  Control status = get_desktop_status(*controller_);
  EXPECT_EQ(status.to_json(),
            R"({"shortcut":"Alt+Space","shortcutAvailable":true,"backendUrl":"https://dictate.vorlek.com",)"
            R"("connected":false,"phase":"idle","message":"Shortcut file unreadable.","pendingText":null,)"
            R"("lastInsertionMs":null})");
  controller_->with_state([](ControllerState& state) {
    EXPECT_TRUE(state.session.empty());
    EXPECT_FALSE(state.connection.has_value());
    EXPECT_FALSE(state.connecting || state.changing_shortcut || state.shortcut_held);
  });
  ASSERT_TRUE(shell_->flush());
  EXPECT_TRUE(shell_->events().empty());
  EXPECT_TRUE(tray_->titles().empty());
}

TEST_F(Controller, SetPhaseChangesThePhaseAloneAndStatusMatchesTheLastPublication) {
  controller_->with_state([](ControllerState& state) {
    state.control.pending_text = "kept";
    state.control.last_insertion_ms = 3.5;
  });
  set_phase(app_, Phase::Processing);
  ASSERT_TRUE(log_.wait_for_count(1));
  Control status = get_desktop_status(*controller_);
  EXPECT_EQ(status.phase, Phase::Processing);
  EXPECT_EQ(status.message, "Shortcut file unreadable.");
  EXPECT_EQ(status.pending_text, "kept");
  EXPECT_EQ(status.last_insertion_ms, 3.5);
  EXPECT_EQ(log_.last().json, status.to_json());
  ASSERT_TRUE(shell_->flush());
  EXPECT_EQ(tray_->titles().back(), "Transcribing\u2026");
}

TEST_F(Controller, AHolderThatThrowsLeavesTheLockUsable) {
  EXPECT_THROW(controller_->with_state([](ControllerState& state) {
    state.control.message = "half-way";
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);
  // The next holders, on any thread, take the lock and see the state as left.
  std::thread other([&] { set_phase(app_, Phase::Error); });
  other.join();
  Control status = get_desktop_status(*controller_);
  EXPECT_EQ(status.message, "half-way");
  EXPECT_EQ(status.phase, Phase::Error);
}

TEST_F(Controller, SetPhaseWithoutARegisteredControllerStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto bare_shell = std::make_shared<platform::sim::SimShell>();
  auto bare_app = platform::sim::make_app(bare_shell);
  EXPECT_DEATH(set_phase(bare_app, Phase::Recording), "");
}

}  // namespace
}  // namespace tellarine::controller
