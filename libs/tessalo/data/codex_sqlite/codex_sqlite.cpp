#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "tessalo/base/dir.hpp"
#include "tessalo/core/codex_home/codex_home.hpp"
#include "tessalo/data/codex_sqlite/codex_sqlite_connection.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace codex_sqlite {

namespace {

/// The path's components as Codex's own tools compare them: no empty element for a
/// trailing or doubled separator, no "." after the first component.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& element : path) {
        const std::string& text = element.native();
        if (text.empty()) continue;
        if (text == "." && !out.empty()) continue;
        out.push_back(text);
    }
    return out;
}

}  // namespace

fs::path default_codex_home_dir() { return codex_home::default_codex_home_dir(); }

bool sqlite_has_table(const fs::path& path, std::string_view table) {
    auto db = Connection::open(path, OpenMode::read_only);
    if (!db) return false;
    auto stmt = db->prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1");
    if (!stmt || !stmt->bind_text(1, table)) return false;
    auto row = stmt->step();
    return row && *row;
}

bool is_sqlite_candidate(const fs::path& path) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    return ext == "db" || ext == "sqlite" || ext == "sqlite3";
}

std::vector<fs::path> codex_sqlite_dir_session_dbs(const fs::path& home) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(home / SQLITE_DIR_NAME, ec);
    if (ec) return found;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path entry = it->path();
        std::error_code status_ec;
        if (!fs::is_regular_file(fs::status(entry, status_ec))) continue;
        if (!is_sqlite_candidate(entry)) continue;
        if (sqlite_has_table(entry, "threads") || sqlite_has_table(entry, "automation_runs") ||
            sqlite_has_table(entry, "inbox_items")) {
            found.push_back(entry);
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        const std::string na = a.filename().native();
        const std::string nb = b.filename().native();
        const bool a_later = na != FIRST_DB_NAME;
        const bool b_later = nb != FIRST_DB_NAME;
        if (a_later != b_later) return !a_later;
        return na < nb;
    });
    return found;
}

std::vector<fs::path> codex_session_db_paths_from_home(const fs::path& home) {
    auto paths = codex_sqlite_dir_session_dbs(home);
    const fs::path fallback = home / FALLBACK_DB_NAME;
    const bool listed =
        std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) { return same_path(p, fallback); });
    if (!listed) paths.push_back(fallback);
    return paths;
}

fs::path codex_session_db_path_from_home(const fs::path& home) {
    const auto paths = codex_session_db_paths_from_home(home);
    for (const auto& p : paths) {
        if (sqlite_has_table(p, "threads")) return p;
    }
    return paths.front();
}

fs::path relative_to_codex_home(const fs::path& home, const fs::path& path) {
    const auto base = components(home);
    const auto full = components(path);
    if (full.size() < base.size() || !std::equal(base.begin(), base.end(), full.begin())) return path;
    fs::path rest;
    for (auto it = full.begin() + static_cast<std::ptrdiff_t>(base.size()); it != full.end(); ++it) rest /= *it;
    return rest;
}

std::vector<fs::path> codex_home_databases(const fs::path& home) {
    static constexpr std::string_view kKinds[] = {"state_", "thread_history_", "goals_", "queue_", "memories_", "logs_"};
    constexpr std::string_view kSuffix = ".sqlite";
    std::vector<fs::path> found;
    const auto folder = tessalo::Dir::open(home, tessalo::FolderLink::follow);
    if (!folder) return found;
    const auto names = folder->names();
    if (!names) return found;
    for (const auto& name : *names) {
        if (!name.ends_with(kSuffix)) continue;
        const std::string_view stem = std::string_view(name).substr(0, name.size() - kSuffix.size());
        const bool named = std::any_of(std::begin(kKinds), std::end(kKinds), [&](std::string_view kind) {
            if (!stem.starts_with(kind) || stem.size() == kind.size()) return false;
            const std::string_view version = stem.substr(kind.size());
            return std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; });
        });
        if (!named) continue;
        const auto st = folder->stat_entry(name);
        if (st && tessalo::entry_kind(*st) == tessalo::EntryKind::file) found.push_back(home / name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::array<fs::path, 3> codex_sqlite_sidecar_paths(const fs::path& path) {
    const std::string text = utf8::lossy_path(path);
    return {path, fs::path(text + "-wal"), fs::path(text + "-shm")};
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

}  // namespace codex_sqlite
