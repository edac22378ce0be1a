/*
 * Feeds bytes to an OpenSSL digest held by a small class that remembers the first failure. Both
 * callers construct it, update it and finish it once; sha256_hex turns a failure into empty text,
 * while sha256_file turns it into an error code.
 */
#include "util/sha256.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "util/fd.hpp"
#include "util/hex.hpp"

namespace vesk::util {

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One digest fed piece by piece; every step reports whether OpenSSL made it.
class Sha256 {
 public:
  // A failed allocation leaves the context null, and the && then keeps it from EVP_DigestInit_ex.
  Sha256() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }

  bool ok() const { return ok_; }

  bool update(const void* data, std::size_t size) {
    // Once a step has failed, ok_ stays false and OpenSSL is not called again, so sha256_hex can
    // ignore this result and learn of the failure from finish().
    ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, size) == 1;
    return ok_;
  }

  // The digits, or none when a step failed.
  std::optional<std::string> finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) return std::nullopt;
    return hex_bytes(std::span<const unsigned char>(digest, length), HexCase::Lower);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx_;
  bool ok_ = false;
};

}  // namespace

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finish().value_or(std::string());
}

Expected<std::string, std::error_code> sha256_file(const std::filesystem::path& path) {
  // When the last path component is a link, the open itself fails and its errno is returned.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.open()) return unexpected(std::error_code(errno, std::system_category()));
  const std::error_code no_digest(ENOMEM, std::system_category());
  Sha256 digest;
  if (!digest.ok()) return unexpected(no_digest);
  std::vector<unsigned char> block(HASH_BLOCK_BYTES);
  for (;;) {
    ssize_t n = ::read(file.get(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(std::error_code(errno, std::system_category()));
    }
    // End of file; an empty file gets here on the first read and yields the digest of no bytes.
    if (n == 0) break;
    if (!digest.update(block.data(), static_cast<std::size_t>(n))) return unexpected(no_digest);
  }
  auto hex = digest.finish();
  if (!hex) return unexpected(no_digest);
  return std::move(*hex);
}

}  // namespace vesk::util
