// How every subcommand reads its arguments: "--" ends the options, and usage errors
// keep their words and exit 2. None of these cases reaches the network.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_process.h"

using solvane::test::run_process;

namespace {

const std::string kCli = SOLVANE_CLI_PATH;

// The "input" member of each JSON line, in order.
std::vector<std::string> inputs_of(const std::string& out) {
  static const std::string kKey = "{\"input\":\"";
  std::vector<std::string> inputs;
  for (std::size_t at = out.find(kKey); at != std::string::npos; at = out.find(kKey, at + 1)) {
    const std::size_t start = at + kKey.size();
    inputs.push_back(out.substr(start, out.find('"', start) - start));
  }
  return inputs;
}

TEST(ArgumentsCli, AfterDoubleDashEveryArgumentIsAnInput) {
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
    int status;
    std::vector<std::string> inputs;  // in output order
  };
  const Case cases[] = {
      {{"classify", "--", "--json-lines"}, "", 1, {"--json-lines"}},
      {{"classify", "-x", "--", "--bogus", "--", "-"}, "", 1, {"-x", "--bogus", "--", "-"}},
      {{"classify", "@a", "--", "@b"}, "", 0, {"@a", "@b"}},
      {{"classify", "--"}, "@from-stdin\n", 0, {"@from-stdin"}},  // no input left: read standard input
      {{"classify", "--json-lines", "--"}, "\"--x\"\n", 1, {"--x"}},
      {{"resolve", "--json", "--", "--timeout", "--json"}, "", 1, {"--timeout", "--json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    auto r = run_process(kCli, c.args, c.stdin_text);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(inputs_of(r.out), c.inputs);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ArgumentsCli, OperandsAfterDoubleDashInBulkAndInvoke) {
  // The FILE of bulk may start with "--" ...
  auto bulk = run_process(kCli, {"bulk", "--", "--csv"});
  EXPECT_EQ(bulk.status, 2);
  EXPECT_EQ(bulk.err, "solvane-cli: bulk: cannot read --csv\nTry 'solvane-cli --help'.\n");
  // ... and so may the COMMAND of invoke, which is then unknown, not an option.
  auto invoke = run_process(kCli, {"invoke", "--", "--timeout", "{}"});
  EXPECT_EQ(invoke.status, 1);
  EXPECT_EQ(invoke.out, "\"Command --timeout not found\"\n");
}

TEST(ArgumentsCli, UsageErrorsKeepTheirMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"--bogus"}, "unknown command --bogus"},
      {{"classify", "--bogus", "--", "x"}, "classify: unknown option --bogus"},
      {{"classify", "--help"}, "classify: unknown option --help"},
      {{"classify", "--json-lines=x"}, "classify: unknown option --json-lines=x"},
      {{"classify", "--json-lines", "x"}, "classify: --json-lines reads standard input; give no INPUT"},
      {{"resolve", "--json=no"}, "resolve: unknown option --json=no"},
      {{"resolve", "x", "--timeout"}, "resolve: --timeout needs a value"},
      // An option's value is the next argument, whatever it looks like.
      {{"resolve", "--timeout", "--", "x"}, "resolve: --timeout needs a positive number of seconds, got --"},
      {{"resolve", "--cacert", "a", "--cacert"}, "resolve: --cacert needs a value"},
      {{"resolve", "--connect-to"}, "resolve: --connect-to needs a value"},
      {{"resolve", "--service-origin"}, "resolve: --service-origin needs a value"},
      {{"resolve", "--timeout=abc", "x"}, "resolve: --timeout needs a positive number of seconds, got abc"},
      {{"resolve", "--timeout", "0", "--timeout", "5", "x"},
       "resolve: --timeout needs a positive number of seconds, got 0"},
      {{"bulk", "--timeout", "-5"}, "bulk: --timeout needs a positive number of seconds, got -5"},
      {{"bulk", "--csv"}, "bulk: --csv needs a file name"},
      {{"bulk", "--xls"}, "bulk: --xls needs a file name"},
      {{"bulk", "--bogus"}, "bulk: unknown option --bogus"},
      {{"bulk", "a", "b"}, "bulk: give at most one FILE"},
      {{"invoke", "resolve"}, "invoke: needs COMMAND and ARGS_JSON"},
      {{"invoke", "--timeout"}, "invoke: --timeout needs a value"},
      // --connect-to takes exactly one value, so x and y stay COMMAND and ARGS_JSON.
      {{"invoke", "--connect-to", "a:1:b:2", "x", "y"}, "invoke: ARGS_JSON must be a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = run_process(kCli, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "solvane-cli: " + c.message + "\nTry 'solvane-cli --help'.\n");
  }
}

}  // namespace
