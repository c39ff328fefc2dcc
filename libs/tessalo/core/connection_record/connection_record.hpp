#pragma once
// The cloud connection record `pellory-connection.json` in the application state directory:
// what the cloud service handed out for this installation (the key itself lives in the
// credential store). Written by the connection commands, read by them, the Codex launch and
// the image-skill runtime, deleted by the sign-out (credentials/assistant_account).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/base/result.hpp"

namespace connection_record {

struct PelloryConnectionMetadata {
    std::string accountId;  ///< written only when non-empty
    std::string baseUrl;
    std::string defaultModel;
    std::vector<std::string> models;
    std::string channel;
    std::string installationId;
};

/// The record's path: the application state directory joined with "pellory-connection.json".
[[nodiscard]] std::filesystem::path pellory_connection_path();

/// The written form: two-space pretty JSON, keys in field order, no final newline.
[[nodiscard]] std::string write_pellory_connection_metadata(const PelloryConnectionMetadata& record);
/// Reads a record text by the reading rules (required keys, exact types, unknown keys skipped).
[[nodiscard]] tessalo::Result<PelloryConnectionMetadata> parse_pellory_connection_metadata(std::string_view text);

/// Replaces the file with the record (temporary sibling, rename).
[[nodiscard]] tessalo::Result<void> save_pellory_connection_metadata(const PelloryConnectionMetadata& record);
/// The record, accepted only for the signed-in account ("当前账号尚未准备连接，请重试").
[[nodiscard]] tessalo::Result<PelloryConnectionMetadata> load_pellory_connection_metadata();
/// The signed-in session's account id, unchanged; "请重新登录" when it has none.
[[nodiscard]] tessalo::Result<std::string> current_account_id();
/// "free", "plus" or "pro" (trimmed, ASCII case-folded), else none.
[[nodiscard]] std::optional<std::string> parse_pellory_channel(std::string_view text);
/// Removes temporary files a killed save of the record left beside it. Callers hold the
/// cloud-account lock (the only writers of the record hold it too).
void remove_connection_record_leftovers();
/// The installation id (created on first use).
[[nodiscard]] tessalo::Result<std::string> load_assistant_installation_id();

}  // namespace connection_record
