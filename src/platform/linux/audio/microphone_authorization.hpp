// Microphone authorization on Linux desktops.
#pragma once

#include <memory>

#include "platform/microphone_authorization.hpp"

namespace tellarine::platform::linux_desktop {

// Linux desktops have no per-application microphone permission: the status is
// always authorized and a request is answered at once. Any thread.
std::shared_ptr<platform::MicrophoneAuthorization> make_linux_microphone_authorization();

}  // namespace tellarine::platform::linux_desktop
