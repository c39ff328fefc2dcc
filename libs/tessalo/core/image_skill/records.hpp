#pragma once
// The records of an image run: the run record `result.json` in the recovery folder
// (`Manifest` with one `Part` per generation request), the `Summary` printed for a
// generation or a resume (with one `SavedImage` per image), and `Metadata`, the runtime's
// view of the manager's cloud connection file. Keys are snake_case except `Metadata`'s,
// which reads the camelCase file the connection commands write.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"

namespace image_skill::runtime {

/// One recorded generation request.
struct Part {
    std::string directory;  ///< "request-" and the request's index from 1, six digits
    std::uint64_t requested_count = 0;
    bool received = false;  ///< set once a successful answer is stored as response.json
    std::optional<std::string> response_hash;  ///< SHA-256 of response.json once received

    friend bool operator==(const Part&, const Part&) = default;
};

/// The run record, rewritten whole after every change.
struct Manifest {
    std::uint8_t schema_version = 1;
    std::string model;
    std::uint64_t requested_count = 0;
    std::optional<std::string> size;
    std::string account_fingerprint;  ///< SHA-256 of the account id the run used
    std::string installation_id;
    std::vector<std::string> download_hosts;
    std::vector<Part> requests;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

/// One image saved or found in a recovery folder.
struct SavedImage {
    std::filesystem::path path;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> requested_size;
    std::optional<bool> dimensions_match;
};

/// The result of a generation run or a resume.
struct Summary {
    std::string state;  ///< "saved", "incomplete", "result_unknown" (or "stopped" in a stop report)
    bool complete = false;
    std::string model;
    std::vector<SavedImage> images;
    std::uint64_t requested_count = 0;
    std::vector<std::string> failed_requests;
    std::filesystem::path recovery_directory;
};

/// The three keys of `pellory-connection.json` the runtime reads.
struct Metadata {
    std::string installation_id;
    std::string base_url;
    std::string account_id;
};

/// Largest `result.json` read back (32 MiB).
inline constexpr std::size_t k_record_limit = 33554432;

/// The pretty two-space form of `result.json`, no final line feed; none is written as null.
[[nodiscard]] std::string manifest_text(const Manifest& manifest);
/// Reads a run record: unknown keys skipped, repeated, missing or mistyped keys refused.
[[nodiscard]] tessalo::Result<Manifest> parse_manifest(std::string_view text);
/// Reads the connection file's `installationId`, `baseUrl` and `accountId` (all required).
[[nodiscard]] tessalo::Result<Metadata> parse_metadata(std::string_view text);
/// The summary as one compact JSON object; fails when a path is not valid UTF-8.
[[nodiscard]] tessalo::Result<std::string> summary_json(const Summary& summary);

/// Writes the record through `write_asset` (0600, replaced whole).
[[nodiscard]] tessalo::Result<void> write_json(const std::filesystem::path& path, const Manifest& manifest);
/// Reads the record through `read_limited` (32 MiB) and parses it.
[[nodiscard]] tessalo::Result<Manifest> json_file(const std::filesystem::path& path);

}  // namespace image_skill::runtime
