// The GTK shell's tray icon: an Ayatana AppIndicator (a StatusNotifierItem)
// whose label beside the icon is the title, whose StatusNotifierItem title is
// the tooltip, and whose menu is exported over D-Bus by the indicator.
#include <libayatana-appindicator/app-indicator.h>

#include <set>

#include "platform/linux/shell/impl.hpp"

namespace tellarine::platform::gtk {
namespace {

// Main thread only. The indicator and its menu live until the process ends.
class GtkTray final : public TrayIcon {
 public:
  GtkTray(AppIndicator* indicator, MenuEventHandler on_menu_event)
      : indicator_(indicator), on_menu_event_(std::move(on_menu_event)) {}

  Status set_title(std::optional<std::string> title) override {
    app_indicator_set_label(indicator_, title ? title->c_str() : "", "");
    return {};
  }

  void chosen(const std::string& item_id) {
    if (!on_menu_event_) return;
    // A copy: the handler may end the loop, or the process.
    auto handler = on_menu_event_;
    handler(item_id);
  }

 private:
  AppIndicator* indicator_;
  MenuEventHandler on_menu_event_;
};

struct ChosenItem {
  std::weak_ptr<GtkTray> tray;
  std::string item_id;
};

// AppIndicator takes icons by name from a folder, not as pixels: the image
// is written there as a PNG, under a "-symbolic" name. The ".symbolic.png"
// copy is the form GTK's icon theme draws in the panel's foreground colour;
// hosts that know no symbolic PNG find the plain one.
Result<std::string> write_icon(const std::string& dir, const std::string& name, const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return Failure{"The tray image has no pixels."};
  }
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    return Failure{"The tray icon's folder could not be created: " + std::string(g_strerror(errno))};
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(image.width), static_cast<int>(image.height),
                                               static_cast<int>(image.width * 4), nullptr, nullptr);
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  std::string failure;
  for (const char* suffix : {".png", ".symbolic.png"}) {
    if (!saved) break;
    const std::string path = dir + "/" + name + suffix;
    // Atomic, so that a second instance never reads half a file.
    if (!g_file_set_contents(path.c_str(), png, static_cast<gssize>(size), &error)) break;
  }
  g_free(png);
  if (error != nullptr) {
    failure = "The tray icon could not be written: " + std::string(error->message);
    g_error_free(error);
    return Failure{failure};
  }
  return dir;
}

}  // namespace

Result<MenuItem> GtkShell::create_menu_item(std::string id, std::string text) {
  if (id.empty()) return Failure{"A menu item needs an id."};
  if (text.empty() || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return Failure{"The menu item " + id + " needs a label in UTF-8."};
  }
  return MenuItem{std::move(id), std::move(text)};
}

Result<TrayMenu> GtkShell::create_menu(std::vector<MenuItem> items) {
  std::set<std::string> ids;
  for (const auto& item : items) {
    if (!ids.insert(item.id).second) return Failure{"The menu has two items with the id " + item.id + "."};
  }
  return TrayMenu{std::move(items)};
}

Result<std::shared_ptr<TrayIcon>> GtkShell::create_tray(TraySettings settings) {
  if (impl_->trays.contains(settings.id)) return Failure{"A tray icon with the id " + settings.id + " exists already."};
  const std::string icon_name = settings.id + "-symbolic";
  auto icon_dir = write_icon(std::string(g_get_user_runtime_dir()) + "/" + impl_->context->identifier + "/tray",
                             icon_name, settings.image);
  if (!icon_dir.ok()) return icon_dir.failure();

  // Works around the indicator's fallback to a status icon (used while no
  // panel hosts StatusNotifier items): it looks for the icon folder in the
  // icon theme's search path with a loop that reads past the path list's
  // end unless it finds the folder. Listed first, the folder is found at once.
  gtk_icon_theme_prepend_search_path(gtk_icon_theme_get_default(), icon_dir->c_str());
  AppIndicator* indicator = app_indicator_new_with_path(settings.id.c_str(), icon_name.c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir->c_str());
  if (indicator == nullptr) return Failure{"The tray icon could not be created."};
  app_indicator_set_title(indicator, settings.tooltip.c_str());
  auto tray = std::make_shared<GtkTray>(indicator, std::move(settings.on_menu_event));

  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : settings.menu.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* chosen = static_cast<ChosenItem*>(data);
          if (auto tray = chosen->tray.lock()) tray->chosen(chosen->item_id);
        }),
        new ChosenItem{tray, item.id}, [](gpointer data, GClosure*) { delete static_cast<ChosenItem*>(data); },
        GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  impl_->trays.emplace(settings.id, tray);
  return std::shared_ptr<TrayIcon>(tray);
}

std::shared_ptr<TrayIcon> GtkShell::tray_by_id(std::string_view id) {
  auto found = impl_->trays.find(id);
  return found == impl_->trays.end() ? nullptr : found->second;
}

}  // namespace tellarine::platform::gtk
