// Start-up: the built-in configuration on its own thread, the shell, the
// window and the setup hook, then the event loop until the process ends.
#pragma once

#include <functional>
#include <string_view>

#include "common/result.hpp"
#include "config/context.hpp"
#include "app/setup_hook.hpp"
#include "platform/app.hpp"

namespace tellarine::app {

// Starts the system with the application's own setup hook. Never returns.
[[noreturn]] void run();

// Starts the system with `setup` as its setup hook. Never returns: the
// process ends with the status the shell is asked to exit with, or 101 after
// a failed start-up. Main thread.
[[noreturn]] void run_with(SetupHook setup);

// The body of the start-up thread.
config::BuiltInContext build_context_thread(const config::PageAssets& assets);

}  // namespace tellarine::app
