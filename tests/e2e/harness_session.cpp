// A run of the real shell for one test: its own per-user folders, the first page load awaited, and
// JavaScript run in the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/run.h"
#include "e2e/harness.h"
#include "platform/gtk/gtk_extras.h"
#include "window/window_manager.h"

namespace kv::e2e {

namespace {

// Sets environment variables for as long as it lives and puts back what was there before, so no
// later test sees them.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      // An unset variable is kept apart from an empty one, so that it is unset again rather than
      // left empty.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace

platform::RgbaImage test_icon() {
  platform::RgbaImage icon{32, 32, {}};
  for (unsigned y = 0; y < 32; ++y)
    for (unsigned x = 0; x < 32; ++x) {
      // The left half is (220, 40, 40) and the right half (20, 40, 200), all opaque, so a test can
      // tell the halves apart by colour.
      const bool left = x < 16;
      icon.rgba.insert(icon.rgba.end(),
                       {std::uint8_t(left ? 220 : 20), 40, std::uint8_t(left ? 40 : 200), 255});
    }
  return icon;
}

// ---- Session -----------------------------------------------------------------------------------

int Session::run(const SessionOptions& options, const std::function<void(Session&)>& body) {
  if (options.root.empty()) {
    ADD_FAILURE() << "SessionOptions.root is required";
    return -1;
  }
  // The platform reads the per-user folders from the environment at each call.
  ScopedEnvironment folders{{"XDG_DATA_HOME", (options.root / "data").string()},
                            {"XDG_CACHE_HOME", (options.root / "cache").string()}};
  std::filesystem::create_directories(options.root / "cache");

  // create_platform takes argc and argv as main has them, so the strings are writable and the
  // array ends in a null pointer.
  int argc = 1;
  char name[] = "kestravo";
  char* args[] = {name, nullptr};
  char** argv = args;
  auto platform = platform::create_platform(argc, argv);
  if (!platform) {
    ADD_FAILURE() << platform.error();
    return -1;
  }
  // The page-load listener and the posted task hold this object by reference, so it must outlive
  // kv::run.
  Session session;
  auto make_context = [&options] {
    AppContext context = make_app_context().value();
    // The URL and icon are set first, which lets adjust_context override them.
    context.config.windows.at(0).url = options.url;
    context.window_icon = test_icon();
    if (options.adjust_context) options.adjust_context(context);
    return context;
  };
  const int code = kv::run(
      **platform, options.args, make_context,
      [&](Shell& shell) {
        // The other Session methods reach the shell through this pointer, so it is set before
        // anything can call them.
        session.shell_ = &shell;
        // The listener is in place before on_built and the posted task, so that loads they cause
        // or wait for are recorded.
        shell.windows().set_page_load_listener(
            [&session](const WindowRecord&, const platform::PageLoad& load) {
              session.loads_.push_back(load);
            });
        if (options.on_built) options.on_built(shell);
        // The body runs as a task of the main loop, and its waits iterate that same loop from
        // within. Local references remain valid only because wait_until does not return before it
        // is satisfied or out of time.
        shell.platform().post([&session, &shell, &options, &body] {
          const bool loaded = session.wait_until(
              [&] {
                for (const auto& l : session.loads_)
                  if (l.stage == platform::PageLoad::Stage::Finished) return true;
                return false;
              },
              options.load_timeout);
          if (!loaded)
            ADD_FAILURE() << "the first page load did not finish";
          else
            body(session);
          // The body may have closed the window itself, so it is looked up again before being
          // destroyed.
          const std::string label = session.label();
          if (shell.windows().find(label)) shell.windows().destroy(label);
        });
      },
      options.adjust_builder);
  // The platform is torn down first, so that the loop below also handles the events its teardown
  // queues.
  platform->reset();
  // Let the window system see the windows go before the next test looks at the screen.
  while (platform::gtk::iterate_main_context(false)) {
  }
  return code;
}

std::string Session::label() const {
  // The session follows the first configured window only, so the configuration must hold at least
  // one and shell_ must be set.
  return shell_->context().config.windows.front().label;
}

std::optional<platform::WindowId> Session::window() const {
  // The window is looked up at each call, so a destroyed one gives an empty result and not a stale
  // id.
  if (const auto* rec = shell_->windows().find(label())) return rec->id;
  return std::nullopt;
}

std::optional<platform::WebviewId> Session::webview() const {
  if (const auto* rec = shell_->windows().find(label())) return rec->webview;
  return std::nullopt;
}

std::uint64_t Session::x11_window() {
  const auto id = window();
  return id ? platform::gtk::x11_window(platform(), *id) : 0;
}

bool Session::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it can succeed even with a zero or negative
  // time-out. It may run many times and should be cheap to repeat.
  while (!condition()) {
    // One last test catches a change made between the loop's check and the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    // Iterating without blocking keeps the deadline in force; the short sleep happens only when no
    // event was waiting.
    if (!platform::gtk::iterate_main_context(false)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void Session::pump(std::chrono::milliseconds duration) {
  // A condition that is never true turns the wait into running the main loop for the whole
  // duration.
  wait_until([] { return false; }, duration);
}

bool Session::round_trip(std::chrono::milliseconds timeout) {
  auto done = std::make_shared<bool>(false);  // the task may outlive a wait that timed out
  platform::gtk::post_when_quiet([done] { *done = true; });
  return wait_until([&] { return *done; }, timeout);
}

bool Session::settle_commands(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both waits draw on one deadline: with 1000 ms in all, 300 ms spent on becoming idle leave 700
  // ms for the round trip.
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  // Network transfers answer from background threads. What the answers set going on the UI thread
  // may submit more work.
  const auto idle = [&] { return shell_->workers().idle() && shell_->background().running() == 0; };
  // Idle workers may have left answers queued for the UI thread. The round trip lets those run,
  // and idle is tested again because they may have started new work.
  do {
    if (!wait_until(idle, left()) || !round_trip(left())) return false;
  } while (!idle());
  return true;
}

std::string Session::eval(const std::string& body, std::chrono::milliseconds timeout) {
  const auto view = webview();
  // Each failure is recorded with gtest and also returned as "<error: ...>", so the test goes on
  // and a comparison with the result shows the cause.
  if (!view) {
    ADD_FAILURE() << "eval: the window has no webview";
    return "<error: no webview>";
  }
  // Shared: a late answer after a time-out must not write to this frame.
  auto result = std::make_shared<std::optional<std::pair<bool, std::string>>>();
  platform::gtk::call_async_javascript(platform(), *view, body, [result](bool ok, std::string value) {
    *result = std::make_pair(ok, std::move(value));
  });
  if (!wait_until([&] { return result->has_value(); }, timeout)) {
    ADD_FAILURE() << "eval timed out: " << body;
    return "<error: timeout>";
  }
  if (!(*result)->first) {
    ADD_FAILURE() << "eval failed: " << (*result)->second << "\n  in: " << body;
    return "<error: " + (*result)->second + ">";
  }
  return (*result)->second;
}

bool Session::navigate(const std::string& url, std::chrono::milliseconds timeout) {
  const auto view = webview();
  if (!view) return false;
  // Taken before navigating, so that only later loads count: with one load recorded, the search
  // starts at index 1 and passes over the first page's Finished. A Finished from a load still
  // under way would count as well.
  const std::size_t before = loads_.size();
  platform().navigate(*view, url);
  return wait_until(
      [&] {
        for (std::size_t i = before; i < loads_.size(); ++i)
          if (loads_[i].stage == platform::PageLoad::Stage::Finished) return true;
        return false;
      },
      timeout);
}

void serve_local_pages(Shell& shell, std::map<std::string, std::string> pages) {
  shell.windows().set_asset_handler([pages = std::move(pages)](platform::WebviewId,
                                                               platform::SchemeRequest request,
                                                               platform::SchemeResponder respond) {
    platform::SchemeResponse response;
    const std::string path = request.url.substr(std::string("app://localhost").size());
    auto it = pages.find(path);
    if (it == pages.end()) {
      response.status = 404;
      respond(std::move(response));
      return;
    }
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    // The page is copied, not moved, because the same one may be requested again.
    response.body.assign(it->second.begin(), it->second.end());
    respond(std::move(response));
  });
}

Value parse_json(const std::string& text) {
  try {
    return Value::parse(text);
  } catch (const Value::exception&) {
    ADD_FAILURE() << "not JSON: " << text;
    // A JSON null lets the caller carry on after the recorded failure.
    return nullptr;
  }
}

Value eval_json(Session& s, const std::string& body, std::chrono::milliseconds timeout) {
  return parse_json(s.eval(body, timeout));
}

std::function<void(Shell&)> serve_local(std::map<std::string, std::string> pages) {
  // Each call passes a copy of the pages, so the returned function can set up more than one shell.
  return [pages = std::move(pages)](Shell& shell) { serve_local_pages(shell, pages); };
}

}  // namespace kv::e2e
