// Downloads: where each one lands, and which destinations are taken while they run.
#include "formats/download_name.h"
#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

// Picks a free path for the download and reserves it until the download ends. The webview's own
// directory comes first, then the user's download folder, then the home directory.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto* v = webview_of(webkit_download_get_web_view(download));
  std::filesystem::path directory;
  if (v) directory = v->download_directory;
  if (directory.empty()) {
    const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    directory = d ? d : g_get_home_dir();
  }
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  auto& reserved = state().reserved_downloads;
  const auto path = kv::unique_download_path(
      directory, kv::safe_download_name(suggested ? suggested : ""), [&](const std::filesystem::path& p) {
        // The reservation covers a running download whose file isn't on disk yet. `symlink_status`
        // doesn't follow links, so a dangling link also counts as taken.
        return reserved.count(p.string()) > 0 ||
               std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
      });
  reserved.insert(path.string());
  // The download carries its own copy of the path, which `release_download` later uses as the key
  // to erase.
  g_object_set_data_full(G_OBJECT(download), "kv-destination", g_strdup(path.c_str()), g_free);
  // If a file appears at the path after the check, the download fails rather than replacing it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path.c_str());
  return TRUE;
}

// A download that ended before a destination was chosen has no path attached and nothing to
// release.
void release_download(WebKitDownload* download, gpointer) {
  if (auto* dest = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "kv-destination")))
    state().reserved_downloads.erase(dest);
}

// Needed because "failed" passes an extra error argument, so `release_download` can't be connected
// to it directly.
void on_download_failed(WebKitDownload* download, GError*, gpointer data) {
  release_download(download, data);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(release_download), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace kv::platform::gtk
