// Running the setup hook, and the ways a start-up ends the process.
#include "app/setup_hook.hpp"

#include <cstdio>
#include <cstdlib>

namespace tellarine::app {

void run_setup_hook(const platform::AppHandle& app, const SetupHook& setup) {
  auto set_up = setup(app);
  if (!set_up.ok()) fatal("Failed to setup app: error encountered during setup hook: " + set_up.message());
}

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  end_process(FAILED_START);
}

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tellarine::app
