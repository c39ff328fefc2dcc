#include "tessalo/core/settings_store/settings_store.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/relay_config/config_lines.hpp"
#include "tessalo/core/relay_config/profile_storage.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace settings_store {
using settings::BackendSettings;
using tessalo::Result;

namespace {

/// settings.json: a link (a dotfiles folder) is followed, but the file must be a regular
/// file of the current user within the size limit; another user's file is never trusted.
constexpr tessalo::CheckedRead k_settings_read{
    .max_bytes = tessalo::k_settings_file_limit, .refuse_links = false, .require_owner = true};

std::string trimmed(std::string_view text) { return std::string(utf8::trim(text)); }

/// True when `text` would load as something else than what it says (so a save over it
/// would lose what the user wrote).
bool loses_content(std::string_view text) {
    if (utf8::is_blank(text)) return false;
    return !utf8::is_valid(text) || !BackendSettings::from_text(text);
}

/// Keeps the entry at `path` as "<name>.broken-<ms>". A regular file is kept (0600) by a
/// hard link, so the save that follows replaces only the name. A symbolic link is itself the
/// broken entry: it is renamed aside whole, and the file it names elsewhere is never
/// changed, linked or chmodded through it. Answers the kept path.
Result<std::filesystem::path> keep_broken(const std::filesystem::path& path, bool is_link) {
    auto ms = platform::Clock::now_ms();
    if (ms < 0) ms = 0;
    const auto base = tessalo::cat(path.filename().string(), ".broken-", static_cast<long long>(ms));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        auto kept = path.parent_path() / (attempt == 0 ? base : tessalo::cat(base, "-", attempt));
        if (is_link) {
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
        } else if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), 0) == 0) {
            // Linked without following: had a link taken the file's place meanwhile, the
            // open below refuses it rather than change its target.
            tessalo::UniqueFd fd(::open(kept.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            if (fd.get() < 0 || ::fchmod(fd.get(), 0600) != 0)
                return tessalo::fail(tessalo::os_error(tessalo::cat("failed to keep ", path), errno));
            return kept;
        }
        if (errno != EEXIST) return tessalo::fail(tessalo::os_error(tessalo::cat("failed to keep ", path), errno));
    }
    return tessalo::fail(tessalo::cat("failed to keep ", path));
}

/// Before a save: an existing settings.json that would not load as written (not UTF-8,
/// not the record, over the size limit, another user's) is kept beside it first. A link in
/// its place is always kept aside as it is (the save would otherwise drop it).
Result<void> keep_unreadable_content(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};  // nothing of the user's to lose
    const bool is_link = S_ISLNK(st.st_mode);
    if (!is_link) {
        if (!S_ISREG(st.st_mode)) return {};
        auto text = tessalo::read_checked_optional(path, k_settings_read);
        if (text && (!*text || !loses_content(**text))) return {};
    }
    auto kept = TESSALO_TRY(keep_broken(path, is_link));
    json::Value detail = json::Value::object();
    detail["path"] = utf8::lossy_path(path);
    detail["kept"] = utf8::lossy_path(kept);
    (void)diagnostic_log::append_diagnostic_log("settings.broken_kept", detail);
    return {};
}

/// The JSON escape of U+0000 inside the stored strings made U+FFFD. The bridge refuses
/// texts holding NUL, so one imported or hand-edited value would make every command that
/// answers the settings (and every switch) fail. Only escapes count whose backslash is
/// not itself escaped. Answers how many were replaced.
std::size_t replace_nul_escapes(std::string& text) {
    std::size_t replaced = 0;
    for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (text.compare(i, 6, "\\u0000") == 0) {
            text.replace(i, 6, "\\uFFFD");
            ++replaced;
        }
        ++i;  // the escaped character, whatever it is, is not the start of another escape
    }
    return replaced;
}

}  // namespace

SettingsStore SettingsStore::default_store() { return SettingsStore(paths::default_settings_path()); }

namespace {

enum class Kind : std::uint8_t { missing, not_utf8, not_the_record, read };

struct FileRead {
    Kind kind = Kind::missing;
    std::optional<std::string> bytes;
    BackendSettings settings;  ///< what `load` answers (the defaults unless `read`)
};

// The one reading of settings.json: what `load` and `read_stored` make of it.
Result<FileRead> read_settings_file(const std::filesystem::path& path) {
    auto file = tessalo::read_checked_optional(path, k_settings_read);
    if (!file) return tessalo::fail(std::move(file.error()).context(tessalo::cat("failed to read settings ", path)));
    if (!*file) return FileRead{Kind::missing, std::nullopt, BackendSettings::defaults()};
    FileRead out;
    out.bytes = std::move(**file);
    if (!utf8::is_valid(*out.bytes)) {
        out.kind = Kind::not_utf8;
        return out;
    }
    // A file that does not read as the record is not an error: the defaults stand in for
    // it, and the next save keeps it as settings.json.broken-<ms> before replacing it.
    std::string text = *out.bytes;
    if (auto replaced = replace_nul_escapes(text); replaced > 0) {
        json::Value detail = json::Value::object();
        detail["path"] = utf8::lossy_path(path);
        detail["count"] = static_cast<std::uint64_t>(replaced);
        (void)diagnostic_log::append_diagnostic_log("settings.nul_replaced", detail);
    }
    auto parsed = BackendSettings::from_text(text);
    out.kind = parsed ? Kind::read : Kind::not_the_record;
    out.settings = normalize_settings_config_sections(parsed ? std::move(*parsed) : BackendSettings::defaults());
    return out;
}

}  // namespace

Result<BackendSettings> SettingsStore::load() const {
    auto read = TESSALO_TRY(read_settings_file(m_path));
    if (read.kind == Kind::not_utf8)
        return tessalo::fail(tessalo::Error("stream did not contain valid UTF-8").context(tessalo::cat("failed to read settings ", m_path)));
    return std::move(read.settings);
}

Result<SettingsStore::Stored> SettingsStore::read_stored() const {
    auto read = TESSALO_TRY(read_settings_file(m_path));
    Stored out;
    out.bytes = std::move(read.bytes);
    if (read.kind == Kind::read) out.settings = std::move(read.settings);
    return out;
}

Result<std::string> SettingsStore::write(const BackendSettings& settings) const {
    BackendSettings copy = normalize_settings_config_sections(settings);
    copy.codex_extra_args = normalize_codex_extra_args(std::move(copy.codex_extra_args));
    // settings.json holds API keys: a 0600 file in a 0700 state folder whatever the umask;
    // every save has its own temporary file, so concurrent saves (in any process) never
    // tear the file: the last rename wins. A text over the load's limit is refused before
    // anything is written: the file stays loadable. A file that would not load as written
    // is kept aside right before the new one replaces it.
    tessalo::AtomicWriteOptions options{.max_bytes = tessalo::k_settings_file_limit};
    options.before_replace = [this] { return keep_unreadable_content(m_path); };
    std::string text = copy.to_pretty_text();
    TESSALO_TRY(tessalo::atomic_write_private(m_path, text, options));
    return text;
}

Result<void> SettingsStore::save(const BackendSettings& settings) const {
    TESSALO_TRY(write(settings));
    return {};
}

Result<BackendSettings> SettingsStore::save_as_stored(const BackendSettings& settings) const {
    const std::string text = TESSALO_TRY(write(settings));
    // What a load of this text gives (the load normalisation is not the save's fixed point:
    // a legacy profile's fields read back differently), without reading the file again.
    auto parsed = BackendSettings::from_text(text);
    return normalize_settings_config_sections(parsed ? std::move(*parsed) : BackendSettings::defaults());
}

std::string join_config_sections(const std::vector<std::string_view>& sections) {
    std::string joined;
    for (auto section : sections) {
        auto t = utf8::trim(section);
        if (t.empty()) continue;
        if (!joined.empty()) joined += "\n\n";
        joined.append(t);
    }
    auto t = utf8::trim(joined);
    if (t.empty()) return {};
    return std::string(t) + "\n";
}

std::vector<std::string> normalize_codex_extra_args(std::vector<std::string> args) {
    std::vector<std::string> out;
    for (auto& arg : args) {
        auto t = utf8::trim(arg);
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

BackendSettings normalize_settings_config_sections(BackendSettings s) {
    auto split = relay_config::split_context_sections(s.relay_common_config_contents);
    std::string common = config_text::normalize_text_toml(split.common);
    std::string moved = config_text::normalize_text_toml(split.context);
    std::string context = join_config_sections({s.relay_context_config_contents, moved});
    // The first of a repeated table wins, so a table already in the context text beats a
    // moved table of the same header.
    s.relay_common_config_contents = relay_config::normalize_duplicate_toml_text(common);
    s.relay_context_config_contents = relay_config::normalize_duplicate_toml_text(context);

    for (auto& profile : s.relay_profiles) {
        // A profile that cannot be normalised is kept as far as the normalisation got.
        (void)relay_config::normalize_relay_profile_for_storage(profile);
    }

    s.codex_app_image_overlay_opacity = settings::clamp_image_overlay_opacity(s.codex_app_image_overlay_opacity);
    s.codex_app_image_overlay_fit_mode = settings::normalize_image_overlay_fit_mode(s.codex_app_image_overlay_fit_mode);

    std::string base = trimmed(s.codex_app_stepwise_base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    s.codex_app_stepwise_base_url = std::move(base);
    s.codex_app_stepwise_api_key = trimmed(s.codex_app_stepwise_api_key);
    s.codex_app_stepwise_api_key_env = trimmed(s.codex_app_stepwise_api_key_env);
    if (s.codex_app_stepwise_api_key_env.empty()) s.codex_app_stepwise_api_key_env = settings::default_stepwise_api_key_env();
    s.codex_app_stepwise_model = trimmed(s.codex_app_stepwise_model);
    s.codex_app_stepwise_max_items = settings::clamp_stepwise_max_items(s.codex_app_stepwise_max_items);
    s.codex_app_stepwise_max_input_chars = settings::clamp_stepwise_max_input_chars(s.codex_app_stepwise_max_input_chars);
    s.codex_app_stepwise_max_output_tokens = settings::clamp_stepwise_max_output_tokens(s.codex_app_stepwise_max_output_tokens);
    s.codex_app_stepwise_timeout_ms = settings::clamp_stepwise_timeout_ms(s.codex_app_stepwise_timeout_ms);
    return s;
}

}  // namespace settings_store
