// The accessibility interface on Linux.
#pragma once

#include <memory>

#include "platform/accessibility.hpp"

namespace tellarine::platform::linux_desktop {

// Not yet backed by AT-SPI: it reports this process as not trusted, so every
// dictation keeps its transcript for copying. Main thread.
std::shared_ptr<platform::Accessibility> make_linux_accessibility();

}  // namespace tellarine::platform::linux_desktop
