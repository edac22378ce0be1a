#include "control_api/endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <optional>

#include "log.hpp"
#include "util/hex.hpp"
#include "util/time.hpp"

namespace vesk::control_api {

namespace {

// The fallback hash's fixed key: a deployment setting, not a secret of its
// own (the fallback only has to differ between processes).
constexpr std::uint64_t kFallbackKey0 = 0x7665736b2d63746cULL;
constexpr std::uint64_t kFallbackKey1 = 0x2d6170692d6b6579ULL;

// Opens a listening socket on 127.0.0.1:`port` and gives the port it got.
std::optional<std::uint16_t> probe_listen(std::uint16_t port, bool reuse_address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::uint16_t> result;
  int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The chain stops at the first call that fails, leaving the result empty while the socket is
  // still closed below. getsockname overwrites the address with the bound one, which is how a
  // request for port 0 learns the system's choice.
  if ((!reuse_address || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0) &&
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    result = ntohs(address.sin_port);
  }
  ::close(fd);
  return result;
}

// getentropy fails for more than 256 bytes in one call; the 32 asked for here fit.
bool system_entropy(std::span<std::byte> buffer) { return ::getentropy(buffer.data(), buffer.size()) == 0; }

std::uint64_t rotl(std::uint64_t x, int b) { return std::rotl(x, b); }

// Additions wrap modulo 2^64, and each step reads words changed by earlier ones, so the order of
// the lines is part of the hash.
void sip_round(std::array<std::uint64_t, 4>& v) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}

}  // namespace

std::uint16_t choose_control_api_port(std::uint16_t preferred) {
  if (preferred != 0) {
    if (auto port = probe_listen(preferred, true)) return *port;
  }
  if (auto port = probe_listen(0, false); port && *port != 0) return *port;
  // With no probe successful the caller still gets a non-zero port, though nothing has shown it to
  // be free.
  return preferred != 0 ? preferred : 9090;
}

std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view message) {
  std::array<std::uint64_t, 4> v{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                                 k1 ^ 0x7465646279746573ULL};
  auto compress = [&](std::uint64_t m) {
    v[3] ^= m;
    for (int i = 0; i < c; ++i) sip_round(v);
    v[0] ^= m;
  };
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Reading from the highest byte down puts the first byte in the lowest bits, so the word is
    // little-endian on any host.
    for (int b = 7; b >= 0; --b) m = (m << 8) | static_cast<unsigned char>(message[i + static_cast<std::size_t>(b)]);
    compress(m);
  }
  // The last block holds the length modulo 256 in its top byte and up to seven leftover bytes
  // below. A 12-byte message gives 0x0c on top and bytes 8 to 11 in the low half; an empty one
  // still compresses a zero block.
  std::uint64_t last = static_cast<std::uint64_t>(message.size() & 0xff) << 56;
  for (std::size_t i = whole; i < message.size(); ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(message[i])) << (8 * (i - whole));
  }
  compress(last);
  v[2] ^= 0xff;
  for (int i = 0; i < d; ++i) sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

std::string base64url(std::span<const std::byte> bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::byte b : bytes) {
    // Bits already written are not cleared: they shift out of the top, and the 0x3f mask hides
    // them until then.
    buffer = (buffer << 8) | std::to_integer<std::uint32_t>(b);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3f]);
    }
  }
  // Two or four bits can remain, filled with zeros on the right. 32 bytes are 256 bits: 42 full
  // characters and 4 bits for the 43rd.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3f]);
  return out;
}

std::string fallback_control_api_secret(std::uint64_t now_ms, std::uint32_t pid) {
  std::string message;
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<char>((now_ms >> (8 * i)) & 0xff));
  for (int i = 0; i < 4; ++i) message.push_back(static_cast<char>((pid >> (8 * i)) & 0xff));
  std::uint64_t hash = siphash(1, 3, kFallbackKey0, kFallbackKey1, message);
  std::string out;
  util::append_hex(out, hash, 16, util::HexCase::Lower);
  return out;
}

std::string generate_control_api_secret(const EntropySource& entropy) {
  std::array<std::byte, 32> bytes{};
  if (entropy(bytes)) return base64url(bytes);
  log::get("vesk::control_api")
      ->warn("[mihomo] Failed to read system random for Control API secret; using fallback entropy");
  return fallback_control_api_secret(now_ms_u64(), static_cast<std::uint32_t>(::getpid()));
}

std::string generate_control_api_secret() { return generate_control_api_secret(system_entropy); }

}  // namespace vesk::control_api
