#pragma once
// The model-list grammar of relay profiles: a model may carry its context window as a
// suffix in square brackets ("gpt-x[272k]"), or in the profile's window map; catalog
// entries and the catalog file text are built from both.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessalo/core/json/json.hpp"

namespace model_suffix {

/// Model name to window text ("272000"), ordered by name like the stored JSON object.
using WindowMap = std::map<std::string, std::string>;

struct CatalogEntry {
    std::string slug;
    std::string display_name;           ///< equals the slug
    std::optional<std::uint64_t> window;

    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

/// "272k", "1m", "+8000": a window above zero that fits in 64 bits, else nothing.
[[nodiscard]] std::optional<std::uint64_t> parse_window_token(std::string_view text);

/// "gpt-x[272k]" -> {"gpt-x", 272000}; anything else -> {trimmed text, none}.
[[nodiscard]] std::pair<std::string, std::optional<std::uint64_t>> parse_model_suffix(std::string_view text);

/// Pieces of a model list text: cut at line feeds, carriage returns and commas, trimmed,
/// empty pieces skipped.
[[nodiscard]] std::vector<std::string> split_model_list(std::string_view list);

/// Moves the suffixes out of a list: the names joined by line feeds and the window map.
[[nodiscard]] std::pair<std::string, WindowMap> migrate_model_list_with_suffixes(std::string_view list);

/// Catalog entries of a list, windows taken from the map; `model` (when not blank) first.
[[nodiscard]] std::vector<CatalogEntry> collect_catalog_entries(std::string_view list, const WindowMap& windows,
                                                                std::string_view model);

/// The catalog file text {"models": [...]}, each entry a copy of the template entry
/// (the embedded template catalog's first entry when none is given).
[[nodiscard]] std::string build_model_catalog_json_with_template(const std::vector<CatalogEntry>& entries,
                                                                 std::optional<std::uint64_t> default_window,
                                                                 const std::optional<json::Value>& template_entry);

/// The embedded template catalog {"models": [...]}.
[[nodiscard]] const json::Value& template_catalog();

}  // namespace model_suffix
