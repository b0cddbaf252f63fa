// Signature verification against files signed at test time by the minisign program
// with a throwaway key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/app/desktop_config.h"
#include "desktop/updater/minisign.h"
#include "support/test_pki.h"
#include "test_files.h"

namespace {

using solvane::desktop::updater::MinisignPublicKey;
using solvane::desktop::updater::parse_public_key;
using solvane::desktop::updater::UpdaterErrorKind;
using solvane::desktop::updater::verify_minisign;
namespace fs = std::filesystem;

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = solvane::test::TempDir::create();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    dir_.emplace(std::move(*dir));
    ASSERT_EQ(solvane::desktop::test::run_quietly(key_command("key")), 0);
    ASSERT_EQ(solvane::desktop::test::run_quietly(key_command("other")), 0);
    key_ = public_key_line("key");
    package_ = std::string("update package \x00\x01\x02 bytes\n", 24) + std::string(5000, 'x');
    solvane::desktop::test::write_file(path("package"), package_);
  }

  fs::path path(const std::string& name) const { return dir_->path() / name; }

  std::string key_command(const std::string& name) const {
    return std::string(MINISIGN_PROGRAM) + " -G -W -p " + path(name + ".pub").string() + " -s " +
           path(name + ".sec").string();
  }

  std::string public_key_line(const std::string& name) const {
    std::string text = solvane::desktop::test::read_file(path(name + ".pub"));
    const auto start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  }

  // Signs the package; `legacy` makes the pre-hash-less "Ed" form.
  std::string sign(const std::string& key, bool legacy) const {
    const fs::path signature = path("package." + key + (legacy ? ".legacy" : "") + ".minisig");
    const int status = solvane::desktop::test::run_quietly(
        std::string(MINISIGN_PROGRAM) + " -S" + (legacy ? " -l" : "") + " -s " + path(key + ".sec").string() + " -m " +
        path("package").string() + " -x " + signature.string() + " -t 'solvane 9.9.9'");
    EXPECT_EQ(status, 0);
    return solvane::desktop::test::read_file(signature);
  }

  std::optional<solvane::test::TempDir> dir_;
  std::string key_;
  std::string package_;
};

TEST_F(MinisignTest, BothSignatureFormsVerify) {
  const auto key = parse_public_key(key_);
  ASSERT_TRUE(key.has_value()) << key.error().display();
  for (const bool legacy : {false, true}) {
    const std::string signature = sign("key", legacy);
    // The signature line starts with the algorithm: "ED" prehashed, "Ed" legacy.
    EXPECT_EQ(signature.substr(signature.find('\n') + 1, 2), legacy ? "RW" : "RU");
    const auto verified = verify_minisign(*key, package_, signature);
    ASSERT_TRUE(verified.has_value()) << (legacy ? "legacy: " : "prehashed: ") << verified.error().display();
    EXPECT_EQ(verified->trusted_comment, "solvane 9.9.9");
  }
}

TEST_F(MinisignTest, TamperedPackageFails) {
  const auto key = parse_public_key(key_);
  ASSERT_TRUE(key.has_value());
  for (const bool legacy : {false, true}) {
    const std::string signature = sign("key", legacy);
    std::string tampered = package_;
    tampered[100] ^= 0x01;
    const auto verified = verify_minisign(*key, tampered, signature);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().kind, UpdaterErrorKind::Signature);
    EXPECT_EQ(verified.error().detail, "the signature does not match the file");
    EXPECT_FALSE(verify_minisign(*key, package_ + "x", signature).has_value());
  }
}

TEST_F(MinisignTest, SignatureFromAnotherKeyFails) {
  const auto key = parse_public_key(key_);
  ASSERT_TRUE(key.has_value());
  const auto verified = verify_minisign(*key, package_, sign("other", false));
  ASSERT_FALSE(verified.has_value());
  EXPECT_TRUE(verified.error().detail.starts_with("signed with key ")) << verified.error().detail;
}

TEST_F(MinisignTest, AlteredTrustedCommentFails) {
  const auto key = parse_public_key(key_);
  ASSERT_TRUE(key.has_value());
  std::string signature = sign("key", false);
  const auto at = signature.find("solvane 9.9.9");
  ASSERT_NE(at, std::string::npos);
  signature.replace(at, 13, "solvane 9.9.8");
  const auto verified = verify_minisign(*key, package_, signature);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().detail, "the trusted comment's signature does not match");
}

TEST_F(MinisignTest, MalformedSignatureFilesFail) {
  const auto key = parse_public_key(key_);
  ASSERT_TRUE(key.has_value());
  const std::string good = sign("key", false);
  const auto second_line = good.find('\n') + 1;
  std::string truncated_line = good;
  truncated_line.erase(second_line + 10, 8);
  for (const std::string& bad :
       {std::string(), std::string("not a signature"), good.substr(0, good.rfind('\n', good.size() - 2)),
        good.substr(second_line), truncated_line, good + "extra line\n"}) {
    const auto verified = verify_minisign(*key, package_, bad);
    ASSERT_FALSE(verified.has_value()) << bad;
    EXPECT_EQ(verified.error().kind, UpdaterErrorKind::Signature);
  }
}

TEST(MinisignKey, CompiledInKeyParses) {
  const auto key = parse_public_key(solvane::desktop::config::kUpdatePublicKey);
  ASSERT_TRUE(key.has_value()) << key.error().display();
}

TEST(MinisignKey, MalformedKeysAreRejected) {
  std::string wrong_algorithm(solvane::desktop::config::kUpdatePublicKey);
  wrong_algorithm[1] = 'X';  // "RX…" decodes to "Et" instead of "Ed"
  for (const std::string& bad :
       {std::string(), std::string("RWRp92WF"), std::string("not base64 at all!"), wrong_algorithm}) {
    const auto key = parse_public_key(bad);
    ASSERT_FALSE(key.has_value()) << bad;
    EXPECT_EQ(key.error().kind, UpdaterErrorKind::Config);
  }
}

}  // namespace
