#pragma once
// Fixtures of the image skill's tests: the stored cloud connection of a signed-in account,
// PNG images made with libpng, and a manager application bundle around a copied executable.

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

struct StoredConnection {
    std::string account_id = "acct-image-1";
    std::string api_key = "sk-pellory-image-0000001";
    std::string installation_id;  ///< filled in by `store_connection`
};

/// Stores a signed-in session, its API key, the installation id and a connection record
/// whose base URL is `base_url`, in the application state directory of the current HOME.
StoredConnection store_connection(const std::string& base_url, StoredConnection connection = {});

struct PngSpec {
    std::uint32_t width = 2;
    std::uint32_t height = 2;
    int color_type = 6;  ///< PNG_COLOR_TYPE_RGB_ALPHA
    int bit_depth = 8;
    bool interlaced = false;
};

/// A complete PNG of `spec` (all pixels zero).
std::string make_png(const PngSpec& spec);
inline std::string make_png(std::uint32_t width, std::uint32_t height) { return make_png(PngSpec{width, height}); }

/// "<dir>/<name>.app/Contents/MacOS/PelloryAssistantManager", a copy of `executable`, with an
/// Info.plist naming the manager's bundle identifier. Answers the executable's path.
std::filesystem::path make_manager_bundle(const std::filesystem::path& dir, const std::filesystem::path& executable,
                                          const std::string& name = "Pellory 助手");

}  // namespace testsupport
