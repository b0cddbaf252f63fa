/*
 * Builds a throwaway certificate authority and leaf certificates in memory with OpenSSL for TLS
 * tests, and provides a temporary folder to write them into. make_key makes P-256 keys.
 * make_certificate fills in and signs one certificate, which make_ca uses self-signed and
 * make_leaf uses with a CA as issuer. to_pem turns certificates and keys into PEM text, and
 * TempDir::write puts that text into files. Every failure comes back as a std::expected error
 * string that includes OpenSSL's first queued error where there is one.
 */
#include "support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <arpa/inet.h>
#include <array>
#include <fstream>
#include <system_error>
#include <utility>

namespace solvane::test {

namespace {

// Takes only the first queued OpenSSL error, then clears the queue so a later failure is not
// reported with stale entries.
std::string openssl_failure(const std::string& what) {
  std::string text = what;
  if (unsigned long code = ERR_get_error(); code != 0) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    text += ": ";
    text += buffer.data();
  }
  ERR_clear_error();
  return text;
}

bool is_ip_address(const std::string& name) {
  std::array<unsigned char, 16> bytes{};
  return inet_pton(AF_INET, name.c_str(), bytes.data()) == 1 || inet_pton(AF_INET6, name.c_str(), bytes.data()) == 1;
}

std::expected<KeyPtr, std::string> make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return std::unexpected(openssl_failure("EVP_EC_gen"));
  return key;
}

bool add_extension(X509& certificate, X509V3_CTX& context, int nid, const std::string& value) {
  // Parses the text form, such as "critical,CA:TRUE", using the context for values that need the
  // issuer or subject.
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return false;
  // -1 appends, so extensions keep the order given. X509_add_ext stores a copy, so the parsed
  // extension is freed either way.
  const bool added = X509_add_ext(&certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `key` named `common_name`, issued by `issuer` (itself when null)
// and signed with `signing_key`, carrying the given extensions in order.
std::expected<CertificatePtr, std::string> make_certificate(
    EVP_PKEY& key, const std::string& common_name, X509* issuer, EVP_PKEY& signing_key,
    const std::vector<std::pair<int, std::string>>& extensions) {
  CertificatePtr certificate(X509_new());
  if (!certificate) return std::unexpected(openssl_failure("X509_new"));
  X509* cert = certificate.get();

  std::array<unsigned char, 16> serial_bytes{};
  if (RAND_bytes(serial_bytes.data(), static_cast<int>(serial_bytes.size())) != 1) {
    return std::unexpected(openssl_failure("RAND_bytes"));
  }
  // Clearing the top bit keeps the DER integer positive, leaving a 127-bit random serial.
  serial_bytes[0] &= 0x7f;  // a positive serial number
  BIGNUM* serial = BN_bin2bn(serial_bytes.data(), static_cast<int>(serial_bytes.size()), nullptr);
  const bool serial_set = serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  BN_free(serial);
  if (!serial_set) return std::unexpected(openssl_failure("serial number"));

  X509_NAME* subject = X509_get_subject_name(cert);
  // Version 2 is X.509 v3, since the field counts from zero. notBefore is one hour in the past to
  // tolerate clock skew, and notAfter is 30 days ahead.
  if (X509_set_version(cert, 2) != 1 || X509_gmtime_adj(X509_getm_notBefore(cert), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600) == nullptr || X509_set_pubkey(cert, &key) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : subject) != 1) {
    return std::unexpected(openssl_failure("certificate fields"));
  }

  X509V3_CTX context;
  // The issuer certificate in the context supplies keyid:always. For a CA that is the certificate
  // itself, so its subject key identifier must already be added, which is why "hash" comes before
  // the authority key identifier in both lists.
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    if (!add_extension(*cert, context, nid, value)) {
      return std::unexpected(openssl_failure(std::string("extension ") + OBJ_nid2sn(nid) + "=" + value));
    }
  }
  // X509_sign returns the signature size and 0 on failure.
  if (X509_sign(cert, &signing_key, EVP_sha256()) == 0) return std::unexpected(openssl_failure("X509_sign"));
  return certificate;
}

}  // namespace

std::expected<Credential, std::string> make_ca(const std::string& common_name) {
  auto key = make_key();
  if (!key) return std::unexpected(key.error());
  // The CA's own key is both the certified key and the signing key.
  auto certificate = make_certificate(**key, common_name, nullptr, **key,
                                      {{NID_basic_constraints, "critical,CA:TRUE"},
                                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                       {NID_subject_key_identifier, "hash"},
                                       {NID_authority_key_identifier, "keyid:always"}});
  if (!certificate) return std::unexpected(certificate.error());
  return Credential{std::move(*key), std::move(*certificate)};
}

std::expected<Credential, std::string> make_leaf(const Credential& issuer, const std::vector<std::string>& names) {
  // The first name becomes the common name and all names go into the alternative names, so an
  // empty list cannot make a certificate.
  if (names.empty()) return std::unexpected(std::string("a leaf certificate needs at least one name"));
  std::string alt_names;
  for (const std::string& name : names) {
    if (!alt_names.empty()) alt_names += ",";
    alt_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  auto key = make_key();
  if (!key) return std::unexpected(key.error());
  auto certificate = make_certificate(**key, names.front(), issuer.certificate.get(), *issuer.key,
                                      {{NID_basic_constraints, "critical,CA:FALSE"},
                                       {NID_key_usage, "critical,digitalSignature"},
                                       {NID_ext_key_usage, "serverAuth"},
                                       {NID_subject_key_identifier, "hash"},
                                       {NID_authority_key_identifier, "keyid:always"},
                                       {NID_subject_alt_name, alt_names}});
  if (!certificate) return std::unexpected(certificate.error());
  return Credential{std::move(*key), std::move(*certificate)};
}

// The memory BIO owns the bytes BIO_get_mem_data points to, so they are copied into the string
// before BIO_free.
std::expected<std::string, std::string> to_pem(X509& certificate) {
  BIO* memory = BIO_new(BIO_s_mem());
  if (memory == nullptr) return std::unexpected(openssl_failure("BIO_new"));
  std::expected<std::string, std::string> pem = std::unexpected(openssl_failure("PEM_write_bio_X509"));
  if (PEM_write_bio_X509(memory, &certificate) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    pem = std::string(data, static_cast<size_t>(size));
  }
  BIO_free(memory);
  return pem;
}

std::expected<std::string, std::string> to_pem(EVP_PKEY& key) {
  BIO* memory = BIO_new(BIO_s_mem());
  if (memory == nullptr) return std::unexpected(openssl_failure("BIO_new"));
  std::expected<std::string, std::string> pem = std::unexpected(openssl_failure("PEM_write_bio_PrivateKey"));
  // The key is written unencrypted, with no cipher and no passphrase.
  if (PEM_write_bio_PrivateKey(memory, &key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    pem = std::string(data, static_cast<size_t>(size));
  }
  BIO_free(memory);
  return pem;
}

std::expected<TempDir, std::string> TempDir::create() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected("no temporary folder: " + error.message());
  std::string pattern = (base / "solvane-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder's path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected("mkdtemp failed for " + pattern);
  return TempDir(std::filesystem::path(pattern));
}

// Leaving the source's path empty stops its destructor from deleting the folder that now belongs
// to this object.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Removal errors are ignored, since a destructor cannot report them.
  std::filesystem::remove_all(path_, ignored);
}

std::expected<std::filesystem::path, std::string> TempDir::write(const std::string& name,
                                                                 const std::string& contents) const {
  std::filesystem::path file = path_ / name;
  // trunc overwrites any earlier file of that name, and the stream is checked after close so both
  // write and close failures are caught.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << contents;
  out.close();
  if (!out) return std::unexpected("could not write " + file.string());
  return file;
}

std::expected<std::filesystem::path, std::string> write_unrelated_ca(const TempDir& dir) {
  // A fresh key makes this CA unrelated to every other make_ca result, so a client trusting only
  // it rejects leaves issued by another CA.
  auto ca = make_ca("Unrelated Test CA");
  if (!ca) return std::unexpected(ca.error());
  auto pem = to_pem(*ca->certificate);
  if (!pem) return std::unexpected(pem.error());
  return dir.write("unrelated-ca.pem", *pem);
}

}  // namespace solvane::test
