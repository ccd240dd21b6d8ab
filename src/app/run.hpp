// Start-up: the built-in configuration on its own thread, the shell, the
// window and the setup hook, then the event loop until the process ends.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "config/context.hpp"
#include "platform/app.hpp"

namespace tellarine::app {

// Called once on the main thread when the loop is ready and the window
// exists; a failure ends the process with exit status 101.
using SetupHook = std::function<Status(const platform::AppHandle& app)>;

// Starts the system with the application's own setup hook. Never returns.
[[noreturn]] void run();

// Starts the system with `setup` as its setup hook. Never returns: the
// process ends with the status the shell is asked to exit with, or 101 after
// a failed start-up. Main thread.
[[noreturn]] void run_with(SetupHook setup);

// The body of the start-up thread.
config::BuiltInContext build_context_thread(const config::PageAssets& assets);

// Writes `message` as one line to standard error and ends the process with
// exit status 101.
[[noreturn]] void fatal(std::string_view message);

}  // namespace tellarine::app
