// The setup hook as the start-up calls it, and the end of a failed start-up.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "platform/app.hpp"

namespace tellarine::app {

// Exit status of every failed start-up.
inline constexpr int FAILED_START = 101;

// Called once on the main thread when the loop is ready and the window
// exists; a failure ends the process with exit status 101.
using SetupHook = std::function<Status(const platform::AppHandle& app)>;

// Calls the setup hook; a failure ends the process with "Failed to setup
// app: error encountered during setup hook: …" and exit status 101. Main thread.
void run_setup_hook(const platform::AppHandle& app, const SetupHook& setup);

// Writes `message` as one line to standard error and ends the process with
// exit status 101.
[[noreturn]] void fatal(std::string_view message);

// Ends the process with `status` at once, without running static
// destructors: worker threads of the runtime may still be running and
// nothing is saved at exit.
[[noreturn]] void end_process(int status);

}  // namespace tellarine::app
