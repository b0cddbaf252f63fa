// Input classification. For any input:
// - it succeeds or fails with a BadInput error, and gives the same outcome when
//   classified again after other inputs (classification reuses per-thread buffers);
// - white space around the input changes nothing;
// - a DirectId value is a channel ID: "UC" and 22 word characters or "-", checked
//   here against ICU's character properties rather than the resolver's own pattern;
//   a bare channel ID is classified as DirectId with itself as the value; handle,
//   user and custom names are valid names; video and playlist values are the
//   normalised input;
// - a URL is classified from its URL record alone: its serialization gives the same
//   kind (and the same value where the value is not the input's own text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/uchar.h>

#include "local_resolver/classify.h"
#include "url/url.h"

namespace {

namespace lr = solvane::local_resolver;
using lr::ResolveTargetKind;

enum class Verdict { No, Yes, Unknown };

// Decodes one well-formed UTF-8 sequence at `i`; returns its length, 0 when ill-formed.
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC0 && b0 < 0xE0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 < 0xF8) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// A word character in the Unicode sense: alphabetic, a mark, a decimal digit,
// connector punctuation, or a join control. The resolver's regular-expression
// library knows Unicode 14.0; ICU may know a later version, so a code point
// assigned after 14.0 gets no verdict.
Verdict word_character(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  UVersionInfo age;
  u_charAge(c, age);
  if (age[0] > 14 || (age[0] == 14 && age[1] > 0)) return Verdict::Unknown;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  const bool word = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL) ||
                    type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK ||
                    type == U_DECIMAL_DIGIT_NUMBER || type == U_CONNECTOR_PUNCTUATION;
  return word ? Verdict::Yes : Verdict::No;
}

// "UC" followed by exactly 22 characters, each a word character or "-".
Verdict channel_id(std::string_view text) {
  if (!text.starts_with("UC")) return Verdict::No;
  Verdict verdict = Verdict::Yes;
  std::size_t count = 0;
  for (std::size_t i = 2; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = decode(text, i, cp);
    if (len == 0) return Verdict::No;
    i += len;
    if (++count > 22) return Verdict::No;
    if (cp == '-') continue;
    const Verdict v = word_character(cp);
    if (v == Verdict::No) return Verdict::No;
    if (v == Verdict::Unknown) verdict = Verdict::Unknown;
  }
  return count == 22 ? verdict : Verdict::No;
}

bool same_outcome(const std::expected<lr::ResolveTarget, lr::ResolverError>& a,
                  const std::expected<lr::ResolveTarget, lr::ResolverError>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (a) return *a == *b;
  return a.error().kind == b.error().kind && a.error().detail == b.error().detail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto result = lr::classify_input(input);
  const std::string_view normalised = lr::normalise_input(input);

  if (!result && result.error().kind != lr::ResolverErrorKind::BadInput) __builtin_trap();

  // The same answer after other inputs, short and long, have used the thread's buffers.
  (void)lr::classify_input("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=" + std::string(300, 'x'));
  (void)lr::classify_input("@x");
  if (!same_outcome(lr::classify_input(input), result)) __builtin_trap();

  // White space around the input: ASCII, NO-BREAK SPACE, IDEOGRAPHIC SPACE.
  const std::string padded = " \t\xC2\xA0" + std::string(input) + "\xE3\x80\x80\n";
  if (!same_outcome(lr::classify_input(padded), result)) __builtin_trap();

  const Verdict bare = channel_id(normalised);
  if (bare == Verdict::Yes && !(result && result->kind == ResolveTargetKind::DirectId && result->value == normalised)) {
    __builtin_trap();
  }
  if (!result) return 0;

  switch (result->kind) {
    case ResolveTargetKind::DirectId:
      if (channel_id(result->value) == Verdict::No) __builtin_trap();
      break;
    case ResolveTargetKind::Handle:
    case ResolveTargetKind::User:
    case ResolveTargetKind::Custom:
      if (!lr::is_valid_handle(result->value)) __builtin_trap();
      break;
    case ResolveTargetKind::Video:
    case ResolveTargetKind::Playlist:
      if (result->value != normalised) __builtin_trap();
      break;
  }

  // A URL (not a bare ID or handle, which never hold ":"): its serialization is
  // classified alike.
  if (normalised.find(':') != std::string_view::npos) {
    const auto parsed = solvane::url::parse(normalised);
    if (!parsed) __builtin_trap();  // classification accepted it as a URL
    const auto again = lr::classify_input(parsed->href());
    if (!again || again->kind != result->kind) __builtin_trap();
    if (result->kind != ResolveTargetKind::Video && result->kind != ResolveTargetKind::Playlist &&
        again->value != result->value) {
      __builtin_trap();
    }
  }
  return 0;
}
