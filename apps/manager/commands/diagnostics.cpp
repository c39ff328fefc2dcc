// The diagnostics family.

#include "manager/commands/diagnostics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tessalo/core/app_paths/app_paths.hpp"
#include "tessalo/core/account_lock/account_lock.hpp"
#include "manager/protocol/answers.hpp"
#include "manager/protocol/request_records.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/version.hpp"
#include "tessalo/core/credentials/assistant_account.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/diagnostic_upload/diagnostic_upload.hpp"
#include "tessalo/core/overview/overview.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/core/relay_config/profile_fields.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace commands {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

runtime::FifoLock MANUAL_DIAGNOSTIC_UPLOAD_LOCK;

namespace {

constexpr std::size_t kManualTailLines = 240;
constexpr auto kManualUploadLimit = 45s;

fs::path manual_queue_path() { return paths::default_app_state_dir() / "manual-error-upload-queue.json"; }

json::Value upload_payload(const answers::DiagnosticUploadPayload& p) { return answers::to_json(p); }

json::Value manual_payload(std::uint64_t selected, std::uint64_t uploaded, std::uint64_t pending) {
    return answers::to_json(answers::ManualDiagnosticUploadPayload{selected, uploaded, pending});
}

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool not_blank(const std::string& text) { return !utf8::is_blank(text); }

}  // namespace

std::string diagnostic_events_endpoint() {
    auto origin = platform::Endpoints::current().diagnostics_origin;
    if (utf8::is_blank(origin)) return {};
    return origin + "/api/v1/desktop/diagnostic-events";
}

bool diagnostic_endpoint_configured() {
    auto endpoint = diagnostic_events_endpoint();
    return !utf8::is_blank(endpoint) && diagnostic_upload::validate_endpoint(endpoint).has_value();
}

tessalo::Result<std::string> read_tail(const fs::path& path, std::uint64_t count) {
    // The log is ours: never through a link, and a FIFO in its place never blocks the read.
    auto opened = tessalo::open_checked(path, {.max_bytes = SIZE_MAX, .refuse_links = true});
    if (!opened) return std::unexpected(std::move(opened.error()));
    tessalo::UniqueFd fd(*opened);
    off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return std::unexpected(tessalo::os_error(errno));

    // Read backwards until the buffer holds more line feeds than the lines asked for
    // (one for a final line feed, one for the partial line in front).
    std::string buffer;
    off_t pos = end;
    std::uint64_t feeds = 0;
    constexpr off_t kChunk = 64 * 1024;
    while (pos > 0 && feeds < count + 2) {
        off_t size = std::min(kChunk, pos);
        pos -= size;
        std::string chunk(static_cast<std::size_t>(size), '\0');
        std::size_t got = 0;
        while (got < chunk.size()) {
            ssize_t n = ::pread(fd.get(), chunk.data() + got, chunk.size() - got, pos + static_cast<off_t>(got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(tessalo::os_error(errno));
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        chunk.resize(got);
        for (char c : chunk)
            if (c == '\n') ++feeds;
        buffer.insert(0, chunk);
        if (count == 0) break;
    }
    std::string_view text = buffer;
    if (pos > 0) {
        // Drop the partial line in front of the first line feed read.
        auto first = text.find('\n');
        text = first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
    }
    if (!utf8::is_valid(text)) return std::unexpected(tessalo::Error("stream did not contain valid UTF-8"));

    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    std::size_t from = count >= lines.size() ? 0 : lines.size() - static_cast<std::size_t>(count);
    std::string out;
    for (std::size_t i = from; i < lines.size(); ++i) {
        if (i > from) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string sanitize_manager_event(std::string_view name) {
    std::string_view trimmed = utf8::trim(name);
    std::string replaced;
    for (std::size_t i = 0; i < trimmed.size();) {
        auto d = utf8::decode_one(trimmed.substr(i));
        std::size_t len = d ? d->len : 1;
        char c = trimmed[i];
        bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '.' || c == '-' || c == '_');
        replaced += keep ? c : '_';
        i += len;
    }
    std::string_view r = replaced;
    while (!r.empty() && (r.front() == '.' || r.front() == '_' || r.front() == '-')) r.remove_prefix(1);
    while (!r.empty() && (r.back() == '.' || r.back() == '_' || r.back() == '-')) r.remove_suffix(1);
    if (r.empty()) return "manager.ui.event";
    if (r.starts_with("manager.")) return std::string(r);
    return "manager.ui." + std::string(r);
}

CommandResult diagnostic_upload_payload(const std::string& message) {
    auto prefs = diagnostic_upload::load_preferences(paths::default_diagnostic_upload_preferences_path());
    if (!prefs)
        return failed("读取诊断回传设置失败：" + prefs.error().message(), upload_payload({}));
    answers::DiagnosticUploadPayload p;
    p.enabled = prefs->enabled;
    p.consentedAtMs = prefs->consentedAtMs;
    auto queue = diagnostic_upload::load_queue(paths::default_diagnostic_upload_queue_path());
    p.pendingEvents = queue ? queue->size() : 0;
    p.endpointConfigured = diagnostic_endpoint_configured();
    p.credentialsConfigured = diagnostic_credentials::load_upload_token().has_value();
    return ok(message, upload_payload(p));
}

CommandResult copy_diagnostics() {
    auto snapshot = overview::load_overview_payload();
    json::Value overview = json::Value::object();
    std::optional<std::string> version;
    if (snapshot.codex_app) version = app_paths::codex_app_version(*snapshot.codex_app);
    overview["codexVersion"] = version ? json::Value(*version) : json::Value(nullptr);
    overview["codexAppStatus"] = snapshot.codex_app ? "found" : "missing";
    overview["silentShortcutStatus"] = snapshot.entrypoints.silent_shortcut.installed ? "installed" : "missing";
    overview["managementShortcutStatus"] = snapshot.entrypoints.management_shortcut.installed ? "installed" : "missing";
    if (snapshot.latest_launch) {
        json::Value launch = json::Value::object();
        launch["status"] = snapshot.latest_launch->status;
        launch["startedAtMs"] = snapshot.latest_launch->started_at_ms;
        overview["latestLaunch"] = launch;
    } else {
        overview["latestLaunch"] = nullptr;
    }

    auto s = settings_store::SettingsStore::default_store().load().value_or(settings::BackendSettings{});
    bool profile_key = false;
    for (const auto& profile : s.relay_profiles)
        if (not_blank(relay_config::relay_profile_api_key(profile))) profile_key = true;
    json::Value flags = json::Value::object();
    flags["launchMode"] = s.launch_mode == settings::LaunchMode::relay ? "relay" : "patch";
    flags["relayProfilesEnabled"] = s.relay_profiles_enabled;
    flags["relayProfileCount"] = s.relay_profiles.size();
    flags["credentialsConfigured"] = not_blank(s.codex_app_stepwise_api_key) || not_blank(s.relay_api_key) || profile_key;
    flags["providerSyncEnabled"] = s.provider_sync_enabled;
    flags["enhancementsEnabled"] = s.enhancements_enabled;
    flags["computerUseGuardEnabled"] = s.computer_use_guard_enabled;
    flags["stepwiseEnabled"] = s.codex_app_stepwise_enabled;
    flags["stepwiseCredentialConfigured"] = not_blank(s.codex_app_stepwise_api_key);
    flags["zedRemoteEnabled"] = s.codex_app_zed_remote_open;
    flags["imageOverlayEnabled"] = s.codex_app_image_overlay_enabled;

    json::Value report = json::Value::object();
    report["generatedAtMs"] = diagnostic_upload::now_ms();
    report["version"] = tessalo::kVersion;
    report["overview"] = overview;
    report["settings"] = flags;
    report["logs"] = {{"diagnosticLogAvailable", is_regular(paths::default_diagnostic_log_path())},
                      {"latestStatusAvailable", is_regular(paths::default_latest_status_path())}};
    report["platform"] = {{"os", "macos"}, {"arch", "aarch64"}};
    return ok("诊断报告已生成。", answers::to_json(answers::DiagnosticsPayload{json::write_pretty(report)}));
}

CommandResult read_latest_logs(std::uint64_t lines) {
    auto path = paths::default_diagnostic_log_path();
    auto tail = read_tail(path, lines);
    answers::LogsPayload p{utf8::lossy_path(path), "", lines};
    if (!tail) return failed("读取日志失败：" + tail.error().full(), answers::to_json(p));
    p.text = std::move(*tail);
    return ok("日志已读取。", answers::to_json(p));
}

CommandResult write_diagnostic_event(std::string_view event, const json::Value& detail) {
    auto written = diagnostic_log::append_diagnostic_log(sanitize_manager_event(event), detail);
    if (!written) return failed("写入诊断日志失败：" + written.error().full());
    return ok("诊断日志已写入。");
}

CommandResult set_diagnostic_upload_consent(bool enabled) {
    auto saved = diagnostic_upload::save_consent(paths::default_diagnostic_upload_preferences_path(), enabled);
    if (!saved) return failed("保存诊断回传授权失败：" + saved.error().message(), upload_payload({}));
    return diagnostic_upload_payload(enabled ? "已授权自动回传脱敏故障信息。" : "已关闭自动回传；本地诊断日志不受影响。");
}

CommandResult flush_diagnostic_upload_queue() {
    // Every stop before "sent" answers failed, with the reason as its message.
    auto stop = [](const std::string& message) {
        auto r = diagnostic_upload_payload(message);
        if (r.status == "ok") r.status = "failed";
        return r;
    };
    auto prefs = diagnostic_upload::load_preferences(paths::default_diagnostic_upload_preferences_path());
    if (!prefs || !prefs->enabled) return stop("诊断回传未授权，不发送本地事件。");
    if (!diagnostic_endpoint_configured()) return stop("安全接收端未配置，诊断事件继续保存在本地。");
    auto token = diagnostic_credentials::load_upload_token();
    if (!token) return stop("诊断接收凭据未配置，诊断事件继续保存在本地。");
    const auto endpoint = diagnostic_events_endpoint();
    const auto queue_path = paths::default_diagnostic_upload_queue_path();
    for (;;) {
        auto queue = diagnostic_upload::load_queue(queue_path);
        if (!queue || queue->empty()) return diagnostic_upload_payload("本地诊断事件已发送。");
        auto pass = diagnostic_upload::flush_queue(endpoint, queue_path, *token);
        // A receipt that accepts nothing would repeat the same batch for ever.
        if (!pass || pass->accepted == 0) return stop("诊断事件暂未发送，将在后续启动时静默重试。");
    }
}

void enqueue_diagnostic_failure(std::string_view stage, std::string_view error,
                                std::optional<std::string> component_version) {
    auto prefs = diagnostic_upload::load_preferences(paths::default_diagnostic_upload_preferences_path());
    if (!prefs) return;
    auto event = diagnostic_upload::build_failure_event(*prefs, tessalo::kVersion, stage, std::move(component_version),
                                                        error);
    if (!event) return;
    const auto queue_path = paths::default_diagnostic_upload_queue_path();
    if (!diagnostic_upload::enqueue(queue_path, std::move(*event))) return;
    if (!diagnostic_endpoint_configured()) return;
    auto token = diagnostic_credentials::load_upload_token();
    if (!token) return;
    runtime::spawn([endpoint = diagnostic_events_endpoint(), queue_path, token = std::move(*token)] {
        (void)diagnostic_upload::flush_queue(endpoint, queue_path, token);
    });
}

CommandResult upload_recent_error_logs() {
    auto manual_guard = MANUAL_DIAGNOSTIC_UPLOAD_LOCK.lock();
    auto account_guard = account_lock::lock_macos_account();
    const auto queue_path = manual_queue_path();
    const auto prefs_path = paths::default_diagnostic_upload_preferences_path();

    auto tail = read_tail(paths::default_diagnostic_log_path(), kManualTailLines);
    if (!tail) return failed("暂时无法读取错误日志，请重新检查后再上传。", manual_payload(0, 0, 0));
    const std::uint64_t now = diagnostic_upload::now_ms();
    auto selected = diagnostic_upload::prepare_manual_upload(*tail, prefs_path, queue_path, tessalo::kVersion, now);
    if (!selected) return failed("错误日志准备失败，请重新尝试。", manual_payload(0, 0, 0));
    if (*selected == 0) return ok("最近没有可上传的错误日志。", manual_payload(0, 0, 0));
    auto queue = diagnostic_upload::load_queue(queue_path);
    if (!queue) return failed("暂时无法读取待上传日志，请重新尝试。", manual_payload(0, 0, 0));
    std::uint64_t pending = queue->size();
    std::uint64_t uploaded = 0;
    auto counts = [&] { return manual_payload(*selected, uploaded, pending); };
    if (pending == 0) return ok("最近没有可上传的错误日志。", counts());
    if (!diagnostic_endpoint_configured())
        return failed("错误日志已保存在本机，上传服务暂未启用，请联系技术支持。", counts());
    auto session = credentials::account::load_session();
    if (!session || !*session) return failed("请先登录Pellory，再上传错误日志。", counts());
    std::string access_token;
    if (auto it = (*session)->find("accessToken"); it != (*session)->end() && it->is_string())
        access_token = it->get<std::string>();
    auto prefs = diagnostic_upload::load_preferences(prefs_path);
    if (!prefs) return failed("错误日志准备失败，请重新尝试。", counts());

    const auto deadline = std::chrono::steady_clock::now() + kManualUploadLimit;
    const auto endpoint = diagnostic_events_endpoint();
    bool complete = false;
    if (auto token = diagnostic_upload::request_upload_authorization(endpoint, access_token, prefs->installationId,
                                                                     deadline)) {
        for (;;) {
            auto pass = diagnostic_upload::flush_queue(endpoint, queue_path, *token, deadline);
            if (!pass) break;
            if (pass->sent == 0) {
                complete = true;
                break;
            }
            uploaded += pass->accepted;
            if (pass->accepted == 0) break;
        }
    }
    if (auto again = diagnostic_upload::load_queue(queue_path)) pending = again->size();
    if (complete && pending == 0 && uploaded > 0) return ok("错误日志上传成功。", counts());
    return failed("错误日志上传未完成，已保存在本机，请稍后重试。", counts());
}

}  // namespace commands

namespace handlers {

bridge::Answer write_diagnostic_event(bridge::Call& call) {
    auto event = call.string_arg("event");
    if (!event) return bridge::reject(event.error());
    auto detail = call.value_arg("detail");
    if (!detail) return bridge::reject(detail.error());
    return bridge::answer(commands::write_diagnostic_event(*event, *detail));
}

bridge::Answer read_latest_logs(bridge::Call& call) {
    auto request = call.arg<commands::LogRequest>("request", commands::decode_log_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::read_latest_logs(request->lines));
}

bridge::Answer copy_diagnostics(bridge::Call&) { return bridge::answer(commands::copy_diagnostics()); }

bridge::Answer load_diagnostic_upload_preferences(bridge::Call&) {
    return bridge::answer(commands::diagnostic_upload_payload("诊断回传设置已加载。"));
}

bridge::Answer set_diagnostic_upload_consent(bridge::Call& call) {
    auto enabled = call.bool_arg("enabled");
    if (!enabled) return bridge::reject(enabled.error());
    return bridge::answer(commands::set_diagnostic_upload_consent(*enabled));
}

bridge::Answer flush_diagnostic_upload_queue(bridge::Call&) {
    return bridge::answer(commands::flush_diagnostic_upload_queue());
}

bridge::Answer upload_recent_error_logs(bridge::Call&) {
    return bridge::answer(commands::upload_recent_error_logs());
}

}  // namespace handlers
