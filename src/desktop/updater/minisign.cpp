#include "desktop/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace solvane::desktop::updater {
namespace {

constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;  // 64
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

UpdaterError signature_error(std::string detail) { return {UpdaterErrorKind::Signature, std::move(detail)}; }

bool ensure_sodium() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string key_id_text(const std::uint8_t* id) {
  // minisign prints key ids as the little-endian 64-bit number in hex.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = kKeyIdBytes; i-- > 0;) {
    text += kHex[id[i] >> 4];
    text += kHex[id[i] & 0xF];
  }
  return text;
}

// The signature file's lines, without line terminators ("\n" or "\r\n").
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::expected<MinisignPublicKey, UpdaterError> parse_public_key(std::string_view base64) {
  if (!ensure_sodium()) return std::unexpected(UpdaterError{UpdaterErrorKind::Config, "libsodium is unusable"});
  const auto bytes = decode_base64(base64);
  if (!bytes || bytes->size() != kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) {
    return std::unexpected(UpdaterError{UpdaterErrorKind::Config, "the public key is not a minisign key"});
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(UpdaterError{UpdaterErrorKind::Config, "the public key is not an Ed25519 key"});
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + kAlgorithmBytes, kKeyIdBytes, key.key_id.begin());
  std::copy_n(bytes->begin() + kAlgorithmBytes + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

std::expected<VerifiedSignature, UpdaterError> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                                               std::string_view signature_file) {
  if (!ensure_sodium()) return std::unexpected(signature_error("libsodium is unusable"));
  const auto lines = split_lines(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix) ||
      std::any_of(lines.begin() + 4, lines.end(), [](std::string_view line) { return !line.empty(); })) {
    return std::unexpected(signature_error("not a minisign signature file"));
  }
  const auto signature = decode_base64(lines[1]);
  if (!signature || signature->size() != kAlgorithmBytes + kKeyIdBytes + kSignatureBytes) {
    return std::unexpected(signature_error("malformed signature line"));
  }
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != kSignatureBytes) {
    return std::unexpected(signature_error("malformed trusted comment signature"));
  }

  const std::uint8_t* id = signature->data() + kAlgorithmBytes;
  const std::uint8_t* sig = id + kKeyIdBytes;
  if (!std::equal(key.key_id.begin(), key.key_id.end(), id)) {
    return std::unexpected(
        signature_error("signed with key " + key_id_text(id) + ", expected key " + key_id_text(key.key_id.data())));
  }

  const bool prehashed = (*signature)[0] == 'E' && (*signature)[1] == 'D';
  const bool legacy = (*signature)[0] == 'E' && (*signature)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(signature_error("unsupported signature algorithm"));

  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  int verified = -1;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), message, data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig, message, data.size(), key.key.data());
  }
  if (verified != 0) return std::unexpected(signature_error("the signature does not match the file"));

  // The global signature covers the file signature followed by the trusted comment.
  const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  std::vector<std::uint8_t> signed_comment(sig, sig + kSignatureBytes);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return std::unexpected(signature_error("the trusted comment's signature does not match"));
  }
  return VerifiedSignature{std::string(comment)};
}

}  // namespace solvane::desktop::updater
