// The desktop's accessibility switch (org.a11y.Status IsEnabled on the
// session bus) and the accessibility bus's launcher, as the accessibility
// layer asks them.
#pragma once

#include <gio/gio.h>

#include <optional>

namespace tellarine::platform::linux_desktop {

// Keeps IsEnabled in memory, current through the launcher's change signal,
// so that reading it costs no bus request: it is read at every press of the
// shortcut. Main thread (the default GLib main context delivers the signal).
class AccessibilityStatus {
 public:
  AccessibilityStatus();
  ~AccessibilityStatus();
  AccessibilityStatus(const AccessibilityStatus&) = delete;
  AccessibilityStatus& operator=(const AccessibilityStatus&) = delete;

  // Whether the switch is on; false while it is unknown (no session bus, or
  // the launcher did not answer yet).
  bool enabled();
  // The standard request to turn the switch on, sent without waiting.
  void ask_to_enable();
  // Whether the launcher answers the accessibility bus's address in time.
  bool bus_reachable();

 private:
  GDBusConnection* bus();
  // Reads the switch from the launcher (bounded); nothing when it does not
  // answer.
  std::optional<bool> read();
  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer self);

  GDBusConnection* session_ = nullptr;  // a reference to GIO's shared connection
  guint subscription_ = 0;
  std::optional<bool> enabled_;
};

}  // namespace tellarine::platform::linux_desktop
