// Certificates made at test time: a self-signed CA and leaf certificates it signs,
// all in memory (OpenSSL 3), plus a temporary folder to hand PEM files to curl.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace solvane::test {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertificatePtr = std::unique_ptr<X509, CertificateDeleter>;

struct Credential {
  KeyPtr key;
  CertificatePtr certificate;
};

// A CA certificate (P-256 key, valid from an hour ago for 30 days) signed by itself.
std::expected<Credential, std::string> make_ca(const std::string& common_name);

// A server certificate signed by `issuer`. Each name becomes a subject alternative
// name: an IP address entry when it parses as one, a DNS entry otherwise.
std::expected<Credential, std::string> make_leaf(const Credential& issuer, const std::vector<std::string>& names);

std::expected<std::string, std::string> to_pem(X509& certificate);
// The private key, unencrypted.
std::expected<std::string, std::string> to_pem(EVP_PKEY& key);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
 public:
  static std::expected<TempDir, std::string> create();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const noexcept { return path_; }
  std::expected<std::filesystem::path, std::string> write(const std::string& name, const std::string& contents) const;

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Writes the PEM of a CA that signed nothing the test servers use; for trust failures.
std::expected<std::filesystem::path, std::string> write_unrelated_ca(const TempDir& dir);

}  // namespace solvane::test
