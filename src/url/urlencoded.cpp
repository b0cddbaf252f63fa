// application/x-www-form-urlencoded parsing and serializing.
#include "text/utf8.h"
#include "url/percent_encoding.h"
#include "url/url.h"

namespace solvane::url {
namespace {

// Replaces "+" by space, percent-decodes, then UTF-8 decodes without BOM
// (invalid sequences become U+FFFD).
std::string decode_form_component(std::string_view bytes) {
  std::string plus_replaced;
  if (bytes.find('+') != std::string_view::npos) {
    plus_replaced.assign(bytes);
    for (char& c : plus_replaced) {
      if (c == '+') c = ' ';
    }
    bytes = plus_replaced;
  }
  std::string decoded = bytes.find('%') != std::string_view::npos ? detail::percent_decode(bytes) : std::string(bytes);
  if (text::is_valid_utf8(decoded)) return decoded;
  std::string replaced;
  text::append_utf8_with_replacement(replaced, decoded);
  return replaced;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> output;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
    output.emplace_back(decode_form_component(name), decode_form_component(value));
  }
  return output;
}

std::string serialize_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string output;
  for (const auto& [name, value] : pairs) {
    if (!output.empty()) output += '&';
    detail::percent_encode_append(output, name, detail::EncodeSet::FormUrlencoded, true);
    output += '=';
    detail::percent_encode_append(output, value, detail::EncodeSet::FormUrlencoded, true);
  }
  return output;
}

}  // namespace solvane::url
