// A capture and an insertion while the accessibility bus launcher does not
// answer, as on a loaded machine where its answer comes late: the reading
// must not hang on it, nor fail for it, once the switch is known.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <memory>
#include <string>

#include "insertion/insertion.hpp"
#include "insertion/target.hpp"
#include "platform/linux/accessibility/accessibility.hpp"
#include "support/atspi_desktop.hpp"
#include "support/desktop_services.hpp"
#include "support/fields_app.hpp"
#include "support/glib_pump.hpp"

namespace tellarine::insertion {
namespace {

// The process that owns `name` on the session bus, or 0.
pid_t owner_of(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 0;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

// Stopped for the life of the object, the launcher answers nothing.
class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) { stopped_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0; }
  ~Stopped() {
    if (stopped_) ::kill(pid_, SIGCONT);
  }
  bool ok() const { return stopped_; }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

TEST(BusyLauncher, TheTranscriptGoesInWhileTheLauncherDoesNotAnswer) {
  TELLARINE_REQUIRE_DISPLAY();
  TELLARINE_REQUIRE_SERVICE(testing::set_accessibility_enabled(true), "accessibility bus");
  platform::Services services;
  services.accessibility = platform::linux_desktop::make_linux_accessibility();
  ASSERT_TRUE(testing::pump_until([&] { return services.accessibility->is_process_trusted(); }));
  testing::FieldsApp app;
  ASSERT_TRUE(app.ok());
  ASSERT_TRUE(app.focus("entry"));
  ASSERT_TRUE(app.set("entry", "Hello world", 5, 5));
  ASSERT_TRUE(testing::pump_until([&] {
    auto captured = capture_target(services);
    return captured.ok() && captured_target()->location == 5;
  }));

  {
    Stopped launcher(owner_of("org.a11y.Bus"));
    ASSERT_TRUE(launcher.ok()) << "the accessibility bus launcher could not be stopped";
    auto inserted = insert(services, ", dear");
    ASSERT_TRUE(inserted.ok()) << inserted.message();
    EXPECT_EQ(inserted.value(), Insertion::SelectedText);
  }
  auto state = app.get("entry");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->text, "Hello, dear world");
  captured_target().reset();
}

}  // namespace
}  // namespace tellarine::insertion
