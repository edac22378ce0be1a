// Finds the inline script and style contents of an HTML document: the text
// a content security policy hash is taken over.
#pragma once

#include <string_view>
#include <vector>

namespace vesk::embed_assets {

// The contents of every <script> without a "src" attribute and every <style>,
// in document order, exactly as written between the tags. Comments are
// skipped.
std::vector<std::string_view> inline_blocks(std::string_view html);

}  // namespace vesk::embed_assets
