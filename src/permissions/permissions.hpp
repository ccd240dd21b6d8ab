// The microphone and Accessibility permissions: one snapshot of both, and the
// two requests the window can make.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "platform/app.hpp"
#include "runtime/oneshot.hpp"

namespace tellarine::permissions {

enum class MicrophonePermission { NotDetermined, Authorized, Denied, Restricted, Unknown };

// The JSON name of a value: "notDetermined", "authorized", "denied",
// "restricted", "unknown".
std::string_view to_string(MicrophonePermission permission);

// Maps the platform's raw status (0 not determined, 1 restricted, 2 denied,
// 3 authorized) by meaning; any other value, or no status at all because the
// audio media type is missing, is Unknown.
MicrophonePermission microphone_permission(std::optional<std::int64_t> status);

struct Permissions {
  MicrophonePermission microphone = MicrophonePermission::Unknown;
  bool accessibility = false;

  // Reads both afresh, microphone first; never prompts, never fails. Main
  // thread (the Accessibility trust check lives there).
  static Permissions current(const platform::AppHandle& app);
  // {"microphone":"…","accessibility":true|false}, without spaces.
  std::string to_json() const;
};

// Asks for microphone access. Prompts only when the status is not determined,
// then waits, without a limit, until the user has decided; the decision
// itself is not part of the answer. Runs as a task on the runtime's workers.
boost::asio::awaitable<Status> request_microphone(platform::AppHandle app);

// Opens the system's Accessibility trust prompt when not yet trusted; never
// fails. Main thread.
void request_accessibility(const platform::AppHandle& app);

// A bare signal: the user has decided.
struct Decided {};

// What the completion handler given to the system holds: the sending end of
// the request's signal, under a lock because the system may call the handler
// on any thread, more than once.
struct MicrophoneRequest {
  std::mutex mutex;
  std::optional<runtime::OneshotSender<Decided>> sender;
};

// The completion handler's body: sends the signal the first time, nothing
// after. `granted` is not read. Any thread.
void microphone_request_done(MicrophoneRequest& request, bool granted);

}  // namespace tellarine::permissions
