// The accessibility switch as the layer knows it, against the real bus
// launcher of the test services, switched by another process.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include "platform/linux/accessibility_switch.hpp"
#include "support/atspi_desktop.hpp"
#include "support/desktop_services.hpp"
#include "support/glib_pump.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

TEST(AccessibilitySwitch, FollowsTheSwitchWhoeverTurnsIt) {
  TELLARINE_REQUIRE_SERVICE(testing::set_accessibility_enabled(true), "accessibility bus");
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  AccessibilitySwitch known;
  EXPECT_EQ(known.enabled(bus, 500), std::optional<bool>(true));
  // Another process turns it: the launcher's announcement reaches the reading.
  for (bool wanted : {false, true, false}) {
    SCOPED_TRACE(wanted);
    ASSERT_TRUE(testing::set_accessibility_enabled(wanted));
    EXPECT_TRUE(testing::pump_until([&] { return known.enabled(bus, 500) == std::optional<bool>(wanted); }));
  }
  // A request of our own is seen by the very next reading.
  known.forget();
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_EQ(known.enabled(bus, 500), std::optional<bool>(true));
  g_object_unref(bus);
}

}  // namespace
}  // namespace tellarine::platform::linux_desktop
