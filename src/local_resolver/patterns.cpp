#include "local_resolver/patterns.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <string>

namespace solvane::local_resolver {
namespace {

// PCRE2's own \w, even with UCP, is narrower than the Unicode word class the
// resolver needs (it misses marks other than Mn and the Join_Control characters),
// so every "\w" in a pattern source is spelt out from Unicode properties.
constexpr std::string_view kWordClassBody = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";

std::string expand_word_class(std::string_view source) {
  std::string out;
  out.reserve(source.size() + 64);
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] == 'w') {
      out += kWordClassBody;  // only ever used inside a bracketed class here
      ++i;
    } else {
      out += source[i];
    }
  }
  return out;
}

// One match-data block per thread, big enough for group 1; created once per thread
// so that a match allocates nothing.
pcre2_match_data* thread_match_data() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(2, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

}  // namespace

Pattern::Pattern(std::string_view source) {
  const std::string expanded = expand_word_class(source);
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expanded.data()), expanded.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code_ == nullptr) {
    // The sources are constants of this file's callers; a failure is a programming error.
    std::abort();
  }
  pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when unavailable
}

Pattern::~Pattern() { pcre2_code_free(code_); }

bool Pattern::full_match(std::string_view subject) const {
  pcre2_match_data* md = thread_match_data();
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                             PCRE2_ANCHORED | PCRE2_ENDANCHORED, md, nullptr);
  return rc > 0;  // invalid UTF-8 in the subject is a non-match
}

std::optional<std::string_view> Pattern::find_group1(std::string_view subject) const {
  pcre2_match_data* md = thread_match_data();
  const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md, nullptr);
  if (rc < 2) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  if (ov[2] == PCRE2_UNSET) return std::nullopt;
  return subject.substr(ov[2], ov[3] - ov[2]);
}

const Pattern& channel_id_re() {
  static const Pattern p("^UC[\\w-]{22}$");
  return p;
}
const Pattern& video_id_re() {
  static const Pattern p("^[\\w-]{11}$");
  return p;
}
const Pattern& channel_path_re() {
  static const Pattern p("/channel/(UC[\\w-]{22})");
  return p;
}
const Pattern& channel_id_json_re() {
  static const Pattern p("\"channelId\":\"(UC[\\w-]{22})\"");
  return p;
}

}  // namespace solvane::local_resolver
