// The asset table: a sorted constant map from path to Brotli blob, unpacked
// afresh on every lookup.
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace vesk::assets {
namespace {

// Lets callers name a file as "index.html" or "/index.html" and reach the same entry. An empty
// path becomes "/".
std::string with_leading_slash(std::string_view path) {
  std::string full;
  if (!path.starts_with('/')) full.push_back('/');
  full.append(path);
  return full;
}

// Unpacks a whole Brotli stream; none when it is corrupt, truncated or
// followed by stray bytes.
std::optional<std::string> decompress(std::string_view blob) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  // The compressed size is the first guess. It is at least 1, because doubling an empty buffer
  // would never make room.
  out.resize(std::max<std::size_t>(blob.size(), 1));
  std::size_t available_in = blob.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(blob.data());
  std::size_t written = 0;
  for (;;) {
    std::size_t available_out = out.size() - written;
    // Worked out again on each pass, since resizing may move the buffer. Output continues behind
    // the bytes already written: a 100-byte blob gets 100 bytes of room, then 100 more, then 200
    // more.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder lowers available_out by what it produced, so this is the total over all passes
    // so far.
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // The whole input is offered at once, so a decoder asking for more input means the stream is
    // cut short. Input left after success is data behind the stream's end.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    // Cuts off the unused tail that the doubling left.
    out.resize(written);
    return out;
  }
}

}  // namespace

AssetTable::AssetTable(std::span<const StoredAsset> entries, std::span<const std::string_view> script_hashes,
                       std::span<const PageHashes> page_hashes)
    : entries_(entries.begin(), entries.end()),
      script_hashes_(script_hashes),
      page_hashes_(page_hashes.begin(), page_hashes.end()) {
  // The binary search in lookup() depends on this order. Among equal paths the stable sort keeps
  // the given order, and lookup() finds the first.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const StoredAsset& a, const StoredAsset& b) { return a.path < b.path; });
  std::stable_sort(page_hashes_.begin(), page_hashes_.end(),
                   [](const PageHashes& a, const PageHashes& b) { return a.first < b.first; });
}

std::optional<std::string> AssetTable::lookup(std::string_view path) const {
  const std::string key = with_leading_slash(path);
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const StoredAsset& entry, const std::string& k) { return entry.path < k; });
  // lower_bound gives the first path not below the key, which may be a different one, hence the
  // comparison.
  if (it == entries_.end() || it->path != key) return std::nullopt;
  return decompress(it->brotli);
}

std::vector<std::string> AssetTable::script_hashes_for(std::string_view page_path) const {
  const std::string key = with_leading_slash(page_path);
  std::vector<std::string> hashes;
  const auto page = std::lower_bound(page_hashes_.begin(), page_hashes_.end(), key,
                                     [](const PageHashes& entry, const std::string& k) { return entry.first < k; });
  // A page without an entry of its own still gets the shared script hashes below.
  if (page != page_hashes_.end() && page->first == key) hashes.assign(page->second.begin(), page->second.end());
  hashes.insert(hashes.end(), script_hashes_.begin(), script_hashes_.end());
  return hashes;
}

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> all;
  all.reserve(entries_.size());
  for (const StoredAsset& entry : entries_) all.emplace_back(entry.path);
  return all;
}

}  // namespace vesk::assets
