#include "manager/commands/assistant_update_commands.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "tessalo/core/assistant_update/fetch.hpp"
#include "tessalo/core/assistant_update/pending.hpp"
#include "manager/bridge/events.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/http_client/http_client.hpp"
#include "tessalo/core/update_install/update_install.hpp"
#include "tessalo/core/panic/panic_logger.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "manager/protocol/request_records.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace assistant_update_commands {
namespace {

using assistant_update::AssistantUpdateSchedule;
using assistant_update::VerifiedAssistantUpdate;
using commands::CommandResult;
using tessalo::cat;
using tessalo::Error;
using tessalo::Result;

constexpr std::size_t kUpdateThreadStack = 8u * 1024u * 1024u;
constexpr std::string_view kUpdaterFailedNote = "更新未完成，当前助手仍可使用。请重新检查更新；持续失败时联系支持。";

AssistantUpdatePayload default_payload() { return {}; }

CommandResult failed(std::string message, const AssistantUpdatePayload& payload = {}) {
    return response("failed", std::move(message), payload);
}

std::string prefixed(std::string_view prefix, const Error& e) { return cat(prefix, e.message()); }

// ---- the active-update slot --------------------------------------------------------------

struct Slot {
    std::mutex mutex;
    std::optional<ActiveOperation> operation;
};

Slot& active_operation() {
    static Slot* slot = new Slot();  // used by threads that may outlive main's statics
    return *slot;
}

std::atomic<std::uint64_t>& next_operation_id() {
    static std::atomic<std::uint64_t> counter{1};
    return counter;
}

std::mutex g_limits_mutex;
std::optional<assistant_update::DownloadLimits> g_download_limits;

assistant_update::DownloadLimits download_limits() {
    std::lock_guard lock(g_limits_mutex);
    return g_download_limits.value_or(assistant_update::DownloadLimits{});
}

void log_event(std::string_view event, const json::Value& detail) {
    (void)diagnostic_log::append_diagnostic_log(event, detail);
}

json::Value version_detail(const std::string& target) {
    json::Value d = json::Value::object();
    d["source_version"] = std::string(CURRENT_VERSION);
    d["target_version"] = target;
    return d;
}

/// The schedule as loaded before the network part, reloaded (falling back to it) when the
/// outcome is applied under the lock.
AssistantUpdateSchedule reload_or(const std::filesystem::path& path, const AssistantUpdateSchedule& fallback) {
    auto fresh = assistant_update::load_assistant_update_schedule(path);
    return fresh ? *fresh : fallback;
}

std::string_view check_message(std::string_view state) {
    if (state == "available") return "发现可用更新。";
    if (state == "revoked") return "当前版本需要更换。";
    if (state == "unsupported") return "当前版本较旧，需要先更新。";
    if (state == "not_in_rollout") return "当前版本可以继续使用。";
    if (state == "snoozed") return "该版本稍后会再次提醒。";
    return "当前已是最新版本。";
}

Result<VerifiedAssistantUpdate> fetch_and_verify(const assistant_update::AssistantUpdatePolicy& policy,
                                                 const assistant_update::ManifestAddress& address,
                                                 const http_client::Client& client) {
    auto bytes = TESSALO_TRY(assistant_update::fetch_manifest_response(client, address));
    return assistant_update::verify_assistant_update_envelope(bytes, policy, CURRENT_VERSION);
}

/// `<App>.app/Contents/Helpers/pellory-updater` of the running executable, when it is there.
std::optional<std::filesystem::path> bundled_updater() {
    auto exe = platform::current_exe();
    if (!exe) return std::nullopt;
    auto macos_dir = exe->parent_path();
    if (macos_dir.empty() || macos_dir == *exe) return std::nullopt;
    auto contents = macos_dir.parent_path();
    if (contents.empty() || contents == macos_dir) return std::nullopt;
    auto updater = contents / std::string(UPDATER_RELATIVE_PATH);
    struct stat st {};
    if (::stat(updater.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return updater;
}

CommandResult open_disk_image(const std::string& target_version, const std::filesystem::path& installer_path) {
    clear_active_operation();
    AssistantUpdatePayload payload;
    payload.targetVersion = target_version;
    bool opened = false;
    if (auto open = platform::Tools::current().find(platform::Tool::open)) {
        platform::process::Options options;
        options.deadline = std::chrono::minutes(2);
        auto out = platform::process::run(*open, {installer_path.string()}, options);
        opened = out && out->success();
    }
    if (!opened) {
        payload.state = "failed";
        return failed("安装包未能打开，请重试或联系支持。", payload);
    }
    payload.state = "installer_opened";
    return response("ok", "安装包已打开，请按提示替换应用。", payload);
}

// ---- the update thread -------------------------------------------------------------------

struct ThreadRun {
    Emit emit;
    commands::StartAssistantUpdateRequest request;
    std::optional<CommandResult> answer;
};

void* update_thread_main(void* arg) {
    auto* run = static_cast<ThreadRun*>(arg);
    try {
        run->answer = start_assistant_update_inner(run->emit, run->request);
    } catch (...) {
        panic::report_current_exception();
        run->answer.reset();
    }
    return nullptr;
}

}  // namespace

std::uint64_t unix_now() {
    const std::int64_t ms = platform::Clock::now_ms();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

CommandResult response(std::string status, std::string message, const AssistantUpdatePayload& payload) {
    return CommandResult{std::move(status), std::move(message), answers::to_json(payload)};
}

Result<assistant_update::AssistantUpdatePolicy> update_policy(std::uint64_t now) {
    auto id = TESSALO_TRY(credentials::load_or_create_installation_id(paths::default_app_state_dir() /
                                                                                "assistant-installation-id"));
    return assistant_update::bundled_assistant_update_policy(UPDATE_PLATFORM, UPDATE_ARCH, now, id);
}

AssistantUpdatePayload update_payload(const VerifiedAssistantUpdate& update, const AssistantUpdateSchedule& schedule) {
    AssistantUpdatePayload p;
    p.state = std::string(assistant_update::status_text(update.status));
    p.currentVersion = std::string(CURRENT_VERSION);
    p.targetVersion = update.manifest.version;
    p.releaseNotes = update.manifest.release_notes;
    p.fileSize = update.manifest.file_size;
    p.nextAutoCheckAt = schedule.nextAutoCheckAt;
    return p;
}

CommandResult check_assistant_update(const commands::CheckAssistantUpdateRequest& request) {
    const std::uint64_t now = unix_now();
    const auto path = assistant_update::default_schedule_path();
    auto loaded = assistant_update::load_assistant_update_schedule(path);
    if (!loaded) return failed(prefixed("读取更新状态失败：", loaded.error()));
    AssistantUpdateSchedule schedule = *loaded;
    const bool gated = request.automatic && !request.force;
    if (gated && !schedule.should_auto_check(now)) {
        AssistantUpdatePayload p;
        p.state = "not_due";
        p.currentVersion = std::string(CURRENT_VERSION);
        p.nextAutoCheckAt = schedule.nextAutoCheckAt;
        return response("ok", "暂未到自动检查时间。", p);
    }
    auto policy = update_policy(now);
    if (!policy) return failed(prefixed("准备更新检查失败：", policy.error()));
    auto address = assistant_update::parse_manifest_url(assistant_update::manifest_url());
    if (!address) return failed(prefixed("更新地址无效：", address.error()));

    Result<VerifiedAssistantUpdate> outcome = tessalo::fail("no check made");
    if (auto client = http_client::proxied_client(assistant_update::UPDATE_USER_AGENT); !client) {
        outcome = tessalo::fail(std::move(client.error()));
    } else {
        outcome = fetch_and_verify(*policy, *address, *client);
    }

    // The outcome goes into the schedule under its lock: load, change, save as one step.
    std::lock_guard lock(assistant_update::schedule_lock());
    AssistantUpdateSchedule current = reload_or(path, schedule);
    if (gated) (void)current.should_auto_check(now);  // the clock-went-back reset, as the gate saw it
    if (!outcome) {
        current.record_failure(now);
        (void)assistant_update::save_assistant_update_schedule(path, current);
        AssistantUpdatePayload p;
        p.state = "failed";
        p.currentVersion = std::string(CURRENT_VERSION);
        p.nextAutoCheckAt = current.nextAutoCheckAt;
        return failed(prefixed("检查更新没有完成，请检查网络连接后重试：", outcome.error()), p);
    }
    VerifiedAssistantUpdate& verified = *outcome;
    current.record_success(now);
    AssistantUpdatePayload payload = update_payload(verified, current);
    const bool snoozed = !request.force && verified.status == assistant_update::AssistantUpdateStatus::available &&
                         current.snoozedVersion && *current.snoozedVersion == verified.manifest.version &&
                         current.snoozedUntil && now < *current.snoozedUntil;
    if (snoozed) {
        payload.state = "snoozed";
    } else if (assistant_update::allows_installation(verified.status)) {
        auto ticket = assistant_update::ticket_store().prepare(verified, now);
        if (!ticket) return failed(prefixed("准备更新操作失败：", ticket.error()), payload);
        payload.updateTicket = *ticket;
    }
    if (auto saved = assistant_update::save_assistant_update_schedule(path, current); !saved)
        return failed(prefixed("保存更新状态失败：", saved.error()), payload);
    return response("ok", std::string(check_message(payload.state)), payload);
}

CommandResult snooze_assistant_update(const commands::SnoozeAssistantUpdateRequest& request) {
    const std::string version(utf8::trim(request.version));
    if (version.empty() || version.size() > 64) return failed("版本信息无效。");
    const auto path = assistant_update::default_schedule_path();
    std::lock_guard lock(assistant_update::schedule_lock());
    auto schedule = assistant_update::load_assistant_update_schedule(path);
    if (!schedule) return failed(prefixed("读取更新状态失败：", schedule.error()));
    schedule->snooze(version, unix_now());
    if (auto saved = assistant_update::save_assistant_update_schedule(path, *schedule); !saved)
        return failed(prefixed("保存更新状态失败：", saved.error()));
    AssistantUpdatePayload p;
    p.state = "snoozed";
    p.targetVersion = version;
    p.nextAutoCheckAt = schedule->nextAutoCheckAt;
    return response("ok", "稍后会再次提醒。", p);
}

CommandResult start_assistant_update(const Emit& emit, const commands::StartAssistantUpdateRequest& request) {
    ThreadRun run{emit, request, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kUpdateThreadStack);
    pthread_t thread{};
    int rc = pthread_create(&thread, &attr, &update_thread_main, &run);
    pthread_attr_destroy(&attr);
    if (rc != 0) return failed(cat("启动更新线程失败：", tessalo::os_error_text(rc)));
    pthread_setname_np(thread, "assistant-update");
    pthread_join(thread, nullptr);
    if (!run.answer) return failed("更新线程异常退出。");
    return std::move(*run.answer);
}

CommandResult start_assistant_update_inner(const Emit& emit, const commands::StartAssistantUpdateRequest& request) {
    const std::uint64_t start_time = unix_now();
    auto ticketed = assistant_update::ticket_store().consume(request.updateTicket, start_time);
    if (!ticketed) return failed(prefixed("更新确认已失效，请重新检查：", ticketed.error()));
    auto policy = update_policy(start_time);
    if (!policy) return failed(prefixed("准备更新失败：", policy.error()));
    auto address = assistant_update::parse_manifest_url(assistant_update::manifest_url());
    if (!address) return failed(prefixed("更新地址无效：", address.error()));
    auto client = http_client::proxied_client(assistant_update::UPDATE_USER_AGENT);
    if (!client) return failed(prefixed("准备下载失败：", client.error()));
    auto fetched = fetch_and_verify(*policy, *address, *client);
    if (!fetched) return failed(prefixed("重新确认版本失败：", fetched.error()));
    VerifiedAssistantUpdate update = std::move(*fetched);
    if (update.payload_sha256 != ticketed->payload_sha256 || update.status != ticketed->status)
        return failed("版本信息已更新，请重新确认。");

    const std::string operation_id = cat("assistant-update-", next_operation_id().fetch_add(1));
    const auto& manifest = update.manifest;
    log_event("assistant_update.download_started", version_detail(manifest.version));

    auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
    {
        auto& slot = active_operation();
        std::lock_guard lock(slot.mutex);
        if (slot.operation) return response("busy", "已有更新正在进行。", default_payload());
        AssistantUpdatePayload p;
        p.operationId = operation_id;
        p.state = "downloading";
        p.currentVersion = std::string(CURRENT_VERSION);
        p.targetVersion = manifest.version;
        p.releaseNotes = manifest.release_notes;
        p.fileSize = manifest.file_size;
        p.totalBytes = manifest.file_size;
        slot.operation = ActiveOperation{operation_id, cancel_flag, std::move(p)};
    }

    auto progress = [&emit, &operation_id](std::uint64_t downloaded, std::uint64_t total, std::uint8_t percent) {
        AssistantUpdatePayload p;
        p.operationId = operation_id;
        p.state = "downloading";
        p.downloadedBytes = downloaded;
        p.totalBytes = total;
        p.percent = percent;
        if (emit) emit(p);
    };
    auto installer = assistant_update::download_assistant_update_with_progress(
        *client, update, policy->download_hosts, assistant_update::default_download_dir(), cancel_flag, progress,
        download_limits());
    if (!installer) {
        clear_active_operation();
        return failed(prefixed("下载安装包失败：", installer.error()));
    }
    log_event("assistant_update.installer_ready", version_detail(manifest.version));
    return hand_off_to_updater(emit, operation_id, start_time, update, *installer);
}

CommandResult hand_off_to_updater(const Emit& emit, const std::string& operation_id, std::uint64_t start_time,
                                  const VerifiedAssistantUpdate& update, const std::filesystem::path& installer_path) {
    const auto& manifest = update.manifest;
    assistant_update::PendingAssistantUpdate record{operation_id,
                                                    std::string(CURRENT_VERSION),
                                                    manifest.version,
                                                    utf8::lossy_path(installer_path),
                                                    start_time,
                                                    std::string(assistant_update::PENDING_STATUS_UPDATER_LAUNCHED)};
    if (auto saved = assistant_update::save_pending_assistant_update(assistant_update::default_pending_path(), record); !saved) {
        clear_active_operation();
        return failed(prefixed("保存更新状态失败：", saved.error()));
    }
    auto updater = bundled_updater();
    if (!updater) return open_disk_image(manifest.version, installer_path);

    auto handoff = update_install::save_handoff(installer_path, update.envelope);
    if (!handoff) {
        clear_active_operation();
        return failed("保存更新交接信息失败，请重试。");
    }
    auto child = platform::process::spawn_child(
        *updater, {cat("--manifest=", handoff->string()), cat("--installer=", installer_path.string()),
                   cat("--manager-pid=", static_cast<long>(::getpid()))});
    if (!child) {
        clear_active_operation();
        return failed(cat("启动自动更新组件失败：", child.error().lines().back()));
    }

    AssistantUpdatePayload installing;
    installing.operationId = operation_id;
    installing.state = "installing";
    installing.currentVersion = std::string(CURRENT_VERSION);
    installing.targetVersion = manifest.version;
    installing.releaseNotes = manifest.release_notes;
    installing.fileSize = manifest.file_size;
    installing.totalBytes = manifest.file_size;
    installing.percent = 100;
    {
        auto& slot = active_operation();
        std::lock_guard lock(slot.mutex);
        if (slot.operation) slot.operation->payload = installing;
    }
    if (emit) emit(installing);
    try {
        std::thread(wait_for_updater, *child, emit, installing).detach();
    } catch (const std::system_error&) {
        // No thread to watch the updater: it still runs; a failure goes unreported.
    }
    json::Value detail = json::Value::object();
    detail["updater_pid"] = static_cast<std::int64_t>(*child);
    detail["source_version"] = std::string(CURRENT_VERSION);
    detail["target_version"] = manifest.version;
    log_event("assistant_update.updater_launched", detail);
    return response("ok", "正在自动退出并替换应用，完成后将重新启动。若权限不足，请打开 DMG 手动安装。", installing);
}

void wait_for_updater(pid_t updater, Emit emit, AssistantUpdatePayload installing) {
    auto status = platform::process::wait_child(updater);
    if (status && status->success()) return;
    installing.state = "failed";
    installing.releaseNotes = {std::string(kUpdaterFailedNote)};
    clear_active_operation();
    if (emit) emit(installing);
}

CommandResult assistant_update_status() {
    auto& slot = active_operation();
    std::lock_guard lock(slot.mutex);
    if (!slot.operation) {
        AssistantUpdatePayload p;
        p.state = "idle";
        p.currentVersion = std::string(CURRENT_VERSION);
        return response("ok", "当前没有进行中的更新。", p);
    }
    return response("ok", "已读取更新状态。", slot.operation->payload);
}

CommandResult cancel_assistant_update(const commands::CancelAssistantUpdateRequest& request) {
    auto& slot = active_operation();
    std::lock_guard lock(slot.mutex);
    if (!slot.operation) return failed("当前没有可取消的更新。");
    if (slot.operation->operation_id != request.operationId || slot.operation->payload.state != "downloading")
        return failed("当前更新不能取消。");
    slot.operation->cancel_flag->store(true, std::memory_order_release);
    AssistantUpdatePayload p;
    p.operationId = slot.operation->operation_id;
    p.state = "cancelling";
    return response("ok", "正在取消下载。", p);
}

void clear_active_operation() {
    auto& slot = active_operation();
    std::lock_guard lock(slot.mutex);
    slot.operation.reset();
}

std::optional<ActiveOperation> active_operation_snapshot() {
    auto& slot = active_operation();
    std::lock_guard lock(slot.mutex);
    return slot.operation;
}

void set_download_limits_for_tests(std::optional<assistant_update::DownloadLimits> limits) {
    std::lock_guard lock(g_limits_mutex);
    g_download_limits = limits;
}

}  // namespace assistant_update_commands

namespace handlers {
namespace {

/// The application handle's emitter: every listener gets the payload.
void emit_progress(const answers::AssistantUpdatePayload& payload) {
    bridge::emit(assistant_update_commands::PROGRESS_EVENT, answers::to_json(payload));
}

}  // namespace

bridge::Answer check_assistant_update(bridge::Call& call) {
    auto request = call.arg<commands::CheckAssistantUpdateRequest>("request", commands::decode_check_assistant_update_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::check_assistant_update(*request));
}

bridge::Answer start_assistant_update(bridge::Call& call) {
    auto request = call.arg<commands::StartAssistantUpdateRequest>("request", commands::decode_start_assistant_update_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::start_assistant_update(emit_progress, *request));
}

bridge::Answer assistant_update_status(bridge::Call&) {
    return bridge::answer(assistant_update_commands::assistant_update_status());
}

bridge::Answer cancel_assistant_update(bridge::Call& call) {
    auto request = call.arg<commands::CancelAssistantUpdateRequest>("request", commands::decode_cancel_assistant_update_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::cancel_assistant_update(*request));
}

bridge::Answer snooze_assistant_update(bridge::Call& call) {
    auto request = call.arg<commands::SnoozeAssistantUpdateRequest>("request", commands::decode_snooze_assistant_update_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(assistant_update_commands::snooze_assistant_update(*request));
}

}  // namespace handlers
