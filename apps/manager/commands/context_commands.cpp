#include "manager/commands/context_commands.hpp"

#include "manager/commands/relay_commands.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "manager/protocol/answers.hpp"
#include "manager/protocol/request_records.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
#include "tessalo/core/relay_config/context_entries.hpp"
#include "tessalo/core/relay_config/live_writer.hpp"
#include "tessalo/core/relay_switch/relay_switch.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/relay_switch/config_sections.hpp"

namespace commands {
namespace {

namespace fs = std::filesystem;
using settings::BackendSettings;

std::string prefixed(std::string_view prefix, std::string_view text) { return std::string(prefix).append(text); }

json::Value entries_payload(const BackendSettings& s, relay_config::CodexContextEntries entries = {}) {
    return answers::to_json(answers::ContextEntriesPayload{s.to_json(), std::move(entries)});
}

json::Value live_payload(relay_config::CodexContextEntries entries = {}) {
    return answers::to_json(answers::LiveContextEntriesPayload{std::move(entries)});
}

}  // namespace

CommandResult list_context_entries(BackendSettings s) {
    auto entries = relay_config::list_context_entries_from_common_config(s.relay_context_config_contents);
    if (!entries) return failed(prefixed("读取工具与插件列表失败：", entries.error().message()), entries_payload(s));
    return ok("工具与插件列表已读取。", entries_payload(s, std::move(*entries)));
}

CommandResult upsert_context_entry(BackendSettings s, const std::string& kind, const std::string& id,
                                   const std::string& toml_body) {
    auto text = relay_config::upsert_context_entry_in_common_config(s.relay_context_config_contents, kind, id, toml_body);
    if (!text) return failed(prefixed("保存工具与插件失败：", text.error().message()), entries_payload(s));
    s.relay_context_config_contents = std::move(*text);
    return list_context_entries(std::move(s));
}

CommandResult delete_context_entry(BackendSettings s, const std::string& kind, const std::string& id) {
    auto text = relay_config::delete_context_entry_from_common_config(s.relay_context_config_contents, kind, id);
    if (!text) return failed(prefixed("删除工具与插件失败：", text.error().message()), entries_payload(s));
    s.relay_context_config_contents = std::move(*text);
    return list_context_entries(std::move(s));
}

CommandResult read_live_context_entries() {
    const fs::path home = config_text::default_codex_home_dir();
    const fs::path path = home / "config.toml";
    settle_before_reading(home);
    // An unreadable file lists like a missing one.
    auto text = relay_switch::read_optional_text_file(path);
    auto entries = relay_config::list_context_entries_from_common_config(text ? *text : std::string());
    if (!entries) return failed(prefixed("读取 live 工具与插件失败：", entries.error().message()), live_payload());
    return ok("live 工具与插件已读取。", live_payload(std::move(*entries)));
}

CommandResult sync_live_context_entries(const BackendSettings& s) {
    const fs::path home = config_text::default_codex_home_dir();
    const fs::path path = home / "config.toml";
    // The read and the write run under the home's lock (tried once: a sync command), after
    // an interrupted switch is settled, so the file never lands beside another profile's
    // auth.json.
    auto home_lock = relay_switch::lock_and_settle(settings_store::SettingsStore::default_store(), home);
    if (!home_lock) return failed(prefixed("同步 live 工具与插件失败：", home_lock.error().message()), live_payload());
    auto live = relay_switch::read_optional_text_file(path);
    if (!live) return failed(prefixed("读取 live config.toml 失败：", live.error().message()), live_payload());
    auto synced = relay_config::sync_live_config_context_entries(*live, s.relay_context_config_contents);
    if (!synced) return failed(prefixed("同步 live 工具与插件失败：", synced.error().message()), live_payload());
    // The file error shows the system's own text, without our path context; config.toml
    // goes through the one commit of the live pair (auth.json as it is).
    relay_config::LivePairWrite write;
    write.config = *synced;
    if (auto written = relay_config::commit_live_pair(home, write); !written)
        return failed(prefixed("写入 live config.toml 失败：", written.error().innermost()), live_payload());
    auto entries = relay_config::list_context_entries_from_common_config(*synced);
    if (!entries)
        return failed(prefixed("读取同步后的 live 工具与插件失败：", entries.error().message()), live_payload());
    return ok("live 工具与插件已同步。", live_payload(std::move(*entries)));
}

}  // namespace commands

namespace handlers {

bridge::Answer list_context_entries(bridge::Call& call) {
    auto request = call.arg<commands::ContextSettingsRequest>("request", commands::decode_context_settings_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::list_context_entries(std::move(*s)));
}

bridge::Answer upsert_context_entry(bridge::Call& call) {
    auto request = call.arg<commands::ContextEntryRequest>("request", commands::decode_context_entry_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::upsert_context_entry(std::move(*s), request->kind, request->id, request->toml_body));
}

bridge::Answer delete_context_entry(bridge::Call& call) {
    auto request = call.arg<commands::ContextDeleteRequest>("request", commands::decode_context_delete_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::delete_context_entry(std::move(*s), request->kind, request->id));
}

bridge::Answer read_live_context_entries(bridge::Call&) { return bridge::answer(commands::read_live_context_entries()); }

bridge::Answer sync_live_context_entries(bridge::Call& call) {
    auto request = call.arg<commands::ContextSettingsRequest>("request", commands::decode_context_settings_request);
    if (!request) return bridge::reject(request.error());
    auto s = request_settings(call, request->settings);
    if (!s) return bridge::reject(s.error());
    return bridge::answer(commands::sync_live_context_entries(*s));
}

}  // namespace handlers
