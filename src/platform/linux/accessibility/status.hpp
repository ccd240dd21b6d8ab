// The desktop's accessibility switch (org.a11y.Status IsEnabled of the
// accessibility bus launcher on the session bus) and the launcher itself, as
// the accessibility layer asks them.
#pragma once

#include <gio/gio.h>

#include <optional>

namespace tellarine::platform::linux_desktop {

// Keeps IsEnabled in memory, current through the launcher's announcements,
// so that reading it at every press of the shortcut and before every
// insertion costs no round trip through the session bus and the launcher's
// process (several milliseconds on a loaded machine, and a late answer once
// read as "off"). A launcher that goes away takes what is known with it.
// One thread at a time (the main thread).
class AccessibilityStatus {
 public:
  AccessibilityStatus() = default;
  ~AccessibilityStatus();
  AccessibilityStatus(const AccessibilityStatus&) = delete;
  AccessibilityStatus& operator=(const AccessibilityStatus&) = delete;

  // Whether the switch is on, as last announced; asked of the launcher
  // (bounded) when nothing is known. False when the launcher does not answer.
  bool enabled();
  // The standard request to turn the switch on, sent without waiting. The
  // next reading asks again, so that it sees the request (requests on one
  // connection are delivered in order).
  void ask_to_enable();
  // Whether the launcher answers the accessibility bus's address in time.
  bool bus_reachable();

 private:
  // The session bus, followed from its first use on.
  GDBusConnection* bus();
  std::optional<bool> ask();
  void take_announcements();
  static void on_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                            gpointer self);
  static void on_owner(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       gpointer self);

  std::optional<bool> known_;
  // The announcements arrive in a context of their own, taken at each
  // reading, so that they never run in the middle of the application's loop.
  GMainContext* context_ = nullptr;
  GDBusConnection* session_ = nullptr;  // a reference to GIO's shared connection
  guint properties_ = 0;
  guint owner_ = 0;
};

}  // namespace tellarine::platform::linux_desktop
