// A thousand dictations in a row through one controller: the simulated
// microphone, desktop and shell, the real backend client against the loopback
// WebSocket server. Prints the process's memory (resident set and heap in
// use), its open file descriptors and sockets, and the TCP connections to the
// backend, at the start and at checkpoints up to the end; all of them should
// stay flat. The simulated desktop, the shell and the status log keep a
// record of every call, event, title and published record (about 3 KiB per
// dictation): that steady rise of the heap is the harness's, not the
// program's (a heap profile taken at the end shows every other allocation
// the same after 100 dictations as after 300).
// Usage: soak_bench [dictations], 1000 by default. Exits 1 when a dictation
// does not run its course.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controller/dictation.hpp"
#include "controller/desktop.hpp"
#include "support/ws_test_server.hpp"

namespace {

using namespace std::chrono_literals;
using tellarine::controller::TAP_THRESHOLD;
using tellarine::controller::test::Desktop;
using tellarine::controller::test::Record;
using tellarine::testing::Frame;
using tellarine::testing::Opcode;
using tellarine::testing::WsTestServer;

constexpr const char* kFinal = R"({"type":"final","text":"Hello from Tellarine","recognitionMs":87.5})";

struct Sample {
  std::size_t dictations = 0;
  long rss_kib = 0;
  std::size_t heap_kib = 0;
  std::size_t descriptors = 0;
  std::size_t sockets = 0;
  std::size_t backend_connections = 0;
};

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// TCP connections with one end on `port`, in any state but listening and
// TIME_WAIT (which holds no descriptor); both ends count, as both are here.
std::size_t connections_on(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto port_of = [](const std::string& address) {
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (state == "0A" || state == "06") continue;  // LISTEN, TIME_WAIT
    if (port_of(local) == port || port_of(remote) == port) ++count;
  }
  return count;
}

Sample sample(std::size_t dictations, std::uint16_t port) {
  Sample s;
  s.dictations = dictations;
  s.rss_kib = resident_kib();
  s.heap_kib = mallinfo2().uordblks / 1024;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++s.descriptors;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error).string().starts_with("socket:")) ++s.sockets;
  }
  s.backend_connections = connections_on(port);
  return s;
}

bool streaming(const std::vector<Frame>& frames) {
  return frames.size() >= 2 && frames[0].opcode == Opcode::Text && frames[1].opcode == Opcode::Binary;
}
bool stopped(const std::vector<Frame>& frames) {
  return !frames.empty() && frames.back().opcode == Opcode::Text && frames.back().payload == R"({"type":"stop"})";
}

// One dictation as a user makes it: speak, hold past the tap threshold,
// release, and the backend's transcript inserted into the focused field.
// The step that did not happen, or nullptr.
const char* dictate(Desktop& desktop, WsTestServer& server) {
  const std::size_t from = desktop.log.size();
  const auto published = [&](const std::string& brief) {
    return desktop.log.wait_for([&](const Record& r) { return r.brief() == brief; }, from);
  };
  desktop.speak(6);
  desktop.press();
  if (!published("holding")) return "holding";
  if (!desktop.clock->wait_until_armed(1)) return "the tap deadline";
  if (!desktop.audio->wait_until_delivered(5000ms)) return "the microphone's samples";
  desktop.clock->advance(TAP_THRESHOLD);
  if (!published("recording")) return "recording";
  if (!desktop.clock->wait_until_armed(1)) return "the one-minute deadline";
  auto peer = server.next_peer();
  if (!peer || !peer->wait_for(streaming)) return "the audio stream";
  desktop.clock->advance(2s);
  desktop.release();
  if (!published("processing")) return "processing";
  if (!peer->wait_for(stopped)) return "the stop message";
  peer->send_text(kFinal);
  if (!published("idle: Dictation inserted.")) return "the insertion";
  // The session drops its connection once the transcript is in.
  if (!peer->wait_closed()) return "the connection's end";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
  WsTestServer server;
  Desktop desktop;
  auto probe = desktop.connect_to(server);
  if (!probe || !desktop.status().connected) {
    std::fprintf(stderr, "could not connect to the loopback backend\n");
    return 1;
  }
  probe.reset();
  desktop.focus_text_field();

  // The first dictation warms up what is made once (threads, the TLS-less
  // client's buffers, the log's first records); the start is taken after it.
  std::vector<Sample> samples;
  std::vector<std::size_t> checkpoints{1, 10, 100, 250, 500, 750, total};
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t done = 0; done < total;) {
    if (const char* missing = dictate(desktop, server)) {
      std::fprintf(stderr, "dictation %zu: no %s\n", done + 1, missing);
      return 1;
    }
    ++done;
    if (std::find(checkpoints.begin(), checkpoints.end(), done) != checkpoints.end()) {
      samples.push_back(sample(done, server.port()));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) return 1;

  std::printf("%zu dictations in %.1f s (%.1f ms each)\n\n", total, seconds, 1000 * seconds / total);
  std::printf("%12s %12s %14s %12s %9s %20s\n", "dictations", "RSS KiB", "heap in use KiB", "open fds", "sockets",
              "backend connections");
  for (const Sample& s : samples) {
    std::printf("%12zu %12ld %14zu %12zu %9zu %20zu\n", s.dictations, s.rss_kib, s.heap_kib, s.descriptors,
                s.sockets, s.backend_connections);
  }
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  std::printf("\nfrom dictation %zu to %zu: RSS %+ld KiB, heap %+ld KiB (%+.0f bytes per dictation), fds %+ld, "
              "backend connections %+ld\n",
              first.dictations, last.dictations, last.rss_kib - first.rss_kib,
              static_cast<long>(last.heap_kib) - static_cast<long>(first.heap_kib),
              1024.0 * (static_cast<double>(last.heap_kib) - static_cast<double>(first.heap_kib)) /
                  static_cast<double>(last.dictations - first.dictations ? last.dictations - first.dictations : 1),
              static_cast<long>(last.descriptors) - static_cast<long>(first.descriptors),
              static_cast<long>(last.backend_connections) - static_cast<long>(first.backend_connections));
  return 0;
}
