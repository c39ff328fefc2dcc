// The signed-in cloud account's session as the console hands it over: save, load, clear.
// All three hold ASSISTANT_ACCOUNT_LOCK for their whole work, so they never overlap a
// connection command, a launch or each other.

#include "manager/commands/assistant_session_commands.hpp"

#include "tessalo/core/codex_home/codex_home.hpp"
#include "tessalo/core/account_lock/account_lock.hpp"
#include "tessalo/core/cloud_connection/cloud_connection.hpp"
#include "tessalo/core/connection_record/connection_record.hpp"
#include "tessalo/core/credentials/assistant_account.hpp"

namespace handlers {

bridge::Answer save_assistant_session(bridge::Call& call) {
    auto session = call.value_arg("session");
    if (!session) return bridge::reject(session.error());
    auto guard = account_lock::lock_macos_account();
    auto saved = credentials::account::save_session(*session, codex_home::default_codex_home_dir(),
                                                 connection_record::pellory_connection_path(),
                                                 cloud_connection::account_cleanup());
    guard.release();
    // The underlying error is neither shown nor logged: it may quote the session.
    if (!saved) return bridge::answer(commands::failed("保存登录状态未完成，请重试或联系支持。"));
    return bridge::answer(commands::ok("助手登录态已保存。"));
}

bridge::Answer load_assistant_session(bridge::Call&) {
    auto guard = account_lock::lock_macos_account();
    auto session = credentials::account::load_session();
    guard.release();
    if (!session) return bridge::answer(commands::failed(session.error().message()));
    if (!*session) return bridge::answer(commands::ok("助手当前未保存登录态。"));
    return bridge::answer(commands::ok("助手登录态已加载。", std::move(**session)));
}

bridge::Answer clear_assistant_session(bridge::Call&) {
    auto guard = account_lock::lock_macos_account();
    auto cleared = credentials::account::clear_session(codex_home::default_codex_home_dir(),
                                                       connection_record::pellory_connection_path(),
                                                       cloud_connection::account_cleanup());
    guard.release();
    if (!cleared) return bridge::answer(commands::failed("退出未完成，请重试或联系支持。"));
    if (cleared->codex_home_elsewhere) {
        return bridge::answer(commands::ok(
            "助手登录态已清除。CODEX_HOME 指向其他目录，Pellory 连接已从当前用户默认 Codex 目录（~/.codex）移除。"));
    }
    return bridge::answer(commands::ok("助手登录态已清除。"));
}

}  // namespace handlers
