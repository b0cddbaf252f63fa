// Verification of minisign signatures (Ed25519), as made by `minisign -S`: the
// prehashed form ("ED", the message's BLAKE2b-512 hash is signed) that minisign
// writes by default and the legacy form ("Ed", the message itself is signed). The
// trusted comment is covered by the signature file's global signature.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/updater/updater_error.h"

namespace solvane::desktop::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key from its one-line base64 form (56 characters, the second line
// of a minisign .pub file).
std::expected<MinisignPublicKey, UpdaterError> parse_public_key(std::string_view base64);

// What a verified signature file says.
struct VerifiedSignature {
  std::string trusted_comment;
};

// Checks `data` against the text of a minisign signature file (the .minisig
// contents). Fails with kind Signature when the file is malformed, was made with
// another key, or does not verify.
std::expected<VerifiedSignature, UpdaterError> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                                               std::string_view signature_file);

}  // namespace solvane::desktop::updater
