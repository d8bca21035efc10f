// The access check seen from a page: every granted key invoked from it, each refused.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"

namespace kv::e2e {

// The keys of the compiled access table (without a test's own probe keys).
inline Json granted_keys(Session& s) {
  Json keys = Json::array();
  for (const auto& [key, grants] : s.shell().context().access_table)
    if (!key.starts_with("plugin:probe|")) keys.push_back(key);
  return keys;
}

// Invokes every granted key from the page, checks that each was refused by the access table, and
// returns the page's answers; `more` adds further members to the page's `out` object.
inline Value expect_every_granted_key_refused(Session& s, const std::string& more = "") {
  const Json keys = granted_keys(s);
  EXPECT_EQ(keys.size(), 109u);
  const Value answers = eval_json(s, "const keys = " + keys.dump() + R"(;
      const b = __KESTRAVO_INTERNALS__;
      const out = {};
      await Promise.all(keys.map((k) => b.invoke(k).then((v) => { out[k] = 'allowed'; }, (e) => { out[k] = e; })));
      )" + more + R"(
      return out;)",
                                  30s);
  for (const auto& key : keys) {
    EXPECT_EQ(answers[key.get<std::string>()], "Command " + key.get<std::string>() + " not allowed by ACL");
  }
  return answers;
}

}  // namespace kv::e2e
