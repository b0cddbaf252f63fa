#include <gtest/gtest.h>

#include "lib/arguments.h"
#include "lib/command_error.h"

namespace lib = solvane::lib;
using solvane::api::ServiceError;
using solvane::local_resolver::ResolverError;

namespace {

struct Row {
  lib::CommandError got;
  std::string code;
  std::string message;
};

TEST(CommandErrorTable, EveryRow) {
  const Row rows[] = {
      {lib::to_command_error(ResolverError::network("https://www.youtube.com/@x returned HTTP 404 Not Found")),
       "RESOLVER_NETWORK", "network: https://www.youtube.com/@x returned HTTP 404 Not Found"},
      {lib::to_command_error(ResolverError::parse("no canonical channel link or channelId JSON in u")),
       "RESOLVER_PARSE", "parse: no canonical channel link or channelId JSON in u"},
      {lib::to_command_error(ResolverError::bad_input("unrecognized YouTube URL: u")), "RESOLVER_BAD_INPUT",
       "bad input: unrecognized YouTube URL: u"},
      {lib::to_command_error(ServiceError::network("error decoding response body")), "NETWORK",
       "network error: error decoding response body"},
      {lib::to_command_error(ServiceError::rejected(404, "CHANNEL_NOT_FOUND")), "CHANNEL_NOT_FOUND",
       "server rejected request (404): CHANNEL_NOT_FOUND"},
      {lib::to_command_error(ServiceError::rejected(500, "UNKNOWN")), "UNKNOWN",
       "server rejected request (500): UNKNOWN"},
      {lib::to_command_error(ServiceError::rejected(400, "")), "", "server rejected request (400): "},
      {lib::to_command_error(lib::BulkCountError::Empty, 0), "BULK_EMPTY", "no URLs provided"},
      {lib::to_command_error(lib::BulkCountError::TooMany, 51), "BULK_TOO_MANY", "max 50 URLs per request, got 51"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.got.code, row.code);
    EXPECT_EQ(row.got.message, row.message);
  }
}

TEST(CommandErrorJson, KeysInOrderAndOddTextReplaced) {
  EXPECT_EQ(lib::to_json({"NETWORK", "network error: x"}), R"({"code":"NETWORK","message":"network error: x"})");
  EXPECT_EQ(lib::to_json({"A\"B", "bad \xff byte\n"}),
            "{\"code\":\"A\\\"B\",\"message\":\"bad \xEF\xBF\xBD byte\\n\"}");
}

struct ArgCase {
  std::string args;
  std::string expected_error;  // empty: accepted
};

TEST(Arguments, TextArgumentErrorsReadExactly) {
  const ArgCase cases[] = {
      {R"({"url":"x"})", ""},
      {R"({})", "invalid args `url` for command `resolve_local`: command resolve_local missing required key url"},
      {R"({"URL":"x"})",
       "invalid args `url` for command `resolve_local`: command resolve_local missing required key url"},
      {R"({"url":5})", "invalid args `url` for command `resolve_local`: invalid type: integer `5`, expected a string"},
      {R"({"url":-3})",
       "invalid args `url` for command `resolve_local`: invalid type: integer `-3`, expected a string"},
      {R"({"url":1.5})",
       "invalid args `url` for command `resolve_local`: invalid type: floating point `1.5`, expected a string"},
      {R"({"url":2.0})",
       "invalid args `url` for command `resolve_local`: invalid type: floating point `2.0`, expected a string"},
      {R"({"url":true})",
       "invalid args `url` for command `resolve_local`: invalid type: boolean `true`, expected a string"},
      {R"({"url":null})", "invalid args `url` for command `resolve_local`: invalid type: null, expected a string"},
      {R"({"url":["x"]})", "invalid args `url` for command `resolve_local`: invalid type: sequence, expected a string"},
      {R"({"url":{}})", "invalid args `url` for command `resolve_local`: invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto got = lib::read_text_argument(lib::Json::parse(c.args), "resolve_local", "url");
    if (c.expected_error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.args;
      EXPECT_EQ(*got, "x");
    } else {
      ASSERT_FALSE(got.has_value()) << c.args;
      EXPECT_EQ(got.error(), c.expected_error);
    }
  }
}

TEST(Arguments, TextListArgument) {
  auto ok = lib::read_text_list_argument(lib::Json::parse(R"({"urls":["a"," ","a"]})"), "resolve_local_bulk", "urls");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (std::vector<std::string>{"a", " ", "a"}));
  auto not_list = lib::read_text_list_argument(lib::Json::parse(R"({"urls":"a"})"), "resolve_local_bulk", "urls");
  ASSERT_FALSE(not_list.has_value());
  EXPECT_EQ(not_list.error(),
            "invalid args `urls` for command `resolve_local_bulk`: invalid type: string \"a\", expected a sequence");
  auto bad_entry = lib::read_text_list_argument(lib::Json::parse(R"({"urls":["a",5]})"), "resolve_local_bulk", "urls");
  ASSERT_FALSE(bad_entry.has_value());
  EXPECT_EQ(bad_entry.error(),
            "invalid args `urls` for command `resolve_local_bulk`: invalid type: integer `5`, expected a string");
  auto missing = lib::read_text_list_argument(lib::Json::parse(R"({"url":[]})"), "resolve_local_bulk", "urls");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(
      missing.error(),
      "invalid args `urls` for command `resolve_local_bulk`: command resolve_local_bulk missing required key urls");
}

}  // namespace
