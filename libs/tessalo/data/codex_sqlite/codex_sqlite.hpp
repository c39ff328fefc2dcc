#pragma once
// Where Codex keeps its session databases inside a Codex home.
//
// Codex writes its sessions into SQLite files: `<home>/state_5.sqlite` and any database
// files directly inside `<home>/sqlite`. This module answers which of those files are
// session databases, in a fixed order, and which single one to read when one is wanted.
// It is used by the session list, delete and export, by the provider sync and its target
// list, and by the Zed remote-project list.
//
// Everything here only reads: databases are opened read-only (a missing file is never
// created), with the busy timeout of `tessalo/data/codex_sqlite/codex_sqlite_connection.hpp`; the one write an open
// may do is rolling back a hot journal a killed writer left (see `Connection::open`). No function reports
// an error: an unreadable folder, entry or database simply is not a candidate.

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace codex_sqlite {

/// The folder of extra databases inside the Codex home.
inline constexpr std::string_view SQLITE_DIR_NAME = "sqlite";
/// The database that always ends the candidate list (it need not exist).
inline constexpr std::string_view FALLBACK_DB_NAME = "state_5.sqlite";
/// The database of the `sqlite` folder that is listed before all others.
inline constexpr std::string_view FIRST_DB_NAME = "codex-dev.db";

/// The Codex home the session commands work on: exactly `codex_home::default_codex_home_dir`.
[[nodiscard]] std::filesystem::path default_codex_home_dir();

/// True only when the file at `path` opens as a SQLite database (read-only, never
/// created) and holds an ordinary table named exactly `table` (case-sensitive; views,
/// indexes and triggers do not count).
[[nodiscard]] bool sqlite_has_table(const std::filesystem::path& path, std::string_view table);

/// True when the file name's extension is exactly "db", "sqlite" or "sqlite3". A name
/// whose only dot is its first character (".db") has no extension.
[[nodiscard]] bool is_sqlite_candidate(const std::filesystem::path& path);

/// The session databases directly inside `<home>/sqlite`: regular files (links
/// followed) with a candidate extension that hold a table "threads", "automation_runs"
/// or "inbox_items". "codex-dev.db" first, the rest by file name (bytewise).
[[nodiscard]] std::vector<std::filesystem::path> codex_sqlite_dir_session_dbs(const std::filesystem::path& home);

/// The candidate list: the folder's databases, then `<home>/state_5.sqlite` unless an
/// equal path is already listed. Never empty; paths are absolute or relative as `home` is.
[[nodiscard]] std::vector<std::filesystem::path> codex_session_db_paths_from_home(const std::filesystem::path& home);

/// The one database to read: the first candidate that holds a table "threads", else the
/// first candidate.
[[nodiscard]] std::filesystem::path codex_session_db_path_from_home(const std::filesystem::path& home);

/// `path` relative to `home` when it lies below it (whole components: /a/bc is not below
/// /a/b), else `path` unchanged. The home itself gives the empty path.
[[nodiscard]] std::filesystem::path relative_to_codex_home(const std::filesystem::path& home,
                                                           const std::filesystem::path& path);

/// Codex's own databases directly inside the home that may hold rows of a thread: the
/// regular files named "<kind>_<version>.sqlite" for the kinds state, thread_history,
/// goals, queue, memories and logs (version: decimal digits), sorted by file name. Links
/// are not followed.
[[nodiscard]] std::vector<std::filesystem::path> codex_home_databases(const std::filesystem::path& home);

/// The database file, its write-ahead log ("<path>-wal") and its shared-memory file
/// ("<path>-shm"), in that order; the suffixes are added to the path's lossy UTF-8 text.
/// Whether they exist is not tested.
[[nodiscard]] std::array<std::filesystem::path, 3> codex_sqlite_sidecar_paths(const std::filesystem::path& path);

/// True when both paths have the same components (redundant separators, a trailing
/// separator and inner "." components do not count). Candidate lists use it to drop
/// repeats.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace codex_sqlite
