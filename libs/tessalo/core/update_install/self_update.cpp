#include "tessalo/core/update_install/self_update.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/assistant_update/fetch.hpp"
#include "tessalo/core/assistant_update/pending.hpp"
#include "tessalo/core/assistant_update/policy.hpp"
#include "tessalo/core/assistant_update/schedule.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/http_client/http_client.hpp"
#include "tessalo/core/panic/panic_logger.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/update_install/update_install.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"

namespace update_install {
namespace {

using assistant_update::AssistantUpdateSchedule;
using assistant_update::VerifiedAssistantUpdate;
using tessalo::cat;
using tessalo::Error;
using tessalo::Result;

/// The platform and architecture the update policy names ("macos" is what the service reads).
constexpr std::string_view UPDATE_PLATFORM = "macos";
constexpr std::string_view UPDATE_ARCH = "arm64";
/// The updater inside the manager's bundle, relative to `<App>.app/Contents`.
constexpr std::string_view UPDATER_RELATIVE_PATH = "Helpers/pellory-updater";

constexpr std::size_t kUpdateThreadStack = 8u * 1024u * 1024u;
constexpr std::string_view kUpdaterFailedNote = "更新未完成，当前助手仍可使用。请重新检查更新；持续失败时联系支持。";

UpdateOutcome failed(std::string message, UpdateState state = {}) {
    return {Verdict::failed, std::move(message), std::move(state)};
}

UpdateOutcome succeeded(std::string message, UpdateState state) { return {Verdict::ok, std::move(message), std::move(state)}; }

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

UpdateOutcome open_disk_image(const std::string& target_version, const std::filesystem::path& installer_path) {
    clear_active_operation();
    UpdateState payload;
    payload.target_version = target_version;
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
    return succeeded("安装包已打开，请按提示替换应用。", payload);
}

/// Whole Unix seconds now from platform::Clock (0 before the epoch).
std::uint64_t unix_now() {
    const std::int64_t ms = platform::Clock::now_ms();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

/// The manager's policy at `now`: the installation id (created when missing) and the
/// bundled values for `UPDATE_PLATFORM`/`UPDATE_ARCH`.
Result<assistant_update::AssistantUpdatePolicy> update_policy(std::uint64_t now) {
    auto id = TESSALO_TRY(credentials::load_or_create_installation_id(paths::default_app_state_dir() /
                                                                                "assistant-installation-id"));
    return assistant_update::bundled_assistant_update_policy(UPDATE_PLATFORM, UPDATE_ARCH, now, id);
}

/// `state` of the version `manifest` offers, with the running version beside it.
UpdateState version_state(std::string_view state, const assistant_update::AssistantUpdateManifest& manifest) {
    UpdateState p;
    p.state = std::string(state);
    p.current_version = std::string(CURRENT_VERSION);
    p.target_version = manifest.version;
    p.release_notes = manifest.release_notes;
    p.file_size = manifest.file_size;
    return p;
}

/// Waits for the updater (pid) to exit; a failure empties the slot and sends one "failed"
/// state with the installing state's version fields.
void wait_for_updater(pid_t updater, ProgressSink emit, UpdateState installing) {
    auto status = platform::process::wait_child(updater);
    if (status && status->success()) return;
    installing.state = "failed";
    installing.release_notes = {std::string(kUpdaterFailedNote)};
    clear_active_operation();
    if (emit) emit(installing);
}

/// The last stage: pending record, hand-off file, updater start (or the disk image opened).
UpdateOutcome hand_off_to_updater(const ProgressSink& emit, const std::string& operation_id, std::uint64_t start_time,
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

    UpdateState installing = version_state("installing", manifest);
    installing.operation_id = operation_id;
    installing.total_bytes = manifest.file_size;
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
    return succeeded("正在自动退出并替换应用，完成后将重新启动。若权限不足，请打开 DMG 手动安装。", installing);
}

/// The update run: ticket, policy, fetch and verify again, claim the slot, download, hand-off.
UpdateOutcome run_update(const ProgressSink& emit, const std::string& ticket) {
    const std::uint64_t start_time = unix_now();
    auto ticketed = assistant_update::ticket_store().consume(ticket, start_time);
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
        if (slot.operation) return UpdateOutcome{Verdict::busy, "已有更新正在进行。", UpdateState{}};
        UpdateState p = version_state("downloading", manifest);
        p.operation_id = operation_id;
        p.total_bytes = manifest.file_size;
        slot.operation = ActiveOperation{operation_id, cancel_flag, std::move(p)};
    }

    auto progress = [&emit, &operation_id](std::uint64_t downloaded, std::uint64_t total, std::uint8_t percent) {
        UpdateState p;
        p.operation_id = operation_id;
        p.state = "downloading";
        p.downloaded_bytes = downloaded;
        p.total_bytes = total;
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

// ---- the update thread -------------------------------------------------------------------

struct ThreadRun {
    ProgressSink progress;
    std::string ticket;
    std::optional<UpdateOutcome> outcome;
};

void* update_thread_main(void* arg) {
    auto* run = static_cast<ThreadRun*>(arg);
    try {
        run->outcome = run_update(run->progress, run->ticket);
    } catch (...) {
        panic::report_current_exception();
        run->outcome.reset();
    }
    return nullptr;
}

}  // namespace

UpdateOutcome check_update(bool automatic, bool force) {
    const std::uint64_t now = unix_now();
    const auto path = assistant_update::default_schedule_path();
    auto loaded = assistant_update::load_assistant_update_schedule(path);
    if (!loaded) return failed(prefixed("读取更新状态失败：", loaded.error()));
    AssistantUpdateSchedule schedule = *loaded;
    const bool gated = automatic && !force;
    if (gated && !schedule.should_auto_check(now)) {
        UpdateState p;
        p.state = "not_due";
        p.current_version = std::string(CURRENT_VERSION);
        p.next_auto_check_at = schedule.next_auto_check_at;
        return succeeded("暂未到自动检查时间。", p);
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
        UpdateState p;
        p.state = "failed";
        p.current_version = std::string(CURRENT_VERSION);
        p.next_auto_check_at = current.next_auto_check_at;
        return failed(prefixed("检查更新没有完成，请检查网络连接后重试：", outcome.error()), p);
    }
    VerifiedAssistantUpdate& verified = *outcome;
    current.record_success(now);
    UpdateState payload = version_state(assistant_update::status_text(verified.status), verified.manifest);
    payload.next_auto_check_at = current.next_auto_check_at;
    const bool snoozed = !force && verified.status == assistant_update::AssistantUpdateStatus::available &&
                         current.snoozed_version && *current.snoozed_version == verified.manifest.version &&
                         current.snoozed_until && now < *current.snoozed_until;
    if (snoozed) {
        payload.state = "snoozed";
    } else if (assistant_update::allows_installation(verified.status)) {
        auto ticket = assistant_update::ticket_store().prepare(verified, now);
        if (!ticket) return failed(prefixed("准备更新操作失败：", ticket.error()), payload);
        payload.update_ticket = *ticket;
    }
    if (auto saved = assistant_update::save_assistant_update_schedule(path, current); !saved)
        return failed(prefixed("保存更新状态失败：", saved.error()), payload);
    return succeeded(std::string(check_message(payload.state)), payload);
}

UpdateOutcome snooze_update(std::string_view requested) {
    const std::string version(utf8::trim(requested));
    if (version.empty() || version.size() > 64) return failed("版本信息无效。");
    const auto path = assistant_update::default_schedule_path();
    std::lock_guard lock(assistant_update::schedule_lock());
    auto schedule = assistant_update::load_assistant_update_schedule(path);
    if (!schedule) return failed(prefixed("读取更新状态失败：", schedule.error()));
    schedule->snooze(version, unix_now());
    if (auto saved = assistant_update::save_assistant_update_schedule(path, *schedule); !saved)
        return failed(prefixed("保存更新状态失败：", saved.error()));
    UpdateState p;
    p.state = "snoozed";
    p.target_version = version;
    p.next_auto_check_at = schedule->next_auto_check_at;
    return succeeded("稍后会再次提醒。", p);
}

UpdateOutcome start_update(const ProgressSink& emit, const std::string& ticket) {
    ThreadRun run{emit, ticket, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kUpdateThreadStack);
    pthread_t thread{};
    int rc = pthread_create(&thread, &attr, &update_thread_main, &run);
    pthread_attr_destroy(&attr);
    if (rc != 0) return failed(cat("启动更新线程失败：", tessalo::os_error_text(rc)));
    pthread_setname_np(thread, "assistant-update");
    pthread_join(thread, nullptr);
    if (!run.outcome) return failed("更新线程异常退出。");
    return std::move(*run.outcome);
}

UpdateOutcome update_status() {
    auto& slot = active_operation();
    std::lock_guard lock(slot.mutex);
    if (!slot.operation) {
        UpdateState p;
        p.state = "idle";
        p.current_version = std::string(CURRENT_VERSION);
        return succeeded("当前没有进行中的更新。", p);
    }
    return succeeded("已读取更新状态。", slot.operation->payload);
}

UpdateOutcome cancel_update(std::string_view operation_id) {
    auto& slot = active_operation();
    std::lock_guard lock(slot.mutex);
    if (!slot.operation) return failed("当前没有可取消的更新。");
    if (slot.operation->operation_id != operation_id || slot.operation->payload.state != "downloading")
        return failed("当前更新不能取消。");
    slot.operation->cancel_flag->store(true, std::memory_order_release);
    UpdateState p;
    p.operation_id = slot.operation->operation_id;
    p.state = "cancelling";
    return succeeded("正在取消下载。", p);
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

}  // namespace update_install
