// The window commands that change the shortcut and copy the kept transcript.
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "controller/state.hpp"
#include "platform/app.hpp"

namespace tellarine::shortcuts {
class Shortcuts;
}

namespace tellarine::controller {

inline constexpr const char* BUSY_SHORTCUT_MESSAGE = "Finish the current dictation or shortcut change first.";
inline constexpr const char* NOTHING_TO_COPY_MESSAGE = "There is no transcript available to copy.";
inline constexpr const char* CLIPBOARD_INTERRUPTED_MESSAGE = "The clipboard request was interrupted.";

// Changes the push-to-talk shortcut with the controller lock released while
// the change runs, then publishes; the change's message is the failure and is
// not kept in the status. Main thread.
Status set_shortcut(DesktopController& controller, const platform::AppHandle& app, shortcuts::Shortcuts& shortcuts,
                    std::string_view text);

// Puts the waiting transcript on the pasteboard and, when that same
// transcript still waits afterwards, removes it. Runs on the worker pool;
// waits for the main thread with the controller lock released.
boost::asio::awaitable<Status> copy_pending_text(platform::AppHandle app);

}  // namespace tellarine::controller
