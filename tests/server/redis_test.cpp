// Two server replicas sharing a real redis-server, and Redis going away mid-run.
#include <gtest/gtest.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "server_fixture.h"

using namespace solvane::test;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

const std::string kId = "UCaaaaaaaaaaaaaaaaaaaaaa";

class RedisProcess {
 public:
  RedisProcess(const TempDir& dir, int port) {
    process_ = std::make_unique<ChildProcess>(
        REDIS_SERVER_PATH,
        std::vector<std::string>{"--port", std::to_string(port), "--bind", "127.0.0.1", "--dir", dir.path().string(),
                                 "--save", "", "--appendonly", "no", "--protected-mode", "yes"});
    ready_ = process_->wait_for_line("Ready to accept connections", 10s).has_value();
  }
  bool ready() const { return ready_; }
  void stop() {
    process_->signal(SIGTERM);
    process_->wait_exit(10s);
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

std::size_t requests_to(const TlsServer& site, const std::string& path) {
  std::size_t count = 0;
  for (const auto& request : site.requests()) count += request.path == path ? 1 : 0;
  return count;
}

std::string redis_state(const RunningServer& server) {
  auto ready = server.client()->Get("/readyz");
  if (!ready) return "no reply";
  return json::parse(ready->body).value("redis", "absent");
}

TEST(ServerOnRedis, ReplicasShareCacheLimitsAndSurviveRedisRestarts) {
  TlsServer site;
  ASSERT_EQ(site.error(), "");
  site.get(R"(/@(\w+))", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(200ms);
    res.set_content(channel_page(kId), "text/html");
  });
  ASSERT_TRUE(site.start());
  auto dir = TempDir::create();
  ASSERT_TRUE(dir);
  const int port = free_port();
  auto redis = std::make_unique<RedisProcess>(*dir, port);
  ASSERT_TRUE(redis->ready());

  const std::vector<std::string> options = {
      "--redis", "redis://127.0.0.1:" + std::to_string(port) + "/2", "--burst", "4", "--trust-proxy", "127.0.0.1"};
  // Each lookup that is not about rate limits comes from an address of its own.
  std::atomic<int> next_client{0};
  auto fresh = [&next_client] {
    return httplib::Headers{{"X-Forwarded-For", "192.0.2." + std::to_string(++next_client)}};
  };
  RunningServer a(site, options);
  RunningServer b(site, options);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(redis_state(a), "up");

  // One replica's answer is the other's cache hit.
  EXPECT_EQ(a.resolve("@shared", fresh())->status, 200);
  EXPECT_EQ(b.resolve("https://m.youtube.com/@shared", fresh())->status, 200);
  EXPECT_EQ(requests_to(site, "/@shared"), 1u);

  // Lookups of one page at once on both replicas: one fetch between them.
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i) {
    clients.emplace_back([&, i] { EXPECT_EQ((i % 2 == 0 ? a : b).resolve("@together", fresh())->status, 200); });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(requests_to(site, "/@together"), 1u);

  // One bucket per client across replicas.
  const httplib::Headers carol = {{"X-Forwarded-For", "198.51.100.42"}};
  EXPECT_EQ(a.resolve(kId, carol)->status, 200);
  EXPECT_EQ(b.resolve(kId, carol)->status, 200);
  EXPECT_EQ(a.resolve(kId, carol)->status, 200);
  EXPECT_EQ(b.resolve(kId, carol)->status, 200);
  EXPECT_EQ(a.resolve(kId, carol)->status, 429);

  // Redis goes away: both keep answering, from the site, and say so when asked.
  redis->stop();
  EXPECT_EQ(a.resolve("@during", fresh())->status, 200);
  EXPECT_EQ(b.resolve("@during", fresh())->status, 200);
  EXPECT_EQ(requests_to(site, "/@during"), 2u);
  EXPECT_EQ(redis_state(a), "down");
  const httplib::Headers dave = {{"X-Forwarded-For", "198.51.100.43"}};
  int allowed = 0;
  for (int i = 0; i < 6; ++i) allowed += a.resolve(kId, dave)->status == 200 ? 1 : 0;
  EXPECT_EQ(allowed, 4);  // this replica's own bucket still limits

  // Redis is back: the replicas reconnect by themselves and share again.
  redis = std::make_unique<RedisProcess>(*dir, port);
  ASSERT_TRUE(redis->ready());
  const auto until = std::chrono::steady_clock::now() + 10s;
  while ((redis_state(a) != "up" || redis_state(b) != "up") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(redis_state(a), "up");
  EXPECT_EQ(redis_state(b), "up");
  EXPECT_EQ(b.resolve("@after", fresh())->status, 200);
  EXPECT_EQ(a.resolve("@after", fresh())->status, 200);
  EXPECT_EQ(requests_to(site, "/@after"), 1u);
  redis->stop();
}

}  // namespace
