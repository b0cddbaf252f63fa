// Runs the URL parser over the web-platform-tests URL data: urltestdata.json
// (every entry, base URLs included) and toascii.json (hosts through the parser).
#include "url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;
using solvane::url::Url;

json load_json(const std::string& name) {
  const std::string path = std::string(SOLVANE_TESTDATA_DIR) + "/wpt-url/" + name;
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  return json::parse(file);
}

// toascii.json entries whose expected output comes from UTS #46 mapping data
// newer than the system's ICU (ICU 72, Unicode 15.0), keyed by the input. Such
// an entry is counted as skipped only while it fails; once the ICU data knows
// the newer mapping it passes and counts as passed.
const std::map<std::string, std::string>& toascii_icu_data_skips() {
  static const std::map<std::string, std::string> skips = {
      {"look\u180Eout.net",
       "U+180E MONGOLIAN VOWEL SEPARATOR is ignored in newer IDNA data, disallowed in Unicode 15.0"},
      {"look\u206Bout.net",
       "U+206B ACTIVATE SYMMETRIC SWAPPING is ignored in newer IDNA data, disallowed in Unicode 15.0"},
      {"\u04C0.com", "U+04C0 CYRILLIC LETTER PALOCHKA maps to U+04CF in newer IDNA data, disallowed in Unicode 15.0"},
      {"\U0002F868.com",
       "U+2F868 CJK COMPATIBILITY IDEOGRAPH maps to U+36FC in newer IDNA data, disallowed in Unicode 15.0"},
      {"\u2183.com",
       "U+2183 ROMAN NUMERAL REVERSED ONE HUNDRED maps to U+2184 in newer IDNA data, disallowed in Unicode 15.0"},
      {"\u1E9E.com",
       "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF in newer IDNA data, to \"ss\" in Unicode 15.0"},
      {"\u1E9E.foo.com",
       "U+1E9E LATIN CAPITAL LETTER SHARP S maps to U+00DF in newer IDNA data, to \"ss\" in Unicode 15.0"},
  };
  return skips;
}

// The getters of the URL API, built from a parsed URL.
std::string protocol(const Url& u) { return u.scheme + ":"; }
std::string host(const Url& u) {
  if (!u.host) return "";
  return u.port ? *u.host + ":" + std::to_string(*u.port) : *u.host;
}
std::string port(const Url& u) { return u.port ? std::to_string(*u.port) : ""; }
std::string search(const Url& u) { return u.query && !u.query->empty() ? "?" + *u.query : ""; }
std::string hash(const Url& u) { return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""; }

// Compares one getter; records a mismatch in `problems`.
void compare(std::ostringstream& problems, const json& entry, const char* key, const std::string& actual) {
  if (!entry.contains(key)) return;
  const std::string expected = entry[key].get<std::string>();
  if (expected != actual) problems << "  " << key << ": expected \"" << expected << "\", got \"" << actual << "\"\n";
}

struct Tally {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
};

// Checks one urltestdata.json entry; returns an empty string when it passes.
std::string check_url_entry(const json& entry) {
  const std::string input = entry["input"].get<std::string>();
  std::optional<Url> base;
  if (!entry["base"].is_null()) {
    auto parsed_base = solvane::url::parse(entry["base"].get<std::string>());
    if (!parsed_base) return "  base failed to parse: " + std::string(parsed_base.error().detail) + "\n";
    base = std::move(*parsed_base);
  }
  const auto result = solvane::url::parse(input, base ? &*base : nullptr);
  const bool expect_failure = entry.value("failure", false);
  if (expect_failure) {
    return result ? "  expected failure, got \"" + result->href() + "\"\n" : "";
  }
  if (!result) return "  unexpected failure: " + std::string(result.error().detail) + "\n";
  const Url& u = *result;
  std::ostringstream problems;
  compare(problems, entry, "href", u.href());
  compare(problems, entry, "protocol", protocol(u));
  compare(problems, entry, "username", u.username);
  compare(problems, entry, "password", u.password);
  compare(problems, entry, "host", host(u));
  compare(problems, entry, "hostname", u.host_text());
  compare(problems, entry, "port", port(u));
  compare(problems, entry, "pathname", u.path());
  compare(problems, entry, "search", search(u));
  compare(problems, entry, "hash", hash(u));
  compare(problems, entry, "origin", u.origin());
  compare(problems, entry, "searchParams",
          solvane::url::serialize_urlencoded(solvane::url::parse_urlencoded(u.query.value_or(""))));
  return problems.str();
}

TEST(UrlConformance, UrlTestData) {
  const json data = load_json("urltestdata.json");
  ASSERT_TRUE(data.is_array());
  Tally tally;
  for (const json& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    const std::string problems = check_url_entry(entry);
    if (problems.empty()) {
      ++tally.passed;
    } else {
      ++tally.failed;
      ADD_FAILURE() << "input \"" << input << "\" base "
                    << (entry["base"].is_null() ? std::string("null") : entry["base"].get<std::string>()) << "\n"
                    << problems;
    }
  }
  std::cout << "url conformance: " << tally.passed << " passed, " << tally.failed << " failed, " << tally.skipped
            << " skipped\n";
  EXPECT_GT(tally.passed, 0);
  EXPECT_EQ(tally.failed, 0);
}

// toascii.json: each input is used as the host of "https://" + input + "/x";
// the host must come out as the expected output, or the parse must fail when
// the output is null. domain_to_ascii itself must agree.
TEST(UrlConformance, ToAscii) {
  const json data = load_json("toascii.json");
  ASSERT_TRUE(data.is_array());
  Tally tally;
  for (const json& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    std::ostringstream problems;
    const auto result = solvane::url::parse("https://" + input + "/x");
    const auto direct = solvane::url::domain_to_ascii(input);
    if (entry["output"].is_null()) {
      if (result) problems << "  URL: expected failure, got \"" << result->href() << "\"\n";
      if (direct) problems << "  domain_to_ascii: expected failure, got \"" << *direct << "\"\n";
    } else {
      const std::string expected = entry["output"].get<std::string>();
      if (!result) {
        problems << "  URL: unexpected failure: " << result.error().detail << "\n";
      } else {
        const Url& u = *result;
        if (host(u) != expected) problems << "  host: got \"" << host(u) << "\"\n";
        if (u.host_text() != expected) problems << "  hostname: got \"" << u.host_text() << "\"\n";
        if (u.path() != "/x") problems << "  pathname: got \"" << u.path() << "\"\n";
        if (u.href() != "https://" + expected + "/x") problems << "  href: got \"" << u.href() << "\"\n";
      }
      if (!direct) {
        problems << "  domain_to_ascii: unexpected failure: " << direct.error().detail << "\n";
      } else if (*direct != expected) {
        problems << "  domain_to_ascii: got \"" << *direct << "\"\n";
      }
    }
    if (problems.str().empty()) {
      ++tally.passed;
    } else if (const auto skip = toascii_icu_data_skips().find(input); skip != toascii_icu_data_skips().end()) {
      ++tally.skipped;
      std::cout << "skipped toascii input \"" << input << "\": " << skip->second << "\n";
    } else {
      ++tally.failed;
      ADD_FAILURE() << "toascii input \"" << input << "\" expected "
                    << (entry["output"].is_null() ? std::string("failure") : entry["output"].get<std::string>()) << "\n"
                    << problems.str();
    }
  }
  std::cout << "toascii conformance: " << tally.passed << " passed, " << tally.failed << " failed, " << tally.skipped
            << " skipped\n";
  EXPECT_GT(tally.passed, 0);
  EXPECT_EQ(tally.failed, 0);
}

}  // namespace
