// Whole dictations of the real executable on the test desktop, driven only
// from outside: the shortcut held on the keyboard (xdotool, and XTEST for a
// tap), a tone played into the virtual microphone, a loopback dictation
// backend in this process, a GTK application with text fields in another
// process, the settings page read and clicked through the accessibility bus
// and the pointer, and the tray read and clicked through a stand-in panel on
// the session bus.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <regex>

#include "fixture.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's Status macro would hide ours.
#undef Status

namespace tellarine::testing {
namespace {

constexpr const char* TRANSCRIPT = "Hello from Tellarine";
constexpr const char* FINAL_REPLY = R"({"type":"final","text":"Hello from Tellarine","recognitionMs":87.5})";
constexpr const char* START_MESSAGE = R"({"type":"start","version":1})";

bool shows_timing(const Page& page) {
  static const std::regex timing("Last insertion \\d+ ms");
  return std::any_of(page.begin(), page.end(),
                     [](const PageElement& element) { return std::regex_match(element.text, timing); });
}

// Taps the shortcut through XTEST: its presses and releases leave in one
// batch and the server handles them back to back, so the tap lasts what the
// server takes, however slowly this process runs. Returns once the server
// has handled them.
bool tap_shortcut() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const KeyCode keys[] = {XKeysymToKeycode(display, XK_Shift_L), XKeysymToKeycode(display, XK_Super_L),
                          XKeysymToKeycode(display, XK_space)};
  for (const KeyCode key : keys) XTestFakeKeyEvent(display, key, True, CurrentTime);
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) XTestFakeKeyEvent(display, *key, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  return true;
}

using EndToEnd = DesktopTest;

TEST_F(EndToEnd, AHeldShortcutStreamsTheSoundAndItsTranscriptLandsInTheField) {
  WsTestServer server;
  connect(server);
  ASSERT_TRUE(fields_->focus("entry"));
  ASSERT_TRUE(fields_->set("entry", "Hi  there", 3, 3));
  EXPECT_EQ(label(), "");

  auto peer = dictate(server, 1000, 1.0);
  ASSERT_TRUE(peer) << describe(app_->page());
  peer->send_text(FINAL_REPLY);

  EXPECT_TRUE(app_->wait_for_page([](const Page& page) { return shows(page, "Dictation inserted.") && shows_timing(page); },
                                  BOUND))
      << describe(app_->page());
  EXPECT_TRUE(tray_says("")) << label();
  const auto entry = fields_->get("entry");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text, std::string("Hi ") + TRANSCRIPT + " there");

  // The session ends without a Close frame: the connection simply goes.
  EXPECT_TRUE(peer->wait_closed(BOUND));
  const auto frames = peer->frames();
  EXPECT_TRUE(std::none_of(frames.begin(), frames.end(), [](const Frame& frame) { return frame.opcode == Opcode::Close; }));
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front().opcode, Opcode::Text);
  EXPECT_EQ(frames.front().payload, START_MESSAGE);
  EXPECT_TRUE(has_stop(frames));
  std::string pcm;
  for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(frames[i].opcode, Opcode::Binary);
    // 40 ms at 16 kHz, 16-bit mono; only the capture's last chunk is shorter.
    if (i + 2 < frames.size()) {
      EXPECT_EQ(frames[i].payload.size(), 1280u);
    } else {
      EXPECT_GT(frames[i].payload.size(), 0u);
      EXPECT_LE(frames[i].payload.size(), 1280u);
      EXPECT_EQ(frames[i].payload.size() % 2, 0u);
    }
    pcm += frames[i].payload;
  }
  // Read as 16 kHz samples, the sound is the tone that was played.
  EXPECT_NEAR(dominant_frequency(pcm), 1000, 20);
  EXPECT_GE(pcm.size(), 28000u);
  EXPECT_LE(pcm.size(), 32000u + 1280u);
}

TEST_F(EndToEnd, ATapShorterThanTheThresholdSendsNothing) {
  WsTestServer server;
  connect(server);
  ASSERT_TRUE(fields_->focus("entry"));
  ASSERT_TRUE(fields_->set("entry", "untouched", 9, 9));

  // The press clears the message; a cancelled dictation leaves the status
  // otherwise as it was, and the controls come back once it has ended.
  ASSERT_TRUE(tap_shortcut());
  const auto after = app_->wait_for_page(
      [](const Page& page) {
        const auto* change = find_element(page, "toggle button", "Change");
        return !shows(page, "Connected to Tellarine.") && change != nullptr && change->has_state("sensitive");
      },
      BOUND);
  ASSERT_TRUE(after) << describe(app_->page());
  EXPECT_EQ(server.accepted(), 1u) << "the tap reached the backend";
  EXPECT_TRUE(shows(*after, "Connected")) << describe(*after);
  EXPECT_FALSE(find_element(*after, "push button", "Copy text")) << describe(*after);
  EXPECT_EQ(label(), "");
  EXPECT_EQ(fields_->get("entry").value_or(FieldState{}).text, "untouched");
}

TEST_F(EndToEnd, ABackendThatIsDownGivesItsMessageOnThePage) {
  std::optional<WsTestServer> server(std::in_place);
  connect(*server);
  server.reset();
  ASSERT_TRUE(fields_->focus("entry"));
  ASSERT_TRUE(fields_->set("entry", "untouched", 9, 9));

  // The failed connection ends the dictation while the shortcut is still held.
  ASSERT_TRUE(press_shortcut());
  EXPECT_TRUE(page_shows("Could not connect to Tellarine. Check the backend URL and network."))
      << describe(app_->page());
  EXPECT_TRUE(tray_says("Check Tellarine")) << label();
  ASSERT_TRUE(release_shortcut());
  EXPECT_EQ(fields_->get("entry").value_or(FieldState{}).text, "untouched");
}

TEST_F(EndToEnd, WithoutAnEditableFieldTheTranscriptIsKeptForCopying) {
  WsTestServer server;
  connect(server);
  ASSERT_TRUE(fields_->set("entry", "untouched", 9, 9));
  ASSERT_TRUE(fields_->focus("label"));

  auto peer = dictate(server, 600, 0.5);
  ASSERT_TRUE(peer) << describe(app_->page());
  peer->send_text(FINAL_REPLY);

  EXPECT_TRUE(page_shows(TRANSCRIPT)) << describe(app_->page());
  EXPECT_TRUE(tray_says("Transcript ready")) << label();
  ASSERT_TRUE(app_->press_button("Copy text")) << describe(app_->page());
  // Another process reads the clipboard while Tellarine serves it.
  std::string copied;
  EXPECT_TRUE(poll_until([&] { return (copied = run_command({"/usr/bin/xclip", "-o", "-selection", "clipboard"})) == TRANSCRIPT; },
                         BOUND))
      << copied;
  EXPECT_EQ(fields_->get("entry").value_or(FieldState{}).text, "untouched");
}

TEST_F(EndToEnd, FocusMovedToAnotherFieldDuringTheDictationKeepsTheTranscriptAndInsertsNothing) {
  WsTestServer server;
  connect(server);
  ASSERT_TRUE(fields_->set("view", "untouched too", 0, 0));
  ASSERT_TRUE(fields_->focus("entry"));
  ASSERT_TRUE(fields_->set("entry", "untouched", 9, 9));

  auto peer = press_and_stream(server);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(fields_->focus("view"));
  ASSERT_TRUE(play_tone(600, 0.3));
  ASSERT_TRUE(release_shortcut());
  ASSERT_TRUE(peer->wait_for(has_stop, BOUND));
  peer->send_text(FINAL_REPLY);

  EXPECT_TRUE(page_shows("The original field or selection changed. You can copy the transcript."))
      << describe(app_->page());
  EXPECT_TRUE(page_shows(TRANSCRIPT)) << describe(app_->page());
  EXPECT_TRUE(tray_says("Transcript ready")) << label();
  EXPECT_EQ(fields_->get("entry").value_or(FieldState{}).text, "untouched");
  EXPECT_EQ(fields_->get("view").value_or(FieldState{}).text, "untouched too");
}

// An application that stops answering (stopped here just before the shortcut
// is let go) costs the insertion one bound, not a time-out for every request
// to it: the transcript is kept for copying within seconds of the reply, and
// the tray answers again right after.
TEST_F(EndToEnd, AFieldWhoseApplicationStopsAnsweringKeepsTheTranscriptWithinOneBound) {
  WsTestServer server;
  connect(server);
  ASSERT_TRUE(fields_->focus("entry"));
  ASSERT_TRUE(fields_->set("entry", "untouched", 9, 9));

  auto peer = press_and_stream(server);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(play_tone(600, 0.3));
  struct Stopped {
    pid_t pid;
    ~Stopped() { ::kill(pid, SIGCONT); }
  } stopped{fields_->pid()};
  ASSERT_EQ(::kill(stopped.pid, SIGSTOP), 0);
  ASSERT_TRUE(release_shortcut());
  ASSERT_TRUE(peer->wait_for(has_stop, BOUND));
  const auto replied = std::chrono::steady_clock::now();
  peer->send_text(FINAL_REPLY);

  EXPECT_TRUE(tray_says("Transcript ready")) << label();
  const auto took = std::chrono::steady_clock::now() - replied;
  // Generous against a loaded machine; every request asked in turn took 7 s.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(page_shows("The original field or selection changed. You can copy the transcript."))
      << describe(app_->page());
  ASSERT_EQ(::kill(stopped.pid, SIGCONT), 0);
  EXPECT_EQ(fields_->get("entry").value_or(FieldState{}).text, "untouched");
}

TEST_F(EndToEnd, QuitFromTheTrayDuringARecordingEndsWithStatusZero) {
  WsTestServer server;
  connect(server);
  ASSERT_TRUE(fields_->focus("entry"));
  auto peer = press_and_stream(server);
  ASSERT_TRUE(peer);

  const auto menu = app_->tray().menu();
  ASSERT_EQ(menu.size(), 2u);
  ASSERT_EQ(menu[1].second, "Quit Tellarine");
  // The program may end before it answers the click: the exit is the answer.
  (void)app_->tray().click(menu[1].first);
  EXPECT_EQ(app_->process().wait(BOUND), std::optional<int>(0)) << app_->process().err();
}

}  // namespace
}  // namespace tellarine::testing
