// The page's eight window commands: their names, their arguments, where each
// runs and the form of its one answer.
#pragma once

#include "platform/app.hpp"
#include "platform/command.hpp"

namespace tellarine::app {

// Main thread, once per call. True for the eight command names (exact and
// case-sensitive): the call is then answered exactly once, at once for the
// five that run on the main thread, or later from the task that
// connect_backend, copy_pending_text and request_microphone run in. False,
// with the call untouched, for any other name.
bool dispatch_command(const platform::AppHandle& app, platform::CommandCall& call);

}  // namespace tellarine::app
