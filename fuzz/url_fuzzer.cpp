// The URL parser. For any input, alone and against a base URL:
// - a successful parse serializes to printable ASCII, and its serialization parses
//   again, without a base, to the same URL record and so the same serialization;
// - parsing into a URL object that held another URL gives what a fresh parse gives
//   (classification reuses one object per thread);
// - the form-urlencoded parser's output survives a round trip through the serializer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

namespace url = solvane::url;

bool same_record(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.opaque_path == b.opaque_path && a.path_text == b.path_text && a.query == b.query &&
         a.fragment == b.fragment;
}

const url::Url& base_for(std::size_t which) {
  // Bases of each kind: special, file, non-special with a host, non-special without
  // one, and one with an opaque path (against which only fragments resolve).
  static const url::Url bases[] = {
      *url::parse("https://user:pw@www.example.com:8080/a/b/c?q=1#f"),
      *url::parse("file:///C:/dir/file"),
      *url::parse("foo://host/p/q?x"),
      *url::parse("foo:/p/q"),
      *url::parse("mailto:someone@example.com"),
  };
  return bases[which % (sizeof bases / sizeof bases[0])];
}

void check_round_trip(const url::Url& parsed) {
  const std::string href = parsed.href();
  for (char c : href) {
    if (c < 0x20 || c > 0x7E) __builtin_trap();
  }
  const auto again = url::parse(href);
  if (!again) __builtin_trap();
  if (!same_record(*again, parsed)) __builtin_trap();
  if (again->href() != href) __builtin_trap();
  (void)parsed.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto alone = url::parse(input);
  if (alone) check_round_trip(*alone);

  const url::Url& base = base_for(size > 0 ? data[0] : 0);
  const auto relative = url::parse(input, &base);
  if (relative) check_round_trip(*relative);

  // A reused object: it holds the relative parse's record (or its leftovers).
  url::Url reused = relative ? *relative : base;
  const auto into = url::parse_into(reused, input);
  if (into.has_value() != alone.has_value()) __builtin_trap();
  if (alone && !same_record(reused, *alone)) __builtin_trap();
  if (!alone && (into.error().kind != alone.error().kind || into.error().detail != alone.error().detail)) {
    __builtin_trap();
  }

  const auto pairs = url::parse_urlencoded(input);
  if (url::parse_urlencoded(url::serialize_urlencoded(pairs)) != pairs) __builtin_trap();
  return 0;
}
