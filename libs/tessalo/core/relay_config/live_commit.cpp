#include "tessalo/core/relay_config/live_commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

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
#include "tessalo/core/relay_config/live_writer.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_lock_name = ".tessalo-live.lock";
constexpr std::size_t k_state_limit = 64u * 1024u * 1024u;

// A backup name is a plain file name inside the backup folder, never a path.
tessalo::Result<std::string> read_backup_name(const json::Value& v) {
    if (v.is_null()) return std::string();
    if (!v.is_string()) return tessalo::fail("backupName is not a text");
    const std::string name = v.get<std::string>();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return tessalo::fail("backupName is not a file name");
    return name;
}

std::optional<json::Value> write_backup_name(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return json::Value(name);
}

tessalo::Result<std::string> read_digest(const json::Value& v) {
    if (!v.is_string()) return tessalo::fail("oldSha256 is not a text");
    return v.get<std::string>();
}

constexpr std::pair<LiveSettle, std::string_view> k_settle_names[] = {
    {LiveSettle::put_back, "putBack"},
    {LiveSettle::drop, "drop"},
    {LiveSettle::keep, "keep"},
};

tessalo::Result<LiveSettle> read_settle(const json::Value& v) {
    if (v.is_string())
        for (const auto& [settle, name] : k_settle_names)
            if (v.get_ref<const std::string&>() == name) return settle;
    return tessalo::fail("rollBack is not one of putBack, drop, keep");
}

std::optional<json::Value> write_settle(LiveSettle settle) {
    for (const auto& [s, name] : k_settle_names)
        if (s == settle) return json::Value(std::string(name));
    return std::nullopt;
}

// Each table is the one place its record's keys are spelled, read and written. The journal
// is read as written: objects only (repeated keys already fail the parse); a value of the
// wrong form makes the whole journal unreadable.
const json::RecordTable<LiveCommitFile>& file_table() {
    // A file without a backup name, old digest or roll-back decision has no key for it: its
    // bytes stay as the journals of earlier versions, which readers of either version accept.
    static constexpr json::RecordRules rules{json::Floats::as_parsed, json::ArrayForm::refused, json::ErrorOrder::members,
                                             json::Nones::omitted};
    static const json::RecordTable<LiveCommitFile> table("LiveCommitFile", rules,
                                                         {
                                                             json::required("name", &LiveCommitFile::name),
                                                             json::required("temp", &LiveCommitFile::temp),
                                                             json::required("sha256", &LiveCommitFile::sha256),
                                                             json::required("existed", &LiveCommitFile::existed),
                                                             json::field("backupName", &LiveCommitFile::backup_name,
                                                                         read_backup_name, write_backup_name),
                                                             json::field("oldSha256", &LiveCommitFile::old_sha256,
                                                                         read_digest, json::none_when_empty),
                                                             json::field("rollBack", &LiveCommitFile::settle,
                                                                         read_settle, write_settle),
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

tessalo::Result<std::optional<LiveCommitFile>> read_config(const json::Value& v) {
    if (v.is_null()) return std::optional<LiveCommitFile>();
    return std::optional<LiveCommitFile>(TESSALO_TRY(read_file_of(v, "config.toml")));
}

// An absent or null base leaves the base file as it is.
tessalo::Result<std::optional<std::string>> read_base(const json::Value& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return tessalo::fail("base is not a text");
    return std::optional<std::string>(v.get<std::string>());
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
            json::field("config", &LiveCommitJournal::config, read_config, write_auth),
            // Present in every journal; null leaves the base as it is.
            json::required("base", &LiveCommitJournal::base, read_base),
        });
    return table;
}

std::string_view backup_copy_of(const LiveCommitFile& f) { return f.backup_name.empty() ? f.name : f.backup_name; }

std::string_view settle_word(LiveSettle settle) {
    switch (settle) {
        case LiveSettle::put_back: return "put_back";
        case LiveSettle::drop: return "dropped";
        case LiveSettle::keep: return "kept";
        case LiveSettle::undecided: break;
    }
    return "finished";
}

// File names and decisions only: the texts may hold keys.
void log_recovery(const fs::path& codex_home, std::string_view outcome, const LiveCommitJournal* j,
                  const std::optional<std::string>& set_aside = std::nullopt) {
    json::Value d = json::Value::object();
    d["codexHome"] = utf8::lossy_path(codex_home);
    d["outcome"] = std::string(outcome);
    d["backupPath"] = j && j->backup ? json::Value(*j->backup) : json::Value(nullptr);
    if (j) {
        json::Value files = json::Value::object();
        for (const auto* f : {&j->auth, &j->config})
            if (*f) files[(*f)->name] = std::string(settle_word((*f)->settle));
        d["files"] = std::move(files);
    }
    if (set_aside) d["setAsidePath"] = *set_aside;
    (void)diagnostic_log::append_diagnostic_log("relay.live_commit_recovered", d);
}

bool temp_waits(const fs::path& codex_home, const LiveCommitFile& f) {
    struct stat st {};
    return ::lstat((codex_home / f.temp).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether `now` is what the file was before the commit.
bool holds_old(const LiveCommitJournal& j, const LiveCommitFile& f, const std::optional<std::string>& now) {
    if (!f.existed) return !now;
    if (!now) return false;
    if (!f.old_sha256.empty()) return tessalo::sha256_hex(*now) == f.old_sha256;
    // A journal of an earlier version: the backup's copy tells. One that cannot be read
    // counts as another text, so the file stays as it is.
    if (!j.backup) return false;
    auto old = config_text::read_optional_bytes(fs::path(*j.backup) / backup_copy_of(f));
    return old && *old && **old == *now;
}

enum class FileState : std::uint8_t { pending, written_before_rename, renamed, written_after_rename };

// See the table at `recover_live_commit`. A temporary file is written whole and flushed
// before the journal names it, and it goes only with its rename (or a roll-back, which is
// decided in the journal first): so a file whose temporary is gone was renamed.
tessalo::Result<FileState> state_of(const fs::path& codex_home, const LiveCommitJournal& j, const LiveCommitFile& f) {
    auto now = TESSALO_TRY(config_text::read_optional_bytes(codex_home / f.name));
    const bool is_new = now && tessalo::sha256_hex(*now) == f.sha256;
    if (temp_waits(codex_home, f)) return is_new || holds_old(j, f, now) ? FileState::pending : FileState::written_before_rename;
    return is_new ? FileState::renamed : FileState::written_after_rename;
}

tessalo::Result<void> finish_file(const fs::path& codex_home, const LiveCommitFile& f) {
    const fs::path temp = codex_home / f.temp;
    struct stat st {};
    if (::lstat(temp.c_str(), &st) != 0) return {};
    if (::rename(temp.c_str(), (codex_home / f.name).c_str()) != 0)
        return tessalo::fail(tessalo::os_error(tessalo::cat("failed to replace ", codex_home / f.name, " with ", temp), errno));
    return {};
}

// The old text goes back only over the commit's own text: a file written since (also
// between a killed roll-back and this one) stays.
tessalo::Result<void> put_back_file(const fs::path& codex_home, const LiveCommitFile& f,
                                    const std::optional<std::string>& backup) {
    (void)::unlink((codex_home / f.temp).c_str());
    auto now = TESSALO_TRY(config_text::read_optional_bytes(codex_home / f.name));
    if (!now || tessalo::sha256_hex(*now) != f.sha256) return {};
    if (!f.existed) {
        if (::unlink((codex_home / f.name).c_str()) != 0 && errno != ENOENT)
            return tessalo::fail(tessalo::os_error(tessalo::cat("failed to remove ", codex_home / f.name), errno));
        return {};
    }
    if (!backup) return tessalo::fail(tessalo::cat("no backup of ", f.name));
    const std::string copy(backup_copy_of(f));
    auto old = TESSALO_TRY(config_text::read_optional_bytes(fs::path(*backup) / copy));
    if (!old) return tessalo::fail(tessalo::cat("the backup ", *backup, " lacks ", copy));
    return tessalo::atomic_write_private(codex_home / f.name, *old);
}

// Decides the roll-back of each file and copies the commit's texts that will not stay into
// a new backup folder; answers that folder (none when nothing leaves).
tessalo::Result<std::optional<std::string>> decide_roll_back(const fs::path& codex_home, LiveCommitJournal& j,
                                                             const std::vector<FileState>& states) {
    std::optional<std::string> aside_config;
    std::optional<std::string> aside_auth;
    std::size_t i = 0;
    for (auto* f : {&j.auth, &j.config}) {
        if (!*f) continue;
        LiveCommitFile& file = **f;
        const FileState state = states[i++];
        std::optional<std::string> leaving;
        if (state == FileState::renamed) {
            file.settle = LiveSettle::put_back;
            leaving = TESSALO_TRY(config_text::read_optional_bytes(codex_home / file.name));
        } else if (state == FileState::written_after_rename) {
            file.settle = LiveSettle::keep;
        } else {
            file.settle = LiveSettle::drop;
            leaving = TESSALO_TRY(config_text::read_optional_bytes(codex_home / file.temp));
        }
        (f == &j.auth ? aside_auth : aside_config) = std::move(leaving);
    }
    return create_live_backup(codex_home, aside_config, aside_auth);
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

namespace {

fs::path live_base_profile_path(const fs::path& codex_home) { return live_state_file(codex_home, ".base-profile.json"); }

}  // namespace

std::optional<std::string> read_live_base_profile(const fs::path& codex_home) {
    auto text = tessalo::read_checked_optional(live_base_profile_path(codex_home), {.max_bytes = 64u * 1024u});
    if (!text || !*text) return std::nullopt;
    auto value = json::parse_strict(**text);
    if (!value || !value->is_object()) return std::nullopt;
    auto id = value->find("profileId");
    auto digest = value->find("baseSha256");
    if (id == value->end() || !id->is_string() || digest == value->end() || !digest->is_string()) return std::nullopt;
    const auto base = read_live_base(codex_home);
    if (!base || tessalo::sha256_hex(*base) != digest->get_ref<const std::string&>()) return std::nullopt;
    return id->get<std::string>();
}

void forget_live_base_profile(const fs::path& codex_home) { (void)::unlink(live_base_profile_path(codex_home).c_str()); }

fs::path live_profile_bases_path(const fs::path& codex_home) { return live_state_file(codex_home, ".profile-bases.json"); }

ProfileBases read_live_profile_bases(const fs::path& codex_home) {
    ProfileBases out;
    auto text = tessalo::read_checked_optional(live_profile_bases_path(codex_home), {.max_bytes = k_state_limit});
    if (!text || !*text) return out;
    auto value = json::parse_strict(**text);
    if (!value || !value->is_object()) return out;
    for (auto it = value->begin(); it != value->end(); ++it)
        if (it->is_string()) out.emplace(it.key(), it->get<std::string>());
    return out;
}

std::string profile_bases_text(const ProfileBases& bases) {
    json::Value v = json::Value::object();
    for (const auto& [id, text] : bases) v[id] = text;
    return json::write_compact(v);
}

void write_live_profile_bases(const fs::path& codex_home, const std::string& text) {
    (void)tessalo::atomic_write_private(live_profile_bases_path(codex_home), text);
}

void write_live_base(const fs::path& codex_home, const std::string& base, const std::optional<std::string>& profile_id,
                     const std::optional<std::string>& profile_bases) {
    if (profile_bases) write_live_profile_bases(codex_home, *profile_bases);
    if (profile_id) {
        json::Value record = json::Value::object();
        record["profileId"] = *profile_id;
        record["baseSha256"] = tessalo::sha256_hex(base);
        (void)tessalo::atomic_write_private(live_base_profile_path(codex_home), json::write_compact(record));
    } else {
        forget_live_base_profile(codex_home);
    }
    (void)tessalo::atomic_write_private(live_base_path(codex_home), base);
}

void set_live_base_state(const fs::path& codex_home, const std::optional<std::string>& base,
                        const std::optional<std::string>& profile_id, const std::optional<std::string>& profile_bases) {
    if (base) return write_live_base(codex_home, *base, profile_id, profile_bases);
    forget_live_base_profile(codex_home);
    if (profile_bases && *profile_bases != profile_bases_text({})) write_live_profile_bases(codex_home, *profile_bases);
    else if (profile_bases) (void)::unlink(live_profile_bases_path(codex_home).c_str());
    (void)::unlink(live_base_path(codex_home).c_str());
}

void store_commit_base(const fs::path& codex_home, const LiveCommitJournal& journal) {
    if (journal.base || journal.drop_base)
        set_live_base_state(codex_home, journal.base, journal.base_profile, journal.profile_bases);
}

tessalo::Result<void> write_live_journal(const fs::path& codex_home, const LiveCommitJournal& journal) {
    LiveCommitJournal named = journal;
    named.codex_home = utf8::lossy_path(codex_home);
    json::Value v = journal_table().write(named);
    // Only when there is one: without it the journal is what earlier versions wrote and read.
    if (journal.base_profile) v["baseProfile"] = *journal.base_profile;
    if (journal.profile_bases) v["profileBases"] = *journal.profile_bases;
    if (journal.drop_base) v["dropBase"] = true;
    return tessalo::atomic_write_private(live_journal_path(codex_home), json::write_compact(v));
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
        if (auto r = journal_table().read(*value)) {
            read = std::move(*r);
            if (auto p = value->find("baseProfile"); p != value->end() && p->is_string()) read->base_profile = p->get<std::string>();
            if (auto p = value->find("profileBases"); p != value->end() && p->is_string()) read->profile_bases = p->get<std::string>();
            if (auto p = value->find("dropBase"); p != value->end() && p->is_boolean()) read->drop_base = p->get<bool>();
        }
    }
    if (!read) {
        // The journal is written whole through a rename, so this is not one of ours: nothing
        // to act on.
        remove_live_journal(codex_home);
        log_recovery(codex_home, "unreadable_journal", nullptr);
        return LiveRecovery::none;
    }
    LiveCommitJournal& j = *read;

    // Whatever happens below changes the pair: reads after it are real ones. The reads that
    // decide each file's state are kept too, so they are forgotten again once it has settled
    // (or failed half way): a command that settles under the lock and then reads the pair
    // must read what the settle left, never the side it renamed away.
    config_text::forget_kept_reads();
    struct ForgetReads {
        ~ForgetReads() { config_text::forget_kept_reads(); }
    } forget_settled_reads;
    auto settled = [&]() -> tessalo::Result<LiveRecovery> {
        const bool decided = (j.auth && j.auth->settle != LiveSettle::undecided) ||
                             (j.config && j.config->settle != LiveSettle::undecided);
        std::optional<std::string> set_aside;
        if (!decided) {
            std::vector<FileState> states;
            for (const auto* f : {&j.auth, &j.config})
                if (*f) states.push_back(TESSALO_TRY(state_of(codex_home, j, **f)));
            if (std::ranges::find(states, FileState::written_before_rename) == states.end()) {
                // Auth.json first, as the commit renames them; a file written since its
                // rename is kept (so the log says).
                std::size_t i = 0;
                for (auto* f : {&j.auth, &j.config}) {
                    if (!*f) continue;
                    if (states[i++] == FileState::written_after_rename) (*f)->settle = LiveSettle::keep;
                    TESSALO_TRY(finish_file(codex_home, **f));
                }
                tessalo::sync_folder(codex_home);
                store_commit_base(codex_home, j);
                remove_live_journal(codex_home);
                log_recovery(codex_home, "finished", &j);
                return LiveRecovery::finished;
            }
            // A later writer worked on the old pair before the commit got to it.
            set_aside = TESSALO_TRY(decide_roll_back(codex_home, j, states));
            TESSALO_TRY(write_live_journal(codex_home, j));
        }
        for (const auto* f : {&j.auth, &j.config})
            if (*f && (*f)->settle == LiveSettle::put_back) TESSALO_TRY(put_back_file(codex_home, **f, j.backup));
        for (const auto* f : {&j.auth, &j.config})
            if (*f && (*f)->settle == LiveSettle::drop) (void)::unlink((codex_home / (*f)->temp).c_str());
        tessalo::sync_folder(codex_home);
        // config.toml names the provider Codex uses: the pair is on its side.
        const bool config_kept = j.config && j.config->settle == LiveSettle::keep;
        if (config_kept) store_commit_base(codex_home, j);
        remove_live_journal(codex_home);
        log_recovery(codex_home, config_kept ? "finished" : "rolled_back", &j, set_aside);
        return config_kept ? LiveRecovery::finished : LiveRecovery::rolled_back;
    }();
    if (!settled)
        return tessalo::fail(std::move(settled.error()).context("上次中断的 Codex 配置写入无法恢复，请从备份目录手动恢复 config.toml 和 auth.json"));
    return settled;
}

namespace {

// The homes whose lock this thread holds (by state digest). A lock object lives on the
// thread that took it: the commands, the switch and the writers run on one thread each.
std::vector<std::string>& held_homes() {
    thread_local std::vector<std::string> held;
    return held;
}

std::string home_key(const fs::path& codex_home) { return live_state_file(codex_home, "").filename().string(); }

std::vector<LiveCommitWatch*>& watches() {
    thread_local std::vector<LiveCommitWatch*> all;
    return all;
}

// The open scopes of one kind on this thread, innermost last: the home's key and the value.
template <typename Tag, typename Value>
std::vector<std::pair<std::string, Value>>& home_scopes() {
    thread_local std::vector<std::pair<std::string, Value>> all;
    return all;
}

}  // namespace

template <typename Tag, typename Value>
LiveHomeScope<Tag, Value>::LiveHomeScope(const fs::path& codex_home, Value value) : m_key(home_key(codex_home)) {
    home_scopes<Tag, Value>().emplace_back(m_key, std::move(value));
}

template <typename Tag, typename Value>
LiveHomeScope<Tag, Value>::~LiveHomeScope() {
    auto& scopes = home_scopes<Tag, Value>();
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        if (it->first == m_key) {
            scopes.erase(std::next(it).base());
            break;
        }
}

template <typename Tag, typename Value>
Value LiveHomeScope<Tag, Value>::current(const fs::path& codex_home) {
    const auto& scopes = home_scopes<Tag, Value>();
    if (scopes.empty()) return Value();
    const std::string key = home_key(codex_home);
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        if (it->first == key) return it->second;
    return Value();
}

template class LiveHomeScope<LiveBaseProfileTag>;
template class LiveHomeScope<LiveBackfilledTag>;
template class LiveHomeScope<LiveKnownProfilesTag, std::optional<ProfileIds>>;

void forget_unknown_profile_bases(const fs::path& codex_home, ProfileBases& bases) {
    const auto known = LiveKnownProfiles::current(codex_home);
    if (!known) return;
    const auto written = LiveBaseProfile::current(codex_home);
    const auto backfilled = LiveBackfilled::current(codex_home);
    std::erase_if(bases, [&](const auto& entry) {
        const std::string& id = entry.first;
        return !known->contains(id) && id != written && id != backfilled;
    });
}

LiveCommitWatch::LiveCommitWatch(const fs::path& codex_home, std::function<void()> on_renamed)
    : m_key(home_key(codex_home)), m_on_renamed(std::move(on_renamed)) {
    watches().push_back(this);
}

LiveCommitWatch::~LiveCommitWatch() { std::erase(watches(), this); }

void LiveCommitWatch::renamed(const fs::path& codex_home) {
    if (watches().empty()) return;
    const std::string key = home_key(codex_home);
    for (LiveCommitWatch* w : std::vector<LiveCommitWatch*>(watches()))
        if (w->m_key == key && w->m_on_renamed) w->m_on_renamed();
}

bool LiveHomeLock::held_here(const fs::path& codex_home) {
    const auto& held = held_homes();
    return std::find(held.begin(), held.end(), home_key(codex_home)) != held.end();
}

LiveHomeLock::LiveHomeLock(LiveHomeLock&& other) noexcept
    : m_lock(std::move(other.m_lock)), m_key(std::exchange(other.m_key, std::string())), m_home(std::move(other.m_home)) {}

void LiveHomeLock::forget() {
    if (m_key.empty()) return;
    auto& held = held_homes();
    if (auto it = std::find(held.rbegin(), held.rend(), m_key); it != held.rend()) held.erase(std::next(it).base());
    m_key.clear();
    config_text::stop_keeping_reads_of(m_home / "config.toml");
    config_text::stop_keeping_reads_of(m_home / "auth.json");
}

LiveHomeLock& LiveHomeLock::operator=(LiveHomeLock&& other) noexcept {
    if (this != &other) {
        forget();
        m_lock = std::move(other.m_lock);
        m_key = std::exchange(other.m_key, std::string());
        m_home = std::move(other.m_home);
    }
    return *this;
}

LiveHomeLock::~LiveHomeLock() { forget(); }

tessalo::Result<std::optional<LiveHomeLock>> LiveHomeLock::acquire_unless_held(const fs::path& codex_home,
                                                                              int wait_ms) {
    if (held_here(codex_home)) return std::optional<LiveHomeLock>();
    return std::optional<LiveHomeLock>(TESSALO_TRY(acquire(codex_home, wait_ms)));
}

tessalo::Result<LiveHomeLock> LiveHomeLock::acquire(const fs::path& codex_home, int wait_ms) {
    TESSALO_TRY(tessalo::create_private_dir(codex_home));
    const fs::path path = codex_home / k_lock_name;
    tessalo::UniqueFd fd = tessalo::open_lock_file(path);
    if (fd.get() < 0) return tessalo::fail(tessalo::os_error(tessalo::cat("failed to open ", path), errno));
    auto lock = tessalo::FileLock::take_within(std::move(fd), std::chrono::milliseconds(wait_ms));
    if (lock) {
        std::string key = home_key(codex_home);
        held_homes().push_back(key);
        config_text::keep_reads_of(codex_home / "config.toml");
        config_text::keep_reads_of(codex_home / "auth.json");
        return LiveHomeLock(std::move(*lock), std::move(key), codex_home);
    }
    if (lock.error() == EWOULDBLOCK) return tessalo::fail("另一个管理器进程正在修改 Codex 配置，请稍后再试。");
    return tessalo::fail(tessalo::os_error(tessalo::cat("failed to lock ", path), lock.error()));
}

}  // namespace relay_config
