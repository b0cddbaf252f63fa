// solvane-cli's network commands against a real local HTTPS server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "run_process.h"
#include "support/tls_server.h"

using solvane::test::run_process;
using solvane::test::TlsServer;

namespace {

const std::string kCli = SOLVANE_CLI_PATH;
constexpr const char* kId = "UCuAXFkgsw1L7xaCfnd5JJOw";
constexpr const char* kId2 = "UC0123456789abcdefghijkl";

class NetworkCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server_.error(), "");
    server_.get("/@found", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(R"({"channelId":")") + kId + "\"}", "text/html");
    });
    server_.get("/@quote", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(R"({"channelId":")") + kId2 + "\"}", "text/html");
    });
    server_.get("/@empty",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>", "text/html"); });
    // Slow pages that record the order of their requests and how many overlapped.
    server_.get(R"(/@slow(\d))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(slow_mutex_);
        slow_order_.push_back(req.path);
        max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(req.matches[1] == "1" ? 150 : 20));
      res.set_content(std::string(R"({"channelId":")") + (req.matches[1] == "1" ? kId : kId2) + "\"}", "text/html");
      std::lock_guard lock(slow_mutex_);
      --in_flight_;
    });
    server_.post("/api/v1/resolve", [](const httplib::Request& req, httplib::Response& res) {
      if (req.body.find("@empty") != std::string::npos) {
        res.set_content(std::string(R"({"channel_id":")") + kId2 + "\"}", "application/json");
      } else {
        res.status = 503;
        res.set_content(R"({"error":"UPSTREAM_DOWN"})", "application/json");
      }
    });
    ASSERT_TRUE(server_.start());
  }

  std::vector<std::string> net_args() const {
    std::vector<std::string> args;
    for (const auto& mapping : server_.connect_to()) {
      args.push_back("--connect-to");
      args.push_back(mapping);
    }
    args.push_back("--cacert");
    args.push_back(server_.ca_file().string());
    return args;
  }

  std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail = {}) const {
    for (const auto& a : net_args()) head.push_back(a);
    for (const auto& a : tail) head.push_back(a);
    return head;
  }

  // Declared before the server, so that they outlive its handlers.
  std::mutex slow_mutex_;
  std::vector<std::string> slow_order_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  TlsServer server_;
};

TEST_F(NetworkCli, ResolvePlainAndJson) {
  auto plain = run_process(kCli, with({"resolve"}, {"@found", "nope", kId}));
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, std::string(kId) + "\n" + kId + "\n");
  EXPECT_EQ(plain.err, "bad input: not a valid URL or known YouTube id: nope\n");

  auto json = run_process(kCli, with({"resolve", "--json"}), "@found\n@empty\n");
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(
      json.out,
      std::string(R"({"input":"@found","channel_id":")") + kId + "\"}\n" +
          R"({"input":"@empty","error":{"code":"RESOLVER_PARSE","message":"parse: no canonical channel link or channelId JSON in https://www.youtube.com/@empty"}})" +
          "\n");
}

// Inputs are read ahead while a page downloads, but pages still download one at a
// time, in the order of the inputs, and answers come out in that order.
TEST_F(NetworkCli, ResolveDownloadsOneAfterAnotherAndAnswersInOrder) {
  auto r = run_process(kCli, with({"resolve"}, {"@slow1", "nope", "@slow2", kId2, "@empty", "@slow3", "@slow4"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kId) + "\n" + kId2 + "\n" + kId2 + "\n" + kId2 + "\n" + kId2 + "\n");
  EXPECT_EQ(r.err,
            "bad input: not a valid URL or known YouTube id: nope\n"
            "parse: no canonical channel link or channelId JSON in https://www.youtube.com/@empty\n");
  std::lock_guard lock(slow_mutex_);
  EXPECT_EQ(slow_order_, (std::vector<std::string>{"/@slow1", "/@slow2", "/@slow3", "/@slow4"}));
  EXPECT_EQ(max_in_flight_, 1);
  EXPECT_EQ(server_.request_count(), 5u);
}

TEST_F(NetworkCli, ResolveFallbackAsksTheServiceOnlyAfterParseOrNetwork) {
  auto r = run_process(kCli, with({"resolve", "--json", "--fallback"}, {"@empty", "@gone", "bad input"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.out,
      std::string(R"({"input":"@empty","channel_id":")") + kId2 + "\"}\n" +
          R"({"input":"@gone","error":{"code":"UPSTREAM_DOWN","message":"server rejected request (503): UPSTREAM_DOWN"}})" +
          "\n" +
          R"({"input":"bad input","error":{"code":"RESOLVER_BAD_INPUT","message":"bad input: not a valid URL or known YouTube id: bad input"}})" +
          "\n");
  // Two page fetches and two service posts; the bad input reached neither.
  EXPECT_EQ(server_.request_count(), 4u);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(NetworkCli, BulkTableJsonAndExports) {
  const auto dir = server_.directory().path();
  const auto csv = dir / "out.csv";
  const auto xls = dir / "out.xls";
  // Carriage returns and blanks trimmed, blank lines dropped, duplicates kept.
  const std::string input = "@found\r\n\n  \"q\"<&>'  \n@found\n\n";
  auto r = run_process(kCli, with({"bulk", "-", "--csv", csv.string(), "--xls", xls.string()}), input);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Resolved 2 of 3 · 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string("\n@found   ") + kId + "\n\"q\"<&>'  bad input"), std::string::npos) << r.out;
  const std::string bad = "bad input: not a valid URL or known YouTube id: \"q\"<&>'";
  EXPECT_EQ(read_file(csv),
            std::string("url,channel_id,error\n") + "\"@found\",\"" + kId + "\",\"\"\n" +
                "\"\"\"q\"\"<&>'\",\"\",\"bad input: not a valid URL or known YouTube id: \"\"q\"\"<&>'\"\n" +
                "\"@found\",\"" + kId + "\",\"\"");
  auto cell = [](const std::string& v) { return "<Cell><Data ss:Type=\"String\">" + v + "</Data></Cell>"; };
  const std::string escaped = "&quot;q&quot;&lt;&amp;&gt;&apos;";
  EXPECT_EQ(read_file(xls),
            "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
            "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"Channel IDs\"><Table>"
            "<Row>" +
                cell("url") + cell("channel_id") + cell("error") + "</Row>" + "<Row>" + cell("@found") + cell(kId) +
                cell("") + "</Row>" + "<Row>" + cell(escaped) + cell("") +
                cell("bad input: not a valid URL or known YouTube id: " + escaped) + "</Row>" + "<Row>" +
                cell("@found") + cell(kId) + cell("") + "</Row>" + "</Table></Worksheet></Workbook>");

  auto json = run_process(kCli, with({"bulk", "--json"}), "@found\n" + std::string(kId) + "\n");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, std::string(R"({"results":[{"url":"@found","channel_id":")") + kId +
                          R"(","error":null},{"url":")" + kId + R"(","channel_id":")" + kId +
                          R"(","error":null}],"succeeded":2,"failed":0})" + "\n");
}

TEST_F(NetworkCli, BulkRunsOfFiftyCoverEveryLine) {
  std::string input;
  for (int i = 0; i < 120; ++i) input += (i % 2 ? "@found\n" : std::string(kId) + "\n");
  auto r = run_process(kCli, with({"bulk", "--json"}), input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"(],"succeeded":120,"failed":0})"), std::string::npos);
  EXPECT_EQ(server_.request_count(), 60u);
}

TEST_F(NetworkCli, InvokeAsThePageWould) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"resolve_local", std::string(R"({"url":")") + kId + "\"}"},
       0,
       std::string(R"({"channel_id":")") + kId + "\"}\n"},
      {{"resolve_local", R"({"url":"@empty"})"},
       1,
       R"({"code":"RESOLVER_PARSE","message":"parse: no canonical channel link or channelId JSON in https://www.youtube.com/@empty"})"
       "\n"},
      {{"resolve", R"({"url":"@empty"})"}, 0, std::string(R"({"channel_id":")") + kId2 + "\"}\n"},
      {{"resolve_local", "{}"},
       1,
       R"("invalid args `url` for command `resolve_local`: command resolve_local missing required key url")"
       "\n"},
      {{"Resolve_Local", R"({"url":"x"})"},
       1,
       R"("Command Resolve_Local not found")"
       "\n"},
      {{"resolve_local_bulk", R"({"urls":[]})"},
       1,
       R"({"code":"BULK_EMPTY","message":"no URLs provided"})"
       "\n"},
  };
  for (const auto& c : cases) {
    auto args = with({"invoke", "--service-origin", "https://api.solvane.app"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_process(kCli, args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
  }
  EXPECT_EQ(run_process(kCli, {"invoke", "resolve_local"}).status, 2);
  EXPECT_EQ(run_process(kCli, {"invoke", "resolve_local", "not json"}).status, 2);
  EXPECT_EQ(run_process(kCli, {"resolve", "--timeout", "0", "x"}).status, 2);
}

}  // namespace
