// What the updater benchmarks share: the program's session against a plain-HTTP update server on
// loopback, and the page script that checks, downloads with a progress listener and closes both
// handles.
#pragma once

#include <filesystem>
#include <string>

#include "e2e/updater_session.h"

// The updater session of the end-to-end tests with plain HTTP allowed: the system's trust store is
// not consulted.
inline kv::e2e::SessionOptions plain_http_updater_session(const std::filesystem::path& dir,
                                                          const std::string& origin,
                                                          const std::string& pubkey) {
  auto options =
      kv::e2e::updater_session(dir / "root", "app://localhost/index.html", origin, pubkey, dir / "no-ca.pem");
  const auto adjust = options.adjust_context;
  options.adjust_context = [adjust](kv::AppContext& context) {
    adjust(context);
    context.config.plugins["updater"]["dangerousInsecureTransportProtocol"] = true;
  };
  options.adjust_builder = {};
  return options;
}

// Checks, downloads with every progress message counted by a listener, closes both handles;
// returns {count, finished, total}: the messages, and the seconds to "Finished" and to the answer.
inline constexpr const char* kDownloadPageScript = R"(
  const b = __KESTRAVO_INTERNALS__;
  const update = await b.invoke('plugin:updater|check');
  let count = 0, finished = 0;
  const id = b.transformCallback((record) => {
    if (record.end) return;
    count++;
    if (record.message.event === 'Finished') finished = performance.now();
  });
  const start = performance.now();
  const rid = await b.invoke('plugin:updater|download', {rid: update.rid, onEvent: '__CHANNEL__:' + id});
  const done = performance.now();
  await b.invoke('plugin:resources|close', {rid});
  await b.invoke('plugin:resources|close', {rid: update.rid});
  b.unregisterCallback(id);
  return {count, finished: (finished - start) / 1000, total: (done - start) / 1000};)";
