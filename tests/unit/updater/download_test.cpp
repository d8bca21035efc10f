// The package download against real loopback servers, with packages signed by the real minisign
// tool: progress messages, status and length rules, headers, and every verification outcome.
#include "updater/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stop_token>

#include "support/peers.h"
#include "support/signing.h"

namespace kv::updater {
namespace {

using ::testing::HasSubstr;
using testing::Peer;
using testing::SigningKey;
using testing::TestCerts;
using Plain = nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The body is an array of numbers because package bytes need not be UTF-8. `extra` carries the
// other route settings, such as headers or a stall; a body in it would be overwritten.
Plain bytes_route(const std::string& bytes, Plain extra = Plain::object()) {
  extra["body"] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  return extra;
}

// A test calls serve() to sign and publish a package and then download(), which prepares the
// request from update_ and runs it. Server and keys are shared by the suite, while update_ and
// messages_ are new for each test.
class Download : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::ScratchDir;
    server_ = new Peer(Peer::serve(dir_->path(), &TestCerts::get().good));
    key_ = new SigningKey(dir_->path(), "release");
    other_key_ = new SigningKey(dir_->path(), "other");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete key_;
    delete other_key_;
    // The folder goes last, since the server and both keys were created on its path.
    delete dir_;
  }

  void SetUp() override {
    server_->clear_requests();
    std::filesystem::create_directories(temp_dir());
    update_.product_name = "Kestravo";
    update_.version = "0.2.0";
    update_.download_url = server_->origin("https") + "/pkg";
    update_.ca_file = TestCerts::get().ca;
    (void)update_.headers.set("X-Check", "kept");
  }

  // Serves `bytes` at /pkg, with a signature of them made by `key`.
  void serve(const std::string& bytes, const SigningKey& key, bool legacy = false,
             Plain extra = Plain::object()) {
    const auto file = dir_->path() / "pkg";
    testing::write_file(file, bytes);
    // The signature covers the bytes as they are now. A test that wants a mismatch changes the
    // route or the signature after this call.
    update_.signature = key.sign(file, legacy);
    server_->set_routes({{"/pkg", bytes_route(bytes, std::move(extra))}});
  }

  // The downloaded package's bytes; the file itself goes when this returns.
  Result<std::string> download(const DownloadOptions& options = {}, std::string pubkey = key_->pubkey(),
                               std::stop_token stop = {}) {
    // The text is read into the result before `file` is destroyed on return, and that destruction
    // removes the package from disk.
    auto file = download_file(options, std::move(pubkey), std::move(stop));
    if (!file) return fail(file.error());
    return testing::read_file(file->path());
  }

  // The default key is looked up at each call and not at declaration, so it is the one that the
  // suite's setup made.
  Result<PackageFile> download_file(const DownloadOptions& options = {}, std::string pubkey = key_->pubkey(),
                                    std::stop_token stop = {}) {
    auto prepared = prepare_download(update_, options);
    if (!prepared) return fail(prepared.error());
    // Reached only when preparation succeeded. After a refused header, messages_ therefore still
    // holds the messages of the run before.
    messages_.clear();
    // Each message is kept as its serialised text, so the tests compare the exact JSON, including
    // the order of its members.
    return download_package(
        *prepared, pubkey, temp_dir(), [this](const Json& m) { messages_.push_back(m.dump()); },
        std::move(stop));
  }

  // The folder downloads go to; empty again after each test.
  std::filesystem::path temp_dir() const { return dir_->path() / "tmp"; }
  std::vector<std::filesystem::path> left_in_temp() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(temp_dir())) out.push_back(entry.path());
    return out;
  }
  // A test's local variables are gone by now, so anything found here was left by the download
  // itself. This also covers the failing downloads, without a check in each test.
  void TearDown() override { EXPECT_TRUE(left_in_temp().empty()); }

  // The request headers the server received for the last request.
  Plain last_headers() const {
    const auto requests = server_->requests();
    return requests.empty() ? Plain() : requests.back()["headers"];
  }

  static inline testing::ScratchDir* dir_ = nullptr;
  static inline Peer* server_ = nullptr;
  static inline SigningKey *key_ = nullptr, *other_key_ = nullptr;
  PendingUpdate update_;
  std::vector<std::string> messages_;
};

// The pattern starts 7, 138, 13 and goes through all 256 byte values before it repeats, since 131
// is odd. So the packages contain zero bytes and bytes that are not UTF-8.
std::string package_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return bytes;
}

TEST_F(Download, SendsStartedProgressFinishedInOrderAndKeepsTheVerifiedBytes) {
  const std::string bytes = package_of(300 * 1024);
  // Both signature forms of minisign have to pass: "ED" signs a hash of the file, the legacy "Ed"
  // signs the file itself.
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "Ed" : "ED");
    serve(bytes, *key_, legacy);
    auto result = download();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, bytes);

    ASSERT_GE(messages_.size(), 3u);
    // The announced length is 300 * 1024 = 307200.
    EXPECT_EQ(messages_.front(), R"({"event":"Started","data":{"contentLength":307200}})");
    EXPECT_EQ(messages_.back(), R"({"event":"Finished"})");
    std::uint64_t total = 0;
    // The first and last messages were checked above, so the loop takes only those between. How
    // many there are depends on how the body is split up; only their sum is fixed.
    for (std::size_t i = 1; i + 1 < messages_.size(); ++i) {
      const auto m = Plain::parse(messages_[i]);
      ASSERT_EQ(m["event"], "Progress") << messages_[i];
      ASSERT_EQ(m["data"].size(), 1u);
      EXPECT_GT(m["data"]["chunkLength"].get<std::uint64_t>(), 0u);
      total += m["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, bytes.size());
  }
  // The check's headers, the added Accept and the updater's product token.
  const Plain headers = last_headers();
  EXPECT_THAT(headers.dump(), HasSubstr(R"(["X-Check","kept"])"));
  EXPECT_THAT(headers.dump(), HasSubstr(R"(["Accept","application/octet-stream"])"));
  EXPECT_THAT(headers.dump(), HasSubstr(R"(["User-Agent","kestravo-updater/)"));
}

TEST_F(Download, ThePackageIsAFileInAPrivateFolderThatGoesWithItsHandle) {
  const std::string bytes = package_of(70 * 1024);
  serve(bytes, *key_);
  // Held in an optional so that the test decides when the owner goes. The block below destroys the
  // moved-from result, which must not take the folder with it.
  std::optional<PackageFile> file;
  {
    auto result = download_file();
    ASSERT_TRUE(result) << result.error();
    file.emplace(std::move(*result));
  }
  EXPECT_EQ(file->size(), bytes.size());
  EXPECT_EQ(testing::read_file(file->path()), bytes);
  EXPECT_EQ(file->path().parent_path(), file->folder());
  EXPECT_EQ(left_in_temp(), std::vector{file->folder()});
  EXPECT_THAT(file->folder().filename().string(), ::testing::StartsWith("Kestravo-0.2.0-download-"));
  EXPECT_EQ(std::filesystem::status(file->folder()).permissions() & std::filesystem::perms::all,
            testing::kPrivateFolderPerms);

  // Handed on, the file stays until its last holder goes.
  auto handle = std::make_shared<DownloadedPackage>(std::move(*file));
  // This handle was emptied by the move, so resetting it must leave the file alone. The next line
  // reads the file to show that.
  file.reset();
  EXPECT_EQ(testing::read_file(handle->file.path()), bytes);
  const auto folder = handle->file.folder();
  handle.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(Download, AFolderThatAKilledDownloadLeftBehindGoesWhenTheNextStarts) {
  // As a killed program leaves it: the lock file is there, its lock ended with the process.
  const auto left = temp_dir() / "Kestravo-0.1.0-download-Left00";
  // The name carries version 0.1.0 while the download is for 0.2.0, so clearing up is not limited
  // to folders of the same version.
  std::filesystem::create_directory(left);
  testing::write_file(left / "lock", "");
  testing::write_file(left / "package", package_of(1024));
  const std::string bytes = package_of(4096);
  serve(bytes, *key_);
  auto file = download_file();
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(testing::read_file(file->path()), bytes);
  EXPECT_EQ(left_in_temp(), std::vector{file->folder()});
}

TEST_F(Download, WithoutAValidContentLengthTheLengthIsNullAndTheWholeBodyArrives) {
  const std::string bytes = package_of(5000);
  // One route sends no length at all and the other one that is not a number. Both count as
  // unknown, so Started says null and the body is read until it ends.
  for (const Plain& headers : {Plain::object(), Plain{{"Content-Length", "12a"}}}) {
    SCOPED_TRACE(headers.dump());
    serve(bytes, *key_, false, {{"no_length", true}, {"headers", headers}});
    auto result = download();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->size(), bytes.size());
    EXPECT_EQ(messages_.front(), R"({"event":"Started","data":{"contentLength":null}})");
    EXPECT_EQ(messages_.back(), R"({"event":"Finished"})");
  }
}

TEST_F(Download, EmptyBodySendsOnlyFinishedAndVerifiesTheEmptyPackage) {
  serve("", *key_);
  auto result = download();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->empty());
  // With no body bytes there is no Started and no Progress, so a receiver cannot count on Started
  // coming first.
  EXPECT_EQ(messages_, std::vector<std::string>{R"({"event":"Finished"})"});
}

TEST_F(Download, ErrorStatusFailsWithTheStatusTextAndSendsNothing) {
  server_->set_routes(
      {{"/pkg", {{"status", 404}, {"body", "gone"}}}, {"/odd", {{"status", 599}, {"body", ""}}}});
  auto missing = download();
  ASSERT_FALSE(missing);
  // The backquotes are part of the message.
  EXPECT_EQ(missing.error(), "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(messages_.empty());

  update_.download_url = server_->origin("https") + "/odd";
  auto odd = download();
  ASSERT_FALSE(odd);
  // 599 has no registered reason phrase, so a fixed placeholder takes its place.
  EXPECT_EQ(odd.error(), "`Download request failed with status: 599 <unknown status code>`");
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Download, VerificationFailuresComeAfterFinishedAndKeepNothing) {
  const std::string bytes = package_of(4096);
  struct Case {
    const char* name;
    // Run just before its own download, as every case overwrites the same route and signature.
    std::function<void()> arrange;
    std::string pubkey;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"tampered",
       [&] {
         serve(bytes, *key_);
         // The signature still covers the 4096 bytes, but the server now sends 4097.
         server_->set_routes({{"/pkg", bytes_route(bytes + "x")}});
       },
       key_->pubkey(), "The signature verification failed"},
      {"other key", [&] { serve(bytes, *other_key_); }, key_->pubkey(),
       "The signature was created with a different key than the one provided"},
      {"empty public key", [&] { serve(bytes, *key_); }, "", "Invalid encoding in minisign data"},
      {"signature not Base64",
       [&] {
         serve(bytes, *key_);
         update_.signature = "not base64!";
       },
       key_->pubkey(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto result = download({}, c.pubkey);
    ASSERT_FALSE(result);
    // A null text means that only the failure itself is checked, not its wording.
    if (c.error) {
      EXPECT_EQ(result.error(), c.error);
    }
    ASSERT_FALSE(messages_.empty());
    // Finished says that the transfer is complete, not that the package was accepted: the bytes
    // are checked after it is sent.
    EXPECT_EQ(messages_.back(), R"({"event":"Finished"})");
  }
}

TEST_F(Download, PageHeadersReplaceTheCheckSetAndRepeatsAreAppended) {
  serve("abc", *key_);

  DownloadOptions none;
  // An empty list is not the same as none: it replaces the headers kept from the check, while an
  // unset option leaves them in force.
  none.headers.emplace();  // an empty array: only the added Accept
  ASSERT_TRUE(download(none));
  std::vector<std::string> names;
  for (const auto& h : last_headers()) names.push_back(h[0]);
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("X-Check")));
  EXPECT_THAT(last_headers().dump(), HasSubstr(R"(["Accept","application/octet-stream"])"));

  DownloadOptions repeated;
  repeated.headers = Pairs{{"X-A", "1"}, {"x-a", "2"}, {"Accept", "*/*"}};
  ASSERT_TRUE(download(repeated));
  const std::string sent = last_headers().dump();
  // The quotes belong to the search text, so each value has to arrive as a header of its own and
  // not joined as "1, 2". The check differs here: there, a repeated name replaces the earlier
  // value.
  EXPECT_THAT(sent, HasSubstr(R"("1")"));
  EXPECT_THAT(sent, HasSubstr(R"("2")"));
  EXPECT_THAT(sent, HasSubstr(R"(["Accept","*/*"])"));
  EXPECT_THAT(sent, ::testing::Not(HasSubstr("application/octet-stream")));

  // The stored handle is unchanged.
  EXPECT_EQ(update_.headers.entries(), (std::vector<net::HeaderSet::Entry>{{"X-Check", "kept"}}));
  EXPECT_FALSE(update_.timeout);

  DownloadOptions bad_name;
  bad_name.headers = Pairs{{"Bad Name", "x"}};
  EXPECT_EQ(download(bad_name).error(), "invalid HTTP header name");
  DownloadOptions bad_value;
  bad_value.headers = Pairs{{"X-A", "line\nbreak"}};
  EXPECT_EQ(download(bad_value).error(), "failed to parse header value");
}

TEST_F(Download, TimeoutLimitsTheWholeRequest) {
  serve("abc", *key_, false, {{"stall", 3}});
  DownloadOptions options;
  options.timeout_ms = 300;
  auto result = download(options);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("timed out"));
  // The limit ran out before any of the body came, so not even Started was sent.
  EXPECT_TRUE(messages_.empty());
}

TEST_F(Download, AQuietServerOrAStopEndsTheDownloadWithoutFinished) {
  const std::string url = server_->origin("https") + "/pkg";
  // The server announces 1000 bytes and goes quiet after 100. The download has then started but
  // cannot finish, which is why Started is expected and Finished is not.
  server_->set_routes({{"/pkg", {{"fill", {{"byte", "p"}, {"count", 1000}}}, {"hang_after", 100}}}});
  update_.limits = {std::chrono::seconds(5), 1, std::chrono::seconds(1)};
  auto quiet = download();
  ASSERT_FALSE(quiet);
  EXPECT_THAT(quiet.error(),
              ::testing::StartsWith("error reading response body for url (" + url + "): less than 1 bytes"));
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.front(), R"({"event":"Started","data":{"contentLength":1000}})");
  EXPECT_NE(messages_.back(), R"({"event":"Finished"})");

  // With the default limits only the stop ends it: the program is shutting down.
  update_.limits = {};
  std::stop_source stop;
  // Requested before the download begins, so the result does not depend on timing. The route still
  // hangs, and the stop has to end the request.
  stop.request_stop();
  auto stopped = download({}, key_->pubkey(), stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "request aborted for url (" + url + ")");
}

TEST_F(Download, FailedRequestGivesTheClientText) {
  update_.download_url = "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/pkg";
  auto result = download();
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error(), HasSubstr("error sending request for url (https://127.0.0.1:"));
  EXPECT_TRUE(messages_.empty());
}

}  // namespace
}  // namespace kv::updater
