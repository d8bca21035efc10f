// Webviews: web contexts, document scripts, the page's message handler, loads and scripts.
#include <dlfcn.h>
#include <unistd.h>

#include <iostream>

#include "platform/gtk/backend.h"

namespace kv::platform::gtk {

// The engine's runtime package on Debian-based systems, named in the missing-runtime dialog.
constexpr const char* kRuntimePackage = "libwebkit2gtk-4.1-0";
constexpr const char* kMissingRuntimeTitle = "Error";
constexpr const char* kMissingRuntimeText =
    "Could not find the WebKitGTK runtime.\n\n"
    "Make sure the package libwebkit2gtk-4.1-0 is installed, or install it with your system's "
    "package manager.\n\n"
    "The web content process (WebKitWebProcess) could not be found or started.";

// The folder that holds WebKit's helper processes, next to the library that this program loaded.
std::optional<std::filesystem::path> web_process_path() {
  // dladdr maps the address of a WebKit function back to the shared library it was loaded from. A
  // library at /usr/lib/x/libwebkit2gtk-4.1.so.0 gives /usr/lib/x/webkit2gtk-4.1/WebKitWebProcess.
  // The path is only built here; create_webview tests whether it can be run.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&webkit_web_view_new), &info) || !info.dli_fname) return std::nullopt;
  return std::filesystem::path(info.dli_fname).parent_path() / "webkit2gtk-4.1" / "WebKitWebProcess";
}

// Pinch zoom is the only zoom gesture the engine has on its own; it is swallowed when zoom is off.
gboolean swallow_pinch(GtkWidget*, GdkEvent* event, gpointer) {
  // TRUE ends the signal emission, so the view does not get the pinch; other events return FALSE
  // and go on as usual. create_webview connects this only when zoom_hotkeys is off.
  return event->type == GDK_TOUCHPAD_PINCH ? TRUE : FALSE;
}

// ---- Webview signal handlers -----------------------------------------------------------------

WebviewData* webview_of(WebKitWebView* view) {
  // The pointer is borrowed. create_webview attaches it and release_webview clears it, so a view
  // that outlives its record yields null here and callers must check for that.
  if (!view) return nullptr;
  return static_cast<WebviewData*>(g_object_get_data(G_OBJECT(view), "kv-webview"));
}

// Turns the engine's load events into PageLoad reports. A normal load gives Started, Committed and
// Finished, while redirects and the shell's own failure page are filtered out.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* v = static_cast<WebviewData*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    // The request flag is consumed by the first load that starts after it was set, and the loading
    // flag then covers that load up to its finish. With a single flag, a later ordinary load could
    // not be told from the alternate one.
    v->alternate_loading = v->alternate_requested;
    v->alternate_requested = false;
    v->load_failed = false;
  }
  if (v->alternate_loading) {
    // The shell's failed-load page stands in for the failed navigation; it is no page load.
    if (event == WEBKIT_LOAD_FINISHED) v->alternate_loading = false;
    // Returning here keeps the failure page from setting loaded_once, from the server error check
    // and from on_page_load.
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED && !v->load_failed) check_server_error(v);
  // Must come before the stage is chosen below, where whatever is neither started nor committed
  // counts as Finished.
  if (event == WEBKIT_LOAD_REDIRECTED) return;
  if (event == WEBKIT_LOAD_FINISHED) v->loaded_once = true;
  const char* uri = webkit_web_view_get_uri(view);
  const auto stage = event == WEBKIT_LOAD_STARTED     ? PageLoad::Stage::Started
                     : event == WEBKIT_LOAD_COMMITTED ? PageLoad::Stage::Committed
                                                      : PageLoad::Stage::Finished;
  PageLoad load{stage, uri ? uri : ""};
  if (v->options.on_page_load) v->options.on_page_load(v->id, load);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no new windows: the request is dropped and the page stays where it is
}

void on_page_close(WebKitWebView*, gpointer data) {
  auto* v = static_cast<WebviewData*>(data);
  if (!v->options.on_page_close) return;
  // Not from inside the engine's own signal: the handler destroys this very webview.
  const auto id = v->id;
  // The callback and the id are copied into the posted task, so the task does not need the record,
  // which may be released before it runs.
  auto callback = v->options.on_page_close;
  v->platform->post([callback, id] { callback(id); });
}

// The 4.1 API hands over a WebKitJavascriptResult (the JSCValue itself comes with the 6.0 API).
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* v = static_cast<WebviewData*>(data);
  if (!v->options.on_message) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A string is passed on as it is and other values as JSON: "hi" arrives as hi without quotes,
  // {a: 1} as {"a":1}. The string "5" and the number 5 therefore look the same to the receiver.
  std::string text = jsc_value_is_string(value) ? take_string(jsc_value_to_string(value))
                                                : take_string(jsc_value_to_json(value, 0));
  // WebKitGTK does not say which frame posted; the handler exists in every frame, so this is the
  // top-level page's URL and callers must not trust it as the sender's origin for sub-frames.
  const char* uri = webkit_web_view_get_uri(v->view);
  v->options.on_message(v->id, std::move(text), uri ? uri : "");
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* v = static_cast<WebviewData*>(data);
  // Reasons other than a crash, such as exceeding the memory limit, are printed as terminated.
  std::cerr << "web content process ended ("
            << (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "terminated") << ")\n";
  (void)v;
  return FALSE;
}

// What waits for an evaluation: the caller's completion, dropped when the platform is gone.
struct Evaluation {
  ScriptCompletion done;
  // Shared with the platform, so the flag can still be read when the engine answers after the
  // platform object has been destroyed.
  std::shared_ptr<std::atomic<bool>> alive;
};

// Runs when the engine has finished a script. The script's value is discarded, and the caller
// learns only whether the evaluation succeeded.
void finish_evaluation(GObject* object, GAsyncResult* result, gpointer data) {
  // Takes back the object that evaluate_script allocated, so it is freed on every path. It is null
  // when the caller gave no completion; the finish call below is still needed to collect the value
  // or the error.
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (value) g_object_unref(value);
  Result<void> outcome;
  if (error) {
    // The message belongs to the error, so it has to be read before g_error_free.
    outcome = fail(error->message ? error->message : "the script could not be evaluated");
    g_error_free(error);
  }
  if (evaluation && evaluation->done && *evaluation->alive) evaluation->done(std::move(outcome));
}

Result<WebviewId> GtkPlatform::create_webview(WindowId window, const WebviewOptions& options) {
  auto* w = window_data(window);
  if (!w) return fail("no such window");
  // A window hosts one webview at a time; release_webview resets this field, after which a new one
  // can be created.
  if (w->webview) return fail("the window already hosts a webview");

  // Tested before any engine object is made, so a missing helper ends in a dialog and an error
  // result with nothing to undo.
  const auto helper = web_process_path();
  if (!helper || access(helper->c_str(), X_OK) != 0) {
    show_error_dialog({kMissingRuntimeTitle, kMissingRuntimeText, std::nullopt});
    return fail(std::string("could not find the WebKitGTK runtime (") + kRuntimePackage + ")");
  }

  auto data = std::make_unique<WebviewData>();
  // The raw pointer stays valid when the unique_ptr moves into webviews_ below, because the heap
  // object itself does not move. The signal handlers rely on this.
  WebviewData* v = data.get();
  v->platform = this;
  // create_window draws from the same counter, so a window and a webview do not share an id.
  v->id = state().next_id++;
  v->window = window;
  v->options = options;
  v->download_directory = options.download_directory;

  WebKitWebsiteDataManager* manager = nullptr;
  if (options.incognito) {
    // An ephemeral manager keeps website data in memory, so the data and cache directories are not
    // used in this branch.
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    std::error_code ec;
    std::filesystem::create_directories(options.data_directory, ec);
    if (ec) return fail(ec.message() + ": " + options.data_directory.string());
    if (!options.cache_directory.empty()) std::filesystem::create_directories(options.cache_directory, ec);
    // Without a cache directory, the cache goes below the data directory: /d gives /d/cache.
    const auto cache =
        options.cache_directory.empty() ? options.data_directory / "cache" : options.cache_directory;
    manager = webkit_website_data_manager_new("base-data-directory", options.data_directory.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
    // Without a persistent store cookies live only as long as the process.
    const auto cookies = options.data_directory / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  v->context.reset(webkit_web_context_new_with_website_data_manager(manager));
  // The context holds its own reference to the manager, so the one from the constructor is
  // dropped.
  g_object_unref(manager);
  WebKitWebContext* context = v->context.get();
  // Has to be set before the context starts its first web process, hence before the view exists.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const auto& [scheme, handler] : options.schemes) {
    // Secure, so an https page may reach it without mixed-content blocking; CORS-enabled, so
    // fetch works. Never "local": that would block fetch from web origins.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The context owns the SchemeEntry from here and frees it through delete_scheme_entry. The
    // entry carries the webview's id rather than a pointer to its record.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                           new SchemeEntry{this, v->id, handler}, delete_scheme_entry);
  }

  v->content.reset(webkit_user_content_manager_new());
  WebKitUserContentManager* content = v->content.get();
  for (const auto& script : options.document_scripts) {
    const auto frames =
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    // An empty world name means the page's own script world. A named world sees the same DOM but
    // has separate JavaScript globals, so page scripts and these cannot touch each other's
    // variables.
    WebKitUserScript* user_script =
        script.world.empty()
            ? webkit_user_script_new(script.source.c_str(), frames,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(script.source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               script.world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  const std::string message_signal = std::string("script-message-received::") + kMessageHandler;
  // Connected before the handler is registered, so no message can arrive while nobody listens. The
  // signal detail limits it to this one handler name.
  g_signal_connect(content, message_signal.c_str(), G_CALLBACK(on_message), v);
  if (options.message_world.empty())
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  else
    webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandler,
                                                                         options.message_world.c_str());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, options.javascript);
  webkit_settings_set_enable_developer_extras(settings, options.devtools);
  // The setting is the inverse of the option: with autoplay on, no user gesture is required. The
  // website policy below must agree with it.
  webkit_settings_set_media_playback_requires_user_gesture(settings, !options.autoplay);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (options.user_agent) webkit_settings_set_user_agent(settings, options.user_agent->c_str());
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", options.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY, nullptr);

  // The context, the content manager and the policies can be given only at construction, so the
  // view is built with g_object_new once they are ready.
  GtkWidget* widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                              "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  if (!widget) {
    show_error_dialog({kMissingRuntimeTitle, kMissingRuntimeText, std::nullopt});
    return fail("the web engine could not be started");
  }
  v->view = WEBKIT_WEB_VIEW(widget);
  // Set without a destroy function, since webviews_ owns the record and the view must not free it.
  g_object_set_data(G_OBJECT(widget), "kv-webview", v);
  g_signal_connect(widget, "load-changed", G_CALLBACK(on_load_changed), v);
  g_signal_connect(widget, "create", G_CALLBACK(on_create), v);
  g_signal_connect(widget, "close", G_CALLBACK(on_page_close), v);
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), v);
  connect_load_failures(v);
  if (!options.zoom_hotkeys) g_signal_connect(widget, "event", G_CALLBACK(swallow_pinch), v);
  // These handlers are given the window's record instead of the webview's, which is why
  // release_webview disconnects by both pointers.
  if (options.drag_drop) connect_file_drops(widget, w);

  gtk_container_add(GTK_CONTAINER(w->window), widget);
  gtk_widget_show(widget);
  w->webview = v->id;
  state().live_webviews.insert(v->id);
  webviews_[v->id] = std::move(data);
  // Loading starts last, when the record and the live id are in place for callbacks that look them
  // up. An empty URL leaves the view without a page.
  if (!options.url.empty()) webkit_web_view_load_uri(v->view, options.url.c_str());
  return v->id;
}

// Shared by destroy_webview, which also destroys the widget, and on_window_destroyed, where GTK is
// already tearing the widget down.
void GtkPlatform::release_webview(WebviewId id, bool destroy_widget) {
  // Extracting first makes a second call for the same id return at once, while the node keeps the
  // record alive until this function ends.
  auto node = webviews_.extract(id);
  if (node.empty()) return;
  WebviewData* v = node.mapped().get();
  state().live_webviews.erase(id);
  // Requests still parked for this webview each hold a reference that is given up here.
  if (auto parked = state().parked_requests.extract(id))
    for (auto* request : parked.mapped()) g_object_unref(request);
  if (auto* w = window_data(v->window); w && w->webview == id) w->webview.reset();
  if (v->view) {
    // Handlers go before the widget is destroyed, so signals raised during its destruction cannot
    // reach a record that is about to be freed.
    g_signal_handlers_disconnect_by_data(v->view, v);
    if (auto* w = window_data(v->window)) g_signal_handlers_disconnect_by_data(v->view, w);
    g_object_set_data(G_OBJECT(v->view), "kv-webview", nullptr);
    if (destroy_widget) gtk_widget_destroy(GTK_WIDGET(v->view));
  }
  // on_message is connected to the content manager, not to the view, and needs its own disconnect.
  if (v->content.get()) g_signal_handlers_disconnect_by_data(v->content.get(), v);
}

void GtkPlatform::destroy_webview(WebviewId webview) {
  release_webview(webview, true);
}

void GtkPlatform::evaluate_script(WebviewId webview, std::string script, ScriptCompletion done) {
  auto* v = webview_data(webview);
  // An unknown id is reported through the completion, synchronously, before this function returns.
  if (!v || !v->view) {  // the page is gone: nothing to deliver to
    if (done) done(fail("the webview is gone"));
    return;
  }
  // Ownership passes to finish_evaluation through the user data pointer.
  auto* evaluation = done ? new Evaluation{std::move(done), alive_} : nullptr;
  webkit_web_view_evaluate_javascript(v->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, finish_evaluation, evaluation);
}

void GtkPlatform::navigate(WebviewId webview, const std::string& url) {
  auto* v = webview_data(webview);
  // An unknown id is ignored. The outcome of the load shows up through the load signals, not here.
  if (v && v->view) webkit_web_view_load_uri(v->view, url.c_str());
}

}  // namespace kv::platform::gtk
