#pragma once
// Writing relay profiles into the Codex home: a profile's own texts completed, the shared
// configuration and the context entries merged in, the context limits and the model
// catalog added, the login file chosen by the relay mode; the clear back to the official
// login; and the pure-API configuration that aggregate relays and legacy profiles use.
//
// Every write goes through the live writer (live_writer.hpp: backup, auth.json first,
// rollback) and keeps what the live config.toml holds as Codex's own state, its line
// endings and its byte-order mark (live_form.hpp).
//
// Ownership in config.toml: the root keys `model`, `model_provider`, `model_catalog_json`,
// `model_context_window`, `model_auto_compact_token_limit`, `tessalo_chat_base_url`
// (removed), `base_url` and `OPENAI_API_KEY` (removed by the clear), the active provider's
// `name`, `wire_api`, `requires_openai_auth`, `base_url`, `experimental_bearer_token`, and
// the provider tables "custom", "Tessalo" and "Tesselin". In auth.json: `OPENAI_API_KEY`.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace relay_config {

/// The result of a live relay write.
struct RelayApplyResult {
    std::string config_path;                 ///< full path of config.toml
    std::optional<std::string> backup_path;  ///< the backup folder of this write
    bool configured = false;                 ///< read back right after the write
};

/// Applies a profile: shared text filtered for it (when it uses the common configuration),
/// its configuration completed, the shared text merged in, unmanaged live context entries
/// kept, its context limits and model catalog added, auth.json chosen by relay mode
/// ("pureApi": its `authContents` as stored; other modes: its `authContents`, else the live
/// auth.json, without `OPENAI_API_KEY`).
[[nodiscard]] tessalo::Result<RelayApplyResult> apply_relay_profile_to_home(const std::filesystem::path& codex_home,
                                                                          const settings::RelayProfile& profile,
                                                                          std::string_view shared);

/// The check every write of a profile (apply and switch alike) runs on what it wrote: a
/// pure-API profile must leave a complete custom provider in the home, read back right after
/// the write ("纯 API 配置写入后未检测到完整 custom provider，请检查 config.toml 和供应商 API Key。").
[[nodiscard]] tessalo::Result<void> check_profile_written(const settings::RelayProfile& profile,
                                                        const RelayApplyResult& written);

/// Writes a pair of texts ("config.toml 内容不能为空" for a blank config); none leaves
/// auth.json as it is, an empty text writes an empty auth.json.
[[nodiscard]] tessalo::Result<RelayApplyResult> apply_relay_files_to_home(const std::filesystem::path& codex_home,
                                                                        std::string_view config_text,
                                                                        std::optional<std::string_view> auth_text);

/// Sets `model_context_window` and `model_auto_compact_token_limit` from the profile's texts
/// ("上下文大小" / "压缩上下文大小" followed by "必须是正整数" or "必须大于 0"); a blank
/// value leaves the key as it is.
[[nodiscard]] tessalo::Result<std::string> apply_context_limits_to_config(std::string_view config_text,
                                                                          std::string_view context_window,
                                                                          std::string_view auto_compact_limit);

/// Clears the relay configuration: the provider tables "custom", "Tessalo", "Tesselin" and
/// the root keys `OPENAI_API_KEY`, `model_provider`, `model_catalog_json`, `base_url` leave
/// config.toml as edits of its parsed document, in whatever form each is written (every
/// other byte kept; the comment lines above a table that stays stay with it); a config.toml
/// that does not parse is refused with the parser's message. auth.json becomes the given
/// non-blank text, else loses its `OPENAI_API_KEY` (untouched when it has none).
[[nodiscard]] tessalo::Result<RelayApplyResult> clear_relay_config_to_home(const std::filesystem::path& codex_home,
                                                                         std::optional<std::string_view> auth_text);

/// The pure-API config.toml: provider "custom" with the base URL and key.
[[nodiscard]] std::string upsert_model_provider_config(std::string_view base_url, std::string_view api_key);

/// Writes the pure-API configuration ("中转 Base URL 不能为空", "中转 Key 不能为空"); with
/// `use_local_proxy` the provider points at the local protocol proxy on `proxy_port`.
/// auth.json becomes {"OPENAI_API_KEY": key}.
[[nodiscard]] tessalo::Result<RelayApplyResult> apply_pure_api_config_to_home(const std::filesystem::path& codex_home,
                                                                            std::string_view base_url,
                                                                            std::string_view api_key,
                                                                            bool use_local_proxy,
                                                                            std::uint16_t proxy_port);

}  // namespace relay_config
