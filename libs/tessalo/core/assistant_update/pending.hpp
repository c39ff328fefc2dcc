#pragma once
// The pending-update record: written by the manager just before it hands an update to the
// updater, settled (logged and removed) by the next manager start, old version or new.
// "pending-assistant-update.json" in the application state directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace assistant_update {

inline constexpr std::string_view PENDING_FILE_NAME = "pending-assistant-update.json";
/// The only status the writer puts.
inline constexpr std::string_view PENDING_STATUS_UPDATER_LAUNCHED = "updater_launched";

struct PendingAssistantUpdate {
    std::string operation_id;
    std::string source_version;
    std::string target_version;
    std::string installer_path;
    std::uint64_t created_at_unix = 0;
    std::string status;

    friend bool operator==(const PendingAssistantUpdate&, const PendingAssistantUpdate&) = default;
};

[[nodiscard]] std::filesystem::path default_pending_path();

/// None when the file does not exist. Errors: "read pending assistant update" (system
/// error beneath), "parse pending assistant update" (all six keys required, no unknown or
/// repeated key, nothing after the object).
[[nodiscard]] tessalo::Result<std::optional<PendingAssistantUpdate>> load_pending_assistant_update(
    const std::filesystem::path& path);
/// Pretty JSON with a two-space indent, replaced atomically (the atomic write's error unchanged).
[[nodiscard]] tessalo::Result<void> save_pending_assistant_update(const std::filesystem::path& path,
                                                                  const PendingAssistantUpdate& record);

/// Settles "pending-assistant-update.json" at start-up: the target version running logs
/// "assistant_update.completed"; another version and a record older than an hour logs
/// "assistant_update.incomplete"; otherwise nothing. A settled record is deleted. Never fails.
void reconcile_pending_assistant_update();

}  // namespace assistant_update
