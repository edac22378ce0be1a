/*
 * Rewrites a content security policy text one directive at a time. Both public functions walk the
 * text from ";" to ";", split each piece into words, skip empty pieces and write the rest in one
 * normal form, taking the first word as the directive's name. They differ in the sources: one
 * appends hashes to a directive, the other leaves some sources out. The words are views into the
 * caller's policy text and are copied into the result before the function returns.
 */
#include "assets/policy.hpp"

#include <algorithm>
#include <vector>

namespace vesk::assets {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Blanks at the end of the text leave an empty word here, which is not stored.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Directive names compare without regard to ASCII case.
bool is_script_src(std::string_view name) {
  constexpr std::string_view wanted = "script-src";
  // This form of std::equal compares the lengths too, so "script-src-elem" does not match.
  return std::equal(name.begin(), name.end(), wanted.begin(), wanted.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

void append_sources(std::string& out, std::span<const std::string> hashes) {
  for (const std::string& hash : hashes) {
    out.push_back(' ');
    out.append(hash);
  }
}

}  // namespace

std::string with_script_hashes(std::string_view policy, std::span<const std::string> hashes) {
  std::string out;
  bool found = false;
  std::size_t start = 0;
  // start equals the size when the text is empty or ends in ";". That last piece is empty and
  // skipped, and end + 1 then ends the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::vector<std::string_view> words = split_words(policy.substr(start, end - start));
    start = end + 1;
    if (words.empty()) continue;

    if (!out.empty()) out.append("; ");
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out.append(words[i]);
    }
    if (is_script_src(words[0])) {
      found = true;
      append_sources(out, hashes);
    }
  }
  // Without hashes no directive is added: a bare "script-src" would allow no script at all, in
  // place of what default-src allows.
  if (!found && !hashes.empty()) {
    if (!out.empty()) out.append("; ");
    out.append("script-src");
    append_sources(out, hashes);
  }
  return out;
}

std::string without_sources(std::string_view policy, std::span<const std::string_view> dropped) {
  std::string out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::vector<std::string_view> words = split_words(policy.substr(start, end - start));
    start = end + 1;
    if (words.empty()) continue;

    if (!out.empty()) out.append("; ");
    out.append(words[0]);
    std::size_t kept = 0;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const bool drop = std::any_of(dropped.begin(), dropped.end(),
                                    [&](std::string_view source) { return equals_ignoring_case(words[i], source); });
      if (drop) continue;
      out.push_back(' ');
      out.append(words[i]);
      ++kept;
    }
    // With 'unsafe-eval' dropped, "script-src 'unsafe-eval'" becomes "script-src 'none'". A
    // directive that had no sources from the start has one word and stays bare.
    if (kept == 0 && words.size() > 1) out.append(" 'none'");
  }
  return out;
}

}  // namespace vesk::assets
