// Child processes for tests: started in their own process group with their
// output in files, waited for with a bound, and killed with their group when
// the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tellarine::testing {

class ChildProcess {
 public:
  // Starts `argv` with the test's environment, minus the variables in
  // `unset` and with those in `set` replaced.
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> unset = {},
               std::map<std::string, std::string> set = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status (128 + signal for a killed child), or nullopt when it is
  // still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Ends the child and everything it started.
  void kill_group();
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path dir_;
};

// Runs a short command to its end (at most 15 s) and returns its standard output.
std::string run_command(std::vector<std::string> argv);

// Polls `condition` every 100 ms for at most `limit`: for conditions that
// run commands or ask another process.
template <class Condition>
bool poll_until(Condition condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

}  // namespace tellarine::testing
