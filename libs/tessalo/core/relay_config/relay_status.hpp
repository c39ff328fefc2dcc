#pragma once
// What the Codex home holds right now: a ChatGPT login in auth.json, and whether
// config.toml points Codex at a usable provider. Status reads never fail: unreadable or
// malformed files count as absent. The configuration half reads config.toml as Codex does:
// the parsed document, the provider table in any of TOML's forms; a config.toml that does
// not parse is not configured.

#include <filesystem>
#include <optional>
#include <string>

#include "tessalo/core/json/json.hpp"

namespace relay_config {

/// The state of one Codex home.
struct RelayStatus {
    bool authenticated = false;
    std::string auth_source;  ///< full path of auth.json when a login was found
    std::optional<std::string> account_label;
    std::string config_path;
    bool configured = false;
    bool requires_openai_auth = false;
    bool has_bearer_token = false;

    /// {authenticated, authSource, accountLabel (null when absent), configPath, configured,
    /// requiresOpenaiAuth, hasBearerToken}
    [[nodiscard]] json::Value to_json() const;
    friend bool operator==(const RelayStatus&, const RelayStatus&) = default;
};

/// The login half.
struct ChatgptAuthStatus {
    std::string auth_source;
    std::string message;  ///< a sentence for the user
    std::optional<std::string> account_label;
    bool authenticated = false;
};

/// The configuration half.
struct RelayConfigStatus {
    std::string config_path;
    bool configured = false;
    bool requires_openai_auth = false;
    bool has_bearer_token = false;
};

inline constexpr const char* k_chatgpt_login_found = "已通过 auth.json 和 config.toml 检测到 ChatGPT 登录。";
inline constexpr const char* k_chatgpt_login_missing = "未检测到 ChatGPT 登录账号。";

[[nodiscard]] RelayStatus relay_status_from_home(const std::filesystem::path& codex_home);
[[nodiscard]] RelayStatus default_relay_status();
[[nodiscard]] ChatgptAuthStatus chatgpt_auth_status_from_home(const std::filesystem::path& codex_home);
[[nodiscard]] RelayConfigStatus relay_config_status_from_home(const std::filesystem::path& codex_home);
/// True when `tokens` is an object with a non-blank string `access_token`, `id_token` or
/// `refresh_token`.
[[nodiscard]] bool tokens_have_login_secret(const json::Value& tokens);
/// The one rule for a ChatGPT login in auth.json (`auth` is its parsed root), as Codex reads
/// the file: `tokens` holds a login secret, and either `auth_mode` is "chatgpt" in any ASCII
/// case, or it is absent (or null) and there is no non-blank `OPENAI_API_KEY` (Codex writes
/// `auth_mode` only in some versions; without it a key means an API-key login even beside
/// tokens, and tokens alone a ChatGPT login). "apikey" or any other mode is no login. The login
/// status (and the relay writes it gates) and the official profile's stored login both use it.
[[nodiscard]] bool auth_holds_chatgpt_login(const json::Value& auth);

}  // namespace relay_config
