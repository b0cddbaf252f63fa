// The version is written once, in project() of CMakeLists.txt; everything else
// is derived from it or has to agree with it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "config/config.h"

namespace {

TEST(Version, ServiceUserAgentCarriesIt) {
  EXPECT_EQ(std::string(solvane::config::kServiceUserAgent), "Solvane/" + std::string(solvane::config::kVersion));
}

TEST(Version, PackageJsonAgrees) {
  std::ifstream in(SOLVANE_SOURCE_DIR "/package.json", std::ios::binary);
  ASSERT_TRUE(in.good()) << "package.json is missing";
  const auto package = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(package.is_object() && package.contains("version") && package["version"].is_string());
  EXPECT_EQ(package["version"].get<std::string>(), solvane::config::kVersion)
      << "package.json's version differs from project(VERSION) in CMakeLists.txt";
}

}  // namespace
