// Inserting into the captured field, by its selected text or by key events,
// and copying to the pasteboard.
#include "insertion/insertion.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "insertion/accessibility_reads.hpp"
#include "insertion/messages.hpp"
#include "insertion/target.hpp"
#include "insertion/utf16.hpp"
#include "platform/accessibility.hpp"
#include "platform/pasteboard.hpp"

namespace tellarine::insertion {

namespace {

// A key with no meaning of its own: the event only carries its string.
constexpr std::uint16_t kUnicodeVirtualKey = 0xFF;

// One bound for a whole insertion: every request to the field's application,
// asked again while it answers late, and the platform's patience for the
// captured field to come back after the shortcut's grab ends (an application
// may first hand the focus to a container, Firefox its document panel, and
// give it back a moment later). An application that stopped answering costs
// no more than this, and a request started just before it at most its
// messaging time-out more.
constexpr auto kInsertionBound = std::chrono::milliseconds(1800);

using SteadyClock = std::chrono::steady_clock;

// The field as it is now, when it is the stored one with the same selection.
std::optional<InsertionTarget> still_on(const platform::Services& services, const InsertionTarget& stored) {
  auto reading = focused_target(services);
  if (!reading.ok() || !(reading.value() == stored)) return std::nullopt;
  return std::move(reading).value();
}

}  // namespace

Result<std::unique_ptr<platform::KeyboardEvent>> keyboard_event(platform::KeyboardEvents& keyboard,
                                                                 platform::EventSource& source, bool key_down,
                                                                 std::u16string_view units) {
  auto event = keyboard.create_keyboard_event(source, kUnicodeVirtualKey, key_down);
  if (!event) return Failure{kNotAcceptedMessage};
  event->set_flags(0);
  event->set_unicode_string(units);
  if (event->unicode_string_length() != units.size()) return Failure{kNotAcceptedMessage};
  return event;
}

Result<Insertion> insert(const platform::Services& services, std::string_view text) {
  std::optional<InsertionTarget> stored = std::exchange(captured_target(), std::nullopt);
  if (!stored) return Failure{kNoEditableFieldMessage};

  if (services.accessibility == nullptr) return Failure{kFieldChangedMessage};
  platform::Accessibility& ax = *services.accessibility;
  const platform::AxDeadline bound(ax, SteadyClock::now() + kInsertionBound);
  std::optional<InsertionTarget> reading = still_on(services, *stored);
  if (!reading) return Failure{kFieldChangedMessage};
  const InsertionTarget& target = *reading;

  if (is_settable(ax, target.element, "AXSelectedText")) {
    const platform::AxError code = ax.set_attribute_value(target.element, "AXSelectedText", text);
    if (code == platform::kAxSuccess) return Insertion::SelectedText;
    if (code != platform::kAxNotImplemented && code != platform::kAxAttributeUnsupported) {
      return Failure{kNotAcceptedMessage};
    }
  }

  // Key events: the field's process gets the whole text in one key press.
  if (!is_settable(ax, target.element, "AXValue")) return Failure{kNotAcceptedMessage};
  platform::KeyboardEvents* keyboard = services.keyboard.get();
  if (keyboard == nullptr || !keyboard->preflight_post_event_access()) return Failure{kNotAcceptedMessage};
  auto source = keyboard->create_event_source(platform::EventSourceState::Private);
  if (!source) return Failure{kNotAcceptedMessage};

  const std::u16string units = utf8_to_utf16(text);
  auto key_down = keyboard_event(*keyboard, *source, true, units);
  if (!key_down.ok()) return key_down.failure();
  auto key_up = keyboard_event(*keyboard, *source, false, units);
  if (!key_up.ok()) return key_up.failure();

  // Keys typed while the user still holds a modifier of the shortcut would
  // come out changed or fire other shortcuts.
  if (!keyboard->wait_until_no_modifier_held()) return Failure{kNotAcceptedMessage};
  // The focus may have moved while the events were made or the modifiers
  // waited for; nothing is posted yet.
  if (!still_on(services, *stored)) return Failure{kFieldChangedMessage};
  const bool down = keyboard->post_to_pid(target.pid, *key_down.value());
  const bool up = keyboard->post_to_pid(target.pid, *key_up.value());
  if (!down || !up) return Failure{kNotAcceptedMessage};
  return Insertion::Typed;
}

Status copy(const platform::Services& services, std::string_view text) {
  platform::Pasteboard* pasteboard = services.pasteboard.get();
  if (pasteboard == nullptr) return Failure{kCopyFailedMessage};
  pasteboard->clear_contents();
  if (!pasteboard->set_string(text)) return Failure{kCopyFailedMessage};
  return {};
}

}  // namespace tellarine::insertion
