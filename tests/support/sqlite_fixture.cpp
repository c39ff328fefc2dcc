#include "support/sqlite_fixture.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace testsupport {

namespace {

struct Db {
    sqlite3* db = nullptr;
    explicit Db(const std::filesystem::path& path) {
        if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("open");
    }
    ~Db() { sqlite3_close(db); }
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    }
};

}  // namespace

void sqlite_exec(const std::filesystem::path& path, std::string_view sql) {
    Db db(path);
    const std::string text(sql);
    char* err = nullptr;
    if (sqlite3_exec(db.db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string message = err ? err : "exec failed";
        sqlite3_free(err);
        throw std::runtime_error(message + " in: " + text);
    }
}

std::vector<std::string> sqlite_rows(const std::filesystem::path& path, std::string_view sql) {
    Db db(path);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) db.fail("prepare");
    std::vector<std::string> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (i) row += '|';
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                row += "NULL";
            } else {
                const auto* text = sqlite3_column_text(stmt, i);
                row.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) db.fail("step");
    return rows;
}

}  // namespace testsupport
