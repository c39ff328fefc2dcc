#include "tessalo/core/cloud_connection/cloud_connection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <random>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/live_writer.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/endpoints.hpp"

namespace cloud_connection {
namespace {

using tessalo::cat;
using tessalo::fail;
using tessalo::os_error;

constexpr std::string_view k_not_ours = "配置位置的归属不符合要求";
constexpr std::string_view k_bad_kind = "配置位置类型无效";
constexpr std::string_view k_read_only = "配置位置为只读，请检查权限后重试";
constexpr std::string_view k_bad_dir = "配置目录无效";
constexpr std::string_view k_in_project = "Codex 配置不能写入项目目录";

std::function<void(std::size_t)>& commit_hook() {
    static std::function<void(std::size_t)> hook;
    return hook;
}

}  // namespace

namespace detail {

void set_commit_hook(std::function<void(std::size_t)> hook) { commit_hook() = std::move(hook); }

std::string random_suffix() {
    return tessalo::random_text(6, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

/// Makes a new private folder `<parent>/<prefix>XXXXXX`.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto dir = parent / cat(prefix, random_suffix());
        if (::mkdir(dir.c_str(), 0700) == 0) {
            if (::chmod(dir.c_str(), 0700) != 0) return fail(os_error(cat("failed to set permissions of ", dir), errno));
            return dir;
        }
        if (errno != EEXIST) return fail(os_error(cat("failed to create directory ", dir), errno));
    }
    return fail(cat("failed to create a unique folder in ", parent));
}

}  // namespace detail

namespace {

/// Path components without empty trailing ones ("/a/b/" -> "/", "a", "b").
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p)
        if (!c.empty()) out.push_back(c);
    return out;
}

bool exists_following_links(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

/// Creates `dir` and its missing parents 0700, whatever the umask.
Result<void> create_dirs(const std::filesystem::path& dir) {
    if (auto made = tessalo::create_private_dir(dir); !made)
        return fail(std::move(made.error()).context(cat("failed to create directory ", dir)));
    return {};
}

Result<void> set_mode(const std::filesystem::path& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) return fail(os_error(cat("failed to set permissions of ", path), errno));
    return {};
}

void remove_tree(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

bool same_entry(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

}  // namespace

Result<std::filesystem::path> user_home() {
    auto home = paths::user_home();
    if (!home || home->empty()) return fail("无法读取当前用户目录");
    return *home;
}

credentials::account::CloudConnection account_cleanup() {
    credentials::account::CloudConnection c;
    c.user_home = [] { return user_home(); };
    c.clear = [](const std::filesystem::path& codex_home, const std::filesystem::path& home, const std::string& key) {
        return clear(codex_home, home, key);
    };
    c.remove_leftovers = [](const std::filesystem::path& codex_home, const std::filesystem::path& home) {
        return remove_leftovers_if_present(codex_home, home);
    };
    return c;
}

bool is_approved_base_url(std::string_view base_url) {
    return platform::Endpoints::current().is_approved_base_url(base_url);
}

Result<void> check_path(const std::filesystem::path& path, bool expect_folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail(os_error(errno));
    }
    if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return fail(std::string(k_not_ours));
    bool kind_ok = expect_folder ? S_ISDIR(st.st_mode) : (S_ISREG(st.st_mode) && st.st_nlink == 1);
    if (!kind_ok) return fail(std::string(k_bad_kind));
    if ((st.st_mode & S_IWUSR) == 0) return fail(std::string(k_read_only));
    return {};
}

Result<void> validate_home(const std::filesystem::path& codex_home, const std::filesystem::path& user_home) {
    auto home_parts = components(codex_home);
    auto user_parts = components(user_home);
    bool inside = codex_home.is_absolute() && user_home.is_absolute() && home_parts.size() > user_parts.size() &&
                  std::equal(user_parts.begin(), user_parts.end(), home_parts.begin());
    if (!inside) return fail("请选择当前用户自己的 Codex 配置目录");
    for (const auto& part : home_parts)
        if (part == "..") return fail(std::string(k_bad_dir));
    TESSALO_TRY(check_path(user_home, true));
    if (exists_following_links(user_home / ".git")) return fail(std::string(k_in_project));
    std::filesystem::path walk = user_home;
    for (std::size_t i = user_parts.size(); i < home_parts.size(); ++i) {
        walk /= home_parts[i];
        if (exists_following_links(walk / ".git")) return fail(std::string(k_in_project));
        TESSALO_TRY(check_path(walk, true));
    }
    for (auto name : MANAGED_FILES) {
        auto file = codex_home / name;
        TESSALO_TRY(check_path(file.parent_path(), true));
        TESSALO_TRY(check_path(file, false));
    }
    return {};
}

Result<LockHandle> lock_home(const std::filesystem::path& codex_home, const std::filesystem::path& user_home) {
    auto lock = TESSALO_TRY(lock_home_only(codex_home, user_home));
    // A live commit another writer left unfinished is settled before the snapshot: never a
    // commit over a mixed pair.
    TESSALO_TRY(relay_config::recover_live_commit(codex_home));
    // The pair's temporary files a killed commit left before its journal may hold the key.
    relay_config::remove_stale_live_temps(codex_home);
    remove_leftovers(codex_home);
    return lock;
}

Result<LockHandle> lock_home_only(const std::filesystem::path& codex_home, const std::filesystem::path& user_home) {
    TESSALO_TRY(validate_home(codex_home, user_home));
    TESSALO_TRY(create_dirs(codex_home));
    TESSALO_TRY(set_mode(codex_home, 0700));
    auto lock_path = codex_home / LOCK_FILE;
    TESSALO_TRY(check_path(lock_path, false));
    tessalo::UniqueFd fd = tessalo::open_lock_file(lock_path);
    if (fd.get() < 0) return fail(os_error(cat("failed to open ", lock_path), errno));
    // A second operation in this very process is refused at once, just like one in another
    // process.
    auto lock = tessalo::FileLock::try_take(std::move(fd));
    if (!lock) return fail(os_error("配置正在被另一项操作使用，请重试", lock.error()));
    // The cloud operations run on worker threads: they may wait for a relay write.
    auto live = TESSALO_TRY(relay_config::LiveHomeLock::acquire(codex_home, relay_config::LiveHomeLock::k_worker_wait_ms));
    return LockHandle(std::move(*lock), std::move(live));
}

Result<void> remove_leftovers_if_present(const std::filesystem::path& codex_home,
                                         const std::filesystem::path& user_home) {
    struct stat st {};
    if (::lstat(codex_home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    LockHandle lock = TESSALO_TRY(lock_home(codex_home, user_home));
    return {};
}

Result<std::optional<std::string>> read(const std::filesystem::path& path) {
    TESSALO_TRY(check_path(path, false));
    // Checked again on the open descriptor: something swapped in after the path check (a
    // FIFO, a huge file) is refused without waiting and without reading it whole.
    int err = 0;
    auto text = tessalo::read_checked(
        path, {.max_bytes = tessalo::k_codex_file_limit, .refuse_links = true, .require_owner = true}, &err);
    if (!text) {
        if (err == ENOENT) return std::optional<std::string>{};
        if (err == ELOOP || err == EPERM) return fail(std::string(k_not_ours));
        if (err == EINVAL || err == EISDIR) return fail(std::string(k_bad_kind));
        return fail(std::move(text.error()).context(cat("failed to read ", path)));
    }
    return std::optional<std::string>{std::move(*text)};
}

namespace {

bool is_random_suffix(std::string_view text) {
    if (text.size() != 6) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}


bool is_own_temp(std::string_view name) {
    return name.starts_with(TEMP_PREFIX) && is_random_suffix(name.substr(TEMP_PREFIX.size()));
}

/// Removes our own temporary files (never folders, never anything of another name) in `dir`.
void remove_own_temps(const std::filesystem::path& dir) {
    for (const auto& name : tessalo::names_in(dir, tessalo::FolderLink::follow, is_own_temp)) {
        auto path = dir / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
    }
}

}  // namespace

void remove_leftovers(const std::filesystem::path& codex_home) {
    // Staging folders: every operation removes its own, so any found under the lock was
    // left by a process that died; they hold the key and copies of auth.json.
    auto stages = tessalo::names_in(codex_home, tessalo::FolderLink::follow, [](std::string_view name) {
        return name.starts_with(STAGE_PREFIX) && is_random_suffix(name.substr(STAGE_PREFIX.size()));
    });
    for (const auto& name : stages) {
        auto path = codex_home / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            remove_tree(path);  // remove_all never follows a link inside
        } else {
            ::unlink(path.c_str());
        }
    }
    remove_own_temps(codex_home);
    remove_own_temps(codex_home / "model-catalogs");
    auto backups = tessalo::names_in(codex_home, tessalo::FolderLink::follow, [](std::string_view name) { return name.starts_with(BACKUP_PREFIX); });
    for (const auto& name : backups) {
        struct stat st {};
        auto path = codex_home / name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_own_temps(path);
    }
}

Result<Snapshot> snapshot(const std::filesystem::path& folder) {
    Snapshot out;
    for (std::size_t i = 0; i < MANAGED_FILES.size(); ++i) out[i] = TESSALO_TRY(read(folder / MANAGED_FILES[i]));
    return out;
}

Result<void> write_private(const std::filesystem::path& path, std::string_view bytes) {
    TESSALO_TRY(check_path(path, false));
    if (!path.has_parent_path() || path.parent_path().empty()) return fail(std::string(k_bad_dir));
    auto parent = path.parent_path();
    TESSALO_TRY(check_path(parent, true));
    TESSALO_TRY(create_dirs(parent));
    tessalo::AtomicWriteOptions options{.file_mode = 0600};
    // A name only this writer uses (never Codex's own ".tmpXXXXXX" temporaries), so the
    // clean-up under the lock removes what a killed write of ours left and nothing else.
    options.temp_name = [] { return cat(TEMP_PREFIX, detail::random_suffix()); };
    options.describe = [](tessalo::WriteStep step, int err, const std::filesystem::path& temp) {
        switch (step) {
            case tessalo::WriteStep::create_parent: return os_error(cat("failed to create directory ", temp), err);
            case tessalo::WriteStep::create_temp: return os_error(cat("failed to create ", temp), err);
            case tessalo::WriteStep::set_mode: return os_error(cat("failed to set permissions of ", temp), err);
            case tessalo::WriteStep::write: return os_error(cat("failed to write ", temp), err);
            case tessalo::WriteStep::flush: return os_error(cat("failed to flush ", temp), err);
            case tessalo::WriteStep::replace: break;
        }
        return os_error(err).context("无法保存 Codex 配置");
    };
    return tessalo::atomic_write(path, bytes, options);
}

Result<void> commit(const std::filesystem::path& codex_home, const Snapshot& before, const Snapshot& after,
                    bool keep_backup) {
    Snapshot fresh = TESSALO_TRY(snapshot(codex_home));
    if (fresh != before) return fail("Codex 配置刚被其他程序修改，请重试");
    if (before == after) return {};

    auto backup = TESSALO_TRY(detail::make_private_folder(codex_home, BACKUP_PREFIX));
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!before[i]) continue;
        if (auto w = write_private(backup / std::to_string(i), *before[i]); !w) {
            remove_tree(backup);
            return fail(w.error());
        }
    }

    std::vector<std::size_t> touched;
    std::optional<tessalo::Error> failure;
    // The catalog is not one of the pair: replaced on its own, after its re-check.
    if (!same_entry(before[2], after[2])) {
        if (commit_hook()) commit_hook()(2);
        auto live_path = codex_home / MANAGED_FILES[2];
        auto live = read(live_path);
        if (!live) {
            failure = live.error();
        } else if (*live != before[2]) {
            failure = tessalo::Error("Codex 配置已变化，请重试");
        } else if (after[2]) {
            if (auto w = write_private(live_path, *after[2]); !w) failure = w.error();
        }
        if (!failure) touched.push_back(2);
    }
    // config.toml and auth.json: one journalled commit, the live files re-checked right
    // before it against the snapshot.
    if (!failure) {
        relay_config::LivePairWrite pair;
        pair.backup = backup.string();
        pair.config_backup_name = "0";
        pair.auth_backup_name = "1";
        if (!same_entry(before[0], after[0]) && after[0]) pair.config = *after[0];
        if (!same_entry(before[1], after[1]) && after[1]) pair.auth = *after[1];
        pair.check = [&](const std::optional<std::string>&, const std::optional<std::string>&) -> Result<void> {
            for (std::size_t i : {1u, 0u}) {
                if (same_entry(before[i], after[i])) continue;
                if (commit_hook()) commit_hook()(i);
                auto live = TESSALO_TRY(read(codex_home / MANAGED_FILES[i]));
                if (live != before[i]) return fail("Codex 配置已变化，请重试");
            }
            return {};
        };
        // The cloud's provider is no relay profile's: from here on the live pair is not the
        // profile the manager last wrote, and no switch back-fills one from it.
        relay_config::forget_live_base_profile(codex_home);
        if (auto committed = relay_config::commit_live_pair(codex_home, pair); !committed) failure = committed.error();
    }
    if (!failure) {
        if (!keep_backup) remove_tree(backup);
        return {};
    }
    for (auto it = touched.rbegin(); it != touched.rend(); ++it) {
        auto live_path = codex_home / MANAGED_FILES[*it];
        auto live = read(live_path);
        if (!live || *live != after[*it]) continue;  // someone else's bytes now: leave them
        if (!before[*it]) {
            ::unlink(live_path.c_str());
        } else {
            (void)write_private(live_path, *before[*it]);
        }
    }
    return fail(std::move(*failure).context(cat("写入失败，原配置备份保留在 ", backup.filename().string())));
}

Result<void> clear(const std::filesystem::path& codex_home, const std::filesystem::path& user_home,
                   std::string_view key) {
    struct stat st {};
    if (::lstat(codex_home.c_str(), &st) != 0) {
        // Nothing to take out of a Codex home that does not exist; any other status
        // failure must not be mistaken for "nothing to do".
        if (errno == ENOENT) return {};
        return fail(os_error(cat("failed to read the status of ", codex_home), errno));
    }
    LockHandle lock = TESSALO_TRY(lock_home(codex_home, user_home));
    Snapshot live = TESSALO_TRY(snapshot(codex_home));

    struct KeptBackup {
        std::filesystem::path folder;
        Snapshot before;
        Snapshot cleaned;
    };
    std::vector<KeptBackup> backups;
    auto listed = tessalo::list_names(codex_home, tessalo::FolderLink::follow);
    if (!listed) return fail(os_error(cat("failed to list ", codex_home), listed.error()));
    std::vector<std::string> names;
    for (auto& name : *listed)
        if (name.starts_with(BACKUP_PREFIX)) names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        auto folder = codex_home / name;
        TESSALO_TRY(check_path(folder, true));
        Snapshot kept;
        for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = TESSALO_TRY(read(folder / std::to_string(i)));
        Snapshot cleaned = TESSALO_TRY(without_owned_credentials(kept, key));
        backups.push_back({folder, std::move(kept), std::move(cleaned)});
    }
    Snapshot cleaned_live = TESSALO_TRY(without_owned_credentials(live, key));

    for (const auto& backup : backups) {
        for (std::size_t i = 0; i < backup.before.size(); ++i) {
            if (backup.before[i] == backup.cleaned[i]) continue;
            auto path = backup.folder / std::to_string(i);
            auto again = TESSALO_TRY(read(path));
            if (again != backup.before[i]) return fail("恢复备份已变化，请重试");
            if (backup.cleaned[i]) TESSALO_TRY(write_private(path, *backup.cleaned[i]));
        }
    }
    return commit(codex_home, live, cleaned_live, false);
}

}  // namespace cloud_connection
