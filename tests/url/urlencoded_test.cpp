// application/x-www-form-urlencoded parsing as the classifier reads queries.
#include "url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using solvane::url::parse_urlencoded;

TEST(ParseUrlencoded, Table) {
  struct Case {
    std::string input;
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"v=abc&list=PL1", {{"v", "abc"}, {"list", "PL1"}}},
      {"&&v=1&", {{"v", "1"}}},  // empty sequences are skipped
      {"list", {{"list", ""}}},  // no "=": empty value
      {"list=", {{"list", ""}}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},      // the first "=" splits
      {"a+b=c+d", {{"a b", "c d"}}},  // "+" is a space
      {"%2B=%3D%26", {{"+", "=&"}}},  // escapes decode after "+" handling
      {"q=%C3%A9t%C3%A9", {{"q", "\xC3\xA9t\xC3\xA9"}}},
      {"q=100%&r=%zz&s=%4", {{"q", "100%"}, {"r", "%zz"}, {"s", "%4"}}},  // invalid escapes stay
      {"q=%FF&r=a%C3", {{"q", "\xEF\xBF\xBD"}, {"r", "a\xEF\xBF\xBD"}}},  // invalid UTF-8 replaced
      {"v=1&v=2", {{"v", "1"}, {"v", "2"}}},                              // order and duplicates kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_urlencoded(c.input), c.expected) << c.input;
  }
}

TEST(SerializeUrlencoded, RoundTripsThroughTheParser) {
  const Pairs pairs = {{"a b", "c&d=e"}, {"\xC3\xA9", "~*!"}, {"", ""}};
  const std::string text = solvane::url::serialize_urlencoded(pairs);
  EXPECT_EQ(text, "a+b=c%26d%3De&%C3%A9=%7E*%21&=");
  EXPECT_EQ(parse_urlencoded(text), pairs);
}

}  // namespace
