// Starting and driving the test application with the fields.
#include "support/fields_app.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace tellarine::testing {

namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kScript = TELLARINE_SOURCE_DIR "/tests/support/fields.py";

}  // namespace

int run_tool(const std::string& command) {
  const int status = std::system(("timeout 10 " + command + " >/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

FieldsApp::FieldsApp(bool web) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    execl(kPython, kPython, kScript, web ? "--web" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_app_ = in[1];
  from_app_ = out[0];
  if (pid_ < 0) return;
  // Python, GTK and (with --web) WebKit's processes start here: on two busy
  // cores that alone took over 20 s. The bound only keeps a stuck start from
  // hanging the test.
  auto line = read_line(std::chrono::seconds(90));
  if (!line) return;
  auto ready = nlohmann::json::parse(*line, nullptr, false);
  if (ready.is_object() && ready.contains("xid")) xid_ = ready["xid"].get<unsigned long>();
}

FieldsApp::~FieldsApp() {
  // Closing its input ends it; a stuck one is killed after a bound.
  if (to_app_ >= 0) close(to_app_);
  if (pid_ > 0) {
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (from_app_ >= 0) close(from_app_);
}

std::optional<std::string> FieldsApp::read_line(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd poll_fd{from_app_, POLLIN, 0};
    if (poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(from_app_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<nlohmann::json> FieldsApp::ask(const nlohmann::json& command) {
  if (!ok()) return std::nullopt;
  const std::string line = command.dump() + "\n";
  if (write(to_app_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
  auto answer = read_line(std::chrono::seconds(10));
  if (!answer) return std::nullopt;
  auto parsed = nlohmann::json::parse(*answer, nullptr, false);
  if (parsed.is_discarded() || parsed.contains("error")) return std::nullopt;
  return parsed;
}

bool FieldsApp::focus(const std::string& field) {
  if (!ok() || run_tool("xdotool windowfocus --sync " + std::to_string(xid_)) != 0) return false;
  auto answer = ask({{"cmd", "focus"}, {"field", field}});
  return answer && answer->value("ok", false);
}

bool FieldsApp::set(const std::string& field, const std::string& text, std::int64_t start, std::int64_t end) {
  auto answer = ask({{"cmd", "set"}, {"field", field}, {"text", text}, {"start", start}, {"end", end}});
  return answer && answer->value("ok", false);
}

bool FieldsApp::stall_after_next_change(const std::string& field, int milliseconds) {
  auto answer = ask({{"cmd", "stall"}, {"field", field}, {"ms", milliseconds}});
  return answer && answer->value("ok", false);
}

bool FieldsApp::keep_busy(int milliseconds) {
  auto answer = ask({{"cmd", "busy"}, {"ms", milliseconds}});
  return answer && answer->value("ok", false);
}

bool FieldsApp::report_container_focused() {
  auto answer = ask({{"cmd", "container"}});
  return answer && answer->value("ok", false);
}

bool FieldsApp::hand_focus_back_later(const std::string& field, int milliseconds) {
  auto answer = ask({{"cmd", "hand_back"}, {"field", field}, {"ms", milliseconds}});
  return answer && answer->value("ok", false);
}

std::optional<FieldState> FieldsApp::get(const std::string& field) {
  auto answer = ask({{"cmd", "get"}, {"field", field}});
  if (!answer) return std::nullopt;
  return FieldState{answer->value("text", ""), answer->value("start", 0), answer->value("end", 0)};
}

std::optional<bool> FieldsApp::active() {
  auto answer = ask({{"cmd", "active"}});
  if (!answer || !answer->contains("active")) return std::nullopt;
  return (*answer)["active"].get<bool>();
}

}  // namespace tellarine::testing
