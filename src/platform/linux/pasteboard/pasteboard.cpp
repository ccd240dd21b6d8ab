// The general pasteboard on the GTK clipboard. The text is offered with
// gtk_clipboard_set_with_data rather than gtk_clipboard_set_text because only
// the former says whether the selection could be taken.
#include "platform/linux/pasteboard/pasteboard.hpp"

#include <gtk/gtk.h>

#include <string>

namespace tellarine::platform::linux_desktop {

namespace {

void provide_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void forget_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

class GtkPasteboard final : public Pasteboard {
 public:
  void clear_contents() override { gtk_clipboard_clear(clipboard()); }

  bool set_string(std::string_view text) override {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // Once taken, GTK hands the copy to forget_text when the selection is
    // cleared or another owner takes it; when not taken, the copy stays ours.
    auto* owned = new std::string(text);
    const gboolean taken =
        gtk_clipboard_set_with_data(clipboard(), targets, static_cast<guint>(count), provide_text, forget_text, owned);
    gtk_target_table_free(targets, count);
    if (!taken) {
      delete owned;
      return false;
    }
    // Lets a clipboard manager, where one runs, keep the text after exit.
    gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
    return true;
  }

 private:
  static GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
};

}  // namespace

std::shared_ptr<platform::Pasteboard> make_gtk_pasteboard() { return std::make_shared<GtkPasteboard>(); }

}  // namespace tellarine::platform::linux_desktop
