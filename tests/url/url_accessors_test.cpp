// The accessors the input classifier reads, and parser behaviour the web-platform
// data does not reach (invalid UTF-8 input, error details).
#include "url/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using solvane::url::parse;
using solvane::url::UrlErrorKind;

TEST(UrlAccessors, PathIsSerializedWithoutQueryOrFragment) {
  struct Case {
    const char* input;
    const char* path;
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=x", "/watch"},
      {"https://www.youtube.com/@name/", "/@name/"},
      {"https://www.youtube.com", "/"},
      {"https://youtu.be/abc#t=1", "/abc"},
      {"https://www.youtube.com/a b/../c%2e/./d", "/c%2e/d"},
      {"https://www.youtube.com/\xC3\xA9", "/%C3%A9"},
      {"mailto:someone@example.com", "someone@example.com"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->path(), c.path) << c.input;
  }
}

TEST(UrlAccessors, HostTextIsSerializedHostOrEmpty) {
  struct Case {
    const char* input;
    const char* host;
  };
  const Case cases[] = {
      {"https://WWW.YouTube.com/", "www.youtube.com"},
      {"https://www.youtube.com:443/x", "www.youtube.com"},
      {"https://user:pw@m.youtube.com:8080/x", "m.youtube.com"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://[::1]/", "[::1]"},
      {"https://b\xC3\xBC"
       "cher.example/",
       "xn--bcher-kva.example"},
      {"file:///etc/hosts", ""},  // empty host
      {"sc:///path", ""},         // empty opaque host
      {"mailto:a@b", ""},         // no host at all
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->host_text(), c.host) << c.input;
  }
  EXPECT_TRUE(parse("file:///etc/hosts")->host.has_value());
  EXPECT_FALSE(parse("mailto:a@b")->host.has_value());
}

TEST(UrlParse, InvalidUtf8IsReadAsReplacementCharacter) {
  // A lone continuation byte in the path and a truncated sequence in the query
  // are each one U+FFFD, encoded as %EF%BF%BD.
  const auto url = parse(
      "https://example.com/a\x80"
      "b?q=\xE2\x82");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path(), "/a%EF%BF%BDb");
  EXPECT_EQ(url->query.value_or(""), "q=%EF%BF%BD");
  // The tab is removed only after decoding, so it still breaks the sequence.
  const auto split = parse("https://example.com/\xC3\t\xA9");
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->path(), "/%EF%BF%BD%EF%BF%BD");
  // U+FFFD is not allowed in a domain.
  EXPECT_FALSE(parse("https://exa\xFFmple.com/").has_value());
}

TEST(UrlParse, FailuresNameTheValidationError) {
  struct Case {
    const char* input;
    const char* detail;
  };
  const Case cases[] = {
      {"www.youtube.com/@name", "missing-scheme-non-relative-URL"},
      {"https://", "host-missing"},
      {"https://example.com:65536/", "port-out-of-range"},
      {"https://example.com:8o/", "port-invalid"},
      {"https://exa mple.com/", "domain-invalid-code-point"},
      {"https://1.2.3.256/", "IPv4-out-of-range-part"},
      {"https://[::1/", "IPv6-unclosed"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_FALSE(url.has_value()) << c.input;
    EXPECT_EQ(url.error().kind, UrlErrorKind::InvalidUrl) << c.input;
    EXPECT_EQ(url.error().detail, c.detail) << c.input;
  }
}

TEST(UrlParse, RelativeAgainstBaseText) {
  const auto url = parse("../c?d", std::string_view("https://example.com/a/b/x"));
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://example.com/a/c?d");
  const auto bad_base = parse("x", std::string_view("not a url"));
  ASSERT_FALSE(bad_base.has_value());
  EXPECT_EQ(bad_base.error().kind, UrlErrorKind::InvalidBaseUrl);
  EXPECT_EQ(bad_base.error().detail, "missing-scheme-non-relative-URL");
}

// Parsing one URL after another into the same object: each result is that of a
// fresh parse, whatever the previous one left (queries, fragments, hosts, failures).
TEST(UrlParse, ParseIntoReusesAnObjectWithoutCarryingAnythingOver) {
  const char* inputs[] = {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PL0123456789abcdef#t=1",
                          "https://youtu.be/x",
                          "not a url",
                          "mailto:someone@example.com?subject=hi",
                          "https://user:pass@example.com:8080/a/../b?#",
                          "file:///C:/x",
                          "https://example.com"};
  solvane::url::Url reused;
  for (int round = 0; round < 2; ++round) {
    for (const char* input : inputs) {
      const auto fresh = parse(input);
      const auto into = solvane::url::parse_into(reused, input);
      ASSERT_EQ(into.has_value(), fresh.has_value()) << input;
      if (!fresh) continue;
      EXPECT_EQ(reused.href(), fresh->href()) << input;
      EXPECT_EQ(reused.host, fresh->host) << input;
      EXPECT_EQ(reused.query, fresh->query) << input;
      EXPECT_EQ(reused.fragment, fresh->fragment) << input;
      EXPECT_EQ(reused.port, fresh->port) << input;
      EXPECT_EQ(reused.opaque_path, fresh->opaque_path) << input;
    }
  }
}

TEST(DomainToAscii, StrictAndLenient) {
  EXPECT_EQ(solvane::url::domain_to_ascii("Example.COM").value_or("?"), "example.com");
  EXPECT_EQ(solvane::url::domain_to_ascii("b\xC3\xBC"
                                          "cher.de")
                .value_or("?"),
            "xn--bcher-kva.de");
  // An empty label is fine unless lengths are verified.
  EXPECT_EQ(solvane::url::domain_to_ascii("a..b").value_or("?"), "a..b");
  EXPECT_FALSE(solvane::url::domain_to_ascii("a..b", true).has_value());
  // STD3 rules only apply when strict.
  EXPECT_EQ(solvane::url::domain_to_ascii("a_b.example").value_or("?"), "a_b.example");
  EXPECT_FALSE(solvane::url::domain_to_ascii("a_b.example", true).has_value());
  const auto failed = solvane::url::domain_to_ascii("");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, solvane::url::UrlErrorKind::InvalidDomain);
}

}  // namespace
