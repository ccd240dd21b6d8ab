// Editing a field's text through its EditableText interface.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/accessibility.hpp"
#include "platform/linux/accessibility/elements.hpp"

namespace tellarine::platform::linux_desktop::at_spi {

// Replaces the selection (or inserts at the caret) and reads the field
// back: only the whole expected text around the insertion counts as taken.
// The new text goes in after the selection and the selection is removed
// afterwards, so a failed insertion never loses the selected text; an
// insertion that went wrong is taken out again when the text around it
// shows exactly what it added.
AxError replace_selection(ElementOrigins& origins, std::optional<std::chrono::steady_clock::time_point> deadline,
                          AtspiAccessible* accessible, const std::string& replacement);

}  // namespace tellarine::platform::linux_desktop::at_spi
