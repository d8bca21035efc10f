#include "window/window_manager.h"

#include <cctype>
#include <string_view>
#include <system_error>

#include "assets/local_origin.h"
#include "bridge/names.h"
#include "formats/url.h"
#include "shell/shell.h"
#include "window/placement.h"

namespace kv {

WindowManager::WindowManager(Shell& shell) : shell_(shell) {}

std::string WindowManager::window_origin(const WindowEntry& entry) {
  // An external URL gives its own origin; a path names a page of the local content origin.
  auto url = formats::Url::parse(entry.url);
  if (url && url->origin() != "null") return url->origin();
  return bridge::kLocalOrigin;
}

Result<void> WindowManager::create_configured() {
  for (const auto& entry : shell_.context().config.windows) {
    if (!entry.create) continue;
    if (auto created = create(entry); !created) return created;
  }
  return {};
}

Result<std::filesystem::path> WindowManager::data_directory(platform::Platform& platform,
                                                            const AppConfig& config,
                                                            const WindowEntry& entry) {
  std::filesystem::path dir;
  if (entry.dataDirectory) {
    dir = *entry.dataDirectory;
  } else {
    auto root = platform.known_folder(platform::KnownFolder::LocalData);
    if (!root) return fail("could not find the local data folder");
    dir = *root / config.identifier;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message() + ": " + dir.string());
  return dir;
}

namespace {

constexpr const char* kAllowOriginHeader = "Access-Control-Allow-Origin";

bool has_header(const platform::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return true;
  }
  return false;
}

platform::SchemeResponse not_found() {
  platform::SchemeResponse response;
  response.status = 404;
  response.headers = {{"Content-Type", "text/plain"}};
  const std::string_view text = "Not Found";
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace

// The handler is looked up per request so that a handler installed after the webview exists still
// takes effect; the engine rejects cross-origin reads of a response without an allow-origin header.
platform::SchemeHandler WindowManager::scheme_handler(const platform::SchemeHandler* handler) {
  return [handler](platform::WebviewId webview, platform::SchemeRequest request, platform::SchemeResponder respond) {
    auto with_cors = [respond = std::move(respond)](platform::SchemeResponse response) {
      if (!has_header(response.headers, kAllowOriginHeader)) response.headers.emplace_back(kAllowOriginHeader, "*");
      respond(std::move(response));
    };
    if (*handler)
      (*handler)(webview, std::move(request), std::move(with_cors));
    else
      with_cors(not_found());
  };
}

Result<void> WindowManager::create(const WindowEntry& entry) {
  auto& platform = shell_.platform();
  const auto& context = shell_.context();

  auto data_dir = data_directory(platform, context.config, entry);
  if (!data_dir) return fail(data_dir.error());

  const auto placement = place_window(entry, platform.primary_monitor(), platform.standard_frame_extents());
  platform::WindowOptions options;
  options.label = entry.label;
  options.title = entry.title;
  options.icon = context.window_icon.rgba.empty() ? nullptr : &context.window_icon;
  options.inner_size = placement.inner;
  options.min_inner_size = placement.min_inner;
  options.max_inner_size = placement.max_inner;
  options.position = placement.position;
  options.resizable = entry.resizable;
  options.maximizable = entry.maximizable;
  options.minimizable = entry.minimizable;
  options.closable = entry.closable;
  options.decorations = entry.decorations;
  options.visible = entry.visible;
  options.focus = entry.focus;
  options.skip_taskbar = entry.skipTaskbar;
  options.always_on_top = entry.alwaysOnTop;
  options.fullscreen = entry.fullscreen;
  options.maximized = entry.maximized;

  auto window = platform.create_window(options, [this](platform::WindowId id, const platform::WindowEvent& e) {
    on_event(id, e);
  });
  if (!window) return fail(window.error());
  WindowRecord& record = windows_[*window];
  record.label = entry.label;
  record.id = *window;
  record.webview_label = entry.label;

  platform::WebviewOptions webview;
  webview.label = entry.label;
  webview.url = entry.url;
  webview.data_directory = *data_dir;
  if (auto cache = platform.known_folder(platform::KnownFolder::Cache))
    webview.cache_directory = *cache / context.config.identifier;
  if (auto downloads = platform.known_folder(platform::KnownFolder::Downloads))
    webview.download_directory = *downloads;
  webview.user_agent = entry.userAgent;
  webview.devtools = entry.devtools.value_or(false);
  webview.zoom_hotkeys = entry.zoomHotkeysEnabled;
  webview.javascript = !entry.javascriptDisabled;
  webview.incognito = entry.incognito;
  webview.drag_drop = entry.dragDropEnabled;
  webview.on_page_close = [this](platform::WebviewId id) {
    // A page closing itself takes down only its webview; the window and the loop stay.
    for (auto& [wid, rec] : windows_) {
      if (rec.webview == id) {
        rec.webview.reset();
        shell_.platform().destroy_webview(id);
        shell_.resources().drop_webview(id);
        break;
      }
    }
  };
  if (asset_handler_) {
    webview.schemes.emplace_back(bridge::kAssetScheme, scheme_handler(&asset_handler_));
  } else {
    // The local origin answers with this window's origin as the allowed origin.
    auto own = std::make_shared<platform::SchemeHandler>(assets::local_origin_handler(
        context.assets, bridge::kLocalOrigin, window_origin(entry)));
    webview.schemes.emplace_back(bridge::kAssetScheme,
                                 [own, wrapped = scheme_handler(own.get())](
                                     platform::WebviewId id, platform::SchemeRequest request,
                                     platform::SchemeResponder respond) {
                                   wrapped(id, std::move(request), std::move(respond));
                                 });
  }
  webview.schemes.emplace_back(bridge::kIpcScheme, scheme_handler(&ipc_handler_));
  webview.on_page_load = [this](platform::WebviewId id, const platform::PageLoad& load) {
    if (!page_load_listener_) return;
    if (const auto* record = find_by_webview(id)) page_load_listener_(*record, load);
  };
  if (configure_) {
    configure_(webview, entry);
  } else {
    for (auto& script : shell_.module_and_service_scripts())
      webview.document_scripts.push_back({std::move(script), true});
  }

  auto view = platform.create_webview(*window, webview);
  if (!view) return fail(view.error());
  windows_[*window].webview = *view;
  shell_.resources().open_webview(*view);
  return {};
}

const WindowRecord* WindowManager::find(const std::string& label) const {
  for (const auto& [id, rec] : windows_)
    if (rec.label == label) return &rec;
  return nullptr;
}

const WindowRecord* WindowManager::find_by_webview(platform::WebviewId webview) const {
  for (const auto& [id, rec] : windows_)
    if (rec.webview == webview) return &rec;
  return nullptr;
}

void WindowManager::destroy(const std::string& label) {
  if (const auto* rec = find(label)) {
    const auto id = rec->id;
    if (rec->webview) {
      shell_.platform().destroy_webview(*rec->webview);
      shell_.resources().drop_webview(*rec->webview);
    }
    windows_[id].webview.reset();
    shell_.platform().destroy_window(id);
  }
}

void WindowManager::on_event(platform::WindowId id, const platform::WindowEvent& event) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  using Kind = platform::WindowEvent::Kind;
  const WindowRecord record = it->second;  // the listener may change the table
  if (listener_) listener_(record, event);

  if (event.kind == Kind::CloseRequested) {
    if (close_held_ && close_held_(record.label)) return;
    destroy(record.label);
  } else if (event.kind == Kind::Destroyed) {
    if (record.webview) shell_.resources().drop_webview(*record.webview);
    shell_.resources().drop_window(record.label);
    windows_.erase(id);
    if (windows_.empty()) shell_.platform().quit(0);
  }
}

}  // namespace kv
