/*
 * Builds a small certificate chain with OpenSSL: a self-signed CA, then a server certificate
 * issued by it. Each certificate is created unsigned, given its extensions and signed last, since
 * the signature covers all of them. Every OpenSSL result goes through check(), which turns a
 * failure into an exception, and owning pointers free what was built up to then.
 */
#include "test_tls.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "temp_dir.hpp"

namespace vesk::testing {

namespace {

// One deleter for all the OpenSSL types used here; overload resolution picks the matching free
// function.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

// Throws with the oldest error in OpenSSL's queue, then empties the queue so that leftovers are
// not blamed on a later step. With an empty queue the reason stays "unknown error".
void check(bool ok, const char* step) {
  if (ok) return;
  char reason[256] = "unknown error";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(std::string("test TLS: ") + step + ": " + reason);
}

Key new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context names both
// certificates because some values are worked out from them: "hash" from the subject's public key,
// "keyid" from the issuer's key identifier.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "certificate extension");
  // X509_add_ext stores a copy, so `ext` still owns and frees its own.
  check(X509_add_ext(cert, ext.get(), -1) == 1, "certificate extension");
}

// An unsigned certificate for `key` named `common_name`, issued by `issuer`
// or, without one, by itself.
Cert new_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  check(X509_set_version(cert.get(), 2) == 1, "certificate version");

  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "serial number");
  serial_bytes[0] &= 0x7f;  // positive
  std::unique_ptr<BIGNUM, Free> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  check(serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial number");

  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr, "validity");

  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* cn = reinterpret_cast<const unsigned char*>(common_name.c_str());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1, "subject name");
  // The subject must be filled in by now, as a self-issued certificate copies it as its issuer.
  check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name) == 1, "issuer name");
  // Must come before the key identifier below, which is a hash of this key.
  check(X509_set_pubkey(cert.get(), key) == 1, "public key");

  X509* signer = issuer ? issuer : cert.get();
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Copies the issuer's key identifier, which is there because the CA went through the line above
  // when it was made. "always" turns a missing one into an error.
  if (issuer) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  return cert;
}

// Runs one PEM writer against a memory buffer and returns the text.
std::string pem_of(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()) == 1, "PEM encoding");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own memory, so the bytes are copied before the BIO is freed on
  // return.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

}  // namespace

TestTls make_test_tls(const std::filesystem::path& dir, const std::vector<std::string>& subject_alt_names) {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Vesk Test CA", nullptr);
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // X509_sign returns the signature's size, not 1, hence the comparison with zero.
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

  Key server_key = new_key();
  Cert server = new_cert(server_key.get(), "Vesk Test Server", ca.get());
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // With no names the extension is left out, as an empty value cannot be encoded.
  if (!subject_alt_names.empty()) add_extension(server.get(), ca.get(), NID_subject_alt_name, join(subject_alt_names));
  // Signed with the CA's key, not the server's own; this is what makes the chain verify against
  // `ca_pem`.
  check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

  TestTls tls;
  tls.ca_pem = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
  tls.cert_pem = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
  tls.key_pem = pem_of(
      [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  tls.ca_file = dir / "test-ca.pem";
  tls.cert_file = dir / "server.pem";
  tls.key_file = dir / "server-key.pem";
  write_text(tls.ca_file, tls.ca_pem);
  write_text(tls.cert_file, tls.cert_pem);
  write_text(tls.key_file, tls.key_pem);
  return tls;
}

}  // namespace vesk::testing
