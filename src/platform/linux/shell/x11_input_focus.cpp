// The X input focus, asked of the X server directly. Apart from the other
// shell sources because Xlib's macros (Status, None, Bool) clash with our names.
#include <gtk/gtk.h>

#include <gdk/gdkx.h>

#include <optional>

#include "platform/linux/x11/input_focus.hpp"

namespace tellarine::platform::gtk {

std::optional<bool> x11_input_focus_within(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !gtk_widget_get_visible(window)) return false;
  const ::Window toplevel = gdk_x11_window_get_xid(gdk_window);

  gdk_x11_display_error_trap_push(display);
  const bool within = linux_desktop::find_from_input_focus(
      gdk_x11_display_get_xdisplay(display), [&](unsigned long focused) { return focused == toplevel; });
  if (gdk_x11_display_error_trap_pop(display) != 0) return std::nullopt;
  return within;
}

}  // namespace tellarine::platform::gtk
