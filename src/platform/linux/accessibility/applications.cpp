// Keeping each element's application for the length of a reading.
#include "platform/linux/accessibility/applications.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

// Longer than the bound of a whole capture or insertion, so that none asks
// again in its middle.
constexpr std::chrono::seconds kKeptFor{2};

AtspiAccessible* ask(AtspiAccessible* accessible) {
  GError* error = nullptr;
  AtspiAccessible* application = atspi_accessible_get_application(accessible, &error);
  g_clear_error(&error);
  return application;
}

}  // namespace

RecentApplications::~RecentApplications() { forget_all(); }

void RecentApplications::forget_all() {
  for (auto& [key, known] : known_) {
    if (known.application != nullptr) g_object_unref(known.application);
  }
  known_.clear();
}

AtspiAccessible* RecentApplications::of(AtspiAccessible* accessible) {
  const AtspiObject* object = ATSPI_OBJECT(accessible);
  if (object->app == nullptr || object->app->bus_name == nullptr || object->path == nullptr) return ask(accessible);
  const auto now = std::chrono::steady_clock::now();
  const void* bus = atspi_get_a11y_bus();
  if (bus != bus_) {
    forget_all();
    bus_ = bus;
  }
  // Expired answers go at each question: what is kept stays a handful.
  for (auto it = known_.begin(); it != known_.end();) {
    if (now - it->second.asked_at < kKeptFor) {
      ++it;
      continue;
    }
    if (it->second.application != nullptr) g_object_unref(it->second.application);
    it = known_.erase(it);
  }
  std::pair<std::string, std::string> key{object->app->bus_name, object->path};
  if (auto found = known_.find(key); found != known_.end()) {
    found->second.asked_at = now;
    return found->second.application != nullptr ? ATSPI_ACCESSIBLE(g_object_ref(found->second.application)) : nullptr;
  }
  AtspiAccessible* application = ask(accessible);
  // Only answers are kept; a failed walk is asked again.
  if (application != nullptr) known_.emplace(std::move(key), Known{ATSPI_ACCESSIBLE(g_object_ref(application)), now});
  return application;
}

}  // namespace tellarine::platform::linux_desktop
