// Starting and stopping a private Xvfb, which reports the display number it
// chose through -displayfd.
#include "private_display.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tellarine::testing {

std::string PrivateDisplay::start() {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::strerror(errno);
  // A copy of the write end without close-on-exec, for Xvfb to write the
  // number to; everything the child needs is made before the fork, after which
  // it may only call what is safe in a copy of a threaded process.
  const int inherited = ::dup(pipe_ends[1]);
  ::close(pipe_ends[1]);
  const std::string fd_text = std::to_string(inherited);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const char* const argv[] = {"Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "640x480x24",
                              "-nolisten", "tcp", "-noreset", nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execvp("Xvfb", const_cast<char* const*>(argv));
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(inherited);
  ::close(null);
  if (pid < 0) {
    ::close(pipe_ends[0]);
    return std::strerror(fork_error);
  }
  pid_ = pid;

  // Xvfb writes the number once it listens, or closes the pipe by ending. On
  // a loaded machine that can take well over ten seconds; the bound only
  // keeps a server that hangs from holding up the run.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{pipe_ends[0], POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[16];
    const ssize_t count = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (count <= 0) break;
    number.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_ends[0]);
  if (number.empty() || number.back() != '\n') return "Xvfb did not report a display within 60 s";
  number.pop_back();
  name_ = ":" + number;
  ::setenv("DISPLAY", name_.c_str(), 1);
  return {};
}

PrivateDisplay::~PrivateDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int tries = 0; tries < 100; ++tries) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace tellarine::testing
