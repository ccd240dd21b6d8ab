// Whole dictations in one process: the real controller, capture, backend
// client and insertion over the simulated audio layer, desktop and shell,
// against a real WebSocket server on loopback. Each test reads the sequence
// of published records and tray titles, not only the last one.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "controller/commands.hpp"
#include "controller/connection.hpp"
#include "controller/dictation.hpp"
#include "controller/shortcut_events.hpp"
#include "desktop.hpp"
#include "runtime/executor.hpp"
#include "support/ws_test_server.hpp"

namespace tellarine::controller {
namespace {

using namespace std::chrono_literals;
using tellarine::testing::Frame;
using tellarine::testing::HandshakeScript;
using tellarine::testing::Opcode;
using tellarine::testing::ServerPeer;
using tellarine::testing::WsTestServer;
using test::Desktop;
using Titles = std::vector<std::optional<std::string>>;
using Frames = std::vector<Frame>;

constexpr const char* kTranscript = "Hello from Tellarine";
constexpr const char* kFinal = R"({"type":"final","text":"Hello from Tellarine","recognitionMs":87.5})";
constexpr const char* kOlder = "older transcript";
const std::string kProcessingTitle = "Transcribing\u2026";
const std::string kInserted = "idle: Dictation inserted.";
const std::vector<std::string> kInsertedBriefs = {"holding", "recording", "processing", kInserted};
// Every dictation that ends with a transcript, inserted or kept, shows these.
const Titles kTranscriptTitles = {std::nullopt, "Recording", kProcessingTitle, "Transcript ready"};

bool is_start(const Frame& frame) {
  return frame.opcode == Opcode::Text && frame.payload.find("\"start\"") != std::string::npos;
}
bool is_stop(const Frame& frame) { return frame.opcode == Opcode::Text && frame.payload == R"({"type":"stop"})"; }
bool streaming(const Frames& frames) {
  return frames.size() >= 2 && is_start(frames[0]) && frames[1].opcode == Opcode::Binary;
}
bool stopped(const Frames& frames) { return !frames.empty() && is_stop(frames.back()); }
bool has_close(const Frames& frames) {
  for (const auto& frame : frames) {
    if (frame.opcode == Opcode::Close) return true;
  }
  return false;
}

// One desktop, connected to the test server, with an older transcript kept.
class Scene {
 public:
  explicit Scene(WsTestServer& server, const std::function<void(Desktop&, WsTestServer&)>& arrange = nullptr)
      : server_(server) {
    server_.set_handshake(HandshakeScript{});
    auto probe = desktop.connect_to(server_);
    EXPECT_TRUE(probe);
    EXPECT_TRUE(desktop.shell->flush());
    records_before_ = desktop.log.size();
    titles_before_ = desktop.tray->titles().size();
    accepted_before_ = server_.accepted();
    desktop.controller->with_state([](ControllerState& s) {
      s.control.pending_text = kOlder;
      s.control.last_insertion_ms = 99.5;
    });
    if (arrange) arrange(desktop, server_);
  }

  // The dictation's own records and titles, after those of connecting.
  std::vector<std::string> briefs() const {
    auto all = desktop.log.briefs();
    return {all.begin() + static_cast<std::ptrdiff_t>(records_before_), all.end()};
  }
  // Each publication posts one title; they are applied on the main thread
  // after the record has gone out, so wait for as many as there are records.
  std::vector<test::Record> records() const {
    auto all = desktop.log.records();
    return {all.begin() + static_cast<std::ptrdiff_t>(records_before_), all.end()};
  }
  Titles titles() const {
    const std::size_t expected = desktop.log.size() - records_before_ + titles_before_;
    // A publication posts its title inside the locked stretch that emitted
    // the record: once the lock is free, every title of the records counted
    // is queued, and a flush applies them.
    desktop.controller->with_state([](ControllerState&) {});
    EXPECT_TRUE(desktop.shell->flush());
    auto all = desktop.tray->titles();
    EXPECT_EQ(all.size(), expected);
    return {all.begin() + static_cast<std::ptrdiff_t>(titles_before_), all.end()};
  }
  std::size_t dictation_connections() const { return server_.accepted() - accepted_before_; }

  bool published(const std::string& brief) const {
    return desktop.log.wait_for([&](const test::Record& r) { return r.brief() == brief; }, records_before_);
  }
  bool published_prefix(const std::string& prefix) const {
    return desktop.log.wait_for([&](const test::Record& r) { return r.brief().starts_with(prefix); },
                                records_before_);
  }

  // Queues audio for the microphone.
  void speak(std::size_t chunks) {
    desktop.speak(chunks);
    spoken_ = true;
  }

  // Presses, and waits until the first wait is parked on the tap deadline and
  // the microphone has handed over what was spoken: on this clock the user
  // may let go at once, yet the capture must have heard something.
  void press_and_park() {
    pressed_at_ = desktop.clock->now();  // the clock moves only when the test moves it
    desktop.press();
    ASSERT_TRUE(published("holding"));
    ASSERT_TRUE(desktop.clock->wait_until_armed(1));
    if (spoken_) {
      ASSERT_TRUE(desktop.audio->wait_until_delivered(5000ms));
    }
  }

  // Holds past the tap threshold: `recording` is out and the exchange may
  // run; it may also have ended already, with a failure of its own.
  void pass_tap() {
    desktop.clock->advance(TAP_THRESHOLD);
    ASSERT_TRUE(published("recording"));
  }

  // Holds past the tap threshold with an exchange that does not end by
  // itself: the second wait parks on the one-minute deadline while it drives
  // the exchange.
  void hold_past_tap() {
    pass_tap();
    ASSERT_TRUE(desktop.clock->wait_until_armed(1));
  }

  // Waits until the wait whose deadline lies `limit` after the press has
  // armed it and had its last look: it now sleeps until a source wakes it,
  // so readings that run ahead reach it only with the release.
  void until_asleep(runtime::Duration limit) {
    ASSERT_TRUE(desktop.clock->wait_until_read_after_arming(pressed_at_ + limit));
  }

  // The dictation's connection, once it streams audio.
  std::shared_ptr<ServerPeer> streaming_peer() {
    auto peer = server_.next_peer();
    EXPECT_TRUE(peer);
    if (peer) {
      EXPECT_TRUE(peer->wait_for(streaming));
    }
    return peer;
  }

  // Speaks, presses and holds past the tap: the dictation's connection once
  // it streams what was spoken.
  std::shared_ptr<ServerPeer> speak_and_hold(std::size_t chunks) {
    speak(chunks);
    press_and_park();
    hold_past_tap();
    return streaming_peer();
  }

  // A release seen by the second wait; returns once `processing` is out and
  // the stop message has reached the backend.
  void release_and_stop(ServerPeer& peer) {
    desktop.clock->advance(2s);
    desktop.release();
    ASSERT_TRUE(published("processing"));
    ASSERT_TRUE(peer.wait_for(stopped));
  }

  runtime::Instant pressed_at() const { return pressed_at_; }

  // A release seen by the first wait that makes a dictation: connecting,
  // streaming and the reply all fall in the third wait, and the transcript
  // is inserted.
  void expect_inserted_after_the_first_wait() {
    ASSERT_TRUE(published("processing"));
    auto peer = server_.next_peer();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->wait_for(stopped));
    peer->send_text(kFinal);
    ASSERT_TRUE(published(kInserted));
    EXPECT_EQ(briefs(), kInsertedBriefs);
  }

  void expect_session_over() {
    desktop.controller->with_state([](ControllerState& s) { EXPECT_TRUE(s.session.empty()); });
  }

  Desktop desktop;

 private:
  WsTestServer& server_;
  std::size_t records_before_ = 0;
  std::size_t titles_before_ = 0;
  std::size_t accepted_before_ = 0;
  bool spoken_ = false;
  runtime::Instant pressed_at_;
};

class Dictation : public ::testing::Test {
 protected:
  WsTestServer server_;
};

TEST_F(Dictation, ATapCancelsWithoutMessageOrConnection) {
  Scene scene(server_);
  scene.press_and_park();
  scene.desktop.clock->advance(TAP_THRESHOLD - 1ms);
  scene.desktop.release();
  ASSERT_TRUE(scene.published("idle"));
  EXPECT_EQ(scene.briefs(), (std::vector<std::string>{"holding", "idle"}));
  EXPECT_EQ(scene.titles(), (Titles{std::nullopt, "Transcript ready"}));
  // The press cleared the message and the latency and left the older transcript.
  for (const auto& record : scene.records()) {
    EXPECT_EQ(record.message, std::nullopt);
    EXPECT_EQ(record.last_insertion_ms, std::nullopt);
    EXPECT_EQ(record.pending_text, kOlder);
  }
  EXPECT_EQ(scene.dictation_connections(), 0u);
  scene.expect_session_over();
}

TEST_F(Dictation, InsertedWithTheLatencyFromTheRelease) {
  Scene scene(server_);
  scene.desktop.focus_text_field();
  auto peer = scene.speak_and_hold(6);
  ASSERT_TRUE(peer);
  scene.release_and_stop(*peer);
  scene.desktop.clock->advance(412500us);  // while the transcript is on its way
  peer->send_text(kFinal);
  ASSERT_TRUE(scene.published(kInserted));

  EXPECT_EQ(scene.briefs(), kInsertedBriefs);
  EXPECT_EQ(scene.titles(), kTranscriptTitles);
  auto last = scene.desktop.log.last();
  EXPECT_EQ(last.last_insertion_ms, 412.5);
  EXPECT_TRUE(last.json.ends_with(R"("lastInsertionMs":412.5})")) << last.json;
  EXPECT_EQ(last.pending_text, kOlder) << "an older transcript stays";
  auto sets = scene.desktop.accessibility->sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].attribute, "AXSelectedText");
  EXPECT_EQ(sets[0].text, kTranscript);
  EXPECT_TRUE(scene.desktop.keyboard->posted().empty());

  // Start, the audio, then stop; the session never sends a Close frame.
  auto frames = peer->frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_TRUE(is_start(frames.front()));
  EXPECT_TRUE(is_stop(frames.back()));
  for (std::size_t i = 1; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].opcode, Opcode::Binary);
  EXPECT_FALSE(has_close(frames));
  scene.expect_session_over();
}

TEST_F(Dictation, ATranscriptThatIsNotConfirmedIsKept) {
  struct Row {
    const char* name;
    std::function<void(Desktop&, WsTestServer&)> arrange;
    const char* message;
    std::size_t key_events;
  };
  const Row rows[] = {
      {"typed as key events", [](Desktop& d, auto&) { d.focus_text_field(true); },
       "Text was sent to the original field. You can copy it here if needed.", 2},
      {"no editable field had focus", [](Desktop&, auto&) {},
       "Choose an editable text field in another app, or copy the transcript.", 0},
      {"no Accessibility access",
       [](Desktop& d, auto&) {
         d.focus_text_field();
         d.accessibility->set_trusted(false);
       },
       "Allow Accessibility access for Tellarine to insert text. You can copy the transcript.", 0},
      {"the field refuses the text",
       [](Desktop& d, auto&) {
         auto field = d.focus_text_field();
         d.accessibility->set_set_result(field, "AXSelectedText", platform::kAxCannotComplete);
       },
       "The app could not accept the text. You can copy the transcript.", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene(server_, row.arrange);
    auto peer = scene.speak_and_hold(4);
    ASSERT_TRUE(peer);
    scene.release_and_stop(*peer);
    peer->send_text(kFinal);
    const std::string kept = std::string("idle: ") + row.message;
    ASSERT_TRUE(scene.published(kept));
    EXPECT_EQ(scene.briefs(), (std::vector<std::string>{"holding", "recording", "processing", kept}));
    EXPECT_EQ(scene.titles(), kTranscriptTitles);
    auto last = scene.desktop.log.last();
    EXPECT_EQ(last.pending_text, kTranscript) << "the newer transcript replaces the older one";
    EXPECT_EQ(last.last_insertion_ms, std::nullopt);
    EXPECT_TRUE(scene.desktop.accessibility->sets().empty());
    auto posted = scene.desktop.keyboard->posted();
    EXPECT_EQ(posted.size(), row.key_events);
    for (const auto& event : posted) EXPECT_EQ(event.pid, test::kOtherAppPid);
    scene.expect_session_over();
  }
}

TEST_F(Dictation, AFailureDuringTheHoldEndsItAtOnce) {
  struct Row {
    const char* name;
    std::function<void(Desktop&, WsTestServer&)> arrange;
    std::function<void(ServerPeer&)> backend;  // empty: no dictation connection streams
    const char* message;
    bool microphone = true;
  };
  const Row rows[] = {
      {"the backend reports an error mid-stream", nullptr,
       [](ServerPeer& p) { p.send_text(R"({"type":"error","code":"no_speech","message":"silence"})"); },
       "No speech was detected. Hold the shortcut while speaking."},
      {"a transcript before the release", nullptr, [](ServerPeer& p) { p.send_text(kFinal); },
       "Tellarine returned an invalid dictation response. Try again."},
      {"the backend refuses the dictation's connection",
       [](Desktop&, WsTestServer& s) { s.set_handshake(HandshakeScript{.status = 401}); }, nullptr,
       "Tellarine rejected the demo password."},
      {"the microphone is missing", [](Desktop& d, WsTestServer&) { d.audio->set_device_present(false); }, nullptr,
       "Connect a microphone to start dictation.", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene(server_, row.arrange);
    scene.desktop.focus_text_field();
    if (row.microphone) scene.speak(4);
    scene.press_and_park();
    // The exchange may fail before the second wait ever arms its deadline:
    // only `recording`, then the failure, are certain.
    scene.pass_tap();
    if (row.backend) {
      auto peer = scene.streaming_peer();
      ASSERT_TRUE(peer);
      row.backend(*peer);
    }
    const std::string failed = std::string("error: ") + row.message;
    ASSERT_TRUE(scene.published(failed)) << ::testing::PrintToString(scene.briefs());
    // Still held: the later release only lets go of the key.
    scene.desktop.controller->with_state([](ControllerState& s) { EXPECT_TRUE(s.shortcut_held); });
    scene.expect_session_over();
    scene.desktop.release();
    scene.desktop.controller->with_state([](ControllerState& s) { EXPECT_FALSE(s.shortcut_held); });
    EXPECT_EQ(scene.briefs(), (std::vector<std::string>{"holding", "recording", failed}));
    EXPECT_EQ(scene.titles(), (Titles{std::nullopt, "Recording", "Check Tellarine"}));
    EXPECT_EQ(scene.desktop.log.last().pending_text, kOlder);
    EXPECT_TRUE(scene.desktop.accessibility->sets().empty());
  }
}

TEST_F(Dictation, TheOneMinuteLimitWhileHeld) {
  Scene scene(server_);
  scene.desktop.focus_text_field();
  auto peer = scene.speak_and_hold(4);
  ASSERT_TRUE(peer);
  scene.desktop.clock->advance(MAX_DICTATION - TAP_THRESHOLD);
  const std::string failed = "error: Dictations can be up to one minute. Release the shortcut and try again.";
  ASSERT_TRUE(scene.published(failed));
  scene.expect_session_over();
  // The exchange is dropped: its socket goes without a closing handshake.
  ASSERT_TRUE(peer->wait_closed());
  EXPECT_FALSE(has_close(peer->frames()));

  scene.desktop.release();
  scene.desktop.controller->with_state([](ControllerState& s) { EXPECT_FALSE(s.shortcut_held); });
  EXPECT_EQ(scene.briefs(), (std::vector<std::string>{"holding", "recording", failed}));
  EXPECT_EQ(scene.titles(), (Titles{std::nullopt, "Recording", "Check Tellarine"}));
}

TEST_F(Dictation, AReleaseAndTheMinuteDueAtOneLookGoToTheRelease) {
  Scene scene(server_);
  scene.desktop.focus_text_field();
  auto peer = scene.speak_and_hold(4);
  ASSERT_TRUE(peer);
  scene.until_asleep(MAX_DICTATION);
  // The clock reads past the minute, its timer not yet fired: the release
  // wakes the wait, which finds both due.
  scene.desktop.clock->run_ahead(MAX_DICTATION);
  scene.desktop.release();
  ASSERT_TRUE(scene.published("processing"));
  scene.desktop.clock->catch_up();
  ASSERT_TRUE(peer->wait_for(stopped));
  peer->send_text(kFinal);
  ASSERT_TRUE(scene.published(kInserted));
  EXPECT_EQ(scene.briefs(), kInsertedBriefs);
}

TEST_F(Dictation, AReleaseOfExactlyTheThresholdSeenByTheFirstWaitIsADictation) {
  Scene scene(server_);
  scene.desktop.focus_text_field();
  scene.speak(4);
  scene.press_and_park();
  scene.until_asleep(TAP_THRESHOLD);
  // The release reads 150 ms after the press before the tap deadline fires.
  scene.desktop.clock->run_ahead(TAP_THRESHOLD);
  scene.desktop.release();
  scene.expect_inserted_after_the_first_wait();
  EXPECT_EQ(scene.titles(), kTranscriptTitles);
  EXPECT_EQ(scene.desktop.log.last().last_insertion_ms, 0.0);
}

// The keyboard's own instants decide between a tap and a dictation, not when
// the main thread came to the events. Here the release came 100 ms after the
// press, but the main thread was busy and handled it only after the tap
// deadline had passed: the dictation lets the main thread catch up before it
// counts a hold, and nothing reaches the backend.
TEST_F(Dictation, ATapWhoseReleaseWaitsForABusyMainThreadStaysATap) {
  Scene scene(server_);
  Desktop& desktop = scene.desktop;
  scene.press_and_park();
  scene.until_asleep(TAP_THRESHOLD);
  std::promise<void> let_go;
  auto busy = std::make_shared<std::shared_future<void>>(let_go.get_future().share());
  ASSERT_TRUE(desktop.shell->run_on_main_thread([busy] { (void)busy->wait_for(10s); }));
  const runtime::Instant released_at = scene.pressed_at() + 100ms;
  ASSERT_TRUE(desktop.shell->run_on_main_thread([&desktop, released_at] { shortcut_released(desktop.app, released_at); }));
  const std::size_t readings = desktop.clock->readings();
  desktop.clock->advance(1s);
  // The dictation has looked at the passed deadline while the release waits.
  ASSERT_TRUE(desktop.clock->wait_until_read_since(readings));
  let_go.set_value();
  ASSERT_TRUE(scene.published("idle"));
  EXPECT_EQ(scene.briefs(), (std::vector<std::string>{"holding", "idle"}));
  EXPECT_EQ(scene.dictation_connections(), 0u);
  scene.expect_session_over();
}

// The converse: press and release reach the main thread together, the
// release stamped 200 ms after the press. However close together the handlers
// ran, that is a dictation.
TEST_F(Dictation, AShortHoldWhoseEventsArriveTogetherIsADictation) {
  Scene scene(server_);
  scene.desktop.focus_text_field();
  scene.speak(4);
  scene.press_and_park();
  scene.desktop.release(scene.pressed_at() + 200ms);
  scene.expect_inserted_after_the_first_wait();
}

// The eight seconds count from the moment `processing` has gone out, not
// from the release: here its publication takes 7 s on the test clock.
TEST_F(Dictation, NoReplyWithinEightSecondsOfTheProcessingRecord) {
  Scene scene(server_);
  auto clock = scene.desktop.clock;
  scene.desktop.shell->listen([clock](const platform::sim::EmittedEvent& event) {
    if (event.payload.find(R"("phase":"processing")") != std::string::npos) clock->advance(7s);
  });
  scene.desktop.focus_text_field();
  auto peer = scene.speak_and_hold(4);
  ASSERT_TRUE(peer);
  scene.release_and_stop(*peer);
  ASSERT_TRUE(clock->wait_until_armed(1));
  clock->advance(TRANSCRIPT_TIMEOUT - 1ns);
  EXPECT_EQ(clock->armed(), 1u) << "the limit passed early";
  clock->advance(1ns);
  const std::string failed = "error: Tellarine took too long to return the transcript. Try again.";
  ASSERT_TRUE(scene.published(failed));
  EXPECT_EQ(scene.briefs(), (std::vector<std::string>{"holding", "recording", "processing", failed}));
  EXPECT_EQ(scene.titles(), (Titles{std::nullopt, "Recording", kProcessingTitle, "Check Tellarine"}));
  EXPECT_EQ(scene.desktop.log.last().pending_text, kOlder);
  ASSERT_TRUE(peer->wait_closed());
  EXPECT_FALSE(has_close(peer->frames()));
  scene.expect_session_over();
}

// While the dictation waits for the user, the backend or the main thread,
// the status and the other commands answer at once.
TEST_F(Dictation, CommandsAnswerAtOnceWhileItWaits) {
  Scene scene(server_);
  Desktop& desktop = scene.desktop;
  auto expect_answers = [&](Phase phase) {
    Control status;
    Status connect, copy;
    ASSERT_TRUE(test::answers_at_once([&] { status = desktop.status(); }));
    EXPECT_EQ(status.phase, phase);
    ASSERT_TRUE(test::answers_at_once([&] { connect = desktop.connect(server_.origin()); }));
    EXPECT_EQ(connect.message(), "Wait for the current connection or dictation to finish.");
    desktop.controller->with_state([](ControllerState& s) { s.control.pending_text.reset(); });
    ASSERT_TRUE(test::answers_at_once([&] { copy = runtime::block_on(copy_pending_text(desktop.app)); }));
    EXPECT_EQ(copy.message(), "There is no transcript available to copy.");
  };
  auto expect_main_thread_commands = [&] {
    Status disconnect, shortcut;
    ASSERT_TRUE(desktop.shell->run_sync([&] {
      disconnect = disconnect_backend(desktop.app);
      shortcut = set_shortcut(*desktop.controller, desktop.app, *desktop.shortcuts, "control+F5");
    }));
    EXPECT_FALSE(disconnect.ok());
    EXPECT_FALSE(shortcut.ok());
  };

  desktop.focus_text_field();
  auto peer = scene.speak_and_hold(4);
  ASSERT_TRUE(peer);
  // The user holds the shortcut.
  expect_answers(Phase::Recording);
  expect_main_thread_commands();

  // The backend has the stop message and has not answered yet.
  scene.release_and_stop(*peer);
  expect_answers(Phase::Processing);
  expect_main_thread_commands();

  // The main thread is busy: the insertion waits for it.
  std::promise<void> let_go;
  auto busy = std::make_shared<std::shared_future<void>>(let_go.get_future().share());
  ASSERT_TRUE(desktop.shell->run_on_main_thread([busy] { (void)busy->wait_for(10s); }));
  peer->send_text(kFinal);
  ASSERT_TRUE(peer->wait_closed());  // the exchange has ended: the task is at the main thread's door
  expect_answers(Phase::Processing);
  let_go.set_value();
  ASSERT_TRUE(scene.published(kInserted));
}

// The event loop ends while the field check waits in its queue: the check
// never runs, and the transcript is kept for copying.
TEST_F(Dictation, AFieldCheckThatNeverRunsKeepsTheTranscript) {
  Scene scene(server_);
  Desktop& desktop = scene.desktop;
  desktop.focus_text_field();
  scene.speak(4);
  std::promise<void> let_go;
  auto busy = std::make_shared<std::shared_future<void>>(let_go.get_future().share());
  ASSERT_TRUE(desktop.shell->run_on_main_thread([busy] { (void)busy->wait_for(10s); }));
  // With the main thread busy, the handlers are called from here.
  shortcut_pressed(desktop.app, desktop.clock->now());
  ASSERT_TRUE(scene.published("holding"));
  ASSERT_TRUE(desktop.clock->wait_until_armed(1));  // the field check has been posted
  ASSERT_TRUE(desktop.audio->wait_until_delivered(5000ms));
  desktop.shell->end_loop();  // drops it unrun
  let_go.set_value();
  scene.hold_past_tap();
  auto peer = scene.streaming_peer();
  ASSERT_TRUE(peer);
  desktop.clock->advance(1s);
  shortcut_released(desktop.app, desktop.clock->now());
  ASSERT_TRUE(scene.published("processing"));
  ASSERT_TRUE(peer->wait_for(stopped));
  peer->send_text(kFinal);
  const std::string kept = "idle: The target text field could not be checked.";
  ASSERT_TRUE(scene.published(kept));
  EXPECT_EQ(scene.briefs(), (std::vector<std::string>{"holding", "recording", "processing", kept}));
  EXPECT_EQ(desktop.log.last().pending_text, kTranscript);
  EXPECT_TRUE(desktop.accessibility->sets().empty());
}

// The transcript is there and the field was checked, but the insertion
// never runs on the main thread: the transcript is kept for copying.
TEST_F(Dictation, AnInsertionThatNeverRunsKeepsTheTranscript) {
  struct Row {
    const char* name;
    std::function<void(Desktop&)> cut;  // after the stop message, before the reply
    const char* message;
  };
  const Row rows[] = {
      {"the event loop has ended: the post is refused", [](Desktop& d) { d.shell->end_loop(); },
       "Tellarine could not reach the macOS desktop."},
      {"the main thread drops it unrun", [](Desktop& d) { d.shell->drop_next_posts(1); },
       "Text insertion was interrupted."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene(server_);
    Desktop& desktop = scene.desktop;
    desktop.focus_text_field();
    auto peer = scene.speak_and_hold(4);
    ASSERT_TRUE(peer);
    scene.release_and_stop(*peer);
    // The field check ran long ago; the title of `processing` was posted
    // inside its locked stretch. The next post is the insertion.
    desktop.controller->with_state([](ControllerState&) {});
    ASSERT_TRUE(desktop.shell->flush());
    row.cut(desktop);
    peer->send_text(kFinal);
    const std::string kept = std::string("idle: ") + row.message;
    ASSERT_TRUE(scene.published(kept)) << ::testing::PrintToString(scene.briefs());
    EXPECT_EQ(scene.briefs(), (std::vector<std::string>{"holding", "recording", "processing", kept}));
    auto last = desktop.log.last();
    EXPECT_EQ(last.pending_text, kTranscript);
    EXPECT_EQ(last.last_insertion_ms, std::nullopt);
    EXPECT_TRUE(desktop.accessibility->sets().empty());
    scene.expect_session_over();
  }
}

// Makes every thread created from now on ask for an impossible stack, so the
// capture thread cannot be created; undone when it goes.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_getattr_default_np(&saved_);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{1} << 45);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&saved_);
    pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

TEST_F(Dictation, ACaptureThatCannotStartPostsNoFieldCapture) {
  Scene scene(server_);
  scene.desktop.focus_text_field();
  {
    NoNewThreads refuse;
    scene.desktop.press();
    ASSERT_TRUE(scene.published_prefix("error: Could not start microphone capture. "));
  }
  auto briefs = scene.briefs();
  ASSERT_EQ(briefs.size(), 2u);
  EXPECT_EQ(briefs.front(), "holding");
  EXPECT_EQ(scene.titles(), (Titles{std::nullopt, "Check Tellarine"}));
  EXPECT_EQ(scene.desktop.accessibility->messaging_timeout(), std::nullopt) << "the focused field was never read";
  EXPECT_EQ(scene.desktop.accessibility->releases(), 0);
  EXPECT_EQ(scene.dictation_connections(), 0u);
  scene.expect_session_over();
}

}  // namespace
}  // namespace tellarine::controller
