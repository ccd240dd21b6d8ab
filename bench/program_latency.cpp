// The waits a user feels, measured on the real executable from outside, for
// bench/program_latency.sh, which starts the program with bench/stamp_shim.c
// preloaded:
//
//   program_latency PID RUNS STAMPS
//
// It connects the program of process PID to a loopback dictation backend
// through its settings page, focuses the entry of the GTK fields program, and
// dictates RUNS times as a user does: the shortcut pressed and released
// through XTest, a tone playing into the virtual microphone all along, a final
// transcript sent after the stop message. Its own stamps (key press, key
// release, reply sent) and the backend's (stop message read) sit beside the
// program's (first buffer of the record stream, each AT-SPI request) in
// CLOCK_MONOTONIC; the program's are read from STAMPS. Prints min / median /
// p99 / max in milliseconds, and each dictation whose reply was not followed by
// the text in the entry, with what the page said about it.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driven_program.hpp"
#include "latency_table.hpp"
#include "mic_writer.hpp"

// After the tests' headers, whose names Xlib's macros would take.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace tellarine;
using namespace tellarine::testing;
using bench::Clock;
using bench::Samples;

constexpr const char* kTranscript = "Hello from Tellarine";
constexpr const char* kFinalReply = R"({"type":"final","text":"Hello from Tellarine"})";
// PCM the backend has before the release: 0.3 s at 16 kHz, longer than a tap.
constexpr std::size_t kHeldBytes = 9600;
// Dictations into the entry of a stopped program, after the others, and what
// the page then says.
constexpr int kStoppedRuns = 10;
constexpr const char* kKeptMessage = "The original field or selection changed. You can copy the transcript.";

struct Stamp {
  Clock::time_point at;
  std::string name;
};

// The program's stamps, read as the file grows; the driver's own go into the
// same file, so that a kept file shows every step of a dictation in order.
class StampFile {
 public:
  explicit StampFile(std::string path) : path_(std::move(path)) {}

  void add(const char* name, Clock::time_point at) {
    std::ofstream(path_, std::ios::app)
        << std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count() << ' ' << name << '\n';
  }

  // Every stamp written since the last call.
  std::vector<Stamp> fresh() {
    std::ifstream in(path_);
    in.seekg(offset_);
    std::vector<Stamp> stamps;
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ += static_cast<std::streamoff>(line.size() + 1);
      std::istringstream fields(line);
      long long nanos = 0;
      fields >> nanos;
      std::string name;
      std::getline(fields >> std::ws, name);
      stamps.push_back({Clock::time_point(std::chrono::nanoseconds(nanos)), name});
    }
    return stamps;
  }

 private:
  std::string path_;
  std::streamoff offset_ = 0;
};

// The shortcut (shift+super+space) through XTest, stamped just before the
// space key's event, the one the program's grab answers.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    shift_ = XKeysymToKeycode(display_, XK_Shift_L);
    super_ = XKeysymToKeycode(display_, XK_Super_L);
    space_ = XKeysymToKeycode(display_, XK_space);
  }
  ~Keyboard() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr && shift_ != 0 && super_ != 0 && space_ != 0; }

  Clock::time_point press() {
    XTestFakeKeyEvent(display_, shift_, True, 0);
    XTestFakeKeyEvent(display_, super_, True, 0);
    XSync(display_, False);
    const auto at = Clock::now();
    XTestFakeKeyEvent(display_, space_, True, 0);
    XFlush(display_);
    return at;
  }

  Clock::time_point release() {
    const auto at = Clock::now();
    XTestFakeKeyEvent(display_, space_, False, 0);
    XFlush(display_);
    XTestFakeKeyEvent(display_, super_, False, 0);
    XTestFakeKeyEvent(display_, shift_, False, 0);
    XSync(display_, False);
    return at;
  }

 private:
  Display* display_;
  KeyCode shift_ = 0, super_ = 0, space_ = 0;
};

struct Figures {
  Samples first_sample, stop_on_wire, first_request, confirmed;
  Samples requests;  // AT-SPI requests from the reply to the confirmation (a count, not ms)
  int no_request_after_reply = 0;
};

std::optional<Clock::time_point> first_after(const std::vector<Stamp>& stamps, Clock::time_point from,
                                             const std::function<bool(const std::string&)>& match) {
  for (const auto& s : stamps) {
    if (s.at >= from && match(s.name)) return s.at;
  }
  return std::nullopt;
}

double since(Clock::time_point from, Clock::time_point to) { return bench::ms(to - from); }

bool is_request(const std::string& name) { return name.rfind("> atspi_", 0) == 0; }

// The steps of one dictation as the driver took them.
struct Held {
  Clock::time_point pressed, released, stop_read, replied;
  std::string fault;  // what went wrong, or empty
};

// Holds the shortcut until the backend has sound, lets it go (after
// `before_release`), and replies with the transcript once the stop message
// is in.
Held hold_and_reply(WsTestServer& server, Keyboard& keys, StampFile& stamp_file,
                    const std::function<void()>& before_release = [] {}) {
  Held held;
  held.pressed = keys.press();
  auto peer = server.next_peer(BOUND);
  if (!peer || !peer->wait_for([](const auto& frames) { return pcm_bytes(frames) >= kHeldBytes; }, BOUND)) {
    keys.release();
    held.fault = "the press opened no backend session with sound";
    return held;
  }
  before_release();
  held.released = keys.release();
  if (!peer->wait_for(has_stop, BOUND)) {
    held.fault = "no stop message after the release";
    return held;
  }
  held.stop_read = peer->frames().back().received_at;
  held.replied = Clock::now();
  peer->send_text(kFinalReply);
  stamp_file.add("driver: key press", held.pressed);
  stamp_file.add("driver: key release", held.released);
  stamp_file.add("driver: stop message read", held.stop_read);
  stamp_file.add("driver: reply sent", held.replied);
  if (!peer->wait_closed(BOUND)) held.fault = "the session did not end after the transcript";
  return held;
}

// One dictation into the focused entry; what went wrong, or empty.
std::string dictate(pid_t pid, WsTestServer& server, FieldsApp& fields, Keyboard& keys, StampFile& stamp_file,
                    Figures& figures) {
  if (!fields.set("entry", "", 0, 0)) return "the entry could not be emptied";
  const Held held = hold_and_reply(server, keys, stamp_file);
  if (!held.fault.empty()) return held.fault;
  const auto pressed = held.pressed, released = held.released, stop_read = held.stop_read, replied = held.replied;
  const bool inserted =
      poll_until([&] { return fields.get("entry").value_or(FieldState{}).text == kTranscript; }, BOUND);
  // Idle again before the next press, which would otherwise find the program busy.
  auto page = wait_for_page(pid, [](const Page& page) { return shows(page, "Dictation inserted."); },
                            inserted ? BOUND : std::chrono::seconds(3));

  const auto stamps = stamp_file.fresh();
  if (auto first = first_after(stamps, pressed, [](const auto& n) { return n == "pa_first_buffer"; })) {
    figures.first_sample.values.push_back(since(pressed, *first));
  } else {
    ++figures.first_sample.failed;
  }
  figures.stop_on_wire.values.push_back(since(released, stop_read));
  const auto first_request = first_after(stamps, replied, is_request);
  if (first_request) {
    figures.first_request.values.push_back(since(replied, *first_request));
  } else {
    ++figures.first_request.failed;
    ++figures.no_request_after_reply;
  }
  const auto inserted_at =
      first_after(stamps, replied, [](const auto& n) { return n == "< atspi_editable_text_insert_text"; });
  const auto confirmed_at = inserted_at ? first_after(stamps, *inserted_at,
                                                      [](const auto& n) { return n == "< atspi_text_get_text"; })
                                        : std::nullopt;
  if (confirmed_at) {
    figures.confirmed.values.push_back(since(replied, *confirmed_at));
    double count = 0;
    for (const auto& s : stamps) count += (s.at >= replied && s.at <= *confirmed_at && is_request(s.name)) ? 1 : 0;
    figures.requests.values.push_back(count);
  } else {
    ++figures.confirmed.failed;
  }

  if (!inserted) {
    const Page now = read_page(pid);
    return std::string("the transcript never reached the entry") +
           (first_request ? "" : " (no AT-SPI request after the reply)") + "; the page shows: " + describe(now);
  }
  if (!page) return "the page never said the dictation was inserted";
  return "";
}

// One dictation into the entry of a program stopped just before the release:
// the time from the reply to the program's first word to its page after it,
// which keeps the transcript once the insertion has given up.
std::string dictate_into_stopped(pid_t pid, WsTestServer& server, FieldsApp& fields, Keyboard& keys,
                                 StampFile& stamp_file, Samples& given_up) {
  if (!fields.set("entry", "", 0, 0)) return "the entry could not be emptied";
  const Held held = hold_and_reply(server, keys, stamp_file, [&] { ::kill(fields.pid(), SIGSTOP); });
  const auto kept = wait_for_page(pid, [](const Page& page) { return shows(page, kKeptMessage); }, BOUND);
  ::kill(fields.pid(), SIGCONT);
  if (!held.fault.empty()) return held.fault;
  if (!kept) return "the page never kept the transcript; it shows: " + describe(read_page(pid));
  const auto told = first_after(stamp_file.fresh(), held.replied,
                                [](const auto& n) { return n == "> webkit_web_view_evaluate_javascript"; });
  if (!told) return "the program said nothing to its page after the reply";
  given_up.values.push_back(since(held.replied, *told));
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: program_latency PID RUNS STAMPS\n");
    return 2;
  }
  const pid_t pid = std::atoi(argv[1]);
  const int runs = std::max(0, std::atoi(argv[2]));
  StampFile stamp_file(argv[3]);
  Keyboard keys;
  if (!keys.ok()) {
    std::fprintf(stderr, "no XTest keyboard on the display\n");
    return 1;
  }
  FieldsApp fields;
  WsTestServer server;
  if (const auto fault = bench::connect_program(pid, server, fields); !fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    return 1;
  }
  // 2 ms blocks: a new stream waits at most that long for sound that is there.
  bench::MicWriter microphone(std::getenv("TELLARINE_TEST_MIC_FIFO"), std::chrono::milliseconds(2));

  Figures figures;
  int failed = 0;
  (void)stamp_file.fresh();
  for (int i = 0; i < runs; ++i) {
    if (const auto fault = dictate(pid, server, fields, keys, stamp_file, figures); !fault.empty()) {
      ++failed;
      std::fprintf(stderr, "dictation %d: %s\n", i + 1, fault.c_str());
    }
  }
  bench::print_header();
  bench::print_row("key press -> first captured sample", figures.first_sample);
  bench::print_row("key release -> stop message at the backend", figures.stop_on_wire);
  bench::print_row("reply sent -> first AT-SPI request", figures.first_request);
  bench::print_row("reply sent -> text confirmed in the field", figures.confirmed);
  bench::print_row("AT-SPI requests until confirmed (count)", figures.requests);
  std::printf("%d dictations, %d failed, %d without an AT-SPI request after the reply\n", runs, failed,
              figures.no_request_after_reply);

  // The field's program stopped: the insertion gives up within its bound.
  Samples given_up;
  const int stopped_runs = std::min(runs, kStoppedRuns);
  for (int i = 0; i < stopped_runs; ++i) {
    if (!fields.focus("entry")) break;
    if (const auto fault = dictate_into_stopped(pid, server, fields, keys, stamp_file, given_up); !fault.empty()) {
      ++failed;
      std::fprintf(stderr, "dictation into a stopped program %d: %s\n", i + 1, fault.c_str());
    }
  }
  bench::print_header();
  bench::print_row("reply sent -> page told, the field's program stopped", given_up);
  return failed == 0 ? 0 : 1;
}
