// The bulk exports and the bulk line list against the cases the page's tests read too
// (tests/fixtures/exports.json), so the C++ and JavaScript copies cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/exports.h"
#include "cli/text.h"
#include "lib/json.h"

namespace {

using solvane::lib::Json;

Json fixture() {
  std::ifstream in(SOLVANE_SOURCE_DIR "/tests/fixtures/exports.json", std::ios::binary);
  EXPECT_TRUE(in.good()) << "tests/fixtures/exports.json is missing";
  return Json::parse(in, nullptr, /*allow_exceptions=*/false);
}

// A JSON field of an item as the page reads it: missing, null and "" all write nothing.
std::optional<std::string> field(const Json& item, const char* name) {
  if (!item.contains(name) || item[name].is_null()) return std::nullopt;
  return item[name].get<std::string>();
}

TEST(Exports, MatchTheSharedCasesByteForByte) {
  const Json cases = fixture()["exports"];
  ASSERT_TRUE(cases.is_array());
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    std::vector<solvane::lib::BulkItem> items;
    for (const Json& item : c["items"]) {
      items.push_back({field(item, "url").value_or(""), field(item, "channel_id"), field(item, "error")});
    }
    const std::string name = c["name"].get<std::string>();
    EXPECT_EQ(solvane::cli::to_csv(items), c["csv"].get<std::string>()) << name;
    EXPECT_EQ(solvane::cli::to_spreadsheet(items), c["xls"].get<std::string>()) << name;
  }
}

TEST(BulkLines, MatchTheSharedCases) {
  const Json cases = fixture()["lines"];
  ASSERT_TRUE(cases.is_array());
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    EXPECT_EQ(solvane::cli::bulk_lines(c["text"].get<std::string>()), c["lines"].get<std::vector<std::string>>())
        << c["name"].get<std::string>();
  }
}

}  // namespace
