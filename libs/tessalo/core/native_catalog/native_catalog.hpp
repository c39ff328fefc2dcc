#pragma once
// Which model catalog Codex reads when it is launched with the cloud service: the one the
// installed Codex command-line tool carries ("native"), or the catalog compiled into the
// manager ("bundled") when the tool is missing, older than that catalog, or does not
// answer. Also the catalog validation and filtering every cloud write relies on.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/semver/semver.hpp"

namespace native_catalog {

/// The catalog chosen for a launch (an in-memory record).
struct CatalogSelection {
    json::Value catalog;                         ///< {"models": [...]}
    std::string source;                          ///< "native" or "bundled"
    std::optional<std::string> native_version;   ///< canonical semantic version
    std::optional<std::string> fallback_reason;  ///< "cli_not_found", "native_probe_failed", "native_older"
};

/// The command-line tool inside a Codex app ("Contents/Resources/codex" in a ".app",
/// "resources/codex" otherwise) when it is an existing regular file.
[[nodiscard]] std::optional<std::filesystem::path> bundled_cli_path(const std::filesystem::path& app);

/// "codex-cli 0.160.0" or "0.160.0" -> the version.
[[nodiscard]] tessalo::Result<semver::Version> parse_version(std::string_view output);

/// The Codex version the embedded catalog was taken from (0.159.2).
[[nodiscard]] const semver::Version& source_version();

/// Success, or the first broken rule ("模型目录缺少 models 数组", "模型标识重复", ...).
[[nodiscard]] tessalo::Result<void> validate_catalog(const json::Value& catalog);

/// {"models": entries whose slug is one of the (trimmed) allowed names, in catalog order}.
[[nodiscard]] tessalo::Result<json::Value> filter_catalog(const json::Value& catalog,
                                                          const std::vector<std::string>& allowed);

/// The tool's own catalog, or the embedded one with "native_older" when the tool is older.
[[nodiscard]] tessalo::Result<CatalogSelection> select_from_native(std::string_view version_output,
                                                                   const json::Value& catalog);

/// The embedded catalog with the given reason.
[[nodiscard]] CatalogSelection fallback(std::string_view reason, std::optional<std::string> version);

/// The embedded fallback catalog.
[[nodiscard]] const json::Value& embedded_catalog();

}  // namespace native_catalog
