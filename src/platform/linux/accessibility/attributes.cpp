// The attributes the insertion code reads: role names, the selection, and
// whether a field can be set.
#include "platform/linux/accessibility/attributes.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/linux/accessibility/elements.hpp"

namespace tellarine::platform::linux_desktop::at_spi {
namespace {

// The role names the insertion code knows, from the AT-SPI role and states.
// A text role that is not editable reads as static text, as read-only text
// does elsewhere, so that it is never taken for a field to type into.
std::optional<std::string> role_name(AtspiAccessible* accessible) {
  ErrorSlot error;
  const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
  if (error.failed()) return std::nullopt;
  switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXSecureTextField";
    case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT: {
      Ref<AtspiStateSet> states = answered_states(accessible);
      if (!states) return std::nullopt;
      if (!atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE)) return "AXStaticText";
      // GTK 3 entries are "text" with the single-line state.
      const bool single_line = role == ATSPI_ROLE_ENTRY
                                   ? !atspi_state_set_contains(states.get(), ATSPI_STATE_MULTI_LINE)
                                   : atspi_state_set_contains(states.get(), ATSPI_STATE_SINGLE_LINE);
      return single_line ? "AXTextField" : "AXTextArea";
    }
    default: {
      gchar* name = atspi_role_get_name(role);
      std::string text = name != nullptr ? name : "unknown";
      g_free(name);
      return text;
    }
  }
}

}  // namespace

// The selection, or the caret as an empty selection, in characters.
std::optional<Selection> selection_of(AtspiText* text) {
  ErrorSlot error;
  const gint count = atspi_text_get_n_selections(text, error.out());
  if (error.failed()) return std::nullopt;
  if (count > 0) {
    AtspiRange* range = atspi_text_get_selection(text, 0, error.out());
    if (error.failed() || range == nullptr) return std::nullopt;
    Selection selection{std::min(range->start_offset, range->end_offset),
                        std::max(range->start_offset, range->end_offset)};
    g_free(range);
    if (selection.start != selection.end) return selection;
  }
  const gint caret = atspi_text_get_caret_offset(text, error.out());
  if (error.failed()) return std::nullopt;
  return Selection{caret, caret};
}

AxCopyResult element_attribute(AtspiAccessible* accessible, std::string_view attribute) {
  if (attribute == "AXRole") {
    auto role = role_name(accessible);
    if (!role) return {kAxCannotComplete, std::nullopt};
    return {kAxSuccess, AxAttributeValue(std::move(*role))};
  }
  if (attribute == "AXSubrole") {
    ErrorSlot error;
    const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
    if (error.failed()) return {kAxCannotComplete, std::nullopt};
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return {kAxSuccess, AxAttributeValue(std::string("AXSecureTextField"))};
    return {kAxNoValue, std::nullopt};
  }
  if (attribute == "AXSelectedTextRange") {
    const auto text = answered_text(accessible);
    if (!text) return {kAxCannotComplete, std::nullopt};
    if (!*text) return {kAxAttributeUnsupported, std::nullopt};
    auto selection = selection_of(text->get());
    if (!selection) return {kAxCannotComplete, std::nullopt};
    return {kAxSuccess,
            AxAttributeValue(AxValue{AxValueType::Range, selection->start, selection->end - selection->start})};
  }
  return {kAxAttributeUnsupported, std::nullopt};
}

std::optional<bool> settable(AtspiAccessible* accessible, std::string_view attribute) {
  Ref<AtspiStateSet> states = answered_states(accessible);
  if (!states) return std::nullopt;
  const bool editable = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
  if (attribute == "AXValue" || !editable) return editable;
  auto text = answered_text(accessible);
  if (!text) return std::nullopt;
  return static_cast<bool>(*text);
}

}  // namespace tellarine::platform::linux_desktop::at_spi
