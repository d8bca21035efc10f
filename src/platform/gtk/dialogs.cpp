// Modal message dialogs.
#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

// Blocks in a nested main loop until the user answers, so other events are still handled
// meanwhile.
void GtkPlatform::show_error_dialog(const ErrorDialog& dialog) {
  // Passing the title through "%s" keeps a percent sign in it from being read as a format
  // directive.
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                          dialog.title.c_str());
  gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
  // The secondary text is parsed as Pango markup, so the text and the link are escaped before they
  // are joined with the anchor tag.
  gchar* text = g_markup_escape_text(dialog.text.c_str(), -1);
  std::string markup = text;
  g_free(text);
  if (dialog.link) {
    gchar* link = g_markup_escape_text(dialog.link->c_str(), -1);
    markup += std::string("\n\n<a href=\"") + link + "\">" + link + "</a>";
    g_free(link);
  }
  gtk_message_dialog_format_secondary_markup(GTK_MESSAGE_DIALOG(box), "%s", markup.c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

}  // namespace kv::platform::gtk
