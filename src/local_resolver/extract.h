// Reading the channel ID out of a fetched page: the first canonical link of the
// parsed document, else the first "channelId" member of the page's embedded JSON.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "local_resolver/resolver_error.h"

namespace solvane::local_resolver {

// The first element of a document, in document order, that the selector
// link[rel="canonical"] matches.
struct CanonicalLink {
  std::optional<std::string> href;  // its "href" attribute, when it has one
};

// A page needs a full parse only when the reading of its opening cannot decide. Such
// a page must keep within these budgets, which are checked on the text before the
// parser starts (see take_markup_census): at most this many possible start tags
// ("<" followed by an ASCII letter, wherever it stands; real pages hold 24 to 47
// start tags)...
inline constexpr std::size_t kParseStartTagBudget = 5000;
// ...at most this many attributes in one of them, and this many in all.
inline constexpr std::size_t kParseTagAttributeBudget = 128;
inline constexpr std::size_t kParseAttributeBudget = 5000;
// The parser searches its stack of open elements for every tag (scope checks, the
// element an end tag closes, the formatting elements a new one is compared with),
// and, once a formatting element has been opened, for every character of text (is
// the last one still open?). The stack can be as deep as there are start tags, so the
// searches may take (possible start tags + possible end tags) x possible start tags
// steps, plus, with a possible formatting element, the page's bytes x possible start
// tags / 16 (a step of that search is many times cheaper). That may be at most this
// many steps per byte of the page, or the floor below for a small page: at the
// dearest step measured (end tags in foreign content, about 17 ns) that keeps the
// searches under about 70 ms of CPU per MB. A real page (about 47 start and 47 end
// tags in well over 300 KB) takes well under a tenth of its budget, or three quarters
// when it holds a formatting element (then at most 4 x 16 = 64 start tags fit).
inline constexpr std::size_t kParseWalkStepsPerByte = 4;
inline constexpr std::size_t kParseWalkTextDivisor = 16;
inline constexpr std::size_t kParseWalkStepsFloor = 8192;
// While parsing, the document may hold at most this many nodes (elements, text and
// comments) and attributes together (re-opened formatting elements can make many
// elements of one tag, each with a copy of its attributes), and a page smaller than
// 16 x this many bytes one per 16 bytes, or at least the floor...
inline constexpr std::size_t kParseNodeBudget = 2 * kParseStartTagBudget;
inline constexpr std::size_t kParseNodeBytes = 16;
inline constexpr std::size_t kParseNodeFloor = 1000;
// (the node budget of a page of `size` bytes)
constexpr std::size_t parse_node_budget(std::size_t size) {
  return std::clamp(size / kParseNodeBytes, kParseNodeFloor, kParseNodeBudget);
}
// ...and the parser at most this much memory beyond the size of the page itself.
inline constexpr std::size_t kParseMemoryAllowance = std::size_t{32} << 20;

using CanonicalLinkResult = std::expected<std::optional<CanonicalLink>, ResolverError>;

// The first canonical link of the HTML document `html` (UTF-8; ill-formed sequences
// read as U+FFFD), as the HTML Standard's parsing algorithm builds the document.
// Reads only as much of the text as it takes to know the answer, in time linear in
// the text; fails with Parse when a page that needs the full parse is over the
// parser's budget (above), or when memory runs out.
CanonicalLinkResult find_first_canonical_link(std::string_view html);

// The budget `html` is over, when it needs the full parse: the Parse error
// find_first_canonical_link gives for it. Read from the text alone (as the parser
// would be given it: see shorten_text_for_parse), in linear time.
std::optional<ResolverError> over_parse_budget(std::string_view html);

// The same, always from a parse of the whole document and without budget: the
// reference the tests and the fuzz target compare with.
std::optional<CanonicalLink> first_canonical_link_full_parse(std::string_view html);

// The full parse alone, with the memory allowance and the node budget of a page of
// this size but no census first: the guard behind the census, for its tests.
CanonicalLinkResult first_canonical_link_parse_within_budget(std::string_view html);

using ChannelIdResult = std::expected<std::optional<std::string>, ResolverError>;

// The channel ID a page names: group 1 of channel_path_re in the "href" of the first
// canonical link when it has one; otherwise group 1 of the leftmost match of
// channel_id_json_re in the raw text; otherwise nothing. The text is meant to be UTF-8;
// ill-formed sequences in it are read as U+FFFD would be, so the bytes of a page and
// their decode_utf8_lossy text give the same answer. Fails with Parse as
// find_first_canonical_link does; never throws.
ChannelIdResult read_channel_id(std::string_view body_text);

// read_channel_id in two parts, for a caller that runs them in different places. The
// part that needs no parse (the reading of the page's opening and the link test, see
// find_first_canonical_link) is linear in the text and decides real pages: it gives
// read_channel_id's answer, or nullopt when only the full parse can tell. The other
// part checks the parser's budget, parses and gives read_channel_id's answer; it may
// take seconds on a hostile page within the budget. Neither throws.
std::optional<ChannelIdResult> read_channel_id_without_parse(std::string_view body_text);
ChannelIdResult read_channel_id_by_parse(std::string_view body_text);

// The same, with a failure read as "no ID" (the older form of read_channel_id).
std::optional<std::string> extract_channel_id(std::string_view body_text);

}  // namespace solvane::local_resolver
