/*
 * Keeps a table from native window id to window record and steers each window from creation to the
 * end of the loop. Creation builds the webview options, makes the window, enters its record, then
 * makes the webview. From then on, native occurrences come back through on_event and page loads
 * through the callbacks set in create, both finding their record in the table. Destruction is
 * two-part: destroy asks the platform, and the record leaves the table when the platform reports
 * Destroyed. Resource tables, when set, are opened and dropped alongside.
 */
#include "window/window_manager.h"

#include <string_view>
#include <system_error>

#include "assets/local_origin.h"
#include "common/log.h"
#include "config/names.h"
#include "formats/url.h"
#include "platform/headers.h"
#include "window/browser_arguments.h"
#include "window/placement.h"

namespace kv {

// The platform and the context are held by reference, so both must outlive the manager; the setup
// is owned.
WindowManager::WindowManager(platform::Platform& platform, const AppContext& context, WebviewSetup setup)
    : platform_(platform), context_(context), setup_(std::move(setup)), recovery_(platform) {}

std::string WindowManager::window_origin(const WindowEntry& entry) {
  // An external URL gives its own origin; a path names a page of the local content origin.
  auto url = formats::Url::parse(entry.url);
  // An opaque origin serialises as "null", which no page could be matched against, so such a URL
  // gets the local origin just as an unparsable path does.
  if (url && url->origin() != "null") return url->origin();
  return bridge::kLocalOrigin;
}

Result<void> WindowManager::create_configured() {
  // The first failure ends the loop and is returned; windows created before it stay in the table.
  for (const auto& entry : context_.config.windows) {
    if (!entry.create) continue;
    if (auto created = create(entry); !created) return created;
  }
  return {};
}

Result<std::filesystem::path> WindowManager::data_directory(platform::Platform& platform,
                                                            const AppConfig& config,
                                                            const WindowEntry& entry) {
  std::filesystem::path dir;
  // An entry's own directory is taken as it stands, without the identifier; with the default, one
  // identifier shares one directory among its windows.
  if (entry.data_directory) {
    dir = *entry.data_directory;
  } else {
    auto root = platform.known_folder(platform::KnownFolder::LocalData);
    if (!root) return fail("could not find the local data folder");
    dir = *root / config.identifier;
  }
  // The error_code overload turns a failure into a Result instead of an exception. A directory
  // that already exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message() + ": " + dir.string());
  return dir;
}

namespace {

platform::SchemeResponse not_found() {
  platform::SchemeResponse response;
  response.status = 404;
  response.headers = {{platform::kContentTypeHeader, "text/plain"}};
  const std::string_view text = "Not Found";
  response.body.assign(text.begin(), text.end());
  return response;
}

// Answers with `*handler` (404 while it is empty), adding "*" as the allowed origin to responses
// that name none: the engine rejects cross-origin reads of a response without one. The handler is
// looked up per request so that one installed after the webview exists still takes effect.
platform::SchemeHandler allowing_cross_origin(const platform::SchemeHandler* handler) {
  // Only the pointer is captured, so the handler it points to must live as long as the webview can
  // make requests.
  return [handler](platform::WebviewId webview, platform::SchemeRequest request,
                   platform::SchemeResponder respond) {
    auto with_cors = [respond = std::move(respond)](platform::SchemeResponse response) {
      // A response that already names an allowed origin keeps it, so a handler can be stricter
      // than "*".
      if (!platform::find_header(response.headers, platform::kAllowOriginHeader))
        response.headers.emplace_back(platform::kAllowOriginHeader, "*");
      respond(std::move(response));
    };
    if (*handler)
      (*handler)(webview, std::move(request), std::move(with_cors));
    else
      with_cors(not_found());
  };
}

// The same for a handler of the webview's own.
platform::SchemeHandler allowing_cross_origin(platform::SchemeHandler handler) {
  // The inner wrapper holds a raw pointer, so the handler needs a fixed address and an owner.
  // Capturing `own` next to the wrapper gives both: copies of the returned lambda share one
  // handler, which lives until the last copy is gone.
  auto own = std::make_shared<platform::SchemeHandler>(std::move(handler));
  return [own, wrapped = allowing_cross_origin(own.get())](
             platform::WebviewId id, platform::SchemeRequest request, platform::SchemeResponder respond) {
    wrapped(id, std::move(request), std::move(respond));
  };
}

}  // namespace

Result<void> WindowManager::create(const WindowEntry& entry) {
  auto& platform = platform_;
  const auto& context = context_;

  // The data directory and the browser arguments are settled before the window is made, so a
  // failure in either leaves no window behind.
  auto data_dir = data_directory(platform, context.config, entry);
  if (!data_dir) return fail(data_dir.error());
  platform::WebviewOptions webview;
  auto arguments = browser_arguments(entry.additional_browser_args, webview.autoplay, entry.proxy_url);
  if (!arguments) return fail(arguments.error());
  webview.browser_arguments = std::move(*arguments);

  const auto placement = place_window(entry, platform.primary_monitor(), platform.standard_frame_extents());
  const auto options =
      window_options(entry, placement, context.window_icon.rgba.empty() ? nullptr : &context.window_icon);

  // An event raised while create_window is still running finds no record for its id, and on_event
  // drops it.
  auto window = platform.create_window(
      options, [this](platform::WindowId id, const platform::WindowEvent& e) { on_event(id, e); });
  if (!window) return fail(window.error());
  log::startup_step("window created");
  WindowRecord& record = windows_[*window];
  record.label = entry.label;
  record.id = *window;
  record.webview_label = entry.label;

  webview.label = entry.label;
  webview.url = entry.url;
  webview.data_directory = *data_dir;
  // Unlike the data directory, the cache and download folders are optional: when one is unknown,
  // the option keeps its default and creation goes on.
  if (auto cache = platform.known_folder(platform::KnownFolder::Cache))
    webview.cache_directory = *cache / context.config.identifier;
  if (auto downloads = platform.known_folder(platform::KnownFolder::Downloads))
    webview.download_directory = *downloads;
  webview.user_agent = entry.user_agent;
  webview.devtools = entry.devtools.value_or(false);
  webview.zoom_hotkeys = entry.zoom_hotkeys_enabled;
  webview.javascript = !entry.javascript_disabled;
  webview.incognito = entry.incognito;
  webview.drag_drop = entry.drag_drop_enabled;
  webview.on_page_close = [this](platform::WebviewId id) {
    // A page closing itself takes down only its webview; the window and the loop stay.
    for (auto& [wid, rec] : windows_) {
      if (rec.webview == id) {
        // Cleared before the platform call, so a lookup made during the destruction no longer
        // finds this webview.
        rec.webview.reset();
        platform_.destroy_webview(id);
        if (resources_) resources_->drop_webview(id);
        break;
      }
    }
  };
  // The choice is made once per webview. One created while a handler is set refers to the member
  // itself and follows later replacements; one created earlier keeps the local origin handler.
  if (asset_handler_) {
    webview.schemes.emplace_back(bridge::kAssetScheme, allowing_cross_origin(&asset_handler_));
  } else {
    // The local origin answers with this window's origin as the allowed origin.
    webview.schemes.emplace_back(bridge::kAssetScheme,
                                 allowing_cross_origin(assets::local_origin_handler(
                                     context.assets, bridge::kLocalOrigin, window_origin(entry))));
  }
  for (const auto& [name, handler] : setup_.schemes)
    webview.schemes.emplace_back(name, allowing_cross_origin(handler));
  webview.on_page_load = [this](platform::WebviewId id, const platform::PageLoad& load) {
    log::startup_step(load.stage == platform::PageLoad::Stage::Started     ? "page load started"
                      : load.stage == platform::PageLoad::Stage::Committed ? "page load committed"
                                                                           : "page load finished");
    // The setup's hook is read through `this` at each load and runs even when no record matches.
    // Of the listeners after it, page_replaced_ comes first on a commit, so the old page's state
    // can be let go before the general listener runs.
    if (setup_.on_page_load) setup_.on_page_load(id, load);
    const auto* record = find_by_webview(id);
    if (!record) return;
    if (load.stage == platform::PageLoad::Stage::Committed && page_replaced_) page_replaced_(*record);
    if (page_load_listener_) page_load_listener_(*record, load);
  };
  if (setup_.document_scripts)
    for (auto& script : setup_.document_scripts(entry, webview.label))
      webview.document_scripts.push_back(std::move(script));
  webview.on_message = setup_.on_message;
  webview.message_world = setup_.message_world;

  recovery_.attach(webview, entry.url);

  auto view = platform.create_webview(*window, webview);
  if (!view) return fail(view.error());
  log::startup_step("webview created, page requested");
  // on_page_load finds its record by this id, so the two listeners hear only loads reported after
  // this assignment. Backends report loads from the loop, not from within create_webview.
  windows_[*window].webview = *view;
  if (resources_) resources_->open_webview(*view);
  return {};
}

const WindowRecord* WindowManager::find(const std::string& label) const {
  // Should two windows share a label, the one with the lowest id wins. The pointer leads into the
  // table and dies with the record.
  for (const auto& [id, rec] : windows_)
    if (rec.label == label) return &rec;
  return nullptr;
}

std::optional<WebviewOwner> WindowManager::owner(platform::WebviewId webview) const {
  const auto* record = find_by_webview(webview);
  if (!record) return std::nullopt;
  return WebviewOwner{record->label, record->webview_label};
}

std::optional<platform::WebviewId> WindowManager::labelled(const std::string& webview_label) const {
  // A window whose webview has closed itself keeps its webview label, so the label alone is not
  // enough for a match.
  for (const auto& [id, record] : windows_)
    if (record.webview && record.webview_label == webview_label) return record.webview;
  return std::nullopt;
}

const WindowRecord* WindowManager::find_by_webview(platform::WebviewId webview) const {
  // An empty optional equals no id, so windows without a webview are passed over.
  for (const auto& [id, rec] : windows_)
    if (rec.webview == webview) return &rec;
  return nullptr;
}

void WindowManager::destroy(const std::string& label) {
  if (const auto* rec = find(label)) {
    // Copied because destroy_window may report Destroyed before it returns, and on_event then
    // erases the record that `rec` points to.
    const auto id = rec->id;
    if (rec->webview) {
      platform_.destroy_webview(*rec->webview);
      if (resources_) resources_->drop_webview(*rec->webview);
    }
    // With the webview cleared, the Destroyed branch of on_event does not drop its resources a
    // second time.
    windows_[id].webview.reset();
    platform_.destroy_window(id);
  }
}

void WindowManager::request_close(const std::string& label) {
  if (const auto* rec = find(label))
    on_event(rec->id, platform::WindowEvent(platform::WindowEvent::Kind::CloseRequested));
}

void WindowManager::on_event(platform::WindowId id, const platform::WindowEvent& event) {
  auto it = windows_.find(id);
  // Events for a window that has already left the table are ignored.
  if (it == windows_.end()) return;
  using Kind = platform::WindowEvent::Kind;
  const WindowRecord record = it->second;  // the listeners may change the table
  // The shell's own window listeners run first (the close hold among them); pages hear of the
  // occurrence after that, the close request whether it was held or not.
  const bool held = event.kind == Kind::CloseRequested && close_held_ && close_held_(record.label);
  if (listener_) listener_(record, event);
  if (emitter_) emitter_(record, event);

  if (event.kind == Kind::CloseRequested) {
    // destroy looks the label up again, so nothing happens if a listener has already destroyed the
    // window.
    if (!held) destroy(record.label);
  } else if (event.kind == Kind::Destroyed) {
    // Reached with a webview when the window went away without destroy(), for instance when the
    // platform closed it by itself.
    if (resources_ && record.webview) resources_->drop_webview(*record.webview);
    if (resources_) resources_->drop_window(record.label);
    windows_.erase(id);
    // With two windows, the first Destroyed leaves one record and the loop goes on; the second
    // empties the table and ends it with code 0.
    if (windows_.empty()) platform_.quit(0);
  }
}

}  // namespace kv
