// The floor: the least a GTK + WebKitGTK program does to show a page. A window, a webview with
// the engine's defaults (sandbox on, as in the program), load argv[1], report, quit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bench_report.h"

static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED) startup_step("page load started");
  if (event == WEBKIT_LOAD_COMMITTED) startup_step("page load committed");
  if (event != WEBKIT_LOAD_FINISHED) return;
  startup_step("page load finished");
  report_first_load();
  gtk_main_quit();
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  startup_step("toolkit starting");
  gtk_init(&argc, &argv);
  startup_step("toolkit ready");
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  startup_step("webview created, page requested");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
