// The accessibility switch, kept in memory.
#include "platform/linux/accessibility_status.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

// The bound on each question to the session bus about the accessibility bus.
// The bus launcher answers from memory, but the answer crosses two processes
// and GDBus's worker thread: on a loaded machine 0.15 s (the bound on
// requests to other applications) ran out now and then, and a trust check
// that times out tells the user to allow what is allowed already.
constexpr int kStatusTimeoutMs = 500;

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";

}  // namespace

AccessibilityStatus::AccessibilityStatus() {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return;
  // Subscribed before the first reading, so that no change falls between.
  subscription_ = g_dbus_connection_signal_subscribe(connection, kBusName, "org.freedesktop.DBus.Properties",
                                                     "PropertiesChanged", kBusPath, kStatusInterface,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, &AccessibilityStatus::on_changed, this,
                                                     nullptr);
  enabled_ = read();
}

AccessibilityStatus::~AccessibilityStatus() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(session_, subscription_);
  if (session_ != nullptr) g_object_unref(session_);
}

bool AccessibilityStatus::enabled() {
  // Unknown only when the launcher did not answer at start (it may have been
  // starting): ask again, bounded, until it has answered once.
  if (!enabled_) enabled_ = read();
  return enabled_.value_or(false);
}

GDBusConnection* AccessibilityStatus::bus() {
  if (session_ == nullptr) session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return session_;
}

std::optional<bool> AccessibilityStatus::read() {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(connection, kBusName, kBusPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kStatusInterface, "IsEnabled"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kStatusTimeoutMs,
                                                nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> on;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return on;
}

void AccessibilityStatus::on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  GVariant* changed = g_variant_get_child_value(parameters, 1);
  gboolean on = FALSE;
  if (g_variant_lookup(changed, "IsEnabled", "b", &on)) static_cast<AccessibilityStatus*>(self)->enabled_ = on != FALSE;
  g_variant_unref(changed);
}

void AccessibilityStatus::ask_to_enable() {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return;
  g_dbus_connection_call(connection, kBusName, kBusPath, "org.freedesktop.DBus.Properties", "Set",
                         g_variant_new("(ssv)", kStatusInterface, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

bool AccessibilityStatus::bus_reachable() {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(connection, kBusName, kBusPath, "org.a11y.Bus", "GetAddress", nullptr,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kStatusTimeoutMs,
                                                nullptr, nullptr);
  if (reply == nullptr) return false;
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  const bool reachable = address != nullptr && address[0] != '\0';
  g_variant_unref(reply);
  return reachable;
}

}  // namespace tellarine::platform::linux_desktop
