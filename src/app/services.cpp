// Wiring of the real platform services.
#include "app/services.hpp"

#include "runtime/clock.hpp"

namespace tellarine::app {

platform::Services make_services() {
  platform::Services services;
  services.clock = runtime::system_clock();
  return services;
}

}  // namespace tellarine::app
