#include "local_resolver/canonical_scan.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "text/ascii.h"
#include "text/utf8.h"

namespace solvane::local_resolver {
namespace {

using text::ascii_iequals;
using text::ascii_lower;

constexpr std::size_t npos = std::string_view::npos;

// White space after the input stream's newline normalisation (CR is read as LF).
constexpr bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_with_ci(std::string_view s, std::size_t pos, std::string_view lower) {
  return pos <= s.size() && s.size() - pos >= lower.size() && ascii_iequals(s.substr(pos, lower.size()), lower);
}

struct TagAttributes {
  std::size_t end = npos;                 // one past the ">"; npos when the text ends inside the tag
  std::optional<RawAttributeValue> rel;   // the value of the first "rel", as written
  std::optional<RawAttributeValue> href;  // the value of the first "href", as written
};

// The tokenizer's tag states, from tag open to the ">" that ends the tag, as one step
// per character (scan_tag reads one tag with them, take_markup_census follows every
// possible tag at once). Reconsuming steps are folded in: from the
// after-attribute-name, after-quoted-value and self-closing states, a character that
// starts a name goes straight to the attribute name state.
enum class TagState : unsigned char {
  TagOpen,
  TagName,
  BeforeName,
  Name,
  AfterName,
  BeforeValue,
  DoubleQuoted,
  SingleQuoted,
  Unquoted,
  AfterQuoted,
  SelfClosing,
  Count
};
constexpr std::size_t kTagStates = static_cast<std::size_t>(TagState::Count);

struct TagStep {
  TagState next;
  bool new_attribute = false;
  bool ends_tag = false;
};

TagStep step_tag(TagState state, char c) {
  const bool space = is_space(c);
  switch (state) {
    case TagState::TagOpen: return {TagState::TagName};  // the letter after "<"
    case TagState::TagName:
      if (space) return {TagState::BeforeName};
      if (c == '/') return {TagState::SelfClosing};
      if (c == '>') return {state, false, true};
      return {state};
    case TagState::BeforeName:
      if (space) return {state};
      if (c == '/') return {TagState::SelfClosing};
      if (c == '>') return {state, false, true};
      return {TagState::Name, true};
    case TagState::Name:
      if (space) return {TagState::AfterName};
      if (c == '/') return {TagState::SelfClosing};
      if (c == '>') return {state, false, true};
      if (c == '=') return {TagState::BeforeValue};
      return {state};
    case TagState::AfterName:
      if (space) return {state};
      if (c == '/') return {TagState::SelfClosing};
      if (c == '>') return {state, false, true};
      if (c == '=') return {TagState::BeforeValue};
      return {TagState::Name, true};
    case TagState::BeforeValue:
      if (space) return {state};
      if (c == '"') return {TagState::DoubleQuoted};
      if (c == '\'') return {TagState::SingleQuoted};
      if (c == '>') return {state, false, true};
      return {TagState::Unquoted};
    case TagState::DoubleQuoted: return {c == '"' ? TagState::AfterQuoted : state};
    case TagState::SingleQuoted: return {c == '\'' ? TagState::AfterQuoted : state};
    case TagState::Unquoted:
      if (space) return {TagState::BeforeName};
      if (c == '>') return {state, false, true};
      return {state};
    case TagState::AfterQuoted:
    case TagState::SelfClosing:
      if (space) return {TagState::BeforeName};
      if (c == '/') return {TagState::SelfClosing};
      if (c == '>') return {state, false, true};
      return {TagState::Name, true};
    case TagState::Count: break;
  }
  return {state};
}

// Follows the tokenizer's states from the end of a tag name (before-attribute-name
// state) to the ">" that ends the tag, noting the attributes that matter here. A
// later attribute of the same name is dropped by the tokenizer, so the first counts.
TagAttributes scan_tag(std::string_view s, std::size_t pos) {
  TagAttributes out;
  TagState state = TagState::BeforeName;
  std::size_t name_begin = 0;
  std::size_t name_end = 0;
  std::size_t value_begin = npos;  // npos while the attribute has no value
  char quote = 0;

  // Ends the attribute being read; its value (if it has one) ends at `value_end`.
  auto finish_attribute = [&](std::size_t value_end) {
    const std::string_view name = s.substr(name_begin, name_end - name_begin);
    const std::size_t begin = value_begin == npos ? value_end : value_begin;
    const RawAttributeValue value{s.substr(begin, value_end - begin), quote};
    value_begin = npos;
    quote = 0;
    if (ascii_iequals(name, "rel")) {
      if (!out.rel) out.rel = value;
    } else if (ascii_iequals(name, "href")) {
      if (!out.href) out.href = value;
    }
  };

  const std::size_t n = s.size();
  for (std::size_t i = pos; i < n; ++i) {
    const char c = s[i];
    const TagStep step = step_tag(state, c);
    const bool leaves = step.ends_tag || step.next != state;
    switch (state) {
      case TagState::Name:  // the name ends; "/" and ">" also end the attribute
        if (leaves) name_end = i;
        if (step.ends_tag || step.next == TagState::SelfClosing) finish_attribute(i);
        break;
      case TagState::AfterName:  // an attribute without a value, unless "=" follows
        if (step.ends_tag || step.next == TagState::SelfClosing || step.new_attribute) finish_attribute(i);
        break;
      case TagState::BeforeValue:
        if (step.ends_tag) {
          finish_attribute(i);  // missing value: the attribute is empty
        } else if (step.next == TagState::DoubleQuoted || step.next == TagState::SingleQuoted) {
          value_begin = i + 1;
          quote = c;
        } else if (step.next == TagState::Unquoted) {
          value_begin = i;
        }
        break;
      case TagState::DoubleQuoted:
      case TagState::SingleQuoted:
      case TagState::Unquoted:
        if (leaves) finish_attribute(i);
        break;
      default: break;
    }
    if (step.new_attribute) name_begin = i;
    if (step.ends_tag) {
      out.end = i + 1;
      return out;
    }
    state = step.next;
  }
  return out;
}

// The end of a tag name that starts at `pos`: the first white space, "/" or ">".
std::size_t tag_name_end(std::string_view s, std::size_t pos) {
  while (pos < s.size() && !is_space(s[pos]) && s[pos] != '/' && s[pos] != '>') ++pos;
  return pos;
}

struct StartTag {
  std::string name;  // lower-cased, as the tokenizer makes it
  TagAttributes attributes;
};

// The start tag whose "<" is at `pos` (an ASCII letter follows it).
StartTag read_start_tag(std::string_view s, std::size_t pos) {
  const std::size_t name_end = tag_name_end(s, pos + 1);
  StartTag tag{std::string(s.substr(pos + 1, name_end - pos - 1)), scan_tag(s, name_end)};
  for (char& ch : tag.name) ch = ascii_lower(ch);
  return tag;
}

// One past the end of the comment whose "<!--" ends at `pos`, or npos when the text
// ends inside it. The comment states end a comment at ">" right after the opening
// "<!--" or "<!---", and otherwise at the first "-->" or "--!>" from `pos` on.
std::size_t comment_end(std::string_view s, std::size_t pos) {
  if (pos < s.size() && s[pos] == '>') return pos + 1;
  if (pos + 1 < s.size() && s[pos] == '-' && s[pos + 1] == '>') return pos + 2;
  for (std::size_t i = pos; (i = s.find("--", i)) != npos; ++i) {
    if (i + 2 < s.size() && s[i + 2] == '>') return i + 3;
    if (i + 3 < s.size() && s[i + 2] == '!' && s[i + 3] == '>') return i + 4;
  }
  return npos;
}

// One past the first ">" from `pos`, or npos: where a doctype or a bogus comment
// ends (every state of both ends the token at ">").
std::size_t past_next_gt(std::string_view s, std::size_t pos) {
  const std::size_t gt = s.find('>', pos);
  return gt == npos ? npos : gt + 1;
}

// One past the end of the markup whose "<" is at `pos`, followed by "!", "?" or "/",
// in the tokenizer's data state in HTML content: a comment, a doctype, a bogus comment
// (also "<![CDATA["), an end tag, or "</>", which is dropped. npos when the text ends
// inside it ("</" at the end is text, and nothing follows).
std::size_t markup_end(std::string_view s, std::size_t pos) {
  const char next = s[pos + 1];
  if (next == '!' && s.compare(pos + 2, 2, "--") == 0) return comment_end(s, pos + 4);
  if (next != '/') return past_next_gt(s, pos + 2);
  if (pos + 2 >= s.size()) return npos;
  const char first = s[pos + 2];
  if (first == '>') return pos + 3;
  return is_alpha(first) ? scan_tag(s, tag_name_end(s, pos + 2)).end : past_next_gt(s, pos + 2);
}

// One past the end tag that closes the text content of a <name> element (RCDATA,
// RAWTEXT or script data) that starts at `pos`: "</" + name in any case followed by
// white space, "/" or ">", then the rest of the tag. npos when the text ends first
// (all of the rest is then text, or an end tag that is dropped); nullopt when, in a
// script, "<!--" comes first (it switches to the escaped states).
std::optional<std::size_t> text_content_end(std::string_view s, std::size_t pos, std::string_view name, bool script) {
  const std::size_t n = s.size();
  while (pos < n) {
    const void* hit = std::memchr(s.data() + pos, '<', n - pos);
    if (hit == nullptr) return npos;
    const auto lt = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    pos = lt + 1;
    if (script && s.compare(pos, 3, "!--") == 0) return std::nullopt;
    if (pos >= n || s[pos] != '/' || !starts_with_ci(s, pos + 1, name)) continue;
    const std::size_t after = pos + 1 + name.size();
    if (after >= n) return npos;
    if (!is_space(s[after]) && s[after] != '/' && s[after] != '>') continue;
    return scan_tag(s, after).end;  // npos when the text ends inside the tag
  }
  return npos;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

// Start tags after which the tokenizer's state depends on the tree: the tree builder
// may switch it to RCDATA, RAWTEXT, script data or PLAINTEXT for these elements, or
// not (in foreign content, a frameset, a select).
bool tokenizer_state_may_follow_tree(std::string_view name) {
  return is_one_of(
      name, {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes", "noscript", "plaintext"});
}

// Whether the "<" at `pos` opens markup in the data state: a tag, an end tag, a
// comment, a doctype or a bogus comment (else it is a character).
bool opens_markup(std::string_view s, std::size_t pos) {
  if (pos + 1 >= s.size()) return false;
  const char next = s[pos + 1];
  return is_alpha(next) || next == '!' || next == '/' || next == '?';
}

// A character of text that the tree builder treats like the one before it (see
// shorten_text_for_parse).
bool is_plain_text(std::string_view s, std::size_t pos) {
  const char c = s[pos];
  if (c == '<') return pos + 1 < s.size() && !opens_markup(s, pos);
  return c > ' ' && c < '\x7f' && c != '&';
}

}  // namespace

std::string shorten_text_for_parse(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  std::size_t pos = 0;
  while (pos < n) {
    if (s[pos] == '<' && opens_markup(s, pos)) {
      std::size_t end = npos;
      if (s.compare(pos + 1, 8, "![CDATA[") == 0) {
        // A CDATA section in foreign content, a bogus comment elsewhere: which one
        // depends on the tree.
      } else if (!is_alpha(s[pos + 1])) {
        end = markup_end(s, pos);
      } else {
        const StartTag tag = read_start_tag(s, pos);
        end = tag.attributes.end;
        if (end != npos && tokenizer_state_may_follow_tree(tag.name)) end = npos;
      }
      if (end == npos) break;  // the rest is copied as it is
      out.append(s.substr(pos, end - pos));
      pos = end;
      continue;
    }
    if (!is_plain_text(s, pos)) {
      out.push_back(s[pos++]);
      continue;
    }
    std::size_t end = pos + 1;
    while (end < n && is_plain_text(s, end)) ++end;
    // Right after a "&" the run may be a character reference's name or number: whole.
    const bool after_ampersand = pos > 0 && s[pos - 1] == '&';
    out.append(s.substr(pos, after_ampersand ? end - pos : 1));
    pos = end;
  }
  out.append(s.substr(pos));
  return out;
}

bool RawAttributeValue::is_literal() const { return text.find_first_of(std::string_view("&\r\0", 3)) == npos; }

bool may_hold_canonical_link(std::string_view s) {
  // The first "<link" tag opening; every later tag and its values lie after it.
  const std::size_t n = s.size();
  std::size_t from = 0;
  std::size_t after = npos;
  while (from < n) {
    const void* hit = std::memchr(s.data() + from, '<', n - from);
    if (hit == nullptr) return false;
    const auto lt = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    from = lt + 1;
    if (lt + 5 >= n) return false;  // "<link" and one more character do not fit
    if (starts_with_ci(s, lt + 1, "link") && (is_space(s[lt + 5]) || s[lt + 5] == '/' || s[lt + 5] == '>')) {
      after = lt + 5;
      break;
    }
  }
  if (after == npos) return false;
  // A "rel" value that is "canonical" once read holds that word as written, or a "&".
  for (std::size_t i = after; i < n; ++i) {
    const char c = s[i];
    if (c == '&') return true;
    if ((c == 'c' || c == 'C') && starts_with_ci(s, i, "canonical")) return true;
  }
  return false;
}

namespace {

// Whether the start tag whose name begins at `at` names a formatting element. Only
// the first seven bytes are read (the longest such name has six), so every tag costs
// the same however long its name.
bool names_formatting_element(std::string_view s, std::size_t at) {
  char name[8];
  std::size_t length = 0;
  for (; at < s.size() && std::string_view("\t\n\f\r />").find(s[at]) == std::string_view::npos; ++at) {
    if (length == 7) return false;
    name[length++] = text::ascii_lower(s[at]);
  }
  return is_one_of(std::string_view(name, length),
                   {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

}  // namespace

MarkupCensus take_markup_census(std::string_view s, std::size_t stop_after_tags) {
  // The possible tags being followed, at most one group per state: how many tags
  // reached that state here, and the most attributes any of them has met so far.
  struct Group {
    TagState state;
    std::size_t tags;
    std::size_t attributes;
  };
  Group groups[kTagStates + 1];
  std::size_t active = 0;
  MarkupCensus census;
  auto finish = [&census](const Group& g) {
    census.most_attributes_in_a_tag = std::max(census.most_attributes_in_a_tag, g.attributes);
    census.possible_attributes += g.tags * g.attributes;
  };
  // Adds a group, merging it into the one in the same state if there is one.
  auto add = [&groups, &active](const Group& g) {
    for (std::size_t k = 0; k < active; ++k) {
      if (groups[k].state == g.state) {
        groups[k].tags += g.tags;
        groups[k].attributes = std::max(groups[k].attributes, g.attributes);
        return;
      }
    }
    groups[active++] = g;
  };
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (active == 0) {
      const void* hit = std::memchr(s.data() + i, '<', n - i);
      if (hit == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
    } else if (active == 1 &&
               (groups[0].state == TagState::DoubleQuoted || groups[0].state == TagState::SingleQuoted)) {
      // Inside one quoted value nothing changes before its quote or the next "<".
      const char quote = groups[0].state == TagState::DoubleQuoted ? '"' : '\'';
      const std::size_t stop = s.find_first_of(quote == '"' ? std::string_view("\"<") : std::string_view("'<"), i);
      if (stop == npos) break;
      i = stop;
    }
    const char c = s[i];
    if (active != 0) {
      Group stepped[kTagStates + 1];
      std::size_t count = 0;
      for (std::size_t k = 0; k < active; ++k) {
        const TagStep step = step_tag(groups[k].state, c);
        const Group g{step.next, groups[k].tags, groups[k].attributes + (step.new_attribute ? 1 : 0)};
        if (step.ends_tag) {
          finish(g);
        } else {
          stepped[count++] = g;
        }
      }
      active = 0;
      for (std::size_t k = 0; k < count; ++k) add(stepped[k]);
    }
    if (c == '<' && i + 1 < n && is_alpha(s[i + 1])) {
      if (++census.possible_start_tags > stop_after_tags) return census;
      if (names_formatting_element(s, i + 1)) ++census.possible_formatting_tags;
      add(Group{TagState::TagOpen, 1, 0});
    } else if (c == '<' && i + 2 < n && s[i + 1] == '/' && is_alpha(s[i + 2])) {
      ++census.possible_end_tags;
    }
  }
  for (std::size_t k = 0; k < active; ++k) finish(groups[k]);
  return census;
}

LinkTagAttributes read_link_tag(std::string_view tag) {
  if (tag.empty() || tag[0] != '<') return {};
  const TagAttributes attributes = scan_tag(tag, tag_name_end(tag, 1));
  return {attributes.rel, attributes.href};
}

namespace {

using Decision = std::optional<std::optional<CanonicalLink>>;

// Start tags after which the body scan hands over to the parser: the table elements
// (foster parenting), template (contents outside the document), foreign content,
// select, frameset and frame (a frameset removes the body), and the elements that put
// a scope marker in the list of formatting elements. Formatting elements are read on:
// the adoption agency and their re-opening move and create nodes, but never change
// the document order of the elements already there (see the README).
bool body_needs_parser(std::string_view name) {
  return is_one_of(name, {"table", "caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr",
                          "template", "svg", "math", "select", "frameset", "frame", "applet", "marquee", "object"});
}

// A canonical link start tag met where its element is appended to the current node:
// the answer when its values are plain, else a hand-over.
Decision link_answer(const TagAttributes& tag) {
  CanonicalLink link;
  if (tag.href) {
    if (!tag.href->is_literal()) return std::nullopt;
    // The parser reads the page as UTF-8, each ill-formed sequence as U+FFFD.
    link.href.emplace(text::decode_utf8_lossy(tag.href->text));
  }
  return std::optional<CanonicalLink>(std::move(link));
}

// Reads on from `pos`, where the tree builder is "in body" (or in a mode that hands
// every token that matters to "in body"), as long as every element the page makes is
// inserted at the end of the document: nothing is foster-parented or put into template
// contents, and formatting elements only move and re-open elements in ways that keep
// their order (see the README for why the first canonical link met is then the
// document's first). `frameset_ok` is the frameset-ok flag as far as it
// is known to be "ok"; a canonical link met while it may still be "ok" is left to the
// parser, since a later <frameset> would remove the body.
Decision scan_body(std::string_view s, std::size_t pos, bool frameset_ok) {
  const Decision no_link{std::optional<CanonicalLink>()};
  const std::size_t n = s.size();
  while (pos < n) {
    if (s[pos] != '<') {
      const void* hit = std::memchr(s.data() + pos, '<', n - pos);
      const std::size_t end = hit == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
      // A character other than white space sets the flag to "not ok"; a NUL is
      // dropped and a character reference may be white space, so neither counts
      // (a reference is taken to run over every letter, digit and "#" after its "&",
      // and a ";").
      for (std::size_t i = pos; frameset_ok && i < end; ++i) {
        const char c = s[i];
        if (c == '&') {
          while (i + 1 < end && (is_alpha(s[i + 1]) || (s[i + 1] >= '0' && s[i + 1] <= '9') || s[i + 1] == '#')) ++i;
          if (i + 1 < end && s[i + 1] == ';') ++i;
        } else if (!is_space(c) && c != '\0') {
          frameset_ok = false;
        }
      }
      pos = end;
      continue;
    }
    if (pos + 1 >= n) return no_link;  // a last "<" is text
    const char next = s[pos + 1];
    if (next == '!' || next == '?' || next == '/') {
      // Comments, a doctype (ignored here), bogus comments; an end tag only pops
      // elements here, or inserts a <p> or <br> at the current node.
      const std::size_t end = markup_end(s, pos);
      if (end == npos) return no_link;
      pos = end;
      continue;
    }
    if (!is_alpha(next)) {  // "<" as text
      frameset_ok = false;
      ++pos;
      continue;
    }
    const auto [name, tag] = read_start_tag(s, pos);
    if (tag.end == npos) return no_link;  // a tag the text ends in is dropped
    pos = tag.end;
    if (name == "link") {
      if (!tag.rel) continue;
      if (!tag.rel->is_literal()) return std::nullopt;
      if (!ascii_iequals(tag.rel->text, "canonical")) continue;
      if (frameset_ok) return std::nullopt;
      return link_answer(tag);
    }
    if (body_needs_parser(name)) return std::nullopt;
    if (name == "plaintext") return no_link;  // the rest of the page is text
    if (is_one_of(name, {"script", "style", "title", "noframes", "textarea", "xmp", "iframe", "noembed"})) {
      const std::optional<std::size_t> end = text_content_end(s, pos, name, name == "script");
      if (!end) return std::nullopt;
      if (*end == npos) return no_link;
      pos = *end;
    }
  }
  return no_link;
}

}  // namespace

std::optional<std::optional<CanonicalLink>> scan_head_for_canonical_link(std::string_view s) {
  // Once the text ends inside a construct (a comment, a doctype, a tag, the text of a
  // script, style or title), no token follows it: everything before was head
  // content, so the document has no canonical link.
  const std::optional<std::optional<CanonicalLink>> kNoLink{std::optional<CanonicalLink>()};
  // Insertion modes met on the way: "initial", "before html" and "before head" (all
  // Before here; white space is dropped, comments and a doctype change no element),
  // "in head" and "in head noscript" (with scripting disabled, as the parser runs).
  // "after head" (AfterHead; the head's content may still grow). A token that opens
  // the body hands over to scan_body, which reads it again.
  enum class Mode { Before, InHead, InNoscript, AfterHead };
  Mode mode = Mode::Before;
  bool seen_html = false;
  const std::size_t n = s.size();
  std::size_t pos = 0;
  while (pos < n) {
    const char c = s[pos];
    if (is_space(c)) {
      ++pos;
      continue;
    }
    // Text opens the body (from "in head noscript" by way of "in head"), but a
    // character reference may be white space, which stays in the head.
    if (c == '&') return std::nullopt;
    if (c != '<') return scan_body(s, pos, true);
    if (pos + 1 >= n) return kNoLink;  // a last "<" is text, and no token follows
    const char next = s[pos + 1];
    if (next == '!') {
      if (s.compare(pos + 2, 2, "--") == 0) {
        pos = comment_end(s, pos + 4);
      } else {
        pos = past_next_gt(s, pos + 2);  // a doctype (ignored outside "initial") or a bogus comment
      }
      if (pos == npos) return kNoLink;  // the comment or doctype runs to the end
      continue;
    }
    if (next == '/') {
      if (pos + 2 >= n) return kNoLink;  // "</" at the end is text
      if (!is_alpha(s[pos + 2])) return std::nullopt;
      const std::size_t name_end = tag_name_end(s, pos + 2);
      std::string name(s.substr(pos + 2, name_end - pos - 2));
      for (char& ch : name) ch = ascii_lower(ch);
      const std::size_t end = scan_tag(s, name_end).end;
      if (end == npos) return kNoLink;  // a tag the text ends in is dropped
      // These end tags change the insertion mode; any other is ignored in all four.
      if (mode == Mode::InNoscript && name == "noscript") {
        mode = Mode::InHead;
      } else if (mode != Mode::InNoscript && name == "head" && mode != Mode::AfterHead) {
        mode = Mode::AfterHead;  // the head is implied first when missing
      } else if (mode != Mode::InNoscript && is_one_of(name, {"body", "html", "br"})) {
        return scan_body(s, pos, true);  // by way of "after head", which opens the body
      } else if (is_one_of(name, {"head", "body", "html", "br", "template"})) {
        return std::nullopt;
      }
      pos = end;
      continue;
    }
    if (!is_alpha(next)) return std::nullopt;
    const std::size_t tag_begin = pos;
    const auto [name, tag] = read_start_tag(s, pos);
    if (tag.end == npos) return kNoLink;  // a tag the text ends in is dropped
    pos = tag.end;

    if (mode == Mode::Before) {
      if (name == "html" && !seen_html) {
        seen_html = true;
        continue;
      }
      if (name == "head") {
        mode = Mode::InHead;
        continue;
      }
      // Any head element implies <html> and <head> and is then read in the head.
      if (is_one_of(name, {"base", "basefont", "bgsound", "link", "meta", "title", "noframes", "style", "script",
                           "noscript"})) {
        mode = Mode::InHead;
      }
    }
    const bool head_content =
        is_one_of(name, {"base", "basefont", "bgsound", "link", "meta", "title", "noframes", "style", "script"}) ||
        (name == "noscript" && (mode == Mode::InHead || mode == Mode::InNoscript));
    if (!head_content || (mode == Mode::InNoscript && is_one_of(name, {"base", "title", "script"}))) {
      // <body> opens the body with the frameset-ok flag "not ok"; <html> and <head>
      // are ignored or leave the question to the parser; every other start tag
      // opens the body and is read again there (from "in head noscript" too, by way
      // of "in head"). <frameset> and <template> need the parser.
      if (name == "body") return scan_body(s, pos, false);
      if (mode != Mode::InNoscript && name == "html") continue;
      if (is_one_of(name, {"html", "head", "frameset", "template", "base", "title", "script"})) return std::nullopt;
      return scan_body(s, tag_begin, true);
    }

    const bool in_noscript = mode == Mode::InNoscript;
    if (is_one_of(name, {"base", "basefont", "bgsound", "meta"})) continue;
    if (name == "link") {
      // Values with character references, NUL or CR are left to the parser.
      if (!tag.rel) continue;
      if (!tag.rel->is_literal()) return std::nullopt;
      if (!ascii_iequals(tag.rel->text, "canonical")) continue;
      return link_answer(tag);
    }
    if (is_one_of(name, {"style", "noframes"}) || (!in_noscript && is_one_of(name, {"title", "script"}))) {
      const std::optional<std::size_t> end = text_content_end(s, pos, name, name == "script");
      if (!end) return std::nullopt;
      if (*end == npos) return kNoLink;  // text to the end of the page
      pos = *end;
      continue;
    }
    if (name == "noscript" && !in_noscript) {
      mode = Mode::InNoscript;
      continue;
    }
    return std::nullopt;
  }
  // The text ended with nothing but head content: the document has no canonical link.
  return std::optional<CanonicalLink>();
}

}  // namespace solvane::local_resolver
