// Throw-away certificates for TLS tests, made at test time: a certificate
// authority of its own and a server certificate it signed, as PEM files.
// A client trusts the authority when SSL_CERT_FILE names `authority`.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/ws_test_server.hpp"

namespace tellarine::testing {

// How the server certificate of a set is made.
enum class ServerCertificate {
  Valid,       // signed by the set's authority, valid now
  Expired,     // signed by the set's authority, expired a day ago
  SelfSigned,  // signed by its own key; the set's authority did not sign it
};

struct TestCertificates {
  std::filesystem::path authority;  // the authority's certificate
  TlsFiles server;                  // the server's certificate and key

  // Names are DNS names or IP addresses, put in the subject alternative
  // names of the server certificate. Throws std::runtime_error on failure.
  static TestCertificates create(const std::filesystem::path& directory, const std::vector<std::string>& names,
                                 const std::string& authority_name = "Tellarine Test Authority",
                                 ServerCertificate kind = ServerCertificate::Valid);
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the value goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tellarine::testing
