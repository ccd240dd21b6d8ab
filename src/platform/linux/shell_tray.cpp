// The GTK shell's tray icon: an Ayatana AppIndicator whose label is the title.
#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/shell_impl.hpp"

namespace tellarine::platform::gtk {
namespace {

// Main thread only. The indicator lives until the process ends.
class GtkTray final : public TrayIcon {
 public:
  explicit GtkTray(AppIndicator* indicator) : indicator_(indicator) {}

  Status set_title(std::optional<std::string> title) override {
    app_indicator_set_label(indicator_, title ? title->c_str() : "", "");
    return {};
  }

 private:
  AppIndicator* indicator_;
};

}  // namespace

std::shared_ptr<TrayIcon> GtkShell::create_tray(const std::string& id) {
  if (auto found = impl_->trays.find(id); found != impl_->trays.end()) return found->second;
  AppIndicator* indicator =
      app_indicator_new(id.c_str(), "audio-input-microphone", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  auto tray = std::make_shared<GtkTray>(indicator);
  impl_->trays.emplace(id, tray);
  return tray;
}

std::shared_ptr<TrayIcon> GtkShell::tray_by_id(std::string_view id) {
  auto found = impl_->trays.find(id);
  return found == impl_->trays.end() ? nullptr : found->second;
}

}  // namespace tellarine::platform::gtk
