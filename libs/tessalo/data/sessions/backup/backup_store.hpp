#pragma once
// The JSON backup written before a local session is deleted.
//
// One file per delete, named by its token ("<unix seconds>-<uuid v4 as 32 hex digits>")
// plus ".json", in the store's root (the manager's private `backups` folder, 0700). The
// file holds whole conversations, so it is created 0600. Content, two-space indented and
// without a final newline:
//   {"token": ..., "session_id": ..., "source_db": ..., "tables": {<table>: [rows], ...,
//    "__files": [{"path": ..., "content_b64": ...}]},
//    "databases": [{"source_db": ..., "tables": {<table>: [rows], ...}}, ...]}
// "databases" holds the rows of the same thread in the home's other Codex databases that
// the delete removes too; it is left out when there are none.
// The rollout files under "__files" are streamed from their open descriptors and encoded
// in chunks, so a backup of a multi-gigabyte rollout never holds it in memory. The file
// appears under its final name only when complete (written aside, flushed, renamed).
// Nothing in the system restores these files; a later delete of the same thread looks
// whether one exists (`has_backup_of`).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessalo/base/fd.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace sessions::backup {

/// A rollout file opened for the backup: the path as the database row holds it, and an
/// open descriptor of a regular file.
struct RolloutFile {
    RolloutFile(std::string path_text, tessalo::UniqueFd descriptor)
        : path(std::move(path_text)), fd(std::move(descriptor)) {}

    std::string path;
    tessalo::UniqueFd fd;
};

/// Opens the rollout file a row names (relative paths against the working directory), for
/// reading. No link is followed: not the file itself, nor any folder between `base` and
/// the file when it lies below `base`. None when it cannot be opened or is not a regular
/// file: such a file is neither backed up nor removed.
[[nodiscard]] std::optional<RolloutFile> open_rollout_file(std::string path, const std::filesystem::path& base = {});

/// The rows of one more database that a delete backs up.
struct DatabaseRows {
    std::filesystem::path source_db;
    json::Value tables;  ///< table name -> array of row objects, insertion-ordered
};

class BackupStore {
public:
    explicit BackupStore(std::filesystem::path root) : m_root(std::move(root)) {}

    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }

    /// Writes one backup and answers its token. `tables` is the object of captured rows
    /// (table name -> array of row objects, in insertion order); when `files` is not
    /// empty, "__files" follows the tables with one entry per file, in order. Failures:
    /// "failed to create backup directory <root>" (with the cause), or the file system's
    /// error text; no partial backup file is left behind.
    [[nodiscard]] tessalo::Result<std::string> write_backup(std::string_view session_id,
                                                            const std::filesystem::path& source_db,
                                                            const json::Value& tables,
                                                            std::span<RolloutFile> files = {},
                                                            std::span<const DatabaseRows> databases = {}) const;

    /// True when a backup in the root was written for `session_id` (read from the head of
    /// each backup file, never the whole file).
    [[nodiscard]] bool has_backup_of(std::string_view session_id) const;

    /// The root joined with the token's ASCII letters, digits, "-" and "_" and ".json".
    [[nodiscard]] std::filesystem::path path_for(std::string_view token) const;

private:
    std::filesystem::path m_root;
};

}  // namespace sessions::backup
