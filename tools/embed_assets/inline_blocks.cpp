/*
 * Finds the inline script and style blocks of an HTML text and computes the hash source by which a
 * Content-Security-Policy can allow such a block. The scan works on a lower-cased copy and uses
 * its positions to cut the blocks from the original, since a hash must cover the exact bytes.
 */
#include "inline_blocks.hpp"

#include <openssl/evp.h>

#include <string>

namespace vesk::embed_assets {
namespace {

// Changes ASCII letters only and one byte for one, so positions in the lowered text also hold in
// the original.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the attributes of a start tag from `i` (just behind its name) to its
// closing ">"; returns the position behind it and whether "src" was among them.
std::size_t skip_attributes(std::string_view lowered, std::size_t i, bool& has_src) {
  while (i < lowered.size()) {
    const char c = lowered[i];
    if (c == '>') return i + 1;
    if (is_space(c) || c == '/') {
      ++i;
      continue;
    }
    const std::size_t name_start = i;
    while (i < lowered.size() && !is_space(lowered[i]) && lowered[i] != '=' && lowered[i] != '>' && lowered[i] != '/') {
      ++i;
    }
    // The whole name must match, so "data-src" does not count.
    if (lowered.substr(name_start, i - name_start) == "src") has_src = true;
    while (i < lowered.size() && is_space(lowered[i])) ++i;
    if (i < lowered.size() && lowered[i] == '=') {
      ++i;
      while (i < lowered.size() && is_space(lowered[i])) ++i;
      if (i < lowered.size() && (lowered[i] == '"' || lowered[i] == '\'')) {
        // A ">" inside quotes does not end the tag. A quote that is never closed takes the rest of
        // the text.
        const std::size_t close = lowered.find(lowered[i], i + 1);
        i = close == std::string_view::npos ? lowered.size() : close + 1;
      } else {
        while (i < lowered.size() && !is_space(lowered[i]) && lowered[i] != '>') ++i;
      }
    }
  }
  return lowered.size();
}

}  // namespace

// The returned views point into `html`, which must outlive them. An unclosed block runs to the end
// of the text.
std::vector<std::string_view> inline_blocks(std::string_view html) {
  std::string lowered(html);
  for (char& c : lowered) c = lower(c);
  const std::string_view low(lowered);

  std::vector<std::string_view> blocks;
  std::size_t i = 0;
  while ((i = low.find('<', i)) != std::string_view::npos) {
    if (low.substr(i).starts_with("<!--")) {
      const std::size_t end = low.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    std::string_view tag;
    for (std::string_view name : {std::string_view("script"), std::string_view("style")}) {
      const std::size_t after = i + 1 + name.size();
      // The name must end here, so "<scripts>" is not taken for a script.
      if (low.substr(i + 1).starts_with(name) &&
          (after == low.size() || is_space(low[after]) || low[after] == '>' || low[after] == '/')) {
        tag = name;
      }
    }
    if (tag.empty()) {
      ++i;
      continue;
    }
    bool has_src = false;
    const std::size_t content = skip_attributes(low, i + 1 + tag.size(), has_src);
    const std::string closing = "</" + std::string(tag);
    std::size_t end = low.find(closing, content);
    if (end == std::string_view::npos) end = low.size();
    if (tag == "style" || !has_src) blocks.push_back(html.substr(content, end - content));
    // Going on from the closing tag keeps a "<" inside the block from being read as a tag.
    i = end;
  }
  return blocks;
}

std::optional<std::string> csp_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1) return std::nullopt;
  // Base64 needs 4 characters per 3 bytes begun, plus the terminating zero that EVP_EncodeBlock
  // writes. The 32 bytes of SHA-256 give 44 characters.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length)) + "'";
}

}  // namespace vesk::embed_assets
