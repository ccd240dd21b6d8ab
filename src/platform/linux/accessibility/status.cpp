// The accessibility switch, followed from the launcher's announcements.
#include "platform/linux/accessibility/status.hpp"

#include <cstring>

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

AccessibilityStatus::~AccessibilityStatus() {
  if (session_ == nullptr) return;
  g_dbus_connection_signal_unsubscribe(session_, properties_);
  g_dbus_connection_signal_unsubscribe(session_, owner_);
  // Announcements already queued, and the subscriptions' own clean-up, run here.
  take_announcements();
  g_main_context_unref(context_);
  g_object_unref(session_);
}

GDBusConnection* AccessibilityStatus::bus() {
  if (session_ != nullptr) return session_;
  session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (session_ == nullptr) return nullptr;
  // Subscribed before the first question: the daemon takes the match rules
  // first, so no change after that answer goes unannounced.
  context_ = g_main_context_new();
  g_main_context_push_thread_default(context_);
  properties_ = g_dbus_connection_signal_subscribe(session_, kBusName, "org.freedesktop.DBus.Properties",
                                                   "PropertiesChanged", kBusPath, kStatusInterface,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, &AccessibilityStatus::on_properties,
                                                   this, nullptr);
  owner_ = g_dbus_connection_signal_subscribe(session_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                              "NameOwnerChanged", "/org/freedesktop/DBus", kBusName,
                                              G_DBUS_SIGNAL_FLAGS_NONE, &AccessibilityStatus::on_owner, this, nullptr);
  g_main_context_pop_thread_default(context_);
  return session_;
}

void AccessibilityStatus::take_announcements() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

bool AccessibilityStatus::enabled() {
  if (bus() == nullptr) return false;
  take_announcements();
  if (!known_) known_ = ask();
  return known_.value_or(false);
}

std::optional<bool> AccessibilityStatus::ask() {
  GVariant* reply = g_dbus_connection_call_sync(session_, kBusName, kBusPath, "org.freedesktop.DBus.Properties", "Get",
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

void AccessibilityStatus::ask_to_enable() {
  GDBusConnection* connection = bus();
  if (connection == nullptr) return;
  known_.reset();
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

void AccessibilityStatus::on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                        GVariant* parameters, gpointer data) {
  auto* self = static_cast<AccessibilityStatus*>(data);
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

void AccessibilityStatus::on_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                   gpointer data) {
  // A new launcher, or none: what the old one said no longer holds.
  static_cast<AccessibilityStatus*>(data)->known_.reset();
}

}  // namespace tellarine::platform::linux_desktop
