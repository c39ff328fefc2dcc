#include "tessalo/core/assistant_update/schedule.hpp"

#include "tessalo/core/assistant_update/records.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace assistant_update {
namespace {

using tessalo::fail;
using tessalo::Result;

/// The schedule file, read and written: the one place its keys are spelled. An array of
/// all six values in this order is the record too.
const json::RecordTable<AssistantUpdateSchedule>& schedule_table() {
    static constexpr json::RecordRules rules{json::Floats::as_parsed,        json::ArrayForm::exact,
                                             json::ErrorOrder::members,      json::Nones::null,
                                             json::Unknowns::refused,        json::FieldErrors::named};
    static const json::RecordTable<AssistantUpdateSchedule> table(
        "AssistantUpdateSchedule", rules,
        {
            json::field("lastAttemptAt", &AssistantUpdateSchedule::last_attempt_at),
            json::field("lastSuccessAt", &AssistantUpdateSchedule::last_success_at),
            json::field("nextAutoCheckAt", &AssistantUpdateSchedule::next_auto_check_at),
            json::required("consecutiveFailures", &AssistantUpdateSchedule::consecutive_failures),
            json::field("snoozedVersion", &AssistantUpdateSchedule::snoozed_version),
            json::field("snoozedUntil", &AssistantUpdateSchedule::snoozed_until),
        });
    return table;
}

Result<AssistantUpdateSchedule> parse_schedule(std::string_view text) {
    return schedule_table().read(TESSALO_TRY(detail::parse_record(text)));
}

}  // namespace

bool AssistantUpdateSchedule::should_auto_check(std::uint64_t now) {
    const std::uint64_t limit = saturating_add(now, ALLOWED_CLOCK_SKEW_SECS);
    if ((last_attempt_at && *last_attempt_at > limit) || (last_success_at && *last_success_at > limit)) {
        last_attempt_at.reset();
        last_success_at.reset();
        next_auto_check_at.reset();
        consecutive_failures = 0;
        return true;
    }
    return !next_auto_check_at || now >= *next_auto_check_at;
}

void AssistantUpdateSchedule::snooze(std::string_view version, std::uint64_t now) {
    snoozed_version = std::string(version);
    snoozed_until = saturating_add(now, SNOOZE_SECS);
}

void AssistantUpdateSchedule::record_failure(std::uint64_t now) {
    last_attempt_at = now;
    if (consecutive_failures < 255) ++consecutive_failures;
    const std::uint64_t wait = consecutive_failures == 1 ? 1800 : consecutive_failures == 2 ? 7200 : 21600;
    next_auto_check_at = saturating_add(now, wait);
}

void AssistantUpdateSchedule::record_success(std::uint64_t now) {
    last_attempt_at = now;
    last_success_at = now;
    next_auto_check_at = saturating_add(now, RECHECK_AFTER_SUCCESS_SECS);
    consecutive_failures = 0;
}

std::filesystem::path default_schedule_path() { return paths::default_app_state_dir() / SCHEDULE_FILE_NAME; }

Result<AssistantUpdateSchedule> load_assistant_update_schedule(const std::filesystem::path& path) {
    // A state file: never waited on (FIFO), never read above the record limit.
    auto bytes = tessalo::read_checked_optional(path, {.max_bytes = tessalo::k_record_file_limit, .refuse_links = false});
    if (!bytes) return fail(std::move(bytes.error()).context("read assistant update schedule"));
    if (!*bytes) return AssistantUpdateSchedule{};
    auto parsed = parse_schedule(**bytes);
    if (!parsed) return fail(std::move(parsed.error()).context("parse assistant update schedule"));
    return parsed;
}

std::string schedule_text(const AssistantUpdateSchedule& s) { return json::write_pretty(schedule_table().write(s)); }

Result<void> save_assistant_update_schedule(const std::filesystem::path& path, const AssistantUpdateSchedule& schedule) {
    return tessalo::atomic_write_private(path, schedule_text(schedule), {.max_bytes = tessalo::k_record_file_limit});
}

std::mutex& schedule_lock() {
    static std::mutex* m = new std::mutex();  // used by tasks that may run during exit
    return *m;
}

Result<std::string> PreparedAssistantUpdateStore::prepare(VerifiedAssistantUpdate update, std::uint64_t now) {
    if (!allows_installation(update.status)) return fail("assistant update is not eligible for a ticket");
    std::string ticket = tessalo::new_uuid_v4();
    const std::uint64_t expiry = saturating_add(now, TICKET_LIFETIME_SECS);
    auto held = TESSALO_TRY(m_lock.lock());
    m_prepared = PreparedAssistantUpdate{ticket, std::move(update), expiry};
    return ticket;
}

Result<VerifiedAssistantUpdate> PreparedAssistantUpdateStore::consume(std::string_view ticket, std::uint64_t now) {
    if (utf8::is_blank(ticket)) return fail("assistant update ticket is missing");
    auto held = TESSALO_TRY(m_lock.lock());
    if (!m_prepared) return fail("assistant update ticket is missing or already consumed");
    if (now > m_prepared->expires_at_unix) {
        m_prepared.reset();
        return fail("assistant update ticket expired");
    }
    if (ticket != m_prepared->ticket) return fail("assistant update ticket does not match");
    VerifiedAssistantUpdate update = std::move(m_prepared->update);
    m_prepared.reset();
    return update;
}

PreparedAssistantUpdateStore& ticket_store() {
    static PreparedAssistantUpdateStore* store = new PreparedAssistantUpdateStore();
    return *store;
}

}  // namespace assistant_update
