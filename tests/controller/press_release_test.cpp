// The shortcut's press and release: every test of a press in its order, the
// two refusal messages, and the release instant handed to the dictation.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller/shortcut_events.hpp"
#include "desktop.hpp"

namespace tellarine::controller {
namespace {

using namespace std::chrono_literals;
using test::Desktop;

constexpr const char* kNoConnection = "error: Connect to Tellarine in Settings before dictating.";
constexpr const char* kNoMicrophone = "error: Allow microphone access in Tellarine Settings.";

TEST(ShortcutPress, RefusalsInTheirOrder) {
  struct Row {
    const char* name;
    std::function<void(Desktop&, std::optional<ReleaseReceiver>&)> arrange;
    bool held_after;
    std::vector<std::string> published;
  };
  const std::vector<Row> rows = {
      {"window main has focus, before every other test",
       [](Desktop& d, auto&) { d.main_window->set_focused(true); }, false, {}},
      {"a failing focus query lets the press go on",
       [](Desktop& d, auto&) { d.main_window->set_focused(std::nullopt); }, true, {kNoConnection}},
      {"a shortcut change in flight leaves the key state alone",
       [](Desktop& d, auto&) { d.controller->with_state([](ControllerState& s) { s.changing_shortcut = true; }); },
       false, {}},
      {"already held, before the connection test",
       [](Desktop& d, auto&) { d.controller->with_state([](ControllerState& s) { s.shortcut_held = true; }); }, true,
       {}},
      {"a dictation in flight",
       [](Desktop& d, std::optional<ReleaseReceiver>& in_flight) {
         d.controller->with_state([&](ControllerState& s) { in_flight.emplace(s.session.start()); });
       },
       true, {}},
      {"no connection, and no microphone either: the connection message",
       [](Desktop& d, auto&) { d.microphone->set_status(2); }, true, {kNoConnection}},
      {"microphone denied", [](Desktop& d, auto&) { d.microphone->set_status(2); }, true, {kNoMicrophone}},
      {"microphone restricted", [](Desktop& d, auto&) { d.microphone->set_status(1); }, true, {kNoMicrophone}},
      {"microphone never asked", [](Desktop& d, auto&) { d.microphone->set_status(0); }, true, {kNoMicrophone}},
      {"microphone status out of range", [](Desktop& d, auto&) { d.microphone->set_status(7); }, true,
       {kNoMicrophone}},
      {"microphone media type missing", [](Desktop& d, auto&) { d.microphone->set_media_type_available(false); },
       true, {kNoMicrophone}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Desktop desktop;
    if (std::string(row.name).starts_with("microphone")) desktop.assume_connected("http://127.0.0.1:9");
    std::optional<ReleaseReceiver> in_flight;
    desktop.controller->with_state([](ControllerState& s) {
      s.control.pending_text = "older transcript";
      s.control.last_insertion_ms = 7.5;
    });
    row.arrange(desktop, in_flight);
    const bool was_in_flight = in_flight.has_value();

    desktop.press();
    ASSERT_TRUE(desktop.shell->flush());

    EXPECT_EQ(desktop.log.briefs(), row.published);
    desktop.controller->with_state([&](ControllerState& s) {
      EXPECT_EQ(s.shortcut_held, row.held_after);
      EXPECT_EQ(s.session.empty(), !was_in_flight) << "no press here may start a dictation";
    });
    Control status = desktop.status();
    EXPECT_EQ(status.pending_text, "older transcript");
    if (row.published.empty()) {
      EXPECT_EQ(status.last_insertion_ms, 7.5);
      EXPECT_TRUE(desktop.tray->titles().empty());
    } else {
      EXPECT_EQ(status.last_insertion_ms, std::nullopt);
      EXPECT_EQ(desktop.tray->titles(), (std::vector<std::optional<std::string>>{"Check Tellarine"}));
    }
  }
}

TEST(ShortcutRelease, SendsTheReleaseInstantOnceAndOtherwiseOnlyClearsTheKey) {
  Desktop desktop;
  // Nothing in flight: only the key state changes.
  desktop.controller->with_state([](ControllerState& s) { s.shortcut_held = true; });
  desktop.release();
  desktop.controller->with_state([](ControllerState& s) {
    EXPECT_FALSE(s.shortcut_held);
    EXPECT_TRUE(s.session.empty());
  });

  std::optional<ReleaseReceiver> release_rx;
  desktop.controller->with_state([&](ControllerState& s) {
    release_rx.emplace(s.session.start());
    s.shortcut_held = true;
  });
  // A focused settings window does not keep the release from the dictation.
  desktop.main_window->set_focused(true);
  desktop.clock->advance(1234ms);
  const runtime::Instant released_at = desktop.clock->now();
  desktop.release();
  desktop.clock->advance(1s);
  desktop.release();  // a second release of the same dictation sends nothing

  ASSERT_TRUE(release_rx->ready());
  EXPECT_EQ(release_rx->take(), released_at);
  desktop.controller->with_state([](ControllerState& s) {
    EXPECT_TRUE(s.session.release_sent());
    EXPECT_FALSE(s.shortcut_held);
  });
  ASSERT_TRUE(desktop.shell->flush());
  EXPECT_TRUE(desktop.log.records().empty()) << "a release publishes nothing";
}

TEST(ShortcutRelease, APressRefusedDuringADictationKeepsItsReleaseFromTheDictation) {
  Desktop desktop;
  desktop.assume_connected("http://127.0.0.1:9");
  std::optional<ReleaseReceiver> release_rx;
  desktop.controller->with_state([&](ControllerState& s) {
    release_rx.emplace(s.session.start());
    s.session.release(desktop.clock->now());  // the first press was released already
  });
  (void)release_rx->take();
  desktop.press();  // refused: the dictation is still being transcribed
  desktop.controller->with_state([](ControllerState& s) { EXPECT_TRUE(s.shortcut_held); });
  desktop.release();
  desktop.controller->with_state([](ControllerState& s) {
    EXPECT_FALSE(s.shortcut_held);
    EXPECT_TRUE(s.session.release_sent());
  });
  EXPECT_TRUE(desktop.log.records().empty());
}

TEST(SessionSlot, MovesOnlyAlongItsTransitions) {
  SessionSlot slot;
  slot.release(runtime::Instant{});  // Empty stays Empty
  EXPECT_TRUE(slot.empty());

  ReleaseReceiver first = slot.start();
  EXPECT_TRUE(slot.awaiting_release());
  slot.finish();  // ended before any release: the sender is dropped unsent
  EXPECT_TRUE(slot.empty());
  ASSERT_TRUE(first.ready());
  EXPECT_EQ(first.take(), std::nullopt);

  ReleaseReceiver second = slot.start();
  second.close();  // the dictation no longer listens: the failed send is ignored
  slot.release(runtime::Instant{} + 5ms);
  EXPECT_TRUE(slot.release_sent());
  slot.release(runtime::Instant{} + 6ms);
  EXPECT_TRUE(slot.release_sent());
  slot.finish();
  EXPECT_TRUE(slot.empty());
}

}  // namespace
}  // namespace tellarine::controller
