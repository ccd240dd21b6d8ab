// Certificates made with the OpenSSL API: P-256 keys, SHA-256 signatures,
// valid from one hour ago for one day unless made expired.
#include "support/test_certificates.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

namespace tellarine::testing {

namespace {

struct Deleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
  void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter>;
using Certificate = std::unique_ptr<X509, Deleter>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Deleter> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  require(extension != nullptr, "extension");
  require(X509_add_ext(certificate, extension.get(), -1) == 1, "adding an extension");
}

// Valid from one hour ago for one day, or expired: from two days ago to one day ago.
Certificate make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, long serial,
                             bool expired = false) {
  Certificate certificate(X509_new());
  require(certificate != nullptr, "certificate");
  X509* c = certificate.get();
  X509_set_version(c, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), expired ? -2 * 86400 : -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), expired ? -86400 : 86400);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c;
  add_extension(c, signer, NID_subject_key_identifier, "hash");
  add_extension(c, signer, NID_authority_key_identifier, "keyid:always");
  return certificate;
}

void sign(X509* certificate, EVP_PKEY* key) { require(X509_sign(certificate, key, EVP_sha256()) > 0, "signing"); }

void write_certificate(const std::filesystem::path& path, X509* certificate) {
  std::unique_ptr<FILE, Deleter> file(std::fopen(path.c_str(), "w"));
  require(file != nullptr && PEM_write_X509(file.get(), certificate) == 1, "writing a certificate");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  std::unique_ptr<FILE, Deleter> file(std::fopen(path.c_str(), "w"));
  require(file != nullptr && PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
}

bool is_address(const std::string& name) {
  boost::system::error_code error;
  boost::asio::ip::make_address(name, error);
  return !error;
}

}  // namespace

TestCertificates TestCertificates::create(const std::filesystem::path& directory,
                                          const std::vector<std::string>& names, const std::string& authority_name,
                                          ServerCertificate kind) {
  Key authority_key = make_key();
  Certificate authority = make_certificate(authority_key.get(), authority_name, nullptr, 1);
  add_extension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  sign(authority.get(), authority_key.get());

  Key server_key = make_key();
  const bool self_signed = kind == ServerCertificate::SelfSigned;
  X509* issuer = self_signed ? nullptr : authority.get();
  Certificate server = make_certificate(server_key.get(), names.empty() ? "server" : names.front(), issuer, 2,
                                        kind == ServerCertificate::Expired);
  X509* signer = self_signed ? server.get() : authority.get();
  std::string alternative_names;
  for (const auto& name : names) {
    if (!alternative_names.empty()) alternative_names += ",";
    alternative_names += (is_address(name) ? "IP:" : "DNS:") + name;
  }
  add_extension(server.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), signer, NID_ext_key_usage, "serverAuth");
  if (!alternative_names.empty()) add_extension(server.get(), signer, NID_subject_alt_name, alternative_names);
  sign(server.get(), self_signed ? server_key.get() : authority_key.get());

  TestCertificates files;
  static std::atomic<int> made{0};
  std::string stem = "set" + std::to_string(++made);
  files.authority = directory / (stem + "-authority.pem");
  files.server.certificate_chain = directory / (stem + "-server.pem");
  files.server.private_key = directory / (stem + "-server-key.pem");
  write_certificate(files.authority, authority.get());
  write_certificate(files.server.certificate_chain, server.get());
  write_key(files.server.private_key, server_key.get());
  return files;
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tellarine-test-XXXXXX").string();
  require(mkdtemp(pattern.data()) != nullptr, "temporary directory");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tellarine::testing
