#include "settings_store/settings_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/atomic_write.hpp"
#include "core/cat.hpp"
#include "core/fd.hpp"
#include "paths/paths.hpp"
#include "relay_config/config_lines.hpp"
#include "relay_config/profile_storage.hpp"
#include "utf8/utf8.hpp"

namespace settings {
namespace {

enum class ReadOutcome : std::uint8_t { ok, missing, failed };

struct FileText {
    ReadOutcome outcome = ReadOutcome::ok;
    std::string text;
    std::string error;  // the system's reason when failed
};

FileText read_whole_file(const std::filesystem::path& path) {
    FileText out;
    tessalo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        out.outcome = errno == ENOENT ? ReadOutcome::missing : ReadOutcome::failed;
        out.error = std::strerror(errno);
        return out;
    }
    if (int err = tessalo::read_to_end(fd.get(), out.text)) {
        out.outcome = ReadOutcome::failed;
        out.error = std::strerror(err);
    }
    return out;
}

std::string trimmed(std::string_view text) { return std::string(utf8::trim(text)); }

}  // namespace

SettingsStore SettingsStore::default_store() { return SettingsStore(paths::default_settings_path()); }

Result<BackendSettings> SettingsStore::load() const {
    auto file = read_whole_file(m_path);
    if (file.outcome == ReadOutcome::missing) return BackendSettings::defaults();
    if (file.outcome == ReadOutcome::ok && !utf8::is_valid(file.text)) {
        file.outcome = ReadOutcome::failed;
        file.error = "stream did not contain valid UTF-8";
    }
    if (file.outcome == ReadOutcome::failed)
        return tessalo::fail(tessalo::Error(file.error).context(tessalo::cat("failed to read settings ", m_path)));
    // A file that does not read as the record is not an error: the defaults stand in for
    // it and the file stays untouched until the next save.
    auto parsed = BackendSettings::from_text(file.text);
    return normalize_settings_config_sections(parsed ? std::move(*parsed) : BackendSettings::defaults());
}

Result<void> SettingsStore::save(const BackendSettings& settings) const {
    BackendSettings copy = normalize_settings_config_sections(settings);
    copy.codex_extra_args = normalize_codex_extra_args(std::move(copy.codex_extra_args));
    // settings.json holds API keys: atomic_write creates it 0600, and serialises writes of
    // the same path inside this process so two saves never share a temporary file.
    return tessalo::atomic_write(m_path, copy.to_pretty_text());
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
    std::string common = relay_config::normalize_config_lines_text(split.common);
    std::string moved = relay_config::normalize_config_lines_text(split.context);
    std::string context = join_config_sections({s.relay_context_config_contents, moved});
    // The first of a repeated table wins, so a table already in the context text beats a
    // moved table of the same header.
    s.relay_common_config_contents = relay_config::normalize_duplicate_toml_text(common);
    s.relay_context_config_contents = relay_config::normalize_duplicate_toml_text(context);

    for (auto& profile : s.relay_profiles) {
        // A profile that cannot be normalised is kept as far as the normalisation got.
        (void)relay_config::normalize_relay_profile_for_storage(profile);
    }

    s.codex_app_image_overlay_opacity = clamp_image_overlay_opacity(s.codex_app_image_overlay_opacity);
    s.codex_app_image_overlay_fit_mode = normalize_image_overlay_fit_mode(s.codex_app_image_overlay_fit_mode);

    std::string base = trimmed(s.codex_app_stepwise_base_url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    s.codex_app_stepwise_base_url = std::move(base);
    s.codex_app_stepwise_api_key = trimmed(s.codex_app_stepwise_api_key);
    s.codex_app_stepwise_api_key_env = trimmed(s.codex_app_stepwise_api_key_env);
    if (s.codex_app_stepwise_api_key_env.empty()) s.codex_app_stepwise_api_key_env = default_stepwise_api_key_env();
    s.codex_app_stepwise_model = trimmed(s.codex_app_stepwise_model);
    s.codex_app_stepwise_max_items = clamp_stepwise_max_items(s.codex_app_stepwise_max_items);
    s.codex_app_stepwise_max_input_chars = clamp_stepwise_max_input_chars(s.codex_app_stepwise_max_input_chars);
    s.codex_app_stepwise_max_output_tokens = clamp_stepwise_max_output_tokens(s.codex_app_stepwise_max_output_tokens);
    s.codex_app_stepwise_timeout_ms = clamp_stepwise_timeout_ms(s.codex_app_stepwise_timeout_ms);
    return s;
}

}  // namespace settings
