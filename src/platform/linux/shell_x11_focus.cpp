// The X input focus, asked of the X server directly. Apart from the other
// shell sources because Xlib's macros (Status, None, Bool) clash with our names.
#include <gtk/gtk.h>

#include <gdk/gdkx.h>

#include <optional>

namespace tellarine::platform::gtk {

std::optional<bool> x11_input_focus_within(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !gtk_widget_get_visible(window)) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const ::Window toplevel = gdk_x11_window_get_xid(gdk_window);

  gdk_x11_display_error_trap_push(display);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(xdisplay, &focus, &revert);
  // The focus may sit on a child of the window (a native child widget):
  // walk up to the root.
  bool within = false;
  for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot; ++depth) {
    if (focus == toplevel) {
      within = true;
      break;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(xdisplay, focus, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) break;
    focus = parent;
  }
  if (gdk_x11_display_error_trap_pop(display) != 0) return std::nullopt;
  return within;
}

}  // namespace tellarine::platform::gtk
