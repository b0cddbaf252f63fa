// The fallback rule: the service is asked after a local parse or network failure only.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "async/runtime.h"
#include "lib/fallback.h"
#include "support/stand_in_site.h"
#include "support/tls_server.h"

namespace lib = solvane::lib;
using solvane::async::Runtime;
using solvane::local_resolver::ResolverErrorKind;
using solvane::test::TlsServer;

namespace {

constexpr const char* kLocalId = "UCuAXFkgsw1L7xaCfnd5JJOw";
constexpr const char* kServiceId = "UC_x5XG1OV2P6uZZ5FSM9Ttw";

TEST(Fallback, AsksTheServiceAfterParseAndNetworkFailuresOnly) {
  EXPECT_TRUE(lib::asks_service_after(ResolverErrorKind::Parse));
  EXPECT_TRUE(lib::asks_service_after(ResolverErrorKind::Network));
  EXPECT_FALSE(lib::asks_service_after(ResolverErrorKind::BadInput));
}

TEST(Fallback, ResolvesLocallyThenWithTheService) {
  TlsServer server;
  ASSERT_EQ(server.error(), "");
  std::atomic<int> service_calls = 0;
  solvane::test::serve_stand_in_site(server, kLocalId, kServiceId, &service_calls);
  ASSERT_TRUE(server.start());
  Runtime runtime(2);

  const struct {
    const char* input;
    const char* channel_id;  // empty when the lookup fails
    const char* error_code;
    int service_calls;  // calls to the service by this lookup
  } cases[] = {
      {"@found", kLocalId, "", 0},
      {kLocalId, kLocalId, "", 0},
      {"@empty", kServiceId, "", 1},             // parse failure
      {"@gone", kServiceId, "", 1},              // network failure
      {"@missing", "", "CHANNEL_NOT_FOUND", 1},  // the service's answer is the result
      {"nope", "", "RESOLVER_BAD_INPUT", 0},     // bad input is not retried
  };
  for (const auto& c : cases) {
    const int before = service_calls;
    auto result =
        runtime.block_on(lib::resolve_with_fallback(c.input, server.network_options(), "https://api.solvane.app"));
    if (*c.channel_id != '\0') {
      ASSERT_TRUE(result.has_value()) << c.input << ": " << result.error().code;
      EXPECT_EQ(*result, c.channel_id) << c.input;
    } else {
      ASSERT_FALSE(result.has_value()) << c.input;
      EXPECT_EQ(result.error().code, c.error_code) << c.input;
    }
    EXPECT_EQ(service_calls - before, c.service_calls) << c.input;
  }
}

}  // namespace
