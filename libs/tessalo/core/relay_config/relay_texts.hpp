#pragma once
// Every text the relay family shows the user, in one table: the writers' refusals
// (relay_config), the switch's refusals and the context its step failures carry
// (relay_switch), and the answers of the relay commands (the command layer). A text that
// two layers say, such as the master switch's refusal, is spelled here once.
//
// Texts ending in "：" are prefixes: the error's own message follows them.

#include <string_view>

namespace relay_config::texts {

// The writers.
inline constexpr std::string_view config_blank = "config.toml 内容不能为空";
inline constexpr std::string_view live_merge_failed = "无法把新配置合并进现有 config.toml，已保留原文件";
inline constexpr std::string_view relay_base_url_blank = "中转 Base URL 不能为空";
inline constexpr std::string_view relay_key_blank = "中转 Key 不能为空";
/// Between "供应商「" + the profile's name (its id when the name is blank) and one of the two
/// closings: an address Codex cannot use, refused before anything is written or sent.
inline constexpr std::string_view profile_url_invalid_open = "供应商「";
inline constexpr std::string_view profile_base_url_invalid_close =
    "」的 Base URL 无效：请填写以 http:// 或 https:// 开头、带主机名的完整地址。";
inline constexpr std::string_view profile_upstream_url_invalid_close =
    "」的上游 Base URL 无效：请填写以 http:// 或 https:// 开头、带主机名的完整地址。";
/// The context limits: a label followed by what is wrong with its value.
inline constexpr std::string_view context_window_label = "上下文大小";
inline constexpr std::string_view auto_compact_limit_label = "压缩上下文大小";
inline constexpr std::string_view not_a_positive_integer = "必须是正整数";
inline constexpr std::string_view not_above_zero = "必须大于 0";

// The switch, and the commands that answer with its words.
inline constexpr std::string_view master_switch_off = "供应商配置总开关已关闭，未写入 config.toml / auth.json。";
inline constexpr std::string_view previous_profile_missing = "当前供应商已不在配置列表中，已停止切换以避免覆盖用户改动。";
inline constexpr std::string_view pure_api_incomplete =
    "纯 API 配置写入后未检测到完整 custom provider，请检查 config.toml 和供应商 API Key。";
inline constexpr std::string_view official_mix_key_in_auth =
    "官方混合 API 不应在 auth.json 中保存 OPENAI_API_KEY。请清理此供应商的 auth.json 后再切换。";
/// Between "供应商「" + the profile's name (its id when the name is blank) and this.
inline constexpr std::string_view profile_config_missing_open = "供应商「";
inline constexpr std::string_view profile_config_missing_close = "」缺少独立 config.toml，已停止切换，避免继续显示上一套配置文件。";
inline constexpr std::string_view broken_switch_lock = "供应商切换锁已损坏，请重启管理器后再试。";

// The context a failed step of the switch carries (the commands add "：" and the cause).
inline constexpr std::string_view backfill_failed = "回填当前供应商配置失败";
inline constexpr std::string_view settings_save_failed = "保存供应商设置失败";
inline constexpr std::string_view settings_read_failed = "读取供应商设置失败";
inline constexpr std::string_view interrupted_switch_failed = "恢复上次中断的供应商切换失败";

// The commands' answers.
inline constexpr std::string_view login_found = "已检测到 ChatGPT 登录状态。";
inline constexpr std::string_view login_missing = "未检测到 ChatGPT 登录状态，请先在 Codex/ChatGPT 中正常登录。";
inline constexpr std::string_view login_missing_event = "未检测到 ChatGPT 登录状态";
inline constexpr std::string_view login_missing_stopped = "未检测到 ChatGPT 登录状态，已停止写入中转配置。";
inline constexpr std::string_view relay_write_failed = "写入中转配置失败：";
inline constexpr std::string_view relay_written = "中转配置已写入，密钥未在界面明文显示。";
inline constexpr std::string_view aggregate_write_failed = "写入聚合供应商配置失败：";
inline constexpr std::string_view aggregate_written = "聚合供应商配置已写入，真实请求会由本地代理按策略轮转。";
inline constexpr std::string_view complete_switch_failed = "切换完整中转配置失败：";
inline constexpr std::string_view switch_rules_applied = "已按兼容切换规则切换供应商。";
inline constexpr std::string_view pure_api_write_failed = "写入纯 API 模式失败：";
inline constexpr std::string_view pure_api_switch_failed = "切换纯 API 配置失败：";
inline constexpr std::string_view pure_api_written =
    "纯 API 模式已写入：config.toml 已写入 custom provider，auth.json 已切换为当前供应商。";
inline constexpr std::string_view clear_failed = "清除中转配置失败：";
inline constexpr std::string_view cleared = "已清除 custom 中转 API 模式，并切换到官方 ChatGPT 登录模式。";
inline constexpr std::string_view switch_failed = "供应商切换失败：";
inline constexpr std::string_view switched = "供应商已切换。";
inline constexpr std::string_view backfilled = "当前供应商配置已从 live 文件回填。";
inline constexpr std::string_view files_read_failed = "读取配置文件失败：";
inline constexpr std::string_view files_read = "配置文件内容已读取。";
inline constexpr std::string_view file_kind_unknown = "未知配置文件类型：";
inline constexpr std::string_view file_save_failed = "保存配置文件失败：";
inline constexpr std::string_view file_saved = "配置文件已保存。";

}  // namespace relay_config::texts
