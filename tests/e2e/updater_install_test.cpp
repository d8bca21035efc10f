// Download and install in the real program: a local page in "main" checks, downloads with progress
// messages and installs a signed Debian package (made by dpkg-deb) from a loopback HTTPS server.
// A PackageKit stand-in on a bus of its own (passed as the system bus) records what it was asked
// to install; the program then starts itself again with its own arguments, and exits with 0.
// Failures keep the program running. The hosted page is refused all three commands, and handles
// of the wrong kind install nothing.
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

// The recording PackageKit of packagekit_standin.py; `failure` makes every transaction fail with it.
class PackageService {
 public:
  explicit PackageService(const std::string& failure = {})
      : process_(failure.empty() ? std::vector<std::string>{"dbus-run-session", "--", "/usr/bin/python3",
                                                            KV_E2E_DIR "/packagekit_standin.py"}
                                 : std::vector<std::string>{"dbus-run-session", "--", "/usr/bin/python3",
                                                            KV_E2E_DIR "/packagekit_standin.py", failure}) {
    address_ = process_.read_line(20s).value_or("");
    if (address_.empty()) ADD_FAILURE() << "the package service stand-in did not start";
  }
  const std::string& address() const { return address_; }
  // What InstallFiles received, once per call.
  std::vector<Value> received() {
    while (auto line = process_.poll_line()) received_.push_back(Value::parse(*line));
    return received_;
  }

 private:
  PipedProcess process_;
  std::string address_;
  std::vector<Value> received_;
};

std::string sha256_of(const fs::path& file) {
  const fs::path out = file.string() + ".sha256";
  testing::run_or_abort("sha256sum " + testing::shell_quote(file.string()) + " | cut -d' ' -f1 > " +
                        testing::shell_quote(out.string()));
  std::string text = testing::read_file(out);
  return text.substr(0, text.find('\n'));
}

class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp());
    key_.emplace(scratch_.path(), "release");
    server_.emplace(Peer::serve(scratch_.path(), &TestCerts::get().good));
    serve(testing::make_deb(scratch_.path(), "kestravo", "0.2.0"));
  }

  // Serves `package` as the update, signed.
  void serve(const std::string& package) {
    package_ = package;
    testing::write_file(package_file(), package_);
    const std::string signature = key_->sign(package_file());
    const Value manifest = {
        {"version", "0.2.0"}, {"url", server_->origin("https") + "/package"}, {"signature", signature}};
    server_->set_routes(
        {{"/api/v1/desktop-update/linux/0.1.0", {{"body", manifest.dump()}}},
         {"/package", {{"body", std::vector<std::uint8_t>(package_.begin(), package_.end())}}}});
  }

  fs::path tmp() const { return scratch_.path() / "tmp"; }
  fs::path package_file() const { return scratch_.path() / "package"; }
  fs::path report() const { return scratch_.path() / "report.json"; }
  fs::path restarted() const { return scratch_.path() / "restarted.json"; }

  // Runs the program with the command and own arguments against the system bus at `bus`; its exit
  // code.
  std::optional<int> run_child(const std::string& command, const std::vector<std::string>& own_args,
                               const std::string& bus) {
    std::vector<std::string> args{(scratch_.path() / "root").string(),
                                  server_->origin("https"),
                                  TestCerts::get().ca.string(),
                                  key_->pubkey(),
                                  report().string(),
                                  command};
    args.insert(args.end(), own_args.begin(), own_args.end());
    const pid_t pid = spawn(KV_INSTALL_CHILD, args,
                            {"TMPDIR=" + tmp().string(), "DBUS_SYSTEM_BUS_ADDRESS=" + bus,
                             "KV_RESTART_REPORT=" + restarted().string()});
    return wait_exit(pid, 150s);
  }

  // The arguments the program was started again with, once it has been.
  std::optional<Value> restarted_with() const {
    for (int i = 0; i < 500 && !fs::exists(restarted()); ++i) std::this_thread::sleep_for(20ms);
    if (!fs::exists(restarted())) return std::nullopt;
    return Value::parse(testing::read_file(restarted()));
  }

  std::vector<fs::path> left_in_tmp() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tmp())) out.push_back(entry.path());
    return out;
  }

  kv::testing::ScratchDir scratch_;
  std::optional<SigningKey> key_;
  std::optional<Peer> server_;
  std::string package_;
};

TEST_F(UpdaterInstall, DebianPackageInstallsThroughThePackageServiceAndTheProgramStartsAgain) {
  PackageService service;
  EXPECT_EQ(run_child("install", {}, service.address()), 0) << testing::read_file(report());
  EXPECT_EQ(restarted_with(), Value::array());

  // The service was asked once, for the downloaded package, and may ask the user.
  const auto asked = service.received();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0]["files"].size(), 1u);
  EXPECT_EQ(fs::path(asked[0]["files"][0].get<std::string>()).filename(), "Kestravo-0.2.0.deb");
  EXPECT_EQ(asked[0]["sha256"][0], sha256_of(package_file()));
  EXPECT_EQ(asked[0]["hints"], Value::parse(R"(["interactive=true"])"));
  EXPECT_EQ(asked[0]["flags"], 0);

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

  // Neither the working folder nor the downloaded file outlives the program.
  EXPECT_THAT(left_in_tmp(), ::testing::IsEmpty());
}

TEST_F(UpdaterInstall, TheLinkIsPassedOnAsOneArgument) {
  PackageService service;
  EXPECT_EQ(run_child("download_and_install", {"kestravo://open/item?id=7"}, service.address()), 0)
      << testing::read_file(report());
  EXPECT_EQ(restarted_with(), Value::parse(R"(["kestravo://open/item?id=7"])"));
  EXPECT_EQ(service.received().size(), 1u);
}

// The install fails, the page hears why, and the program goes on until its window closes.
TEST_F(UpdaterInstall, FailuresKeepTheProgramRunning) {
  const std::string windows_zip = testing::make_zip(
      scratch_.path(), {{"notes.txt", "release notes", 0100644}, {"setup.exe", "#!/bin/sh\n", 0100755}});
  PackageService refusing("Failed to obtain authentication.");
  struct Case {
    const char* name;
    std::string package;  // empty: the Debian package
    std::string bus;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Windows installer in a zip", windows_zip, refusing.address(),
       "the update is a Windows installer (.exe or .msi), which cannot be installed on Linux"},
      {"package service refuses", "", refusing.address(), "Failed to obtain authentication."},
      {"no package service", "", "unix:path=" + (scratch_.path() / "no-bus").string(),
       "no package service to install the update"},
  };
  const std::string deb = package_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.package.empty() ? deb : c.package);
    fs::remove(report());
    EXPECT_EQ(run_child("install", {"kestravo://open"}, c.bus), 3) << testing::read_file(report());
    EXPECT_THAT(testing::read_file(report()), ::testing::HasSubstr("install error: \"" + c.error + "\""));
    EXPECT_FALSE(fs::exists(restarted()));
    EXPECT_THAT(left_in_tmp(), ::testing::IsEmpty());
  }
  EXPECT_EQ(refusing.received().size(), 1u);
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
  EXPECT_FALSE(fs::exists(restarted()));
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
