#pragma once
// When the manager checks for an update on its own, the user's snooze, and the one-shot
// tickets that let a confirmed update start.
//
// The schedule lives in "assistant-update-schedule.json" in the application state
// directory. Every change holds `schedule_lock()` around its load, change and save, so an
// update check and a snooze that run at the same time never lose each other's change (the
// check reads the file once for its gate, then loads, changes and saves again under the
// lock after its network part, which holds no lock).
//
// Times are whole Unix seconds; adding a duration saturates at the largest value.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/core/assistant_update/policy.hpp"
#include "tessalo/base/fault_lock.hpp"
#include "tessalo/base/result.hpp"

namespace assistant_update {

inline constexpr std::uint64_t ALLOWED_CLOCK_SKEW_SECS = 300;
inline constexpr std::uint64_t TICKET_LIFETIME_SECS = 600;
inline constexpr std::uint64_t RECHECK_AFTER_SUCCESS_SECS = 86400;
inline constexpr std::uint64_t SNOOZE_SECS = 86400;
inline constexpr std::string_view SCHEDULE_FILE_NAME = "assistant-update-schedule.json";

/// `a + b`, stopping at the largest value.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

struct AssistantUpdateSchedule {
    std::optional<std::uint64_t> last_attempt_at;
    std::optional<std::uint64_t> last_success_at;
    std::optional<std::uint64_t> next_auto_check_at;
    std::uint8_t consecutive_failures = 0;
    std::optional<std::string> snoozed_version;
    std::optional<std::uint64_t> snoozed_until;

    /// Whether an automatic check is due. A time more than 300 s ahead of `now` in
    /// last_attempt_at or last_success_at means the clock went back: the three times and the
    /// counter are cleared (the snooze stays) and the check is due.
    [[nodiscard]] bool should_auto_check(std::uint64_t now);
    /// Postpones `version` for a day; nothing else changes.
    void snooze(std::string_view version, std::uint64_t now);
    /// A failed check: counter + 1 (stops at 255), next check 1800, 7200 or 21600 s later.
    void record_failure(std::uint64_t now);
    /// A verified check: counter 0, next check a day later.
    void record_success(std::uint64_t now);

    friend bool operator==(const AssistantUpdateSchedule&, const AssistantUpdateSchedule&) = default;
};

/// The schedule file in the application state directory.
[[nodiscard]] std::filesystem::path default_schedule_path();

/// A missing file gives the default schedule. Errors: "read assistant update schedule",
/// "parse assistant update schedule" (unknown or repeated key, missing
/// "consecutiveFailures", wrong type or range, trailing text). The six values may also
/// come as an array in written order.
[[nodiscard]] tessalo::Result<AssistantUpdateSchedule> load_assistant_update_schedule(const std::filesystem::path& path);
/// Pretty JSON (two spaces, every key, absent as null, no final newline), replaced atomically.
[[nodiscard]] tessalo::Result<void> save_assistant_update_schedule(const std::filesystem::path& path,
                                                                   const AssistantUpdateSchedule& schedule);
/// The exact text `save_assistant_update_schedule` writes.
[[nodiscard]] std::string schedule_text(const AssistantUpdateSchedule& schedule);

/// The lock every load-change-save of the schedule file holds.
[[nodiscard]] std::mutex& schedule_lock();

/// A ticket: a confirmed check's verified update, valid until `expires_at_unix`.
struct PreparedAssistantUpdate {
    std::string ticket;
    VerifiedAssistantUpdate update;
    std::uint64_t expires_at_unix = 0;
};

/// A lock over at most one ticket. Preparing replaces what it held. After a fault under its
/// lock (`tessalo/base/fault_lock.hpp`) both calls fail with "assistant update ticket store is
/// unavailable".
class PreparedAssistantUpdateStore {
public:
    /// Only available, revoked and unsupported updates get a ticket ("assistant update is
    /// not eligible for a ticket"). Returns the new ticket (lower-case UUID v4).
    [[nodiscard]] tessalo::Result<std::string> prepare(VerifiedAssistantUpdate update, std::uint64_t now);
    /// Takes the update out when `ticket` matches byte for byte and `now` is not past its
    /// expiry. Errors: "assistant update ticket is missing" (blank ticket, store untouched),
    /// "assistant update ticket is missing or already consumed", "assistant update ticket
    /// expired" (the store is emptied), "assistant update ticket does not match" (kept).
    [[nodiscard]] tessalo::Result<VerifiedAssistantUpdate> consume(std::string_view ticket, std::uint64_t now);

private:
    tessalo::FaultLock m_lock{"assistant update ticket store is unavailable"};
    std::optional<PreparedAssistantUpdate> m_prepared;
};

/// The process's one ticket store.
[[nodiscard]] PreparedAssistantUpdateStore& ticket_store();

}  // namespace assistant_update
