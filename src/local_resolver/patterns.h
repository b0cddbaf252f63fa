// The constant regular expressions of the local resolver. Each is compiled once per
// process on first use (thread-safe static initialisation) and shared read-only.
#pragma once

#include <optional>
#include <string_view>

struct pcre2_real_code_8;

namespace solvane::local_resolver {

// A compiled PCRE2 pattern in UTF mode whose word class has the Unicode meaning:
// letters of any script, marks, decimal digits and connector punctuation. Subjects
// need not be well-formed UTF-8: an ill-formed sequence matches nothing, as the
// U+FFFD that decoding would put in its place matches nothing in these patterns, so
// a match in raw bytes is the match in their decoded text. No validating pass runs.
class Pattern {
 public:
  explicit Pattern(std::string_view source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // True when the pattern matches the whole subject (a trailing line feed does not pass).
  bool full_match(std::string_view subject) const;
  // Group 1 of the leftmost match anywhere in the subject.
  std::optional<std::string_view> find_group1(std::string_view subject) const;

 private:
  pcre2_real_code_8* code_ = nullptr;
};

// "^UC[\w-]{22}$"
const Pattern& channel_id_re();
// "^[\w-]{11}$"
const Pattern& video_id_re();
// "/channel/(UC[\w-]{22})"
const Pattern& channel_path_re();
// "\"channelId\":\"(UC[\w-]{22})\""
const Pattern& channel_id_json_re();

}  // namespace solvane::local_resolver
