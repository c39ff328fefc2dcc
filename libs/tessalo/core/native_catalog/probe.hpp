#pragma once
// The catalog of the Codex command-line tool inside an installed Codex app: asked from the
// tool itself (its version, then "debug models --bundled"), cached per tool file content in
// `native-model-catalogs`, and replaced by the embedded catalog whenever the tool is
// missing, too old or does not answer properly. Nothing here logs; the launch does.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/native_catalog/native_catalog.hpp"

namespace native_catalog {

/// Time limits of a selection. Tests shorten them; the launch uses the defaults.
struct ProbeLimits {
    /// One run of the tool, from its start.
    std::chrono::milliseconds run{5000};
    /// One whole selection, from the moment the tool is found.
    std::chrono::milliseconds selection{15000};
};

/// Largest cache file read and largest tool output accepted (8 MiB).
inline constexpr std::size_t MAX_CATALOG_BYTES = 8u * 1024 * 1024;

/// The catalog for the app at `app`, with `cache_dir` as the cache folder. Never fails.
[[nodiscard]] CatalogSelection select_for_app(const std::filesystem::path& app, const std::filesystem::path& cache_dir,
                                              const ProbeLimits& limits = {});

/// The tool's catalog through the cache or by running it; "bundled" only for "native_older".
[[nodiscard]] tessalo::Result<CatalogSelection> probe_catalog(const std::filesystem::path& tool,
                                                              const std::filesystem::path& cache_dir,
                                                              const ProbeLimits& limits = {});

/// Runs the tool with `args` and answers its standard output (at most 8 MiB, valid UTF-8,
/// exit code 0, within `limit`).
[[nodiscard]] tessalo::Result<std::string> run_probe(const std::filesystem::path& tool,
                                                     const std::vector<std::string>& args,
                                                     std::chrono::milliseconds limit = std::chrono::milliseconds{5000});

/// SHA-256 of the file's bytes as 64 lower-case hexadecimal digits.
[[nodiscard]] tessalo::Result<std::string> binary_hash(const std::filesystem::path& file);

}  // namespace native_catalog
