// The page that stands in for a top-level navigation that failed: the product's icon and name,
// the host that could not be reached, the reason in plain words and a "Try again" button, in the
// loader page's palette. German, like the loader page, for German-speaking users; English for
// everyone else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace kv {

enum class PageLanguage { German, English };

// The language of the page for the user's interface languages, most preferred first (locale
// names such as "de_DE.UTF-8", "de-AT" or "en"; "C" and "POSIX" say nothing).
PageLanguage page_language(const std::vector<std::string>& ui_languages);

// The complete HTML document for `failure`. The host comes from the failed URL and is escaped.
std::string render_failed_load_page(const platform::LoadFailure& failure, PageLanguage language);

// The embedded page with its placeholders (generated at build time from
// src/assets/web/failed_load.html).
std::string_view failed_load_template();

}  // namespace kv
