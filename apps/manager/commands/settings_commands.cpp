#include "manager/commands/settings_commands.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "tessalo/core/account_lock/account_lock.hpp"
#include "manager/commands/user_script_inventory.hpp"
#include "manager/protocol/settings_request.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/relay_switch/stored_settings.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace commands {
namespace {

using settings::BackendSettings;
using settings_store::SettingsStore;

constexpr std::string_view k_colon = "：";

std::string settings_path_text() { return utf8::lossy_path(paths::default_settings_path()); }

SettingsPayload payload_with(BackendSettings settings) {
    return {std::move(settings), settings_path_text(), user_script_inventory()};
}

tessalo::Result<void> clear_signed_in_api_key() {
    // Taken like the sign-out takes it, so a reset never overlaps a sign-in, a connection
    // command or a launch that is reading or writing the same key.
    auto guard = account_lock::lock_macos_account();
    auto cleared = credentials::clear_api_key();
    // No stored session means no signed-in account and no key to clear.
    if (!cleared && credentials::is_missing(cleared.error())) return {};
    return cleared;
}

std::mutex& clear_mutex() {
    static std::mutex m;
    return m;
}

ClearCloudApiKey& clear_hook() {
    static ClearCloudApiKey hook = clear_signed_in_api_key;
    return hook;
}

std::optional<std::string> text_lost(std::string_view stored, std::string_view what) {
    if (utf8::is_blank(stored)) return std::nullopt;
    return std::string(what);
}

std::string joined_names(const std::vector<std::string_view>& names) {
    std::string text;
    for (auto name : names) text.append(text.empty() ? "" : "、").append(name);
    return text;
}

// Every stored profile the request's profiles do not hold as it is stored: a missing one, and
// also the default profile once it holds something (the user's edits, or the login's files a
// switch back-filled into it), since the blank default read from the request takes its place.
std::optional<std::string> relay_profiles_lost(const BackendSettings& stored, const BackendSettings& decoded) {
    std::vector<std::string_view> names;
    for (const auto& kept : stored.relay_profiles)
        if (std::ranges::find(decoded.relay_profiles, kept) == decoded.relay_profiles.end())
            names.push_back(utf8::is_blank(kept.name) ? kept.id : kept.name);
    if (names.empty()) return std::nullopt;
    return tessalo::cat(names.size(), " 个供应商配置（", joined_names(names), "）及其密钥");
}

std::optional<std::string> aggregates_lost(const BackendSettings& stored, const BackendSettings&) {
    std::vector<std::string_view> names;
    for (const auto& kept : stored.aggregate_relay_profiles)
        names.push_back(utf8::is_blank(kept.name) ? kept.id : kept.name);
    if (names.empty()) return std::nullopt;
    return tessalo::cat(names.size(), " 个聚合供应商配置（", joined_names(names), "）");
}

// A stored key holding the user's content, and what storing `decoded` in place of `stored`
// loses of it, in the words of the refusal (none when nothing is lost).
struct UserContentKey {
    std::string_view key;
    std::optional<std::string> (*lost)(const BackendSettings& stored, const BackendSettings& decoded);
};

// In the record's order, which is the order the refusal names them in.
const std::vector<UserContentKey>& user_content_keys() {
    using S = BackendSettings;
    static const std::vector<UserContentKey> keys = {
        {"codexAppStepwiseApiKey",
         [](const S& s, const S&) { return text_lost(s.codex_app_stepwise_api_key, "用于 Stepwise 的 API 密钥"); }},
        {"relayBaseUrl", [](const S& s, const S&) { return text_lost(s.relay_base_url, "旧版中转地址"); }},
        {"relayApiKey", [](const S& s, const S&) { return text_lost(s.relay_api_key, "旧版中转密钥"); }},
        {"relayProfiles", relay_profiles_lost},
        {"relayCommonConfigContents", [](const S& s, const S&) { return text_lost(s.relay_common_config_contents, "通用配置"); }},
        {"relayContextConfigContents",
         [](const S& s, const S&) {
             return text_lost(s.relay_context_config_contents, "工具与插件配置（MCP 服务器、技能、插件）");
         }},
        {"aggregateRelayProfiles", aggregates_lost},
    };
    return keys;
}

}  // namespace

PayloadOrError settings_payload_value() {
    auto loaded = SettingsStore::default_store().load();
    if (!loaded) return {payload_with(BackendSettings::defaults()), std::move(loaded.error())};
    return {payload_with(std::move(*loaded)), std::nullopt};
}

CommandResult settings_payload(std::string_view success_message, std::string_view failure_prefix) {
    auto value = settings_payload_value();
    if (value.error)
        return failed(std::string(failure_prefix).append(k_colon).append(value.error->message()), answers::to_json(value.payload));
    return ok(std::string(success_message), answers::to_json(value.payload));
}

SettingsPayload fallback_settings_payload() { return settings_payload_value().payload; }

std::optional<std::string> refuse_dropped_user_content(const json::Value& raw, const BackendSettings& decoded) {
    if (!raw.is_object()) return std::nullopt;
    const auto left_out = [&](const UserContentKey& k) { return !raw.contains(std::string(k.key)); };
    if (std::ranges::none_of(user_content_keys(), left_out)) return std::nullopt;
    // An unreadable file cannot tell; the save reports its own failure then.
    auto stored = SettingsStore::default_store().load();
    if (!stored) return std::nullopt;
    std::string keys;
    std::string losses;
    for (const auto& k : user_content_keys()) {
        if (!left_out(k)) continue;
        auto lost = k.lost(*stored, decoded);
        if (!lost) continue;
        keys.append(keys.empty() ? "" : "、").append(k.key);
        losses.append(losses.empty() ? "" : "、").append(*lost);
    }
    if (keys.empty()) return std::nullopt;
    // A space between the Chinese text and a count, as everywhere in the texts.
    const bool spaced = std::isdigit(static_cast<unsigned char>(losses.front())) != 0;
    return tessalo::cat("设置中没有 ", keys, " 字段，保存会删除已存的", spaced ? " " : "", losses,
                        "，已拒绝，未写入任何内容。请传入 load_settings 答复中完整的 settings 对象；"
                        "要删除其中的内容，请写明该字段（列出要保留的项，或传入空值 \"\"、[] 以清空）。");
}

CommandResult load_settings() { return settings_payload("设置已加载。", "设置读取失败"); }

CommandResult save_settings(BackendSettings settings) {
    BackendSettings cleaned = relay_switch::normalize_settings_before_save(std::move(settings));
    if (auto saved = SettingsStore::default_store().save(cleaned); !saved)
        return failed(std::string("保存设置失败：").append(saved.error().message()), answers::to_json(payload_with(std::move(cleaned))));
    return settings_payload("设置已保存。", "设置保存后重新读取失败");
}

CommandResult reset_settings() {
    if (auto saved = SettingsStore::default_store().save(BackendSettings::defaults()); !saved)
        return failed(std::string("重置设置失败：").append(saved.error().message()),
                      answers::to_json(payload_with(BackendSettings::defaults())));
    ClearCloudApiKey clear;
    {
        std::lock_guard lock(clear_mutex());
        clear = clear_hook();
    }
    // A key that stays stored must not be reported as cleared: the answer says so.
    if (auto cleared = clear(); !cleared)
        return failed(std::string("重置设置失败：").append(cleared.error().message()),
                      answers::to_json(fallback_settings_payload()));
    return settings_payload("设置已重置为默认值，Pellory连接凭据已清除。", "设置重置后重新读取失败");
}

CommandResult reset_image_overlay_settings() {
    auto loaded = SettingsStore::default_store().load();
    // A file that exists but cannot be read still holds the user's other settings: saving
    // defaults over it would lose them all, so the reset is refused instead.
    if (!loaded)
        return failed(std::string("重置图片覆盖层失败：").append(loaded.error().message()),
                      answers::to_json(payload_with(BackendSettings::defaults())));
    BackendSettings s = std::move(*loaded);
    const BackendSettings defaults = BackendSettings::defaults();
    s.codex_app_image_overlay_enabled = defaults.codex_app_image_overlay_enabled;
    s.codex_app_image_overlay_path = defaults.codex_app_image_overlay_path;
    s.codex_app_image_overlay_opacity = defaults.codex_app_image_overlay_opacity;
    s.codex_app_image_overlay_fit_mode = defaults.codex_app_image_overlay_fit_mode;
    BackendSettings cleaned = relay_switch::normalize_settings_before_save(std::move(s));
    if (auto saved = SettingsStore::default_store().save(cleaned); !saved)
        return failed(std::string("重置图片覆盖层失败：").append(saved.error().message()),
                      answers::to_json(payload_with(std::move(cleaned))));
    return settings_payload("图片覆盖层设置已重置。", "图片覆盖层重置后重新读取失败");
}

ClearCloudApiKey set_clear_cloud_api_key(ClearCloudApiKey clear) {
    std::lock_guard lock(clear_mutex());
    std::swap(clear_hook(), clear);
    return clear;
}

}  // namespace commands

namespace handlers {

bridge::Answer load_settings(bridge::Call&) { return bridge::answer(commands::load_settings()); }

bridge::Answer save_settings(bridge::Call& call) {
    auto settings = call.arg<settings::BackendSettings>("settings", commands::decode_settings_request);
    if (!settings) return bridge::reject(settings.error());
    if (auto refused = commands::refuse_dropped_user_content(call.args().at("settings"), *settings))
        return bridge::reject(call.invalid("settings", *refused));
    return bridge::answer(commands::save_settings(std::move(*settings)));
}

bridge::Answer reset_settings(bridge::Call&) { return bridge::answer(commands::reset_settings()); }

bridge::Answer reset_image_overlay_settings(bridge::Call&) {
    return bridge::answer(commands::reset_image_overlay_settings());
}

}  // namespace handlers
