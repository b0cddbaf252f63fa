#include "url/host.h"

#include "text/ascii.h"
#include "text/utf8.h"
#include "url/percent_encoding.h"
#include "url/url.h"

#include <charconv>

namespace solvane::url::detail {
namespace {

// The IPv4 number parser. `validation_error` is set for the forms that are
// accepted but flagged (hex, octal, empty after the prefix).
// Values above 2^32 - 1 saturate: every caller rejects them anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input, bool& validation_error) {
  if (input.empty()) return std::nullopt;
  validation_error = false;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16) {
      if (!text::is_ascii_hex_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(text::hex_digit_value(c));
    } else {
      if (c < '0' || c > (radix == 8 ? '7' : '9')) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

// The opaque-host parser.
HostResult parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return std::unexpected(std::string_view("host-invalid-code-point"));
  }
  std::string out;
  percent_encode_append(out, input, EncodeSet::C0Control);
  return out;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  // The last label, ignoring one empty label at the end.
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) return false;  // the only label is the empty one
    domain.remove_suffix(1);
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && text::is_ascii_digit(c);
    if (all_digits) return true;
  }
  bool unused = false;
  return parse_ipv4_number(last, unused).has_value();
}

std::expected<std::uint32_t, std::string_view> parse_ipv4(std::string_view input) {
  // Split on "."; one empty part at the end is dropped.
  std::array<std::string_view, 4> parts{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (count == 4) return std::unexpected(std::string_view("IPv4-too-many-parts"));
    parts[count++] = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    bool flagged = false;
    const auto number = parse_ipv4_number(parts[i], flagged);
    if (!number) return std::unexpected(std::string_view("IPv4-non-numeric-part"));
    numbers[i] = *number;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::unexpected(std::string_view("IPv4-out-of-range-part"));
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::unexpected(std::string_view("IPv4-out-of-range-part"));
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::expected<std::array<std::uint16_t, 8>, std::string_view> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&input](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  const auto fail = [](const char* name) { return std::unexpected(std::string_view(name)); };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail("IPv6-invalid-compression");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return fail("IPv6-too-many-pieces");
    if (at(pointer) == ':') {
      if (compress) return fail("IPv6-multiple-compression");
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(pointer) != -1 && text::is_ascii_hex_digit(static_cast<char>(at(pointer)))) {
      value = value * 0x10 + static_cast<unsigned>(text::hex_digit_value(static_cast<char>(at(pointer))));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return fail("IPv4-in-IPv6-invalid-code-point");
      pointer -= length;
      if (piece_index > 6) return fail("IPv4-in-IPv6-too-many-pieces");
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail("IPv4-in-IPv6-invalid-code-point");
          }
        }
        if (at(pointer) == -1 || !text::is_ascii_digit(static_cast<char>(at(pointer)))) {
          return fail("IPv4-in-IPv6-invalid-code-point");
        }
        while (at(pointer) != -1 && text::is_ascii_digit(static_cast<char>(at(pointer)))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return fail("IPv4-in-IPv6-invalid-code-point");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return fail("IPv4-in-IPv6-out-of-range-part");
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("IPv4-in-IPv6-too-few-parts");
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return fail("IPv6-invalid-code-point");
    } else if (at(pointer) != -1) {
      return fail("IPv6-invalid-code-point");
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail("IPv6-too-few-pieces");
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char digits[4];
    const auto res = std::to_chars(digits, digits + 4, address[i], 16);
    out.append(digits, res.ptr);
    if (i != 7) out += ':';
  }
  return out;
}

HostResult parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::unexpected(std::string_view("IPv6-unclosed"));
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    std::string out = "[";
    out += serialize_ipv6(*address);
    out += ']';
    return out;
  }
  if (is_opaque) return parse_opaque_host(input);

  // UTF-8 decode without BOM (invalid bytes become U+FFFD) of the percent-decoded input.
  std::string decoded;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    if (!text::is_valid_utf8(decoded)) {
      std::string replaced;
      text::append_utf8_with_replacement(replaced, decoded);
      decoded = std::move(replaced);
    }
  }
  const std::string_view domain = input.find('%') != std::string_view::npos ? std::string_view(decoded) : input;

  auto ascii_domain = domain_to_ascii(domain, false);
  if (!ascii_domain) {
    return std::unexpected(ascii_domain.error().detail == "domain-invalid-code-point"
                               ? std::string_view("domain-invalid-code-point")
                               : std::string_view("domain-to-ASCII"));
  }
  if (ends_in_a_number(*ascii_domain)) {
    const auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::unexpected(ipv4.error());
    return serialize_ipv4(*ipv4);
  }
  return std::move(*ascii_domain);
}

}  // namespace solvane::url::detail
