// The general pasteboard on the GTK clipboard (the CLIPBOARD selection).
#pragma once

#include <memory>

#include "platform/pasteboard.hpp"

namespace tellarine::platform::linux_desktop {

// Other programs can read the text while this process runs: without a
// clipboard manager nothing keeps it after exit. Main thread, GTK initialised.
std::shared_ptr<platform::Pasteboard> make_gtk_pasteboard();

}  // namespace tellarine::platform::linux_desktop
