// The accessibility switch as the layer knows it, against the real bus
// launcher of the test services, switched by another process.
#include <gtest/gtest.h>

#include "platform/linux/accessibility/status.hpp"
#include "support/atspi_desktop.hpp"
#include "support/desktop_services.hpp"
#include "support/glib_pump.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

TEST(AccessibilityStatus, FollowsTheSwitchWhoeverTurnsItAndSeesItsOwnRequestAtOnce) {
  TELLARINE_REQUIRE_SERVICE(testing::set_accessibility_enabled(true), "accessibility bus");
  AccessibilityStatus status;
  EXPECT_TRUE(status.enabled());
  // Another process turns it: the launcher's announcement reaches the reading.
  for (bool wanted : {false, true, false}) {
    SCOPED_TRACE(wanted);
    ASSERT_TRUE(testing::set_accessibility_enabled(wanted));
    EXPECT_TRUE(testing::pump_until([&] { return status.enabled() == wanted; }));
  }
  // A request of our own is seen by the very next reading, before any
  // announcement of it could have been taken.
  status.ask_to_enable();
  EXPECT_TRUE(status.enabled());
}

}  // namespace
}  // namespace tellarine::platform::linux_desktop
