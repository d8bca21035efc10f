// The program for the install end-to-end test: the real shell on the parent test's display, whose
// local page checks for an update, downloads it with progress messages, and installs it. A
// successful install ends this process with exit code 0 from inside the updater, which is why it
// runs apart from the test binary.
//
//   install_child ROOT UPDATE_ORIGIN CA_FILE PUBKEY REPORT COMMAND [ARGUMENT...]
//
// COMMAND is "install" (download, then install) or "download_and_install". The ARGUMENTs become the
// program's own command-line arguments. REPORT receives the page's view of the download as JSON
// before the install starts. Exit codes other than 0 mean the install did not end the process.
//
// Started again by a finished install (with only the own arguments) while KV_RESTART_REPORT names a
// file, it writes its arguments there as a JSON array and ends.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/updater_session.h"

int main(int argc, char** argv) {
  if (const char* restart = std::getenv("KV_RESTART_REPORT"); restart && argc < 7) {
    std::ofstream(std::string(restart) + ".part")
        << nlohmann::json(std::vector<std::string>(argv + 1, argv + argc));
    std::rename((std::string(restart) + ".part").c_str(), restart);
    return 0;
  }
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: install_child ROOT UPDATE_ORIGIN CA_FILE PUBKEY REPORT COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const std::string command = argv[6];
  auto options = kv::e2e::updater_session(argv[1], "app://localhost/index.html", argv[2], argv[4], argv[3]);
  for (int i = 7; i < argc; ++i) options.args.emplace_back(argv[i]);
  const std::string report_path = argv[5];

  const int code = kv::e2e::Session::run(options, [&](kv::e2e::Session& s) {
    // Messages are recorded in arrival order with their indices; the end record gives the count.
    const std::string report = s.eval(R"(
      const b = __KESTRAVO_INTERNALS__;
      const update = await b.invoke('plugin:updater|check');
      const arrived = [];
      let ended;
      const id = b.transformCallback((record) => {
        if (record.end) ended = record.index; else arrived.push([record.index, JSON.stringify(record.message)]);
      });
      const onEvent = '__CHANNEL__:' + id;
      const command = ')" + command + R"(';
      if (command === 'download_and_install') {
        window.startInstall = () => b.invoke('plugin:updater|download_and_install', {rid: update.rid, onEvent});
        return {update};
      }
      const rid = await b.invoke('plugin:updater|download', {rid: update.rid, onEvent});
      for (let i = 0; i < 500 && ended === undefined; i++) await new Promise((r) => setTimeout(r, 10));
      window.startInstall = () => b.invoke('plugin:updater|install', {updateRid: update.rid, bytesRid: rid});
      return {update, arrived, ended, rid};)",
                                      std::chrono::seconds(60));
    std::ofstream(report_path) << report;
    // A successful install ends the process while this waits; a failed one answers.
    const std::string error = s.eval(R"(
      window.startInstall().catch((e) => { window.installError = String(e); });
      return await new Promise((resolve) => {
        const poll = setInterval(() => {
          if (window.installError === undefined) return;
          clearInterval(poll);
          resolve(window.installError);
        }, 20);
      });)",
                                     std::chrono::seconds(90));
    std::ofstream(report_path, std::ios::app) << "\ninstall error: " << error;
  });
  return code == 0 ? 3 : code;
}
