#pragma once
// The backend's view of the signed-in cloud account: the session the console hands over,
// and the removal of the cloud connection that goes with a sign-out or a change of account.
//
// Callers hold `ASSISTANT_ACCOUNT_LOCK` (account_lock/) around every function here that
// changes state, so a sign-in, a sign-out, a connection command and a launch never overlap.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace credentials::account {

using tessalo::Error;
using tessalo::Result;

/// What the sign-out path needs of the cloud writer: the user's home and the removal of the
/// cloud service's entry from a Codex home. The writer sits above this module and hands its
/// implementation in (`cloud_connection::account_cleanup()`), so the session code is also
/// tested without it.
struct CloudConnection {
    /// The user's home, or the error "无法读取当前用户目录".
    std::function<Result<std::filesystem::path>()> user_home;
    /// Takes the cloud connection out of `codex_home` with the account's `api_key`.
    std::function<Result<void>(const std::filesystem::path& codex_home, const std::filesystem::path& user_home,
                               const std::string& api_key)>
        clear;
    /// Without a key to scrub: removes what a launch killed earlier may have left behind in
    /// `codex_home` (best effort, its failure is ignored).
    std::function<Result<void>(const std::filesystem::path& codex_home, const std::filesystem::path& user_home)>
        remove_leftovers;
};

/// The account id of a session value, exactly as stored; "登录信息无效，请重新登录" when the
/// session breaks the `account.id` or `accessToken` requirements.
[[nodiscard]] Result<std::string> account_id(const json::Value& session);

/// The stored session, none when nothing is stored.
[[nodiscard]] Result<std::optional<json::Value>> load_session();

/// Succeeds when the stored session's `accessToken` equals `token` byte for byte.
[[nodiscard]] Result<void> validate_token(const std::string& token);

/// Stores `session`; a first session or another account's first removes the current
/// cloud connection (which must succeed before anything is stored).
[[nodiscard]] Result<void> save_session(const json::Value& session, const std::filesystem::path& codex_home,
                                        const std::filesystem::path& record_path, const CloudConnection& cloud);

/// What a sign-out did beyond the plain removal.
struct ClearOutcome {
    /// CODEX_HOME named another folder than the user's `.codex`: the cloud entry (only ever
    /// written into the user's own `.codex`) was removed from there instead.
    bool codex_home_elsewhere = false;
};

/// Sign-out: removes the cloud connection, then the stored session.
[[nodiscard]] Result<ClearOutcome> clear_session(const std::filesystem::path& codex_home,
                                                 const std::filesystem::path& record_path,
                                                 const CloudConnection& cloud);

/// Removes the cloud entry from the Codex home (with the stored key), the connection record
/// (only when unchanged since read) and the signed-in account's API key. The Codex home
/// must be the user's own `.codex`, else "macOS 版本请使用当前用户默认 Codex 目录".
[[nodiscard]] Result<void> clear_connection(const std::filesystem::path& codex_home,
                                            const std::filesystem::path& record_path, const CloudConnection& cloud);

/// A small state file's bytes (at most 4 MiB); none when it does not exist. Refuses
/// relative paths, ".." and a symbolic link anywhere on the path.
[[nodiscard]] Result<std::optional<std::string>> read_file(const std::filesystem::path& path);

}  // namespace credentials::account
