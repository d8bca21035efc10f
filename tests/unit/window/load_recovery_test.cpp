// The failed-load page and its recovery above the seam: what the page says, when the shell tries
// again, and what a successful load or a certificate problem changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run.h"
#include "double/fake_platform.h"
#include "window/failed_load_page.h"
#include "window/retry_policy.h"

namespace kv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Reason = platform::LoadFailure::Reason;
using testing::FakePlatform;
using namespace std::chrono_literals;

TEST(RetryPolicy, DelayDoublesFromTwoSecondsUpToAMinute) {
  std::vector<long> delays;
  for (unsigned attempt : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 40u, 4000000000u})
    delays.push_back(retry_delay(attempt).count());
  EXPECT_EQ(delays, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60, 60}));
  EXPECT_FALSE(retried_automatically(Reason::Certificate));
  EXPECT_TRUE(retried_automatically(Reason::NameNotResolved));
  EXPECT_TRUE(retried_automatically(Reason::ServerError));
}

TEST(FailedLoadPage, LanguageFollowsTheFirstNamedLanguage) {
  const std::vector<std::pair<std::vector<std::string>, PageLanguage>> cases = {
      {{"de_DE.UTF-8", "de_DE", "de", "C"}, PageLanguage::German},
      {{"de-AT"}, PageLanguage::German},
      {{"DE"}, PageLanguage::German},
      {{"de@euro"}, PageLanguage::German},
      {{"C", "de"}, PageLanguage::German},  // "C" says nothing
      {{"en_US.UTF-8", "de"}, PageLanguage::English},
      {{"fr_FR"}, PageLanguage::English},
      {{"dev"}, PageLanguage::English},
      {{"C"}, PageLanguage::English},
      {{}, PageLanguage::English},
  };
  for (const auto& [names, expected] : cases)
    EXPECT_EQ(page_language(names), expected) << (names.empty() ? "(none)" : names.front());
}

TEST(FailedLoadPage, NamesHostReasonAndButtonInTheLoaderPagesPalette) {
  const auto offline = render_failed_load_page(
      {Reason::NameNotResolved, "https://app.example.com/start?x=1", 0}, PageLanguage::German);
  EXPECT_THAT(offline, HasSubstr("<html lang=\"de\">"));
  EXPECT_THAT(offline, HasSubstr(">app.example.com</p>"));
  EXPECT_THAT(offline, HasSubstr("Keine Verbindung zum Internet"));
  EXPECT_THAT(offline, HasSubstr(">Erneut versuchen</button>"));
  EXPECT_THAT(offline, HasSubstr("versucht es automatisch erneut"));
  EXPECT_THAT(offline, HasSubstr("background: #f7f2eb"));
  EXPECT_THAT(offline, HasSubstr("<svg"));    // the product's icon, inline
  EXPECT_THAT(offline, Not(HasSubstr("@")));  // every placeholder filled

  const auto server =
      render_failed_load_page({Reason::ServerError, "http://127.0.0.1:8080/", 503}, PageLanguage::English);
  EXPECT_THAT(server, HasSubstr("<html lang=\"en\">"));
  EXPECT_THAT(server, HasSubstr(">127.0.0.1:8080</p>"));
  EXPECT_THAT(server, HasSubstr("The server reported an error (HTTP 503)."));
  EXPECT_THAT(server, HasSubstr(">Try again</button>"));

  // A certificate problem: named as such, no promise of a retry, and nothing that bypasses it.
  const auto tls =
      render_failed_load_page({Reason::Certificate, "https://app.example.com/", 0}, PageLanguage::English);
  EXPECT_THAT(tls, HasSubstr("Certificate problem"));
  EXPECT_THAT(tls, Not(HasSubstr("automatically")));
  const auto tls_de =
      render_failed_load_page({Reason::Certificate, "https://app.example.com/", 0}, PageLanguage::German);
  EXPECT_THAT(tls_de, HasSubstr("Problem mit dem Zertifikat"));
}

TEST(FailedLoadPage, HostIsEscaped) {
  const auto page =
      render_failed_load_page({Reason::NotAnswering, "not a url <script>@HOST@&", 0}, PageLanguage::English);
  EXPECT_THAT(page, HasSubstr(">not a url &lt;script&gt;@HOST@&amp;</p>"));
  EXPECT_THAT(page, Not(HasSubstr("<script>@")));
}

// Drives the shell's one webview through failures and loads with the platform double, which here
// leaves every load of the web host to the test.
class Recovery : public ::testing::Test {
 protected:
  void SetUp() override { fake.pages_load = false; }
  void run_shell(const std::function<void(FakePlatform&, platform::WebviewId)>& body) {
    fake.on_loop_ready = [&](FakePlatform& f) {
      const auto id = f.webviews.begin()->first;
      body(f, id);
      f.raise(f.first_window(), platform::WindowEvent(platform::WindowEvent::Kind::CloseRequested));
    };
    EXPECT_EQ(run(fake, {"kestravo"}), 0);
  }
  // One navigation that fails as `failure` says.
  static void fail(FakePlatform& f, platform::WebviewId id, const platform::LoadFailure& failure) {
    auto& options = f.webviews.at(id).options;
    options.on_page_load(id, {platform::PageLoad::Stage::Started, failure.url});
    options.on_load_failed(id, failure);
    options.on_page_load(id, {platform::PageLoad::Stage::Finished, failure.url});
    f.run_posted();
  }
  static void load(FakePlatform& f, platform::WebviewId id, const std::string& url) {
    auto& options = f.webviews.at(id).options;
    options.on_page_load(id, {platform::PageLoad::Stage::Started, url});
    options.on_page_load(id, {platform::PageLoad::Stage::Finished, url});
  }
  // Runs the oldest timed task and returns its delay.
  static std::chrono::milliseconds fire(FakePlatform& f) {
    auto next = std::move(f.delayed.front());
    f.delayed.erase(f.delayed.begin());
    next.task();
    return next.delay;
  }
  FakePlatform fake;
  const std::string start = web_host_root() + "/";
};

TEST_F(Recovery, RetriesWithGrowingDelayUntilALoadSucceeds) {
  run_shell([&](FakePlatform& f, platform::WebviewId id) {
    auto& view = f.webviews.at(id);
    fail(f, id, {Reason::NameNotResolved, start, 0});
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_EQ(view.shown[0].first, start);  // the page stands in for the failed URL itself
    EXPECT_THAT(view.shown[0].second, HasSubstr("You appear to be offline"));

    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(f.delayed.size(), 1u);
      delays.push_back(fire(f));
      EXPECT_EQ(view.navigations.back(), start);
      fail(f, id, {Reason::NotAnswering, start, 0});
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
    EXPECT_EQ(view.shown.size(), 4u);
    EXPECT_THAT(view.shown.back().second, HasSubstr("The server is not answering."));

    // A successful load (the user's "Try again", or the server back) ends the retries.
    load(f, id, start);
    const auto navigations = view.navigations.size();
    fire(f);
    EXPECT_EQ(view.navigations.size(), navigations);
    // The next failure starts again at the shortest delay.
    fail(f, id, {Reason::NotAnswering, start, 0});
    EXPECT_EQ(fire(f), 2s);
  });
}

TEST_F(Recovery, NetworkReturningRetriesAtOnceAndSupersedesTheTimer) {
  run_shell([&](FakePlatform& f, platform::WebviewId id) {
    auto& view = f.webviews.at(id);
    ASSERT_TRUE(f.on_network_available);
    f.on_network_available();  // nothing failed: nothing to do
    EXPECT_TRUE(view.navigations.empty());
    fail(f, id, {Reason::NameNotResolved, start, 0});
    f.on_network_available();
    EXPECT_EQ(view.navigations, std::vector<std::string>{start});
    fire(f);  // the timed retry is superseded
    EXPECT_EQ(view.navigations.size(), 1u);

    // So is it by any other navigation that starts meanwhile.
    fail(f, id, {Reason::NameNotResolved, start, 0});
    view.options.on_page_load(id, {platform::PageLoad::Stage::Started, web_host_root() + "/other"});
    fire(f);
    EXPECT_EQ(view.navigations.size(), 1u);
  });
}

TEST_F(Recovery, CertificateProblemsAreNeverRetriedAround) {
  run_shell([&](FakePlatform& f, platform::WebviewId id) {
    auto& view = f.webviews.at(id);
    fail(f, id, {Reason::Certificate, start, 0});
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_THAT(view.shown[0].second, HasSubstr("Certificate problem"));
    EXPECT_TRUE(f.delayed.empty());
    f.on_network_available();
    EXPECT_TRUE(view.navigations.empty());
  });
}

TEST_F(Recovery, ServerErrorsCountOnlyForTheStartPage) {
  run_shell([&](FakePlatform& f, platform::WebviewId id) {
    auto& view = f.webviews.at(id);
    fail(f, id, {Reason::ServerError, web_host_root() + "/reports", 502});
    EXPECT_TRUE(view.shown.empty());
    EXPECT_TRUE(f.delayed.empty());
    fail(f, id, {Reason::ServerError, web_host_root(), 503});  // the engine may drop the "/"
    ASSERT_EQ(view.shown.size(), 1u);
    EXPECT_THAT(view.shown[0].second, HasSubstr("(HTTP 503)"));
    EXPECT_EQ(f.delayed.size(), 1u);
  });
}

}  // namespace
}  // namespace kv
