// UTF-8 validation and repair, against the WHATWG Encoding Standard's decoder.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../../bench/video_page_fixture.h"
#include "text/utf8.h"

namespace text = solvane::text;

namespace {

// The WHATWG Encoding Standard's UTF-8 decoder, written out step by step from its
// algorithm, giving code points (0xFFFD for each error).
std::vector<char32_t> whatwg_decode(std::string_view bytes) {
  std::vector<char32_t> out;
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size()) {
      if (needed != 0) out.push_back(0xFFFD);
      break;
    }
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x7;
      } else {
        out.push_back(0xFFFD);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(0xFFFD);
      --i;  // the byte is processed again
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      out.push_back(code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  return out;
}

std::string encode(const std::vector<char32_t>& code_points) {
  std::string s;
  for (const char32_t c : code_points) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ASCII <html>", "plain ASCII <html>"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xEF\xBF\xBF \xF4\x8F\xBF\xBF",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xEF\xBF\xBF \xF4\x8F\xBF\xBF"},
      {"a\x80z", "a" + kFFFD + "z"},                        // lone continuation byte
      {"\xC0\xAF", kFFFD + kFFFD},                          // overlong lead C0
      {"\xC1\xBF", kFFFD + kFFFD},                          // overlong lead C1
      {"\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},              // overlong 3-byte form
      {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},              // surrogate U+D800
      {"\xF0\x80\x80\xAF", kFFFD + kFFFD + kFFFD + kFFFD},  // overlong 4-byte form
      {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
      {"\xF5\x80", kFFFD + kFFFD},                          // F5 never starts a sequence
      {"\xFF\xFE", kFFFD + kFFFD},
      {"\xE2\x82", kFFFD},  // truncated at the end: one U+FFFD
      {"\xF0\x9F\x8E", kFFFD},
      {"\xE2\x82z", kFFFD + "z"},                            // truncated before ASCII
      {"\xF0\x9F\x8E\xE2\x82\xAC", kFFFD + "\xE2\x82\xAC"},  // truncated before a valid sequence
      {"\xC3", kFFFD},
      {"ok\xE1\x80\xE2\xF0\x91\x92\xF1\xBFz", "ok" + kFFFD + kFFFD + kFFFD + kFFFD + "z"},
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::decode_utf8_lossy(c.input), c.expected) << "input bytes: " << testing::PrintToString(c.input);
    EXPECT_EQ(text::is_valid_utf8(c.input), c.input == c.expected) << testing::PrintToString(c.input);
  }
}

// Random byte strings, heavy in the bytes that start, continue or break sequences,
// decoded as the WHATWG decoder does; valid stretches longer than eight bytes pass
// through the word-at-a-time scan.
TEST(DecodeUtf8Lossy, AgreesWithTheWhatwgDecoderOnRandomBytes) {
  solvane::bench::FixtureRandom random(42);
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                       0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFE, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    const std::size_t length = random.below(24);
    for (std::size_t i = 0; i < length; ++i) {
      switch (random.below(4)) {
        case 0: bytes += std::string(random.below(12), 'x'); break;
        case 1: bytes += static_cast<char>(random.below(256)); break;
        default: bytes += static_cast<char>(interesting[random.below(sizeof interesting)]); break;
      }
    }
    const std::string expected = encode(whatwg_decode(bytes));
    ASSERT_EQ(text::decode_utf8_lossy(bytes), expected) << testing::PrintToString(bytes);
    ASSERT_EQ(text::decode_utf8_lossy(std::string(bytes)), expected) << testing::PrintToString(bytes);
    std::string appended = "kept:";
    text::append_utf8_with_replacement(appended, bytes);
    ASSERT_EQ(appended, "kept:" + expected) << testing::PrintToString(bytes);
    ASSERT_EQ(text::is_valid_utf8(bytes), expected == bytes) << testing::PrintToString(bytes);
  }
}

}  // namespace
