#include <gtest/gtest.h>

#include "config/config.h"
#include "run_process.h"

using solvane::test::run_process;

namespace {

const std::string kCli = SOLVANE_CLI_PATH;

TEST(ClassifyCli, ArgumentsGiveOneJsonLineEachInOrder) {
  auto r = run_process(kCli, {"classify", "@name", "nope", "https://youtu.be/dQw4w9WgXcQ"});
  EXPECT_EQ(r.status, 1);  // one input failed
  EXPECT_EQ(r.out,
            "{\"input\":\"@name\",\"target\":{\"kind\":\"Handle\",\"value\":\"name\"}}\n"
            "{\"input\":\"nope\",\"error\":{\"code\":\"RESOLVER_BAD_INPUT\",\"message\":"
            "\"bad input: not a valid URL or known YouTube id: nope\"}}\n"
            "{\"input\":\"https://youtu.be/dQw4w9WgXcQ\",\"target\":{\"kind\":\"Video\",\"value\":"
            "\"https://youtu.be/dQw4w9WgXcQ\"}}\n");
}

TEST(ClassifyCli, StandardInputLinesWhenNoArguments) {
  auto r = run_process(kCli, {"classify"}, "UCuAXFkgsw1L7xaCfnd5JJOw\r\nhttps://www.youtube.com/c/x\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"input\":\"UCuAXFkgsw1L7xaCfnd5JJOw\",\"target\":{\"kind\":\"DirectId\",\"value\":"
            "\"UCuAXFkgsw1L7xaCfnd5JJOw\"}}\n"
            "{\"input\":\"https://www.youtube.com/c/x\",\"target\":{\"kind\":\"Custom\",\"value\":\"x\"}}\n");
}

TEST(ClassifyCli, JsonLinesCarryAnyCharacter) {
  // A value whose "v" decodes to a line feed, and an input holding a real line feed.
  auto r =
      run_process(kCli, {"classify", "--json-lines"}, "\"https://www.youtube.com/watch?v=dQw4w9WgXcQ\"\n\"a\\nb\"\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"input\":\"https://www.youtube.com/watch?v=dQw4w9WgXcQ\",\"target\":{\"kind\":\"Video\",\"value\":"
            "\"https://www.youtube.com/watch?v=dQw4w9WgXcQ\"}}\n"
            "{\"input\":\"a\\nb\",\"error\":{\"code\":\"RESOLVER_BAD_INPUT\",\"message\":"
            "\"bad input: not a valid URL or known YouTube id: a\\nb\"}}\n");
}

TEST(ClassifyCli, InvalidUtf8IsReplacedNotFatal) {
  auto r = run_process(kCli, {"classify", "a\xff"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"input\":\"a\xEF\xBF\xBD\",\"error\":{\"code\":\"RESOLVER_BAD_INPUT\",\"message\":"
            "\"bad input: not a valid URL or known YouTube id: a\xEF\xBF\xBD\"}}\n");
}

TEST(ClassifyCli, UsageErrorsExitTwo) {
  EXPECT_EQ(run_process(kCli, {}).status, 2);
  EXPECT_EQ(run_process(kCli, {"frobnicate"}).status, 2);
  EXPECT_EQ(run_process(kCli, {"classify", "--bogus"}).status, 2);
  EXPECT_EQ(run_process(kCli, {"classify", "--json-lines", "x"}).status, 2);
  EXPECT_EQ(run_process(kCli, {"classify", "--json-lines"}, "not json\n").status, 2);
}

TEST(ClassifyCli, VersionAndHelp) {
  auto v = run_process(kCli, {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string(solvane::config::kVersion) + "\n");
  auto h = run_process(kCli, {"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("classify [--json-lines]"), std::string::npos);
}

}  // namespace
