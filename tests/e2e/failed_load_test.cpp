// A start page that cannot be reached, in the real engine: the shell's failed-load page stands in
// for it (texts, palette, the failed URL's origin and no grants), and the hosted page replaces it
// by itself once the server answers, or at once on a real click on "Try again". A 5xx answer counts
// for the start page only. A certificate the system does not trust is named, never bypassed and
// not retried by itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "config/debug_build.h"
#include "e2e/harness.h"
#include "e2e/refusal.h"
#include "platform/gtk/gtk_extras.h"
#include "window/retry_policy.h"

namespace kv::e2e {
namespace {

// The site the server serves once it is up.
std::filesystem::path hosted_site(const TempDir& root) {
  const auto site = root / "site";
  std::filesystem::create_directories(site);
  std::ofstream(site / "index.html") << "<!doctype html><title>Hosted</title><p>hosted</p>";
  return site;
}

// The texts of the failed-load page, or null while another page is shown.
Value failed_page(Session& s) {
  return eval_json(s, R"(
      const retry = document.getElementById('retry');
      if (!retry) return null;
      return {host: document.getElementById('host').textContent, reason: document.getElementById('reason').textContent,
              automatic: document.getElementById('automatic').textContent, button: retry.textContent,
              lang: document.documentElement.lang, href: location.href, origin: location.origin,
              controls: document.querySelectorAll('button, a, input, select, form').length};)");
}

bool shows_failed_page(Session& s) {
  return !failed_page(s).is_null();
}
bool shows_hosted_page(Session& s) {
  return s.eval("return document.title") == "\"Hosted\"";
}

std::size_t page_loads_started(Session& s) {
  std::size_t count = 0;
  for (const auto& load : s.loads()) count += load.stage == platform::PageLoad::Stage::Started;
  return count;
}

// Waits until the engine has started and finished whatever load the shell asked for by now: the
// loop has run what was due (a page posted after a failure, a retry whose time has come), and the
// engine counts a load it was asked for as loading from the moment it was asked.
void wait_for_requested_loads(Session& s) {
  ASSERT_TRUE(s.round_trip());
  ASSERT_TRUE(s.wait_until([&] { return !platform::gtk::engine_loading(s.platform(), *s.webview()); }, 20s));
}

// A real pointer click (XTest through xdotool) on the element `id`, while the loop keeps turning.
void click(Session& s, const std::string& id) {
  const Value box =
      eval_json(s, "const r = document.getElementById('" + id +
                       "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
  const auto client = x11::client_geometry(s.x11_window());
  const int x = client.x + static_cast<int>(box[0].get<double>());
  const int y = client.y + static_cast<int>(box[1].get<double>());
  const pid_t pid =
      spawn("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "click", "1"});
  EXPECT_EQ(wait_exit(s, pid, 10s), std::optional<int>(0)) << "xdotool";
}

// The start page on a loopback port where nothing listens, until a test starts the server there.
class FailedLoad : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("LANGUAGE", "en", 1); }
  void TearDown() override { ::unsetenv("LANGUAGE"); }
  void start_server() { server.emplace(site, port); }
  int run(const std::function<void(Session&)>& body) {
    return Session::run(session_options(root.path(), url), body);
  }

  TempDir root;
  const std::filesystem::path site = hosted_site(root);
  const int port = free_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  std::optional<HttpServer> server;
};

TEST_F(FailedLoad, UnreachableStartPageShowsOurPageAndTurnsIntoTheAppByItself) {
  const int code = run([&](Session& s) {
    ASSERT_TRUE(s.wait_until([&] { return shows_failed_page(s); }, 15s));
    const Value page = failed_page(s);
    EXPECT_EQ(page["host"], "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(page["reason"], "The server is not answering.");
    EXPECT_EQ(page["button"], "Try again");
    EXPECT_EQ(page["automatic"], "Kestravo will try again automatically.");
    EXPECT_EQ(page["lang"], "en");
    EXPECT_EQ(page["controls"], 1);
    // It stands in for the failed URL: the remote origin, which the access table refuses.
    EXPECT_EQ(page["href"], url);
    EXPECT_EQ(page["origin"], "http://127.0.0.1:" + std::to_string(port));
    expect_every_granted_key_refused(s);
    EXPECT_EQ(platform::gtk::developer_extras_enabled(s.platform(), *s.webview()), kDebugBuild);

    // The loader page's background on the screen, beside the centred content.
    const auto client = x11::client_geometry(s.x11_window());
    std::string pixel;
    bool shown = false;
    for (int attempt = 0; attempt < 8 && !shown; ++attempt) {
      s.pump(500ms);
      shown = (pixel = screen_pixel(client.x + 20, client.y + 20)).find("(247,242,235)") != std::string::npos;
    }
    EXPECT_TRUE(shown) << pixel;
    EXPECT_FALSE(shows_hosted_page(s));

    // The server comes up; the hosted page follows without any input.
    start_server();
    EXPECT_TRUE(s.wait_until([&] { return shows_hosted_page(s); }, 70s));
    EXPECT_EQ(s.eval("return location.href"), "\"" + url + "\"");
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FailedLoad, TryAgainLoadsAtOnce) {
  const int code = run([&](Session& s) {
    ASSERT_TRUE(s.wait_until([&] { return shows_failed_page(s); }, 15s));
    // Let the first two timed retries fail too. The failure of the second schedules the next retry
    // retry_delay(2) later; it cannot come before `due`, counted from a moment at which that retry
    // had not even started.
    auto due = std::chrono::steady_clock::now();
    for (unsigned attempt = 0; attempt < 2; ++attempt) {
      const auto loads = page_loads_started(s);
      auto not_started = std::chrono::steady_clock::now();
      ASSERT_TRUE(s.wait_until(
          [&] {
            if (page_loads_started(s) > loads) return true;
            not_started = std::chrono::steady_clock::now();
            return false;
          },
          retry_delay(attempt) + 10s));
      due = not_started + retry_delay(2);
      // It has failed once its load ended and our page stands again.
      ASSERT_TRUE(s.wait_until(
          [&] {
            return s.loads().back().stage == platform::PageLoad::Stage::Finished && shows_failed_page(s);
          },
          10s));
    }
    const auto loads = page_loads_started(s);
    start_server();
    click(s, "retry");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    EXPECT_TRUE(s.wait_until([&] { return shows_hosted_page(s); }, left))
        << "not loaded before the timed retry was due";
    EXPECT_EQ(page_loads_started(s), loads + 1) << "the click's load only";
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FailedLoad, ServerErrorForTheStartPageOnly) {
  start_server();
  const std::string start = server->url("/status/503");
  const int code = Session::run(session_options(root.path(), start), [&](Session& s) {
    ASSERT_TRUE(s.wait_until([&] { return shows_failed_page(s); }, 15s));
    EXPECT_EQ(failed_page(s)["reason"], "The server reported an error (HTTP 503).");
    EXPECT_EQ(failed_page(s)["href"], start);
    // Any other page's 5xx answer is the site's own page, and it stays.
    ASSERT_TRUE(s.navigate(server->url("/status/502")));
    const auto loads = page_loads_started(s);
    wait_for_requested_loads(s);
    EXPECT_EQ(page_loads_started(s), loads);
    EXPECT_EQ(s.eval("return document.title"), "\"Server error\"");
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FailedLoad, UntrustedCertificateIsNamedNeverBypassedAndNotRetried) {
  ::setenv("LANGUAGE", "de", 1);  // the German page
  const auto cert = root / "cert.pem", key = root / "key.pem";
  const std::string make_cert =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  HttpServer server(site, 0, std::pair{cert, key});
  const std::string url = server.url("/index.html");
  const int code = Session::run(session_options(root.path(), url), [&](Session& s) {
    ASSERT_TRUE(s.wait_until([&] { return shows_failed_page(s); }, 15s));
    const Value page = failed_page(s);
    EXPECT_EQ(page["lang"], "de");
    EXPECT_THAT(page["reason"].get<std::string>(), ::testing::HasSubstr("Problem mit dem Zertifikat"));
    EXPECT_EQ(page["automatic"], "");
    EXPECT_EQ(page["button"], "Erneut versuchen");
    EXPECT_EQ(page["controls"], 1);  // "Try again" only: nothing that goes on regardless
    EXPECT_EQ(page["origin"], server.origin());

    // No retry loop: nothing loads by itself, not even once the first timed retry would be due.
    const auto loads = page_loads_started(s);
    // A timed retry is due a time after the failure, and that time is all there is to wait for.
    s.pump(retry_delay(0));
    wait_for_requested_loads(s);
    EXPECT_EQ(page_loads_started(s), loads);
    EXPECT_FALSE(shows_hosted_page(s));

    // "Try again" loads again with every check in place: the same page.
    click(s, "retry");
    EXPECT_TRUE(s.wait_until([&] { return page_loads_started(s) > loads; }, 5s));
    EXPECT_TRUE(s.wait_until([&] { return shows_failed_page(s); }, 10s));
    EXPECT_FALSE(shows_hosted_page(s));
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace kv::e2e
