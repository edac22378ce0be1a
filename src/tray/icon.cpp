/*
 * Finds, decodes and caches the tray's PNG images. tray_icon_image drives the rest: it makes a
 * file name from mode and state, looks that name up in the cache, and on a miss decodes the first
 * candidate place that has an entry. Only a successful decode is stored, so a failed load is tried
 * again at the next call.
 */
#include "tray/icon.hpp"

#include <png.h>

#include <cstdio>
#include <system_error>

#include "app.hpp"
#include "util/command.hpp"

namespace vesk::tray {

namespace {

AppError not_found(std::string_view file) {
  return app_error("TRAY_ICON_NOT_FOUND", "Failed to resolve tray icon", nlohmann::json{{"file", file}});
}

AppError load_failed(std::string_view reason) {
  return app_error("TRAY_ICON_LOAD_FAILED", "Failed to load tray icon", nlohmann::json{{"reason", reason}});
}

}  // namespace

std::string tray_icon_file_name(std::string_view mode, bool active) {
  std::string_view word = mode == "mode.split" ? "split" : mode == "mode.global" ? "global" : "smart";
  return "mode." + std::string(word) + (active ? ".on.png" : ".off.png");
}

std::filesystem::path source_tray_icon_dir() { return VESK_TRAY_ICON_DIR; }

std::vector<std::filesystem::path> tray_icon_candidates(const std::optional<std::filesystem::path>& resource_dir,
                                                        const std::filesystem::path& source_dir,
                                                        std::string_view file) {
  std::vector<std::filesystem::path> places;
  if (resource_dir) places.push_back(*resource_dir / "tray" / file);
  places.push_back(source_dir / file);
  places.push_back(std::filesystem::path("resources") / "tray" / file);
  return places;
}

std::optional<std::filesystem::path> first_present(const std::vector<std::filesystem::path>& places) {
  for (const auto& place : places) {
    std::error_code ec;
    // Links are not followed, so a dangling one ends the search here; the decode then fails and
    // the later places are not tried.
    auto type = std::filesystem::symlink_status(place, ec).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) return place;
  }
  return std::nullopt;
}

Expected<state::TrayIconImage, std::string> decode_png(const std::filesystem::path& path) {
  std::string text = util::path_to_string(path);
  png_image image{};
  // libpng checks this field when the read begins and refuses the image if it does not match.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, text.c_str()) == 0) {
    std::string reason = image.message;
    png_image_free(&image);
    return reason;
  }
  // Must be set before PNG_IMAGE_SIZE is used, which depends on it: RGBA takes four bytes a pixel,
  // so a 32 by 32 image needs 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  state::TrayIconImage out;
  out.path = text;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, as the buffer was sized. On success libpng
  // releases its own state here, so the good path needs no png_image_free.
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    std::string reason = image.message;
    png_image_free(&image);
    return reason;
  }
  return out;
}

Result<state::TrayIconImage> tray_icon_image(App& app, state::BridgeState& state, std::string_view mode, bool active) {
  const std::string file = tray_icon_file_name(mode, active);
  auto cached = state.tray_icon_cache.with([&](auto& cache) -> std::optional<state::TrayIconImage> {
    auto it = cache.find(file);
    if (it == cache.end()) return std::nullopt;
    return it->second;
  });
  // There are two layers: the outer one is empty when the cache could not be read, the inner one
  // when the name is not in it. Both lead to a load from disk.
  if (cached && *cached) return std::move(**cached);

  std::optional<std::filesystem::path> resource_dir;
  if (app.env().resource_dir) {
    // A failed lookup of the resource directory is no error; it only drops that place from the
    // candidates.
    if (auto dir = app.env().resource_dir()) resource_dir = std::move(dir).value();
  }
  auto chosen = first_present(tray_icon_candidates(resource_dir, source_tray_icon_dir(), file));
  if (!chosen) return unexpected(not_found(file));

  auto decoded = decode_png(*chosen);
  if (!decoded) return unexpected(load_failed(decoded.error()));
  (void)state.tray_icon_cache.with([&](auto& cache) { cache.insert_or_assign(file, *decoded); });
  return std::move(decoded).value();
}

}  // namespace vesk::tray
