// A throwaway certificate authority and a server certificate signed by it,
// made at test time, for loopback HTTPS servers and the clients that trust them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::testing {

struct TestTls {
  std::filesystem::path ca_file;    // the CA certificate, PEM: what a client adds to its trust
  std::filesystem::path cert_file;  // the server certificate, PEM
  std::filesystem::path key_file;   // the server's private key, PEM (unencrypted)
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};

// Makes a fresh P-256 CA and a server certificate for `subject_alt_names`
// (OpenSSL's form: "IP:127.0.0.1", "DNS:localhost"), valid from an hour ago
// for a day, and writes the three PEM files into `dir`. Throws on failure.
TestTls make_test_tls(const std::filesystem::path& dir,
                      const std::vector<std::string>& subject_alt_names = {"IP:127.0.0.1"});

}  // namespace vesk::testing
