// The connection to the sound server that the PulseAudio layer keeps between
// dictations: a PulseAudio daemon of the test's own, on a socket of its own,
// stopped and started again between captures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.hpp"
#include "platform/linux/audio/audio_input.hpp"
#include "support/desktop_services.hpp"

extern char** environ;

namespace tellarine::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::linux_desktop::make_pulse_audio_host;

constexpr auto kBound = 10s;

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

bool pulseaudio_installed() { return fs::exists("/usr/bin/pulseaudio") && fs::exists("/usr/bin/pactl"); }

// A PulseAudio daemon with one pipe source as its only (and so default)
// source, fed silence in real time while it runs, listening on a socket in a
// folder of its own. The shared daemon of
// the test services is left alone: other tests run against it meanwhile.
class OwnServer {
 public:
  OwnServer() {
    const char* base = std::getenv("TELLARINE_TEST_RUN_DIR");
    dir_ = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
           ("pulse-own-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "state");
  }
  ~OwnServer() {
    stop();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string address() const { return "unix:" + (dir_ / "native").string(); }

  // Starts the daemon and waits, bounded, until it answers.
  bool start() {
    const std::string socket = "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string();
    const std::string log = "--log-target=file:" + (dir_ / "log").string();
    std::vector<std::string> args = {"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", log, socket,
                                     "--load=module-pipe-source source_name=mic format=s16le rate=48000 channels=1 file=" +
                                         (dir_ / "mic.fifo").string()};
    std::vector<std::string> env = {"PULSE_RUNTIME_PATH=" + dir_.string(), "PULSE_STATE_PATH=" + (dir_ / "state").string(),
                                    "HOME=" + dir_.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (output_of("pactl --server=" + address() + " info 2>/dev/null").find("Server Name") != std::string::npos) {
        feed_ = std::thread([this] { feed(); });
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    feeding_ = false;
    if (feed_.joinable()) feed_.join();
    feeding_ = true;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    std::error_code ignored;
    fs::remove(dir_ / "native", ignored);
  }

  std::string pactl(const std::string& arguments) const {
    return output_of("pactl --server=" + address() + " " + arguments + " 2>/dev/null");
  }

 private:
  // 10 ms of silence at a time, at the pace a microphone delivers it: the
  // pipe source has no clock and delivers nothing without a writer. Blocks
  // that find the pipe full are dropped.
  void feed() {
    const int fd = ::open((dir_ / "mic.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    // The source stops reading while nothing records; what the pipe holds
    // meanwhile comes at once at the next stream, faster than a microphone
    // could deliver it. The smallest pipe keeps that under 50 ms.
    (void)::fcntl(fd, F_SETPIPE_SZ, 4096);
    const std::vector<char> block(480 * 2, 0);
    auto next = std::chrono::steady_clock::now();
    while (feeding_) {
      (void)!::write(fd, block.data(), block.size());
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  }

  fs::path dir_;
  pid_t pid_ = -1;
  std::thread feed_;
  std::atomic<bool> feeding_{true};
};

struct Dictation {
  std::size_t pcm_bytes = 0;
  std::optional<std::string> error;
  bool ended = false;
  std::string recorded_from;  // what `while_recording` returned
};

// One capture as a dictation makes it: started, held until some audio has
// come (or the capture failed), stopped, taken to the end of the channel.
// `while_recording` is asked once, at the first audio.
Dictation dictate(const std::shared_ptr<platform::AudioHost>& host,
                  const std::function<std::string()>& while_recording = {}) {
  Dictation dictation;
  auto started = start(host);
  if (!started.ok()) {
    dictation.error = started.message();
    return dictation;
  }
  auto& [capture, receiver] = started.value();
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  bool stopped = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!stopped && dictation.pcm_bytes >= 3200) {
      capture.stop();
      stopped = true;
    }
    if (!receiver.ready()) {
      std::this_thread::sleep_for(2ms);
      continue;
    }
    auto item = receiver.take();
    if (!item) {
      dictation.ended = true;
      break;
    }
    if (auto* pcm = std::get_if<PcmChunk>(&*item)) {
      if (dictation.pcm_bytes == 0 && while_recording) dictation.recorded_from = while_recording();
      dictation.pcm_bytes += pcm->bytes.size();
    } else {
      dictation.error = std::get<CaptureError>(*item).message;
    }
  }
  return dictation;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class PulseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    TELLARINE_REQUIRE_SERVICE(pulseaudio_installed(), "PulseAudio daemon");
    ASSERT_TRUE(server_.start()) << "the test's own PulseAudio daemon did not start";
    // Before the host exists: libpulse reads it at each connection. No other
    // thread of the test reads the environment meanwhile.
    ::setenv("PULSE_SERVER", server_.address().c_str(), 1);
    // A daemon stopped under the writer leaves its FIFO without a reader.
    std::signal(SIGPIPE, SIG_IGN);
  }
  // The other tests of this program capture from the test services' daemon.
  void TearDown() override { ::unsetenv("PULSE_SERVER"); }

  static void expect_audio(const Dictation& dictation) {
    EXPECT_TRUE(dictation.ended);
    EXPECT_EQ(dictation.error, std::nullopt);
    EXPECT_GE(dictation.pcm_bytes, 3200u);
  }

  OwnServer server_;
};

TEST_F(PulseServer, DictationsShareOneConnectionAndLeaveTheMicrophoneClosed) {
  auto host = make_pulse_audio_host();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    expect_audio(dictate(host));
    // The stream went with the capture: nothing records between dictations.
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!server_.pactl("list short source-outputs").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(server_.pactl("list short source-outputs"), "");
  }
  // The same single client answered all three.
  EXPECT_EQ(count_of(server_.pactl("list clients"), "application.name = \"Tellarine\""), 1u);
}

TEST_F(PulseServer, ServerGoneAndBackBetweenDictations) {
  auto host = make_pulse_audio_host();
  expect_audio(dictate(host));

  // Restarted while idle: the kept connection is dead, the next press opens a new one.
  server_.stop();
  ASSERT_TRUE(server_.start());
  expect_audio(dictate(host));

  // No server at the press: the text a missing microphone has.
  server_.stop();
  const Dictation without = dictate(host);
  EXPECT_TRUE(without.ended);
  EXPECT_EQ(without.pcm_bytes, 0u);
  EXPECT_EQ(without.error, "Connect a microphone to start dictation.");

  ASSERT_TRUE(server_.start());
  expect_audio(dictate(host));
}

// The kept connection hears of the server's end only once its own thread
// has run, which a press right after may come before. That press must still
// find no microphone, not a device whose stream then fails to open.
TEST_F(PulseServer, APressRightAfterTheServerWentAwayFindsNoMicrophone) {
  auto host = make_pulse_audio_host();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    expect_audio(dictate(host));
    server_.stop();
    EXPECT_EQ(dictate(host).error, "Connect a microphone to start dictation.");
    ASSERT_TRUE(server_.start());
  }
}

// The connection keeps what the server said about its default source
// between dictations; a new default, or the old one gone, must still reach
// the presses after it. The server's announcement comes to the connection's
// own thread, so a press in the same instant may take the old default; the
// ones after it may not.
TEST_F(PulseServer, DictationsFollowTheServersDefaultSource) {
  auto host = make_pulse_audio_host();
  expect_audio(dictate(host));

  // The source that records now, by name, from the server's own lists.
  const auto recording_source = [this] {
    std::string index;
    std::istringstream outputs(server_.pactl("list short source-outputs"));
    outputs >> index >> index;  // the output's index, then its source's
    std::istringstream sources(server_.pactl("list short sources"));
    for (std::string line; std::getline(sources, line);) {
      std::istringstream fields(line);
      std::string number, name;
      fields >> number >> name;
      if (number == index) return name;
    }
    return std::string("none");
  };
  const auto records_from = [&](const std::string& source) {
    Dictation last;
    for (int press = 0; press < 5; ++press) {
      last = dictate(host, recording_source);
      expect_audio(last);
      if (last.recorded_from == source) break;
    }
    return last.recorded_from;
  };

  server_.pactl("load-module module-null-source source_name=other");
  server_.pactl("set-default-source other");
  EXPECT_EQ(records_from("other"), "other");

  server_.pactl("set-default-source mic");
  EXPECT_EQ(records_from("mic"), "mic");

  // The default removed: the server falls back to the other source.
  server_.pactl("unload-module module-pipe-source");
  EXPECT_EQ(records_from("other"), "other");
}

}  // namespace
}  // namespace tellarine::audio
