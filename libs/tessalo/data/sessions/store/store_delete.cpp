// The delete side of the session storage: row capture, the JSON backup, the delete
// transactions of the three layouts, the rollout-file removal, and the delete over every
// candidate database.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include <algorithm>
#include <set>
#include <span>

#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "tessalo/base/write_fault.hpp"
#include "tessalo/base/base64.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/data/rollout/safe_files.hpp"
#include "tessalo/data/sessions/delete_status.hpp"
#include "tessalo/data/sessions/store/store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;
using codex_sqlite::Connection;
using codex_sqlite::Statement;
using codex_sqlite::ValueType;
using tessalo::Result;

namespace sessions::store {

namespace {

constexpr std::string_view kThreadNotFound = "Thread not found in local storage";
constexpr std::string_view kSessionNotFound = "Session not found in local storage";
constexpr std::string_view kDatabaseNotFound = "Database not found: ";

/// The tables that hang on a thread, with the condition that selects a thread's rows.
struct Related {
    std::string_view table;
    std::string_view condition;
};
constexpr Related kThreadTables[] = {
    {"thread_dynamic_tools", "thread_id = ?1"},
    {"thread_goals", "thread_id = ?1"},
    {"thread_spawn_edges", "parent_thread_id = ?1 OR child_thread_id = ?1"},
    {"stage1_outputs", "thread_id = ?1"},
    {"agent_job_items", "assigned_thread_id = ?1"},
};

/// A table of a Codex database that names a thread, found by its columns, and the
/// condition that selects one thread's rows.
struct ThreadTable {
    std::string table;
    std::string condition;
};

/// Every ordinary table of the database that names a thread: one with a `thread_id` column,
/// or `thread_spawn_edges` by either of its thread columns; by name, without those in
/// `skip`. Found by columns, so the tables a newer Codex adds are covered too.
Result<std::vector<ThreadTable>> thread_tables(Connection& db, const std::set<std::string, std::less<>>& skip) {
    auto stmt = TESSALO_TRY(db.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    std::vector<std::string> names;
    while (TESSALO_TRY(stmt.step())) names.emplace_back(stmt.column_text(0));
    std::vector<ThreadTable> out;
    for (const auto& name : names) {
        if (skip.contains(name)) continue;
        const auto columns = TESSALO_TRY(table_columns(db, name));
        auto has = [&](std::string_view c) { return std::find(columns.begin(), columns.end(), c) != columns.end(); };
        if (name == "thread_spawn_edges" && has("parent_thread_id") && has("child_thread_id")) {
            out.push_back({name, "parent_thread_id = ?1 OR child_thread_id = ?1"});
        } else if (has("thread_id")) {
            out.push_back({name, "thread_id = ?1"});
        }
    }
    return out;
}

Result<void> run_with_id(Connection& db, const std::string& sql, std::string_view id) {
    auto stmt = TESSALO_TRY(db.prepare(sql));
    if (stmt.parameter_count() > 0) TESSALO_TRY(stmt.bind_text(1, id));
    while (TESSALO_TRY(stmt.step())) {
    }
    return {};
}

/// Runs `body` inside "BEGIN DEFERRED" ... "COMMIT"; any failure rolls back and is returned.
template <class F>
Result<void> in_transaction(Connection& db, const fs::path& path, F&& body) {
    TESSALO_TRY(db.exec("BEGIN DEFERRED"));
    Result<void> outcome = body();
    if (outcome) {
        if (int err = tessalo::testing::write_fault_at(tessalo::WriteStep::replace, path)) {
            outcome = tessalo::fail(tessalo::os_error_text(err));
        }
    }
    if (outcome) outcome = db.exec("COMMIT");
    if (!outcome && db.in_transaction()) (void)db.exec("ROLLBACK");
    return outcome;
}

/// True when `path` is a Codex rollout file we may remove: a regular file (not a link)
/// named "rollout-*.jsonl" whose folder lies under the home's `sessions` or
/// `archived_sessions` (links in the folders resolved). A database row can name any path;
/// only Codex's own rollout files are removed.
bool removable_rollout(const fs::path& path, const fs::path& codex_home) {
    const std::string name = path.filename().native();
    if (codex_home.empty() || !name.starts_with("rollout-") || !name.ends_with(".jsonl")) return false;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::error_code ec;
    const fs::path folder = fs::canonical(fs::absolute(path, ec).parent_path(), ec);
    if (ec) return false;
    for (const char* root_name : {"sessions", "archived_sessions"}) {
        std::error_code root_ec;
        const fs::path root = fs::canonical(codex_home / root_name, root_ec);
        if (root_ec) continue;
        auto f = folder.begin();
        auto r = root.begin();
        for (; r != root.end() && f != folder.end() && *r == *f; ++r, ++f) {
        }
        if (r == root.end()) return true;
    }
    return false;
}

/// Removes the backed-up rollout files that are Codex's own; "<path>: <error>" for each
/// removal that failed (a file already gone counts as removed).
std::vector<std::string> remove_rollouts(const std::vector<std::string>& paths, const fs::path& codex_home) {
    std::vector<std::string> problems;
    for (const auto& p : paths) {
        if (!removable_rollout(p, codex_home)) continue;
        if (int err = tessalo::testing::write_fault_at(tessalo::WriteStep::replace, p)) {
            problems.push_back(tessalo::cat(p, ": ", tessalo::os_error_text(err)));
            continue;
        }
        if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
            problems.push_back(tessalo::cat(p, ": ", tessalo::os_error_text(errno)));
        }
    }
    return problems;
}

/// The rows of one thread in the Codex home's other databases: captured (for the backup)
/// before anything changes, then removed, each database in one transaction.
/// `result` with its error's text after the database path and ": ".
template <class T>
Result<T> at_db(const fs::path& path, Result<T> result) {
    if (!result) return tessalo::fail(std::move(result.error())
        .context(utf8::lossy_path(path), tessalo::Shows::outer_and_cause));
    return result;
}

class HomeSweep {
public:
    /// Opens each existing database of `paths` read-write and captures the thread's rows of
    /// every table that names a thread. Any failure stops the delete before it changes
    /// anything.
    Result<void> capture(const std::vector<fs::path>& paths, std::string_view id) {
        for (const auto& path : paths) {
            auto db = TESSALO_TRY(at_db(path, Connection::open(path, codex_sqlite::OpenMode::read_write)));
            auto tables = TESSALO_TRY(at_db(path, thread_tables(db, {})));
            json::Value rows = json::Value::object();
            bool any = false;
            for (const auto& t : tables) {
                auto found = TESSALO_TRY(at_db(
                    path, select_dicts(db, tessalo::cat("SELECT * FROM ", quote_identifier(t.table), " WHERE ", t.condition), id)));
                if (found.empty()) continue;
                rows[t.table] = std::move(found);
                any = true;
            }
            if (!any) continue;
            m_backups.push_back({path, std::move(rows)});
            m_open.push_back(OpenDb{std::move(db), std::move(tables)});
        }
        return {};
    }

    [[nodiscard]] bool empty() const { return m_backups.empty(); }
    [[nodiscard]] std::span<const sessions::backup::DatabaseRows> rows() const { return m_backups; }

    /// Deletes the captured thread's rows, one transaction per database, in order.
    Result<void> remove(std::string_view id) {
        for (std::size_t i = 0; i < m_open.size(); ++i) {
            auto& open = m_open[i];
            const fs::path& path = m_backups[i].source_db;
            TESSALO_TRY(at_db(path, in_transaction(open.db, path, [&]() -> Result<void> {
                for (const auto& t : open.tables) {
                    TESSALO_TRY(run_with_id(open.db, tessalo::cat("DELETE FROM ", quote_identifier(t.table), " WHERE ", t.condition), id));
                }
                return {};
            })));
        }
        return {};
    }

private:
    struct OpenDb {
        Connection db;
        std::vector<ThreadTable> tables;
    };
    std::vector<sessions::backup::DatabaseRows> m_backups;
    std::vector<OpenDb> m_open;
};

/// The home's Codex databases other than `except`.
std::vector<fs::path> other_home_databases(const fs::path& codex_home, const fs::path& except) {
    std::vector<fs::path> out;
    if (codex_home.empty()) return out;
    for (auto& p : codex_sqlite::codex_home_databases(codex_home)) {
        if (!codex_sqlite::same_path(p, except)) out.push_back(std::move(p));
    }
    return out;
}

/// The rollout files of thread `id` under the home's `sessions` and `archived_sessions`,
/// by the id at the end of their names ("rollout-<time>-<id>.jsonl"). Links and special
/// files are never listed.
std::vector<fs::path> rollout_files_of(const fs::path& codex_home, std::string_view id) {
    rollout::WalkResult walk;
    if (id.empty() || id.find('/') != std::string_view::npos) return {};
    const std::string tail = tessalo::cat("-", id, ".jsonl");
    auto wanted = [&](std::string_view name) { return name.starts_with("rollout-") && name.ends_with(tail); };
    for (const char* root : {"sessions", "archived_sessions"}) (void)rollout::walk_regular_files(codex_home / root, wanted, walk);
    return std::move(walk.files);
}

/// True for the outcomes that say the session is simply not in that database.
bool is_absent(const DeleteResult& r) {
    return r.message == kThreadNotFound || r.message == kSessionNotFound || r.message == UNSUPPORTED_SCHEMA ||
           std::string_view(r.message).starts_with(kDatabaseNotFound);
}

}  // namespace

json::Value sql_value_to_json(const Statement& stmt, int index) {
    switch (stmt.column_type(index)) {
        case ValueType::null: return nullptr;
        case ValueType::integer: return stmt.column_int64(index);
        case ValueType::real: {
            const double d = stmt.column_double(index);
            return std::isfinite(d) ? json::Value(d) : json::Value(nullptr);
        }
        case ValueType::text: return utf8::lossy(stmt.column_text(index));
        case ValueType::blob: return tessalo::base64::encode(stmt.column_blob(index));
    }
    return nullptr;
}

Result<json::Value> select_dicts(Connection& db, std::string_view sql, std::string_view param) {
    auto stmt = TESSALO_TRY(db.prepare(sql));
    if (stmt.parameter_count() != 1) {
        return tessalo::fail(tessalo::cat("Wrong number of parameters passed to query. Got 1, needed ",
                                          stmt.parameter_count()));
    }
    TESSALO_TRY(stmt.bind_text(1, param));
    const int columns = stmt.column_count();
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) names.emplace_back(stmt.column_name(i));
    json::Value rows = json::Value::array();
    while (TESSALO_TRY(stmt.step())) {
        json::Value row = json::Value::object();
        for (int i = 0; i < columns; ++i) row[names[static_cast<std::size_t>(i)]] = sql_value_to_json(stmt, i);
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<void> backup_related_rows(Connection& db, json::Value& tables, std::string_view table,
                                 std::string_view condition, std::string_view id) {
    if (!has_table(db, table)) return {};
    tables[std::string(table)] =
        TESSALO_TRY(select_dicts(db, tessalo::cat("SELECT * FROM ", quote_identifier(table), " WHERE ", condition), id));
    return {};
}

Result<void> delete_related_rows(Connection& db, std::string_view table, std::string_view condition,
                                 std::string_view id) {
    if (!has_table(db, table)) return {};
    return run_with_id(db, tessalo::cat("DELETE FROM ", quote_identifier(table), " WHERE ", condition), id);
}

DeleteResult SQLiteStorageAdapter::delete_local(std::string_view session_id) const {
    const std::string unchanged(session_id);
    {
        std::error_code ec;
        (void)fs::status(m_path, ec);
        if (ec) return failed(unchanged, tessalo::cat(kDatabaseNotFound, utf8::lossy_path(m_path)));
    }
    auto db = Connection::open(m_path, codex_sqlite::OpenMode::read_write);
    if (!db) return failed(unchanged, db.error().message());
    auto kind = schema_kind(*db);
    if (!kind) return failed(unchanged, kind.error().message());

    const std::string db_text = utf8::lossy_path(m_path);
    // What the delete removes, captured before anything changes.
    json::Value tables = json::Value::object();
    std::vector<sessions::backup::RolloutFile> files;
    std::string id;
    // Tables of this database found by their columns beyond the fixed list.
    std::vector<ThreadTable> found_tables;
    // The thread's rows in the home's other Codex databases.
    HomeSweep others;

    auto capture = [&]() -> Result<bool> {
        switch (*kind) {
            case SchemaKind::threads: {
                id = std::string(strip_local_prefix(session_id));
                auto rows = TESSALO_TRY(select_dicts(*db, "SELECT * FROM threads WHERE id = ?1", id));
                if (rows.empty()) return false;
                tables["threads"] = std::move(rows);
                std::set<std::string, std::less<>> listed{"threads"};
                for (const auto& related : kThreadTables) {
                    TESSALO_TRY(backup_related_rows(*db, tables, related.table, related.condition, id));
                    listed.emplace(related.table);
                }
                found_tables = TESSALO_TRY(thread_tables(*db, listed));
                for (const auto& t : found_tables) {
                    TESSALO_TRY(backup_related_rows(*db, tables, t.table, t.condition, id));
                }
                TESSALO_TRY(others.capture(other_home_databases(m_codex_home, m_path), id));
                for (const auto& row : tables["threads"]) {
                    auto it = row.find("rollout_path");
                    if (it == row.end() || !it->is_string()) continue;
                    auto file = sessions::backup::open_rollout_file(it->get<std::string>(), m_codex_home);
                    if (file) files.push_back(std::move(*file));
                }
                return true;
            }
            case SchemaKind::automation_runs: {
                id = std::string(strip_local_prefix(session_id));
                TESSALO_TRY(backup_related_rows(*db, tables, "automation_runs", "thread_id = ?1", id));
                TESSALO_TRY(backup_related_rows(*db, tables, "inbox_items", "thread_id = ?1", id));
                for (const auto& rows : tables) {
                    if (!rows.empty()) return true;
                }
                return false;
            }
            case SchemaKind::legacy: {
                id = unchanged;
                auto rows = TESSALO_TRY(select_dicts(*db, "SELECT * FROM sessions WHERE id = ?1", id));
                if (rows.empty()) return false;
                tables["sessions"] = std::move(rows);
                tables["messages"] = has_table(*db, "messages")
                                         ? TESSALO_TRY(select_dicts(*db, "SELECT * FROM messages WHERE session_id = ?1", id))
                                         : json::Value::array();
                return true;
            }
            case SchemaKind::unsupported: break;
        }
        return false;
    };
    if (*kind == SchemaKind::unsupported) return failed(unchanged, std::string(UNSUPPORTED_SCHEMA));
    auto found = capture();
    if (!found) return failed(unchanged, found.error().message());
    if (!*found) {
        return failed(unchanged, std::string(*kind == SchemaKind::legacy ? kSessionNotFound : kThreadNotFound));
    }

    auto token = m_backup_store.write_backup(id, m_path, tables, files, others.rows());
    if (!token) return failed(unchanged, token.error().message());
    const std::string backup_path = utf8::lossy_path(m_backup_store.path_for(*token));
    std::vector<std::string> file_paths;
    for (auto& f : files) file_paths.push_back(std::move(f.path));
    files.clear();  // closes the descriptors before the files are removed

    // The other databases go first: a delete killed after this database's commit is
    // finished by the next one, which finds the thread gone here (see
    // `delete_local_from_paths`).
    if (auto swept = others.remove(id); !swept) {
        return failed_with_undo(id, swept.error().message(), *token, backup_path);
    }
    auto removed = in_transaction(*db, m_path, [&]() -> Result<void> {
        switch (*kind) {
            case SchemaKind::threads: {
                for (std::size_t i = 0; i + 1 < std::size(kThreadTables); ++i) {
                    TESSALO_TRY(delete_related_rows(*db, kThreadTables[i].table, kThreadTables[i].condition, id));
                }
                for (const auto& t : found_tables) TESSALO_TRY(delete_related_rows(*db, t.table, t.condition, id));
                // Job items stay; they only lose their assignment.
                if (has_table(*db, "agent_job_items") &&
                    TESSALO_TRY(has_columns(*db, "agent_job_items", {"assigned_thread_id"}))) {
                    TESSALO_TRY(run_with_id(
                        *db, "UPDATE agent_job_items SET assigned_thread_id = NULL WHERE assigned_thread_id = ?1", id));
                }
                return run_with_id(*db, "DELETE FROM threads WHERE id = ?1", id);
            }
            case SchemaKind::automation_runs:
                TESSALO_TRY(delete_related_rows(*db, "automation_runs", "thread_id = ?1", id));
                return delete_related_rows(*db, "inbox_items", "thread_id = ?1", id);
            case SchemaKind::legacy:
                if (has_table(*db, "messages")) TESSALO_TRY(run_with_id(*db, "DELETE FROM messages WHERE session_id = ?1", id));
                return run_with_id(*db, "DELETE FROM sessions WHERE id = ?1", id);
            case SchemaKind::unsupported: break;
        }
        return {};
    });
    if (!removed) return failed_with_undo(id, removed.error().message(), *token, backup_path);

    const auto problems = remove_rollouts(file_paths, m_codex_home);
    if (!problems.empty()) {
        return failed_with_undo(id, "本地数据库已删除，但文件删除失败：" + join_lines(problems, "; "), *token, backup_path);
    }
    return local_deleted(id, *token, backup_path);
}

std::optional<DeleteResult> finish_interrupted_delete(const std::vector<fs::path>& candidates,
                                                               const fs::path& backups_dir, const fs::path& codex_home,
                                                               std::string_view session_id) {
    const std::string id(strip_local_prefix(session_id));
    if (codex_home.empty() || id.empty()) return std::nullopt;
    const sessions::backup::BackupStore store(backups_dir);
    if (!store.has_backup_of(id)) return std::nullopt;

    // What the killed delete left: rows in any Codex database of the home and rollout
    // files named by the id.
    std::vector<fs::path> dbs = codex_sqlite::codex_home_databases(codex_home);
    for (const auto& c : candidates) {
        std::error_code ec;
        const bool listed = std::any_of(dbs.begin(), dbs.end(), [&](const fs::path& d) { return codex_sqlite::same_path(d, c); });
        if (!listed && fs::is_regular_file(fs::symlink_status(c, ec))) dbs.push_back(c);
    }
    HomeSweep rows;
    if (auto captured = rows.capture(dbs, id); !captured) return failed(std::string(session_id), captured.error().message());
    std::vector<sessions::backup::RolloutFile> files;
    for (const auto& p : rollout_files_of(codex_home, id)) {
        if (auto file = sessions::backup::open_rollout_file(p.native(), codex_home)) files.push_back(std::move(*file));
    }
    if (rows.empty() && files.empty()) return std::nullopt;

    const fs::path source_db = codex_home / codex_sqlite::FALLBACK_DB_NAME;
    auto token = store.write_backup(id, source_db, json::Value::object(), files, rows.rows());
    if (!token) return failed(std::string(session_id), token.error().message());
    const std::string backup_path = utf8::lossy_path(store.path_for(*token));
    std::vector<std::string> file_paths;
    for (auto& f : files) file_paths.push_back(std::move(f.path));
    files.clear();
    if (auto swept = rows.remove(id); !swept) return failed_with_undo(id, swept.error().message(), *token, backup_path);
    const auto problems = remove_rollouts(file_paths, codex_home);
    if (!problems.empty()) {
        return failed_with_undo(id, "本地数据库已删除，但文件删除失败：" + join_lines(problems, "; "), *token, backup_path);
    }
    return local_deleted(id, *token, backup_path);
}

DeleteResult delete_local_from_paths(const std::vector<fs::path>& candidates, const fs::path& backups_dir,
                                              const fs::path& codex_home, std::string_view session_id) {
    DeleteResult result = failed(std::string(session_id), std::string(kThreadNotFound));
    std::size_t deleted = 0;
    bool all_absent = true;
    // Databases that may still hold the session after a failure there.
    std::vector<std::string> left_behind;
    for (const auto& path : candidates) {
        SQLiteStorageAdapter adapter(path, sessions::backup::BackupStore(backups_dir), codex_home);
        auto r = adapter.delete_local(session_id);
        if (r.status == sessions::DeleteStatus::local_deleted) {
            ++deleted;
            result = std::move(r);
            continue;
        }
        if (!is_absent(r)) {
            all_absent = false;
            left_behind.push_back(tessalo::cat(utf8::lossy_path(path), ": ", r.message));
        }
        if (deleted == 0) result = std::move(r);
    }
    if (deleted == 0 && all_absent) {
        if (auto finished = finish_interrupted_delete(candidates, backups_dir, codex_home, session_id)) return *finished;
    }
    if (deleted > 1) result.message = tessalo::cat("已从 ", deleted, " 个本地存储删除");
    if (deleted > 0 && !left_behind.empty()) {
        result.status = sessions::DeleteStatus::partial;
        result.message = tessalo::cat(result.message, "，但 ", left_behind.size(), " 个本地存储删除失败：",
                                      join_lines(left_behind, "; "));
    }
    return result;
}

}  // namespace sessions::store
