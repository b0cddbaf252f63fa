// Text-level scans that find or rule out canonical links without building a tree.
// Each follows the HTML tokenizer's rules exactly for the part of the text it reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "local_resolver/extract.h"

namespace solvane::local_resolver {

// A start tag spelt "<link" (any case) whose "rel" may make it a canonical link.
struct LinkCandidate {
  std::size_t begin;  // its "<"
  std::size_t end;    // one past its ">" (the end of the text when it has none)
};

// The first candidate whose "<" is at `from` or later, looking at every "<" whatever
// the tokenizer state there (so inside scripts, comments and attribute values too).
// Every start tag that can create an element matching link[rel="canonical"] is a
// candidate: a tag counts when one of its "rel" values is "canonical" in any case or
// holds a "&" that a character reference could make it.
std::optional<LinkCandidate> next_link_candidate(std::string_view html, std::size_t from);

// Reads the document from its start as the tokenizer and tree builder would, as long
// as it holds only what a head holds: a doctype, comments, white space, the <html>
// and <head> start tags, base, basefont, bgsound, link and meta elements, title,
// style, noframes and script elements, and noscript elements with head content;
// everything of it lands in the head. It answers with the first canonical link met,
// which is then the document's first (see extract.cpp), or with "none" when the text
// ends; it gives up (nullopt) at anything else.
std::optional<std::optional<CanonicalLink>> scan_head_for_canonical_link(std::string_view html);

}  // namespace solvane::local_resolver
