// SHA-256 through OpenSSL, written as 64 lower-case hexadecimal digits: of
// bytes in memory and of a file read in blocks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "result.hpp"

namespace vesk::util {

// The read size of sha256_file.
inline constexpr std::size_t HASH_BLOCK_BYTES = 131072;

// Exactly 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// The digest of `bytes`; empty when OpenSSL cannot make one.
std::string sha256_hex(std::string_view bytes);

// The file's digest, read in blocks of HASH_BLOCK_BYTES; a final link is not
// followed. The OS error of a failed open or read; ENOMEM when OpenSSL cannot
// make the digest.
Expected<std::string, std::error_code> sha256_file(const std::filesystem::path& path);

}  // namespace vesk::util
