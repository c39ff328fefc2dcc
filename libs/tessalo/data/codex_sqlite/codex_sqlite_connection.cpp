#include "tessalo/data/codex_sqlite/codex_sqlite_connection.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "tessalo/base/cat.hpp"

namespace codex_sqlite {

namespace {

tessalo::Error sqlite_error(sqlite3* db, int rc) {
    const char* text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return tessalo::Error(text ? text : sqlite3_errstr(rc));
}

}  // namespace

std::string_view type_name(ValueType type) {
    switch (type) {
        case ValueType::integer: return "Integer";
        case ValueType::real: return "Real";
        case ValueType::text: return "Text";
        case ValueType::blob: return "Blob";
        case ValueType::null: return "Null";
    }
    return "Null";
}

// ---- Statement ----------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_db(std::exchange(other.m_db, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (m_stmt) sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

tessalo::Result<void> Statement::bind_text(int index, std::string_view text) {
    int rc = sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return tessalo::fail(sqlite_error(m_db, rc));
    return {};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(m_stmt); }

tessalo::Result<bool> Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return tessalo::fail(sqlite_error(m_db, rc));
}

void Statement::reset() { sqlite3_reset(m_stmt); }

int Statement::column_count() const { return sqlite3_column_count(m_stmt); }

std::string_view Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(m_stmt, index);
    return name ? std::string_view(name) : std::string_view();
}

ValueType Statement::column_type(int index) const {
    switch (sqlite3_column_type(m_stmt, index)) {
        case SQLITE_INTEGER: return ValueType::integer;
        case SQLITE_FLOAT: return ValueType::real;
        case SQLITE_TEXT: return ValueType::text;
        case SQLITE_BLOB: return ValueType::blob;
        default: return ValueType::null;
    }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(m_stmt, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(m_stmt, index); }

std::string_view Statement::column_text(int index) const {
    const auto* text = sqlite3_column_text(m_stmt, index);
    const int size = sqlite3_column_bytes(m_stmt, index);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

std::string_view Statement::column_blob(int index) const {
    const void* blob = sqlite3_column_blob(m_stmt, index);
    const int size = sqlite3_column_bytes(m_stmt, index);
    if (!blob) return {};
    return {static_cast<const char*>(blob), static_cast<std::size_t>(size)};
}

// ---- Connection ---------------------------------------------------------------------

namespace {

/// A writer killed while it committed leaves a rollback journal ("<path>-journal") that
/// makes the file's content half-written until someone rolls it back, and a read-only
/// connection cannot do that. When such a journal is there, the database is opened once
/// read-write (never created) and read, which rolls a hot journal back; a journal that is
/// not hot (a live writer's) is left alone by SQLite's own locking.
tessalo::Result<void> roll_back_hot_journal(const std::string& name) {
    const std::string journal = name + "-journal";
    struct stat st {};
    if (::stat(journal.c_str(), &st) != 0 || st.st_size == 0) return {};
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        return tessalo::fail(tessalo::cat(name, ": 数据库留有未完成写入的日志文件 ", journal, "，无法回滚（",
                                          sqlite3_errstr(rc), "）"));
    }
    return {};
}

}  // namespace

tessalo::Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
    const std::string& name = path.native();
    if (name.find('\0') != std::string::npos) return tessalo::fail("path contains a NUL byte");
    TESSALO_TRY(roll_back_hot_journal(name));
    const int flags = (mode == OpenMode::read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        auto error = sqlite_error(db, rc);
        sqlite3_close(db);
        return tessalo::fail(std::move(error));
    }
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (m_db) sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    // close_v2: statements still alive (a caller's error path) are finalised with their owner.
    if (m_db) sqlite3_close_v2(m_db);
}

tessalo::Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return tessalo::fail(sqlite_error(m_db, rc));
    }
    if (!stmt) return tessalo::fail("empty SQL statement");
    return Statement(stmt, m_db);
}

tessalo::Result<void> Connection::exec(std::string_view sql) {
    auto stmt = TESSALO_TRY(prepare(sql));
    while (TESSALO_TRY(stmt.step())) {
    }
    return {};
}

bool Connection::in_transaction() const { return m_db && sqlite3_get_autocommit(m_db) == 0; }

std::int64_t Connection::changes() const { return m_db ? sqlite3_changes64(m_db) : 0; }

tessalo::Result<void> Connection::backup_to(const std::filesystem::path& dest) {
    const std::string& name = dest.native();
    if (name.find('\0') != std::string::npos) return tessalo::fail("path contains a NUL byte");
    std::error_code ec;
    if (std::filesystem::symlink_status(dest, ec).type() != std::filesystem::file_type::not_found) {
        return tessalo::fail(std::string("backup target exists: ") + name);
    }
    sqlite3* out = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &out, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        auto error = sqlite_error(out, rc);
        sqlite3_close(out);
        return tessalo::fail(std::move(error));
    }
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close_v2(db); }
    } closer{out};
    sqlite3_backup* backup = sqlite3_backup_init(out, "main", m_db, "main");
    if (!backup) return tessalo::fail(sqlite_error(out, sqlite3_errcode(out)));
    // Step everything at once; a busy source is retried until the connection's own wait
    // would have given up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
    for (;;) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_DONE) break;
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (rc != SQLITE_OK) break;
    }
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) return tessalo::fail(tessalo::Error(sqlite3_errstr(rc)));
    if (finished != SQLITE_OK) return tessalo::fail(sqlite_error(out, finished));
    // A copy of a WAL database is marked WAL in its header; switching the copy back to a
    // rollback journal leaves it a single self-contained file.
    char* err = nullptr;
    rc = sqlite3_exec(out, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        tessalo::Error error(err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return tessalo::fail(std::move(error));
    }
    return {};
}

}  // namespace codex_sqlite
