#include "tessalo/core/relay_config/live_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/core/plugin_marketplace/plugin_marketplace.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/live_merge.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {

namespace {

namespace fs = std::filesystem;

/// Suffix of a backup folder still being filled.
constexpr std::string_view k_partial_suffix = ".partial";

tessalo::Result<void> refuse_linked_folder(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to read the status of ", dir), errno));
    }
    if (S_ISLNK(st.st_mode)) return tessalo::fail(tessalo::cat("备份目录是链接，已拒绝写入：", utf8::lossy_path(dir)));
    if (!S_ISDIR(st.st_mode)) return tessalo::fail(tessalo::os_error(tessalo::cat("failed to create directory ", dir), ENOTDIR));
    return {};
}

/// Removes backup folders that a killed write left half-filled (hidden ".partial" names):
/// the writer filling one holds its lock, so one whose lock can be taken has no owner left.
void remove_stale_partials(const fs::path& backups) {
    const auto partials = tessalo::names_in(backups, tessalo::FolderLink::follow, [](std::string_view name) {
        return name.starts_with(".tessalo-live-") && name.ends_with(k_partial_suffix);
    });
    for (const auto& partial : partials) (void)tessalo::remove_if_abandoned(backups / partial);
}

/// Creates a new hidden partial folder in `backups`; `lock` holds its lock from then on.
tessalo::Result<fs::path> create_owned_partial(const fs::path& backups, std::string_view base,
                                               std::optional<tessalo::FileLock>& lock) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path partial =
            backups / tessalo::cat(".", base, ".", tessalo::random_text(8, "0123456789abcdef"), k_partial_suffix);
        if (::mkdir(partial.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return tessalo::fail(tessalo::os_error(tessalo::cat("failed to create directory ", partial), errno));
        }
        tessalo::UniqueFd fd(::open(partial.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0)
            return tessalo::fail(tessalo::os_error(tessalo::cat("failed to create directory ", partial), errno));
        // Another write's clean-up may have taken the empty folder between the mkdir and
        // the lock: then a new name.
        auto claimed = tessalo::claim_owned(std::move(fd), partial);
        if (claimed) {
            lock.emplace(std::move(*claimed));
            return partial;
        }
        if (claimed.error() != ENOENT)
            return tessalo::fail(tessalo::os_error(tessalo::cat("failed to lock ", partial), claimed.error()));
    }
    return tessalo::fail(tessalo::cat("failed to create a unique folder in ", backups));
}

}  // namespace

void remove_stale_live_temps(const fs::path& codex_home) {
    // A live write holds the lock of its temporary file until its rename: only what killed
    // writes left goes.
    tessalo::remove_abandoned_temps_of(codex_home / "config.toml");
    tessalo::remove_abandoned_temps_of(codex_home / "auth.json");
}

namespace {

/// Entries of the live `marketplaces` that the new text lacks are carried over; nothing
/// the new text has is changed and nothing is removed.
tessalo::Result<std::string> carry_over_marketplaces(std::string_view new_text, std::string_view live_text) {
    auto doc = TESSALO_TRY(config_text::parse_toml_document(new_text));
    auto live = TESSALO_TRY(config_text::parse_toml_document(live_text));
    auto live_root = live.root();
    if (live_root.is_table_like("marketplaces")) {
        auto live_markets = *live_root.table("marketplaces");
        auto names = live_markets.keys();
        if (!names.empty()) {
            auto root = doc.root();
            std::optional<toml_edit::TableRef> markets;
            if (root.is_table_like("marketplaces")) {
                markets = root.table("marketplaces");
            } else {
                markets = TESSALO_TRY(config_text::table_mut_or_insert(doc, "marketplaces"));
            }
            for (const auto& name : names) {
                if (markets->contains(name)) continue;
                auto item = live_markets.copy(name);
                if (!item) continue;
                TESSALO_TRY(markets->insert(name, *item));
            }
        }
    }
    // The live file keeps its own ending: a line ending after its last line, or none.
    return config_text::end_as(doc.render(), live_text);
}

bool has_non_json_whitespace(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return true;
    return false;
}

}  // namespace

tessalo::Result<void> restore_optional_file(const fs::path& path, const std::optional<std::string>& bytes) {
    config_text::forget_kept_reads();
    if (bytes) return tessalo::atomic_write_private(path, *bytes);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to remove ", path), errno));
    return {};
}

tessalo::Result<std::optional<std::string>> create_live_backup(const fs::path& codex_home,
                                                               const std::optional<std::string>& config,
                                                               const std::optional<std::string>& auth) {
    if (!config && !auth) return std::optional<std::string>{};
    auto ms = platform::Clock::now_ms();
    if (ms < 0) ms = 0;
    auto backups = codex_home / "backups";
    // The copies hold the user's keys and tokens: never into a folder a link points at.
    TESSALO_TRY(refuse_linked_folder(backups));
    TESSALO_TRY(tessalo::create_dir_all(backups, 0700));
    auto backups_dir = tessalo::Dir::open(backups, tessalo::FolderLink::refuse);
    if (!backups_dir)
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to create directory ", backups), backups_dir.error()));
    remove_stale_partials(backups);

    // The folder is filled under a hidden name and renamed into place when complete, so a
    // "tessalo-live-" folder is always whole; each copy is itself a fsynced, renamed file.
    const auto base = tessalo::cat("tessalo-live-", static_cast<long long>(ms));
    // Held until this function returns: the folder is ours while it is filled and renamed.
    std::optional<tessalo::FileLock> partial_lock;
    const fs::path partial = TESSALO_TRY(create_owned_partial(backups, base, partial_lock));
    auto drop_partial = [&] {
        std::error_code ec;
        fs::remove_all(partial, ec);
    };
    for (const auto& [name, bytes] : {std::pair{"config.toml", &config}, std::pair{"auth.json", &auth}}) {
        if (!*bytes) continue;
        if (auto written = tessalo::atomic_write_private(partial / name, **bytes); !written) {
            drop_partial();
            return tessalo::fail(std::move(written.error()));
        }
    }
    (void)::fsync(partial_lock->fd());
    // Never reuse a folder: a second write in the same millisecond must not overwrite the
    // first write's copies of the user's files.
    fs::path dir;
    for (int attempt = 0;; ++attempt) {
        dir = backups / (attempt == 0 ? base : tessalo::cat(base, '-', attempt));
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno != EEXIST || attempt > 10000) {
            const int err = errno;
            drop_partial();
            return tessalo::fail(tessalo::os_error(tessalo::cat("failed to create directory ", dir), err));
        }
    }
    (void)::fsync(backups_dir->fd());
    return std::optional<std::string>(utf8::lossy_path(dir));
}

tessalo::Result<std::optional<std::string>> write_codex_live_atomic(const fs::path& codex_home,
                                                                    std::string_view config_text,
                                                                    std::optional<std::string_view> auth_text,
                                                                    const NextBase& base) {
    auto home_lock = TESSALO_TRY(LiveHomeLock::acquire_unless_held(codex_home, LiveHomeLock::k_try_once));
    // The snapshot below must not see a pair an interrupted commit left mixed.
    TESSALO_TRY(recover_live_commit(codex_home));
    auto config = TESSALO_TRY(config_text::read_optional_bytes(codex_home / "config.toml"));
    auto auth = TESSALO_TRY(config_text::read_optional_bytes(codex_home / "auth.json"));
    auto backup = TESSALO_TRY(create_live_backup(codex_home, config, auth));
    return write_codex_live_atomic_with_backup(codex_home, config_text, auth_text, std::move(backup), base);
}

tessalo::Result<std::optional<std::string>> write_codex_live_atomic_with_backup(
    const fs::path& codex_home, std::string_view config_text, std::optional<std::string_view> auth_text,
    std::optional<std::string> backup, const NextBase& base) {
    // The carry-over and the final check read the new text again.
    config_text::TomlReadScope read_once;
    // Everything from the first read of the live file to the last rename runs under the
    // home's lock (taken here when the caller does not hold it).
    auto home_lock = TESSALO_TRY(LiveHomeLock::acquire_unless_held(codex_home, LiveHomeLock::k_try_once));
    TESSALO_TRY(tessalo::create_private_dir(codex_home));
    // An earlier write killed between its two renames is finished (or rolled back) before
    // anything else reads the live files; its temporary files are not stale leftovers.
    TESSALO_TRY(recover_live_commit(codex_home));
    auto config_path = codex_home / "config.toml";
    auto auth_path = codex_home / "auth.json";

    auto live_text = TESSALO_TRY(config_text::read_optional_text(config_path));
    std::string text(config_text);
    if (!utf8::is_blank(live_text)) text = TESSALO_TRY(carry_over_marketplaces(config_text, live_text));

    text = TESSALO_TRY(plugin_marketplace::preserve_openai_curated_remote_marketplace_config(codex_home, text));

    if (auto body = config_text::skip_byte_order_marks(text); !utf8::is_blank(body)) {
        auto valid = config_text::validate_toml_text(body);
        if (!valid) return tessalo::fail(std::move(valid.error()).context(tessalo::cat(utf8::lossy_path(config_path), " 不是有效 TOML")));
    }
    // Codex fails on an empty or blank auth.json ("EOF while parsing a value") and reads
    // `{}` as "no API key, no login": a text with nothing in it is written as that object.
    if (auth_text && !has_non_json_whitespace(*auth_text)) auth_text = std::string_view("{}");
    if (auth_text && has_non_json_whitespace(*auth_text)) {
        auto parsed = json::parse_strict(*auth_text);
        if (!parsed) return tessalo::fail(std::move(parsed.error()).context(tessalo::cat(utf8::lossy_path(auth_path), " 不是有效 JSON")));
    }
    LivePairWrite write;
    write.config = text;
    write.auth = auth_text;
    write.backup = std::move(backup);
    // The rule at `LivePairWrite::base`. The base's record names the profile this write is
    // for; a kept base whose record names another profile is no longer that profile's pair.
    // A kept base goes through the commit again as it is, so that its record and the
    // profiles' bases change with the pair, whatever a kill leaves.
    write.base_profile = LiveBaseProfile::current(codex_home);
    switch (base.kind) {
        case NextBase::Kind::written: write.base = text; break;
        case NextBase::Kind::given: write.base = base.text; break;
        case NextBase::Kind::kept:
            write.base = read_live_base(codex_home);
            if (!write.base) write.base = text;
            else if (read_live_base_profile(codex_home) != write.base_profile) write.base_profile.reset();
            break;
    }
    write.profile_bases = base.profile_bases;
    // A clear keeps every base; a profile just back-filled from the live file still takes
    // that file as its own base.
    if (base.kind == NextBase::Kind::kept && !base.profile_bases)
        if (auto id = LiveBackfilled::current(codex_home)) {
            auto bases = read_live_profile_bases(codex_home);
            bases[*id] = backfilled_base(live_text);
            forget_unknown_profile_bases(codex_home, bases);
            write.profile_bases = profile_bases_text(bases);
        }
    return commit_live_pair(codex_home, write);
}

tessalo::Result<std::optional<std::string>> commit_live_pair(const fs::path& codex_home, const LivePairWrite& write,
                                                             int wait_ms) {
    if (!write.config && !write.auth) return write.backup;
    auto home_lock = TESSALO_TRY(LiveHomeLock::acquire_unless_held(codex_home, wait_ms));
    TESSALO_TRY(tessalo::create_private_dir(codex_home));
    TESSALO_TRY(recover_live_commit(codex_home));
    remove_stale_live_temps(codex_home);
    const auto config_path = codex_home / "config.toml";
    const auto auth_path = codex_home / "auth.json";

    // The rollback snapshot: exactly what is there right before the first replace.
    auto old_config = TESSALO_TRY(config_text::read_optional_bytes(config_path));
    auto old_auth = TESSALO_TRY(config_text::read_optional_bytes(auth_path));
    if (write.check) TESSALO_TRY(write.check(old_config, old_auth));
    std::optional<std::string> backup = write.backup;
    if (!backup) backup = TESSALO_TRY(create_live_backup(codex_home, old_config, old_auth));

    // The commit: both new texts go into temporary siblings first; the journal naming them
    // is written next; then auth.json is renamed into place, then config.toml, and the base
    // and the journal follow. A kill anywhere in between leaves the journal for the next
    // write, switch or start to finish or roll back (live_commit.hpp).
    LiveCommitJournal journal;
    journal.backup = backup;
    journal.base = write.base;
    journal.drop_base = !write.base && write.drop_base;
    if (write.base) journal.base_profile = write.base_profile;
    if (write.base || journal.drop_base) journal.profile_bases = write.profile_bases;
    // The old texts' digests let a recovery tell the text a pending rename may replace from
    // one Codex wrote since.
    auto digest_of = [](const std::optional<std::string>& old) { return old ? tessalo::sha256_hex(*old) : std::string(); };
    if (write.config)
        journal.config = LiveCommitFile{"config.toml", {}, tessalo::sha256_hex(*write.config), old_config.has_value(),
                                        write.config_backup_name, digest_of(old_config)};
    if (write.auth)
        journal.auth = LiveCommitFile{"auth.json", {}, tessalo::sha256_hex(*write.auth), old_auth.has_value(),
                                      write.auth_backup_name, digest_of(old_auth)};
    auto temp_for = [](std::string& slot, std::string_view name) {
        return [&slot, name] {
            slot = tessalo::cat(".", name, ".", tessalo::random_text(12, "0123456789abcdef"), ".tmp");
            return slot;
        };
    };
    bool journal_written = false;
    auto write_journal = [&]() -> tessalo::Result<void> {
        TESSALO_TRY(write_live_journal(codex_home, journal));
        journal_written = true;
        return {};
    };
    bool auth_failed = false;
    tessalo::AtomicWriteOptions auth_options{.file_mode = 0600, .dir_mode = 0700};
    if (journal.auth) {
        auth_options.temp_name = temp_for(journal.auth->temp, "auth.json");
        auth_options.before_replace = write_journal;
    }
    if (!journal.config) {
        // auth.json alone: its rename is the commit.
        auto written = tessalo::atomic_write(auth_path, *write.auth, auth_options);
        config_text::forget_kept_reads();
        if (!written) {
            if (journal_written) remove_live_journal(codex_home);
            return tessalo::fail(std::move(written.error()).context("写入 auth.json 失败"));
        }
        LiveCommitWatch::renamed(codex_home);
        store_commit_base(codex_home, journal);
        remove_live_journal(codex_home);
        return backup;
    }
    tessalo::AtomicWriteOptions config_options{.file_mode = 0600, .dir_mode = 0700};
    config_options.temp_name = temp_for(journal.config->temp, "config.toml");
    config_options.before_replace = [&]() -> tessalo::Result<void> {
        if (!journal.auth) return write_journal();
        auto written = tessalo::atomic_write(auth_path, *write.auth, auth_options);
        if (!written) {
            auth_failed = true;
            return tessalo::fail(std::move(written.error()).context("写入 auth.json 失败"));
        }
        return {};
    };
    auto written = tessalo::atomic_write(config_path, *write.config, config_options);
    // From the first rename on, the pair read before is not the pair on disk.
    config_text::forget_kept_reads();
    if (!written) {
        if (auth_failed) {
            if (journal_written) remove_live_journal(codex_home);
            return tessalo::fail(std::move(written.error()));
        }
        // Failures of the put-back are not reported: the backup folder still holds the
        // pre-write copies, and the caller needs the cause of the first failure. The
        // journal goes last, so a kill during the put-back is rolled back later.
        if (write.auth) (void)restore_optional_file(auth_path, old_auth);
        (void)restore_optional_file(config_path, old_config);
        if (journal_written) remove_live_journal(codex_home);
        return tessalo::fail(std::move(written.error()).context("写入 config.toml 失败"));
    }
    LiveCommitWatch::renamed(codex_home);
    store_commit_base(codex_home, journal);
    remove_live_journal(codex_home);
    return backup;
}

tessalo::Result<void> restore_live_pair(const fs::path& codex_home, const std::optional<std::string>& config,
                                        const std::optional<std::string>& auth,
                                        const std::optional<std::string>& base,
                                        const std::optional<std::string>& base_profile,
                                        const std::optional<std::string>& profile_bases) {
    auto home_lock = TESSALO_TRY(LiveHomeLock::acquire_unless_held(codex_home, LiveHomeLock::k_try_once));
    LivePairWrite write;
    if (config) write.config = *config;
    if (auth) write.auth = *auth;
    write.base = base;
    write.base_profile = base_profile;
    write.profile_bases = profile_bases;
    write.drop_base = !base;
    // The pair going back is not the write's any more, whatever a kill below leaves: no
    // profile is named until the base that goes with the old pair is back.
    forget_live_base_profile(codex_home);
    // With neither file there is nothing to commit: the base state goes back before the files go.
    if (config || auth) TESSALO_TRY(commit_live_pair(codex_home, write));
    else set_live_base_state(codex_home, base, base_profile, profile_bases);
    // A file that had not existed goes after the commit of the other (the journal only
    // names files that receive a text).
    if (!auth) TESSALO_TRY(restore_optional_file(codex_home / "auth.json", std::nullopt));
    if (!config) TESSALO_TRY(restore_optional_file(codex_home / "config.toml", std::nullopt));
    return {};
}

}  // namespace relay_config
