// Events on the platform double: target matching, the event module's commands, the page scripts,
// window events and the close hold.
#include "bridge/events/events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "app/builder.h"
#include "bridge/modules/modules.h"
#include "double/fake_platform.h"
#include "shell/shell.h"
#include "window/window_events.h"
#include "window/window_manager.h"

namespace kv::bridge {
namespace {

using testing::FakePlatform;
using ::testing::HasSubstr;
using Kind = EventTarget::Kind;

// The listener ids in a delivered dispatch script.
std::vector<EventId> ids_of(const std::string& script) {
  std::smatch match;
  std::vector<EventId> ids;
  if (!std::regex_search(script, match, std::regex(R"(\[([0-9,]*)\]\)$)"))) return ids;
  std::stringstream list(match[1].str());
  for (std::string id; std::getline(list, id, ',');) ids.push_back(static_cast<EventId>(std::stoul(id)));
  return ids;
}

TEST(Events, EmitToReachesTheListenersOfItsTargetTable) {
  std::vector<std::pair<std::string, std::string>> delivered;
  Events events([&](const std::string& label, std::string script) {
    delivered.emplace_back(label, std::move(script));
  });
  const EventTarget listeners[] = {{Kind::Any, ""},         {Kind::AnyLabel, "main"},
                                   {Kind::App, ""},         {Kind::Window, "main"},
                                   {Kind::Webview, "main"}, {Kind::WebviewWindow, "main"},
                                   {Kind::Window, "other"}, {Kind::AnyLabel, "other"}};
  for (const auto& target : listeners) ASSERT_TRUE(events.record("main", 0, "ev", target, events.next_id()));
  // A second webview's listener for the window "main": grouped under its own webview.
  ASSERT_TRUE(events.record("second", 0, "ev", {Kind::Window, "main"}, events.next_id()));
  ASSERT_TRUE(events.record("main", 0, "unrelated", {Kind::Any, ""}, events.next_id()));

  // Plain data only: an array of aggregates holding strings and vectors makes g++ 12 at -O3 report
  // the unwinding of a partly built table as reads of uninitialised members.
  struct Case {
    Kind kind;
    const char* label;
    std::initializer_list<EventId> main;
    std::initializer_list<EventId> second;
  };
  static constexpr Case cases[] = {
      {Kind::Any, "", {0, 1, 2, 3, 4, 5, 6, 7}, {8}},
      {Kind::AnyLabel, "main", {0, 1, 3, 4, 5}, {8}},
      {Kind::App, "", {0, 2}, {}},
      {Kind::Window, "main", {0, 1, 3}, {8}},
      {Kind::Webview, "main", {0, 1, 4}, {}},
      {Kind::WebviewWindow, "main", {0, 1, 5}, {}},
      {Kind::Window, "other", {0, 6, 7}, {}},
      {Kind::Webview, "nobody", {0}, {}},
  };
  for (const auto& c : cases) {
    const EventTarget emission{c.kind, c.label};
    delivered.clear();
    ASSERT_TRUE(events.emit_to(emission, "ev", Json{{"n", 1}}));
    std::map<std::string, std::vector<EventId>> got;
    for (const auto& [label, script] : delivered) {
      EXPECT_THAT(script, HasSubstr(R"(({event: "ev", payload: {"n":1}}, [)"));
      got[label] = ids_of(script);
    }
    const std::string what = emission.to_json().dump();
    EXPECT_EQ(got["main"], std::vector<EventId>(c.main)) << what;
    EXPECT_EQ(got["second"], std::vector<EventId>(c.second)) << what;
  }

  // Names are checked before anything is delivered; an emission without listeners sends nothing.
  delivered.clear();
  auto refused = events.emit("a b", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: a b");
  ASSERT_TRUE(events.emit("nobody-listens", nullptr));
  EXPECT_TRUE(delivered.empty());
}

TEST(Events, TargetsDecodeAsTheirKindWithALabel) {
  const std::pair<Json, std::string> cases[] = {
      {Json{{"kind", "Any"}}, R"({"kind":"Any"})"},
      {Json{{"kind", "App"}, {"label", "ignored"}}, R"({"kind":"App"})"},
      {Json{{"kind", "WebviewWindow"}, {"label", "main"}}, R"({"kind":"WebviewWindow","label":"main"})"},
      {Json{{"kind", "Window"}}, "missing field `label`"},
      {Json{{"kind", "Frame"}, {"label", "main"}},
       "unknown variant `Frame`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
       "`WebviewWindow`"},
      {Json{{"label", "main"}}, "missing field `kind`"},
      {Json("main"), "invalid type: string \"main\", expected internally tagged enum EventTarget"},
  };
  for (const auto& [json, expected] : cases) {
    auto target = EventTarget::from_json(json);
    EXPECT_EQ(target ? target->to_json().dump() : target.error(), expected) << json.dump();
  }
}

TEST(WindowEvents, EachOccurrenceHasItsNameAndPayloadInPhysicalPixels) {
  using Occurrence = platform::WindowEvent;
  using K = Occurrence::Kind;
  auto with = [](K kind, auto&& fill) {
    Occurrence e(kind);
    fill(e);
    return e;
  };
  auto none = [](Occurrence&) {};
  auto drag = [](Occurrence& e) {
    e.paths = {"/home/u/a.txt", "/home/u/b c.txt"};
    e.drag_x = 400;
    e.drag_y = 300.5;
  };
  const std::pair<Occurrence, std::string> cases[] = {
      {with(K::Resized,
            [](Occurrence& e) {
              e.size = {2560, 1600};
            }),
       R"(kestravo://resize {"width":2560,"height":1600})"},
      {with(K::Moved,
            [](Occurrence& e) {
              e.position = {-8, 40};
            }),
       R"(kestravo://move {"x":-8,"y":40})"},
      {with(K::CloseRequested, none), "kestravo://close-requested null"},
      {with(K::Destroyed, none), "kestravo://destroyed null"},
      {with(K::Focused, [](Occurrence& e) { e.focused = true; }), "kestravo://focus null"},
      {with(K::Focused, [](Occurrence& e) { e.focused = false; }), "kestravo://blur null"},
      {with(K::ScaleChanged,
            [](Occurrence& e) {
              e.scale_factor = 2;
              e.size = {2560, 1600};
            }),
       R"(kestravo://scale-change {"scaleFactor":2.0,"size":{"width":2560,"height":1600}})"
       "\n"
       R"(kestravo://resize {"width":2560,"height":1600})"},
      {with(K::ThemeChanged, [](Occurrence& e) { e.theme = platform::Theme::Dark; }),
       R"(kestravo://theme-changed "dark")"},
      {with(K::ThemeChanged, [](Occurrence& e) { e.theme = platform::Theme::Light; }),
       R"(kestravo://theme-changed "light")"},
      {with(K::DragEnter, drag),
       R"(kestravo://drag-enter {"paths":["/home/u/a.txt","/home/u/b c.txt"],"position":{"x":400.0,"y":300.5}})"},
      {with(K::DragOver, drag), R"(kestravo://drag-over {"position":{"x":400.0,"y":300.5}})"},
      {with(K::DragDrop, drag),
       R"(kestravo://drag-drop {"paths":["/home/u/a.txt","/home/u/b c.txt"],"position":{"x":400.0,"y":300.5}})"},
      {with(K::DragLeave, none), "kestravo://drag-leave null"},
      {with(K::DragDrop,
            [](Occurrence& e) {
              e.paths = {"/home/u/ok.txt", "/home/u/caf\xe9.txt"};
            }),
       "path contains invalid UTF-8 characters"},
  };
  for (const auto& [occurrence, expected] : cases) {
    std::string got;
    for (const auto& event : page_window_events(occurrence)) {
      if (!got.empty()) got += "\n";
      got += event ? event->name + " " + event->payload.dump() : event.error();
    }
    EXPECT_EQ(got, expected);
  }
}

// The shell with the event module on the double, window "main" created.
class EventModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (shell) {
      // Setting up again: the previous shell's windows close and its pending UI work runs while
      // it still exists, as at the end of a run; nothing of the double may call into it later.
      for (auto& [id, w] : fake.windows)
        if (!w.destroyed) fake.destroy_window(id);
      while (fake.run_posted() != 0) {
      }
    }
    shell.reset();
    Builder builder;
    auto built = builder.build(fake, make_app_context().value(), {"kestravo"});
    ASSERT_TRUE(built) << built.error();
    shell = std::move(*built);
    ASSERT_TRUE(shell->windows().create_configured());
    // The newest window and webview: a test may set up again on the same double.
    window = fake.windows.rbegin()->first;
    webview = fake.webviews.rbegin()->first;
    fake.calls.clear();
  }

  // Runs an event command as the page in webview `label` would, and the UI work it posts.
  InvokeResponse call(const std::string& command, Json args, const std::string& label = "main") {
    CommandRequest request;
    request.key = "plugin:event|" + command;
    request.command = command;
    request.payload = std::move(args);
    request.window_label = label;
    request.webview_label = label;
    request.webview = webview;
    request.shell = shell.get();
    std::optional<InvokeResponse> response;
    EXPECT_TRUE(
        shell->find_handler("event")->invoke(request, [&](InvokeResponse r) { response = std::move(r); }));
    fake.run_posted();
    if (!response) {
      ADD_FAILURE() << "no answer to " << command;
      return InvokeResponse::error("no answer");
    }
    return *response;
  }

  Result<EventId> listen(const std::string& event, Json target, std::uint32_t handler = 7) {
    auto response =
        call("listen", Json{{"event", event}, {"target", std::move(target)}, {"handler", handler}});
    if (response.kind != InvokeResponse::Kind::Json)
      return fail(Json::parse(response.json).get<std::string>());
    return Json::parse(response.json).get<EventId>();
  }

  const std::vector<std::string>& evaluated() { return fake.webviews.at(webview).evaluated; }
  bool closed() { return fake.windows.at(window).destroyed; }
  void close() {
    fake.raise(window, platform::WindowEvent(platform::WindowEvent::Kind::CloseRequested));
    fake.run_posted();
  }

  FakePlatform fake;
  std::unique_ptr<Shell> shell;
  platform::WindowId window = 0;
  platform::WebviewId webview = 0;
};

TEST_F(EventModuleTest, PageScriptsCarryTheDispatchFunctionAndTheInternalsInOrder) {
  const auto& scripts = fake.webviews.at(webview).options.document_scripts;
  ASSERT_GE(scripts.size(), 5u);
  const auto& combined = scripts[3].source;
  EXPECT_LT(combined.find("'invoke'"), combined.find("'__internal_unstable_listeners_function_id__'"));
  EXPECT_THAT(combined, HasSubstr("window['__internal_unstable_listeners_object_id__']"));
  EXPECT_THAT(scripts[4].source, HasSubstr("'__KESTRAVO_EVENT_PLUGIN_INTERNALS__'"));
  EXPECT_THAT(scripts[4].source, HasSubstr("unregisterListener"));
}

TEST_F(EventModuleTest, ListenRecordsOnlyWhatThePageRegistered) {
  // Ids count from 0; the registration script names the page's table, the event, target and handler.
  auto first = listen("saved", Json{{"kind", "Any"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 0u);
  EXPECT_THAT(evaluated().back(), HasSubstr(R"(const event = "saved";)"));
  EXPECT_THAT(evaluated().back(), HasSubstr(R"(value: { target: {"kind":"Any"}, handlerId: 7 })"));
  EXPECT_THAT(evaluated().back(), HasSubstr("callbacks.has(7)"));

  // The page could not run the registration: its error is the answer, nothing is recorded.
  fake.evaluation_outcome = [](platform::WebviewId, const std::string&) -> Result<void> {
    return fail("TypeError: no callback with id 7");
  };
  auto refused = listen("saved", Json{{"kind", "Any"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "TypeError: no callback with id 7");
  fake.evaluation_outcome = nullptr;

  ASSERT_EQ(call("emit", Json{{"event", "saved"}, {"payload", Json{{"id", 3}}}}).json, "null");
  EXPECT_EQ(
      evaluated().back(),
      R"(if (typeof window['__internal_unstable_listeners_function_id__'] === 'function') )"
      R"(window['__internal_unstable_listeners_function_id__']({event: "saved", payload: {"id":3}}, [0]))");

  // Arguments: names checked, targets decoded, the payload optional.
  const std::pair<std::pair<std::string, Json>, std::string> bad[] = {
      {{"listen", Json{{"event", "a.b"}, {"target", Json{{"kind", "Any"}}}, {"handler", 1}}},
       "only alphanumeric, '-', '/', ':', '_' permitted for event names: a.b"},
      {{"listen", Json{{"event", "x"}, {"target", Json{{"kind", "Window"}}}, {"handler", 1}}},
       "invalid args `target` for command `listen`: missing field `label`"},
      {{"emit_to", Json{{"event", "x"}}},
       "invalid args `target` for command `emit_to`: command emit_to missing required key target"},
      {{"unlisten", Json{{"event", "x"}}},
       "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId"},
  };
  for (const auto& [c, expected] : bad) {
    auto response = call(c.first, c.second);
    EXPECT_EQ(response.kind, InvokeResponse::Kind::Error) << c.first;
    EXPECT_EQ(Json::parse(response.json), expected) << c.first;
  }
  const std::size_t before = evaluated().size();
  EXPECT_EQ(call("emit_to", Json{{"target", Json{{"kind", "App"}}}, {"event", "saved"}}).json, "null");
  EXPECT_THAT(evaluated().back(), HasSubstr(R"({event: "saved", payload: null}, [0])"));
  EXPECT_EQ(evaluated().size(), before + 1);
}

TEST_F(EventModuleTest, UnlistenRemovesARecordOfAnotherWebview) {
  auto id = listen("saved", Json{{"kind", "Any"}});
  ASSERT_TRUE(id);
  EXPECT_EQ(call("unlisten", Json{{"event", "saved"}, {"eventId", *id}}, "elsewhere").json, "null");
  const std::size_t before = evaluated().size();
  call("emit", Json{{"event", "saved"}});
  EXPECT_EQ(evaluated().size(), before) << "the record outlived unlisten";
}

TEST_F(EventModuleTest, CloseIsHeldOnlyByAListenerOfThisWindowInTheCurrentPage) {
  const std::string close_requested = "kestravo://close-requested";
  // Another label does not hold the close of "main"; a later page load drops what the old page held.
  struct Case {
    const char* name;
    Json target;
    bool navigate;
    bool held;
  };
  const Case cases[] = {
      {"window main", Json{{"kind", "Window"}, {"label", "main"}}, false, true},
      {"webview window main", Json{{"kind", "WebviewWindow"}, {"label", "main"}}, false, true},
      {"window other", Json{{"kind", "Window"}, {"label", "other"}}, false, false},
      {"after navigation", Json{{"kind", "Window"}, {"label", "main"}}, true, false},
  };
  for (const auto& c : cases) {
    SetUp();
    auto id = listen(close_requested, c.target);
    ASSERT_TRUE(id) << c.name;
    if (c.navigate) fake.load_page(webview, "https://app.kestravo.com/next");
    close();
    EXPECT_EQ(closed(), !c.held) << c.name;
    if (c.held) {
      // The page hears the request with null and the window stays until a page destroys it.
      EXPECT_EQ(evaluated().back(),
                R"(if (typeof window['__internal_unstable_listeners_function_id__'] === )"
                R"('function') window['__internal_unstable_listeners_function_id__']({event: )"
                R"("kestravo://close-requested", payload: null}, [)" +
                    std::to_string(*id) + "])")
          << c.name;
      EXPECT_THAT(fake.calls, ::testing::Not(::testing::Contains("quit 0"))) << c.name;
      shell->windows().destroy("main");
    }
    EXPECT_THAT(fake.calls, ::testing::Contains("quit 0")) << c.name;
  }
}

TEST_F(EventModuleTest, WindowEventsReachTheWindowsListenersAndServicesEmitToAll) {
  auto window_listener = listen("kestravo://resize", Json{{"kind", "Window"}, {"label", "main"}});
  auto other_listener = listen("kestravo://resize", Json{{"kind", "Window"}, {"label", "other"}});
  auto any_listener = listen("deep-link://new-url", Json{{"kind", "Any"}});
  ASSERT_TRUE(window_listener && other_listener && any_listener);
  platform::WindowEvent resized(platform::WindowEvent::Kind::Resized);
  resized.size = {1000, 700};
  fake.raise(window, resized);
  fake.run_posted();
  EXPECT_THAT(evaluated().back(),
              HasSubstr(R"({event: "kestravo://resize", payload: {"width":1000,"height":700}}, [0]))"));

  shell->emit("deep-link://new-url", Json::array({"kestravo://open"}));
  fake.run_posted();
  EXPECT_THAT(evaluated().back(),
              HasSubstr(R"({event: "deep-link://new-url", payload: ["kestravo://open"]}, [2]))"));

  // The shell's own listeners hear every emission.
  std::vector<std::string> heard;
  find_events(*shell)->listen_native("kestravo://focus", [&](std::string_view event, const Json& payload) {
    heard.push_back(std::string(event) + " " + payload.dump());
  });
  platform::WindowEvent focused(platform::WindowEvent::Kind::Focused);
  focused.focused = true;
  fake.raise(window, focused);
  EXPECT_EQ(heard, std::vector<std::string>{"kestravo://focus null"});
}

}  // namespace
}  // namespace kv::bridge

namespace kv::bridge {
namespace {

TEST_F(EventModuleTest, WindowEventsGoToTheWindowsOwnTarget) {
  // Which listeners of window "main" hear a resize, and which hear a close request: the close
  // request reaches the webview-window listeners too, since those hold the close.
  const struct {
    Json target;
    bool resize;
    bool close;
  } cases[] = {
      {Json{{"kind", "Window"}, {"label", "main"}}, true, true},
      {Json{{"kind", "AnyLabel"}, {"label", "main"}}, true, true},
      {Json{{"kind", "Any"}}, true, true},
      {Json{{"kind", "WebviewWindow"}, {"label", "main"}}, false, true},
      {Json{{"kind", "Webview"}, {"label", "main"}}, false, false},
      {Json{{"kind", "App"}}, false, false},
      {Json{{"kind", "Window"}, {"label", "other"}}, false, false},
      {Json{{"kind", "AnyLabel"}, {"label", "other"}}, false, false},
  };
  std::vector<EventId> hear_resize, hear_close;
  for (const auto& c : cases) {
    auto resize = listen("kestravo://resize", c.target);
    auto close_requested = listen("kestravo://close-requested", c.target);
    ASSERT_TRUE(resize && close_requested) << c.target;
    if (c.resize) hear_resize.push_back(*resize);
    if (c.close) hear_close.push_back(*close_requested);
  }
  const auto ids = [](const std::vector<EventId>& list) { return Json(list).dump(); };
  platform::WindowEvent resized(platform::WindowEvent::Kind::Resized);
  resized.size = {1000, 700};
  fake.raise(window, resized);
  fake.run_posted();
  EXPECT_THAT(evaluated().back(),
              HasSubstr(R"({event: "kestravo://resize", payload: {"width":1000,"height":700}}, )" +
                        ids(hear_resize) + ")"));
  close();
  EXPECT_FALSE(closed());
  EXPECT_THAT(evaluated().back(),
              HasSubstr(R"({event: "kestravo://close-requested", payload: null}, )" + ids(hear_close) + ")"));
}

}  // namespace
}  // namespace kv::bridge
