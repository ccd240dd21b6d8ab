// Asking the accessibility bus for a connection's process once.
#include "platform/linux/accessibility/bus_pids.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

// Applications come and go over a long session; their names are never reused.
constexpr std::size_t kMostKept = 256;

std::optional<std::int32_t> ask(AtspiAccessible* application) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(application, &error);
  const bool failed = error != nullptr;
  g_clear_error(&error);
  if (failed || pid == 0 || pid > 0x7fffffff) return std::nullopt;
  return static_cast<std::int32_t>(pid);
}

}  // namespace

std::optional<std::int32_t> BusProcesses::of(AtspiAccessible* application) {
  const AtspiObject* object = ATSPI_OBJECT(application);
  const char* name = object->app != nullptr ? object->app->bus_name : nullptr;
  // Only a unique name stays with one connection.
  if (name == nullptr || name[0] != ':') return ask(application);
  const void* bus = atspi_get_a11y_bus();
  if (bus != bus_ || known_.size() >= kMostKept) {
    known_.clear();
    bus_ = bus;
  }
  if (auto found = known_.find(name); found != known_.end()) return found->second;
  auto pid = ask(application);
  if (pid) known_.emplace(name, *pid);
  return pid;
}

}  // namespace tellarine::platform::linux_desktop
