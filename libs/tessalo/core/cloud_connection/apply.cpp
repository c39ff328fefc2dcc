// The launch write and the credential scrub of the cloud connection (the parts that read
// and render the managed files' contents). The launch write's files come from
// relay_config::render_pellory_files, the same rendering the relay-side cloud writer uses.

#include <algorithm>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/cloud_connection/cloud_connection.hpp"
#include "tessalo/core/native_catalog/native_catalog.hpp"
#include "tessalo/core/relay_config/pellory_config.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace cloud_connection {
namespace {

using tessalo::fail;

/// Removes the staging folder on every exit.
struct StageGuard {
    std::filesystem::path dir;
    ~StageGuard() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

Result<Snapshot> without_owned_credentials(const Snapshot& snapshot, std::string_view key) {
    Snapshot out = snapshot;
    if (snapshot[0]) {
        const std::string& text = *snapshot[0];
        if (!utf8::is_valid(text)) return fail("请先修复 Codex 配置后退出账号");
        auto doc = config_text::parse_toml_document(text);
        if (!doc) return fail(std::move(doc.error()).context("请先修复 Codex 配置后退出账号"));
        bool removed = false;
        auto root = doc->root();
        if (root.is_table_like("model_providers")) {
            auto providers = *root.table("model_providers");
            for (const auto& id : providers.keys()) {
                if (!providers.is_table_like(id)) continue;
                auto entry = *providers.table(id);
                auto token = entry.get_string("experimental_bearer_token");
                if (token && *token == key) {
                    entry.remove("experimental_bearer_token");
                    removed = true;
                }
            }
        }
        if (removed) out[0] = doc->render();
    }
    if (snapshot[1]) {
        auto auth = json::parse_strict(*snapshot[1]);
        if (!auth) return fail(std::move(auth.error()).context("请先修复 Codex 登录配置后退出账号"));
        if (auth->is_object()) {
            auto it = auth->find("OPENAI_API_KEY");
            if (it != auth->end() && it->is_string() && it->get_ref<const std::string&>() == key) {
                auth->erase("OPENAI_API_KEY");
                auto mode = auth->find("auth_mode");
                if (mode != auth->end() && mode->is_string() && mode->get_ref<const std::string&>() == "apikey")
                    auth->erase("auth_mode");
                out[1] = json::write_pretty(*auth);
            }
        }
    }
    return out;
}

namespace {

/// What the launch write checks before it reads the home: the base URL is approved, the
/// catalog is filtered to the allowed models, and the requested model has its place in it.
/// Answers the filtered catalog.
Result<json::Value> checked_catalog(std::string_view base_url, const std::vector<std::string>& allowed_models,
                                    std::string_view requested_model, const json::Value& catalog) {
    std::string trimmed(base_url);
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed.empty() || !is_approved_base_url(trimmed)) return fail("当前连接地址不在批准目录中");
    json::Value filtered = TESSALO_TRY(native_catalog::filter_catalog(catalog, allowed_models));
    const auto& models = filtered["models"];
    auto in_catalog = [&](std::string_view slug) {
        return std::any_of(models.begin(), models.end(), [&](const json::Value& m) { return m["slug"] == slug; });
    };
    if (!requested_model.empty() && !in_catalog(requested_model)) return fail("所选模型当前不可用，请重新选择");
    return filtered;
}

/// The launch write's steps after the lock: one transaction in which the new files are
/// rendered once from the before-snapshot (the model chosen there), staged privately beside
/// the live ones, and committed against that same snapshot.
Result<void> write_locked(const std::filesystem::path& codex_home, std::string_view base_url, std::string_view api_key,
                          std::string_view requested_model, const json::Value& filtered) {
    Snapshot before = TESSALO_TRY(snapshot(codex_home));
    auto files =
        relay_config::render_pellory_files(before[0], before[1], base_url, api_key, filtered, requested_model);
    // The renderer's own messages may quote the user's files; the launch shows one fixed text.
    if (!files) return fail("原有 Codex 配置无法安全合并，请检查配置后重试");

    StageGuard stage{TESSALO_TRY(detail::make_private_folder(codex_home, STAGE_PREFIX))};
    const Snapshot rendered{std::move(files->config), std::move(files->auth), std::move(files->catalog)};
    for (std::size_t i = 0; i < rendered.size(); ++i)
        TESSALO_TRY(write_private(stage.dir / MANAGED_FILES[i], *rendered[i]));
    Snapshot after = TESSALO_TRY(snapshot(stage.dir));
    return commit(codex_home, before, after, true);
}

}  // namespace

Result<void> apply_with_catalog(const std::filesystem::path& codex_home, const std::filesystem::path& user_home,
                                std::string_view base_url, std::string_view api_key,
                                const std::vector<std::string>& allowed_models, std::string_view requested_model,
                                const json::Value& catalog) {
    json::Value filtered = TESSALO_TRY(checked_catalog(base_url, allowed_models, requested_model, catalog));
    LockHandle lock = TESSALO_TRY(lock_home(codex_home, user_home));
    return write_locked(codex_home, base_url, api_key, requested_model, filtered);
}

Result<void> apply_with_catalog_loaded(const std::filesystem::path& codex_home, const std::filesystem::path& user_home,
                                       const std::function<Result<LoadedConnection>()>& load,
                                       std::string_view requested_model, const json::Value& catalog) {
    // The record and the key are read only once the lock is held: a sign-out (in any
    // process) either ran completely before, and the load finds nothing, or waits for us
    // and scrubs what we wrote.
    LockHandle lock = TESSALO_TRY(lock_home(codex_home, user_home));
    LoadedConnection connection = TESSALO_TRY(load());
    json::Value filtered =
        TESSALO_TRY(checked_catalog(connection.base_url, connection.allowed_models, requested_model, catalog));
    return write_locked(codex_home, connection.base_url, connection.api_key, requested_model, filtered);
}

}  // namespace cloud_connection
