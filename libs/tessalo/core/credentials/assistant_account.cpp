#include "tessalo/core/credentials/assistant_account.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/credentials/detail.hpp"

namespace credentials::account {
namespace fs = std::filesystem;
namespace ac = credentials;
using tessalo::os_error;

namespace {

constexpr std::size_t max_state_file = 4194304;

// Removes the connection: the cloud entry out of the Codex home (`codex_home_for_clear`),
// the connection record (only while it is unchanged), then the stored proxy key of a
// signed-in session.
Result<void> remove_connection(const fs::path& codex_home_for_clear, const fs::path& user_home,
                               const std::optional<std::string>& key, const fs::path& record_path,
                               const CloudConnection& cloud) {
    auto before = TESSALO_TRY(read_file(record_path));
    if (key) {
        TESSALO_TRY(cloud.clear(codex_home_for_clear, user_home, *key));
    } else {
        // No key to scrub, but a launch killed earlier may have left its staging folder
        // (with a key in it): removed under the lock all the same, best effort.
        if (cloud.remove_leftovers) (void)cloud.remove_leftovers(codex_home_for_clear, user_home);
    }
    if (before) {
        auto now = TESSALO_TRY(read_file(record_path));
        // The record is only deleted when it still holds what was read: a connection made by
        // another process in between must not vanish unseen.
        if (!now || *now != *before) return tessalo::fail("连接信息已变化，请重试退出");
        if (::unlink(record_path.c_str()) != 0) return tessalo::fail(os_error(errno));
    }
    auto session = TESSALO_TRY(load_session());
    if (session) {
        auto target = TESSALO_TRY(ac::proxy_key_target());
        TESSALO_TRY(ac::clear_secret_at(target));
    }
    return {};
}

}  // namespace

Result<std::string> account_id(const json::Value& session) {
    auto invalid = [] { return tessalo::fail("登录信息无效，请重新登录"); };
    if (!session.is_object()) return invalid();
    auto account = session.find("account");
    if (account == session.end() || !account->is_object()) return invalid();
    auto id = account->find("id");
    if (id == account->end() || !id->is_string()) return invalid();
    const auto& text = id->get_ref<const std::string&>();
    if (utf8::trim(text).empty() || text.size() > 256) return invalid();
    auto token = session.find("accessToken");
    if (token == session.end() || !token->is_string()) return invalid();
    const auto& token_text = token->get_ref<const std::string&>();
    if (token_text.empty() || token_text.size() > 8192 || utf8::has_control_char(token_text)) return invalid();
    return text;
}

Result<std::optional<json::Value>> load_session() {
    auto text = ac::load_secret_at(ac::session_key);
    if (!text) {
        if (ac::is_missing(text.error())) return std::optional<json::Value>{};
        return tessalo::fail("本机登录信息暂不可用，请重试");
    }
    auto value = json::parse_strict(*text);
    if (!value) return tessalo::fail("本机登录信息格式异常，请联系支持");
    TESSALO_TRY(account_id(*value));
    return std::optional<json::Value>(std::move(*value));
}

Result<void> validate_token(const std::string& token) {
    auto session = TESSALO_TRY(load_session());
    if (!session) return tessalo::fail("请先登录Pellory");
    auto stored = session->find("accessToken");
    if (stored == session->end() || !stored->is_string() || stored->get_ref<const std::string&>() != token)
        return tessalo::fail("登录状态已变化，请重试");
    return {};
}

Result<void> save_session(const json::Value& session, const fs::path& codex_home, const fs::path& record_path,
                          const CloudConnection& cloud) {
    auto id = TESSALO_TRY(account_id(session));
    auto stored = TESSALO_TRY(load_session());
    bool same_account = false;
    if (stored) {
        auto stored_id = TESSALO_TRY(account_id(*stored));
        same_account = stored_id == id;
    }
    if (!same_account) TESSALO_TRY(clear_connection(codex_home, record_path, cloud));
    return ac::store_secret_at(ac::session_key, json::write_compact(session));
}

Result<void> clear_connection(const fs::path& codex_home, const fs::path& record_path, const CloudConnection& cloud) {
    auto key = TESSALO_TRY(ac::optional_api_key());
    auto user_home = TESSALO_TRY(cloud.user_home());
    if (!ac::detail::same_components(codex_home, user_home / ".codex"))
        return tessalo::fail("macOS 版本请使用当前用户默认 Codex 目录");
    return remove_connection(codex_home, user_home, key, record_path, cloud);
}

Result<ClearOutcome> clear_session(const fs::path& codex_home, const fs::path& record_path,
                                   const CloudConnection& cloud) {
    // Sign-out never leaves the user stuck: with CODEX_HOME pointing elsewhere the cloud entry
    // can only be in the user's own `.codex` (nothing else is ever written), so that is the
    // folder cleaned, and the session and key still go.
    auto key = TESSALO_TRY(ac::optional_api_key());
    auto user_home = TESSALO_TRY(cloud.user_home());
    const fs::path own = user_home / ".codex";
    ClearOutcome outcome;
    outcome.codex_home_elsewhere = !ac::detail::same_components(codex_home, own);
    TESSALO_TRY(remove_connection(own, user_home, key, record_path, cloud));
    TESSALO_TRY(ac::clear_secret_at(ac::session_key));
    return outcome;
}

Result<std::optional<std::string>> read_file(const fs::path& path) {
    if (!path.is_absolute() || ac::detail::has_dotdot(path)) return tessalo::fail("本机配置路径无效");
    for (fs::path current = path;; current = current.parent_path()) {
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) return tessalo::fail(os_error(errno));
        } else if (S_ISLNK(st.st_mode)) {
            return tessalo::fail("配置目录包含链接或重定向，请联系支持");
        }
        if (!current.has_relative_path()) break;
    }
    // A regular file of the current user (never a FIFO, never waited on), read only when
    // within the limit.
    int err = 0;
    auto bytes = tessalo::read_checked(path, {.max_bytes = max_state_file, .refuse_links = true, .require_owner = true}, &err);
    if (!bytes) {
        if (err == ENOENT) return std::optional<std::string>{};
        if (err == EFBIG) return tessalo::fail("本机配置过大，请联系支持");
        return tessalo::fail(std::move(bytes.error()));
    }
    return std::optional<std::string>(std::move(*bytes));
}

}  // namespace credentials::account
