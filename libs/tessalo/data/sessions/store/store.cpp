#include "tessalo/data/sessions/store/store.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <unordered_set>

#include "tessalo/base/cat.hpp"
#include "tessalo/platform/memory.hpp"
#include "tessalo/data/sessions/delete_status.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;
using codex_sqlite::Connection;
using codex_sqlite::Statement;
using codex_sqlite::ValueType;
using tessalo::Result;

namespace sessions::store {

namespace {

using ColumnSet = std::set<std::string, std::less<>>;

tessalo::Error type_error(const Statement& stmt, int index, ValueType found) {
    return tessalo::Error(tessalo::cat("Invalid column type ", codex_sqlite::type_name(found), " at index: ", index,
                                       ", name: ", stmt.column_name(index)));
}

/// Column `index` as text; NULL is an error unless `null_as_empty`.
Result<std::string> read_text(const Statement& stmt, int index, bool null_as_empty) {
    const auto type = stmt.column_type(index);
    if (type == ValueType::null && null_as_empty) return std::string();
    if (type != ValueType::text) return tessalo::fail(type_error(stmt, index, type));
    const auto text = stmt.column_text(index);
    if (!utf8::is_valid(text)) {
        return tessalo::fail(tessalo::cat("Invalid UTF-8 text at index: ", index, ", name: ", stmt.column_name(index)));
    }
    return std::string(text);
}

/// Column `index` as an optional integer.
Result<std::optional<std::int64_t>> read_opt_int(const Statement& stmt, int index) {
    const auto type = stmt.column_type(index);
    if (type == ValueType::null) return std::optional<std::int64_t>();
    if (type != ValueType::integer) return tessalo::fail(type_error(stmt, index, type));
    return std::optional<std::int64_t>(stmt.column_int64(index));
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

Result<ColumnSet> column_set(Connection& db, std::string_view table) {
    auto list = TESSALO_TRY(table_columns(db, table));
    return ColumnSet(list.begin(), list.end());
}

const char* pick(const ColumnSet& columns, const char* name, const char* absent) {
    return columns.contains(name) ? name : absent;
}

std::string threads_updated_expr(const ColumnSet& columns) {
    if (columns.contains("updated_at_ms")) return "updated_at_ms";
    if (columns.contains("updated_at")) return "updated_at * 1000";
    if (columns.contains("created_at_ms")) return "created_at_ms";
    return "NULL";
}

constexpr std::string_view kBreak = "\n             ";  // a line break and thirteen spaces

}  // namespace

std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view separator) {
    std::string out;
    for (const auto& line : lines) {
        if (!out.empty()) out += separator;
        out += line;
    }
    return out;
}

namespace {

void append_json_fields(std::string& out, std::string_view id, std::string_view title, std::string_view cwd,
                        std::string_view model_provider, bool archived, std::optional<std::int64_t> updated_at_ms,
                        std::string_view rollout_path, std::string_view db_path) {
    out += "{\"id\":";
    json::append_string(out, id);
    out += ",\"title\":";
    json::append_string(out, title);
    out += ",\"cwd\":";
    json::append_string(out, cwd);
    out += ",\"modelProvider\":";
    json::append_string(out, model_provider);
    out += archived ? ",\"archived\":true,\"updatedAtMs\":" : ",\"archived\":false,\"updatedAtMs\":";
    if (updated_at_ms) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *updated_at_ms).ptr;
        out.append(digits, end);
    } else {
        out += "null";
    }
    out += ",\"rolloutPath\":";
    json::append_string(out, rollout_path);
    out += ",\"dbPath\":";
    json::append_string(out, db_path);
    out += '}';
}

}  // namespace

void append_json(std::string& out, const LocalSession& s) {
    append_json_fields(out, s.id, s.title, s.cwd, s.model_provider, s.archived, s.updated_at_ms, s.rollout_path,
                       s.db_path);
}

std::size_t json_size(const LocalSession& s) {
    // Keys, quotes and punctuation are 105 bytes, the number at most 20; escapes add more,
    // which only costs a further allocation.
    return s.id.size() + s.title.size() + s.cwd.size() + s.model_provider.size() + s.rollout_path.size() +
           s.db_path.size() + 128;
}

Result<std::optional<std::string>> column_optional_text(const Statement& stmt, int index) {
    if (stmt.column_type(index) == ValueType::null) return std::optional<std::string>();
    return std::optional<std::string>(TESSALO_TRY(read_text(stmt, index, false)));
}

bool has_table(Connection& db, std::string_view table) {
    auto stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!stmt || !stmt->bind_text(1, table)) return false;
    auto row = stmt->step();
    return row && *row;
}

Result<std::vector<std::string>> table_columns(Connection& db, std::string_view table) {
    auto stmt = TESSALO_TRY(db.prepare(tessalo::cat("PRAGMA table_info(", quote_identifier(table), ")")));
    std::vector<std::string> names;
    while (TESSALO_TRY(stmt.step())) names.push_back(TESSALO_TRY(read_text(stmt, 1, false)));
    return names;
}

Result<bool> has_columns(Connection& db, std::string_view table, std::initializer_list<std::string_view> columns) {
    const auto set = TESSALO_TRY(column_set(db, table));
    return std::all_of(columns.begin(), columns.end(), [&](std::string_view c) { return set.contains(c); });
}

Result<SchemaKind> schema_kind(Connection& db) {
    if (has_table(db, "sessions") && TESSALO_TRY(has_columns(db, "sessions", {"id", "title"}))) {
        if (!has_table(db, "messages")) return SchemaKind::legacy;
        return TESSALO_TRY(has_columns(db, "messages", {"session_id"})) ? SchemaKind::legacy : SchemaKind::unsupported;
    }
    if (has_table(db, "threads") && TESSALO_TRY(has_columns(db, "threads", {"id", "title", "rollout_path"}))) {
        return SchemaKind::threads;
    }
    if (has_table(db, "automation_runs") && TESSALO_TRY(has_columns(db, "automation_runs", {"thread_id"}))) {
        return SchemaKind::automation_runs;
    }
    return SchemaKind::unsupported;
}

std::string threads_listing_sql(const ColumnSet& columns) {
    const std::string updated = threads_updated_expr(columns);
    return tessalo::cat("SELECT id, ", pick(columns, "title", "''"), ", ", pick(columns, "cwd", "''"), ", ",
                        pick(columns, "model_provider", "''"), ", ", pick(columns, "archived", "0"), ", ", updated,
                        ", ", pick(columns, "rollout_path", "''"), kBreak, "FROM threads", kBreak,
                        "ORDER BY COALESCE(", updated, ", 0) DESC, id DESC");
}

std::string automation_runs_listing_sql(const ColumnSet& columns) {
    const char* updated = pick(columns, "updated_at", "NULL");
    const char* created = pick(columns, "created_at", "NULL");
    return tessalo::cat("SELECT thread_id, ", pick(columns, "thread_title", "''"), ", ",
                        pick(columns, "source_cwd", "''"), ", ", pick(columns, "status", "''"), ", ", updated, ", ",
                        created, kBreak, "FROM automation_runs", kBreak, "WHERE COALESCE(thread_id, '') <> ''", kBreak,
                        "ORDER BY COALESCE(", updated, ", ", created, ", 0) DESC, thread_id DESC");
}

Result<std::vector<LocalSession>> SQLiteStorageAdapter::list_codex_threads(Connection& db,
                                                                           const ColumnSet& columns) const {
    auto stmt = TESSALO_TRY(db.prepare(threads_listing_sql(columns)));
    const std::string db_path = utf8::lossy_path(m_path);
    std::vector<LocalSession> out;
    // Room for every row up front: growing would move tens of thousands of sessions again
    // and again, and touch twice their memory. A count the database cannot give costs nothing.
    if (auto count = db.prepare("SELECT count(*) FROM threads")) {
        auto row = count->step();
        if (row && *row) out.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(count->column_int64(0), 0, 1 << 24)));
    }
    while (TESSALO_TRY(stmt.step())) {
        LocalSession s;
        s.id = TESSALO_TRY(read_text(stmt, 0, false));
        s.title = TESSALO_TRY(read_text(stmt, 1, true));
        s.cwd = TESSALO_TRY(read_text(stmt, 2, true));
        s.model_provider = TESSALO_TRY(read_text(stmt, 3, true));
        const auto archived = TESSALO_TRY(read_opt_int(stmt, 4));
        s.archived = archived && *archived != 0;
        s.updated_at_ms = TESSALO_TRY(read_opt_int(stmt, 5));
        s.rollout_path = TESSALO_TRY(read_text(stmt, 6, true));
        s.db_path = db_path;
        out.push_back(std::move(s));
    }
    return out;
}

Result<std::vector<LocalSession>> SQLiteStorageAdapter::list_codex_automation_runs(Connection& db,
                                                                                   const ColumnSet& columns) const {
    auto stmt = TESSALO_TRY(db.prepare(automation_runs_listing_sql(columns)));
    const std::string db_path = utf8::lossy_path(m_path);
    std::vector<LocalSession> out;
    while (TESSALO_TRY(stmt.step())) {
        LocalSession s;
        const auto updated = TESSALO_TRY(read_opt_int(stmt, 4));
        const auto created = TESSALO_TRY(read_opt_int(stmt, 5));
        s.updated_at_ms = updated ? updated : created;
        s.id = TESSALO_TRY(read_text(stmt, 0, false));
        s.title = TESSALO_TRY(read_text(stmt, 1, true));
        s.cwd = TESSALO_TRY(read_text(stmt, 2, true));
        if (stmt.column_type(3) != ValueType::null) {
            s.archived = ascii_iequals(TESSALO_TRY(read_text(stmt, 3, false)), "archived");
        }
        s.db_path = db_path;
        out.push_back(std::move(s));
    }
    return out;
}

Result<std::vector<LocalSession>> SQLiteStorageAdapter::list_local_sessions() const {
    std::error_code ec;
    (void)fs::status(m_path, ec);
    if (ec) return std::vector<LocalSession>();
    auto db = TESSALO_TRY(Connection::open(m_path, codex_sqlite::OpenMode::read_only));
    switch (TESSALO_TRY(schema_kind(db))) {
        case SchemaKind::threads: return list_codex_threads(db, TESSALO_TRY(column_set(db, "threads")));
        case SchemaKind::automation_runs:
            return list_codex_automation_runs(db, TESSALO_TRY(column_set(db, "automation_runs")));
        case SchemaKind::legacy:
        case SchemaKind::unsupported: break;
    }
    return tessalo::fail(std::string(UNSUPPORTED_SCHEMA));
}

MergedListing list_local_sessions_from_paths(const std::vector<fs::path>& candidates, const fs::path& backups_dir) {
    MergedListing out;
    for (const auto& path : candidates) {
        SQLiteStorageAdapter adapter(path, sessions::backup::BackupStore(backups_dir));
        auto listed = adapter.list_local_sessions();
        if (listed) {
            if (out.sessions.empty()) out.sessions = std::move(*listed);
            else out.sessions.insert(out.sessions.end(), std::make_move_iterator(listed->begin()),
                                     std::make_move_iterator(listed->end()));
            continue;
        }
        std::error_code ec;
        (void)fs::status(path, ec);
        if (!ec) out.failures.push_back(tessalo::cat(utf8::lossy_path(path), ": ", listed.error().message()));
    }
    const auto newer = [](const LocalSession& a, const LocalSession& b) {
        if (a.updated_at_ms.has_value() != b.updated_at_ms.has_value()) return a.updated_at_ms.has_value();
        if (a.updated_at_ms && *a.updated_at_ms != *b.updated_at_ms) return *a.updated_at_ms > *b.updated_at_ms;
        return a.id > b.id;
    };
    // One database's rows usually come in this order already (its query sorts them alike):
    // then the stable sort would leave them as they are, and is skipped.
    if (!std::is_sorted(out.sessions.begin(), out.sessions.end(), newer)) {
        std::stable_sort(out.sessions.begin(), out.sessions.end(), newer);
    }
    // The first row of each id stays. Only when an id repeats are the rows moved.
    std::unordered_set<std::string_view> seen;
    seen.reserve(out.sessions.size());
    bool repeated = false;
    for (const auto& s : out.sessions) {
        if (!seen.insert(s.id).second) {
            repeated = true;
            break;
        }
    }
    if (!repeated) return out;
    seen.clear();
    std::vector<LocalSession> unique;
    unique.reserve(out.sessions.size());
    for (auto& s : out.sessions) {
        if (seen.contains(s.id)) continue;
        unique.push_back(std::move(s));
        seen.insert(unique.back().id);  // `unique` never reallocates: reserved above
    }
    out.sessions = std::move(unique);
    return out;
}

namespace {

/// Column `index` as text as `read_text` takes it, or nullopt where `read_text` fails.
std::optional<std::string_view> text_view(const Statement& stmt, int index, bool null_as_empty) {
    const auto type = stmt.column_type(index);
    if (type == ValueType::null && null_as_empty) return std::string_view();
    if (type != ValueType::text) return std::nullopt;
    const auto text = stmt.column_text(index);
    if (!utf8::is_valid(text)) return std::nullopt;
    return text;
}

/// Column `index` as `read_opt_int` takes it; false where `read_opt_int` fails.
bool int_view(const Statement& stmt, int index, std::optional<std::int64_t>& value) {
    const auto type = stmt.column_type(index);
    if (type == ValueType::null) {
        value.reset();
        return true;
    }
    if (type != ValueType::integer) return false;
    value = stmt.column_int64(index);
    return true;
}

}  // namespace

std::optional<std::size_t> append_listing_json_direct(std::string& out, const std::vector<fs::path>& candidates) {
    const fs::path* only = nullptr;
    for (const auto& path : candidates) {
        std::error_code ec;
        (void)fs::status(path, ec);
        if (ec) continue;
        if (only) return std::nullopt;
        only = &path;
    }
    if (!only) return std::size_t{0};
    auto db = Connection::open(*only, codex_sqlite::OpenMode::read_only);
    if (!db) return std::nullopt;
    auto kind = schema_kind(*db);
    if (!kind || *kind != SchemaKind::threads) return std::nullopt;
    auto columns = column_set(*db, "threads");
    if (!columns) return std::nullopt;
    auto stmt = db->prepare(threads_listing_sql(*columns));
    if (!stmt) return std::nullopt;
    std::int64_t expected = 0;
    if (auto count = db->prepare("SELECT count(*) FROM threads")) {
        auto row = count->step();
        if (row && *row) expected = std::clamp<std::int64_t>(count->column_int64(0), 0, 1 << 24);
    }

    const std::size_t start = out.size();
    const std::string db_path = utf8::lossy_path(*only);
    // The merge keeps the first row of each id; a repeat is noticed by its hash, and a
    // repeated hash (a repeated id, or rarely two ids alike in hash) hands the rows back to it.
    std::unordered_set<std::size_t> seen_ids;
    seen_ids.reserve(static_cast<std::size_t>(expected));
    std::string previous_id;
    std::optional<std::int64_t> previous_updated;
    std::optional<std::int64_t> archived;
    std::optional<std::int64_t> updated;
    std::size_t rows = 0;
    const auto give_back = [&] {
        out.resize(start);
        return std::optional<std::size_t>();
    };
    while (true) {
        auto more = stmt->step();
        if (!more) return give_back();
        if (!*more) break;
        const auto id = text_view(*stmt, 0, false);
        const auto title = text_view(*stmt, 1, true);
        const auto cwd = text_view(*stmt, 2, true);
        const auto model_provider = text_view(*stmt, 3, true);
        if (!id || !title || !cwd || !model_provider || !int_view(*stmt, 4, archived) ||
            !int_view(*stmt, 5, updated)) {
            return give_back();
        }
        const auto rollout_path = text_view(*stmt, 6, true);
        if (!rollout_path) return give_back();
        // Strictly newest first, as the merge sorts: a row the sort would move goes back to it.
        if (rows > 0) {
            const bool newer = previous_updated.has_value() != updated.has_value()
                                   ? previous_updated.has_value()
                                   : (previous_updated && *previous_updated != *updated ? *previous_updated > *updated
                                                                                        : previous_id > *id);
            if (!newer) return give_back();
        }
        if (!seen_ids.insert(std::hash<std::string_view>{}(*id)).second) return give_back();
        if (rows > 0) out += ',';
        append_json_fields(out, *id, *title, *cwd, *model_provider, archived && *archived != 0, updated,
                           *rollout_path, db_path);
        ++rows;
        // Room for every row once a few have shown their size: growing would copy megabytes
        // again and again. Room never written costs no memory pages.
        if (rows == 64 && expected > 64) {
            const std::size_t each = (out.size() - start) / rows;
            out.reserve(out.size() + (static_cast<std::size_t>(expected) - rows) * each * 2);
            platform::prefer_huge_pages(out.data(), out.capacity());
        }
        previous_id.assign(*id);
        previous_updated = updated;
    }
    return rows;
}

std::string_view strip_local_prefix(std::string_view id) {
    constexpr std::string_view prefix = "local:";
    return id.starts_with(prefix) ? id.substr(prefix.size()) : id;
}

DeleteResult local_deleted(std::string session_id, std::string token, std::string backup_path) {
    return {sessions::DeleteStatus::local_deleted, std::move(session_id), "已从本地存储删除", std::move(token), std::move(backup_path)};
}

DeleteResult failed(std::string session_id, std::string message) {
    return {sessions::DeleteStatus::failed, std::move(session_id), std::move(message), std::nullopt, std::nullopt};
}

DeleteResult failed_with_undo(std::string session_id, std::string message, std::string token,
                                       std::optional<std::string> backup_path) {
    return {sessions::DeleteStatus::failed, std::move(session_id), std::move(message), std::move(token), std::move(backup_path)};
}

}  // namespace sessions::store
