#include "status_notifier_item.hpp"

#include <gio/gio.h>

namespace tellarine::testing {
namespace {

constexpr int TIMEOUT_MS = 5000;

GVariant* call(const std::string& name, const std::string& path, const char* interface, const char* method,
               GVariant* parameters, const char* reply_type) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters,
                                                reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, TIMEOUT_MS, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(std::string name, std::string path)
    : name_(std::move(name)), path_(std::move(path)) {}

std::optional<std::string> StatusNotifierItem::property(const std::string& property) const {
  GVariant* reply = call(name_, path_, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", property.c_str()), "(v)");
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<std::string> text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

std::vector<std::pair<int, std::string>> StatusNotifierItem::menu() const {
  std::vector<std::pair<int, std::string>> items;
  const auto menu_path = property("Menu");
  if (!menu_path) return items;
  GVariant* reply = call(name_, *menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  if (reply == nullptr) return items;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    std::string text;
    if (g_variant_lookup(properties, "label", "&s", &label)) text = label;
    items.emplace_back(id, text);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

bool StatusNotifierItem::click(int id) const {
  const auto menu_path = property("Menu");
  if (!menu_path) return false;
  GVariant* reply = call(name_, *menu_path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace tellarine::testing
