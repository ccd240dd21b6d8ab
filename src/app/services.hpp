// The platform services of the running application, made in one place.
#pragma once

#include "platform/services.hpp"

namespace tellarine::app {

// The real services on this desktop. Main thread, after the shell exists.
platform::Services make_services();

}  // namespace tellarine::app
