// The tray icon's image: one PNG per mode and connection state, found in the
// resource directory, the build-time sources or the working directory, and
// kept decoded for the rest of the process once loaded.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "state/bridge_state.hpp"

namespace vesk {
class App;
}

namespace vesk::tray {

// "mode.<split|smart|global>.<on|off>.png"; any unknown key is smart.
std::string tray_icon_file_name(std::string_view mode, bool active);

// The source tree's tray images, fixed when the program is built.
std::filesystem::path source_tray_icon_dir();

// The three places, in order, where `file` is looked for: the resource
// directory's "tray" (when there is one), `source_dir`, and "resources/tray"
// under the working directory.
std::vector<std::filesystem::path> tray_icon_candidates(const std::optional<std::filesystem::path>& resource_dir,
                                                        const std::filesystem::path& source_dir, std::string_view file);
// The first of `places` at which the file system reports an entry of any
// kind (a directory or a dangling link too).
std::optional<std::filesystem::path> first_present(const std::vector<std::filesystem::path>& places);

// Decodes a PNG file into RGBA pixels; the error is the decoder's reason.
Expected<state::TrayIconImage, std::string> decode_png(const std::filesystem::path& path);

// The image for `mode` and `active`: from the cache, else from the first of
// the three places that has an entry of any kind (TRAY_ICON_NOT_FOUND when
// none has; TRAY_ICON_LOAD_FAILED when that entry does not decode).
Result<state::TrayIconImage> tray_icon_image(App& app, state::BridgeState& state, std::string_view mode, bool active);

}  // namespace vesk::tray
