// The accessibility interface on Linux, on AT-SPI 2.
#pragma once

#include <memory>

#include "platform/accessibility.hpp"

namespace tellarine::platform::linux_desktop {

// Trusted when the accessibility bus answers and the desktop's accessibility
// is on (org.a11y.Status IsEnabled); the prompting check turns it on. The
// focused element is the last one that gained the focus in the application
// whose window holds the X input focus. Create, use and destroy it on the
// thread that runs the default GLib main context (the main thread), which
// delivers the focus events it follows.
std::shared_ptr<platform::Accessibility> make_linux_accessibility();

}  // namespace tellarine::platform::linux_desktop
