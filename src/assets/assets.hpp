// The page, compiled into the executable: every file of the page's build
// stored Brotli-compressed, the CSP hashes of its scripts, and the shell's
// rules for answering a request from that table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::assets {

// One stored file: its path ("/index.html", "/assets/index-AbCd1234.js") and
// its Brotli-compressed bytes.
struct StoredAsset {
  std::string_view path;
  std::string_view brotli;
};

// A page's path with the hashes of its inline scripts and styles.
using PageHashes = std::pair<std::string_view, std::span<const std::string_view>>;

// A constant map over data that outlives it (the generated tables are static):
// the constructor keeps views, sorted by path, and copies no bytes.
class AssetTable {
 public:
  AssetTable(std::span<const StoredAsset> entries, std::span<const std::string_view> script_hashes,
             std::span<const PageHashes> page_hashes);

  // The uncompressed bytes of the file at `path` (a leading "/" is added when
  // missing), or none when it is absent or does not decompress.
  std::optional<std::string> lookup(std::string_view path) const;
  // The page's own inline hashes followed by every script hash
  // ("'sha256-...'"), duplicates kept.
  std::vector<std::string> script_hashes_for(std::string_view page_path) const;
  std::vector<std::string> paths() const;

 private:
  std::vector<StoredAsset> entries_;  // sorted by path
  std::span<const std::string_view> script_hashes_;
  std::vector<PageHashes> page_hashes_;  // sorted by path
};

// The table built from the page's build output.
const AssetTable& embedded();

struct Served {
  std::string path;  // the table path that answered
  std::string bytes;
  std::string mime_type;
  // Set for HTML answers: the policy with the page's hashes added to
  // "script-src".
  std::optional<std::string> content_security_policy;
};

// Answers a request path by the serving rules: a trailing "/" removed,
// percent escapes decoded, "" serves "index.html", else the path, the path
// with ".html", the path with "/index.html", and last "index.html". `policy`
// is the policy text ("name sources; name sources"). When not even
// "index.html" answers, `path` is empty and nothing else is set.
Served serve(const AssetTable& table, std::string_view request_path, std::string_view policy);

}  // namespace vesk::assets
