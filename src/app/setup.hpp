// The application's setup hook: where the tray, the shortcut and the
// controller are set up once the window exists.
#pragma once

#include "common/result.hpp"
#include "platform/app.hpp"

namespace tellarine::app {

// Main thread, once, before any event reaches the system.
Status setup(const platform::AppHandle& app);

}  // namespace tellarine::app
