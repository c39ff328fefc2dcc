// The `threads` rows of Codex's session databases: the dry count and the updates.
//
// Codex owns these databases; we change only `model_provider`, `has_user_event` and `cwd`
// of `threads`, each only where it differs, one transaction per database.

#include <system_error>

#include "tessalo/data/codex_sqlite/codex_sqlite_connection.hpp"
#include "tessalo/base/write_fault.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace provider_sync::detail {

namespace {

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

tessalo::Result<std::set<std::string>> columns_of(codex_sqlite::Connection& db) {
    std::set<std::string> out;
    auto stmt = TESSALO_TRY(db.prepare("PRAGMA table_info(\"threads\")"));
    while (TESSALO_TRY(stmt.step())) out.emplace(stmt.column_text(1));
    return out;
}

/// Binds `params` to a prepared statement (from the start) and runs it to the end; the
/// statement is reset for its next use. Its single-column answer, when it gives one.
tessalo::Result<std::int64_t> run_bound(codex_sqlite::Statement& stmt, std::initializer_list<std::string_view> params) {
    stmt.reset();
    int index = 1;
    for (auto p : params) TESSALO_TRY(stmt.bind_text(index++, p));
    std::int64_t first = 0;
    bool seen = false;
    while (TESSALO_TRY(stmt.step())) {
        if (!seen) first = stmt.column_count() > 0 ? stmt.column_int64(0) : 0;
        seen = true;
    }
    stmt.reset();
    return first;
}

tessalo::Result<std::uint64_t> single_count(codex_sqlite::Statement& stmt, std::initializer_list<std::string_view> params) {
    const auto n = TESSALO_TRY(run_bound(stmt, params));
    return static_cast<std::uint64_t>(n < 0 ? 0 : n);
}

tessalo::Result<std::uint64_t> run_update(codex_sqlite::Connection& db, codex_sqlite::Statement& stmt,
                                          std::initializer_list<std::string_view> params) {
    TESSALO_TRY(run_bound(stmt, params));
    const auto n = db.changes();
    return static_cast<std::uint64_t>(n < 0 ? 0 : n);
}

tessalo::Result<SqliteCounts> update_one(codex_sqlite::Connection& db, const std::set<std::string>& columns,
                                         std::string_view target, const std::set<std::string>& user_event_ids,
                                         const std::map<std::string, std::string>& cwd_updates) {
    SqliteCounts counts;
    TESSALO_TRY(db.exec("BEGIN DEFERRED"));
    {
        auto provider = TESSALO_TRY(
            db.prepare("UPDATE threads SET model_provider = ?1 WHERE COALESCE(model_provider, '') <> ?1"));
        counts.provider += TESSALO_TRY(run_update(db, provider, {target}));
    }
    // One statement per kind of update, prepared once and bound again for each thread.
    if (columns.contains("has_user_event") && !user_event_ids.empty()) {
        auto stmt = TESSALO_TRY(
            db.prepare("UPDATE threads SET has_user_event = 1 WHERE id = ?1 AND COALESCE(has_user_event, 0) <> 1"));
        for (const auto& id : user_event_ids) counts.user_event += TESSALO_TRY(run_update(db, stmt, {id}));
    }
    if (columns.contains("cwd") && !cwd_updates.empty()) {
        auto stmt = TESSALO_TRY(db.prepare("UPDATE threads SET cwd = ?1 WHERE id = ?2 AND COALESCE(cwd, '') <> ?1"));
        for (const auto& [id, cwd] : cwd_updates) counts.cwd += TESSALO_TRY(run_update(db, stmt, {cwd, id}));
    }
    TESSALO_TRY(db.exec("COMMIT"));
    return counts;
}

}  // namespace

tessalo::Result<std::set<std::string>> table_columns(const fs::path& path) {
    auto db = TESSALO_TRY(codex_sqlite::Connection::open(path, codex_sqlite::OpenMode::read_only));
    return columns_of(db);
}

tessalo::Result<std::uint64_t> count_sqlite_updates(const std::vector<fs::path>& dbs, std::string_view target,
                                                    const std::set<std::string>& user_event_ids,
                                                    const std::map<std::string, std::string>& cwd_updates) {
    std::uint64_t total = 0;
    for (const auto& path : dbs) {
        if (!present(path)) continue;
        auto db = TESSALO_TRY(codex_sqlite::Connection::open(path, codex_sqlite::OpenMode::read_only));
        const auto columns = TESSALO_TRY(columns_of(db));
        if (!columns.contains("model_provider")) continue;
        // One read transaction for all the counts: one snapshot, and the file locks are
        // taken once rather than for every statement.
        TESSALO_TRY(db.exec("BEGIN DEFERRED"));
        {
            auto stmt = TESSALO_TRY(db.prepare("SELECT COUNT(*) FROM threads WHERE COALESCE(model_provider, '') <> ?1"));
            total += TESSALO_TRY(single_count(stmt, {target}));
        }
        if (columns.contains("has_user_event") && !user_event_ids.empty()) {
            auto stmt = TESSALO_TRY(
                db.prepare("SELECT COUNT(*) FROM threads WHERE id = ?1 AND COALESCE(has_user_event, 0) <> 1"));
            for (const auto& id : user_event_ids) total += TESSALO_TRY(single_count(stmt, {id}));
        }
        if (columns.contains("cwd") && !cwd_updates.empty()) {
            auto stmt = TESSALO_TRY(db.prepare("SELECT COUNT(*) FROM threads WHERE id = ?1 AND COALESCE(cwd, '') <> ?2"));
            for (const auto& [id, cwd] : cwd_updates) total += TESSALO_TRY(single_count(stmt, {id, cwd}));
        }
        TESSALO_TRY(db.exec("COMMIT"));
    }
    return total;
}

tessalo::Result<SqliteCounts> apply_sqlite_updates(const std::vector<fs::path>& dbs, std::string_view target,
                                                   const std::set<std::string>& user_event_ids,
                                                   const std::map<std::string, std::string>& cwd_updates) {
    SqliteCounts total;
    for (const auto& path : dbs) {
        if (!present(path)) continue;
        auto db = TESSALO_TRY(codex_sqlite::Connection::open(path, codex_sqlite::OpenMode::read_write));
        const auto columns = TESSALO_TRY(columns_of(db));
        if (!columns.contains("model_provider")) continue;
        if (int err = tessalo::testing::write_fault_at(tessalo::WriteStep::replace, path)) {
            return tessalo::fail(tessalo::cat(utf8::lossy_path(path), ": ", tessalo::os_error_text(err)));
        }
        auto counts = update_one(db, columns, target, user_event_ids, cwd_updates);
        if (!counts) {
            if (db.in_transaction()) (void)db.exec("ROLLBACK");
            return tessalo::fail(std::move(counts.error()));
        }
        total.provider += counts->provider;
        total.user_event += counts->user_event;
        total.cwd += counts->cwd;
    }
    return total;
}

}  // namespace provider_sync::detail
