#pragma once
// Codex's local sessions, read from (and deleted out of) its SQLite session databases.
//
// The databases belong to Codex. We recognise three layouts by their tables and columns:
//   - `threads` (id, title, rollout_path, plus whatever optional columns Codex version has),
//     with the tables that hang on a thread (thread_dynamic_tools, thread_goals,
//     thread_spawn_edges, stage1_outputs, agent_job_items, and any other table with a
//     `thread_id` column, here and in the home's other Codex databases);
//   - `automation_runs` (thread_id, ...) with `inbox_items`;
//   - the legacy `sessions` and `messages`, which can be deleted but not listed.
// Listing reads through a read-only connection and adapts its SELECT to the columns that
// exist. Deleting writes one JSON backup of every row and rollout file it will remove
// (see tessalo/data/sessions/backup/backup_store.hpp) before it changes anything, then removes the rows, one
// transaction per database (the session's own database last), and the rollout files after
// the last commit. A delete killed part way is finished by the next one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/data/sessions/backup/backup_store.hpp"
#include "tessalo/data/sessions/delete_status.hpp"
#include "tessalo/data/codex_sqlite/codex_sqlite_connection.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace sessions::store {

/// The session delete's outcome; its own `status` and `message` follow the envelope's.
struct DeleteResult {
    DeleteStatus status = DeleteStatus::failed;
    std::string session_id;
    std::string message;
    std::optional<std::string> undo_token;
    std::optional<std::string> backup_path;
};

enum class SchemaKind : std::uint8_t { legacy, threads, automation_runs, unsupported };

/// One listed session.
struct LocalSession {
    std::string id;
    std::string title;
    std::string cwd;
    std::string model_provider;  ///< always empty for automation runs
    bool archived = false;
    std::optional<std::int64_t> updated_at_ms;
    std::string rollout_path;  ///< as Codex stored it; always empty for automation runs
    std::string db_path;       ///< the database it came from, lossy UTF-8

    friend bool operator==(const LocalSession&, const LocalSession&) = default;
};

/// Appends the answer form to `out`: compact keys id, title, cwd, modelProvider, archived,
/// updatedAtMs (integer or null), rolloutPath, db_path, in that order. Written straight into
/// the answer text: a home can hold tens of thousands of sessions, too many to build as
/// JSON values first.
void append_json(std::string& out, const LocalSession& session);
/// About how many bytes `append_json` writes for `session` (at least as many).
[[nodiscard]] std::size_t json_size(const LocalSession& session);

/// The error of a legacy or unknown layout.
inline constexpr std::string_view UNSUPPORTED_SCHEMA = "Unsupported local storage schema";

/// `name` in double quotes with inner double quotes doubled: a table name inside SQL text.
[[nodiscard]] std::string quote_identifier(std::string_view name);
/// The lines joined with `separator` (failure lines of the listing and the delete).
[[nodiscard]] std::string join_lines(const std::vector<std::string>& lines, std::string_view separator);

/// True when an ordinary table `table` exists; any SQLite error counts as absent.
[[nodiscard]] bool has_table(codex_sqlite::Connection& db, std::string_view table);
/// The table's column names in declaration order (empty for a missing table).
[[nodiscard]] tessalo::Result<std::vector<std::string>> table_columns(codex_sqlite::Connection& db,
                                                                      std::string_view table);
/// True when the table has every column in `columns` (exact, case-sensitive).
[[nodiscard]] tessalo::Result<bool> has_columns(codex_sqlite::Connection& db, std::string_view table,
                                                std::initializer_list<std::string_view> columns);
/// Column `index` of the current row as optional text: NULL none, TEXT (well-formed
/// UTF-8) the text, any other storage class an error naming the column.
[[nodiscard]] tessalo::Result<std::optional<std::string>> column_optional_text(const codex_sqlite::Statement& stmt,
                                                                              int index);
/// The layout of the database, first match wins: legacy, threads, automation_runs.
[[nodiscard]] tessalo::Result<SchemaKind> schema_kind(codex_sqlite::Connection& db);

/// One column value as JSON: NULL null, INTEGER integer, REAL number (a non-finite one
/// null), TEXT string (ill-formed UTF-8 replaced by U+FFFD), BLOB padded standard base64.
[[nodiscard]] json::Value sql_value_to_json(const codex_sqlite::Statement& stmt, int index);

/// Every row of `sql` (exactly one parameter, bound to `param`) as an object keyed by
/// column name in column order; a repeated name keeps its first position and last value.
[[nodiscard]] tessalo::Result<json::Value> select_dicts(codex_sqlite::Connection& db, std::string_view sql,
                                                        std::string_view param);

/// Adds `SELECT * FROM "<table>" WHERE <condition>` (with `?1` = `id`) to `tables` under
/// the table's name, when the table exists. Table names and conditions are fixed texts.
[[nodiscard]] tessalo::Result<void> backup_related_rows(codex_sqlite::Connection& db, json::Value& tables,
                                                        std::string_view table, std::string_view condition,
                                                        std::string_view id);
/// Runs `DELETE FROM "<table>" WHERE <condition>` when the table exists.
[[nodiscard]] tessalo::Result<void> delete_related_rows(codex_sqlite::Connection& db, std::string_view table,
                                                        std::string_view condition, std::string_view id);

/// `id` without one leading "local:" (case-sensitive); "local:" alone gives "".
[[nodiscard]] std::string_view strip_local_prefix(std::string_view id);

/// Builders of every delete outcome.
[[nodiscard]] DeleteResult local_deleted(std::string session_id, std::string token, std::string backup_path);
[[nodiscard]] DeleteResult failed(std::string session_id, std::string message);
[[nodiscard]] DeleteResult failed_with_undo(std::string session_id, std::string message, std::string token,
                                                     std::optional<std::string> backup_path);

/// One session database and the store that takes its delete backups. Holds no
/// connection: every operation opens its own and closes it on return. `codex_home` is the
/// home whose `sessions` and `archived_sessions` hold the rollout files a delete may
/// remove (none without a home).
class SQLiteStorageAdapter {
public:
    SQLiteStorageAdapter(std::filesystem::path path, sessions::backup::BackupStore backup_store,
                         std::filesystem::path codex_home = {})
        : m_path(std::move(path)), m_backup_store(std::move(backup_store)), m_codex_home(std::move(codex_home)) {}

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    /// The sessions of this database in its own order. A file whose metadata cannot be
    /// read lists nothing; the legacy and unknown layouts are `UNSUPPORTED_SCHEMA`.
    [[nodiscard]] tessalo::Result<std::vector<LocalSession>> list_local_sessions() const;
    /// The `threads` layout's rows, newest first, built from the columns in `columns`.
    [[nodiscard]] tessalo::Result<std::vector<LocalSession>> list_codex_threads(
        codex_sqlite::Connection& db, const std::set<std::string, std::less<>>& columns) const;
    /// The `automation_runs` layout's rows with a thread id, newest first.
    [[nodiscard]] tessalo::Result<std::vector<LocalSession>> list_codex_automation_runs(
        codex_sqlite::Connection& db, const std::set<std::string, std::less<>>& columns) const;

    /// Deletes one session from this database after writing its backup, then removes its
    /// rollout files: only regular files named "rollout-*.jsonl" inside the home's
    /// `sessions` or `archived_sessions`, whatever path a row holds. In the `threads`
    /// layout every table naming the thread goes (found by a `thread_id` column beyond the
    /// fixed list), and so do the thread's rows in the home's other Codex databases
    /// (`codex_sqlite::codex_home_databases`), each in its own transaction before this
    /// one's; the backup holds them all. Never fails otherwise: every error is a failed
    /// result.
    [[nodiscard]] DeleteResult delete_local(std::string_view session_id) const;

private:
    std::filesystem::path m_path;
    sessions::backup::BackupStore m_backup_store;
    std::filesystem::path m_codex_home;
};

/// The listing statement of the `threads` layout for the given column set.
[[nodiscard]] std::string threads_listing_sql(const std::set<std::string, std::less<>>& columns);
/// The listing statement of the `automation_runs` layout for the given column set.
[[nodiscard]] std::string automation_runs_listing_sql(const std::set<std::string, std::less<>>& columns);

/// The merged listing of several databases.
struct MergedListing {
    std::vector<LocalSession> sessions;  ///< sorted, one per id
    std::vector<std::string> failures;   ///< "<path>: <error>" for each failing existing database
};

/// Lists every database in order, sorts all sessions (with an update time first, newer
/// first, then id descending, stable) and keeps the first session of each id.
[[nodiscard]] MergedListing list_local_sessions_from_paths(const std::vector<std::filesystem::path>& candidates,
                                                           const std::filesystem::path& backups_dir);

/// Appends the sessions `list_local_sessions_from_paths` would list, as comma-separated
/// `append_json` objects, straight from the rows, and returns how many it wrote. Nullopt
/// (and `out` as it was) wherever that could differ from the merge: more than one existing
/// database, another layout, a row the reader rejects, rows out of order or a repeated id.
[[nodiscard]] std::optional<std::size_t> append_listing_json_direct(std::string& out,
                                                                    const std::vector<std::filesystem::path>& candidates);

/// Finishes a delete of `sessionId` that was killed part way: when a backup of the thread
/// exists, the rows of it still in any Codex database of the home (and the candidates) and
/// its rollout files under `sessions` or `archived_sessions` (found by the id in their
/// names) are backed up again and removed, and the answer is a completed delete. None when
/// no backup exists or nothing of the thread is left.
[[nodiscard]] std::optional<DeleteResult> finish_interrupted_delete(
    const std::vector<std::filesystem::path>& candidates, const std::filesystem::path& backups_dir,
    const std::filesystem::path& codex_home, std::string_view session_id);

/// The delete over several databases: every candidate is tried; the last success (with
/// "已从 {n} 个本地存储删除" for several) or, without one, the latest failure. When the
/// session was removed from some databases while the delete failed in another that may
/// hold it, the answer is `partial`, naming each such database and its error. When no
/// database holds the thread, `finish_interrupted_delete` gets its chance.
[[nodiscard]] DeleteResult delete_local_from_paths(const std::vector<std::filesystem::path>& candidates,
                                                            const std::filesystem::path& backups_dir,
                                                            const std::filesystem::path& codex_home,
                                                            std::string_view session_id);

}  // namespace sessions::store
