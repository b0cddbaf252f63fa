// Semantic versions ("MAJOR.MINOR.PATCH", optional "-prerelease" and "+build"),
// compared by the rules of Semantic Versioning 2.0.0.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::desktop::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release

  // Build metadata is ignored; a prerelease orders before its release.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return std::is_eq(*this <=> other); }
};

// nullopt when the text is not a semantic version. A leading "v" is accepted.
std::optional<Version> parse_version(std::string_view text);

}  // namespace solvane::desktop::updater
