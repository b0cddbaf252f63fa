#include "local_resolver/extract.h"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "local_resolver/canonical_scan.h"
#include "local_resolver/patterns.h"
#include "text/ascii.h"
#include "text/utf8.h"

// The way to the first canonical link, and why each early answer is the full parse's,
// is written out in this component's README ("Finding the first canonical link").

namespace solvane::local_resolver {
namespace {

using text::ascii_iequals;
using text::ascii_lower;

// ---------------------------------------------------------------------------------
// Parsing within a memory budget

// Every block the parser holds, in a list, so that the whole tree is released without
// walking it (gumbo's own release recurses once per level of nesting, which a deeply
// nested page turns into a stack overflow), with the bytes held counted against a
// limit. The parser cannot report a failed allocation, so when the limit is reached
// or malloc fails, the parse is abandoned by a jump back to run_parser; every block
// it held is still in the list.
class ParseMemory {
 public:
  enum class Failure { None, OverMemoryBudget, OverNodeBudget, OutOfMemory };

  ParseMemory(std::size_t limit, std::size_t node_limit) : limit_(limit), node_limit_(node_limit) {}
  ParseMemory(const ParseMemory&) = delete;
  ParseMemory& operator=(const ParseMemory&) = delete;
  ~ParseMemory() {
    for (Header* h = head_.next; h != &head_;) {
      Header* next = h->next;
      std::free(h);
      h = next;
    }
  }

  Failure failure() const { return failure_; }
  std::size_t limit() const { return limit_; }
  std::size_t node_limit() const { return node_limit_; }

  // Parses `html` with these options; null when the parse was abandoned.
  GumboOutput* run_parser(GumboOptions options, std::string_view html);

 private:
  struct alignas(std::max_align_t) Header {
    Header* prev;
    Header* next;
    std::size_t size;
  };

  static void* allocate(void* self, std::size_t size) { return static_cast<ParseMemory*>(self)->take(size); }
  static void release(void* self, void* block) { static_cast<ParseMemory*>(self)->give_back(block); }

  void* take(std::size_t size) {
    // Every node of the tree is one block of this size, and every attribute one of
    // that size (a few strings and vectors may have them too, and count alike). A
    // re-opened formatting element copies its attributes: counting them keeps the
    // copies within the budget too.
    if ((size == sizeof(GumboNode) || size == sizeof(GumboAttribute)) && ++nodes_ > node_limit_) {
      fail(Failure::OverNodeBudget);
    }
    // What the block costs, with its header and malloc's own.
    const std::size_t cost = size + sizeof(Header) + kMallocOverhead;
    if (size > limit_ || cost > limit_ - held_) fail(Failure::OverMemoryBudget);
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (h == nullptr) fail(Failure::OutOfMemory);
    h->size = cost;
    h->prev = &head_;
    h->next = head_.next;
    head_.next->prev = h;
    head_.next = h;
    held_ += cost;
    return h + 1;
  }

  void give_back(void* block) {
    if (block == nullptr) return;
    Header* h = static_cast<Header*>(block) - 1;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    held_ -= h->size;
    std::free(h);
  }

  [[noreturn]] void fail(Failure failure) {
    failure_ = failure;
    std::longjmp(*escape_, 1);  // only the parser's C frames lie in between
  }

  static constexpr std::size_t kMallocOverhead = 16;
  std::size_t limit_;
  std::size_t node_limit_;
  std::size_t held_ = 0;
  std::size_t nodes_ = 0;
  Header head_{&head_, &head_, 0};
  Failure failure_ = Failure::None;
  std::jmp_buf* escape_ = nullptr;
};

GumboOutput* ParseMemory::run_parser(GumboOptions options, std::string_view html) {
  // Nothing with a destructor lives in this frame or in the frames the jump skips.
  std::jmp_buf escape;
  escape_ = &escape;
  if (setjmp(escape) != 0) return nullptr;
  // Parse errors are not recorded: they do not change the tree, and each record
  // copies the stack of open elements, which makes deep nesting cost quadratic memory.
  options.max_errors = 0;
  options.allocator = &ParseMemory::allocate;
  options.deallocator = &ParseMemory::release;
  options.userdata = this;
  return gumbo_parse_with_options(&options, html.data(), html.size());
}

ResolverError parse_failure(const ParseMemory& memory) {
  if (memory.failure() == ParseMemory::Failure::OutOfMemory) {
    return ResolverError::parse("out of memory while parsing the page");
  }
  if (memory.failure() == ParseMemory::Failure::OverNodeBudget) {
    return ResolverError::parse("the page's document exceeds the parser's budget of " +
                                std::to_string(memory.node_limit()) + " nodes and attributes");
  }
  return ResolverError::parse("the page's document exceeds the parser's memory budget of " +
                              std::to_string(memory.limit()) + " bytes");
}

// ---------------------------------------------------------------------------------
// Attributes as the HTML Standard reads them

// The value of an attribute as the tokenizer makes it: character references decoded,
// NUL read as U+FFFD, CR and CR LF as LF, ill-formed UTF-8 as U+FFFD. Values that
// need more than the UTF-8 decoding are read by parsing a one-tag document.
std::expected<std::string, ResolverError> attribute_value(const RawAttributeValue& raw) {
  if (raw.is_literal()) return text::decode_utf8_lossy(raw.text);
  std::string tag = "<link a=";
  if (raw.quote != 0) tag += raw.quote;
  text::append_utf8_with_replacement(tag, raw.text);
  if (raw.quote != 0) tag += raw.quote;
  tag += '>';
  ParseMemory memory(tag.size() * 8 + (std::size_t{1} << 20), 16);
  const GumboOutput* output = memory.run_parser(kGumboDefaultOptions, tag);
  if (output == nullptr) return std::unexpected(parse_failure(memory));
  // html > head > link
  const GumboNode* node = output->root;
  for (int depth = 0; depth < 2; ++depth) {
    const GumboVector& children = node->v.element.children;
    if (children.length == 0) return std::string();
    node = static_cast<const GumboNode*>(children.data[0]);
    if (node->type != GUMBO_NODE_ELEMENT) return std::string();
  }
  const GumboVector& attributes = node->v.element.attributes;
  if (attributes.length == 0) return std::string();
  return std::string(static_cast<const GumboAttribute*>(attributes.data[0])->value);
}

// ---------------------------------------------------------------------------------
// Matching in the parsed document

// The text gumbo parses. gumbo loses the tag that follows an end tag without a name
// ("x</><link rel=canonical>" gives no link), where the Standard's tokenizer reads
// "</>" in text as nothing at all (a parse error) and goes on. So gumbo is given the
// page with each "</>" written as "<!>", an empty comment: in text that is a node that
// changes no insertion mode, and anywhere else (in a tag, an attribute value, a
// comment, raw text) the three bytes end or continue their token exactly as "</>"
// does. The length is kept, so a tag's text is read from the page itself at the
// offset gumbo gives.
class ParserInput {
 public:
  explicit ParserInput(std::string_view page) : page_(page) {
    std::size_t at = page.find("</>");
    if (at == std::string_view::npos) return;
    rewritten_.assign(page);
    for (; at != std::string_view::npos; at = page.find("</>", at + 3)) rewritten_[at + 1] = '!';
  }

  std::string_view for_parser() const { return rewritten_.empty() ? page_ : std::string_view(rewritten_); }

  // The page's own bytes at the place of `piece`, a part of for_parser().
  std::string_view page_text(const GumboStringPiece& piece) const {
    const auto offset = static_cast<std::size_t>(piece.data - for_parser().data());
    return page_.substr(offset, piece.length);
  }

 private:
  std::string_view page_;
  std::string rewritten_;
};

// Whether an element matches link[rel="canonical"], and if so its "href". The type
// selector has no namespace, so it matches a "link" element in any namespace (the
// tokenizer lower-cases tag names, and no foreign name is adjusted to "link"). "rel"
// is among the attributes whose values attribute selectors compare ASCII
// case-insensitively on HTML elements in HTML documents; on SVG or MathML elements
// the comparison is exact.
//
// The attributes are read again from the tag's own text rather than from gumbo's
// list: gumbo drops a NUL that starts an attribute name ("<link \0rel=canonical>"
// gets a "rel"), where the Standard's tokenizer puts U+FFFD in the name.
using MatchResult = std::expected<std::optional<CanonicalLink>, ResolverError>;

MatchResult match_link(const GumboNode* node, const ParserInput& input) {
  const GumboElement& element = node->v.element;
  const std::string_view text = input.page_text(element.original_tag);
  // A tag whose name the Standard reads as other than "link" (gumbo names
  // "<link\0x>" by its text before the NUL) is no match.
  if (text.size() < 6 || !ascii_iequals(text.substr(1, 4), "link") ||
      std::string_view("\t\n\f\r />").find(text[5]) == std::string_view::npos) {
    return std::nullopt;
  }
  const LinkTagAttributes tag = read_link_tag(text);
  if (!tag.rel) return std::nullopt;
  const auto rel = attribute_value(*tag.rel);
  if (!rel) return std::unexpected(rel.error());
  const bool matches =
      element.tag_namespace == GUMBO_NAMESPACE_HTML ? ascii_iequals(*rel, "canonical") : *rel == "canonical";
  if (!matches) return std::nullopt;
  CanonicalLink link;
  if (tag.href) {
    auto href = attribute_value(*tag.href);
    if (!href) return std::unexpected(href.error());
    link.href = std::move(*href);
  }
  return link;
}

// The first canonical link in document order (pre-order). Template contents are not
// part of the document, so the children of a <template> are not visited (gumbo gives
// a template node a type of its own).
MatchResult first_match(const GumboOutput& output, const ParserInput& input) {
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
    if (node->v.element.tag == GUMBO_TAG_LINK) {
      MatchResult match = match_link(node, input);
      if (!match || *match) return match;
    }
    if (node->v.element.children.length > 0) stack.emplace_back(&node->v.element.children, 0U);
  }
  return std::nullopt;
}

CanonicalLinkResult parse_for_canonical_link(std::string_view html, std::size_t memory_limit, std::size_t node_limit) {
  const ParserInput input(html);
  ParseMemory memory(memory_limit, node_limit);
  const GumboOutput* output = memory.run_parser(kGumboDefaultOptions, input.for_parser());
  if (output == nullptr) return std::unexpected(parse_failure(memory));
  return first_match(*output, input);
}

// Steps 1 and 2 of find_first_canonical_link: the answer when they give it.
std::optional<std::optional<CanonicalLink>> canonical_link_without_parse(std::string_view html) {
  // 1. The opening of the page, read without a tree, when it holds only head content.
  if (std::optional<std::optional<CanonicalLink>> decided = scan_head_for_canonical_link(html)) return decided;
  // 2. No tag in the text can make a canonical link: no parse needed.
  if (!may_hold_canonical_link(html)) return std::optional<std::optional<CanonicalLink>>(std::in_place);
  return std::nullopt;
}

// The text the parser is given for a page: the page with its runs of plain text
// shortened (shorten_text_for_parse), when that saves at least a quarter of it; gumbo
// spends 50 to 140 ns on every character of text. nullopt: the page itself.
std::optional<std::string> shortened_for_parse(std::string_view html) {
  std::string shorter = shorten_text_for_parse(html);
  if (shorter.size() > html.size() - html.size() / 4) return std::nullopt;
  return shorter;
}

// The budget `text`, the parser's input for a page of `page_size` bytes, is over.
std::optional<ResolverError> over_budget(std::string_view text, std::size_t page_size) {
  const MarkupCensus census = take_markup_census(text, kParseStartTagBudget);
  const auto over = [](std::size_t budget, std::string_view what) {
    return ResolverError::parse("the page needs a full parse and holds more than " + std::to_string(budget) + " " +
                                std::string(what) + ", the parser's budget");
  };
  if (census.possible_start_tags > kParseStartTagBudget) return over(kParseStartTagBudget, "possible start tags");
  if (census.most_attributes_in_a_tag > kParseTagAttributeBudget) {
    return over(kParseTagAttributeBudget, "possible attributes in one tag");
  }
  if (census.possible_attributes > kParseAttributeBudget) return over(kParseAttributeBudget, "possible attributes");
  // Both counts are bounded here (start tags by the budget, end tags by the size of
  // the text), so the products cannot overflow. The text the parser reads is what its
  // searches cost; the budget is the page's.
  const std::size_t text_walk =
      census.possible_formatting_tags == 0 ? 0 : census.possible_start_tags * (text.size() / kParseWalkTextDivisor);
  const std::size_t walk =
      (census.possible_start_tags + census.possible_end_tags) * census.possible_start_tags + text_walk;
  const std::size_t walk_budget = std::max(kParseWalkStepsFloor, kParseWalkStepsPerByte * page_size);
  if (walk > walk_budget) {
    return ResolverError::parse("the page needs a full parse and its " + std::to_string(census.possible_start_tags) +
                                " possible start tags and " + std::to_string(census.possible_end_tags) +
                                " possible end tags may cost the parser's searches " + std::to_string(walk) +
                                " steps, over their budget of " + std::to_string(kParseWalkStepsPerByte) +
                                " per byte of the page (" + std::to_string(walk_budget) + ")");
  }
  return std::nullopt;
}

// The parse of `text`, the parser's input for a page of `page_size` bytes, within the
// memory allowance and the node budget of the page.
CanonicalLinkResult parse_within_budget(std::string_view text, std::size_t page_size) {
  return parse_for_canonical_link(text, text.size() + kParseMemoryAllowance, parse_node_budget(page_size));
}

// Step 3: the full parse, within its budget, decided before the parser starts.
CanonicalLinkResult canonical_link_by_parse(std::string_view html) {
  const std::optional<std::string> shorter = shortened_for_parse(html);
  const std::string_view text = shorter ? std::string_view(*shorter) : html;
  if (std::optional<ResolverError> over = over_budget(text, html.size())) return std::unexpected(std::move(*over));
  return parse_within_budget(text, html.size());
}

ResolverError out_of_memory_reading() { return ResolverError::parse("out of memory while reading the page"); }

// The channel ID a page names, once its first canonical link is known.
ChannelIdResult channel_id_from(const std::optional<CanonicalLink>& link, std::string_view body_text) {
  if (link && link->href) {
    if (const auto id = channel_path_re().find_group1(*link->href)) return std::string(*id);
  }
  if (const auto id = channel_id_json_re().find_group1(body_text)) return std::string(*id);
  return std::nullopt;
}

}  // namespace

std::optional<ResolverError> over_parse_budget(std::string_view html) {
  const std::optional<std::string> shorter = shortened_for_parse(html);
  return over_budget(shorter ? std::string_view(*shorter) : html, html.size());
}

CanonicalLinkResult first_canonical_link_parse_within_budget(std::string_view html) {
  return parse_within_budget(html, html.size());
}

std::optional<CanonicalLink> first_canonical_link_full_parse(std::string_view html) {
  constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1) / 2;
  auto result = parse_for_canonical_link(html, kUnlimited, kUnlimited);
  if (!result) throw std::bad_alloc();  // the reference has no budget; only malloc can fail
  return std::move(*result);
}

CanonicalLinkResult find_first_canonical_link(std::string_view html) {
  try {
    if (std::optional<std::optional<CanonicalLink>> decided = canonical_link_without_parse(html)) {
      return std::move(*decided);
    }
    return canonical_link_by_parse(html);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_reading());
  }
}

// The patterns read ill-formed UTF-8 as text that matches nothing, just as the U+FFFD
// of the decoded text would; likewise the scan and the HTML parser read such bytes as
// characters that are not markup. So the raw bytes of a page give the same answer as
// its decoded text, without a decoding pass over the whole page.
std::optional<ChannelIdResult> read_channel_id_without_parse(std::string_view body_text) {
  try {
    std::optional<std::optional<CanonicalLink>> link = canonical_link_without_parse(body_text);
    if (!link) return std::nullopt;
    return channel_id_from(*link, body_text);
  } catch (const std::bad_alloc&) {
    return ChannelIdResult(std::unexpected(out_of_memory_reading()));
  }
}

ChannelIdResult read_channel_id_by_parse(std::string_view body_text) {
  try {
    CanonicalLinkResult link = canonical_link_by_parse(body_text);
    if (!link) return std::unexpected(std::move(link.error()));
    return channel_id_from(*link, body_text);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_reading());
  }
}

ChannelIdResult read_channel_id(std::string_view body_text) {
  if (std::optional<ChannelIdResult> decided = read_channel_id_without_parse(body_text)) return std::move(*decided);
  return read_channel_id_by_parse(body_text);
}

std::optional<std::string> extract_channel_id(std::string_view body_text) {
  ChannelIdResult id = read_channel_id(body_text);
  if (!id) return std::nullopt;
  return std::move(*id);
}

}  // namespace solvane::local_resolver
