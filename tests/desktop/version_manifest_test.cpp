#include <gtest/gtest.h>

#include "desktop/app/desktop_config.h"
#include "desktop/updater/manifest.h"
#include "desktop/updater/version.h"

namespace {

using namespace solvane::desktop::updater;

TEST(Version, OrdersBySemanticVersioningRules) {
  // Each version is lower than the next one.
  const char* ascending[] = {"0.2.1",
                             "0.2.2-alpha",
                             "0.2.2-alpha.1",
                             "0.2.2-alpha.beta",
                             "0.2.2-beta",
                             "0.2.2-beta.2",
                             "0.2.2-beta.11",
                             "0.2.2-rc.1",
                             "0.2.2",
                             "0.2.10",
                             "0.10.0",
                             "1.0.0",
                             "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = parse_version(ascending[i]);
    const auto higher = parse_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*higher, *lower);
  }
  EXPECT_EQ(*parse_version("v0.2.2+build.7"), *parse_version("0.2.2"));
}

TEST(Version, RejectsMalformedVersions) {
  for (const char* bad : {"", "0.2", "0.2.2.1", "01.2.3", "0.2.x", "0.2.2-", "0.2.2-01", "0.2.2+", "-0.2.2",
                          "0.2.2-al_pha", "18446744073709551616.0.0", " 0.2.2"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

TEST(Manifest, ReadsAllFields) {
  const auto manifest = parse_manifest(
      R"({"version":"0.3.0","url":"https://api.solvane.app/pkg/solvane-0.3.0.tar.gz","signature":"untrusted comment: x\nRUQ\n","notes":"Faster","pub_date":"2025-01-31T12:00:00Z"})");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
  EXPECT_EQ(manifest->version_text, "0.3.0");
  EXPECT_EQ(manifest->version, *parse_version("0.3.0"));
  EXPECT_EQ(manifest->url, "https://api.solvane.app/pkg/solvane-0.3.0.tar.gz");
  EXPECT_EQ(manifest->signature, "untrusted comment: x\nRUQ\n");
  EXPECT_EQ(manifest->notes, "Faster");
  EXPECT_EQ(manifest->pub_date, "2025-01-31T12:00:00Z");
}

TEST(Manifest, RejectsIncompleteOrUnsafeManifests) {
  const struct {
    const char* json;
    const char* detail;
  } cases[] = {
      {"", "not a JSON object"},
      {"[]", "not a JSON object"},
      {R"({"url":"https://a/p","signature":"s"})", "missing or invalid version"},
      {R"({"version":3,"url":"https://a/p","signature":"s"})", "missing or invalid version"},
      {R"({"version":"0.3.0","signature":"s"})", "missing or invalid url"},
      {R"({"version":"0.3.0","url":"https://a/p"})", "missing or invalid signature"},
      {R"({"version":"0.3.0","url":"https://a/p","signature":""})", "missing or invalid signature"},
      {R"({"version":"0.3.0","url":"https://a/p","signature":"s","notes":7})", "invalid notes"},
      {R"({"version":"three","url":"https://a/p","signature":"s"})", "invalid version three"},
      {R"({"version":"0.3.0","url":"http://a/p","signature":"s"})", "the package URL is not https"},
  };
  for (const auto& c : cases) {
    const auto manifest = parse_manifest(c.json);
    ASSERT_FALSE(manifest.has_value()) << c.json;
    EXPECT_EQ(manifest.error().kind, UpdaterErrorKind::Manifest);
    EXPECT_EQ(manifest.error().detail, c.detail) << c.json;
  }
}

TEST(Manifest, EndpointNamesThisTargetAndArchitecture) {
  EXPECT_EQ(expand_endpoint(solvane::desktop::config::kUpdateEndpoint, "linux", "x86_64"),
            "https://api.solvane.app/updates/linux-x86_64.json");
#if defined(__x86_64__)
  EXPECT_EQ(solvane::desktop::config::kUpdateArch, "x86_64");
#endif
  EXPECT_EQ(solvane::desktop::config::kUpdateTarget, "linux");
}

}  // namespace
