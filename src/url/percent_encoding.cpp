#include "url/percent_encoding.h"

#include <array>

#include "text/ascii.h"

namespace solvane::url::detail {
namespace {

// For every byte, the bit mask of the encode sets that contain it.
constexpr std::array<std::uint8_t, 256> make_set_table() {
  std::array<std::uint8_t, 256> table{};
  constexpr auto bit = [](EncodeSet s) { return static_cast<std::uint8_t>(s); };
  // Every set is a superset of the C0 control percent-encode set.
  constexpr std::uint8_t all = 0xFF;
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b > 0x7E) table[static_cast<std::size_t>(b)] = all;
  }
  const auto add = [&table](std::string_view chars, std::uint8_t mask) {
    for (char c : chars) table[static_cast<unsigned char>(c)] |= mask;
  };
  // fragment: C0 control and space " < > `
  add(" \"<>`", bit(EncodeSet::Fragment));
  // query: C0 control and space " # < >; every later set builds on it.
  const auto from_query =
      static_cast<std::uint8_t>(bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery) | bit(EncodeSet::Path) |
                                bit(EncodeSet::Userinfo) | bit(EncodeSet::Component) | bit(EncodeSet::FormUrlencoded));
  add(" \"#<>", from_query);
  // special-query: query and '
  add("'", bit(EncodeSet::SpecialQuery));
  // path: query and ? ^ ` { }
  const auto from_path = static_cast<std::uint8_t>(bit(EncodeSet::Path) | bit(EncodeSet::Userinfo) |
                                                   bit(EncodeSet::Component) | bit(EncodeSet::FormUrlencoded));
  add("?^`{}", from_path);
  // userinfo: path and / : ; = @ [ \ ] |
  const auto from_userinfo =
      static_cast<std::uint8_t>(bit(EncodeSet::Userinfo) | bit(EncodeSet::Component) | bit(EncodeSet::FormUrlencoded));
  add("/:;=@[\\]|", from_userinfo);
  // component: userinfo and $ % & + ,
  add("$%&+,", static_cast<std::uint8_t>(bit(EncodeSet::Component) | bit(EncodeSet::FormUrlencoded)));
  // application/x-www-form-urlencoded: component and ! ' ( ) ~
  add("!'()~", bit(EncodeSet::FormUrlencoded));
  return table;
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

constexpr std::array<std::uint8_t, 256> kEncodeSetTable = make_set_table();

void append_percent_escape(std::string& out, unsigned char byte) {
  const char escape[3] = {'%', kHexUpper[byte >> 4], kHexUpper[byte & 0x0F]};
  out.append(escape, 3);
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set, bool space_as_plus) {
  const auto mask = static_cast<std::uint8_t>(set);
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((kEncodeSetTable[b] & mask) == 0 && (!space_as_plus || b != ' ')) continue;
    out.append(bytes.substr(run_start, i - run_start));
    if (space_as_plus && b == ' ') {
      out += '+';
    } else {
      append_percent_escape(out, b);
    }
    run_start = i + 1;
  }
  out.append(bytes.substr(run_start));
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size() && text::is_ascii_hex_digit(input[i + 1]) &&
        text::is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>((text::hex_digit_value(input[i + 1]) << 4) | text::hex_digit_value(input[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace solvane::url::detail
