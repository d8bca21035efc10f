/*
 * Produces the HTML shown in place of a page that failed to load, by filling the placeholders of
 * an embedded template. page_language picks one of two fixed sets of texts from the user's locale
 * names, and render_failed_load_page combines that set with the failure's reason and host. Nothing
 * is kept between calls.
 */
#include "window/failed_load_page.h"

#include <cctype>

#include "formats/url.h"
#include "window/retry_policy.h"

namespace kv {

namespace {

using Reason = platform::LoadFailure::Reason;

// The two constants below fill these fields by position, so a new field must go to the same place
// in both. The texts are plain text, escaped when rendered, except `lang`, which is inserted as it
// stands.
struct Texts {
  const char* lang;
  const char* heading;
  const char* offline;
  const char* not_answering;
  const char* server_error;  // followed by the status in parentheses
  const char* certificate;
  const char* button;
  const char* automatic;
};

constexpr Texts kGerman{
    "de",
    "Kestravo ist gerade nicht erreichbar",
    "Keine Verbindung zum Internet. Bitte prüfen Sie Ihre Netzwerkverbindung.",
    "Der Server antwortet nicht.",
    "Der Server hat einen Fehler gemeldet",
    "Problem mit dem Zertifikat: Das Zertifikat des Servers ist nicht vertrauenswürdig. Die Verbindung "
    "wurde deshalb nicht aufgebaut.",
    "Erneut versuchen",
    "Kestravo versucht es automatisch erneut.",
};

constexpr Texts kEnglish{
    "en",
    "Kestravo can\u2019t be reached right now",
    "You appear to be offline. Please check your network connection.",
    "The server is not answering.",
    "The server reported an error",
    "Certificate problem: the server\u2019s certificate is not trusted, so the connection was not made.",
    "Try again",
    "Kestravo will try again automatically.",
};

// Both quote characters are escaped too, so the result fits a quoted attribute as well as text.
// The input is read once, so the "&" of an inserted entity is not escaped again, and UTF-8 bytes
// pass through unchanged.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string reason_text(const platform::LoadFailure& failure, const Texts& texts) {
  switch (failure.reason) {
    case Reason::NameNotResolved:
      return texts.offline;
    case Reason::NotAnswering:
      return texts.not_answering;
    case Reason::Certificate:
      return texts.certificate;
    case Reason::ServerError:
      // The status and the full stop are added here, which is why the text itself has none: 503
      // gives "The server reported an error (HTTP 503)."
      return std::string(texts.server_error) + " (HTTP " + std::to_string(failure.status) + ").";
  }
  // Reached only for a value outside the listed reasons. Leaving out a default case lets compilers
  // warn when a new reason is not handled.
  return texts.not_answering;
}

// What the user knows the place by: host and port, or the whole text when it is no URL.
std::string display_host(const std::string& url) {
  auto parsed = formats::Url::parse(url);
  if (!parsed || parsed->host().empty()) return url;
  return parsed->host();
}

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  // The search resumes after the inserted value, so a value that contains its own placeholder is
  // not expanded again and the loop ends.
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

PageLanguage page_language(const std::vector<std::string>& ui_languages) {
  for (const auto& name : ui_languages) {
    // The first name not skipped here decides, even if German follows: {"C.UTF-8", "fr_FR",
    // "de_DE"} gives English, because "fr_FR" is reached first.
    if (name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.")) continue;
    // The third character must end the language code, so "DE" and "de-AT" match but "den" does
    // not. The casts are needed because std::tolower is undefined for negative char values.
    const bool german =
        name.size() >= 2 && std::tolower(static_cast<unsigned char>(name[0])) == 'd' &&
        std::tolower(static_cast<unsigned char>(name[1])) == 'e' &&
        (name.size() == 2 || name[2] == '_' || name[2] == '-' || name[2] == '.' || name[2] == '@');
    return german ? PageLanguage::German : PageLanguage::English;
  }
  return PageLanguage::English;
}

std::string render_failed_load_page(const platform::LoadFailure& failure, PageLanguage language) {
  const Texts& texts = language == PageLanguage::German ? kGerman : kEnglish;
  // Each placeholder in turn, the host (outside input) last and escaped: no inserted text is
  // read as a placeholder.
  std::string page(failed_load_template());
  replace_all(page, "@LANG@", texts.lang);
  replace_all(page, "@HEADING@", escape_html(texts.heading));
  replace_all(page, "@REASON@", escape_html(reason_text(failure, texts)));
  replace_all(page, "@BUTTON@", escape_html(texts.button));
  // Uses the same rule that LoadRecovery schedules by, so the page promises a retry only when one
  // will be scheduled; for a certificate problem the placeholder becomes empty.
  replace_all(page, "@AUTOMATIC@", retried_automatically(failure.reason) ? escape_html(texts.automatic) : "");
  replace_all(page, "@HOST@", escape_html(display_host(failure.url)));
  return page;
}

}  // namespace kv
