// Finds the inline script and style contents of an HTML document, the text
// a content security policy hash is taken over, and takes that hash.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::embed_assets {

// The contents of every <script> without a "src" attribute and every <style>,
// in document order, exactly as written between the tags. Comments are
// skipped.
std::vector<std::string_view> inline_blocks(std::string_view html);

// The policy source for a block: "'sha256-" + Base64 (with padding) of the
// SHA-256 digest of `bytes` + "'"; none when the digest cannot be taken.
std::optional<std::string> csp_hash(std::string_view bytes);

}  // namespace vesk::embed_assets
