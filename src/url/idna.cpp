// domain to ASCII: UTS #46 ToASCII through ICU, with the options the URL Standard sets.
#include "text/ascii.h"
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

namespace solvane::url {
namespace {

// CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// Transitional_Processing=false; UseSTD3ASCIIRules follows be_strict.
// ICU's IDNA objects are immutable after creation and safe to share between threads.
struct IdnaHandles {
  UIDNA* lenient = nullptr;
  UIDNA* strict = nullptr;
  IdnaHandles() {
    constexpr std::uint32_t options =
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    UErrorCode status = U_ZERO_ERROR;
    lenient = uidna_openUTS46(options, &status);
    if (U_FAILURE(status)) lenient = nullptr;
    status = U_ZERO_ERROR;
    strict = uidna_openUTS46(options | UIDNA_USE_STD3_RULES, &status);
    if (U_FAILURE(status)) strict = nullptr;
  }
  ~IdnaHandles() {
    if (lenient != nullptr) uidna_close(lenient);
    if (strict != nullptr) uidna_close(strict);
  }
  IdnaHandles(const IdnaHandles&) = delete;
  IdnaHandles& operator=(const IdnaHandles&) = delete;
};

const IdnaHandles& idna_handles() {
  static const IdnaHandles handles;
  return handles;
}

// ICU checks the hyphen rules unconditionally; the Standard turns CheckHyphens off.
constexpr std::uint32_t kHyphenErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
// ICU always reports the DNS length rules; the Standard asks for them (VerifyDnsLength) only when strict.
constexpr std::uint32_t kDnsLengthErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

UrlError domain_error(const char* name) { return UrlError{UrlErrorKind::InvalidDomain, name}; }

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::expected<std::string, UrlError> check_forbidden(std::string result) {
  if (result.empty()) return std::unexpected(domain_error("domain-to-ASCII"));
  for (char c : result) {
    if (detail::is_forbidden_domain_code_point(c)) return std::unexpected(domain_error("domain-invalid-code-point"));
  }
  return result;
}

// UTS #46 ToASCII; nullopt when it reports an error the Standard does not ignore.
std::optional<std::string> icu_to_ascii(std::string_view domain, bool be_strict) {
  const IdnaHandles& handles = idna_handles();
  const UIDNA* idna = be_strict ? handles.strict : handles.lenient;
  if (idna == nullptr) return std::nullopt;
  if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;

  const auto length = static_cast<int32_t>(domain.size());
  std::array<char, 256> stack_buffer{};
  std::string heap_buffer;
  char* dest = stack_buffer.data();
  auto capacity = static_cast<int32_t>(stack_buffer.size());
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, dest, capacity, &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    heap_buffer.resize(static_cast<std::size_t>(written));
    dest = heap_buffer.data();
    capacity = written;
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    written = uidna_nameToASCII_UTF8(idna, domain.data(), length, dest, capacity, &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  std::uint32_t errors = info.errors;
  errors &= ~kHyphenErrors;
  if (!be_strict) errors &= ~kDnsLengthErrors;
  if (errors != 0) return std::nullopt;
  return std::string(dest, static_cast<std::size_t>(written));
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain, bool be_strict) {
  // For an ASCII domain that is not checked strictly the outcome is the ASCII
  // lowercase domain whatever ToASCII says: UTS #46 maps only A-Z among ASCII
  // code points (UseSTD3ASCIIRules is false, so every other ASCII code point is
  // valid), leaves "xn--" labels as they are and converts no ASCII label, so a
  // success yields the lowercase domain; and a failure on an ASCII domain falls
  // back to that same lowercase domain. The forbidden code point check follows
  // in both cases. ICU is therefore skipped for ASCII input.
  if (!be_strict && is_ascii(domain)) {
    std::string lower(domain);
    for (char& c : lower) c = text::ascii_lower(c);
    return check_forbidden(std::move(lower));
  }
  auto result = icu_to_ascii(domain, be_strict);
  if (!result) return std::unexpected(domain_error("domain-to-ASCII"));
  return check_forbidden(std::move(*result));
}

}  // namespace solvane::url
