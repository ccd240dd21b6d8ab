// The system's microphone authorization: the status of the audio media type
// and the access request that may prompt the user.
#pragma once

#include <cstdint>
#include <functional>

namespace tellarine::platform {

// Any thread.
class MicrophoneAuthorization {
 public:
  // Called with the user's decision. The system keeps its own copy and may
  // call it once, more than once or never before releasing it.
  using CompletionHandler = std::function<void(bool granted)>;

  virtual ~MicrophoneAuthorization() = default;

  // Whether the audio media type exists at all; without it there is no
  // status to read and no request to make.
  virtual bool media_type_available() = 0;
  // The raw status: 0 not determined, 1 restricted, 2 denied, 3 authorized;
  // other values are possible. Only when the media type is available.
  virtual std::int64_t authorization_status() = 0;
  // Asks for access, prompting the user when needed; returns at once.
  virtual void request_access(CompletionHandler handler) = 0;
};

}  // namespace tellarine::platform
