/*
 * Parses and orders semantic version strings. parse_version drops a leading "v", checks and
 * discards build metadata after "+", collects prerelease identifiers after the first "-", then
 * needs exactly three numeric core parts. The comparison goes by the three numbers, then by the
 * prerelease identifiers one by one.
 */
#include "desktop/updater/version.h"

#include <algorithm>
#include <charconv>

namespace solvane::desktop::updater {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero (except "0" itself).
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Leading zeros are refused, so "07" fails, and from_chars fails on a value above 2^64-1, giving
  // nullopt rather than a wrapped number.
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Always yields at least one part: an empty text gives one empty part, and "1..2" gives an empty
// middle part, which callers then reject.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Parsed numeric identifiers have no leading zeros, so the longer one is larger and equal
    // lengths compare as text: "9" < "10".
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a <=> b;
  }
  // A numeric identifier orders before an alphanumeric one.
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; std::is_neq(c)) return c;
  if (auto c = minor <=> other.minor; std::is_neq(c)) return c;
  if (auto c = patch <=> other.patch; std::is_neq(c)) return c;
  // Both empty means equal; otherwise the side without a prerelease is greater, so 1.0.0-rc.1 <
  // 1.0.0.
  if (prerelease.empty() || other.prerelease.empty()) {
    return other.prerelease.size() == prerelease.size()
               ? std::strong_ordering::equal
               : (prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less);
  }
  const std::size_t common = std::min(prerelease.size(), other.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); std::is_neq(c)) return c;
  }
  // With all shared identifiers equal, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
  return prerelease.size() <=> other.prerelease.size();
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // "1.0.0+" fails because splitting an empty text yields one empty part.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto part : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      // "-01" fails here, while "-0" and "-0a" pass.
      if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) return std::nullopt;
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

}  // namespace solvane::desktop::updater
