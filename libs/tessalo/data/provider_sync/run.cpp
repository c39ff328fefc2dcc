// One provider sync run: the entry (home, target, lock) and the body in its order.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <system_error>
#include <unordered_set>

#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"
#include "tessalo/data/rollout/safe_files.hpp"
#include "tessalo/base/streamed_file.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace provider_sync {

std::string_view to_string(ProviderSyncStatus status) {
    switch (status) {
        case ProviderSyncStatus::disabled: return "disabled";
        case ProviderSyncStatus::skipped: return "skipped";
        case ProviderSyncStatus::synced: return "synced";
    }
    return "skipped";
}

json::Value ProviderSyncResult::to_json() const {
    using R = ProviderSyncResult;
    static const json::RecordTable<R> table(
        "ProviderSyncResult", json::answer_rules,
        {
            json::field("syncStatus", &R::sync_status),
            json::field("targetProvider", &R::target_provider),
            json::field("changedSessionFiles", &R::changed_session_files),
            json::written("skippedLockedRolloutFiles", &R::skipped_locked_rollout_files,
                          [](const std::vector<fs::path>& files) {
                              json::Value out = json::Value::array();
                              for (const auto& p : files) out.push_back(utf8::lossy_path(p));
                              return out;
                          }),
            json::field("sqliteRowsUpdated", &R::sqlite_rows_updated),
            json::field("sqliteProviderRowsUpdated", &R::sqlite_provider_rows_updated),
            json::field("sqliteUserEventRowsUpdated", &R::sqlite_user_event_rows_updated),
            json::field("sqliteCwdRowsUpdated", &R::sqlite_cwd_rows_updated),
            json::field("updatedWorkspaceRoots", &R::updated_workspace_roots),
            json::field("encryptedContentWarning", &R::encrypted_content_warning),
            json::written("backupDir", &R::backup_dir,
                          [](const std::optional<fs::path>& dir) {
                              return dir ? std::optional<json::Value>(utf8::lossy_path(*dir)) : std::nullopt;
                          }),
            json::field("syncMessage", &R::sync_message),
        });
    return table.write(*this);
}

ProviderSyncResult result(ProviderSyncStatus status, std::string target, std::string message,
                          std::optional<fs::path> backup_dir, std::uint64_t files, std::uint64_t rows) {
    ProviderSyncResult r;
    r.sync_status = status;
    r.target_provider = std::move(target);
    r.sync_message = std::move(message);
    r.backup_dir = std::move(backup_dir);
    r.changed_session_files = files;
    r.sqlite_rows_updated = rows;
    return r;
}

fs::path provider_sync_home(const std::optional<fs::path>& home) {
    if (home) return *home;
    fs::path base;
    if (auto profile = platform::env::get("USERPROFILE")) {
        base = *profile;
    } else if (auto h = platform::env::get("HOME")) {
        base = *h;
    } else {
        base = ".";
    }
    return base / ".codex";
}

std::string read_current_provider(const fs::path& config_toml) {
    const std::string fallback = "openai";
    auto text = platform::fs::read_file(config_toml);
    if (!text || !utf8::is_valid(*text)) return fallback;
    // As Codex reads it when the file parses (a line inside a multi-line string is no key);
    // a file that does not parse is scanned line by line below.
    if (auto doc = config_text::parse_toml_document(*text)) {
        auto id = doc->root().get_string("model_provider");
        return id && !utf8::is_blank(*id) ? *id : fallback;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = utf8::trim(line);
        if (line.empty()) continue;
        if (line.front() == '[') return fallback;
        if (!line.starts_with("model_provider")) continue;
        std::string_view after = utf8::trim_start(line.substr(14));
        if (after.empty() || after.front() != '=') continue;
        // The first candidate line decides.
        std::string_view value = utf8::trim_start(after.substr(1));
        if (value.size() < 2 || (value.front() != '"' && value.front() != '\'')) return fallback;
        const char quote = value.front();
        std::string collected;
        bool closed = false;
        for (std::size_t i = 1; i < value.size(); ++i) {
            const char c = value[i];
            if (quote == '"' && c == '\\' && i + 1 < value.size()) {
                collected += value[++i];
                continue;
            }
            if (c == quote) {
                closed = true;
                break;
            }
            collected += c;
        }
        if (!closed || utf8::is_blank(collected)) return fallback;
        return collected;
    }
    return fallback;
}

namespace {

bool is_rollout_name(const fs::path& path) {
    const std::string name = path.filename().native();
    return utf8::is_valid(name) && name.starts_with("rollout-") && name.ends_with(".jsonl");
}

bool is_target_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

tessalo::Result<std::vector<fs::path>> rollout_files(const fs::path& home, std::vector<fs::path>* skipped) {
    rollout::WalkResult walk;
    const auto wanted = [](std::string_view name) { return is_rollout_name(fs::path(name)); };
    for (const char* name : {"sessions", "archived_sessions"}) TESSALO_TRY(rollout::walk_regular_files(home / name, wanted, walk));
    // fs::path compares component by component, each bytewise.
    std::sort(walk.files.begin(), walk.files.end());
    if (skipped) *skipped = std::move(walk.skipped);
    return std::move(walk.files);
}

namespace detail {

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    std::string_view rest = text;
    while (!rest.empty()) {
        auto decoded = utf8::decode_one(rest);
        if (!decoded) {
            out += tessalo::cat("\\x", static_cast<int>(static_cast<unsigned char>(rest.front())));
            rest.remove_prefix(1);
            continue;
        }
        const char32_t cp = decoded->cp;
        if (cp == '"') {
            out += "\\\"";
        } else if (cp == '\\') {
            out += "\\\\";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == 0) {
            out += "\\0";
        } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out += rest.substr(0, decoded->len);
        }
        rest.remove_prefix(decoded->len);
    }
    out += '"';
    return out;
}

namespace {

std::atomic<unsigned> g_stale_counter{0};

std::optional<long> owner_pid(const fs::path& lock_dir) {
    auto text = platform::fs::read_file_nofollow(lock_dir / "owner.json", 4096);
    if (!text) return std::nullopt;
    auto value = json::parse_strict(*text);
    if (!value || !value->is_object()) return std::nullopt;
    auto pid = value->find("pid");
    if (pid == value->end() || !pid->is_number_integer()) return std::nullopt;
    const auto n = pid->get<long long>();
    if (n <= 0 || n > 0x7FFFFFFF) return std::nullopt;
    return static_cast<long>(n);
}

bool process_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

enum class Created : std::uint8_t { taken, exists, failed };

/// A lock folder without a readable owner file is given up after this long (by its change
/// time): its maker was killed before the owner existed, or while the lock was removed.
constexpr std::int64_t kOwnerlessStaleMs = 60 * 1000;

/// Renames `from` to `to` unless `to` exists (an empty folder included).
bool rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef __linux__
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
#else
    return ::link(from.c_str(), to.c_str()) == 0 && ::unlink(from.c_str()) == 0;
#endif
}

/// The lock folder appears complete: its owner file is written inside a private sibling
/// folder that is then renamed into place, so a live lock always has its owner.
Created create_lock(const fs::path& lock_dir) {
    struct stat existing {};
    if (::lstat(lock_dir.c_str(), &existing) == 0) return Created::exists;
    const fs::path staging =
        fs::path(lock_dir.native() + tessalo::cat(".tmp-", static_cast<long>(::getpid()), '-', g_stale_counter++));
    if (::mkdir(staging.c_str(), 0700) != 0) return Created::failed;
    auto discard = [&] {
        std::error_code ec;
        fs::remove_all(staging, ec);
    };
    const std::int64_t ms = platform::Clock::now_ms();
    json::Value owner = json::Value::object();
    owner["pid"] = static_cast<long long>(::getpid());
    owner["startedAt"] = ms < 0 ? std::int64_t{0} : ms / 1000;
    const std::string text = json::write_compact(owner);
    const fs::path file = staging / "owner.json";
    tessalo::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    bool written = fd.get() >= 0 && tessalo::write_all(fd.get(), text) == 0;
    if (fd.get() >= 0 && ::close(fd.release()) != 0) written = false;
    if (!written) {
        discard();
        return Created::failed;
    }
    if (!rename_no_replace(staging, lock_dir)) {
        const int err = errno;
        discard();
        return err == EEXIST || err == ENOTEMPTY ? Created::exists : Created::failed;
    }
    return Created::taken;
}

/// True when the folder's change time lies `kOwnerlessStaleMs` or more in the past.
bool ownerless_lock_is_stale(const struct stat& seen) {
    const std::int64_t changed_ms =
        static_cast<std::int64_t>(seen.st_ctim.tv_sec) * 1000 + seen.st_ctim.tv_nsec / 1000000;
    return platform::Clock::now_ms() - changed_ms >= kOwnerlessStaleMs;
}

/// Moves a stale lock aside and removes it; false when it turned out not to be the lock
/// that was found stale (another run replaced it meanwhile).
bool clear_stale_lock(const fs::path& lock_dir, const struct stat& seen) {
    const fs::path aside =
        fs::path(lock_dir.native() + tessalo::cat(".stale-", static_cast<long>(::getpid()), '-', g_stale_counter++));
    if (::rename(lock_dir.c_str(), aside.c_str()) != 0) return false;
    struct stat moved {};
    if (::lstat(aside.c_str(), &moved) != 0 || moved.st_ino != seen.st_ino || moved.st_dev != seen.st_dev) {
        // Someone else's fresh lock: put it back.
        (void)rename_no_replace(aside, lock_dir);
        return false;
    }
    std::error_code ec;
    fs::remove_all(aside, ec);
    return true;
}

bool take_lock(const fs::path& lock_dir) {
    if (auto made = tessalo::create_dir_all(lock_dir.parent_path()); !made) return false;
    const Created first = create_lock(lock_dir);
    if (first != Created::exists) return first == Created::taken;
    struct stat seen {};
    if (::lstat(lock_dir.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode)) return false;
    if (const auto pid = owner_pid(lock_dir)) {
        if (!process_gone(*pid)) return false;
    } else if (!ownerless_lock_is_stale(seen)) {
        return false;
    }
    if (!clear_stale_lock(lock_dir, seen)) return false;
    return create_lock(lock_dir) == Created::taken;
}

}  // namespace

std::optional<SyncLock> SyncLock::take(const fs::path& lock_dir) {
    if (!take_lock(lock_dir)) return std::nullopt;
    return SyncLock(lock_dir);
}

SyncLock::~SyncLock() {
    if (m_dir.empty()) return;
    // Moved aside first, so a kill while it is removed leaves no ownerless lock behind.
    const fs::path aside =
        fs::path(m_dir.native() + tessalo::cat(".stale-", static_cast<long>(::getpid()), '-', g_stale_counter++));
    std::error_code ec;
    if (::rename(m_dir.c_str(), aside.c_str()) == 0) {
        fs::remove_all(aside, ec);
    } else if (fs::exists(fs::symlink_status(m_dir, ec))) {
        fs::remove_all(m_dir, ec);
    }
}

namespace {

void sync_filesystem(const fs::path& home) {
#ifdef __linux__
    auto dir = tessalo::Dir::open(home, tessalo::FolderLink::follow);
    if (dir) (void)::syncfs(dir->fd());
#else
    (void)home;
    ::sync();
#endif
}

}  // namespace

tessalo::Result<ProviderSyncResult> run_locked_provider_sync(const fs::path& home, const std::string& target,
                                                            const RunHooks& hooks) {
    // 1-4. Rollout files, scan, warning, changed files.
    std::vector<fs::path> not_regular;
    const auto files = TESSALO_TRY(rollout_files(home, &not_regular));
    auto scan = TESSALO_TRY(scan_session_changes(files, target));
    // Links and special files were never opened; they are reported with the skipped files.
    scan.skipped.insert(scan.skipped.end(), not_regular.begin(), not_regular.end());
    // A killed run leaves its rewrite siblings beside the rollout files; a live writer's
    // (another run's) keep their lock and stay.
    {
        std::set<fs::path> folders;
        for (const auto& f : files) folders.insert(f.parent_path());
        for (const auto& folder : folders) tessalo::remove_abandoned_partials(folder);
    }
    // Likewise a backup folder a killed or failed run left without its metadata.
    remove_abandoned_backups(home);
    const auto warning = build_encrypted_content_warning(scan.encrypted_counts, target);
    std::vector<const SessionChange*> changed;
    for (const auto& change : scan.changes) {
        if (change.changed) changed.push_back(&change);
    }

    // 5. What the databases and the desktop state would need.
    const fs::path state_path = home / ".codex-global-state.json";
    const auto projectless = projectless_ids(TESSALO_TRY(load_global_state(state_path)));
    std::set<std::string> user_event_ids;
    std::map<std::string, std::string> cwd_updates;
    for (const auto& change : scan.changes) {
        if (change.has_user_event && change.session_id) user_event_ids.insert(*change.session_id);
        if (change.session_id && change.cwd && !projectless.contains(*change.session_id)) {
            cwd_updates[*change.session_id] = *change.cwd;
        }
    }
    const auto dbs = codex_sqlite::codex_session_db_paths_from_home(home);
    const auto rows_to_change = TESSALO_TRY(count_sqlite_updates(dbs, target, user_event_ids, cwd_updates));
    const auto state = TESSALO_TRY(load_global_state(state_path));
    const auto entries_to_change = count_changed_entries(state, normalized_global_state(state));

    // 6. Nothing to do: nothing is written.
    if (changed.empty() && rows_to_change == 0 && entries_to_change == 0) {
        auto r = result(ProviderSyncStatus::synced, target, "Provider sync already up to date");
        r.skipped_locked_rollout_files = scan.skipped;
        r.encrypted_content_warning = warning;
        return r;
    }

    // 7. Backup before the first change; its folder's lock is held to the end of the run.
    const OwnedBackup owned = TESSALO_TRY(create_backup(home, target, changed));
    const fs::path& backup = owned.folder;
    const fs::path originals = backup / ORIGINALS_DIR;

    AppliedSessionChanges applied;
    // From here on a failure puts every replaced rollout file back from the backup.
    auto fail_after_writes = [&](const tessalo::Error& error) {
        const auto unrestored = restore_session_changes(applied.applied);
        sync_filesystem(home);
        std::string message = tessalo::cat("Provider sync skipped: ", error.message());
        if (!unrestored.empty()) {
            message += "; not restored:";
            for (const auto& [path, why] : unrestored) message += tessalo::cat(" ", utf8::lossy_path(path), " (", why, ")");
            message += tessalo::cat("; the originals are kept in ", utf8::lossy_path(originals));
        } else {
            std::error_code ec;
            fs::remove_all(originals, ec);
        }
        return result(ProviderSyncStatus::skipped, target, std::move(message), backup);
    };

    // 8. Rollout files.
    if (auto written = apply_session_changes(home, changed, target, originals, hooks, applied); !written) {
        return fail_after_writes(written.error());
    }
    if (hooks.before_database) hooks.before_database();
    for (auto& change : applied.applied) {
        if (auto carried = carry_over(change, false); !carried) return fail_after_writes(carried.error());
    }

    // 9-11. Databases, desktop state, prune.
    auto counts = apply_sqlite_updates(dbs, target, user_event_ids, cwd_updates);
    if (!counts) return fail_after_writes(counts.error());
    auto roots = update_global_state(home);
    if (!roots) return fail_after_writes(roots.error());
    if (auto pruned = prune_backups(home, backup); !pruned) return fail_after_writes(pruned.error());

    // Done: the last appended lines follow, the new files reach the disk, and only then
    // do the kept originals go.
    if (hooks.before_finish) hooks.before_finish();
    bool all_carried = true;
    for (auto& change : applied.applied) {
        if (!carry_over(change, true)) all_carried = false;
    }
    sync_filesystem(home);
    std::error_code ec;
    if (all_carried) {
        fs::remove_all(originals, ec);
    } else {
        for (const auto& change : applied.applied) {
            if (change.carried >= change.original_prefix) (void)::unlink(change.original.c_str());
        }
    }

    auto r = result(ProviderSyncStatus::synced, target, "Provider sync complete", backup, applied.applied.size(),
                    counts->provider + counts->user_event + counts->cwd);
    std::vector<fs::path> skipped = scan.skipped;
    skipped.insert(skipped.end(), applied.skipped.begin(), applied.skipped.end());
    std::sort(skipped.begin(), skipped.end());
    skipped.erase(std::unique(skipped.begin(), skipped.end()), skipped.end());
    r.skipped_locked_rollout_files = std::move(skipped);
    r.sqlite_provider_rows_updated = counts->provider;
    r.sqlite_user_event_rows_updated = counts->user_event;
    r.sqlite_cwd_rows_updated = counts->cwd;
    r.updated_workspace_roots = *roots;
    r.encrypted_content_warning = warning;
    return r;
}

}  // namespace detail

ProviderSyncResult run_provider_sync_with_target(const std::optional<fs::path>& home_arg,
                                                 const std::optional<std::string>& target_arg, const RunHooks& hooks) {
    const fs::path home = provider_sync_home(home_arg);
    struct stat st {};
    if (::stat(home.c_str(), &st) != 0) {
        return result(ProviderSyncStatus::skipped, "openai", "Codex home not found: " + utf8::lossy_path(home));
    }
    std::string target;
    const std::string_view given = target_arg ? utf8::trim(*target_arg) : std::string_view();
    if (!given.empty()) {
        if (!std::all_of(given.begin(), given.end(), is_target_char)) {
            return result(ProviderSyncStatus::skipped, "openai",
                          "Invalid provider sync target: " + detail::debug_quoted(given));
        }
        target = std::string(given);
    } else {
        target = read_current_provider(home / "config.toml");
    }
    const fs::path lock_dir = home / "tmp" / "provider-sync.lock";
    const auto lock = detail::SyncLock::take(lock_dir);
    if (!lock) {
        return result(ProviderSyncStatus::skipped, target, "Provider sync lock exists: " + utf8::lossy_path(lock_dir));
    }
    auto body = detail::run_locked_provider_sync(home, target, hooks);
    if (!body) return result(ProviderSyncStatus::skipped, target, "Provider sync skipped: " + body.error().message());
    return std::move(*body);
}

}  // namespace provider_sync
