// Download and install in the real program: a local page in "main" checks, downloads with progress
// messages and installs a signed zip package from a loopback HTTPS server; the installer (a script
// named setup.exe) records the arguments it was started with, and the program exits with 0. The
// hosted page is refused all three commands, and handles of the wrong kind install nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "e2e/updater_session.h"
#include "support/peers.h"
#include "support/signing.h"

namespace kv::e2e {
namespace {

namespace fs = std::filesystem;
using Value = nlohmann::json;
using kv::testing::Peer;
using kv::testing::SigningKey;
using kv::testing::TestCerts;

class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp());
    key_.emplace(scratch_.path(), "release");
    server_.emplace(Peer::serve(scratch_.path(), &TestCerts::get().good));
    // The installer writes its arguments to a file of its own, then moves it into place whole.
    const std::string script = "#!/bin/sh\nprintf '%s' \"$*\" > " +
                               testing::shell_quote(output().string() + ".part") + "\nmv " +
                               testing::shell_quote(output().string() + ".part") + " " +
                               testing::shell_quote(output().string()) + "\n";
    package_ = testing::make_zip(scratch_.path(),
                                 {{"notes.txt", "release notes", 0100644}, {"setup.exe", script, 0100755}});
    testing::write_file(scratch_.path() / "package.zip", package_);
    const std::string signature = key_->sign(scratch_.path() / "package.zip");
    const Value manifest = {
        {"version", "0.2.0"}, {"url", server_->origin("https") + "/package.zip"}, {"signature", signature}};
    server_->set_routes(
        {{"/api/v1/desktop-update/linux/0.1.0", {{"body", manifest.dump()}}},
         {"/package.zip", {{"body", std::vector<std::uint8_t>(package_.begin(), package_.end())}}}});
  }

  fs::path tmp() const { return scratch_.path() / "tmp"; }
  fs::path output() const { return scratch_.path() / "installer-saw.txt"; }
  fs::path report() const { return scratch_.path() / "report.json"; }

  // Runs the program with the command and own arguments; its exit code.
  std::optional<int> run_child(const std::string& command, const std::vector<std::string>& own_args) {
    std::vector<std::string> args{(scratch_.path() / "root").string(),
                                  server_->origin("https"),
                                  TestCerts::get().ca.string(),
                                  key_->pubkey(),
                                  report().string(),
                                  command};
    args.insert(args.end(), own_args.begin(), own_args.end());
    const pid_t pid = spawn(KV_INSTALL_CHILD, args, {"TMPDIR=" + tmp().string()});
    return wait_exit(pid, 150s);
  }

  // What the installer saw, once it has run.
  std::string installer_saw() const {
    for (int i = 0; i < 500 && !fs::exists(output()); ++i) std::this_thread::sleep_for(20ms);
    return testing::read_file(output());
  }

  kv::testing::ScratchDir scratch_;
  std::optional<SigningKey> key_;
  std::optional<Peer> server_;
  std::string package_;
};

TEST_F(UpdaterInstall, CheckDownloadInstallEndsTheProgramAndStartsTheInstaller) {
  EXPECT_EQ(run_child("install", {}), 0) << testing::read_file(report());
  EXPECT_EQ(installer_saw(), "/P /R /UPDATE /ARGS");

  // The page received Started, the Progress messages and Finished, in order, then the end record.
  const std::string text = testing::read_file(report());
  const Value seen = Value::parse(text.substr(0, text.find('\n')));
  const Value& arrived = seen["arrived"];
  ASSERT_GE(arrived.size(), 3u);
  EXPECT_EQ(seen["ended"], arrived.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < arrived.size(); ++i) {
    EXPECT_EQ(arrived[i][0], i);
    const Value message = Value::parse(arrived[i][1].get<std::string>());
    if (i == 0) {
      EXPECT_EQ(arrived[i][1],
                R"({"event":"Started","data":{"contentLength":)" + std::to_string(package_.size()) + "}}");
    } else if (i + 1 == arrived.size()) {
      EXPECT_EQ(arrived[i][1], R"({"event":"Finished"})");
    } else {
      EXPECT_EQ(message["event"], "Progress");
      total += message["data"]["chunkLength"].get<std::uint64_t>();
    }
  }
  EXPECT_EQ(total, package_.size());

  // The working folder with the whole archive stays for the installer.
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(tmp())) folders.push_back(entry.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_THAT(folders[0].filename().string(), ::testing::StartsWith("Kestravo-0.2.0-updater-"));
  EXPECT_EQ(testing::read_file(folders[0] / "notes.txt"), "release notes");
}

TEST_F(UpdaterInstall, TheLinkTheProgramWasStartedWithIsPassedOnInQuotes) {
  EXPECT_EQ(run_child("download_and_install", {"kestravo://open"}), 0) << testing::read_file(report());
  EXPECT_EQ(installer_saw(), "/P /R /UPDATE /ARGS \"kestravo://open\"");
}

// A successful install ends the process with exit code 0; these run apart so that an install
// that should have been refused fails them instead of ending the test binary.
TEST_F(UpdaterInstall, HandlesOfTheWrongKindAreRefused) {
  if (!runs_apart()) return;
  TempDir root;
  const int code =
      Session::run(updater_session(root.path(), "app://localhost/index.html", server_->origin("https"),
                                   key_->pubkey(), TestCerts::get().ca),
                   [&](Session& s) {
                     const Value out = Value::parse(s.eval(R"(
      const b = __KESTRAVO_INTERNALS__;
      const update = await b.invoke('plugin:updater|check');
      const id = b.transformCallback(() => {});
      const rid = await b.invoke('plugin:updater|download', {rid: update.rid, onEvent: '__CHANNEL__:' + id});
      const e = (p) => p.then(() => 'settled', (error) => error);
      return {
        update: update.rid, rid,
        bytes: await e(b.invoke('plugin:updater|install', {updateRid: update.rid, bytesRid: update.rid})),
        updateKind: await e(b.invoke('plugin:updater|install', {updateRid: rid, bytesRid: rid})),
        downloadKind: await e(b.invoke('plugin:updater|download', {rid, onEvent: '__CHANNEL__:' + id})),
      };)",
                                                           30s));
                     const auto message = [](const Value& rid) {
                       return "The resource id " + std::to_string(rid.get<std::uint32_t>()) + " is invalid.";
                     };
                     EXPECT_EQ(out["bytes"], message(out["update"]));
                     EXPECT_EQ(out["updateKind"], message(out["rid"]));
                     EXPECT_EQ(out["downloadKind"], message(out["rid"]));
                   });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(output()));
}

TEST_F(UpdaterInstall, HostedPageIsRefusedEveryCommand) {
  if (!runs_apart()) return;
  TempDir root;
  Peer host = Peer::serve(scratch_.path());
  host.set_routes(
      {{"/remote.html", {{"body", kBlankUpdaterPage}, {"headers", {{"Content-Type", "text/html"}}}}}});
  const int code = Session::run(
      updater_session(root.path(), host.origin() + "/remote.html", server_->origin("https"), key_->pubkey(),
                      TestCerts::get().ca),
      [&](Session& s) {
        const Value out = Value::parse(s.eval(R"(
          const b = __KESTRAVO_INTERNALS__;
          const out = {};
          for (const name of ['download', 'install', 'download_and_install'])
            out[name] = await b.invoke('plugin:updater|' + name, {rid: 1, updateRid: 1, bytesRid: 2,
                                                                  onEvent: '__CHANNEL__:1'}).catch((e) => e);
          return out;)"));
        for (const char* name : {"download", "install", "download_and_install"})
          EXPECT_EQ(out[name], std::string("Command plugin:updater|") + name + " not allowed by ACL");
      });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace kv::e2e
