// The WebView2 engine of a webview: the loader beside the executable, the environment (user data
// folder, browser arguments, language), the controller in the webview's child window, its
// settings, the document-creation scripts, custom schemes served as http://<scheme>.localhost,
// posted messages, page loads, new windows, downloads and the page's own close request.
//
// The handlers hold the platform and the webview id, never the webview's data: an engine callback
// that arrives after the webview has gone finds nothing and does nothing.
// The backend's header first: the SDK's header needs windows.h before it.
// clang-format off
#include "platform/win32/backend.h"
#include <WebView2.h>
#include <shlwapi.h>
#include <wrl/client.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <map>

namespace kv::platform::win32 {

using Microsoft::WRL::ComPtr;

// `start_engine` fills the three objects in this order, each made from the one before, and hands
// the struct to the webview only when all three exist. The fields below them are the state that
// the event handlers share.
struct WebviewEngine {
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  // The shell's failed-load page: the HTML answered for `alternate_url`, whose loads are not
  // reported.
  std::optional<std::string> alternate_html;
  // Stays set after the HTML has been served, so it means something only while `alternate_html`
  // holds a value.
  std::string alternate_url;
  // Set when a navigation to the failed-load page starts and cleared when it completes. In
  // between, the commit and finish reports are held back.
  bool alternate_loading = false;
  // Scheme requests waiting for their answer, by number. The engine's objects stay on this thread
  // (they belong to its apartment); a responder on another thread holds only the number.
  struct Pending {
    // Holding the arguments together with the deferral keeps the engine's request open after its
    // event has returned.
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };
  std::map<std::uint64_t, Pending> pending;
  // Numbers only go up within one engine, so a late answer cannot reach a newer request.
  std::uint64_t next_request = 1;
};

namespace {

// The loader DLL installed beside the executable, found by its full path only.
HMODULE loader() {
  // Tried once per process: a failed load is remembered too, and later calls return the same null.
  static HMODULE module = [] {
    auto exe = windows_desktop::executable_path();
    if (!exe) return HMODULE{};
    const auto path = exe->parent_path() / "WebView2Loader.dll";
    // With a full path, this flag makes the loader's own dependencies resolve from its directory
    // instead of the executable's search order.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }();
  return module;
}

template <typename Function>
Function* loader_function(const char* name) {
  // A missing DLL and a missing export both come back as null, so callers need one test for
  // either.
  HMODULE module = loader();
  return module ? reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

bool runtime_installed() {
  // The runtime is detected by asking for its version. Without the loader the answer is no, so
  // `start_engine` shows the missing-runtime dialog in that case as well.
  auto* version_of = loader_function<decltype(GetAvailableCoreWebView2BrowserVersionString)>(
      "GetAvailableCoreWebView2BrowserVersionString");
  if (!version_of) return false;
  LPWSTR version = nullptr;
  // A null folder means the runtime installed on the system, not one shipped at a fixed path.
  const HRESULT result = version_of(nullptr, &version);
  const bool found = SUCCEEDED(result) && version;
  // Freed on success and failure alike; CoTaskMemFree accepts null.
  CoTaskMemFree(version);
  return found;
}

// Takes ownership of a string the engine allocated: converts it to UTF-8 and frees it, so the
// pointer must not be used afterwards. Null gives an empty string, which lets callers skip the
// check after a failed getter.
std::string take(LPWSTR text) {
  std::string out = text ? windows_desktop::to_utf8(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

// COM has the receiver free a returned string with CoTaskMemFree, so it must come from the
// matching allocator. The terminator is copied too: "de" takes 3 characters, 6 bytes. The result
// is null when memory runs out.
LPWSTR co_copy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// One completion or event handler of the engine: Invoke calls `function`.
template <typename Interface, typename... Args>
class Handler final : public ComObject<Interface> {
 public:
  // The interface id comes in as a value because ComObject answers QueryInterface by comparing
  // against it.
  Handler(REFIID iid, std::function<HRESULT(Args...)> function)
      : ComObject<Interface>(iid), function_(std::move(function)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::function<HRESULT(Args...)> function_;
};

// The caller names the interface and the exact parameter types of its Invoke; the type of the
// callable is deduced.
template <typename Interface, typename... Args, typename Function>
ComPtr<Interface> handler(REFIID iid, Function function) {
  ComPtr<Interface> out;
  // A new ComObject already counts one reference. Attach takes that one over, where an assignment
  // would add a second and the handler would never be freed.
  out.Attach(new Handler<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::move(function))));
  return out;
}

// The environment's options: browser arguments and language; the rest as the runtime's defaults.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  // The runtime reads these values through the getters while it creates the environment, and each
  // getter returns a fresh copy that the runtime frees.
  EnvironmentOptions(std::wstring arguments, std::wstring language)
      : ComObject(IID_ICoreWebView2EnvironmentOptions),
        arguments_(std::move(arguments)),
        language_(std::move(language)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    *value = co_copy(arguments_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // Null clears the value, since a wide string cannot be built from a null pointer.
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    *value = co_copy(language_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  // The runtime version that the pinned SDK (scripts/windows-deps) was released with.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    *value = co_copy(version_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = FALSE;
    return S_OK;
  }
  // Accepts the call but stores nothing, so the getter goes on answering FALSE.
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  std::wstring arguments_, language_, version_ = L"131.0.2903.40";
};

// Pumps the UI thread's messages until `done`: the engine completes its creations through them.
void pump_until(const bool& done) {
  MSG msg;
  // `done` is a reference to a flag that a completion handler sets during DispatchMessageW. It is
  // tested before each wait, so a completion that has already happened does not block. The loop
  // also ends on WM_QUIT or an error with the flag still false, and the other windows' messages
  // are handled meanwhile.
  while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The user's UI language as a locale name ("de-DE"; neutral names such as "de" allowed).
std::wstring ui_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const LCID id = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  // The language id becomes a locale id with default sorting, and then a name. When there is no
  // name, the result is empty.
  if (!LCIDToLocaleName(id, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES)) return L"";
  return name;
}

// Another interface of an engine object, by the SDK's interface id (mingw's __uuidof knows none of
// the SDK's interfaces); null when the runtime is older than the interface.
template <typename Interface>
ComPtr<Interface> query(IUnknown* from, REFIID iid) {
  ComPtr<Interface> out;
  // A refused query leaves `out` null, so callers test the pointer and need no HRESULT.
  if (from) from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// Each callback calls this afresh instead of keeping the pointer, because the webview can be
// destroyed between two events.
WebviewData* find(Win32Platform* platform, WebviewId id) {
  return platform->webview_data(id);
}

// Groups the engine's network errors into the reasons the shell can explain. An empty result means
// the failure is not passed to `on_load_failed`.
std::optional<LoadFailure::Reason> failure_reason(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
    // Being offline shares the reason of an unresolved name.
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return LoadFailure::Reason::NameNotResolved;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadFailure::Reason::Certificate;
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return LoadFailure::Reason::NotAnswering;
    default:
      return std::nullopt;  // cancelled, replaced, or a reason the shell does not handle
  }
}

// A custom scheme's request: the handler of the scheme whose origin the URL is on, and the request
// read into memory (the engine's content stream belongs to this thread's apartment).
void serve_scheme_request(Win32Platform* platform, WebviewId id,
                          ICoreWebView2WebResourceRequestedEventArgs* args) {
  // Runs for requests that match a registered filter. Returning without a response or a deferral
  // lets the engine go on with the request as if it had not been intercepted.
  auto* v = find(platform, id);
  if (!v) return;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(&request))) return;
  LPWSTR raw_uri = nullptr;
  request->get_Uri(&raw_uri);
  const std::string uri = take(raw_uri);

  // The failed-load page's own request.
  if (v->engine->alternate_html && uri == v->engine->alternate_url) {
    // The page is served once: the HTML is moved out and the optional emptied, since moving alone
    // would leave it holding a value. A reload of the same URL therefore asks the real server
    // again.
    const std::string html = std::move(*v->engine->alternate_html);
    v->engine->alternate_html.reset();
    ComPtr<IStream> body;
    // The stream gets its own copy of the bytes, so `html` may end with this block. Attach takes
    // over the one reference the call returns.
    body.Attach(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(html.data()), static_cast<UINT>(html.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(v->engine->environment->CreateWebResourceResponse(
            body.Get(), 200, L"OK", L"Content-Type: text/html; charset=utf-8", &response)))
      args->put_Response(response.Get());
    return;
  }

  const SchemeHandler* chosen = nullptr;
  for (const auto& [name, handler] : v->options.schemes) {
    const std::string origin = "http://" + name + ".localhost";
    // The origin must end where the name ends. For a scheme called app it is 20 characters long,
    // and the URL must stop there or go on with a slash or question mark. A port or a longer host
    // name, such as app.localhostx, does not match.
    if (uri.compare(0, origin.size(), origin) == 0 &&
        (uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?'))
      chosen = &handler;
  }
  if (!chosen) return;

  SchemeRequest out;
  out.url = uri;
  // Starts as null so that a failed getter gives an empty method instead of freeing a stray
  // pointer.
  LPWSTR method = nullptr;
  request->get_Method(&method);
  out.method = take(method);
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (SUCCEEDED(request->get_Headers(&headers)) && SUCCEEDED(headers->GetIterator(&it))) {
    BOOL has = FALSE;
    // The loop is steered by whether a current header exists; `more` is only the place MoveNext
    // needs for its answer.
    while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
      LPWSTR name = nullptr, value = nullptr;
      // `take` frees both strings, so nothing is left over for a header that was read.
      if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) out.headers.emplace_back(take(name), take(value));
      BOOL more = FALSE;
      if (FAILED(it->MoveNext(&more))) break;
    }
  }
  ComPtr<IStream> content;
  if (SUCCEEDED(request->get_Content(&content)) && content) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[16384];
    ULONG read = 0;
    // A read at the end of the stream can still count as success, so zero bytes is what ends the
    // loop. A body of 40000 bytes arrives as 16384, 16384 and 7232, then 0.
    while (SUCCEEDED(content->Read(chunk, sizeof chunk, &read)) && read > 0)
      bytes.insert(bytes.end(), chunk, chunk + read);
    // Set only when the request has a content stream; otherwise `body` keeps its default.
    out.body = std::make_shared<BytesBody>(std::move(bytes));
  }

  ComPtr<ICoreWebView2Deferral> deferral;
  // The deferral lets this event return before there is an answer. If none can be had, the
  // scheme's handler is not called at all.
  if (FAILED(args->GetDeferral(&deferral))) return;
  // The entry is stored before the handler is called, so the number it answers with is already
  // known.
  const std::uint64_t number = v->engine->next_request++;
  v->engine->pending.emplace(
      number, WebviewEngine::Pending{ComPtr<ICoreWebView2WebResourceRequestedEventArgs>(args), deferral});
  // Answered from any thread: the response is made and handed over on the UI thread. A request
  // never answered stays pending until the webview goes.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // Copies of the responder share one `answered` flag. The raw `platform` pointer is used only
  // inside the posted task, and the lifeline drops that task when the platform is gone, so other
  // threads never follow the pointer.
  SchemeResponder respond = [lifeline = platform->lifeline(), platform, id, number,
                             answered](SchemeResponse response) {
    // The exchange is atomic: of several answers, even from different threads, the first wins and
    // the rest are ignored.
    if (answered->exchange(true)) return;
    lifeline->post([platform, id, number, response = std::move(response)] {
      auto* live = find(platform, id);
      if (!live) return;
      // The entry can be missing even when the webview is found, so an unknown number is ignored.
      auto it = live->engine->pending.find(number);
      if (it == live->engine->pending.end()) return;
      // Moved out before the entry is erased, which keeps the arguments and the deferral alive
      // until the response has been handed over.
      const auto held = std::move(it->second);
      live->engine->pending.erase(it);
      std::wstring header_text;
      for (const auto& [name, value] : response.headers) {
        // The runtime wants all headers in one string with CRLF between them and none after the
        // last.
        if (!header_text.empty()) header_text += L"\r\n";
        header_text += windows_desktop::to_wide(name + ": " + value);
      }
      ComPtr<IStream> body;
      body.Attach(SHCreateMemStream(response.body.data(), static_cast<UINT>(response.body.size())));
      ComPtr<ICoreWebView2WebResourceResponse> answer;
      if (SUCCEEDED(live->engine->environment->CreateWebResourceResponse(body.Get(), response.status, L"",
                                                                         header_text.c_str(), &answer)))
        held.args->put_Response(answer.Get());
      // Completed even when no response could be made; without this call the page's request would
      // wait for ever.
      held.deferral->Complete();
    });
  };
  (*chosen)(id, std::move(out), std::move(respond));
}

// Reports a commit or a finish with the URL the view shows at that moment. The start of a load is
// reported elsewhere, because the view still shows the previous page then.
void report_load(Win32Platform* platform, WebviewId id, PageLoad::Stage stage) {
  auto* v = find(platform, id);
  if (!v || v->engine->alternate_loading || !v->options.on_page_load) return;
  LPWSTR source = nullptr;
  v->engine->view->get_Source(&source);
  v->options.on_page_load(id, PageLoad{stage, take(source)});
}

HRESULT connect_handlers(Win32Platform* platform, WebviewData& v) {
  ICoreWebView2* view = v.engine->view.Get();
  const WebviewId id = v.id;
  // One token serves every registration and is overwritten each time: no handler is removed
  // singly. They go when the controller is closed.
  EventRegistrationToken token;

  view->add_WindowCloseRequested(
      handler<ICoreWebView2WindowCloseRequestedEventHandler, ICoreWebView2*, IUnknown*>(
          IID_ICoreWebView2WindowCloseRequestedEventHandler,
          [platform, id](ICoreWebView2*, IUnknown*) {
            // From the loop: the shell closes the controller in answer, which it must not do
            // inside the controller's own event.
            platform->post([platform, id] {
              // Looked up inside the task, since the webview may be destroyed between the event
              // and the task.
              if (auto* live = find(platform, id); live && live->options.on_page_close)
                live->options.on_page_close(id);
            });
            return S_OK;
          })
          .Get(),
      &token);

  // Only the top-level document's messages arrive here (a frame's go to its own frame object, which
  // the backend never listens to), so the source is the page that posted.
  view->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
              ICoreWebView2WebMessageReceivedEventArgs*>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [platform, id](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            auto* live = find(platform, id);
            if (!live || !live->options.on_message) return S_OK;
            LPWSTR text = nullptr;
            std::string message;
            // A posted string arrives as its bare text, without quotes. Any other value makes this
            // call fail: an object with a set to 1 arrives as {"a":1}, the same text as a string
            // with that content, so the receiver cannot tell the two apart.
            if (SUCCEEDED(args->TryGetWebMessageAsString(&text))) {
              message = take(text);
            } else {  // a value other than a string arrives as its JSON text
              LPWSTR json = nullptr;
              args->get_WebMessageAsJson(&json);
              message = take(json);
            }
            LPWSTR source = nullptr;
            args->get_Source(&source);
            // The source goes along so that the receiver can judge which page sent the message.
            live->options.on_message(id, std::move(message), take(source));
            return S_OK;
          })
          .Get(),
      &token);

  view->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2WebResourceRequestedEventArgs*>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [platform, id](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            // This one handler serves both the schemes' filters below and the filter that the
            // failed-load page adds later.
            serve_scheme_request(platform, id, args);
            return S_OK;
          })
          .Get(),
      &token);
  for (const auto& [name, handler_of_scheme] : v.options.schemes) {
    // The event fires only for URLs that match a filter. The slash and star cover the paths under
    // the scheme's origin, and the context includes scripts, images and fetches as well as
    // documents.
    const std::wstring filter = windows_desktop::to_wide("http://" + name + ".localhost/*");
    view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }

  view->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationStartingEventArgs*>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [platform, id](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            auto* live = find(platform, id);
            if (!live) return S_OK;
            LPWSTR raw = nullptr;
            args->get_Uri(&raw);
            const std::string uri = take(raw);
            // Set anew at each start, so an ordinary navigation clears a flag left by a
            // failed-load page that was interrupted. The HTML is still present here because its
            // request comes after this event.
            live->engine->alternate_loading =
                live->engine->alternate_html && uri == live->engine->alternate_url;
            // The URL comes from the event's arguments, as the view's source has not changed yet.
            if (!live->engine->alternate_loading && live->options.on_page_load)
              live->options.on_page_load(id, PageLoad{PageLoad::Stage::Started, uri});
            return S_OK;
          })
          .Get(),
      &token);

  view->add_ContentLoading(
      handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [platform, id](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
            BOOL error_page = FALSE;
            args->get_IsErrorPage(&error_page);
            // The runtime's built-in error page is not reported as a commit. The completion that
            // follows still reports the finish.
            if (!error_page) report_load(platform, id, PageLoad::Stage::Committed);
            return S_OK;
          })
          .Get(),
      &token);

  view->add_NavigationCompleted(
      handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationCompletedEventArgs*>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [platform, id](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            auto* live = find(platform, id);
            if (!live) return S_OK;
            // The end of the failed-load page resets the flag and reports nothing. Otherwise the
            // shell would see its own page as another load of the failed URL.
            if (live->engine->alternate_loading) {
              live->engine->alternate_loading = false;
              return S_OK;
            }
            BOOL success = TRUE;
            args->get_IsSuccess(&success);
            LPWSTR source = nullptr;
            live->engine->view->get_Source(&source);
            const std::string url = take(source);
            if (live->options.on_load_failed) {
              std::optional<LoadFailure> failure;
              if (!success) {
                COREWEBVIEW2_WEB_ERROR_STATUS status{};
                args->get_WebErrorStatus(&status);
                // The last value is the HTTP status, which is 0 here because this reason comes
                // from the engine's error and not from a server's answer.
                if (auto reason = failure_reason(status)) failure = LoadFailure{*reason, url, 0};
              } else if (auto with_status = query<ICoreWebView2NavigationCompletedEventArgs2>(
                             args, IID_ICoreWebView2NavigationCompletedEventArgs2)) {
                // The status can be read only through the newer arguments interface; on an older
                // runtime this branch is not taken and server errors go unreported.
                int status = 0;
                with_status->get_HttpStatusCode(&status);
                // Only 5xx counts: in this branch 503 is reported as a server error with its
                // status, while 404 passes as an ordinary page.
                if (status >= 500 && status <= 599)
                  failure = LoadFailure{LoadFailure::Reason::ServerError, url, status};
              }
              // The failure is reported before the finish, so the receiver knows the outcome by
              // the time the load ends.
              if (failure) live->options.on_load_failed(id, *failure);
            }
            // `report_load` looks the webview up again and does not depend on `live` after the
            // callback.
            report_load(platform, id, PageLoad::Stage::Finished);
            return S_OK;
          })
          .Get(),
      &token);

  // Keys pressed in the page reach the menu bar's shortcuts too (the page's process has them first).
  const WindowId window = v.window;
  // Captures the window's id and not the webview's, because the shortcuts belong to the window's
  // menu bar.
  v.engine->controller->add_AcceleratorKeyPressed(
      handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
              ICoreWebView2AcceleratorKeyPressedEventArgs*>(
          IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
          [platform, window](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            COREWEBVIEW2_KEY_EVENT_KIND kind{};
            UINT key = 0;
            INT lparam = 0;
            args->get_KeyEventKind(&kind);
            args->get_VirtualKey(&key);
            args->get_KeyEventLParam(&lparam);
            auto* w = platform->window_data(window);
            // Key releases are left alone; a shortcut acts on the press only. System key presses
            // are those made with Alt.
            if (!w || (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
                       kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN))
              return S_OK;
            // The event is rebuilt as the message the window would have received itself, so that
            // `translate_shortcut` treats keys from the page and keys from the window alike.
            MSG msg{};
            msg.hwnd = w->hwnd;
            msg.message = kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN ? WM_KEYDOWN : WM_SYSKEYDOWN;
            msg.wParam = key;
            msg.lParam = lparam;
            // Marked as handled only when a menu entry took it; other keys keep their normal
            // effect in the page.
            if (platform->translate_shortcut(msg)) args->put_Handled(TRUE);
            return S_OK;
          })
          .Get(),
      &token);

  // Nothing opens: the request is handled without a new window and the page stays.
  view->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                       ICoreWebView2NewWindowRequestedEventArgs*>(
                                   IID_ICoreWebView2NewWindowRequestedEventHandler,
                                   [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                     args->put_Handled(TRUE);
                                     return S_OK;
                                   })
                                   .Get(),
                               &token);

  // Every download runs silently to the path the runtime proposes.
  if (auto view4 = query<ICoreWebView2_4>(view, IID_ICoreWebView2_4)) {
    // Registered only when the runtime has this newer view interface; without it downloads keep
    // the runtime's default behaviour.
    view4->add_DownloadStarting(handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                                        ICoreWebView2DownloadStartingEventArgs*>(
                                    IID_ICoreWebView2DownloadStartingEventHandler,
                                    [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                      LPWSTR proposed = nullptr;
                                      if (SUCCEEDED(args->get_ResultFilePath(&proposed)) && proposed)
                                        args->put_ResultFilePath(proposed);
                                      // The string belongs to this handler whether or not it was
                                      // passed back, and may be null.
                                      CoTaskMemFree(proposed);
                                      args->put_Cancel(FALSE);
                                      // Handled hides the runtime's own download display. It does
                                      // not stop the transfer, which only Cancel would do.
                                      args->put_Handled(TRUE);
                                      return S_OK;
                                    })
                                    .Get(),
                                &token);
  }
  return S_OK;
}

// Called before the first navigation, because changed settings take effect with the next page
// load. Settings from later interfaces are skipped one by one when the runtime lacks them, so an
// older runtime keeps its defaults for those.
void apply_settings(ICoreWebView2* view, const WebviewOptions& options) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(&settings))) return;
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(TRUE);
  settings->put_IsZoomControlEnabled(options.zoom_hotkeys);
  settings->put_AreDevToolsEnabled(options.devtools);
  settings->put_IsScriptEnabled(options.javascript);
  // Needed for `on_message`: with this off, nothing the page posts would arrive.
  settings->put_IsWebMessageEnabled(TRUE);
  if (auto s2 = query<ICoreWebView2Settings2>(settings.Get(), IID_ICoreWebView2Settings2);
      options.user_agent && s2)
    s2->put_UserAgent(windows_desktop::to_wide(*options.user_agent).c_str());
  if (auto s3 = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3); s3)
    s3->put_AreBrowserAcceleratorKeysEnabled(TRUE);
  // Pinch zoom follows the same option as keyboard and wheel zoom, so zooming is allowed or
  // refused as a whole.
  if (auto s5 = query<ICoreWebView2Settings5>(settings.Get(), IID_ICoreWebView2Settings5); s5)
    s5->put_IsPinchZoomEnabled(options.zoom_hotkeys);
  if (auto s6 = query<ICoreWebView2Settings6>(settings.Get(), IID_ICoreWebView2Settings6); s6)
    s6->put_IsSwipeNavigationEnabled(FALSE);
  if (auto s9 = query<ICoreWebView2Settings9>(settings.Get(), IID_ICoreWebView2Settings9); s9)
    s9->put_IsNonClientRegionSupportEnabled(TRUE);
}

// Scripts limited to the main frame stop at once in any other. WebView2 has no isolated script
// worlds: a script meant for one runs in the page's own world (the bridge's scripts hold their own
// there: the transport takes the host's port before any page script runs).
std::wstring document_script_text(const DocumentScript& script) {
  // The line break before the closing brace matters: a source that ends in a line comment would
  // otherwise swallow the brace. Inside the braces, top-level `let` and `const` of the script are
  // local to the block, unlike in a script for all frames.
  std::string text =
      script.main_frame_only ? "if (window === window.top) {\n" + script.source + "\n}" : script.source;
  return windows_desktop::to_wide(text);
}

}  // namespace

// Runs on the UI thread and returns only when the engine is ready or has failed. The creations are
// asynchronous, so it pumps messages between the steps, and other window events can be handled
// before it returns. On an error before the hand-over, `v.engine` is left as it was.
Result<void> start_engine(WebviewData& v, Theme theme) {
  if (!runtime_installed()) {
    show_missing_runtime_dialog();
    return fail("the WebView2 runtime is not installed");
  }
  auto* create_environment = loader_function<decltype(CreateCoreWebView2EnvironmentWithOptions)>(
      "CreateCoreWebView2EnvironmentWithOptions");
  if (!create_environment) return fail("the WebView2 loader has no CreateCoreWebView2EnvironmentWithOptions");
  std::error_code error;
  if (!v.options.data_directory.empty()) {
    // A directory that exists already is no error. With no directory given, null is passed below
    // and the runtime picks its own place.
    std::filesystem::create_directories(v.options.data_directory, error);
    if (error) return fail(v.options.data_directory.string() + ": " + error.message());
  }

  auto engine = std::make_shared<WebviewEngine>();
  ComPtr<ICoreWebView2EnvironmentOptions> environment_options;
  environment_options.Attach(
      new EnvironmentOptions(windows_desktop::to_wide(v.options.browser_arguments), ui_language()));
  bool done = false;
  // Starts as a failure, so a pump that ends without the completion is treated as one.
  HRESULT outcome = E_FAIL;
  HRESULT started = create_environment(
      nullptr, v.options.data_directory.empty() ? nullptr : v.options.data_directory.c_str(),
      environment_options.Get(),
      handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [&](HRESULT result, ICoreWebView2Environment* environment) {
            outcome = result;
            // The pointer is only lent for the duration of the call; the assignment adds the
            // reference that keeps the object.
            engine->environment = environment;
            done = true;
            return S_OK;
          })
          .Get());
  // Creation can fail twice: at once, when no completion will come and waiting would hang, or
  // later through the result the completion delivers.
  if (FAILED(started))
    return fail("the WebView2 environment could not be created (" + std::to_string(started) + ")");
  pump_until(done);
  if (FAILED(outcome) || !engine->environment)
    return fail("the WebView2 environment could not be created (" + std::to_string(outcome) + ")");

  // The flag and the result are used again for the controller. Left true, the flag would make the
  // second wait return at once.
  done = false;
  outcome = E_FAIL;
  auto controller_done =
      handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [&](HRESULT result, ICoreWebView2Controller* controller) {
            outcome = result;
            engine->controller = controller;
            done = true;
            return S_OK;
          });
  auto environment10 =
      query<ICoreWebView2Environment10>(engine->environment.Get(), IID_ICoreWebView2Environment10);
  ComPtr<ICoreWebView2ControllerOptions> controller_options;
  // Private mode can be set only through the controller options. Where the runtime does not offer
  // them, the plain call below is used and `incognito` plays no part.
  if (environment10 && SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(&controller_options))) {
    controller_options->put_IsInPrivateModeEnabled(v.options.incognito);
    started = environment10->CreateCoreWebView2ControllerWithOptions(v.host, controller_options.Get(),
                                                                     controller_done.Get());
  } else {
    started = engine->environment->CreateCoreWebView2Controller(v.host, controller_done.Get());
  }
  if (FAILED(started))
    return fail("the WebView2 controller could not be created (" + std::to_string(started) + ")");
  pump_until(done);
  if (FAILED(outcome) || !engine->controller)
    return fail("the WebView2 controller could not be created (" + std::to_string(outcome) + ")");
  engine->controller->get_CoreWebView2(&engine->view);
  if (!engine->view) return fail("the WebView2 controller has no webview");

  // Handed over before the steps below, because `set_webview_theme` and `connect_handlers` work
  // through `v.engine`. The waits for the document scripts also let events in that need it.
  v.engine = engine;
  apply_settings(engine->view.Get(), v.options);
  // File drops go to the backend's drop target on the host window, not to the page.
  if (auto controller4 =
          query<ICoreWebView2Controller4>(engine->controller.Get(), IID_ICoreWebView2Controller4);
      controller4 && v.options.drag_drop)
    controller4->put_AllowExternalDrop(FALSE);
  set_webview_theme(v, theme);
  // Connected before the navigation at the end, so the first page's start, requests and messages
  // are not missed.
  connect_handlers(v.platform, v);
  for (const auto& script : v.options.document_scripts) {
    // Each script gets its own flag and is waited for before the next is added, which keeps them
    // in the order of the list.
    bool added = false;
    engine->view->AddScriptToExecuteOnDocumentCreated(
        document_script_text(script).c_str(),
        handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [&added](HRESULT, LPCWSTR) {
              added = true;
              return S_OK;
            })
            .Get());
    pump_until(added);  // attached before the first navigation
  }
  // The bounds are relative to the host window, whose client area starts at 0,0, so the view fills
  // it completely.
  RECT client{};
  GetClientRect(v.host, &client);
  engine->controller->put_Bounds(client);
  engine->controller->put_IsVisible(TRUE);
  // Navigation comes last, once settings, handlers and scripts are in place. An empty URL starts
  // no load.
  if (!v.options.url.empty()) engine->view->Navigate(windows_desktop::to_wide(v.options.url).c_str());
  return {};
}

void stop_engine(WebviewData& v) {
  // Can be called again, or for a webview whose engine never started; it then does nothing.
  if (!v.engine) return;
  // Close shuts the view down explicitly instead of leaving that to the last reference. It must
  // not run inside one of the controller's own events, which is why the page's close request is
  // posted to the loop.
  if (v.engine->controller) v.engine->controller->Close();
  // The requests still waiting go with the engine. Answers that come later find no entry and are
  // dropped.
  v.engine.reset();
}

void resize_webview(WebviewData& v, RECT bounds) {
  // The window can be resized while `start_engine` is still pumping messages, before there is a
  // controller. That size is not lost, as the start reads the client area at its end.
  if (v.engine && v.engine->controller) v.engine->controller->put_Bounds(bounds);  // a failure is ignored
}

void set_webview_theme(WebviewData& v, Theme theme) {
  if (!v.engine || !v.engine->view) return;
  // The colour scheme is a property of the profile, reached through a newer view interface. A
  // runtime without it keeps its own choice, and webviews that share a profile change together.
  auto view13 = query<ICoreWebView2_13>(v.engine->view.Get(), IID_ICoreWebView2_13);
  ComPtr<ICoreWebView2Profile> profile;
  if (view13 && SUCCEEDED(view13->get_Profile(&profile)))
    profile->put_PreferredColorScheme(theme == Theme::Dark ? COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK
                                                           : COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT);
}

// With the runtime's result object where it has one, so a thrown script is told apart.
void evaluate_in_webview(WebviewData& v, const std::string& script, ScriptCompletion done) {
  Win32Platform* platform = v.platform;
  const WebviewId id = v.id;
  // Wraps the completion for all outcomes: a null `done` is allowed, and one whose webview has
  // gone by then is not called.
  auto finish = [platform, id, done = std::move(done)](Result<void> outcome) {
    if (done && platform->webview_data(id)) done(std::move(outcome));
  };
  const std::wstring text = windows_desktop::to_wide(script);
  if (auto view21 = query<ICoreWebView2_21>(v.engine->view.Get(), IID_ICoreWebView2_21)) {
    view21->ExecuteScriptWithResult(
        text.c_str(), handler<ICoreWebView2ExecuteScriptWithResultCompletedHandler, HRESULT,
                              ICoreWebView2ExecuteScriptResult*>(
                          IID_ICoreWebView2ExecuteScriptWithResultCompletedHandler,
                          [finish](HRESULT result, ICoreWebView2ExecuteScriptResult* outcome) {
                            BOOL succeeded = FALSE;
                            // A failed call, a missing result and an unreadable result are treated
                            // alike: it is unknown whether the script ran. This must be tested
                            // before `succeeded` is trusted.
                            if (FAILED(result) || !outcome || FAILED(outcome->get_Succeeded(&succeeded))) {
                              finish(fail("the script could not run"));
                            } else if (!succeeded) {
                              // The exception is optional; when the engine gives no message, a
                              // general text stands in for it.
                              ComPtr<ICoreWebView2ScriptException> exception;
                              LPWSTR message = nullptr;
                              if (SUCCEEDED(outcome->get_Exception(&exception)) && exception)
                                exception->get_Message(&message);
                              finish(fail(message ? take(message) : std::string("the script threw")));
                            } else {
                              finish({});
                            }
                            return S_OK;
                          })
                          .Get());
    return;
  }
  v.engine->view->ExecuteScript(
      text.c_str(),
      handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT,
              LPCWSTR>(IID_ICoreWebView2ExecuteScriptCompletedHandler, [finish](HRESULT result, LPCWSTR) {
        // The older call reports only whether the script was executed, so an exception thrown in
        // it still ends here as a success.
        finish(SUCCEEDED(result) ? Result<void>{} : fail("the script could not run"));
        return S_OK;
      }).Get());
}

void navigate_webview(WebviewData& v, const std::string& url) {
  // Drops a failed-load page that has not been served yet. Otherwise a retry of the same URL would
  // show that page again instead of asking the server.
  v.engine->alternate_html.reset();
  v.engine->view->Navigate(windows_desktop::to_wide(url).c_str());
}

void edit_in_webview(WebviewData& v, EditCommand command) {
  // The starting value keeps the pointer valid for a value outside the cases below.
  const char* name = "copy";
  switch (command) {
    case EditCommand::Copy:
      name = "copy";
      break;
    case EditCommand::Cut:
      name = "cut";
      break;
    case EditCommand::Paste:
      name = "paste";
      break;
    case EditCommand::SelectAll:
      name = "selectAll";
      break;
    case EditCommand::Undo:
      name = "undo";
      break;
    case EditCommand::Redo:
      name = "redo";
      break;
  }
  // The command acts on the page's focused element or selection. The names are fixed words, so
  // they need no escaping inside the quotes, and no completion is wanted.
  evaluate_in_webview(v, std::string("document.execCommand('") + name + "')", nullptr);
}

// The page is answered for `url` itself (its request is intercepted), so the document has url's
// origin and never the local one.
void show_failed_load_in_webview(WebviewData& v, const std::string& html, const std::string& url) {
  // Both values must be set before Navigate, since the start and request handlers compare against
  // them. The comparison is by exact text, so `url` must be written the way the engine reports it.
  v.engine->alternate_html = html;
  v.engine->alternate_url = url;
  const std::wstring filter = windows_desktop::to_wide(url);
  // Limited to documents, so the page's other requests to that address are not intercepted by this
  // filter. It stays registered, but once the HTML has been served a matching request falls
  // through to the schemes or the network.
  v.engine->view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  v.engine->view->Navigate(filter.c_str());
}

}  // namespace kv::platform::win32
