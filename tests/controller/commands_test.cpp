// The window commands: connecting and disconnecting with the state table of
// the connection, changing the shortcut and copying the kept transcript.
#include <gtest/gtest.h>

#include <future>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller/commands.hpp"
#include "controller/connection.hpp"
#include "controller/shortcut_events.hpp"
#include "desktop.hpp"
#include "runtime/executor.hpp"
#include "support/ws_test_server.hpp"

namespace tellarine::controller {
namespace {

using namespace std::chrono_literals;
using tellarine::testing::HandshakeScript;
using tellarine::testing::Opcode;
using tellarine::testing::WsTestServer;
using test::Desktop;

const std::string kConnecting = "idle: Connecting to Tellarine\u2026";
constexpr const char* kConnected = "idle: Connected to Tellarine.";
constexpr const char* kBusy = "Wait for the current connection or dictation to finish.";

// The origin as shown: the test server's, without a trailing "/".
std::string shown(const WsTestServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

void keep_older_results(Desktop& desktop) {
  desktop.controller->with_state([](ControllerState& s) {
    s.control.pending_text = "older transcript";
    s.control.last_insertion_ms = 250.25;
  });
}

TEST(ConnectBackend, ProvesTheOriginWithAProbeThatOnlySendsAnEmptyClose) {
  WsTestServer server;
  struct Row {
    const char* name;
    std::string origin;
  };
  const Row rows[] = {
      {"as the server gives it", server.origin()},
      {"with a final slash", server.origin() + "/"},
      {"upper case and white space around", "\u00a0 HTTP://LOCALHOST:" + std::to_string(server.port()) + "/ \t"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Desktop desktop;
    keep_older_results(desktop);
    auto answer = desktop.connect(row.origin);
    ASSERT_TRUE(answer.ok()) << answer.message();
    auto records = desktop.log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].brief(), kConnecting);
    EXPECT_FALSE(records[0].connected);
    EXPECT_EQ(records[1].brief(), kConnected);
    EXPECT_TRUE(records[1].connected);
    const std::string expected_url = std::string(row.name).starts_with("upper")
                                         ? "http://localhost:" + std::to_string(server.port())
                                         : shown(server);
    EXPECT_EQ(records[0].backend_url, expected_url);
    EXPECT_EQ(records[1].backend_url, expected_url);
    EXPECT_EQ(records[1].pending_text, "older transcript");
    EXPECT_EQ(records[1].last_insertion_ms, 250.25);

    auto probe = server.next_peer();
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->wait_closed());
    auto frames = probe->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, Opcode::Close);
    EXPECT_EQ(frames[0].payload, "");
    desktop.controller->with_state([](ControllerState& s) {
      EXPECT_TRUE(s.connection.has_value());
      EXPECT_FALSE(s.connecting);
    });
  }
}

TEST(ConnectBackend, AFailedProbeLeavesTheSystemDisconnected) {
  struct Row {
    const char* name;
    bool connected_before;
    bool listening;
    unsigned status;
    const char* message;
  };
  const Row rows[] = {
      {"refused password", false, true, 401, "Tellarine rejected the demo password."},
      {"nothing listens", false, false, 101, "Could not connect to Tellarine. Check the backend URL and network."},
      {"reconnecting while connected", true, true, 500,
       "Tellarine returned HTTP 500. Check the backend URL and try again."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WsTestServer server;
    Desktop desktop;
    if (row.connected_before) {
      ASSERT_TRUE(desktop.connect(server.origin()).ok());
    }
    const std::size_t before = desktop.log.size();
    keep_older_results(desktop);
    server.set_handshake(HandshakeScript{.status = row.status});
    std::string origin = server.origin();
    if (!row.listening) {
      WsTestServer closed;
      origin = closed.origin();
    }  // its port is free again: nothing listens there now

    auto answer = desktop.connect(origin);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message(), row.message);
    auto records = desktop.log.records();
    ASSERT_EQ(records.size(), before + 2);
    EXPECT_EQ(records[before].brief(), kConnecting);
    EXPECT_FALSE(records[before].connected) << "the earlier connection goes before the probe";
    EXPECT_EQ(records[before + 1].brief(), std::string("error: ") + row.message);
    EXPECT_FALSE(records[before + 1].connected);
    EXPECT_EQ(records[before + 1].backend_url, origin) << "the failed origin stays shown";
    EXPECT_EQ(records[before + 1].pending_text, "older transcript");
    EXPECT_EQ(records[before + 1].last_insertion_ms, std::nullopt);
    desktop.controller->with_state([](ControllerState& s) {
      EXPECT_FALSE(s.connection.has_value());
      EXPECT_FALSE(s.connecting);
    });
  }
}

TEST(ConnectBackend, AnInvalidOriginChangesNothing) {
  WsTestServer server;
  Desktop desktop;
  ASSERT_TRUE(desktop.connect(server.origin()).ok());
  const Control before = desktop.status();
  const std::size_t published = desktop.log.size();
  const std::size_t accepted = server.accepted();

  auto answer = desktop.connect("ws://127.0.0.1:" + std::to_string(server.port()), "secret");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.message(), "Use HTTPS for the backend or HTTP for local development.");
  EXPECT_EQ(desktop.status(), before);
  EXPECT_EQ(desktop.log.size(), published);
  EXPECT_EQ(server.accepted(), accepted);
  desktop.controller->with_state([](ControllerState& s) { EXPECT_TRUE(s.connection.has_value()); });
}

TEST(DisconnectBackend, ForgetsTheConnectionWithOrWithoutOne) {
  WsTestServer server;
  for (bool connected : {true, false}) {
    SCOPED_TRACE(connected ? "connected" : "not connected");
    Desktop desktop;
    if (connected) {
      ASSERT_TRUE(desktop.connect(server.origin()).ok());
    }
    keep_older_results(desktop);
    desktop.controller->with_state([](ControllerState& s) { s.control.phase = Phase::Error; });
    const std::string url_before = desktop.status().backend_url;
    Status answer;
    ASSERT_TRUE(desktop.shell->run_sync([&] { answer = disconnect_backend(desktop.app); }));
    ASSERT_TRUE(answer.ok());
    auto last = desktop.log.last();
    EXPECT_EQ(last.brief(), "idle: Disconnected from Tellarine.");
    EXPECT_FALSE(last.connected);
    EXPECT_EQ(last.backend_url, url_before);
    EXPECT_EQ(last.pending_text, "older transcript");
    EXPECT_EQ(last.last_insertion_ms, 250.25);
    desktop.controller->with_state([](ControllerState& s) { EXPECT_FALSE(s.connection.has_value()); });
  }
}

// The probe's Close frame is the last thing it sends: no answer from the
// backend is awaited, so against a backend that never answers it and never
// closes, the attempt ends without the test clock moving, and the probe's
// socket goes all the same.
TEST(ConnectBackend, TheProbeAwaitsNoAnswerToItsClose) {
  WsTestServer server;
  server.set_handshake(HandshakeScript{.answer_close = false});
  Desktop desktop;
  auto answer = std::async(std::launch::async, [&] { return desktop.connect(server.origin()); });
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the probe waited for the backend";
  Status result = answer.get();
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(desktop.log.last().brief(), "idle: Connected to Tellarine.");
  EXPECT_TRUE(desktop.log.last().connected);

  auto probe = server.next_peer();
  ASSERT_TRUE(probe);
  ASSERT_TRUE(probe->wait_closed()) << "the probe's socket stayed open";
  auto frames = probe->frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, Opcode::Close);
}

TEST(ConnectBackend, WhileTheHandshakeWaitsForTheNetworkTheOtherCommandsAnswerAtOnce) {
  WsTestServer server;
  server.set_handshake(HandshakeScript{.never_answer = true});
  Desktop desktop;
  Status answer;
  std::thread attempt([&] { answer = desktop.connect(server.origin()); });
  auto peer = server.next_peer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->request());  // the opening request is out and unanswered

  Control status;
  Status again, disconnected;
  ASSERT_TRUE(test::answers_at_once([&] { status = desktop.status(); }));
  EXPECT_EQ(status.message, "Connecting to Tellarine\u2026");
  ASSERT_TRUE(test::answers_at_once([&] { again = desktop.connect(server.origin()); }));
  EXPECT_EQ(again.message(), kBusy);
  ASSERT_TRUE(desktop.shell->run_sync([&] { disconnected = disconnect_backend(desktop.app); }));
  EXPECT_EQ(disconnected.message(), kBusy);
  const std::size_t published = desktop.log.size();
  EXPECT_EQ(published, 1u) << "only the attempt itself was published; busy refusals publish nothing";

  // A shortcut change is not refused during an attempt.
  Status shortcut;
  ASSERT_TRUE(desktop.shell->run_sync(
      [&] { shortcut = set_shortcut(*desktop.controller, desktop.app, *desktop.shortcuts, "control+F5"); }));
  ASSERT_TRUE(shortcut.ok()) << shortcut.message();
  EXPECT_EQ(desktop.log.last().brief(), "idle: Shortcut saved.");
  EXPECT_EQ(desktop.log.last().shortcut, "control+F5");

  // A press finds no connection yet.
  desktop.press();
  EXPECT_EQ(desktop.log.last().brief(), "error: Connect to Tellarine in Settings before dictating.");

  peer->close_tcp();
  attempt.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(desktop.log.last().brief(), "error: " + answer.message());
}

TEST(BusyCommands, ADictationInFlightTurnsAwayConnectDisconnectAndShortcutChanges) {
  WsTestServer server;
  Desktop desktop;
  ASSERT_TRUE(desktop.connect(server.origin()).ok());
  desktop.press();
  ASSERT_TRUE(desktop.log.wait_for([](const test::Record& r) { return r.phase == "holding"; }));
  const std::size_t published = desktop.log.size();

  Status again, disconnected, shortcut;
  ASSERT_TRUE(test::answers_at_once([&] { again = desktop.connect(server.origin()); }));
  ASSERT_TRUE(desktop.shell->run_sync([&] {
    disconnected = disconnect_backend(desktop.app);
    shortcut = set_shortcut(*desktop.controller, desktop.app, *desktop.shortcuts, "control+F5");
  }));
  EXPECT_EQ(again.message(), kBusy);
  EXPECT_EQ(disconnected.message(), kBusy);
  EXPECT_EQ(shortcut.message(), "Finish the current dictation or shortcut change first.");
  EXPECT_EQ(desktop.log.size(), published);

  desktop.release();  // a tap: the dictation ends
  ASSERT_TRUE(desktop.log.wait_for([](const test::Record& r) { return r.phase == "idle"; }, published));
}

TEST(SetShortcut, SavesTheNewShortcutOrReportsWhyNot) {
  Desktop desktop;
  const Control before = desktop.status();
  desktop.controller->with_state([](ControllerState& s) {
    s.control.message = "earlier message";
    s.control.shortcut_available = false;  // stale: the shortcut is registered
    s.shortcut_held = true;
  });

  Status refused;
  ASSERT_TRUE(desktop.shell->run_sync(
      [&] { refused = set_shortcut(*desktop.controller, desktop.app, *desktop.shortcuts, "not a shortcut"); }));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "Choose a supported keyboard shortcut.");
  auto record = desktop.log.last();
  EXPECT_EQ(record.message, "earlier message") << "the change's message is not kept";
  EXPECT_EQ(record.shortcut, before.shortcut);
  EXPECT_TRUE(record.shortcut_available) << "availability is read afresh";

  for (const char* text : {"control+F5", "control+F5"}) {  // the second is the current one already
    SCOPED_TRACE(text);
    Status saved;
    ASSERT_TRUE(desktop.shell->run_sync(
        [&] { saved = set_shortcut(*desktop.controller, desktop.app, *desktop.shortcuts, text); }));
    ASSERT_TRUE(saved.ok()) << saved.message();
    record = desktop.log.last();
    EXPECT_EQ(record.brief(), "idle: Shortcut saved.");
    EXPECT_EQ(record.shortcut, "control+F5");
    EXPECT_TRUE(record.shortcut_available);
    desktop.controller->with_state([](ControllerState& s) {
      EXPECT_FALSE(s.shortcut_held);
      EXPECT_FALSE(s.changing_shortcut);
    });
  }

  // A change between its two steps turns a second one away.
  desktop.controller->with_state([](ControllerState& s) { s.changing_shortcut = true; });
  const std::size_t published = desktop.log.size();
  Status busy;
  ASSERT_TRUE(desktop.shell->run_sync(
      [&] { busy = set_shortcut(*desktop.controller, desktop.app, *desktop.shortcuts, "control+F6"); }));
  EXPECT_EQ(busy.message(), "Finish the current dictation or shortcut change first.");
  EXPECT_EQ(desktop.log.size(), published);
}

Status copy(Desktop& desktop) { return runtime::block_on(copy_pending_text(desktop.app)); }

TEST(CopyPendingText, CopiesAndClearsOnlyTheSameTranscript) {
  struct Row {
    const char* name;
    std::optional<std::string> meanwhile;  // what a dictation leaves during the copy
    bool cleared;
  };
  const std::string nfc = "caf\xc3\xa9 ok";   // é as one code point
  const std::string nfd = "cafe\xcc\x81 ok";  // e and a combining accent
  const Row rows[] = {
      {"nothing happens meanwhile", std::nullopt, true},
      {"the same transcript again", nfc, true},
      {"a newer transcript", "newer transcript", false},
      {"the same letters in other bytes", nfd, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Desktop desktop;
    desktop.controller->with_state([&](ControllerState& s) {
      s.control.pending_text = nfc;
      s.control.message = "Text was sent to the original field. You can copy it here if needed.";
    });
    if (row.meanwhile) {
      desktop.hooked_pasteboard->set_hook([&] {
        desktop.controller->with_state([&](ControllerState& s) {
          s.control.pending_text = row.meanwhile;
          s.control.message = "a dictation ended";
        });
      });
    }
    auto answer = copy(desktop);
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(desktop.pasteboard->contents(), nfc) << "the text read at the start is copied";
    auto last = desktop.log.last();
    EXPECT_EQ(last.phase, "idle");
    if (row.cleared) {
      EXPECT_EQ(last.pending_text, std::nullopt);
      EXPECT_EQ(last.message, "Transcript copied.");
    } else {
      EXPECT_EQ(last.pending_text, row.meanwhile);
      EXPECT_EQ(last.message, "a dictation ended");
    }
    ASSERT_TRUE(desktop.shell->flush());
    EXPECT_EQ(desktop.tray->titles().back(),
              row.cleared ? std::nullopt : std::optional<std::string>("Transcript ready"));
  }
}

TEST(CopyPendingText, FailuresChangeAndPublishNothing) {
  struct Row {
    const char* name;
    bool pending;
    std::function<void(Desktop&)> arrange;
    const char* message;
  };
  const Row rows[] = {
      {"no transcript waits", false, [](Desktop&) {}, "There is no transcript available to copy."},
      {"the pasteboard refuses", true, [](Desktop& d) { d.pasteboard->set_refusing(true); },
       "The transcript could not be copied to the clipboard."},
      {"the main thread is gone", true, [](Desktop& d) { d.shell->end_loop(); },
       "Tellarine could not reach the macOS desktop."},
      {"the main thread drops the copy unrun", true, [](Desktop& d) { d.shell->drop_next_posts(1); },
       "The clipboard request was interrupted."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Desktop desktop;
    if (row.pending) desktop.controller->with_state([](ControllerState& s) { s.control.pending_text = "kept"; });
    row.arrange(desktop);
    const Control before = desktop.status();
    auto answer = copy(desktop);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message(), row.message);
    EXPECT_EQ(desktop.status(), before);
    EXPECT_EQ(desktop.log.size(), 0u);
  }
}

}  // namespace
}  // namespace tellarine::controller
