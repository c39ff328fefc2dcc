#include "tessalo/core/relay_config/live_commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_lock_name = ".tessalo-live.lock";
constexpr std::size_t k_state_limit = 64u * 1024u * 1024u;

// Each table is the one place its record's keys are spelled, read and written. The journal
// is read as written: objects only (repeated keys already fail the parse); a value of the
// wrong form makes the whole journal unreadable.
const json::RecordTable<LiveCommitFile>& file_table() {
    static const json::RecordTable<LiveCommitFile> table("LiveCommitFile", json::object_rules,
                                                         {
                                                             json::required("name", &LiveCommitFile::name),
                                                             json::required("temp", &LiveCommitFile::temp),
                                                             json::required("sha256", &LiveCommitFile::sha256),
                                                             json::required("existed", &LiveCommitFile::existed),
                                                         });
    return table;
}

// Only the two live files, and only temporary names inside the Codex home itself.
tessalo::Result<LiveCommitFile> read_file_of(const json::Value& v, std::string_view name) {
    auto f = TESSALO_TRY(file_table().read(v));
    if (f.name != name || !tessalo::is_temp_name_of(f.temp, f.name)) return tessalo::fail(tessalo::cat("not a commit of ", name));
    return f;
}

json::Value write_file(const LiveCommitFile& f) { return file_table().write(f); }

tessalo::Result<std::optional<LiveCommitFile>> read_auth(const json::Value& v) {
    if (v.is_null()) return std::optional<LiveCommitFile>();
    return std::optional<LiveCommitFile>(TESSALO_TRY(read_file_of(v, "auth.json")));
}

std::optional<json::Value> write_auth(const std::optional<LiveCommitFile>& f) {
    if (!f) return std::nullopt;
    return write_file(*f);
}

// The backup folder is only a hint for the roll-back: one that is not a string is none.
tessalo::Result<std::optional<std::string>> read_backup(const json::Value& v) {
    if (!v.is_string()) return std::optional<std::string>();
    return std::optional<std::string>(v.get<std::string>());
}

// The home the journal names is never acted on: recovery goes by the home it is kept for.
tessalo::Result<std::string> read_home(const json::Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

const json::RecordTable<LiveCommitJournal>& journal_table() {
    static const json::RecordTable<LiveCommitJournal> table(
        "LiveCommitJournal", json::object_rules,
        {
            json::field("codexHome", &LiveCommitJournal::codex_home, read_home),
            json::field("backup", &LiveCommitJournal::backup, read_backup),
            json::field("auth", &LiveCommitJournal::auth, read_auth, write_auth),
            json::required("config", &LiveCommitJournal::config,
                           [](const json::Value& v) { return read_file_of(v, "config.toml"); }, write_file),
            json::required("base", &LiveCommitJournal::base),
        });
    return table;
}

void log_recovery(const fs::path& codex_home, std::string_view outcome, const std::optional<std::string>& backup) {
    json::Value d = json::Value::object();
    d["codexHome"] = utf8::lossy_path(codex_home);
    d["outcome"] = std::string(outcome);
    d["backupPath"] = backup ? json::Value(*backup) : json::Value(nullptr);
    (void)diagnostic_log::append_diagnostic_log("relay.live_commit_recovered", d);
}

// A file of the commit is in place when its temporary file still waits (the rename is
// ahead) or the target holds exactly the new text (the rename happened).
tessalo::Result<bool> can_finish(const fs::path& codex_home, const LiveCommitFile& f) {
    struct stat st {};
    if (::lstat((codex_home / f.temp).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    auto now = TESSALO_TRY(config_text::read_optional_bytes(codex_home / f.name));
    return now && tessalo::sha256_hex(*now) == f.sha256;
}

tessalo::Result<void> finish_file(const fs::path& codex_home, const LiveCommitFile& f) {
    const fs::path temp = codex_home / f.temp;
    struct stat st {};
    if (::lstat(temp.c_str(), &st) != 0) return {};
    if (::rename(temp.c_str(), (codex_home / f.name).c_str()) != 0)
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to replace ", codex_home / f.name, " with ", temp), errno));
    return {};
}

tessalo::Result<void> roll_back_file(const fs::path& codex_home, const LiveCommitFile& f,
                                     const std::optional<std::string>& backup) {
    (void)::unlink((codex_home / f.temp).c_str());
    if (!f.existed) {
        if (::unlink((codex_home / f.name).c_str()) != 0 && errno != ENOENT)
            return tessalo::fail(tessalo::os_error(tessalo::cat("failed to remove ", codex_home / f.name), errno));
        return {};
    }
    if (!backup) return tessalo::fail(tessalo::cat("no backup of ", f.name));
    auto old = TESSALO_TRY(config_text::read_optional_bytes(fs::path(*backup) / f.name));
    if (!old) return tessalo::fail(tessalo::cat("the backup ", *backup, " lacks ", f.name));
    return tessalo::atomic_write_private(codex_home / f.name, *old);
}

}  // namespace

fs::path live_state_file(const fs::path& codex_home, std::string_view suffix) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(fs::absolute(codex_home, ec), ec);
    if (ec) canonical = fs::absolute(codex_home, ec).lexically_normal();
    const std::string digest = tessalo::sha256_hex(canonical.native()).substr(0, 32);
    return paths::default_app_state_dir() / "codex-live" / tessalo::cat(digest, suffix);
}

fs::path live_base_path(const fs::path& codex_home) { return live_state_file(codex_home, ".base.toml"); }
fs::path live_journal_path(const fs::path& codex_home) { return live_state_file(codex_home, ".journal.json"); }

std::optional<std::string> read_live_base(const fs::path& codex_home) {
    auto text = tessalo::read_checked_optional(live_base_path(codex_home), {.max_bytes = k_state_limit});
    if (!text || !*text || !utf8::is_valid(**text)) return std::nullopt;
    return std::move(**text);
}

tessalo::Result<void> write_live_journal(const fs::path& codex_home, const LiveCommitJournal& journal) {
    LiveCommitJournal named = journal;
    named.codex_home = utf8::lossy_path(codex_home);
    return tessalo::atomic_write_private(live_journal_path(codex_home), json::write_compact(journal_table().write(named)));
}

void remove_live_journal(const fs::path& codex_home) {
    const fs::path path = live_journal_path(codex_home);
    if (::unlink(path.c_str()) == 0) tessalo::sync_folder(path.parent_path());
}

tessalo::Result<LiveRecovery> recover_live_commit(const fs::path& codex_home) {
    const fs::path path = live_journal_path(codex_home);
    auto text = tessalo::read_checked_optional(path, {.max_bytes = k_state_limit});
    if (!text) return tessalo::fail(std::move(text.error()).context(tessalo::cat("failed to read ", path)));
    if (!*text) return LiveRecovery::none;

    auto value = json::parse_strict(**text);
    std::optional<LiveCommitJournal> read;
    if (value) {
        if (auto r = journal_table().read(*value)) read = std::move(*r);
    }
    if (!read) {
        // The journal is written whole through a rename, so this is not one of ours: nothing
        // to act on.
        remove_live_journal(codex_home);
        log_recovery(codex_home, "unreadable_journal", std::nullopt);
        return LiveRecovery::none;
    }
    const LiveCommitJournal& j = *read;

    bool finish = TESSALO_TRY(can_finish(codex_home, j.config));
    if (finish && j.auth) finish = TESSALO_TRY(can_finish(codex_home, *j.auth));
    if (finish) {
        if (j.auth) TESSALO_TRY(finish_file(codex_home, *j.auth));
        TESSALO_TRY(finish_file(codex_home, j.config));
        tessalo::sync_folder(codex_home);
        (void)tessalo::atomic_write_private(live_base_path(codex_home), j.base);
        remove_live_journal(codex_home);
        log_recovery(codex_home, "finished", j.backup);
        return LiveRecovery::finished;
    }
    auto rolled = [&]() -> tessalo::Result<void> {
        if (j.auth) TESSALO_TRY(roll_back_file(codex_home, *j.auth, j.backup));
        TESSALO_TRY(roll_back_file(codex_home, j.config, j.backup));
        return {};
    }();
    if (!rolled)
        return tessalo::fail(std::move(rolled.error()).context("上次中断的 Codex 配置写入无法恢复，请从备份目录手动恢复 config.toml 和 auth.json"));
    tessalo::sync_folder(codex_home);
    remove_live_journal(codex_home);
    log_recovery(codex_home, "rolled_back", j.backup);
    return LiveRecovery::rolled_back;
}

tessalo::Result<LiveHomeLock> LiveHomeLock::acquire(const fs::path& codex_home, int wait_ms) {
    TESSALO_TRY(tessalo::create_private_dir(codex_home));
    const fs::path path = codex_home / k_lock_name;
    tessalo::UniqueFd fd = tessalo::open_lock_file(path);
    if (fd.get() < 0) return tessalo::fail(tessalo::os_error(tessalo::cat("failed to open ", path), errno));
    auto lock = tessalo::FileLock::take_within(std::move(fd), std::chrono::milliseconds(wait_ms));
    if (lock) return LiveHomeLock(std::move(*lock));
    if (lock.error() == EWOULDBLOCK) return tessalo::fail("另一个管理器进程正在修改 Codex 配置，请稍后再试。");
    return tessalo::fail(tessalo::os_error(tessalo::cat("failed to lock ", path), lock.error()));
}

}  // namespace relay_config
