#include "desktop/gtk/clipboard.h"

#include <gtk/gtk.h>

namespace solvane::desktop::gtk {

void GtkSystemClipboard::write_text(std::string text) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
}

void GtkSystemClipboard::read_text(std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        (*callback)(text != nullptr ? std::optional<std::string>(text) : std::nullopt);
      },
      new Done(std::move(done)));
}

}  // namespace solvane::desktop::gtk
