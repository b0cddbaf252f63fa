// The basic URL parser of the URL Standard, without URL or state override.
//
// The parser runs on the UTF-8 bytes of the input after invalid sequences have
// been replaced by U+FFFD. Every decision of the state machine is about ASCII
// code points, and UTF-8 percent-encoding a non-ASCII code point encodes each
// of its bytes, so stepping through bytes one at a time gives the same result
// as stepping through code points. "buffer" is, in every state that collects
// one, a run of consecutive input bytes; it is kept as the offset where that run
// begins rather than copied.
#include "text/ascii.h"
#include "text/utf8.h"
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/url.h"

#include <cstddef>

namespace solvane::url {
namespace {

using detail::EncodeSet;

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,  // the host state and the hostname state behave alike without state override
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr int kEof = -1;

// A set of ASCII bytes, for skipping over runs of bytes a state does not act on.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view chars) {
    for (char c : chars) bits_[static_cast<unsigned char>(c) >> 6] |= std::uint64_t{1} << (c & 63);
  }
  constexpr bool contains(char c) const {
    const auto b = static_cast<unsigned char>(c);
    return ((bits_[b >> 6] >> (b & 63)) & 1u) != 0;
  }
  // Index of the first byte at or after `from` that is in the set, or text.size().
  std::size_t find_in(std::string_view text, std::size_t from) const {
    while (from < text.size() && !contains(text[from])) ++from;
    return from;
  }

 private:
  std::uint64_t bits_[4] = {0, 0, 0, 0};
};

constexpr ByteSet kAuthorityStops("@/?#\\");
constexpr ByteSet kHostStops(":/?#\\[]");
constexpr ByteSet kSpecialPathStops("/?#\\");
constexpr ByteSet kPathStops("/?#");

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// A Windows drive letter: an ASCII alpha followed by ":" or "|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && text::is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && text::is_ascii_alpha(s[0]) && s[1] == ':';
}
// "starts with a Windows drive letter"
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot_segment(std::string_view s) { return s == "." || text::ascii_iequals(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || text::ascii_iequals(s, ".%2e") || text::ascii_iequals(s, "%2e.") ||
         text::ascii_iequals(s, "%2e%2e");
}

// First segment of a serialized segment list ("/a/b" gives "a"); empty when there is none.
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  const std::size_t next = path.find('/', 1);
  return path.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
}

// Removes leading and trailing C0 control or space and every ASCII tab or
// newline, and replaces invalid UTF-8 with U+FFFD. `storage` is used only when
// the input has to change beyond trimming.
std::string_view preprocess(std::string_view input, std::string& storage) {
  // One pass finds out whether anything beyond trimming is needed.
  bool has_non_ascii = false;
  bool has_tab_or_newline = false;
  for (char c : input) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x80) continue;  // the common case: one comparison
    has_non_ascii = has_non_ascii || b >= 0x80;
    has_tab_or_newline = has_tab_or_newline || is_tab_or_newline(c);
  }
  std::string_view text = input;
  if (has_non_ascii && !text::is_valid_utf8(input)) {
    text::append_utf8_with_replacement(storage, input);
    text = storage;
  }
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_c0_control_or_space(text[begin])) ++begin;
  while (end > begin && is_c0_control_or_space(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  if (!has_tab_or_newline) return text;

  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    if (!is_tab_or_newline(c)) cleaned += c;
  }
  storage = std::move(cleaned);
  return storage;
}

class Parser {
 public:
  // Parses into `out`, whose text buffers are reused: every member is reset first.
  // `spare_query` and `spare_fragment` hold buffers for a query and a fragment that
  // the parse starts; a buffer this parse leaves unused stays there for the next.
  Parser(std::string_view input, const Url* base, Url& out, std::string& spare_query, std::string& spare_fragment)
      : in_(input),
        n_(static_cast<std::ptrdiff_t>(input.size())),
        base_(base),
        url_(out),
        spare_query_(spare_query),
        spare_fragment_(spare_fragment) {
    url_.scheme.clear();
    url_.username.clear();
    url_.password.clear();
    url_.host.reset();
    url_.port.reset();
    url_.opaque_path = false;
    url_.path_text.clear();
    park(url_.query, spare_query_);
    park(url_.fragment, spare_fragment_);
  }

  std::expected<void, UrlError> run();

 private:
  // The code point (byte) at `i`, or kEof past either end.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < n_ ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : kEof;
  }
  std::string_view remaining() const {
    const std::ptrdiff_t start = p_ + 1;
    return start >= n_ ? std::string_view() : in_.substr(static_cast<std::size_t>(start));
  }
  std::string_view from_pointer() const {
    return p_ >= n_ ? std::string_view() : in_.substr(static_cast<std::size_t>(p_));
  }
  std::string_view buffer() const {
    return in_.substr(static_cast<std::size_t>(buf_begin_), static_cast<std::size_t>(p_ - buf_begin_));
  }
  void set_scheme(std::string_view scheme) {
    url_.scheme.assign(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

  void shorten_path();
  void open_segment() {
    seg_begin_ = url_.path_text.size();
    url_.path_text += '/';
    seg_open_ = true;
  }
  // Ends the segment collected in the path state; `c` is the code point that ended it.
  void close_segment(int c);

  static std::unexpected<UrlError> failure(std::string_view name) {
    return std::unexpected(UrlError{UrlErrorKind::InvalidUrl, name});
  }

  // An engaged query or fragment of the previous parse lends its buffer to the next
  // one started; the larger of it and the spare is kept.
  static void park(std::optional<std::string>& field, std::string& spare) {
    if (field && field->capacity() > spare.capacity()) spare = std::move(*field);
    field.reset();
    spare.clear();
  }
  static void start(std::optional<std::string>& field, std::string& spare) { field.emplace(std::move(spare)); }

  std::string_view in_;
  std::ptrdiff_t n_;
  const Url* base_;
  Url& url_;
  std::string& spare_query_;
  std::string& spare_fragment_;
  bool special_ = false;
  State state_ = State::SchemeStart;
  std::ptrdiff_t p_ = 0;
  std::ptrdiff_t buf_begin_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool seg_open_ = false;
  std::size_t seg_begin_ = 0;
};

void Parser::shorten_path() {
  std::string& path = url_.path_text;
  if (url_.scheme == "file" && path.size() == 3 &&
      is_normalized_windows_drive_letter(std::string_view(path).substr(1))) {
    return;
  }
  const std::size_t last = path.rfind('/');
  if (last != std::string::npos) path.resize(last);
}

void Parser::close_segment(int c) {
  if (!seg_open_) open_segment();
  seg_open_ = false;
  std::string& path = url_.path_text;
  const std::string_view segment = std::string_view(path).substr(seg_begin_ + 1);
  const bool slash = is_slash(c);
  if (is_double_dot_segment(segment)) {
    path.resize(seg_begin_);
    shorten_path();
    if (!slash) path += '/';
  } else if (is_single_dot_segment(segment)) {
    path.resize(seg_begin_);
    if (!slash) path += '/';
  } else if (url_.scheme == "file" && seg_begin_ == 0 && is_windows_drive_letter(segment)) {
    path[seg_begin_ + 2] = ':';
  }
}

std::expected<void, UrlError> Parser::run() {
  for (p_ = 0;; ++p_) {
    const int c = at(p_);
    switch (state_) {
      case State::SchemeStart:
        if (c != kEof && text::is_ascii_alpha(static_cast<char>(c))) {
          buf_begin_ = p_;
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --p_;
        }
        break;

      case State::Scheme:
        if (c != kEof && (text::is_ascii_alphanumeric(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
          // collected in the buffer
        } else if (c == ':') {
          std::string scheme(buffer());
          for (char& ch : scheme) ch = text::ascii_lower(ch);
          set_scheme(scheme);
          if (url_.scheme == "file") {
            state_ = State::File;
          } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special_) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = true;
            url_.path_text.clear();
            state_ = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over from the first code point.
          state_ = State::NoScheme;
          p_ = -1;
        }
        break;

      case State::NoScheme:
        if (base_ == nullptr || (base_->opaque_path && c != '#')) {
          return failure("missing-scheme-non-relative-URL");
        }
        if (base_->opaque_path && c == '#') {
          set_scheme(base_->scheme);
          url_.opaque_path = true;
          url_.path_text = base_->path_text;
          url_.query = base_->query;
          start(url_.fragment, spare_fragment_);
          state_ = State::Fragment;
        } else if (base_->scheme != "file") {
          state_ = State::Relative;
          --p_;
        } else {
          state_ = State::File;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
          buf_begin_ = p_ + 1;
        } else {
          state_ = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        set_scheme(base_->scheme);
        if (c == '/' || (special_ && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.opaque_path = base_->opaque_path;
          url_.path_text = base_->path_text;
          url_.query = base_->query;
          if (c == '?') {
            start(url_.query, spare_query_);
            state_ = State::Query;
          } else if (c == '#') {
            start(url_.fragment, spare_fragment_);
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path();
            state_ = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
          buf_begin_ = p_ + 1;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state_ = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining().starts_with('/')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          --p_;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --p_;
          buf_begin_ = p_ + 1;
        }
        break;

      case State::Authority:
        if (c == '@') {
          std::string& first = password_token_seen_ ? url_.password : url_.username;
          if (at_sign_seen_) first += "%40";
          at_sign_seen_ = true;
          const std::string_view buf = buffer();
          for (std::size_t i = 0; i < buf.size(); ++i) {
            if (buf[i] == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            std::string& target = password_token_seen_ ? url_.password : url_.username;
            detail::percent_encode_append(target, buf.substr(i, 1), EncodeSet::Userinfo);
          }
          buf_begin_ = p_ + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (at_sign_seen_ && p_ == buf_begin_) return failure("host-missing");
          p_ = buf_begin_ - 1;
          state_ = State::Host;
          buf_begin_ = p_ + 1;
        } else {
          // Skip to the next code point this state acts on; the rest only joins the buffer.
          p_ = static_cast<std::ptrdiff_t>(kAuthorityStops.find_in(in_, static_cast<std::size_t>(p_) + 1)) - 1;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets_) {
          if (p_ == buf_begin_) return failure("host-missing");
          auto host = detail::parse_host(buffer(), !special_);
          if (!host) return failure(host.error());
          url_.host = std::move(*host);
          state_ = State::Port;
          buf_begin_ = p_ + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          if (special_ && p_ == buf_begin_) return failure("host-missing");
          auto host = detail::parse_host(buffer(), !special_);
          if (!host) return failure(host.error());
          url_.host = std::move(*host);
          state_ = State::PathStart;
          --p_;
        } else if (c == '[') {
          inside_brackets_ = true;
        } else if (c == ']') {
          inside_brackets_ = false;
        } else {
          p_ = static_cast<std::ptrdiff_t>(kHostStops.find_in(in_, static_cast<std::size_t>(p_) + 1)) - 1;
        }
        break;

      case State::Port:
        if (c != kEof && text::is_ascii_digit(static_cast<char>(c))) {
          // collected in the buffer
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
          const std::string_view digits = buffer();
          if (!digits.empty()) {
            std::uint32_t port = 0;
            for (char d : digits) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return failure("port-out-of-range");
            }
            const auto value = static_cast<std::uint16_t>(port);
            if (default_port(url_.scheme) == value) {
              url_.port.reset();
            } else {
              url_.port = value;
            }
          }
          state_ = State::PathStart;
          --p_;
        } else {
          return failure("port-invalid");
        }
        break;

      case State::File:
        set_scheme("file");
        url_.host.emplace();
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path_text = base_->path_text;
          url_.query = base_->query;
          if (c == '?') {
            start(url_.query, spare_query_);
            state_ = State::Query;
          } else if (c == '#') {
            start(url_.fragment, spare_fragment_);
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_text.clear();
            }
            state_ = State::Path;
            --p_;
          }
        } else {
          state_ = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
          buf_begin_ = p_ + 1;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            const std::string_view base_first = first_segment(base_->path_text);
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_text.empty() &&
                is_normalized_windows_drive_letter(base_first)) {
              url_.path_text += '/';
              url_.path_text += base_first;
            }
          }
          state_ = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buf = buffer();
          --p_;
          if (is_windows_drive_letter(buf)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            open_segment();
            url_.path_text += buf;
            state_ = State::Path;
          } else if (buf.empty()) {
            url_.host.emplace();
            state_ = State::PathStart;
          } else {
            auto host = detail::parse_host(buf, !special_);
            if (!host) return failure(host.error());
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            state_ = State::PathStart;
          }
        }
        break;

      case State::PathStart:
        if (special_) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          start(url_.query, spare_query_);
          state_ = State::Query;
        } else if (c == '#') {
          start(url_.fragment, spare_fragment_);
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --p_;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          close_segment(c);
          if (c == '?') {
            start(url_.query, spare_query_);
            state_ = State::Query;
          } else if (c == '#') {
            start(url_.fragment, spare_fragment_);
            state_ = State::Fragment;
          }
        } else {
          // The rest of the segment is encoded in one go; the loop then resumes at
          // the code point that ends it.
          if (!seg_open_) open_segment();
          const std::size_t end =
              (special_ ? kSpecialPathStops : kPathStops).find_in(in_, static_cast<std::size_t>(p_));
          const std::string_view run = in_.substr(static_cast<std::size_t>(p_), end - static_cast<std::size_t>(p_));
          detail::percent_encode_append(url_.path_text, run, EncodeSet::Path);
          p_ += static_cast<std::ptrdiff_t>(run.size()) - 1;
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          start(url_.query, spare_query_);
          state_ = State::Query;
        } else if (c == '#') {
          start(url_.fragment, spare_fragment_);
          state_ = State::Fragment;
        } else if (c == ' ') {
          const int next = at(p_ + 1);
          url_.path_text += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          const auto b = static_cast<unsigned char>(c);
          if (detail::in_encode_set(b, EncodeSet::C0Control)) {
            detail::append_percent_escape(url_.path_text, b);
          } else {
            url_.path_text += static_cast<char>(b);
          }
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          if (c == '#') {
            start(url_.fragment, spare_fragment_);
            state_ = State::Fragment;
          }
        } else {
          // Everything up to "#" or the end is query; it is encoded in one go.
          const std::size_t end = in_.find('#', static_cast<std::size_t>(p_));
          const std::string_view run = in_.substr(static_cast<std::size_t>(p_), end - static_cast<std::size_t>(p_));
          detail::percent_encode_append(*url_.query, run, special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
          p_ += static_cast<std::ptrdiff_t>(run.size()) - 1;
        }
        break;

      case State::Fragment:
        if (c != kEof) {
          detail::percent_encode_append(*url_.fragment, in_.substr(static_cast<std::size_t>(p_)), EncodeSet::Fragment);
          p_ = n_ - 1;
        }
        break;
    }
    if (p_ >= n_) break;
  }
  return {};
}

}  // namespace

std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
  Url url;
  if (auto done = parse_into(url, input, base); !done) return std::unexpected(done.error());
  return url;
}

std::expected<void, UrlError> parse_into(Url& url, std::string_view input, const Url* base) {
  // Inputs with tabs, newlines or invalid UTF-8 need a cleaned copy; most have none.
  thread_local std::string storage;
  thread_local std::string spare_query;
  thread_local std::string spare_fragment;
  storage.clear();
  const std::string_view text = preprocess(input, storage);
  return Parser(text, base, url, spare_query, spare_fragment).run();
}

std::expected<Url, UrlError> parse(std::string_view input, std::string_view base) {
  auto base_url = parse(base, nullptr);
  if (!base_url) return std::unexpected(UrlError{UrlErrorKind::InvalidBaseUrl, base_url.error().detail});
  return parse(input, &*base_url);
}

}  // namespace solvane::url
