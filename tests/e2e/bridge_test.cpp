// The page bridge in the real engine: the injected scripts, both transports, the access check for
// local, remote and framed pages, channels and the invoke key.
#include "bridge/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "bridge/modules/modules.h"
#include "e2e/harness.h"
#include "e2e/refusal.h"
#include "platform/gtk/gtk_extras.h"
#include "support/probe_service.h"
#include "support/stderr_log.h"
#include "window/window_manager.h"

namespace kv::e2e {
namespace {

using kv::testing::StderrLog;
using ::testing::HasSubstr;

constexpr std::string_view kWrongKey = "dropped a call whose invoke key did not match";
constexpr std::string_view kOtherFrame = "dropped a call from a frame of another origin";

const std::filesystem::path kBridgePages = KV_E2E_DIR "/bridge_pages";

// Records the page's console warnings and errors, before any script of the page runs.
constexpr const char* kConsoleProbe = R"(<script>
window.warnings = []; window.errors = [];
for (const [name, list] of [['warn', warnings], ['error', errors]]) {
  const original = console[name].bind(console);
  console[name] = (...args) => { list.push(args.map(String).join(' ')); original(...args); };
}
</script>)";

std::string page(const std::string& head, const std::string& body = "") {
  return "<!doctype html><html><head><title>Local</title>" + head + kConsoleProbe + "</head><body>" + body +
         "</body></html>";
}

SessionOptions options_for(const TempDir& root, const std::string& url) {
  auto options = session_options(root.path(), url);
  options.adjust_context = [](AppContext& context) { testing::grant_probe(context); };
  options.adjust_builder = [](Builder& builder) {
    builder.service(std::make_unique<testing::ProbeService>());
  };
  return options;
}

// A blank local page in window "main".
SessionOptions blank_local_page_options(const TempDir& root) {
  auto options = options_for(root, "app://localhost/index.html");
  options.on_built = serve_local({{"/index.html", page("")}});
  return options;
}

TEST(Bridge, LocalPageInMainWindowOverTheCustomScheme) {
  TempDir root;
  auto options = blank_local_page_options(root);
  const int code = Session::run(options, [&](Session& s) {
    const std::string key = bridge::find_bridge(s.shell())->invoke_key();
    EXPECT_EQ(s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:app|version')"), "\"0.1.0\"");

    // What the page sees of the bridge object.
    const Value shape = eval_json(s, R"(
      const b = __KESTRAVO_INTERNALS__;
      const pattern = window.__KESTRAVO_PATTERN__;
      let writable = true;
      try { b.invoke = null; } catch (e) {}
      writable = b.invoke === null;
      return {
        marker: window.isKestravo, keys: Object.keys(b), plugins: typeof b.plugins,
        metadata: b.metadata, pattern: pattern.pattern, frozen: Object.isFrozen(pattern), writable,
        ipcFrozen: Object.isFrozen(b.ipc), convert: b.convertFileSrc('/tmp/a b.png'),
        scripts: [b.invoke, b.postMessage, b.ipc, b.runCallback].map(String).join('\n'),
        text: JSON.stringify(b) + document.documentElement.outerHTML,
      };)");
    EXPECT_EQ(shape["marker"], true);
    EXPECT_EQ(shape["keys"], Json::array({"plugins"}));
    EXPECT_EQ(shape["plugins"], "object");
    EXPECT_EQ(shape["metadata"],
              Value::parse(R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})"));
    EXPECT_EQ(shape["pattern"], "brownfield");
    EXPECT_EQ(shape["frozen"], true);
    EXPECT_EQ(shape["writable"], false);
    EXPECT_EQ(shape["ipcFrozen"], true);
    EXPECT_EQ(shape["convert"], "asset://localhost/%2Ftmp%2Fa%20b.png");
    EXPECT_EQ(shape["scripts"].get<std::string>().find(key), std::string::npos) << "the key is readable";
    EXPECT_EQ(shape["text"].get<std::string>().find(key), std::string::npos) << "the key is readable";

    // Outcomes: a key outside the table, a granted key without a module, an application command,
    // the unchecked channel fetch, argument decoding, raw bytes both ways.
    const Value outcomes = eval_json(s, R"(
      const b = __KESTRAVO_INTERNALS__;
      const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e]);
      const raw = await b.invoke('plugin:probe|raw', {size: 1048576});
      const bytes = new Uint8Array(raw);
      let intact = bytes.length === 1048576;
      for (let i = 0; i < bytes.length && intact; i++) intact = bytes[i] === i % 251;
      return {
        hidden: await settle(b.invoke('plugin:app|app_hide')),
        tray: await settle(b.invoke('plugin:tray|new')),
        app: await settle(b.invoke('hello')),
        fetch: await settle(b.invoke('plugin:__KESTRAVO_CHANNEL__|fetch', null, {headers: {'Kestravo-Channel-Id': '4000000000'}})),
        args: await settle(b.invoke('plugin:probe|json', {size: 'x'})),
        bytesArg: await settle(b.invoke('plugin:probe|json', new Uint8Array([1, 2]))),
        rawIsBuffer: raw instanceof ArrayBuffer, intact,
        warnings, errors,
      };)");
    EXPECT_EQ(outcomes["hidden"], Json::array({"error", "Command plugin:app|app_hide not allowed by ACL"}));
    EXPECT_EQ(outcomes["tray"], Json::array({"error", "Command new not found"}));
    EXPECT_EQ(outcomes["app"], Json::array({"error", "Command hello not found"}));
    EXPECT_EQ(outcomes["fetch"], Json::array({"error", "data not found"}));
    EXPECT_EQ(
        outcomes["args"],
        Json::array(
            {"error", "invalid args `size` for command `json`: invalid type: string \"x\", expected u32"}));
    EXPECT_EQ(outcomes["bytesArg"],
              Json::array({"error",
                           "invalid args `size` for command `json`: command json expected a value for key "
                           "size but the IPC call used a bytes payload"}));
    EXPECT_EQ(outcomes["rawIsBuffer"], true);
    EXPECT_EQ(outcomes["intact"], true);
    EXPECT_EQ(outcomes["warnings"], Json::array());
    EXPECT_EQ(outcomes["errors"], Json::array());
  });
  EXPECT_EQ(code, 0);
}

TEST(Bridge, ChannelThresholdsSeenFromThePage) {
  TempDir root;
  auto options = blank_local_page_options(root);
  const int code = Session::run(options, [&](Session& s) {
    // A channel object that serialises itself through the hook; messages may arrive out of order,
    // so they are placed by index, and the end record says how many there are.
    const Value seen = eval_json(s, R"(
      const b = __KESTRAVO_INTERNALS__;
      const received = [];
      let ended;
      const done = new Promise((resolve) => {
        const id = b.transformCallback((record) => {
          if (record.end) { ended = record.index; } else { received[record.index] = record.message; }
          if (ended !== undefined && received.filter((m) => m !== undefined).length === ended) resolve(id);
        });
        window.channel = { __KESTRAVO_TO_IPC_KEY__: () => '__CHANNEL__:' + id };
      });
      await b.invoke('plugin:probe|stream', {onEvent: window.channel,
        messages: [{json: 8191}, {json: 8192}, {raw: 1023}, {raw: 1024}, {value: 'last'}]});
      const id = await done;
      b.unregisterCallback(id);
      const describe = (m) => m instanceof ArrayBuffer ? 'raw ' + m.byteLength
        : Array.isArray(m) ? 'json ' + JSON.stringify(m).length : JSON.stringify(m);
      return {ended, messages: received.map(describe), errors};)");
    EXPECT_EQ(seen["ended"], 5);
    EXPECT_EQ(seen["messages"], Json::array({"json 8191", "json 8192", "raw 1023", "raw 1024", "\"last\""}));
    EXPECT_EQ(seen["errors"], Json::array());

    // The page took each stored body once; asking for any data id again finds nothing.
    EXPECT_EQ(eval_json(s, R"(
      const again = [];
      for (let data = 0; data < 4; data++)
        again.push(await __KESTRAVO_INTERNALS__.invoke('plugin:__KESTRAVO_CHANNEL__|fetch', null,
          {headers: {'Kestravo-Channel-Id': String(data)}}).then(() => 'fetched', (e) => e));
      return again;)"),
              Json(std::vector<std::string>(4, "data not found")));

    // A channel that sends nothing ends with index 0.
    EXPECT_EQ(eval_json(s, R"(
      const b = __KESTRAVO_INTERNALS__;
      let record;
      const id = b.transformCallback((r) => { record = r; });
      await b.invoke('plugin:probe|stream', {onEvent: '__CHANNEL__:' + id});
      for (let i = 0; i < 100 && !record; i++) await new Promise((r) => setTimeout(r, 10));
      return record;)"),
              Value::parse(R"({"end":true,"index":0})"));
  });
  EXPECT_EQ(code, 0);
}

// Channel messages and events sent from one thread reach the page in the order they were sent,
// however the page's deliveries are grouped: twenty rounds of a message and an event, then a
// message, all handed over before the UI thread runs any of them.
TEST(Bridge, MessagesAndEventsReachThePageInTheOrderSent) {
  TempDir root;
  const int code = Session::run(blank_local_page_options(root), [&](Session& s) {
    const Value seen = eval_json(s, R"(
      const b = __KESTRAVO_INTERNALS__;
      const seen = [];
      const handler = b.transformCallback((e) => seen.push('event ' + e.payload));
      await b.invoke('plugin:event|listen', {event: 'order', target: {kind: 'Any'}, handler});
      let ended = false;
      const id = b.transformCallback((record) => {
        if (record.end) ended = true; else seen.push('message ' + record.message);
      });
      const messages = [];
      for (let i = 0; i < 40; i += 2) messages.push({value: i}, {emit: 'order', payload: i + 1});
      messages.push({value: 40});
      await b.invoke('plugin:probe|stream', {onEvent: '__CHANNEL__:' + id, messages});
      for (let i = 0; i < 500 && !ended; i++) await new Promise((r) => setTimeout(r, 10));
      return seen;)");
    std::vector<std::string> expected;
    for (int i = 0; i <= 40; ++i) expected.push_back((i % 2 ? "event " : "message ") + std::to_string(i));
    EXPECT_EQ(seen, Json(expected));
  });
  EXPECT_EQ(code, 0);
}

TEST(Bridge, BlockedCustomSchemeFallsBackToPostedMessages) {
  TempDir root;
  auto options = options_for(root, "app://localhost/blocked.html");
  // The page's content security policy forbids every fetch, the IPC scheme's included.
  options.on_built =
      serve_local({{"/blocked.html",
                    page(R"(<meta http-equiv="Content-Security-Policy" content="connect-src 'none'">)")}});
  const int code = Session::run(options, [&](Session& s) {
    const Value seen = eval_json(s, R"(
      const b = __KESTRAVO_INTERNALS__;
      const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e]);
      const version = await b.invoke('plugin:app|version');
      const warningsAfterFirst = warnings.length;
      const big = await b.invoke('plugin:probe|json', {size: 10241});
      return {
        version, warningsAfterFirst, warnings,
        second: await b.invoke('plugin:app|name'),
        big: JSON.stringify(big).length,
        raw: await b.invoke('plugin:probe|raw', {size: 3}),
        refused: await settle(b.invoke('plugin:window|set_title', {title: 'x'})),
        errors,
      };)");
    EXPECT_EQ(seen["version"], "0.1.0");
    EXPECT_EQ(seen["second"], "Kestravo");
    EXPECT_EQ(seen["warningsAfterFirst"], 1);
    ASSERT_EQ(seen["warnings"].size(), 1u);  // once per page: later calls go straight to messages
    EXPECT_THAT(seen["warnings"][0].get<std::string>(), HasSubstr("falling back to posted messages"));
    EXPECT_EQ(seen["big"], 10241);                   // embedded through JSON.parse
    EXPECT_EQ(seen["raw"], Json::array({0, 1, 2}));  // raw bytes as an array of numbers
    EXPECT_EQ(seen["refused"], Json::array({"error", "Command plugin:window|set_title not allowed by ACL"}));
  });
  EXPECT_EQ(code, 0);
}

// Arguments as the command receives them, over the custom scheme and over posted messages: plain
// values as JSON.stringify writes them, and the conversions the transport makes (maps, bytes and
// buffers, a value's own serialiser, nested anywhere, also below a plain part too large or too deep
// to be looked over first); long strings with and without characters to escape.
TEST(Bridge, ArgumentsArriveAsTheySerialiseOnBothTransports) {
  const std::string script = R"(
    const b = __KESTRAVO_INTERNALS__;
    const deep = {};
    let at = deep;
    for (let i = 0; i < 80; i++) at = at.next = {};
    at.m = new Map([['k', 1]]);
    const wide = Array.from({length: 5000}, (_, i) => ({i}));
    wide.push({bytes: new Uint8Array([9])});
    const bare = Object.create(null);
    bare.m = new Map([['n', [1, {x: 'y'}]]]);
    const cases = [
      {a: 1, b: [true, null, 'x', undefined, () => 1], c: {d: 'é\u2028"\\', e: -0.5}, f: undefined},
      {m: new Map([['k', 1], ['l', new Map([['z', 'w']])]])},
      {u: new Uint8Array([1, 2]), buf: new Uint8Array([3]).buffer, list: [new Uint8Array([4])]},
      {when: new Date(0), j: {toJSON: () => new Map([['x', 2]])}},
      {bare}, {deep}, {wide},
      {value: 'x'.repeat(70000), n: 1, f: undefined, g: () => 1, s: 'short'},
      {plain: 'é€'.repeat(40000), quoted: 'q"\n\\'.repeat(20000), pairs: '😀'.repeat(40000)},
      {only: undefined},
    ];
    const out = [];
    for (const payload of cases) out.push(await b.invoke('plugin:probe|echo', payload));
    return out;)";
  Value expected = Value::parse(R"([
    {"a": 1, "b": [true, null, "x", null, null], "c": {"d": "é\u2028\"\\", "e": -0.5}},
    {"m": {"k": 1, "l": {"z": "w"}}},
    {"u": [1, 2], "buf": [3], "list": [[4]]},
    {"when": "1970-01-01T00:00:00.000Z", "j": {"x": 2}},
    {"bare": {"m": {"n": [1, {"x": "y"}]}}}
  ])");
  Value deep = {{"m", {{"k", 1}}}};
  for (int i = 0; i < 80; i++) deep = Value{{"next", deep}};
  expected.push_back({{"deep", deep}});
  Value wide = Value::array();
  for (int i = 0; i < 5000; i++) wide.push_back({{"i", i}});
  wide.push_back({{"bytes", {9}}});
  expected.push_back({{"wide", wide}});
  expected.push_back({{"value", std::string(70000, 'x')}, {"n", 1}, {"s", "short"}});
  auto repeated = [](const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += piece;
    return out;
  };
  expected.push_back({{"plain", repeated("é€", 40000)},
                      {"quoted", repeated("q\"\n\\", 20000)},
                      {"pairs", repeated("😀", 40000)}});
  expected.push_back(Value::object());

  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "posted messages" : "custom scheme");
    TempDir root;
    auto options = options_for(root, "app://localhost/args.html");
    options.on_built = serve_local(
        {{"/args.html",
          page(blocked ? R"(<meta http-equiv="Content-Security-Policy" content="connect-src 'none'">)"
                       : "")}});
    const int code = Session::run(options, [&](Session& s) {
      const Value seen = eval_json(s, script);
      ASSERT_EQ(seen.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << "case " << i;
    });
    EXPECT_EQ(code, 0);
  }
}

// WebView2's port for posted messages, window.chrome.webview, lives in the page's own script world
// and is there before the first document-creation script runs. This stand-in is made the same way
// (a page-world script ahead of the bridge's) and forwards to the seam's handler, which for these
// tests lives in the page's world too. It counts what it carried.
constexpr const char* kWebview2PortStandIn = R"(
(function () {
  const handler = window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);
  let carried = 0;
  window.chrome = { webview: { postMessage(text) { carried++; post(text); } } };
  Object.defineProperty(window, 'portCarried', { get: () => carried });
})();)";

// A local page whose content security policy blocks the IPC scheme, with the WebView2 port stand-in
// in front of the bridge's scripts.
SessionOptions posting_through_webview2_port(const TempDir& root) {
  auto options = options_for(root, "app://localhost/port.html");
  auto serve = serve_local(
      {{"/port.html", page(R"(<meta http-equiv="Content-Security-Policy" content="connect-src 'none'">)")}});
  options.on_built = [serve](Shell& shell) {
    serve(shell);
    auto& setup = shell.windows().setup();
    setup.document_scripts = [bridge_scripts = setup.document_scripts](const WindowEntry& entry,
                                                                       const std::string& label) {
      auto scripts = bridge_scripts(entry, label);
      scripts.insert(scripts.begin(), platform::DocumentScript(kWebview2PortStandIn, true));
      return scripts;
    };
    setup.message_world.clear();
  };
  return options;
}

TEST(Bridge, PostedMessagesLeaveThroughTheWebview2PortWhenThePageHasIt) {
  TempDir root;
  const int code = Session::run(posting_through_webview2_port(root), [&](Session& s) {
    const Value seen = eval_json(s, R"(
      const b = __KESTRAVO_INTERNALS__;
      const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e]);
      const before = portCarried;
      const version = await b.invoke('plugin:app|version');
      const big = await b.invoke('plugin:probe|json', {size: 10241});
      return {
        version,
        big: JSON.stringify(big).length,
        raw: await b.invoke('plugin:probe|raw', {size: 3}),
        refused: await settle(b.invoke('plugin:window|set_title', {title: 'x'})),
        carried: portCarried - before,
        warnings: warnings.length, errors,
      };)");
    EXPECT_EQ(seen["version"], "0.1.0");
    EXPECT_EQ(seen["big"], 10241);
    EXPECT_EQ(seen["raw"], Json::array({0, 1, 2}));
    EXPECT_EQ(seen["refused"], Json::array({"error", "Command plugin:window|set_title not allowed by ACL"}));
    EXPECT_EQ(seen["carried"], 4);   // every call, through the port and nothing else
    EXPECT_EQ(seen["warnings"], 1);  // the blocked scheme, once
    EXPECT_EQ(seen["errors"], Json::array());
  });
  EXPECT_EQ(code, 0);
}

// In the one script world that WebView2 has, page code can replace the port, hook every built-in
// the bridge might use and pose as the relay; none of that reaches the text that carries the key,
// and a message the page posts itself with a key of its own is dropped.
TEST(HostileBridge, PageCodeInTheWebview2PortsWorldNeverSeesTheInvokeKey) {
  TempDir root;
  StderrLog log;
  const int code = Session::run(posting_through_webview2_port(root), [&](Session& s) {
    const Value seen = eval_json(s, R"(
      const b = __KESTRAVO_INTERNALS__;
      const strings = [];
      const keep = (value) => { if (typeof value === 'string') strings.push(value); };
      const port = chrome.webview.postMessage;
      chrome.webview.postMessage = keep;
      window.chrome = {webview: {postMessage: keep}};
      const stringify = JSON.stringify;
      JSON.stringify = function (...args) { const text = stringify.apply(JSON, args); keep(text); return text; };
      const slice = String.prototype.slice;
      String.prototype.slice = function (...args) { keep(String(this)); return Reflect.apply(slice, this, args); };
      for (const name of ['call', 'apply', 'bind']) {
        const original = Function.prototype[name];
        Function.prototype[name] = function (...args) {
          for (const arg of args) keep(arg);
          if (Array.isArray(args[1])) for (const arg of args[1]) keep(arg);
          return Reflect.apply(original, this, args);
        };
      }
      const detail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail');
      Object.defineProperty(CustomEvent.prototype, 'detail', {
        get() { const value = Reflect.apply(detail.get, this, []); keep(value); return value; }});
      Object.defineProperty(Object.prototype, '__KESTRAVO_INVOKE_KEY__', {set: keep, configurable: true});
      const types = [];
      const dispatch = EventTarget.prototype.dispatchEvent;
      EventTarget.prototype.dispatchEvent = function (event) { types.push(event.type); return Reflect.apply(dispatch, this, [event]); };
      // Posing as the relay: answer an offer and listen on the node it hands over.
      let offered = false;
      addEventListener('kestravo-relay-offer', (e) => {
        if (!e.relatedTarget) return;
        offered = true;
        e.relatedTarget.addEventListener('kestravo-relay-post', (p) => keep(p.detail));
        e.relatedTarget.dispatchEvent(new Event('kestravo-relay-accept'));
      }, true);
      dispatchEvent(new Event('kestravo-relay-ready'));

      const before = portCarried;
      const answers = [await b.invoke('plugin:app|version'), await b.invoke('plugin:probe|echo', {value: 'x'}).catch((e) => e)];
      port('{"__KESTRAVO_INVOKE_KEY__":"not-the-key-00000000","cmd":"plugin:app|version","callback":1,"error":2,"payload":{}}');
      return {answers, carried: portCarried - before, offered, strings, types, errors};)");
    const std::string key = bridge::find_bridge(s.shell())->invoke_key();
    EXPECT_EQ(seen["answers"], Value::parse(R"(["0.1.0", {"value": "x"}])"));
    EXPECT_EQ(seen["carried"], 3);  // both calls through the port taken at the start, and the page's own
    EXPECT_EQ(seen["offered"], false);
    EXPECT_EQ(seen["types"], Json::array({"kestravo-relay-ready"}));  // only the page's own
    EXPECT_FALSE(seen["strings"].empty());
    for (const auto& text : seen["strings"])
      EXPECT_EQ(text.get<std::string>().find(key), std::string::npos) << "the key reached page code";
    EXPECT_EQ(seen["errors"], Json::array());
    EXPECT_TRUE(s.wait_until([&] { return log.count(kWrongKey) == 1; })) << log.count(kWrongKey);
  });
  EXPECT_EQ(code, 0);
}

TEST(Bridge, RemotePageIsRefusedEveryGrantedKey) {
  TempDir root;
  HttpServer server(kBridgePages);
  auto options = options_for(root, server.url("/remote.html"));
  const int code = Session::run(options, [&](Session& s) {
    const Value answers = expect_every_granted_key_refused(s, R"(
      out.unknown = await b.invoke('plugin:app|app_hide').catch((e) => e);
      out.fetch = await b.invoke('plugin:__KESTRAVO_CHANNEL__|fetch', null,
        {headers: {'Kestravo-Channel-Id': '4000000000'}}).catch((e) => e);)");
    EXPECT_EQ(answers["unknown"], "Command plugin:app|app_hide not allowed by ACL");
    EXPECT_EQ(answers["fetch"], "data not found");  // the channel fetch is never checked
  });
  EXPECT_EQ(code, 0);
}

TEST(Bridge, LocalPageInAnotherWindowIsRefusedEveryGrantedKey) {
  TempDir root;
  auto options = blank_local_page_options(root);
  auto grant_probe = options.adjust_context;
  options.adjust_context = [grant_probe](AppContext& context) {
    grant_probe(context);
    context.config.windows.front().label = "other";
  };
  const int code = Session::run(options, [&](Session& s) {
    const Value answers = expect_every_granted_key_refused(s, "out.label = b.metadata.currentWindow.label;");
    EXPECT_EQ(answers["label"], "other");
  });
  EXPECT_EQ(code, 0);
}

TEST(Bridge, WrongInvokeKeyNeverSettlesAndLeavesNothing) {
  TempDir root;
  auto options = blank_local_page_options(root);
  const int code = Session::run(options, [&](Session& s) {
    const Value seen = eval_json(s, R"(
      const b = __KESTRAVO_INTERNALS__;
      const called = [];
      const ok = b.transformCallback((v) => called.push(['ok', v]), true);
      const err = b.transformCallback((v) => called.push(['error', v]), true);
      // The page has no message handler of its own: posted messages only leave through the bridge.
      const handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc);
      const request = fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body: '{}', headers: {
        'Content-Type': 'application/json', 'Kestravo-Callback': String(ok), 'Kestravo-Error': String(err),
        'Kestravo-Invoke-Key': 'not-the-key-00000000'}}).then((r) => 'answered ' + r.status, (e) => 'failed');
      const fetched = await Promise.race([request, new Promise((r) => setTimeout(() => r('pending'), 1500))]);
      return {handler, fetched, called, warnings, errors, stillRegistered: b.callbacks.has(ok) && b.callbacks.has(err)};)");
    EXPECT_EQ(seen["handler"], "undefined");
    EXPECT_EQ(seen["fetched"], "pending");
    EXPECT_EQ(seen["called"], Json::array());
    EXPECT_EQ(seen["warnings"], Json::array());
    EXPECT_EQ(seen["errors"], Json::array());
    EXPECT_EQ(seen["stillRegistered"], true);
    // The page still works afterwards.
    EXPECT_EQ(s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:app|name')"), "\"Kestravo\"");
  });
  EXPECT_EQ(code, 0);
}

// A local page in window "main" with a frame of another origin (frame.html) that it can talk to.
SessionOptions page_with_remote_frame(const TempDir& root, const HttpServer& server) {
  auto options = options_for(root, "app://localhost/host.html");
  const std::string host = page(R"(<script>
      window.frameReady = false;
      addEventListener('message', (e) => { if (e.data && e.data.op === 'ready') frameReady = true; });
      window.askFrame = (message) => new Promise((resolve) => {
        const listener = (e) => {
          if (e.data && e.data.op === message.op) { removeEventListener('message', listener); resolve(e.data.result); }
        };
        addEventListener('message', listener);
        frames[0].postMessage(message, '*');
      });
    </script>)",
                                "<iframe src=\"" + server.url("/frame.html") + "\"></iframe>");
  options.on_built = serve_local({{"/host.html", host}});
  return options;
}

// A frame of another origin inside a local page in window "main" must not be taken for that page.
TEST(Bridge, RemoteFrameInLocalPageIsRefusedOnBothTransports) {
  TempDir root;
  HttpServer server(kBridgePages);
  auto options = page_with_remote_frame(root, server);
  StderrLog log;
  const int code = Session::run(options, [&](Session& s) {
    ASSERT_TRUE(s.wait_until([&] { return s.eval("return frameReady") == "true"; }));
    const Json keys = granted_keys(s);

    // The frame gets no scripts, cannot reach the page's bridge object, and has no message
    // handler: that exists only in the bridge's own script world of the top frame.
    EXPECT_EQ(
        eval_json(s, "return await askFrame({op: 'probe'})"),
        Value::parse(
            R"({"bridge":"undefined","marker":"undefined","parentBridge":"SecurityError","handler":"undefined"})"));
    EXPECT_EQ(s.eval("return typeof (window.webkit && window.webkit.messageHandlers && "
                     "window.webkit.messageHandlers.ipc)"),
              "\"undefined\"");

    // Custom scheme: the engine names the frame's own origin, so even a frame that had the key
    // (handed to it here by the test) gets nothing: no answer, no refusal.
    const std::string key = bridge::find_bridge(s.shell())->invoke_key();
    const Json some_keys(keys.begin(), keys.begin() + 8);
    const Value answers = eval_json(
        s, "return await askFrame({op: 'scheme', key: '" + key + "', commands: " + some_keys.dump() + "})",
        30s);
    for (const auto& k : some_keys) EXPECT_EQ(answers[k.get<std::string>()], "pending") << k;
    // Each request was refused in silence; after that nothing more can come for it.
    EXPECT_TRUE(s.wait_until([&] { return log.count(kOtherFrame) >= some_keys.size(); }))
        << log.count(kOtherFrame);
    EXPECT_EQ(s.eval("return [warnings, errors]"), "[[],[]]");
    // And the page itself is still served.
    EXPECT_EQ(s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:app|version')"), "\"0.1.0\"");
  });
  EXPECT_EQ(code, 0);
}

// ---- Hostile pages and frames ----------------------------------------------------------------

// Payloads nested 100,000 deep, without the key, from a remote page and from a frame of another
// origin, on both transports: the program survives and the pages are still answered.
TEST(HostileBridge, DeeplyNestedPayloadsDoNotEndTheProgram) {
  TempDir root;
  HttpServer server(kBridgePages);
  StderrLog log;
  {
    auto options = options_for(root, server.url("/frame.html"));  // the remote page itself
    const int code = Session::run(options, [&](Session& s) {
      EXPECT_EQ(s.eval("return await deep('guessed-key-00000000', 100000)"), "\"pending\"");
      EXPECT_TRUE(s.wait_until([&] { return log.count(kWrongKey) >= 1; }));
      EXPECT_EQ(s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:app|version').catch((e) => e)"),
                "\"Command plugin:app|version not allowed by ACL\"");
    });
    EXPECT_EQ(code, 0);
  }
  auto options = page_with_remote_frame(root, server);
  const int code = Session::run(options, [&](Session& s) {
    ASSERT_TRUE(s.wait_until([&] { return s.eval("return frameReady") == "true"; }));
    const std::string key = bridge::find_bridge(s.shell())->invoke_key();
    for (const std::string& with : {std::string("guessed-key-00000000"), key}) {
      eval_json(s, "return await askFrame({op: 'deep', key: '" + with + "', depth: 100000})");
    }
    EXPECT_TRUE(s.wait_until([&] { return log.count(kOtherFrame) >= 2; })) << log.count(kOtherFrame);
    EXPECT_EQ(s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:app|version')"), "\"0.1.0\"");
    // The page's own calls are refused past the limit, with the depth message.
    EXPECT_EQ(s.eval(R"(
      let deep = 1;
      for (let i = 0; i < 600; i++) deep = [deep];
      return await __KESTRAVO_INTERNALS__.invoke('plugin:app|version', {deep}).catch((e) => e);)"),
              "\"JSON nested deeper than 512 levels\"");
  });
  EXPECT_EQ(code, 0);
}

// A page of the web host sends 64 MiB of JSON to a command it is not granted: the refusal comes
// back while the body stays unread in the engine. The unchecked channel fetch from the same page
// shows that the count does see a body that is read.
TEST(HostileBridge, RefusedLargeCallIsAnsweredWithoutReadingItsBody) {
  TempDir root;
  HttpServer server(kBridgePages);
  auto options = options_for(root, server.url("/remote.html"));
  const int code = Session::run(options, [&](Session& s) {
    const auto before = platform::gtk::scheme_body_bytes_read();
    EXPECT_EQ(eval_json(s, R"(
      const body = '{"a":[' + '0,'.repeat(32 * 1048576 - 1) + '0]}';
      const b = __KESTRAVO_INTERNALS__;
      return await b.invoke('plugin:app|version', body).catch((e) => e);)",
                        60s),
              "Command plugin:app|version not allowed by ACL");
    EXPECT_EQ(platform::gtk::scheme_body_bytes_read(), before);
    EXPECT_EQ(s.eval(R"(return await __KESTRAVO_INTERNALS__.invoke('plugin:__KESTRAVO_CHANNEL__|fetch',
        {pad: 'x'.repeat(1000)}, {headers: {'Kestravo-Channel-Id': '4000000000'}}).catch((e) => e))"),
              "\"data not found\"");
    EXPECT_GT(platform::gtk::scheme_body_bytes_read(), before + 1000);
  });
  EXPECT_EQ(code, 0);
}

// A reply and a channel message for page A that arrive after A navigated to B are not delivered to
// B (which would see callbacks it does not know). Both pages use posted messages, whose replies are
// scripts evaluated in whatever page the webview shows.
TEST(HostileBridge, RepliesForAPageThatNavigatedAwayAreDropped) {
  TempDir root;
  auto options = options_for(root, "app://localhost/a.html");
  const std::string blocked = R"(<meta http-equiv="Content-Security-Policy" content="connect-src 'none'">)";
  options.on_built = serve_local({{"/a.html", page(blocked)}, {"/b.html", page(blocked)}});
  testing::ProbeService* probe = nullptr;
  options.adjust_builder = [&probe](Builder& builder) {
    auto service = std::make_unique<testing::ProbeService>();
    probe = service.get();
    builder.service(std::move(service));
  };
  const int code = Session::run(options, [&](Session& s) {
    EXPECT_EQ(s.eval(R"(
      const b = __KESTRAVO_INTERNALS__;
      const id = b.transformCallback(() => {});
      await b.invoke('plugin:app|version');  // falls back to posted messages
      b.invoke('plugin:probe|later', {ms: 1000, value: 'for A', onEvent: '__CHANNEL__:' + id});
      return warnings.length;)"),
              "1");
    ASSERT_TRUE(s.navigate("app://localhost/b.html"));
    // A's reply and channel messages have been handed on; an evaluation in the page after them
    // comes after anything that was delivered.
    ASSERT_TRUE(s.wait_until([&] { return probe->later_done == 1; }));
    EXPECT_EQ(s.eval("return [location.pathname, warnings, errors]"), R"(["/b.html",[],[]])");
    EXPECT_EQ(s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:app|version')"), "\"0.1.0\"");
  });
  EXPECT_EQ(code, 0);
}

// ---- Hostile timing and the soak ------------------------------------------------------------------

const char* const kBlockedPolicy =
    R"(<meta http-equiv="Content-Security-Policy" content="connect-src 'none'">)";

std::string soak_script() {
  std::ifstream in(kBridgePages / "soak.js");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty());
  return "<script>" + text.str() + "</script>";
}

// Fires a mix of calls without waiting for them: large and small results, and a channel.
constexpr const char* kFireCalls = R"(
  const b = __KESTRAVO_INTERNALS__;
  window.settled = 0;
  for (let i = 0; i < 100; i++) {
    const call = [() => b.invoke('plugin:probe|raw', {size: 262144}), () => b.invoke('plugin:probe|json', {size: 8192}),
      () => b.invoke('plugin:probe|echo', new Uint8Array(4096)),
      () => b.invoke('plugin:probe|stream', {onEvent: '__CHANNEL__:' + b.transformCallback(() => {}),
        messages: Array.from({length: 50}, (_, k) => k % 10 ? {value: k} : {raw: 2048})})][i % 4];
    call().then(() => settled++, () => settled++);
  }
  return 'fired';)";

TEST(Bridge, CallsRacingANavigationAndAWindowClose) {
  TempDir root;
  auto options = options_for(root, "app://localhost/first.html");
  options.on_built = serve_local(
      {{"/first.html", page("")}, {"/second.html", page("")}, {"/blocked.html", page(kBlockedPolicy)}});
  const int code = Session::run(options, [&](Session& s) {
    // Navigating away while answers are on their way: the new page gets none of them as results
    // of its own (at most warnings for callbacks it does not know) and keeps working.
    for (const char* next : {"/second.html", "/blocked.html", "/first.html"}) {
      EXPECT_EQ(s.eval(kFireCalls), "\"fired\"");
      // The old page's answers still reach the webview and are evaluated in the new page (as
      // warnings), which takes a while on a slow machine; the limits allow for that.
      ASSERT_TRUE(s.navigate(std::string("app://localhost") + next, 60s));
      EXPECT_EQ(s.eval("return await __KESTRAVO_INTERNALS__.invoke('plugin:app|version')", 60s), "\"0.1.0\"")
          << next;
      // Every old call that reached the shell has been answered and its answer handed to the
      // engine; the page runs anything that came of them before the next evaluation.
      ASSERT_TRUE(s.settle_commands(60s)) << next;
      EXPECT_EQ(s.eval("return errors"), "[]") << next;
    }
    // Closing the window with calls in flight: the answers are dropped, the run ends cleanly.
    EXPECT_EQ(s.eval(kFireCalls), "\"fired\"");
    x11::request_close(s.x11_window());
    EXPECT_TRUE(s.wait_until([&] { return !s.window(); }, 30s));
    // The answers meet a webview that is gone while the shell still runs.
    EXPECT_TRUE(s.settle_commands(60s));
  });
  EXPECT_EQ(code, 0);
}

// The number of soak calls per transport: KESTRAVO_SOAK_CALLS, else a count that keeps CI short.
int soak_calls() {
  const char* text = std::getenv("KESTRAVO_SOAK_CALLS");
  return text ? std::max(1, std::atoi(text)) / 2 : 1500;
}

TEST(BridgeSoak, CallsInFlightOverBothTransportsArriveIntactAndOnce) {
  TempDir root;
  auto options = options_for(root, "app://localhost/scheme.html");
  const std::string script = soak_script();
  options.on_built =
      serve_local({{"/scheme.html", page(script)}, {"/blocked.html", page(kBlockedPolicy + script)}});
  const int calls = soak_calls();
  const auto limit = std::chrono::milliseconds(60000 + calls * 100);
  const int code = Session::run(options, [&](Session& s) {
    int from = 0;
    for (const char* transport : {"/scheme.html", "/blocked.html"}) {
      if (from > 0) {
        ASSERT_TRUE(s.navigate(std::string("app://localhost") + transport));
      }
      const Value result = eval_json(s,
                                     "return await soak({calls: " + std::to_string(calls) +
                                         ", inFlight: 64, seed: " + std::to_string(from + 1) +
                                         ", from: " + std::to_string(from) + "})",
                                     limit);
      EXPECT_EQ(result["failures"], Json::array()) << transport;
      EXPECT_EQ(result["calls"], calls) << transport;
      EXPECT_EQ(result["messages"].get<int>(), result["counts"]["channel of 1000"].get<int>() * 1000)
          << transport;
      EXPECT_EQ(s.eval("return errors"), "[]") << transport;
      std::cout << "soak " << transport << ": " << result.dump() << "\n";
      from += calls;
    }
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kv::e2e
