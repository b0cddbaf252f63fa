// Text-level scans that find or rule out canonical links without building a tree.
// Each follows the HTML tokenizer's rules exactly for the part of the text it reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "local_resolver/extract.h"

namespace solvane::local_resolver {

// Whether the text may hold a start tag that creates an element matching
// link[rel="canonical"]: such a tag is spelt "<link" (any case) followed by white
// space, "/" or ">", and one of its "rel" values, after the text follows it, is
// "canonical" in any case or holds a "&" that a character reference could make it.
// False means no element of the document matches, whatever its tree. One pass.
bool may_hold_canonical_link(std::string_view s);

// An upper bound of what the tokenizer can meet in a text: every "<" followed by an
// ASCII letter, wherever it stands, counts as a possible start tag, and its
// attributes are counted by following the tag states from there to its ">" (or the
// end of the text, where the tokenizer still reads them). Every start tag of the
// document starts at such a "<" and holds exactly the attributes counted from it.
// Tags that overlap (a "<a" inside a quoted value) are followed side by side and
// merged where they reach the same state, so the pass is linear in the text. Every
// "</" followed by an ASCII letter counts as a possible end tag, and every possible
// start tag named a, b, big, code, em, font, i, nobr, s, small, strike, strong, tt or
// u (any case) as a possible formatting element.
struct MarkupCensus {
  std::size_t possible_start_tags = 0;
  std::size_t possible_end_tags = 0;
  std::size_t possible_formatting_tags = 0;
  std::size_t most_attributes_in_a_tag = 0;
  std::size_t possible_attributes = 0;  // summed over the possible start tags
};
// Stops counting once there are more than `stop_after_tags` possible start tags.
MarkupCensus take_markup_census(std::string_view s, std::size_t stop_after_tags = static_cast<std::size_t>(-1));

// The text with each run of plain text shortened to its first character, for the
// parser: the document it makes holds the same elements, in the same order, with the
// same attributes; only its text nodes are shorter. A run is what the tokenizer, in its
// data state, reads as character tokens that the tree builder treats alike, one after
// another: printable ASCII other than "&" (a "<" only where it opens no markup), not
// right after a "&" (it may name a character reference). The tokenizer's state is
// followed exactly through tags, end tags, comments, doctypes and bogus comments
// (foreign content is tokenized alike, but for CDATA sections); from the first point
// after which it depends on the tree (a start tag of an element whose text may be
// RCDATA, RAWTEXT, script data or PLAINTEXT, and "<![CDATA["), and from a construct
// the text ends in, the rest is copied as it is. Linear; never longer than the text.
std::string shorten_text_for_parse(std::string_view s);

// An attribute value as it is written in a tag.
struct RawAttributeValue {
  std::string_view text;  // between the quotes, or the unquoted value
  char quote = 0;         // '"', '\'', or 0 when unquoted (or missing)
  // Its value is its text when it holds no character reference, no NUL (read as
  // U+FFFD) and no CR (read as LF).
  bool is_literal() const;
};

// The first "rel" and "href" attributes of a start tag, read as the tokenizer reads
// them: `tag` runs from the "<" of the tag to its ">". A later attribute of the same
// name is dropped by the tokenizer, so the first counts; a NUL in a name is read as
// U+FFFD, so "\0rel" is no "rel".
struct LinkTagAttributes {
  std::optional<RawAttributeValue> rel;
  std::optional<RawAttributeValue> href;
};
LinkTagAttributes read_link_tag(std::string_view tag);

// Reads the document from its start as the tokenizer and tree builder would, as long
// as it holds only what a head holds: a doctype, comments, white space, the <html>
// and <head> start tags, base, basefont, bgsound, link and meta elements, title,
// style, noframes and script elements, and noscript elements with head content;
// everything of it lands in the head. It answers with the first canonical link met,
// which is then the document's first (see extract.cpp), or with "none" when the text
// ends; it gives up (nullopt) at anything else.
std::optional<std::optional<CanonicalLink>> scan_head_for_canonical_link(std::string_view s);

}  // namespace solvane::local_resolver
