#include "commands/context_commands.hpp"

#include "protocol/answers.hpp"
#include "relay_switch/config_sections.hpp"
#include "config_text/config_text.hpp"
#include "core/atomic_write.hpp"
#include "relay_config/common_config.hpp"
#include "relay_config/context_entries.hpp"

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

// The system's own message of a file error (its innermost line), without our path context.
std::string os_message(const tessalo::Error& error) { return error.lines().empty() ? std::string() : error.lines().back(); }

}  // namespace

CommandResult extract_relay_common_config(const std::string& config_contents) {
    auto common = relay_config::extract_common_config_from_config(config_contents);
    tessalo::Result<std::string> profile = common ? relay_config::strip_common_config_from_config(config_contents, *common)
                                                  : tessalo::Result<std::string>(std::unexpected(common.error()));
    if (!common || !profile) {
        const auto& error = common ? profile.error() : common.error();
        return failed(prefixed("提取通用配置失败：", error.message()),
                      answers::to_json(answers::ExtractRelayCommonConfigPayload{"", config_contents}));
    }
    return ok("通用配置已按兼容切换规则提取。",
              answers::to_json(answers::ExtractRelayCommonConfigPayload{*common, *profile}));
}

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
    const fs::path path = relay_config::default_codex_home_dir() / "config.toml";
    // An unreadable file lists like a missing one.
    auto text = relay_switch::read_optional_text_file(path);
    auto entries = relay_config::list_context_entries_from_common_config(text ? *text : std::string());
    if (!entries) return failed(prefixed("读取 live 工具与插件失败：", entries.error().message()), live_payload());
    return ok("live 工具与插件已读取。", live_payload(std::move(*entries)));
}

CommandResult sync_live_context_entries(const BackendSettings& s) {
    const fs::path path = relay_config::default_codex_home_dir() / "config.toml";
    auto live = relay_switch::read_optional_text_file(path);
    if (!live) return failed(prefixed("读取 live config.toml 失败：", live.error().message()), live_payload());
    auto synced = relay_config::sync_live_config_context_entries(*live, s.relay_context_config_contents);
    if (!synced) return failed(prefixed("同步 live 工具与插件失败：", synced.error().message()), live_payload());
    if (auto dir = tessalo::create_dir_all(path.parent_path(), 0777); !dir)
        return failed(prefixed("创建 Codex 配置目录失败：", os_message(dir.error())), live_payload());
    // config.toml may hold keys: replaced whole and private, never truncated in place.
    if (auto written = tessalo::atomic_write_private(path, *synced); !written)
        return failed(prefixed("写入 live config.toml 失败：", os_message(written.error())), live_payload());
    auto entries = relay_config::list_context_entries_from_common_config(*synced);
    if (!entries)
        return failed(prefixed("读取同步后的 live 工具与插件失败：", entries.error().message()), live_payload());
    return ok("live 工具与插件已同步。", live_payload(std::move(*entries)));
}

}  // namespace commands
