#include "tessalo/core/assistant_update/schedule.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <limits>

#include "tessalo/core/assistant_update/records.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace assistant_update {
namespace {

using tessalo::Error;
using tessalo::fail;
using tessalo::Result;

constexpr std::array<std::string_view, 6> kKeys{"lastAttemptAt",       "lastSuccessAt",  "nextAutoCheckAt",
                                               "consecutiveFailures", "snoozedVersion", "snoozedUntil"};

Result<void> read_field(AssistantUpdateSchedule& s, std::size_t i, const json::Value& v) {
    constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
    auto optional_time = [&](std::optional<std::uint64_t>& out) -> Result<void> {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        out = TESSALO_TRY(detail::read_unsigned(kKeys[i], v, u64max, "u64"));
        return {};
    };
    switch (i) {
        case 0: return optional_time(s.lastAttemptAt);
        case 1: return optional_time(s.lastSuccessAt);
        case 2: return optional_time(s.nextAutoCheckAt);
        case 3: s.consecutiveFailures = static_cast<std::uint8_t>(TESSALO_TRY(detail::read_unsigned(kKeys[i], v, 255, "u8"))); return {};
        case 4:
            if (v.is_null()) s.snoozedVersion.reset();
            else s.snoozedVersion = TESSALO_TRY(detail::read_string(kKeys[i], v));
            return {};
        case 5: return optional_time(s.snoozedUntil);
        default: return {};
    }
}

Result<AssistantUpdateSchedule> parse_schedule(std::string_view text) {
    auto value = TESSALO_TRY(detail::parse_record(text));
    AssistantUpdateSchedule s;
    if (value.is_array()) {
        if (value.size() != kKeys.size())
            return fail(tessalo::cat("invalid length ", value.size(), ", expected 6 elements in sequence"));
        for (std::size_t i = 0; i < kKeys.size(); ++i) TESSALO_TRY(read_field(s, i, value[i]));
        return s;
    }
    auto seen = TESSALO_TRY(detail::read_members(value, kKeys, "AssistantUpdateSchedule",
                                                 [&](std::size_t i, const json::Value& v) { return read_field(s, i, v); }));
    TESSALO_TRY(detail::require(seen, kKeys, std::array<bool, 6>{false, false, false, true, false, false}));
    return s;
}

json::Value opt(const std::optional<std::uint64_t>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

}  // namespace

bool AssistantUpdateSchedule::should_auto_check(std::uint64_t now) {
    const std::uint64_t limit = saturating_add(now, ALLOWED_CLOCK_SKEW_SECS);
    if ((lastAttemptAt && *lastAttemptAt > limit) || (lastSuccessAt && *lastSuccessAt > limit)) {
        lastAttemptAt.reset();
        lastSuccessAt.reset();
        nextAutoCheckAt.reset();
        consecutiveFailures = 0;
        return true;
    }
    return !nextAutoCheckAt || now >= *nextAutoCheckAt;
}

void AssistantUpdateSchedule::snooze(std::string_view version, std::uint64_t now) {
    snoozedVersion = std::string(version);
    snoozedUntil = saturating_add(now, SNOOZE_SECS);
}

void AssistantUpdateSchedule::record_failure(std::uint64_t now) {
    lastAttemptAt = now;
    if (consecutiveFailures < 255) ++consecutiveFailures;
    const std::uint64_t wait = consecutiveFailures == 1 ? 1800 : consecutiveFailures == 2 ? 7200 : 21600;
    nextAutoCheckAt = saturating_add(now, wait);
}

void AssistantUpdateSchedule::record_success(std::uint64_t now) {
    lastAttemptAt = now;
    lastSuccessAt = now;
    nextAutoCheckAt = saturating_add(now, RECHECK_AFTER_SUCCESS_SECS);
    consecutiveFailures = 0;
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

std::string schedule_text(const AssistantUpdateSchedule& s) {
    json::Value v = json::Value::object();
    v["lastAttemptAt"] = opt(s.lastAttemptAt);
    v["lastSuccessAt"] = opt(s.lastSuccessAt);
    v["nextAutoCheckAt"] = opt(s.nextAutoCheckAt);
    v["consecutiveFailures"] = s.consecutiveFailures;
    v["snoozedVersion"] = s.snoozedVersion ? json::Value(*s.snoozedVersion) : json::Value(nullptr);
    v["snoozedUntil"] = opt(s.snoozedUntil);
    return json::write_pretty(v);
}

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
