// Build-time generator of the asset table: reads the page's build output,
// stores every file Brotli-compressed (identical blobs once), hashes every
// script for the content security policy and each HTML page's inline blocks,
// and writes one C++ file that defines the table's accessor.
//
//   vesk_embed_assets INPUT_DIR OUTPUT_CPP [--function NAME] [--max-stored BYTES]
//
// It prints the table's sizes; with --max-stored it fails, writing nothing,
// when the stored bytes (all blobs, shared ones once) exceed BYTES.
#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "inline_blocks.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kBrotliQuality = 11;
constexpr int kBrotliWindowBits = 22;

struct File {
  std::string path;  // "/" + the path relative to the input directory
  std::size_t blob;  // index into the shared blobs
};

struct Table {
  std::vector<File> files;
  std::vector<std::string> blobs;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  std::size_t original_bytes = 0;  // all files, uncompressed
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

std::optional<std::string> compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

bool has_extension(std::string_view path, std::string_view extension) {
  return path.size() > extension.size() && path.ends_with(extension);
}

bool build_table(const fs::path& input, Table& table) {
  std::error_code error;
  std::vector<std::pair<std::string, fs::path>> found;
  for (fs::recursive_directory_iterator it(input, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    found.emplace_back("/" + it->path().lexically_relative(input).generic_string(), it->path());
  }
  if (error) {
    std::cerr << "embed_assets: cannot read " << input << ": " << error.message() << "\n";
    return false;
  }
  if (found.empty()) {
    std::cerr << "embed_assets: " << input << " holds no files\n";
    return false;
  }
  std::sort(found.begin(), found.end());

  std::map<std::string, std::size_t, std::less<>> blob_index;
  for (const auto& [path, file] : found) {
    const std::optional<std::string> bytes = read_file(file);
    if (!bytes) {
      std::cerr << "embed_assets: cannot read " << file << "\n";
      return false;
    }
    table.original_bytes += bytes->size();
    std::optional<std::string> blob = compress(*bytes);
    if (!blob) {
      std::cerr << "embed_assets: cannot compress " << file << "\n";
      return false;
    }
    auto [slot, added] = blob_index.try_emplace(*blob, table.blobs.size());
    if (added) table.blobs.push_back(std::move(*blob));
    table.files.push_back({path, slot->second});

    if (has_extension(path, ".js")) {
      std::optional<std::string> hash = vesk::embed_assets::csp_hash(*bytes);
      if (!hash) return false;
      table.script_hashes.push_back(std::move(*hash));
    }
    if (has_extension(path, ".html")) {
      std::vector<std::string> page;
      for (std::string_view block : vesk::embed_assets::inline_blocks(*bytes)) {
        std::optional<std::string> hash = vesk::embed_assets::csp_hash(block);
        if (!hash) return false;
        page.push_back(std::move(*hash));
      }
      table.page_hashes.emplace_back(path, std::move(page));
    }
  }
  return true;
}

// A C++ string literal of any bytes, split over lines. Octal escapes have a
// fixed three digits, so a following digit never joins them.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(c);
      line += 1;
    } else {
      const char escaped[] = {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                              static_cast<char>('0' + (byte & 7))};
      out.append(escaped, sizeof escaped);
      line += 4;
    }
    if (line >= 100) {
      out.append("\"\n    \"");
      line = 0;
    }
  }
  out.push_back('"');
  return out;
}

std::string view(std::string_view bytes) {
  return "std::string_view{" + literal(bytes) + ", " + std::to_string(bytes.size()) + "}";
}

std::string generate(const Table& table, std::string_view function) {
  std::ostringstream out;
  out << "// Generated at build time by vesk_embed_assets; do not edit.\n"
         "#include <span>\n#include <string_view>\n\n#include \"assets/assets.hpp\"\n\n"
         "namespace vesk::assets {\nnamespace {\n\n";
  for (std::size_t i = 0; i < table.blobs.size(); ++i) {
    out << "constexpr std::string_view kBlob" << i << " = " << view(table.blobs[i]) << ";\n";
  }
  out << "\nconstexpr StoredAsset kEntries[] = {\n";
  for (const File& file : table.files) out << "    {" << view(file.path) << ", kBlob" << file.blob << "},\n";
  out << "};\n\n";

  if (table.script_hashes.empty()) {
    out << "constexpr std::span<const std::string_view> kScriptHashes{};\n";
  } else {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : table.script_hashes) out << "    " << view(hash) << ",\n";
    out << "};\n";
  }

  for (std::size_t i = 0; i < table.page_hashes.size(); ++i) {
    const std::vector<std::string>& hashes = table.page_hashes[i].second;
    if (hashes.empty()) {
      out << "constexpr std::span<const std::string_view> kPage" << i << "{};\n";
      continue;
    }
    out << "constexpr std::string_view kPage" << i << "[] = {\n";
    for (const std::string& hash : hashes) out << "    " << view(hash) << ",\n";
    out << "};\n";
  }
  if (table.page_hashes.empty()) {
    out << "constexpr std::span<const PageHashes> kPages{};\n";
  } else {
    out << "constexpr PageHashes kPages[] = {\n";
    for (std::size_t i = 0; i < table.page_hashes.size(); ++i) {
      out << "    {" << view(table.page_hashes[i].first) << ", kPage" << i << "},\n";
    }
    out << "};\n";
  }

  out << "\n}  // namespace\n\nconst AssetTable& " << function << "() {\n"
      << "  static const AssetTable table(kEntries, kScriptHashes, kPages);\n  return table;\n}\n\n"
      << "}  // namespace vesk::assets\n";
  return std::move(out).str();
}

bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Writes beside the target and renames, so a failed run leaves no half file.
bool write_file(const fs::path& path, const std::string& content) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  return !error;
}

std::optional<std::size_t> parse_size(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> all(argv + 1, argv + argc);
  std::vector<std::string_view> args;
  std::string_view function = "embedded";
  std::optional<std::size_t> max_stored;
  bool usage_error = false;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if ((all[i] == "--function" || all[i] == "--max-stored") && i + 1 < all.size()) {
      if (all[i] == "--function") {
        function = all[++i];
      } else if (!(max_stored = parse_size(all[++i]))) {
        usage_error = true;
      }
    } else {
      args.push_back(all[i]);
    }
  }
  if (usage_error || args.size() != 2 || !is_identifier(function)) {
    std::cerr << "usage: vesk_embed_assets INPUT_DIR OUTPUT_CPP [--function NAME] [--max-stored BYTES]\n";
    return 2;
  }

  Table table;
  if (!build_table(fs::path(args[0]), table)) return 1;
  std::size_t stored = 0;
  for (const std::string& blob : table.blobs) stored += blob.size();
  std::cout << "embed_assets: " << table.files.size() << " files, " << table.original_bytes << " bytes, stored as "
            << stored << " bytes in " << table.blobs.size() << " blobs";
  if (max_stored) std::cout << " (budget " << *max_stored << ")";
  std::cout << "\n";
  if (max_stored && stored > *max_stored) {
    std::cerr << "embed_assets: the stored table (" << stored << " bytes) is over its budget of " << *max_stored
              << " bytes\n";
    return 1;
  }
  if (!write_file(fs::path(args[1]), generate(table, function))) {
    std::cerr << "embed_assets: cannot write " << args[1] << "\n";
    return 1;
  }
  return 0;
}
