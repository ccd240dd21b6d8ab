// Child processes for tests.
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tellarine::testing {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> unset,
                           std::map<std::string, std::string> set) {
  char pattern[] = "/tmp/tellarine-child.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;

  // Everything the child needs is prepared before fork: only exec follows it.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto name = text.substr(0, text.find('='));
    bool drop = set.count(name) > 0;
    for (const auto& gone : unset) drop = drop || gone == name;
    if (!drop) environment.push_back(text);
  }
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const int out = open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(out);
  close(err);
  close(in);
  if (pid_ < 0) throw std::runtime_error("fork failed");
  setpgid(pid_, pid_);  // also from here, so that kill_group never misses
}

ChildProcess::~ChildProcess() {
  kill_group();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int raw = 0;
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void ChildProcess::kill_group() {
  if (pid_ <= 0) return;
  // The web engine's helper processes share the group; end them too.
  ::kill(-pid_, SIGKILL);
  if (!status_) wait(std::chrono::seconds(5));
}

std::string ChildProcess::out() const { return read_all(dir_ / "stdout"); }
std::string ChildProcess::err() const { return read_all(dir_ / "stderr"); }

std::string run_command(std::vector<std::string> argv) {
  ChildProcess child(std::move(argv));
  child.wait(std::chrono::seconds(15));
  return child.out();
}

}  // namespace tellarine::testing
