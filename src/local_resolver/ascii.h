// ASCII case folding for the HTML scanning code: tag and attribute names compare
// without regard to ASCII case only.
#pragma once

#include <cstddef>
#include <string_view>

namespace solvane::local_resolver {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `a` equals `lower` (given in lower case) ignoring ASCII case.
constexpr bool ascii_iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace solvane::local_resolver
