#pragma once
// Codex session databases for tests, built from SQL text, and a way to read them back.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

/// Creates (or opens) the database at `path`, creating its folder, and runs `sql`
/// (several statements). Throws std::runtime_error with SQLite's message on failure.
void sqlite_exec(const std::filesystem::path& path, std::string_view sql);

/// The rows of `sql` with each value as text ("NULL" for NULL), columns joined by "|",
/// as the sqlite3 shell prints them. Throws on failure.
std::vector<std::string> sqlite_rows(const std::filesystem::path& path, std::string_view sql);

}  // namespace testsupport
