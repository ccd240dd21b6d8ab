// Runs capture, insertion and pasteboard copy on the main thread for callers
// on any thread, handing back the receiving end of a one-shot reply without
// waiting for the main thread. Any thread.
#pragma once

#include <string>

#include "common/result.hpp"
#include "insertion/insertion.hpp"
#include "platform/app.hpp"
#include "runtime/oneshot.hpp"

namespace tellarine::insertion {

// Each returns the reply's receiving end, or "Tellarine could not reach the
// macOS desktop." when the event loop no longer runs (nothing runs then). On
// the main thread the operation has run, and its reply waits, on return. A
// reply channel that closes without a value means the main thread dropped the
// request unrun. Dropping the receiver does not stop the operation.
Result<runtime::OneshotReceiver<Status>> capture_target_on_main(const platform::AppHandle& app);
Result<runtime::OneshotReceiver<Result<Insertion>>> insert_on_main(const platform::AppHandle& app, std::string text);
Result<runtime::OneshotReceiver<Status>> copy_on_main(const platform::AppHandle& app, std::string text);

}  // namespace tellarine::insertion
