// What is asked of any element, and the application and process behind it.
#include "platform/linux/accessibility/elements.hpp"

namespace tellarine::platform::linux_desktop::at_spi {

bool same_object(AtspiAccessible* a, AtspiAccessible* b) {
  if (a == b) return true;
  const AtspiObject* first = ATSPI_OBJECT(a);
  const AtspiObject* second = ATSPI_OBJECT(b);
  if (first->app == nullptr || second->app == nullptr) return false;
  return g_strcmp0(first->app->bus_name, second->app->bus_name) == 0 && g_strcmp0(first->path, second->path) == 0;
}

Ref<AtspiStateSet> answered_states(AtspiAccessible* accessible) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) return {};
  return states;
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  Ref<AtspiStateSet> states = answered_states(accessible);
  return states && atspi_state_set_contains(states.get(), state);
}

std::optional<Ref<AtspiText>> answered_text(AtspiAccessible* accessible) {
  Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  if (text) return text;
  Ref<AtspiStateSet> states = answered_states(accessible);
  if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE)) return std::nullopt;
  return text;
}

bool is_text_field(AtspiAccessible* accessible) {
  if (!has_state(accessible, ATSPI_STATE_EDITABLE)) return false;
  return static_cast<bool>(Ref<AtspiText>(atspi_accessible_get_text_iface(accessible)));
}

Ref<AtspiAccessible> ElementOrigins::application_of(AtspiAccessible* accessible) {
  return Ref<AtspiAccessible>(applications_.of(accessible));
}

std::optional<std::int32_t> ElementOrigins::connection_process(AtspiAccessible* application) {
  return processes_.of(application);
}

std::optional<std::int32_t> ElementOrigins::process_of(AtspiAccessible* accessible) {
  Ref<AtspiAccessible> application = application_of(accessible);
  if (!application) return std::nullopt;
  return connection_process(application.get());
}

}  // namespace tellarine::platform::linux_desktop::at_spi
