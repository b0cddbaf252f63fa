#include "desktop/gtk/dialogs.h"

namespace solvane::desktop::gtk {
namespace {

GtkWidget* make_dialog(GtkWindow* parent, GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                       const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

}  // namespace

void GtkDialogs::message(std::string title, std::string text, platform::MessageKind kind) {
  const GtkMessageType type = kind == platform::MessageKind::Error     ? GTK_MESSAGE_ERROR
                              : kind == platform::MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                       : GTK_MESSAGE_INFO;
  GtkWidget* dialog = make_dialog(parent_, type, GTK_BUTTONS_OK, title, text);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void GtkDialogs::confirm(std::string title, std::string text, std::function<void(bool)> answer) {
  using Answer = std::function<void(bool)>;
  GtkWidget* dialog = make_dialog(parent_, GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, title, text);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* pending = static_cast<Answer*>(data);
        if (*pending) {
          // Answer once, then let the dialog go; a second response is ignored.
          Answer done = std::move(*pending);
          *pending = nullptr;
          done(response == GTK_RESPONSE_OK);
        }
        gtk_widget_destroy(GTK_WIDGET(self));
      }),
      new Answer(std::move(answer)), [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace solvane::desktop::gtk
