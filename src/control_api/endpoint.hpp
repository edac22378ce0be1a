// Where the proxy core's control API listens and the secret that guards it:
// the port choice and the secret's generation behind constants::CONTROL_API_PORT
// and constants::CONTROL_API_SECRET.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::control_api {

// `preferred` on 127.0.0.1 when a listening socket opens there (with
// SO_REUSEADDR, so a port in TIME_WAIT counts as free), else a port the system
// assigns, else `preferred` after all. 0 as `preferred` asks the system at
// once. Nothing holds the port afterwards.
std::uint16_t choose_control_api_port(std::uint16_t preferred);

// Fills its buffer from the system's entropy; false on failure.
using EntropySource = std::function<bool(std::span<std::byte>)>;

// 32 bytes of entropy as unpadded URL-safe base64 (43 characters). When the
// entropy call fails: a warning and the fallback below, from the current time
// and the process id.
std::string generate_control_api_secret();
std::string generate_control_api_secret(const EntropySource& entropy);

// 16 lower-case hex digits: SipHash-1-3 under the fixed fallback key over the
// time in ms (8 bytes little-endian) and the process id (4 bytes little-endian).
std::string fallback_control_api_secret(std::uint64_t now_ms, std::uint32_t pid);

// SipHash with `c` compression and `d` finalisation rounds and a 128-bit key
// given as two little-endian words.
std::uint64_t siphash(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view message);

// RFC 4648 section 5, without padding.
std::string base64url(std::span<const std::byte> bytes);

}  // namespace vesk::control_api
