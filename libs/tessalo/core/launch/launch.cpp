#include "tessalo/core/launch/launch.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "tessalo/core/app_discovery/app_discovery.hpp"
#include "tessalo/core/app_paths/app_paths.hpp"
#include "tessalo/core/account_lock/account_lock.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/connection_record/connection_record.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/codex_app/codex_app.hpp"
#include "tessalo/core/cloud_connection/cloud_connection.hpp"
#include "tessalo/core/native_catalog/probe.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/runtime/runtime.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace launch {
namespace {

namespace fs = std::filesystem;

using tessalo::Result;

constexpr const char* kNotConnected = "当前账号尚未准备连接，请重试";
constexpr const char* kNoApp = "请先安装或选择有效的 Codex.app";
constexpr const char* kOpened = "Codex 已打开，请在 Codex 中选择模型并开始任务。";
constexpr const char* kActivated = "已打开正在运行的 Codex。如需应用新的账号或模型，请保存任务并退出 Codex 后再次启动。";

json::Value optional_text(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

/// The blocking step: runs on the blocking pool while the waiting task holds the lock, with the
/// app the launch found under that lock.
Result<std::string> prepare_and_open(const fs::path& app, const std::string& model, const json::Value& catalog) {
    auto canonical = TESSALO_TRY(codex_app::validate_codex_app(app));

    if (TESSALO_TRY(codex_app::codex_running(canonical))) {
        // Codex already runs with what it read at its start: bring it forward, write nothing.
        TESSALO_TRY(codex_app::activate_codex(canonical));
        return std::string(kActivated);
    }

    auto user_home = TESSALO_TRY(cloud_connection::user_home());
    auto codex_home = config_text::default_codex_home_dir();
    // The cloud entry is only ever written into the user's own `.codex`.
    if (codex_home != user_home / ".codex")
        return tessalo::fail("macOS 版本请使用当前用户默认 Codex 目录；自定义 CODEX_HOME 暂未验证");
    // The record and the key are read under the Codex home's connection lock, so a sign-out
    // in another process never races the write of the key.
    auto load = []() -> Result<cloud_connection::LoadedConnection> {
        auto record = connection_record::load_pellory_connection_metadata();
        if (!record) {
            // Removed meanwhile (a sign-out): the same answer as a record of another account.
            struct stat st {};
            if (::lstat(connection_record::pellory_connection_path().c_str(), &st) != 0 && errno == ENOENT)
                return tessalo::fail(kNotConnected);
            return tessalo::fail(std::move(record.error()));
        }
        auto api_key = TESSALO_TRY(credentials::load_api_key());
        return cloud_connection::LoadedConnection{record->base_url, std::move(api_key), record->models};
    };
    TESSALO_TRY(cloud_connection::apply_with_catalog_loaded(codex_home, user_home, load, model, catalog));
    TESSALO_TRY(codex_app::activate_codex(canonical));
    return std::string(kOpened);
}

}  // namespace

Result<std::string> launch_macos_codex(const std::string& model) {
    auto lock = account_lock::lock_macos_account();

    auto settings = settings_store::SettingsStore::default_store().load();
    if (!settings) return tessalo::fail("本机设置暂不可用，请重试。");
    auto app = app_discovery::resolve_codex_app_dir_with_saved(std::nullopt, settings->codex_app_path);
    if (!app) return tessalo::fail(kNoApp);

    auto cache_dir = paths::default_native_catalog_cache_dir();
    auto selection = native_catalog::select_for_app(*app, cache_dir);
    json::Value detail = json::Value::object();
    detail["source"] = selection.source;
    detail["native_version"] = optional_text(selection.native_version);
    detail["fallback_reason"] = optional_text(selection.fallback_reason);
    (void)diagnostic_log::append_diagnostic_log("pellory_catalog_selected", detail);

    Result<std::string> outcome;
    try {
        outcome = runtime::spawn_blocking([&app, &model, catalog = std::move(selection.catalog)] {
                      return prepare_and_open(*app, model, catalog);
                  }).get();
    } catch (...) {
        return tessalo::fail("启动任务未完成，请重试。");
    }
    if (!outcome) {
        json::Value failure = json::Value::object();
        failure["platform"] = "macos";
        failure["stage"] = "prepare_or_open";
        (void)diagnostic_log::append_diagnostic_log("native_launch_failed", failure);
        return tessalo::fail(outcome.error().message());
    }
    return outcome;
}

Result<std::string> select_macos_codex(const std::string& path) {
    auto lock = account_lock::lock_macos_account();
    // The Linux package's `ChatGPT`, `codex-launcher` or a link to it (`/usr/bin/chatgpt`)
    // names its install root; that root is what is checked and stored.
    auto canonical = codex_app::validate_codex_app(app_paths::linux_install_root_of(fs::path(path)));
    if (!canonical) return tessalo::fail(canonical.error().message());
    auto store = settings_store::SettingsStore::default_store();
    auto settings = store.load();
    if (!settings) return tessalo::fail(settings.error().message());
    settings->codex_app_path = utf8::lossy_path(*canonical);
    if (auto saved = store.save(*settings); !saved) return tessalo::fail(saved.error().message());
    return std::string("已选择 Codex，请重新检测。");
}

}  // namespace launch
