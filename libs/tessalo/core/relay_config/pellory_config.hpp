#pragma once
// The cloud service written into a Codex home as Codex's model provider: the provider
// entry (base URL, key) in config.toml, the same key in auth.json, and the model catalog
// restricted to the models the service allows. Also the three read-only questions the
// connection commands and the launch ask about a Codex home.
//
// Ownership: in config.toml we own the root keys `model`, `model_provider`,
// `model_catalog_json` and, in the active provider's table, `name`, `wire_api`,
// `requires_openai_auth`, `base_url`, `experimental_bearer_token`; in auth.json
// `OPENAI_API_KEY` and `auth_mode`; and the whole file model-catalogs/pellory.json.
// Everything else in both files is the user's and stays where and how it was.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace relay_config {

inline constexpr std::string_view PELLORY_PROVIDER_NAME = "Pellory";
inline constexpr std::string_view PELLORY_CATALOG_FILE = "model-catalogs/pellory.json";
inline constexpr std::string_view PELLORY_PREFERRED_MODEL = "gpt-6.1-sol";

struct PelloryConfigApplyResult {
    std::string config_path;
    std::string selected_model;
    std::optional<std::string> backup_path;
    std::size_t catalog_model_count = 0;
};

/// The three files of a cloud-service write, as rendered text.
struct PelloryFiles {
    std::string config;   ///< config.toml, in the form of the present one (its line endings, its last line's)
    std::string auth;     ///< auth.json
    std::string catalog;  ///< model-catalogs/pellory.json
    std::string selected_model;
};

/// Renders the cloud service into the present config.toml and auth.json (absent when
/// missing); nothing is read or written here. `catalog` is already filtered to the allowed
/// models and becomes the catalog file. The model is chosen once, a candidate counting only
/// when the catalog lists it: the present root `model`, else `requested_model`, else
/// PELLORY_PREFERRED_MODEL, else the catalog's first model.
[[nodiscard]] tessalo::Result<PelloryFiles> render_pellory_files(const std::optional<std::string>& config_bytes,
                                                                const std::optional<std::string>& auth_bytes,
                                                                std::string_view base_url, std::string_view api_key,
                                                                const json::Value& catalog,
                                                                std::string_view requested_model = {});

/// Writes the cloud service into `codex_home` (with backup and rollback of the live files):
/// the files `render_pellory_files` makes of the live ones, without a requested model.
[[nodiscard]] tessalo::Result<PelloryConfigApplyResult> apply_pellory_config_with_catalog_to_home(
    const std::filesystem::path& codex_home, std::string_view base_url, std::string_view api_key,
    const std::vector<std::string>& allowed_models, const json::Value& catalog);

/// The active provider id when it names the cloud service's entry.
[[nodiscard]] std::optional<std::string> pellory_provider_id(toml_edit::Document& doc);

/// The cloud service is Codex's active provider with a base URL, a model and its catalog.
[[nodiscard]] bool pellory_configured_from_home(const std::filesystem::path& codex_home);
/// auth.json and the provider entry carry the same cloud key.
[[nodiscard]] bool pellory_credentials_configured_from_home(const std::filesystem::path& codex_home);
/// As above, and the key is exactly `api_key`.
[[nodiscard]] bool pellory_credentials_match_home(const std::filesystem::path& codex_home, std::string_view api_key);

/// The base URL as written: trimmed, trailing "/" removed, checked, retired URLs replaced.
[[nodiscard]] tessalo::Result<std::string> normalize_pellory_base_url(std::string_view base_url);

}  // namespace relay_config
