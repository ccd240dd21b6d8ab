// Drives whole dictations through a running Tellarine from outside, as a
// user does, for bench/desktop_memory.sh (its TELLARINE_BENCH_DICTATE hook):
//
//   dictation_driver PID COUNT
//
// It starts a loopback dictation backend and the GTK application with the
// fields (tests/support/fields.py), connects the program of process PID to
// the backend through its settings page (read over the accessibility bus,
// typed into with xdotool), then COUNT times holds the shortcut while a tone
// plays into the virtual microphone, has the backend answer a final
// transcript, and waits until the transcript is in the field and the page
// says so. Every wait is bounded; a dictation that misses one is counted as
// failed and the next one starts. Run inside scripts/with-test-services.sh.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driven_program.hpp"
#include "latency_table.hpp"

namespace {

using namespace tellarine;
using namespace tellarine::testing;
using bench::Clock;

constexpr const char* kTranscript = "Hello from Tellarine";
constexpr const char* kFinalReply = R"({"type":"final","text":"Hello from Tellarine"})";
// Longer than the 150 ms below which a press is a tap; each dictation plays this much tone.
constexpr double kToneSeconds = 0.3;

// One dictation into the focused entry; what went wrong, or empty.
std::string dictate(pid_t pid, WsTestServer& server, FieldsApp& fields) {
  if (!fields.set("entry", "", 0, 0)) return "the entry could not be emptied";
  if (!press_shortcut()) return "xdotool could not press the shortcut";
  auto peer = server.next_peer(BOUND);
  if (!peer || !peer->wait_for([](const auto& frames) { return !frames.empty(); }, BOUND)) {
    release_shortcut();
    return "the press opened no backend session";
  }
  play_tone(440, kToneSeconds);
  const auto expected = static_cast<std::size_t>(kToneSeconds * 32000);
  peer->wait_for([&](const auto& frames) { return pcm_bytes(frames) >= expected * 7 / 8; }, BOUND);
  if (!release_shortcut()) return "xdotool could not release the shortcut";
  if (!peer->wait_for(has_stop, BOUND)) return "no stop message after the release";
  peer->send_text(kFinalReply);
  if (!peer->wait_closed(BOUND)) return "the session did not end after the transcript";
  const bool inserted = poll_until([&] { return fields.get("entry").value_or(FieldState{}).text == kTranscript; }, BOUND);
  if (!inserted) return "the transcript never reached the entry";
  // The press cleared the page's message: this is the new dictation's, and the program is idle again.
  if (!wait_for_page(pid, [](const Page& page) { return shows(page, "Dictation inserted."); }, BOUND)) {
    return "the page never said the dictation was inserted";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dictation_driver PID COUNT\n");
    return 2;
  }
  const pid_t pid = std::atoi(argv[1]);
  const int count = std::max(0, std::atoi(argv[2]));
  FieldsApp fields;
  WsTestServer server;
  if (const auto fault = bench::connect_program(pid, server, fields); !fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    return 1;
  }

  const auto started = Clock::now();
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    if (const auto fault = dictate(pid, server, fields); !fault.empty()) {
      ++failed;
      std::fprintf(stderr, "dictation %d: %s\n", i + 1, fault.c_str());
    }
  }
  std::printf("%d dictations, %d failed, in %.0f s\n", count, failed, bench::ms(Clock::now() - started) / 1000);
  return failed == 0 ? 0 : 1;
}
