// Following the accessibility switch from the launcher's announcements.
#include "platform/linux/accessibility_switch.hpp"

#include <cstring>

namespace tellarine::platform::linux_desktop {
namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";

std::optional<bool> ask(GDBusConnection* session, int timeout_ms) {
  GVariant* reply = g_dbus_connection_call_sync(session, kBusName, kBusPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kStatus, "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> on;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return on;
}

}  // namespace

AccessibilitySwitch::~AccessibilitySwitch() {
  if (session_ == nullptr) return;
  g_dbus_connection_signal_unsubscribe(session_, properties_);
  g_dbus_connection_signal_unsubscribe(session_, owner_);
  // Announcements already queued, and the subscriptions' own clean-up, run here.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
  g_object_unref(session_);
}

bool AccessibilitySwitch::follow(GDBusConnection* session) {
  if (session_ != nullptr) return session_ == session;
  session_ = G_DBUS_CONNECTION(g_object_ref(session));
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  properties_ = g_dbus_connection_signal_subscribe(session_, kBusName, "org.freedesktop.DBus.Properties",
                                                   "PropertiesChanged", kBusPath, kStatus, G_DBUS_SIGNAL_FLAGS_NONE,
                                                   &AccessibilitySwitch::on_properties, this, nullptr);
  owner_ = g_dbus_connection_signal_subscribe(session_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                              "NameOwnerChanged", "/org/freedesktop/DBus", kBusName,
                                              G_DBUS_SIGNAL_FLAGS_NONE, &AccessibilitySwitch::on_owner, this, nullptr);
  g_main_context_pop_thread_default(context_);
  return true;
}

void AccessibilitySwitch::take_announcements() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

std::optional<bool> AccessibilitySwitch::enabled(GDBusConnection* session, int timeout_ms) {
  // Subscribed before the first question: the daemon takes the match rules
  // first, so no change after that answer goes unannounced.
  if (!follow(session)) return ask(session, timeout_ms);
  take_announcements();
  if (!known_) known_ = ask(session, timeout_ms);
  return known_;
}

void AccessibilitySwitch::on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                        GVariant* parameters, gpointer data) {
  auto* self = static_cast<AccessibilitySwitch*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
    self->known_.reset();
    return;
  }
  GVariant* changed = g_variant_get_child_value(parameters, 1);
  gboolean on = FALSE;
  if (g_variant_lookup(changed, "IsEnabled", "b", &on)) self->known_ = on != FALSE;
  g_variant_unref(changed);
  GVariant* invalidated = g_variant_get_child_value(parameters, 2);
  gsize count = 0;
  const gchar** names = g_variant_get_strv(invalidated, &count);
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(names[i], "IsEnabled") == 0) self->known_.reset();
  }
  g_free(names);
  g_variant_unref(invalidated);
}

void AccessibilitySwitch::on_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                   gpointer data) {
  // A new launcher, or none: what the old one said no longer holds.
  static_cast<AccessibilitySwitch*>(data)->known_.reset();
}

}  // namespace tellarine::platform::linux_desktop
