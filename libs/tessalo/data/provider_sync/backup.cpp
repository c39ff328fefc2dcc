// The backup folders of provider sync in `backups_state/provider-sync` of the Codex home.
//
// A folder is ours ("managed") only when its metadata.json says
// "managedBy": "Tessalo provider sync". The one other folder ever removed is a backup a run
// left without its metadata.json (written last) when it was killed or failed: its run holds
// the folder's lock for as long as it runs, so one whose lock can be taken has no run left.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <system_error>

#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "tessalo/data/codex_sqlite/codex_sqlite_connection.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/streamed_file.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/write_fault.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace provider_sync {

std::string timestamp_name() {
    const std::tm tm = platform::Clock::local_now();
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return std::string(buf, n);
}

namespace detail {

namespace {

tessalo::Error io_error(const fs::path& path, int err) {
    return tessalo::Error(tessalo::cat(utf8::lossy_path(path), ": ", tessalo::os_error_text(err)));
}

bool present(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

tessalo::Result<void> write_new_json(const fs::path& path, const json::Value& value) {
    tessalo::AtomicWriteOptions options;
    options.file_mode = 0600;
    return tessalo::atomic_write(path, json::write_pretty(value), options);
}

tessalo::Result<void> copy_plain(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return tessalo::fail(tessalo::cat(utf8::lossy_path(from), ": ", ec.message()));
    return {};
}

std::string slashed(const fs::path& rel) {
    std::string text = utf8::lossy_path(rel);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

/// Appends the content of `line` (read from `fd` in pieces) to `out` as a JSON string,
/// handing full pieces of `out` to `flush` on the way: a line of any length is never held.
tessalo::Result<void> put_line_string(std::string& out, int fd, const MetaLine& line, const fs::path& path,
                                      const std::function<tessalo::Result<void>()>& flush) {
    constexpr std::size_t PIECE = std::size_t{1} << 20;
    std::string buf(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, line.length)), '\0');
    std::string escaped;
    out += '"';
    for (std::uint64_t at = 0; at < line.length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), line.length - at));
        const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(line.offset + at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tessalo::fail(io_error(path, errno));
        if (n == 0) return tessalo::fail(tessalo::cat(utf8::lossy_path(path), ": file ended early"));
        // Escaping goes byte by byte (only ASCII is escaped), so a piece may end anywhere.
        escaped.clear();
        json::append_string(escaped, std::string_view(buf.data(), static_cast<std::size_t>(n)));
        out.append(escaped, 1, escaped.size() - 2);
        at += static_cast<std::uint64_t>(n);
        if (out.size() >= PIECE) TESSALO_TRY(flush());
    }
    out += '"';
    return {};
}

/// `session-meta-backup.json`: the original session_meta lines of every changed file, read
/// from the files again and written out as they are read, in the layout of
/// `json::write_pretty`.
tessalo::Result<void> write_session_meta_backup(const fs::path& path, const std::vector<const SessionChange*>& changed) {
    auto file = TESSALO_TRY(tessalo::StreamedFile::create(path, {.mode = 0600, .exact_mode = true, .durable = true}));
    std::string out;
    const std::function<tessalo::Result<void>()> flush = [&]() -> tessalo::Result<void> {
        if (out.empty()) return {};
        auto written = file.write(out);
        out.clear();
        return written;
    };
    out += changed.empty() ? "[]" : "[";
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const SessionChange& change = *changed[i];
        out += i == 0 ? "\n  {\n    \"path\": " : ",\n  {\n    \"path\": ";
        json::append_string(out, utf8::lossy_path(change.path));
        out += ",\n    \"originalSessionMetaLines\": ";
        if (change.session_meta_lines.empty()) {
            out += "[]";
        } else {
            // The file as scanned: Codex only appends, so the lines are where the scan saw them.
            tessalo::UniqueFd fd(::open(change.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (fd.get() < 0) return tessalo::fail(io_error(change.path, errno));
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) return tessalo::fail(io_error(change.path, errno));
            if (st.st_dev != change.dev || st.st_ino != change.ino) {
                return tessalo::fail(tessalo::cat(utf8::lossy_path(change.path), ": replaced by another program during the sync"));
            }
            out += '[';
            for (std::size_t j = 0; j < change.session_meta_lines.size(); ++j) {
                out += j == 0 ? "\n      " : ",\n      ";
                TESSALO_TRY(put_line_string(out, fd.get(), change.session_meta_lines[j], change.path, flush));
            }
            out += "\n    ]";
        }
        out += "\n  }";
        TESSALO_TRY(flush());
    }
    if (!changed.empty()) out += "\n]";
    TESSALO_TRY(flush());
    return file.commit();
}

}  // namespace

fs::path backup_root(const fs::path& home) { return home / "backups_state" / "provider-sync"; }

std::string rfc3339_utc(std::int64_t ms) {
    std::int64_t secs = ms / 1000;
    std::int64_t frac = ms % 1000;
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out(buf, n);
    if (frac != 0) {
        char f[8];
        std::snprintf(f, sizeof f, ".%03d", static_cast<int>(frac));
        out += f;
    }
    out += "+00:00";
    return out;
}

bool is_backup_name(std::string_view name) {
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (name.size() < 14 || !digits(name.substr(0, 14))) return false;
    return name.size() == 14 || (name[14] == '-' && digits(name.substr(15)));
}

namespace {

// The temporary files a run's writers leave beside `target` while writing it.
bool is_temp_of(std::string_view name, std::string_view target) {
    return tessalo::is_temp_name_of(name, target) || name.starts_with(tessalo::PARTIAL_PREFIX);
}

bool is_regular(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What `create_backup` writes under "db/": each database copy at its path relative to the
// home, with the journal files SQLite keeps beside a copy while it writes it.
struct DatabaseCopies {
    std::set<std::string> files;    ///< relative to "db/", '/'-separated
    std::set<std::string> folders;  ///< every folder on the way to one of them
};

DatabaseCopies database_copies(const fs::path& home) {
    DatabaseCopies copies;
    for (const auto& db : codex_sqlite::codex_session_db_paths_from_home(home)) {
        fs::path rel = codex_sqlite::relative_to_codex_home(home, db);
        if (rel.is_absolute()) rel = rel.relative_path();
        const std::string text = slashed(rel);
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) copies.files.insert(text + suffix);
        for (fs::path up = rel.parent_path(); !up.empty(); up = up.parent_path()) copies.folders.insert(slashed(up));
    }
    return copies;
}

bool holds_only_database_copies(const fs::path& folder, const std::string& rel, const DatabaseCopies& copies) {
    auto names = tessalo::names_in(folder, tessalo::FolderLink::refuse, [](std::string_view) { return true; });
    for (const auto& name : names) {
        const std::string child = rel.empty() ? name : rel + "/" + name;
        const fs::path path = folder / name;
        if (copies.files.contains(child) && is_regular(path)) continue;
        if (copies.folders.contains(child) && is_folder(path) && holds_only_database_copies(path, child, copies)) continue;
        return false;
    }
    return true;
}

}  // namespace

bool holds_only_what_a_run_writes(const fs::path& home, const fs::path& folder) {
    static constexpr std::string_view k_copies[] = {"config.toml", ".codex-global-state.json", ".codex-global-state.json.bak"};
    static constexpr std::string_view k_written[] = {"session-meta-backup.json", "metadata.json"};
    if (!is_folder(folder)) return false;
    auto names = tessalo::names_in(folder, tessalo::FolderLink::refuse, [](std::string_view) { return true; });
    for (const auto& name : names) {
        const fs::path path = folder / name;
        if (name == "db" && is_folder(path) && holds_only_database_copies(path, "", database_copies(home))) continue;
        if (!is_regular(path)) return false;
        if (std::ranges::find(k_copies, name) != std::end(k_copies)) continue;
        if (name == k_written[0]) continue;
        if (std::ranges::any_of(k_written, [&](std::string_view target) { return is_temp_of(name, target); })) continue;
        return false;
    }
    return true;
}

void remove_abandoned_backups(const fs::path& home) {
    const fs::path root = backup_root(home);
    std::vector<std::string> kept;
    for (const auto& name : tessalo::names_in(root, tessalo::FolderLink::follow, is_backup_name)) {
        const fs::path folder = root / name;
        const auto unfinished = [&] {
            struct stat st {};
            return ::lstat((folder / "metadata.json").c_str(), &st) != 0 && errno == ENOENT;
        };
        if (!unfinished()) continue;
        // A folder holding anything a run does not write is someone else's, whatever its name.
        if (!holds_only_what_a_run_writes(home, folder)) {
            kept.push_back(name);
            continue;
        }
        // Looked at again under the lock: a run may have finished it, or someone else put
        // something into it, meanwhile.
        (void)tessalo::remove_if_abandoned(folder, [&] { return unfinished() && holds_only_what_a_run_writes(home, folder); });
    }
    if (kept.empty()) return;
    json::Value d = json::Value::object();
    json::Value names = json::Value::array();
    for (const auto& name : kept) names.push_back(name);
    d["folders"] = std::move(names);
    (void)diagnostic_log::append_diagnostic_log("provider_sync.foreign_backup_folders_kept", d);
}

tessalo::Result<OwnedBackup> create_backup(const fs::path& home, std::string_view target,
                                           const std::vector<const SessionChange*>& changed) {
    const fs::path root = backup_root(home);
    if (auto made = tessalo::create_dir_all(root); !made) return tessalo::fail(made.error());
    // The name: the local time, then the time again with "-1", "-2", ... while taken. The
    // folder's lock is held from its creation to the end of the run.
    fs::path folder = root / timestamp_name();
    std::optional<tessalo::FileLock> lock;
    for (std::uint64_t n = 1;; ++n) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
            if (int err = tessalo::testing::write_fault_at(tessalo::WriteStep::create_temp, folder))
                return tessalo::fail(io_error(folder, err));
            auto owned = tessalo::create_owned_dir(folder, 0700);
            if (owned) {
                lock.emplace(std::move(*owned));
                break;
            }
            // Taken meanwhile, or a clean-up took the empty folder before its lock: the next name.
            if (owned.error() != EEXIST && owned.error() != ENOENT) return tessalo::fail(io_error(folder, owned.error()));
        }
        folder = root / tessalo::cat(timestamp_name(), '-', n);
    }

    for (const char* name : {"config.toml", ".codex-global-state.json", ".codex-global-state.json.bak"}) {
        if (!present(home / name)) continue;
        if (int err = tessalo::testing::write_fault_at(tessalo::WriteStep::write, folder / name))
            return tessalo::fail(io_error(folder / name, err));
        TESSALO_TRY(copy_plain(home / name, folder / name));
    }

    // Each database as one consistent file of its own (its write-ahead log folded in).
    json::Value db_files = json::Value::array();
    for (const auto& db : codex_sqlite::codex_session_db_paths_from_home(home)) {
        if (!present(db)) continue;
        fs::path rel = codex_sqlite::relative_to_codex_home(home, db);
        if (rel.is_absolute()) rel = rel.relative_path();
        const fs::path dest = folder / "db" / rel;
        if (auto made = tessalo::create_dir_all(dest.parent_path()); !made) return tessalo::fail(made.error());
        if (int err = tessalo::testing::write_fault_at(tessalo::WriteStep::write, dest)) return tessalo::fail(io_error(dest, err));
        auto conn = codex_sqlite::Connection::open(db, codex_sqlite::OpenMode::read_only);
        if (!conn) return tessalo::fail(std::move(conn.error())
            .context(utf8::lossy_path(db), tessalo::Shows::outer_and_cause));
        if (auto copied = conn->backup_to(dest); !copied) {
            return tessalo::fail(std::move(copied.error())
                .context(utf8::lossy_path(db), tessalo::Shows::outer_and_cause));
        }
        db_files.push_back(slashed(rel));
    }

    TESSALO_TRY(write_session_meta_backup(folder / "session-meta-backup.json", changed));

    json::Value metadata = json::Value::object();
    metadata["version"] = 1;
    metadata["namespace"] = "provider-sync";
    metadata["codexHome"] = utf8::lossy_path(home);
    metadata["targetProvider"] = std::string(target);
    metadata["createdAt"] = rfc3339_utc(platform::Clock::now_ms());
    metadata["dbFiles"] = std::move(db_files);
    metadata["changedSessionFiles"] = changed.size();
    metadata["managedBy"] = std::string(MANAGED_BY);
    TESSALO_TRY(write_new_json(folder / "metadata.json", metadata));
    return OwnedBackup{std::move(folder), std::move(*lock)};
}

namespace {

bool is_managed(const fs::path& folder) {
    auto text = platform::fs::read_file(folder / "metadata.json");
    if (!text) return false;
    auto value = json::parse_strict(*text);
    if (!value || !value->is_object()) return false;
    auto it = value->find("managedBy");
    return it != value->end() && it->is_string() && it->get_ref<const std::string&>() == MANAGED_BY;
}

}  // namespace

tessalo::Result<void> prune_backups(const fs::path& home, const fs::path& keep) {
    const fs::path root = backup_root(home);
    if (!present(root)) return {};
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return tessalo::fail(tessalo::cat(utf8::lossy_path(root), ": ", ec.message()));
    std::vector<fs::path> managed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return tessalo::fail(tessalo::cat(utf8::lossy_path(root), ": ", ec.message()));
        const fs::path entry = it->path();
        if (!fs::is_directory(entry, ec) || ec) {
            ec.clear();
            continue;
        }
        if (is_managed(entry)) managed.push_back(entry);
    }
    if (ec) return tessalo::fail(tessalo::cat(utf8::lossy_path(root), ": ", ec.message()));
    std::sort(managed.begin(), managed.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() > b.filename().native();
    });
    for (std::size_t i = 5; i < managed.size(); ++i) {
        // The running sync's own folder still holds its originals: never removed here.
        if (!keep.empty() && codex_sqlite::same_path(managed[i], keep)) continue;
        std::error_code rm;
        fs::remove_all(managed[i], rm);
    }
    return {};
}

}  // namespace detail

}  // namespace provider_sync
