// The attributes the insertion code reads of an element, from its AT-SPI
// role, states and Text interface.
#pragma once

#include <atspi/atspi.h>

#include <optional>
#include <string_view>

#include "platform/accessibility.hpp"

namespace tellarine::platform::linux_desktop::at_spi {

struct Selection {
  gint start = 0;
  gint end = 0;
};

// The selection, or the caret as an empty selection, in characters.
std::optional<Selection> selection_of(AtspiText* text);

// The attribute's value as the element answers it now; "cannot complete"
// when its application did not answer.
AxCopyResult element_attribute(AtspiAccessible* accessible, std::string_view attribute);

// Whether the attribute (the value or the selected text) can be set, as the
// element answers it now; nothing when its application did not answer. An
// editable field takes typed keys; its selected text is settable when it
// also has a text to select in. Whether the text can be replaced directly
// (EditableText) shows only when it is set: a field without it answers "not
// implemented" there, and the keys take over.
std::optional<bool> settable(AtspiAccessible* accessible, std::string_view attribute);

}  // namespace tellarine::platform::linux_desktop::at_spi
