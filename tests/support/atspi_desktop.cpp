// Shared steps of the tests of the real accessibility and key-event layers.
#include "support/atspi_desktop.hpp"

#include <glib.h>

#include <variant>

#include "support/fields_app.hpp"
#include "platform/accessibility.hpp"

namespace tellarine::testing {

bool set_accessibility_enabled(bool enabled) {
  return run_tool(std::string("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                              "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<") +
                  (enabled ? "true" : "false") + ">'") == 0;
}

std::optional<FocusReading> read_focus(const platform::Services& services) {
  platform::Accessibility& ax = *services.accessibility;
  auto system_wide = ax.create_system_wide();
  if (!system_wide) return std::nullopt;
  auto application = ax.copy_attribute_value(*system_wide, "AXFocusedApplication");
  if (!application.value) return std::nullopt;
  auto* application_element = std::get_if<platform::AxElement>(&*application.value);
  if (application_element == nullptr) return std::nullopt;
  auto element = ax.copy_attribute_value(*application_element, "AXFocusedUIElement");
  if (!element.value) return std::nullopt;
  auto* focused = std::get_if<platform::AxElement>(&*element.value);
  if (focused == nullptr) return std::nullopt;
  auto pid = ax.get_pid(*focused);
  auto role = ax.copy_attribute_value(*focused, "AXRole");
  if (pid.code != platform::kAxSuccess || !role.value) return std::nullopt;
  auto* name = std::get_if<std::string>(&*role.value);
  if (name == nullptr) return std::nullopt;
  return FocusReading{pid.pid, *name};
}

}  // namespace tellarine::testing
