#include "tessalo/core/relay_config/live_commit.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_lock_name = ".tessalo-live.lock";
constexpr std::size_t k_state_limit = 64u * 1024u * 1024u;

void fsync_dir(const fs::path& dir) {
    auto folder = tessalo::Dir::open(dir, tessalo::FolderLink::follow);
    if (folder) (void)::fsync(folder->fd());
}

json::Value file_json(const LiveCommitFile& f) {
    json::Value v = json::Value::object();
    v["name"] = f.name;
    v["temp"] = f.temp;
    v["sha256"] = f.sha256;
    v["existed"] = f.existed;
    return v;
}

std::optional<LiveCommitFile> file_from(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto name = text("name");
    auto temp = text("temp");
    auto sha = text("sha256");
    auto existed = v.find("existed");
    if (!name || !temp || !sha || existed == v.end() || !existed->is_boolean()) return std::nullopt;
    // Only the two live files, and only temporary names inside the Codex home itself.
    if ((*name != "config.toml" && *name != "auth.json") || !tessalo::is_temp_name_of(*temp, *name)) return std::nullopt;
    return LiveCommitFile{*name, *temp, *sha, existed->get<bool>()};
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
    json::Value v = json::Value::object();
    v["codexHome"] = utf8::lossy_path(codex_home);
    v["backup"] = journal.backup ? json::Value(*journal.backup) : json::Value(nullptr);
    v["auth"] = journal.auth ? file_json(*journal.auth) : json::Value(nullptr);
    v["config"] = file_json(journal.config);
    v["base"] = journal.base;
    return tessalo::atomic_write_private(live_journal_path(codex_home), json::write_compact(v));
}

void remove_live_journal(const fs::path& codex_home) {
    const fs::path path = live_journal_path(codex_home);
    if (::unlink(path.c_str()) == 0) fsync_dir(path.parent_path());
}

tessalo::Result<LiveRecovery> recover_live_commit(const fs::path& codex_home) {
    const fs::path path = live_journal_path(codex_home);
    auto text = tessalo::read_checked_optional(path, {.max_bytes = k_state_limit});
    if (!text) return tessalo::fail(std::move(text.error()).context(tessalo::cat("failed to read ", path)));
    if (!*text) return LiveRecovery::none;

    auto value = json::parse_strict(**text);
    LiveCommitJournal j;
    bool readable = value && value->is_object();
    if (readable) {
        const json::Value& v = *value;
        auto config = v.find("config");
        auto auth = v.find("auth");
        auto backup = v.find("backup");
        auto base = v.find("base");
        std::optional<LiveCommitFile> c = config != v.end() ? file_from(*config) : std::nullopt;
        readable = c && c->name == "config.toml" && base != v.end() && base->is_string();
        if (readable) {
            j.config = *c;
            j.base = base->get<std::string>();
        }
        if (readable && auth != v.end() && !auth->is_null()) {
            j.auth = file_from(*auth);
            readable = j.auth && j.auth->name == "auth.json";
        }
        if (readable && backup != v.end() && backup->is_string()) j.backup = backup->get<std::string>();
    }
    if (!readable) {
        // The journal is written whole through a rename, so this is not one of ours: nothing
        // to act on.
        remove_live_journal(codex_home);
        log_recovery(codex_home, "unreadable_journal", std::nullopt);
        return LiveRecovery::none;
    }

    bool finish = TESSALO_TRY(can_finish(codex_home, j.config));
    if (finish && j.auth) finish = TESSALO_TRY(can_finish(codex_home, *j.auth));
    if (finish) {
        if (j.auth) TESSALO_TRY(finish_file(codex_home, *j.auth));
        TESSALO_TRY(finish_file(codex_home, j.config));
        fsync_dir(codex_home);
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
    fsync_dir(codex_home);
    remove_live_journal(codex_home);
    log_recovery(codex_home, "rolled_back", j.backup);
    return LiveRecovery::rolled_back;
}

tessalo::Result<LiveHomeLock> LiveHomeLock::acquire(const fs::path& codex_home, int wait_ms) {
    TESSALO_TRY(tessalo::create_dir_all(codex_home, 0777));
    const fs::path path = codex_home / k_lock_name;
    auto fd = std::make_unique<tessalo::UniqueFd>(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd->get() < 0) return tessalo::fail(tessalo::os_error(tessalo::cat("failed to open ", path), errno));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) return LiveHomeLock(std::move(fd));
        if (errno != EWOULDBLOCK && errno != EINTR)
            return tessalo::fail(tessalo::os_error(tessalo::cat("failed to lock ", path), errno));
        if (std::chrono::steady_clock::now() >= deadline)
            return tessalo::fail("另一个管理器进程正在修改 Codex 配置，请稍后再试。");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace relay_config
