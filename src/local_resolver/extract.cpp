#include "local_resolver/extract.h"

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include "local_resolver/ascii.h"
#include "local_resolver/canonical_scan.h"
#include "local_resolver/patterns.h"

// How the first canonical link is found without parsing the whole page
// =====================================================================
//
// A full HTML parse of a large page costs far more than the rest of the extraction,
// while real pages carry their canonical link in the head, near the top. So the
// answer is settled as early as the document allows, in three steps; each step
// answers only when the answer cannot differ from that of a full parse.
//
// A. Matching elements. An element matching link[rel="canonical"] is an element named
//    "link" (in any namespace) with a plain "rel" attribute. The tree builder creates
//    one only for a start-tag token named "link", and an element's attributes are
//    those of its token (only <html> and <body> ever get attributes added later).
//    Start-tag tokens begin at a "<" read in the data state, and their name is
//    lower-cased, so the token appears in the text as "<link" (any case) followed by
//    white space, "/" or ">"; from that "<" on, the tokenizer's tag states depend on
//    the characters alone (canonical_scan.cpp follows them).
//
// B. A match in the head stays first. Let M be a matching element that lies in the
//    head element (its parent is the head, or a <noscript> in the head), and that is
//    the first match of the tree as it stands after some token. Nodes reach the head
//    only by insertion while the head (or that noscript) is the current node: in the
//    "in head" and "in head noscript" modes, where the stack of open elements is
//    exactly html, head (and noscript), and in the "after head" mode, where the head
//    is pushed back onto a stack holding only html. The adoption agency never moves
//    anything into the head, since no formatting element is ever opened above it,
//    and tables are never in it. So when M was inserted, every open element was an
//    ancestor of M. From then on, by induction over the tree-construction steps,
//    every node created later lies after M in document order, and no node created
//    earlier moves:
//    - a new node is appended to an open element (an ancestor of M or a node created
//      later), to the document or the html element (after the head), to the head
//      again in "after head" (after M), or into template contents (outside the
//      document); or it is foster-parented, i.e. inserted right before an open table,
//      which was created after M and so is after M, and everything that precedes a
//      node also precedes a node inserted right before it;
//    - the adoption agency moves only the furthest block (an open element pushed after
//      the formatting element, hence created after M) and its children, to an open
//      element or before an open table;
//    - the only removal from the tree is that of the body by <frameset>, and M is not
//      in the body.
//    So no later token places a matching element before M, M stays in the document,
//    and M is the first match of the whole document.
//
// 1. Head scan (canonical_scan.cpp). Most pages open with nothing but head content:
//    a doctype, comments, <html>, <head>, meta and link tags, scripts and style
//    sheets. Reading such an opening takes no tree: the tokenizer's states for these
//    constructs are followed exactly, every element lands in the head, and the first
//    canonical link met is, by B, the answer. At anything else the scan gives up.
//
// 2. Prefix parses. Parsing a prefix of the text runs the tokenizer and tree builder
//    over the same characters as the full parse, so every token completed before the
//    cut is the same token, processed on the same tree. What the cut adds is: the
//    construct cut in two (an unfinished tag is dropped; an unfinished comment,
//    doctype, character reference, end tag in script or text content gives a comment,
//    doctype or characters) and the end-of-file token. None of these create a link
//    element or move a node: they insert text, comments and implied html, head, body
//    or re-opened formatting elements, and pop elements. Hence the first match in the
//    prefix's tree is the first match of the full parse's tree as it stood after the
//    last token before the cut, and if it lies in the head, it is the answer by B.
//    The prefixes end right after candidate tags (A): "<link" tags whose "rel" may be
//    "canonical". With no candidate in the text there is no match and no parse. The
//    first prefix ends after the first candidate. If its tree has a first match in
//    the head, that is the answer; if the match is elsewhere, step 3 follows. If it
//    has none (the candidate was text in a script, say), the prefix is extended to
//    the next candidate, at least doubling it so that the parsing done stays within
//    twice the final prefix; when no candidate is left, or the prefix would reach the
//    end, step 3 follows.
//
// 3. Full parse of the document.

namespace solvane::local_resolver {
namespace {

// ---------------------------------------------------------------------------------
// Parsing and matching

// Memory for one parse, released all at once with it. Gumbo's own release of a tree
// recurses once per level of nesting, so a deeply nested page could exhaust the stack
// of the thread that drops it; the arena frees the tree without walking it.
class ParseArena {
 public:
  ParseArena() = default;
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;
  ~ParseArena() {
    for (void* block : blocks_) std::free(block);
  }

  void* allocate(std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > left_) {
      // Blocks grow from 16 KiB to 1 MiB, so that small documents stay cheap.
      const std::size_t block_size = std::max(size, next_block_size_);
      next_block_size_ = std::min(next_block_size_ * 2, kMaxBlockSize);
      void* block = std::malloc(block_size);
      if (block == nullptr) std::abort();  // the parser has no way to report it
      blocks_.push_back(block);
      next_ = static_cast<char*>(block);
      left_ = block_size;
    }
    void* p = next_;
    next_ += size;
    left_ -= size;
    return p;
  }

  static void* allocate_for(void* arena, std::size_t size) { return static_cast<ParseArena*>(arena)->allocate(size); }
  static void release_nothing(void*, void*) {}

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kMaxBlockSize = std::size_t{1} << 20;
  std::size_t next_block_size_ = std::size_t{16} << 10;
  std::vector<void*> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// The parse of a text, which must outlive it.
class Document {
 public:
  explicit Document(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    // Parse errors are not recorded: they do not change the tree, and each record
    // copies the stack of open elements, which makes deep nesting cost quadratic memory.
    options.max_errors = 0;
    options.allocator = &ParseArena::allocate_for;
    options.deallocator = &ParseArena::release_nothing;
    options.userdata = &arena_;
    output_ = gumbo_parse_with_options(&options, html.data(), html.size());
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const GumboOutput& output() const { return *output_; }

 private:
  ParseArena arena_;
  GumboOutput* output_ = nullptr;  // lives in arena_
};

// The attribute without namespace called `name` (names are stored lower-cased).
const GumboAttribute* plain_attribute(const GumboElement& element, std::string_view name) {
  for (unsigned i = 0; i < element.attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
    if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && name == attribute->name) return attribute;
  }
  return nullptr;
}

// link[rel="canonical"]: the type selector has no namespace, so it matches a "link"
// element in any namespace (the tokenizer lower-cases tag names, and no foreign name
// is adjusted to "link"). "rel" is among the attributes whose values attribute
// selectors compare ASCII case-insensitively on HTML elements in HTML documents; on
// SVG or MathML elements the comparison is exact.
bool is_canonical_link(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT) return false;  // a <template> node is never a link
  const GumboElement& element = node->v.element;
  if (element.tag != GUMBO_TAG_LINK) return false;
  const GumboAttribute* rel = plain_attribute(element, "rel");
  if (rel == nullptr) return false;
  if (element.tag_namespace == GUMBO_NAMESPACE_HTML) return ascii_iequals(rel->value, "canonical");
  return std::string_view(rel->value) == "canonical";
}

// The first canonical link in document order (pre-order), or null. Template contents
// are not part of the document, so the children of a <template> are not visited.
const GumboNode* first_match(const GumboOutput& output) {
  std::vector<std::pair<const GumboVector*, unsigned>> stack;
  stack.emplace_back(&output.document->v.document.children, 0U);
  while (!stack.empty()) {
    auto& [children, next] = stack.back();
    if (next >= children->length) {
      stack.pop_back();
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(children->data[next++]);
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    if (is_canonical_link(node)) return node;
    if (node->v.element.children.length > 0) stack.emplace_back(&node->v.element.children, 0U);
  }
  return nullptr;
}

// Whether the node lies inside the document's head element.
bool in_head(const GumboOutput& output, const GumboNode* node) {
  for (const GumboNode* p = node->parent; p != nullptr; p = p->parent) {
    if (p->type == GUMBO_NODE_ELEMENT && p->v.element.tag == GUMBO_TAG_HEAD &&
        p->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && p->parent == output.root) {
      return true;
    }
  }
  return false;
}

CanonicalLink link_of(const GumboNode* node) {
  CanonicalLink link;
  if (const GumboAttribute* href = plain_attribute(node->v.element, "href")) link.href.emplace(href->value);
  return link;
}

}  // namespace

std::optional<CanonicalLink> first_canonical_link_full_parse(std::string_view html) {
  const Document document(html);
  const GumboNode* match = first_match(document.output());
  if (match == nullptr) return std::nullopt;
  return link_of(match);
}

std::optional<CanonicalLink> first_canonical_link_by_prefixes(std::string_view html) {
  std::size_t scan_from = 0;
  std::size_t cut = 0;  // length of the prefix parsed last; 0 before the first parse
  for (;;) {
    const std::optional<LinkCandidate> candidate = next_link_candidate(html, scan_from);
    if (!candidate) {
      if (cut == 0) return std::nullopt;  // no tag in the text can yield a match
      break;
    }
    scan_from = candidate->begin + 1;
    if (candidate->end <= cut) continue;  // its element, if any, was in the last prefix
    cut = std::max(candidate->end, 2 * cut);
    if (cut >= html.size()) break;
    const Document prefix(html.substr(0, cut));
    const GumboNode* match = first_match(prefix.output());
    if (match == nullptr) continue;
    if (in_head(prefix.output(), match)) return link_of(match);
    break;
  }
  return first_canonical_link_full_parse(html);
}

std::optional<CanonicalLink> first_canonical_link(std::string_view html) {
  if (std::optional<std::optional<CanonicalLink>> decided = scan_head_for_canonical_link(html)) return std::move(*decided);
  return first_canonical_link_by_prefixes(html);
}

std::optional<std::string> extract_channel_id(std::string_view body_text) {
  // The patterns read ill-formed UTF-8 as text that matches nothing, just as the U+FFFD
  // of the decoded text would; likewise the scan and the HTML parser read such bytes
  // as characters that are not markup. So the raw bytes of a page give the same
  // answer as its decoded text, without a decoding pass over the whole page.
  if (std::optional<CanonicalLink> link = first_canonical_link(body_text); link && link->href) {
    if (const auto id = channel_path_re().find_group1(*link->href)) return std::string(*id);
  }
  if (const auto id = channel_id_json_re().find_group1(body_text)) return std::string(*id);
  return std::nullopt;
}

}  // namespace solvane::local_resolver
