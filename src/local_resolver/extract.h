// Reading the channel ID out of a fetched page: the first canonical link of the
// parsed document, else the first "channelId" member of the page's embedded JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvane::local_resolver {

// The first element of a document, in document order, that the selector
// link[rel="canonical"] matches.
struct CanonicalLink {
  std::optional<std::string> href;  // its "href" attribute, when it has one
};

// The first canonical link of the HTML document `html` (UTF-8). Parses only as much
// of the document as it takes to know the answer; always the same answer as
// first_canonical_link_full_parse.
std::optional<CanonicalLink> first_canonical_link(std::string_view html);

// The same, from a parse of the whole document.
std::optional<CanonicalLink> first_canonical_link_full_parse(std::string_view html);

// The same, from parses of growing prefixes of the document (falling back to the
// whole); first_canonical_link takes this way when a scan of the head cannot decide.
std::optional<CanonicalLink> first_canonical_link_by_prefixes(std::string_view html);

// The channel ID a page names: group 1 of channel_path_re in the "href" of the first
// canonical link when it has one; otherwise group 1 of the leftmost match of
// channel_id_json_re in the raw text; otherwise nothing. The text is meant to be UTF-8;
// ill-formed sequences in it are read as U+FFFD would be, so the bytes of a page and
// their decode_utf8_lossy text give the same answer.
std::optional<std::string> extract_channel_id(std::string_view body_text);

}  // namespace solvane::local_resolver
