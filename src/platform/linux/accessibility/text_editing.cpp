// Editing a field's text: the replacement of its selection, read back until
// the field holds it, and taken out again when it went wrong.
#include "platform/linux/accessibility/text_editing.hpp"

#include <algorithm>

#include "platform/linux/accessibility/attributes.hpp"
#include "platform/linux/accessibility/toolkits.hpp"

namespace tellarine::platform::linux_desktop::at_spi {
namespace {

// How much text on each side of the insertion is read before and after it,
// in the field's units: enough to see that nothing around it changed.
constexpr gint kContext = 200;

// How the element's application counts text, from its toolkit name and its
// name; nothing when either cannot be read, as when a busy application
// answers after the messaging time-out. Counted the wrong way, an insertion
// would land at the wrong offset or pad the text with stray characters.
std::optional<ToolkitText> text_counting(ElementOrigins& origins, AtspiAccessible* accessible) {
  Ref<AtspiAccessible> application = origins.application_of(accessible);
  if (!application) return std::nullopt;
  ErrorSlot toolkit_error, name_error;
  gchar* toolkit = atspi_accessible_get_toolkit_name(application.get(), toolkit_error.out());
  gchar* name = atspi_accessible_get_name(application.get(), name_error.out());
  std::optional<ToolkitText> text;
  if (toolkit != nullptr && name != nullptr && !toolkit_error.failed() && !name_error.failed()) {
    text = toolkit_text(toolkit, name);
  }
  g_free(toolkit);
  g_free(name);
  return text;
}

// A span of the field's text, in the field's offsets; nothing when the
// request fails.
std::optional<std::string> text_between(AtspiText* text, gint start, gint end) {
  if (start >= end) return std::string();
  ErrorSlot error;
  gchar* span = atspi_text_get_text(text, start, end, error.out());
  if (error.failed() || span == nullptr) {
    g_free(span);
    return std::nullopt;
  }
  std::string copy = span;
  g_free(span);
  return copy;
}

std::optional<gint> character_count(AtspiText* text) {
  ErrorSlot error;
  const gint count = atspi_text_get_character_count(text, error.out());
  if (error.failed() || count < 0) return std::nullopt;
  return count;
}

// Whether a field that was just changed comes to be `length` units long and
// to hold `expected` from `from` to `to` by `until`. It is asked again while
// it does not: an application busy with the change answers after the
// messaging time-out, and libatspi reads a length that timed out as zero
// rather than as a failure.
bool comes_to_hold(AtspiText* text, std::chrono::steady_clock::time_point until, gint length, gint from, gint to,
                   const std::string& expected) {
  return holds_by(until, kSettlePoll,
                  [&] { return character_count(text) == length && text_between(text, from, to) == expected; });
}

// The caret goes right after the new text with nothing selected, as if it
// had been typed, so that the next dictation or key follows the text
// rather than replacing it. LibreOffice grows a selection over text
// inserted at its end, and its caret request moves only the caret's own
// end of a selection: a selection still shown is then set to the empty
// one at the caret. A field that keeps it anyway still holds the text.
void leave_caret(std::optional<std::chrono::steady_clock::time_point> deadline, AtspiText* text, gint at) {
  const auto caret_alone = [&] {
    const auto selection = settled(patience_end(deadline, kSettleTime), [&] { return selection_of(text); });
    return selection && selection->start == at && selection->end == at;
  };
  ErrorSlot error;
  (void)atspi_text_set_caret_offset(text, at, error.out());
  if (caret_alone()) return;
  (void)atspi_text_set_selection(text, 0, at, at, error.out());
  (void)atspi_text_set_caret_offset(text, at, error.out());
}

// Removes `added` units at `at` when they hold the start of what was
// inserted, and the text before them (from `context_start`) and the
// `after_units` after them are exactly what was there before the insertion.
void take_out(AtspiEditableText* editable, AtspiText* text, gint context_start, gint at, gint added,
              const std::string& inserted, const std::string& before, gint after_units, const std::string& after) {
  auto span = text_between(text, at, at + added);
  if (!span || span->empty() || inserted.compare(0, span->size(), *span) != 0) return;
  if (text_between(text, context_start, at) != before) return;
  if (text_between(text, at + added, at + added + after_units) != after) return;
  ErrorSlot error;
  (void)atspi_editable_text_delete_text(editable, at, at + added, error.out());
}

}  // namespace

AxError replace_selection(ElementOrigins& origins, std::optional<std::chrono::steady_clock::time_point> deadline,
                          AtspiAccessible* accessible, const std::string& replacement) {
  // A field whose toolkit could not be told gets the keys, which every
  // toolkit counts alike.
  const std::optional<ToolkitText> counting = text_counting(origins, accessible);
  Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
  if (!editable || !counting || !counting->editable) return kAxNotImplemented;
  Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  if (!text) return kAxNotImplemented;
  if (!g_utf8_validate(replacement.data(), static_cast<gssize>(replacement.size()), nullptr)) {
    return kAxCannotComplete;
  }
  const auto inserted = static_cast<gint>(length_in(replacement, counting->offsets));
  const auto insert_length = static_cast<gint>(length_in(replacement, counting->insert_length));

  auto selection = selection_of(text.get());
  auto count = character_count(text.get());
  if (!selection || !count || selection->end > *count) return kAxCannotComplete;
  // libatspi reads a property that timed out as zero: text past the count
  // shows that it is not the field's length.
  if (auto beyond = text_between(text.get(), *count, *count + 1); beyond && !beyond->empty()) {
    return kAxCannotComplete;
  }
  const gint start = selection->start, end = selection->end;
  const gint context_start = std::max(0, start - kContext);
  const gint context_end = std::min(*count, end + kContext);
  auto before = text_between(text.get(), context_start, start);
  auto selected = text_between(text.get(), start, end);
  auto after = text_between(text.get(), end, context_end);
  if (!before || !selected || !after) return kAxCannotComplete;

  // What the field holds afterwards decides, not the request's answer: an
  // application busy with the change may answer after the time-out.
  ErrorSlot error;
  (void)atspi_editable_text_insert_text(editable.get(), end, replacement.c_str(), insert_length, error.out());
  // What the field holds now: the old text with the new one after the
  // selection, and nothing else changed.
  const bool placed = comes_to_hold(text.get(), patience_end(deadline, kSettleTime), *count + inserted, context_start,
                                    context_end + inserted, *before + *selected + replacement + *after);
  if (!placed) {
    if (auto grown = character_count(text.get()); grown && *grown > *count) {
      take_out(editable.get(), text.get(), context_start, end, *grown - *count, replacement, *before + *selected,
               context_end - end, *after);
    }
    return kAxCannotComplete;
  }
  if (end > start) (void)atspi_editable_text_delete_text(editable.get(), start, end, error.out());
  const gint removed = end - start;
  const bool confirmed = comes_to_hold(text.get(), patience_end(deadline, kSettleTime), *count - removed + inserted,
                                       context_start, context_end - removed + inserted, *before + replacement + *after);
  if (!confirmed) {
    // Where the selection is still there, the new text goes again.
    if (end > start) {
      take_out(editable.get(), text.get(), context_start, end, inserted, replacement, *before + *selected,
               context_end - end, *after);
    }
    return kAxCannotComplete;
  }
  leave_caret(deadline, text.get(), start + inserted);
  return kAxSuccess;
}

}  // namespace tellarine::platform::linux_desktop::at_spi
