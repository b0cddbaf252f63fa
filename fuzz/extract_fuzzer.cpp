// Extraction's shortcuts against the full parse: whatever way find_first_canonical_link
// takes (the scan of the page's opening, the test for a possible canonical link, the
// bounded parse of the page with its plain text shortened), its answer is that of a
// parse of the whole document. A failure is allowed only where the page is over the
// parser's budget.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "local_resolver/canonical_scan.h"
#include "local_resolver/extract.h"

namespace lr = solvane::local_resolver;

namespace {

bool same(const std::optional<lr::CanonicalLink>& a, const std::optional<lr::CanonicalLink>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->href == b->href;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::optional<lr::CanonicalLink> reference = lr::first_canonical_link_full_parse(html);

  if (const auto decided = lr::scan_head_for_canonical_link(html); decided && !same(*decided, reference)) {
    __builtin_trap();
  }
  if (!lr::may_hold_canonical_link(html) && reference) __builtin_trap();
  // The text the parser may be given in place of the page makes the same answer.
  if (!same(lr::first_canonical_link_full_parse(lr::shorten_text_for_parse(html)), reference)) __builtin_trap();

  const lr::CanonicalLinkResult found = lr::find_first_canonical_link(html);
  if (found) {
    if (!same(*found, reference)) __builtin_trap();
  } else if (found.error().detail.find("budget") == std::string_view::npos) {
    __builtin_trap();
  }
  return 0;
}
