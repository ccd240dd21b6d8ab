// Reading and capturing the focused text field.
#include "insertion/target.hpp"

#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "insertion/accessibility_reads.hpp"
#include "insertion/messages.hpp"

namespace tellarine::insertion {

bool operator==(const InsertionTarget& a, const InsertionTarget& b) {
  return a.pid == b.pid && platform::ax_equal(a.element, b.element) && a.location == b.location &&
         a.length == b.length;
}

namespace {

// The messaging time-out bounds every request this process makes, so a hung
// application cannot stall the main thread for long.
constexpr float kMessagingTimeoutSeconds = 0.15f;
// Bounds the whole capture, the asking again of an application that answers
// late (busy moving the focus as the shortcut's grab begins) included, so
// that one that stopped answering holds the main thread no longer than this.
constexpr auto kCaptureBound = std::chrono::milliseconds(1800);

std::optional<platform::AxElement> take_element(CopiedAttribute copied) {
  if (!copied.value) return std::nullopt;
  auto* element = std::get_if<platform::AxElement>(&*copied.value);
  if (element == nullptr) return std::nullopt;
  return std::move(*element);
}

}  // namespace

Result<InsertionTarget> focused_target(const platform::Services& services) {
  platform::Accessibility* ax = services.accessibility.get();
  if (ax == nullptr || !ax->is_process_trusted()) return Failure{kNotTrustedMessage};
  const Failure unusable{kNoEditableFieldMessage};

  auto system_wide = ax->create_system_wide();
  if (!system_wide) return unusable;
  if (ax->set_messaging_timeout(*system_wide, kMessagingTimeoutSeconds) != platform::kAxSuccess) return unusable;

  auto application = take_element(copy_attribute(*ax, *system_wide, "AXFocusedApplication"));
  if (!application) return unusable;
  auto element = take_element(copy_attribute(*ax, *application, "AXFocusedUIElement"));
  if (!element) return unusable;

  auto application_pid = element_pid(*ax, *application);
  if (!application_pid) return unusable;
  auto pid = element_pid(*ax, *element);
  if (!pid || *pid != *application_pid) return unusable;
  if (*pid == static_cast<std::int32_t>(::getpid())) return unusable;

  auto role_value = copy_attribute(*ax, *element, "AXRole");
  if (!role_value.value) return unusable;
  auto* role = std::get_if<std::string>(&*role_value.value);
  if (role == nullptr) return unusable;

  std::optional<std::string> subrole;
  auto subrole_value = copy_attribute(*ax, *element, "AXSubrole");
  if (subrole_value.value) {
    auto* text = std::get_if<std::string>(&*subrole_value.value);
    if (text == nullptr) return unusable;
    subrole = std::move(*text);
  } else if (subrole_value.code != platform::kAxNoValue && subrole_value.code != platform::kAxAttributeUnsupported) {
    return unusable;
  }

  if (*role == "AXSecureTextField") return unusable;
  if (subrole && is_secure_subrole(std::move(*subrole))) return unusable;

  const bool text_role = *role == "AXTextArea" || *role == "AXTextField" || *role == "AXComboBox";
  if (!text_role && !is_settable(*ax, *element, "AXSelectedText")) return unusable;

  auto range = selected_range(*ax, *element);
  if (!range) return unusable;

  return InsertionTarget{range->location, range->length, std::move(*element), *pid};
}

std::optional<InsertionTarget>& captured_target() {
  thread_local std::optional<InsertionTarget> slot;
  return slot;
}

Status capture_target(const platform::Services& services) {
  captured_target().reset();
  std::optional<platform::AxDeadline> bound;
  if (services.accessibility) bound.emplace(*services.accessibility, std::chrono::steady_clock::now() + kCaptureBound);
  auto target = focused_target(services);
  if (!target.ok()) return target.failure();
  captured_target().emplace(std::move(target).value());
  return {};
}

}  // namespace tellarine::insertion
