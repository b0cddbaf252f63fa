#include <gtest/gtest.h>

#include "api/replies.h"

namespace api = solvane::api;

namespace {

struct SuccessCase {
  std::string body;
  std::optional<std::string> channel_id;  // nullopt: unreadable
};

class SuccessBodies : public ::testing::TestWithParam<SuccessCase> {};

TEST_P(SuccessBodies, ReadStrictly) {
  const auto& c = GetParam();
  EXPECT_EQ(api::read_resolve_response(c.body), c.channel_id) << c.body;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SuccessBodies,
    ::testing::Values(
        SuccessCase{R"({"channel_id":"UCx"})", "UCx"},
        SuccessCase{" \n{\"channel_id\":\"UCx\",\"extra\":{\"a\":[1,{\"channel_id\":2}]}}\t\r\n", "UCx"},
        SuccessCase{R"({"other":[1,2],"channel_id":""})", ""},  // empty passed on
        SuccessCase{R"({"channel_id":"not an id at all"})", "not an id at all"},
        SuccessCase{R"({"x":1,"x":2,"channel_id":"UCx"})", "UCx"},  // unknown members ignored
        SuccessCase{R"({})", std::nullopt}, SuccessCase{"", std::nullopt},
        SuccessCase{R"({"channel_id":null})", std::nullopt},
        SuccessCase{R"({"channel_id":"a","channel_id":"b"})", std::nullopt},
        SuccessCase{R"({"channel_id":5})", std::nullopt}, SuccessCase{R"({"channel_id":"UCx"} x)", std::nullopt},
        SuccessCase{R"({"channel_id":"UCx"}{})", std::nullopt}, SuccessCase{R"(["channel_id"])", std::nullopt},
        SuccessCase{R"("UCx")", std::nullopt}, SuccessCase{"{\"channel_id\":\"\xff\"}", std::nullopt},
        SuccessCase{R"({"channel_id":"UCx")", std::nullopt},
        // Ignored members may hold any JSON number, also one beyond a double.
        SuccessCase{R"({"n":1e400,"channel_id":"X"})", "X"},
        SuccessCase{R"({"n":-1E+400,"m":[1e999,{"k":123456789012345678901234567890e300}],"channel_id":"X"})", "X"},
        SuccessCase{R"({"channel_id":"a 1e400 \" -5"})", "a 1e400 \" -5"},  // strings untouched
        SuccessCase{R"({"channel_id":1e400})", std::nullopt},
        // Runs that are not JSON numbers stay unreadable.
        SuccessCase{R"({"n":01,"channel_id":"X"})", std::nullopt},
        SuccessCase{R"({"n":1.,"channel_id":"X"})", std::nullopt},
        SuccessCase{R"({"n":-,"channel_id":"X"})", std::nullopt},
        SuccessCase{R"({"n":1e,"channel_id":"X"})", std::nullopt},
        SuccessCase{R"({"n":+1,"channel_id":"X"})", std::nullopt},
        // A NUL byte is never JSON text, also not after the object.
        SuccessCase{std::string("{\"channel_id\":\"UCx\"}\0junk", 25), std::nullopt},
        SuccessCase{std::string("{\"channel_id\":\"UC\0x\"}", 21), std::nullopt}));

struct ErrorCase {
  std::string body;
  bool readable;
  std::optional<std::string> error;
};

class ErrorBodies : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorBodies, ReadStrictly) {
  const auto& c = GetParam();
  auto got = api::read_error_body(c.body);
  ASSERT_EQ(got.has_value(), c.readable) << c.body;
  if (got) {
    EXPECT_EQ(got->error, c.error) << c.body;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ErrorBodies,
    ::testing::Values(ErrorCase{R"({"error":"NOT_FOUND","detail":"no such channel"})", true, "NOT_FOUND"},
                      ErrorCase{R"({"detail":"only detail"})", true, std::nullopt},
                      ErrorCase{R"({"error":null,"detail":null})", true, std::nullopt},
                      ErrorCase{R"({"error":""})", true, ""}, ErrorCase{R"({"error":"E","more":{"x":[]}} )", true, "E"},
                      ErrorCase{R"({"error":400})", false, std::nullopt},
                      ErrorCase{R"({"error":"E","detail":7})", false, std::nullopt},
                      ErrorCase{R"({"error":"A","error":"B"})", false, std::nullopt},
                      ErrorCase{R"({"error":"E"} trailing)", false, std::nullopt},
                      ErrorCase{"<html><body>Internal Server Error</body></html>", false, std::nullopt},
                      ErrorCase{"", false, std::nullopt}, ErrorCase{R"([{"error":"E"}])", false, std::nullopt},
                      ErrorCase{R"({"error":"E","retry_after":1e400})", true, "E"},
                      ErrorCase{std::string("{\"error\":\"E\"}\0<html>", 20), false, std::nullopt}));

}  // namespace
