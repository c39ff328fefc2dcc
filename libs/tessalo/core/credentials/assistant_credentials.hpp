#pragma once
// The private credential store of the manager: one file per secret in the `credentials`
// folder of the application state directory, checked for links, ownership, link count
// and permissions on every use. Also the cloud API key rules and the installation id.
//
// Other processes (the image-skill runtime) read these files without any lock: every
// replacement is a fresh 0600 file renamed over the old one, so readers see it whole.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace credentials {

using tessalo::Error;
using tessalo::Result;

/// Credential key of the signed-in session.
inline constexpr std::string_view session_key = "PelloryAssistant/AssistantSession";
/// Prefix of an account's API key credential (followed by the SHA-256 of the account id).
inline constexpr std::string_view proxy_key_prefix = "PelloryAssistant/PelloryProxyKey/";

/// The private folder: the application state directory joined with "credentials".
[[nodiscard]] std::filesystem::path credentials_dir();
/// `folder` joined with the lower-case hex SHA-256 of `key` plus ".credential".
[[nodiscard]] std::filesystem::path credential_path(const std::filesystem::path& folder, std::string_view key);

/// Checks `path` and each ancestor: absolute, no "..", no symbolic link anywhere, ancestors
/// are folders; `path` itself (when present) is owned by us and is a folder (`want_folder`)
/// or a regular file with one hard link.
[[nodiscard]] Result<void> validate_credentials_path(const std::filesystem::path& path, bool want_folder);

/// The stored text; a missing credential is an error for which `is_missing` holds.
[[nodiscard]] Result<std::string> load_secret_at(std::string_view key);
/// Replaces the credential whole (0600 file in a 0700 folder).
[[nodiscard]] Result<void> store_secret_at(std::string_view key, std::string_view secret);
/// Deletes the credential; a missing one counts as success.
[[nodiscard]] Result<void> clear_secret_at(std::string_view key);
/// Removes temporary files that killed credential writes left in the folder. Callers hold
/// the cloud-account lock (every credential writer holds it).
void remove_credential_leftovers();
/// True when any line of the error's chain is a not-found I/O error.
[[nodiscard]] bool is_missing(const Error& error);
/// The stored session's raw text.
[[nodiscard]] Result<std::string> load_assistant_session();

/// The key rules: no surrounding white space, 8 to 2048 bytes, no control characters.
[[nodiscard]] Result<std::string> validate_api_key(std::string_view key);
/// The credential key of the signed-in account's API key.
[[nodiscard]] Result<std::string> proxy_key_target();
[[nodiscard]] Result<std::string> load_api_key();
[[nodiscard]] Result<std::string> load_api_key_at(std::string_view key);
/// The key; none when no session or no key is stored; a key breaking the rules is an error.
[[nodiscard]] Result<std::optional<std::string>> optional_api_key();
[[nodiscard]] Result<void> store_api_key(std::string_view key);
[[nodiscard]] Result<void> clear_api_key();

/// The installation id kept at `path`, created (lower-case UUID v4) when missing or damaged.
[[nodiscard]] Result<std::string> load_or_create_installation_id(const std::filesystem::path& path);

}  // namespace credentials
