// Whether the desktop's accessibility is on (org.a11y.Status IsEnabled of the
// accessibility bus launcher), known from the launcher's own announcements
// instead of asked at every reading. Asking costs a round trip through the
// session bus and the launcher's process: several milliseconds on a loaded
// machine, at every press and before every insertion. The launcher announces
// each change (PropertiesChanged), and a launcher that goes away takes what is
// known with it.
#pragma once

#include <gio/gio.h>

#include <optional>

namespace tellarine::platform::linux_desktop {

// One thread at a time (the accessibility layer's, the main thread).
class AccessibilitySwitch {
 public:
  AccessibilitySwitch() = default;
  ~AccessibilitySwitch();
  AccessibilitySwitch(const AccessibilitySwitch&) = delete;
  AccessibilitySwitch& operator=(const AccessibilitySwitch&) = delete;

  // The switch as last announced; asked of the launcher (within `timeout_ms`)
  // when nothing is known. Nothing when the launcher does not answer in time.
  std::optional<bool> enabled(GDBusConnection* session, int timeout_ms);

  // Our own request to change it went out: the next reading asks, so that it
  // sees the request (requests on one connection are delivered in order).
  void forget() { known_.reset(); }

 private:
  bool follow(GDBusConnection* session);
  void take_announcements();
  static void on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                            gpointer self);
  static void on_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       gpointer self);

  std::optional<bool> known_;
  // The announcements arrive in a context of their own, taken at each reading,
  // so that they never run in the middle of the application's own loop.
  GMainContext* context_ = nullptr;
  GDBusConnection* session_ = nullptr;
  guint properties_ = 0;
  guint owner_ = 0;
};

}  // namespace tellarine::platform::linux_desktop
