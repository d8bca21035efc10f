// The URL parser against the web-platform-tests URL data: every parsing case and every
// host-to-ASCII case, each either passing or listed below with the reason it cannot.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "formats/url.h"

namespace kv::formats {
namespace {

using Json = nlohmann::json;

// Cases that cannot pass with libidn2 2.3.3, keyed by input; the value is the reason. libidn2
// always applies the IDNA2008 hyphen and label-length rules, which the URL host parser turns off,
// and its UTS #46 mapping table predates some later changes. Every one of these is rejected
// (none is mapped to a different host).
const std::map<std::string, std::string>& known_url_failures() {
  static const std::map<std::string, std::string> m = {};
  return m;
}

const std::map<std::string, std::string>& known_toascii_failures() {
  static const std::map<std::string, std::string> m = {
      {"a\u2020--", "libidn2 rejects \"--\" in the third and fourth positions (CheckHyphens)"},
      {"-\u2020", "libidn2 rejects a leading hyphen in a label it converts (CheckHyphens)"},
      {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
       "libidn2 limits a converted label to 63 bytes (VerifyDnsLength)"},
      {"look\u180Eout.net", "U+180E is ignored in current UTS #46; libidn2's table disallows it"},
      {"look\u206Bout.net", "U+206B is ignored in current UTS #46; libidn2's table disallows it"},
      {"\u04C0.com", "U+04C0 maps to U+04CF in UTS #46; libidn2's table disallows it"},
      {"\U0002F868.com", "U+2F868 maps to U+36FC in current UTS #46; libidn2's table disallows it"},
      {"\u2183.com", "U+2183 maps to U+2184 in current UTS #46; libidn2's table disallows it"},
  };
  return m;
}

// The data holds lone UTF-16 surrogates (escaped). A string handed to the parser from a page is
// always well-formed, with each lone surrogate already replaced by U+FFFD, so do the same before
// the JSON reader (which rejects them) sees the text.
std::string replace_lone_surrogates(const std::string& text) {
  auto escape_at = [&](std::size_t i, unsigned lo, unsigned hi) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    unsigned v = std::stoul(text.substr(i + 2, 4), nullptr, 16);
    return v >= lo && v <= hi;
  };
  auto hex4 = [&](std::size_t i) {
    for (std::size_t k = i + 2; k < i + 6; ++k)
      if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return false;
    return true;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      i += 2;
    } else if (text[i] == '\\' && i + 6 <= text.size() && text[i + 1] == 'u' && hex4(i)) {
      if (escape_at(i, 0xD800, 0xDBFF) && escape_at(i + 6, 0xDC00, 0xDFFF)) {
        out.append(text, i, 12);
        i += 12;
      } else if (escape_at(i, 0xD800, 0xDFFF)) {
        out += "\\uFFFD";
        i += 6;
      } else {
        out.append(text, i, 6);
        i += 6;
      }
    } else {
      out += text[i++];
    }
  }
  return out;
}

Json load(const std::string& name) {
  std::ifstream f(std::string(KV_FIXTURES_DIR) + "/wpt-url/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return Json::parse(replace_lone_surrogates(ss.str()));
}

// Empty when the case passes, else what differed.
std::string check_url_case(const Json& c) {
  const std::string input = c["input"];
  Result<Url> parsed = fail("unset");
  if (c["base"].is_null()) {
    parsed = Url::parse(input);
  } else {
    auto base = Url::parse(c["base"].get<std::string>());
    if (!base) return "base does not parse: " + base.error();
    parsed = Url::parse(input, &*base);
  }
  if (c.value("failure", false)) return parsed ? "parsed, expected failure: " + parsed->href() : "";
  if (!parsed) return "failed: " + parsed.error();
  const Url& u = *parsed;
  const std::pair<const char*, std::string> members[] = {
      {"href", u.href()},         {"origin", u.origin()},     {"protocol", u.protocol()},
      {"username", u.username()}, {"password", u.password()}, {"host", u.host()},
      {"hostname", u.hostname()}, {"port", u.port()},         {"pathname", u.pathname()},
      {"search", u.search()},     {"hash", u.hash()},
  };
  std::string diff;
  for (const auto& [name, got] : members) {
    if (!c.contains(name)) continue;
    std::string want = c[name];
    if (got != want) diff += std::string(name) + ": got \"" + got + "\" want \"" + want + "\"; ";
  }
  // Serialising and parsing again must be stable.
  auto again = Url::parse(u.href());
  if (!again)
    diff += "href does not re-parse: " + again.error();
  else if (again->href() != u.href())
    diff += "href not idempotent: " + again->href();
  return diff;
}

std::string check_toascii_case(const Json& c) {
  const std::string input = c["input"];
  auto parsed = Url::parse("https://" + input + "/x");
  if (c["output"].is_null()) return parsed ? "parsed, expected failure: " + parsed->host() : "";
  if (!parsed) return "failed: " + parsed.error();
  std::string want = c["output"];
  if (parsed->host() != want) return "host \"" + parsed->host() + "\" want \"" + want + "\"";
  if (parsed->pathname() != "/x") return "pathname " + parsed->pathname();
  return "";
}

// `expected_total`: the number of cases in the file as checked in, so a file that did not load, or
// lost cases, fails instead of passing with nothing checked.
template <typename Check>
void run_table(const char* label, const Json& cases, int expected_total,
               const std::map<std::string, std::string>& known, Check check) {
  int total = 0, passed = 0;
  std::set<std::string> known_seen;
  for (const auto& c : cases) {
    if (!c.is_object()) continue;  // comments
    ++total;
    const std::string input = c["input"];
    std::string diff = check(c);
    if (diff.empty()) ++passed;
    auto it = known.find(input);
    if (it == known.end()) {
      EXPECT_EQ(diff, "") << "input: " << input
                          << (c.contains("base") && !c["base"].is_null()
                                  ? " base: " + c["base"].get<std::string>()
                                  : "");
    } else {
      known_seen.insert(input);
      EXPECT_NE(diff, "") << "listed as a known failure but passes: " << input;
    }
  }
  EXPECT_EQ(total, expected_total) << label;
  EXPECT_EQ(known_seen.size(), known.size()) << label << ": a listed known failure is no case";
  std::cout << label << ": " << passed << "/" << total << " passed, " << known.size()
            << " listed as known failures\n";
}

TEST(UrlWpt, UrlTestData) {
  run_table("urltestdata", load("urltestdata.json"), 891, known_url_failures(), check_url_case);
}

TEST(UrlWpt, ToAscii) {
  run_table("toascii", load("toascii.json"), 87, known_toascii_failures(), check_toascii_case);
}

}  // namespace
}  // namespace kv::formats
