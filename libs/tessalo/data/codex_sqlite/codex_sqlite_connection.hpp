#pragma once
// One connection to a Codex SQLite database, and the statements prepared on it.
//
// Codex owns these databases and may be writing them while we read: every connection
// waits up to `BUSY_TIMEOUT_MS` for Codex's locks, and callers that only read open the
// file read-only, so nothing is ever created by a read, and nothing changed but the
// rollback of a hot journal (a writer killed while it committed) that must come before
// any read of that file. File names are plain
// paths (no "file:" URI interpretation).
//
// The SQLite handles stay private to this module's sources; callers see column values as
// views that live until the next step, reset or finalisation of their statement.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace codex_sqlite {

/// How long every connection waits for a lock held by another process (Codex).
inline constexpr int BUSY_TIMEOUT_MS = 5000;

enum class OpenMode : std::uint8_t {
    read_only,   ///< the file must exist; nothing is created or written
    read_write,  ///< the file must exist; statements may write
};

/// A column value's storage class.
enum class ValueType : std::uint8_t { integer, real, text, blob, null };

/// The name of a storage class as SQLite's documentation writes it ("Integer", "Text", ...).
[[nodiscard]] std::string_view type_name(ValueType type);

class Connection;

/// A prepared statement. Moving is allowed; copying is not.
class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    /// Binds text to the 1-based parameter `index`.
    [[nodiscard]] tessalo::Result<void> bind_text(int index, std::string_view text);
    /// The number of parameters the statement takes.
    [[nodiscard]] int parameter_count() const;

    /// Advances to the next row: true for a row, false when done, or SQLite's error.
    [[nodiscard]] tessalo::Result<bool> step();
    /// Back to before the first row, keeping the bindings.
    void reset();

    [[nodiscard]] int column_count() const;
    [[nodiscard]] std::string_view column_name(int index) const;
    [[nodiscard]] ValueType column_type(int index) const;
    [[nodiscard]] std::int64_t column_int64(int index) const;
    [[nodiscard]] double column_double(int index) const;
    /// The bytes of a TEXT value (not checked for UTF-8).
    [[nodiscard]] std::string_view column_text(int index) const;
    /// The bytes of a BLOB value.
    [[nodiscard]] std::string_view column_blob(int index) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : m_stmt(stmt), m_db(db) {}
    sqlite3_stmt* m_stmt = nullptr;
    sqlite3* m_db = nullptr;
};

/// An open database; closed with the object.
class Connection {
public:
    /// Opens an existing database file. The busy timeout is set before anything is read.
    /// A hot rollback journal beside the file (a writer killed while it committed) is
    /// rolled back first through a read-write open that creates nothing; when that fails,
    /// the open fails with a message naming the journal, so no half-written content is read.
    [[nodiscard]] static tessalo::Result<Connection> open(const std::filesystem::path& path, OpenMode mode);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    /// Prepares one statement (trailing text after the first statement is ignored).
    [[nodiscard]] tessalo::Result<Statement> prepare(std::string_view sql);
    /// Runs statements that return no rows of interest ("BEGIN DEFERRED", "COMMIT", ...).
    [[nodiscard]] tessalo::Result<void> exec(std::string_view sql);
    /// True while an explicit transaction is open.
    [[nodiscard]] bool in_transaction() const;
    /// Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    [[nodiscard]] std::int64_t changes() const;

    /// Copies the whole database into a new file at `dest` with SQLite's online backup, in
    /// one read transaction: the copy is one consistent database file (committed pages of
    /// the write-ahead log included), with no "-wal" or "-shm" beside it. A writer that
    /// holds the database is waited for up to `BUSY_TIMEOUT_MS`. `dest` must not exist.
    [[nodiscard]] tessalo::Result<void> backup_to(const std::filesystem::path& dest);

private:
    explicit Connection(sqlite3* db) : m_db(db) {}
    sqlite3* m_db = nullptr;
};

}  // namespace codex_sqlite
