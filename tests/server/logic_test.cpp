// The server's pure parts: protocol, cache, buckets, backoff, routing and the
// reading of one upstream exchange.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "server/answer.h"
#include "server/backoff.h"
#include "server/http_server.h"
#include "server/lru_cache.h"
#include "server/options.h"
#include "server/protocol.h"
#include "server/redis_store.h"
#include "server/routes.h"
#include "server/token_bucket.h"
#include "server/upstream.h"

using namespace solvane::server;
using namespace std::chrono_literals;
namespace http = solvane::http;

namespace {

TEST(Protocol, CodesAndStatuses) {
  const std::pair<ApiCode, std::pair<const char*, unsigned>> table[] = {
      {ApiCode::BadInput, {"BAD_INPUT", 400}},
      {ApiCode::BadRequest, {"BAD_REQUEST", 400}},
      {ApiCode::NotFound, {"NOT_FOUND", 404}},
      {ApiCode::NoChannelId, {"NO_CHANNEL_ID", 422}},
      {ApiCode::ConsentRequired, {"CONSENT_REQUIRED", 502}},
      {ApiCode::UpstreamError, {"UPSTREAM_ERROR", 502}},
      {ApiCode::UpstreamTimeout, {"UPSTREAM_TIMEOUT", 504}},
      {ApiCode::RateLimited, {"RATE_LIMITED", 429}},
      {ApiCode::PayloadTooLarge, {"PAYLOAD_TOO_LARGE", 413}},
      {ApiCode::UnsupportedMediaType, {"UNSUPPORTED_MEDIA_TYPE", 415}},
      {ApiCode::MethodNotAllowed, {"METHOD_NOT_ALLOWED", 405}},
      {ApiCode::NoRoute, {"NO_ROUTE", 404}},
  };
  for (const auto& [code, expected] : table) {
    EXPECT_EQ(code_name(code), expected.first);
    EXPECT_EQ(status_of(code), expected.second) << expected.first;
  }
  EXPECT_EQ(error_body({ApiCode::NotFound, "a \"b\""}), R"({"error":"NOT_FOUND","detail":"a \"b\""})");
  EXPECT_EQ(success_body("UCx"), R"({"channel_id":"UCx"})");
  // Text that is not UTF-8 cannot break the reply.
  EXPECT_EQ(error_body({ApiCode::BadInput, "\xff"}), "{\"error\":\"BAD_INPUT\",\"detail\":\"\xEF\xBF\xBD\"}");
}

TEST(Protocol, ReadsResolveRequests) {
  struct Case {
    std::string body;
    std::string expected;  // the url, or "!" for BAD_REQUEST
  };
  const Case cases[] = {
      {R"({"url":"@x"})", "@x"},
      {R"(  {"url":" @x ","other":[1,{"url":2}],"more":null} )", " @x "},
      {R"({"url":""})", ""},
      {R"({"url":"\u00e9"})", "\xC3\xA9"},
      {"", "!"},
      {"{", "!"},
      {R"({"url":"@x"})"
       "x",
       "!"},
      {R"({"url":"@x"}{})", "!"},
      {R"("@x")", "!"},
      {R"([{"url":"@x"}])", "!"},
      {"null", "!"},
      {R"({})", "!"},
      {R"({"URL":"@x"})", "!"},
      {R"({"url":null})", "!"},
      {R"({"url":1})", "!"},
      {R"({"url":["@x"]})", "!"},
      {R"({"url":{"a":"@x"}})", "!"},
      {R"({"url":"@x","url":"@x"})", "!"},
      {R"({"a":1,"url":"@x","a":2})", "!"},
      {"{\"url\":\"\xff\"}", "!"},
      {R"({"url":"@x","deep":)" + std::string(33, '[') + std::string(33, ']') + "}", "!"},
      {R"({"url":"@x","deep":)" + std::string(30, '[') + std::string(30, ']') + "}", "@x"},
      {std::string(100'000, '['), "!"},
  };
  for (const auto& c : cases) {
    auto got = read_resolve_request(c.body);
    if (c.expected == "!") {
      ASSERT_FALSE(got) << c.body.substr(0, 80);
      EXPECT_EQ(got.error().code, ApiCode::BadRequest);
      EXPECT_FALSE(got.error().detail.empty());
    } else {
      ASSERT_TRUE(got) << c.body << ": " << got.error().detail;
      EXPECT_EQ(*got, c.expected);
    }
  }
}

TEST(Protocol, JsonMediaType) {
  for (const char* yes :
       {"application/json", "Application/JSON", "application/json; charset=utf-8", " application/json "}) {
    EXPECT_TRUE(is_json_media_type(yes)) << yes;
  }
  for (const char* no : {"", "text/plain", "application/jsonx", "application/x-json", "json"}) {
    EXPECT_FALSE(is_json_media_type(no)) << no;
  }
}

TEST(Answers, OnlyFoundIdsAnd404sAreCached) {
  const CacheTtls ttls{5s, 2s};
  EXPECT_EQ(cache_ttl(Answer("UCx"), ttls), 5s);
  EXPECT_EQ(cache_ttl(Answer(std::unexpected(ApiError{ApiCode::NotFound, "d"})), ttls), 2s);
  for (ApiCode code : {ApiCode::NoChannelId, ApiCode::ConsentRequired, ApiCode::UpstreamError, ApiCode::UpstreamTimeout,
                       ApiCode::RateLimited, ApiCode::BadInput}) {
    EXPECT_FALSE(cache_ttl(Answer(std::unexpected(ApiError{code, "d"})), ttls)) << code_name(code);
  }
  for (const Answer& answer : {Answer("UCx"), Answer(std::unexpected(ApiError{ApiCode::NotFound, "a:b"}))}) {
    auto back = decode_answer(encode_answer(answer));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->has_value(), answer.has_value());
    if (answer)
      EXPECT_EQ(**back, *answer);
    else
      EXPECT_EQ(back->error().detail, "a:b");
  }
  EXPECT_FALSE(decode_answer("garbage"));
}

TEST(LruCache, EvictsLeastRecentAndExpires) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  LruCache<int> cache(2);
  cache.put("a", 1, now + 10s);
  cache.put("b", 2, now + 10s);
  EXPECT_EQ(cache.get("a", now), 1);  // "a" is now the most recent
  cache.put("c", 3, now + 10s);       // "b" goes
  EXPECT_FALSE(cache.get("b", now));
  EXPECT_EQ(cache.get("a", now), 1);
  EXPECT_EQ(cache.get("c", now), 3);
  EXPECT_EQ(cache.size(), 2u);
  cache.put("a", 4, now + 1s);
  EXPECT_EQ(cache.get("a", now + 999ms), 4);
  EXPECT_FALSE(cache.get("a", now + 1s));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(TokenBucket, BurstThenRefill) {
  const RateLimit limit{60, 3};
  TokenBucket bucket;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.take(limit, 1000).allowed);
  auto refused = bucket.take(limit, 1000);
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.retry_after_seconds, 1u);
  EXPECT_FALSE(bucket.take(limit, 1500).allowed);
  EXPECT_TRUE(bucket.take(limit, 2000).allowed);
  // Never more than the burst, however long the pause.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(bucket.take(limit, 10'000'000).allowed);
  EXPECT_FALSE(bucket.take(limit, 10'000'000).allowed);
  // A slow rate gives a long Retry-After.
  TokenBucket slow;
  EXPECT_TRUE(slow.take({2, 1}, 0).allowed);
  EXPECT_EQ(slow.take({2, 1}, 0).retry_after_seconds, 30u);
}

TEST(Backoff, GrowsToTheCapWithJitter) {
  std::mt19937_64 random(7);
  const BackoffPolicy policy{200ms, 2000ms};
  std::set<long long> seen;
  for (unsigned retry = 0; retry < 8; ++retry) {
    const long long ceiling = std::min<long long>(200LL << retry, 2000);
    for (int i = 0; i < 50; ++i) {
      const auto wait = backoff_delay(policy, retry, random);
      EXPECT_GE(wait.count(), ceiling / 2) << retry;
      EXPECT_LE(wait.count(), ceiling) << retry;
      seen.insert(wait.count());
    }
  }
  EXPECT_GT(seen.size(), 50u);  // jitter: the waits are spread, not fixed
}

TEST(Routes, UpdateNamesArePlain) {
  EXPECT_EQ(update_file_name("/updates/linux-x86_64.json"), "linux-x86_64.json");
  EXPECT_EQ(update_file_name("/updates/darwin-aarch64.json"), "darwin-aarch64.json");
  for (const char* bad : {"/updates/../x-y.json", "/updates/..-x.json", "/updates/a/b-c.json", "/updates/x.json",
                          "/updates/-x.json", "/updates/x-.json", "/updates/a-b-c.json", "/updates/a-b.json.bak",
                          "/updates/a%2F-b.json", "/updates/a-b\0.json", "/updates/"}) {
    EXPECT_FALSE(update_file_name(bad)) << bad;
  }
  EXPECT_EQ(route_of("/api/v1/resolve?x=1"), Route::Resolve);
  EXPECT_EQ(route_of("/api/v1/resolve/"), Route::Other);
}

TEST(Routes, ClientAddressBehindATrustedProxy) {
  const std::optional<std::string> proxy = "10.0.0.1";
  EXPECT_EQ(client_address("10.0.0.1", "198.51.100.1, 203.0.113.5", proxy), "203.0.113.5");
  EXPECT_EQ(client_address("10.0.0.1", "2001:db8::1", proxy), "2001:db8::1");
  EXPECT_EQ(client_address("::ffff:10.0.0.1", "203.0.113.5", proxy), "203.0.113.5");
  EXPECT_EQ(client_address("10.0.0.2", "203.0.113.5", proxy), "10.0.0.2");  // not the proxy
  EXPECT_EQ(client_address("10.0.0.1", "not an address", proxy), "10.0.0.1");
  EXPECT_EQ(client_address("10.0.0.1", "", proxy), "10.0.0.1");
  EXPECT_EQ(client_address("10.0.0.1", "203.0.113.5", std::nullopt), "10.0.0.1");
}

TEST(Upstream, ReadsOneExchange) {
  const std::string page = "https://www.youtube.com/@x";
  const std::string id = "UCaaaaaaaaaaaaaaaaaaaaaa";
  auto ok = [](long status, std::string body, std::string url) {
    return std::expected<http::Response, http::HttpError>(http::Response{status, std::move(body), std::move(url)});
  };
  auto failed = [](http::HttpErrorKind kind, std::string url, std::optional<long> status = std::nullopt) {
    return std::expected<http::Response, http::HttpError>(
        std::unexpected(http::HttpError{kind, "curl says", std::move(url), status}));
  };
  struct Case {
    const char* name;
    std::expected<http::Response, http::HttpError> exchange;
    FetchOutcome outcome;
    std::string shown;  // the ID or the error code
  };
  const std::string json_page = "{\"channelId\":\"" + id + "\"}";
  const Case cases[] = {
      {"found", ok(200, json_page, page), FetchOutcome::Found, id},
      {"no ID", ok(200, "<p>hi</p>", page), FetchOutcome::NoChannelId, "NO_CHANNEL_ID"},
      {"404", ok(404, "", page), FetchOutcome::NotFound, "NOT_FOUND"},
      {"429", ok(429, "", page), FetchOutcome::Retryable, "UPSTREAM_ERROR"},
      {"503", ok(503, "", page), FetchOutcome::Retryable, "UPSTREAM_ERROR"},
      {"403", ok(403, "", page), FetchOutcome::Failed, "UPSTREAM_ERROR"},
      {"302 not followed", ok(302, "", page), FetchOutcome::Failed, "UPSTREAM_ERROR"},
      {"consent page", ok(200, json_page, "https://consent.youtube.com/ml?x"), FetchOutcome::Consent,
       "CONSENT_REQUIRED"},
      {"consent host unreachable", failed(http::HttpErrorKind::Send, "https://consent.youtube.com/ml"),
       FetchOutcome::Consent, "CONSENT_REQUIRED"},
      {"other host is not consent", ok(200, json_page, "https://consent.example.com/"), FetchOutcome::Found, id},
      {"timeout", failed(http::HttpErrorKind::Timeout, page), FetchOutcome::Timeout, "UPSTREAM_TIMEOUT"},
      {"send failure", failed(http::HttpErrorKind::Send, page), FetchOutcome::Failed, "UPSTREAM_ERROR"},
      {"body failed after 503", failed(http::HttpErrorKind::Body, page, 503), FetchOutcome::Retryable,
       "UPSTREAM_ERROR"},
  };
  for (const auto& c : cases) {
    const Attempt attempt = judge_attempt(c.exchange, page);
    EXPECT_EQ(outcome_name(attempt.outcome), outcome_name(c.outcome)) << c.name;
    EXPECT_EQ(attempt.answer ? *attempt.answer : std::string(code_name(attempt.answer.error().code)), c.shown)
        << c.name;
  }
  EXPECT_EQ(judge_attempt(ok(404, "", page), page).answer.error().detail,
            "https://www.youtube.com/@x returned HTTP 404 Not Found");
}

TEST(Options, RedisUrlsAndListenAddresses) {
  auto redis = parse_redis_url("redis://127.0.0.1:6390/3");
  ASSERT_TRUE(redis);
  EXPECT_EQ(redis->host, "127.0.0.1");
  EXPECT_EQ(redis->port, 6390);
  EXPECT_EQ(redis->database, 3u);
  auto plain = parse_redis_url("redis://cache");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port, 6379);
  EXPECT_EQ(plain->database, 0u);
  for (const char* bad : {"http://x", "redis://", "redis://x:0", "redis://x:99999", "redis://x/16", "redis://u:p@x"}) {
    EXPECT_FALSE(parse_redis_url(bad)) << bad;
  }
  EXPECT_EQ(parse_listen("0.0.0.0:443").value(), std::make_pair(std::string("0.0.0.0"), std::uint16_t{443}));
  EXPECT_EQ(parse_listen("[::1]:8080").value(), std::make_pair(std::string("::1"), std::uint16_t{8080}));
  for (const char* bad : {"8080", ":8080", "x:", "x:70000", "[::1]8080"}) EXPECT_FALSE(parse_listen(bad)) << bad;
}

TEST(Options, CertificateWithoutKeyIsRefused) {
  ServerOptions options;
  options.tls_cert = "cert.pem";
  options.listen_host = "256.0.0.1";  // never listens, even were the key not checked
  const auto started = run_server(options);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "tls: cert.pem: no private key (--tls-key) given");
}

TEST(Options, EnvironmentVariablesSetOptions) {
  ::setenv("SOLVANE_SERVER_LISTEN", "127.0.0.1:9999", 1);
  ::setenv("SOLVANE_SERVER_UPSTREAM_CONCURRENCY", "4", 1);
  ::setenv("SOLVANE_SERVER_LOG_INPUTS", "1", 1);
  const char* argv[] = {"solvane-server", "--burst", "7"};
  auto parsed = parse_command_line(3, argv);
  ::unsetenv("SOLVANE_SERVER_LISTEN");
  ::unsetenv("SOLVANE_SERVER_UPSTREAM_CONCURRENCY");
  ::unsetenv("SOLVANE_SERVER_LOG_INPUTS");
  ASSERT_TRUE(parsed.options) << parsed.output;
  EXPECT_EQ(parsed.options->listen_port, 9999);
  EXPECT_EQ(parsed.options->upstream_concurrency, 4u);
  EXPECT_TRUE(parsed.options->log_inputs);
  EXPECT_EQ(parsed.options->burst, 7u);
  EXPECT_EQ(parsed.options->rate_limit, 60u);
}

}  // namespace
