// The practice-package commands: thin glue between the bridge and practice_installer/.
// The save's dialog runs on the shell's main thread; the body waits for it on the
// blocking pool.

#include "manager/commands/practice_installers_commands.hpp"

#include <future>
#include <memory>

#include "tessalo/platform/shell.hpp"
#include "tessalo/core/practice_installers/practice_installers.hpp"

namespace handlers {
namespace {

std::optional<std::string> account_arg_error(const bridge::Call& call) {
    auto account = call.optional_string_arg("accountId");
    if (!account) return account.error();
    return std::nullopt;
}

/// Shows the save dialog on the main thread and waits for the answer.
practice_installers::ChooseLocation save_dialog(platform::Shell* shell) {
    return [shell](const practice_installers::PackageRow& package) -> tessalo::Result<std::optional<std::string>> {
        if (shell == nullptr) return tessalo::fail("安装包保存未完成，请重试。");
        platform::DialogSpec spec;
        spec.kind = platform::DialogKind::save;
        spec.title = "保存实战项目安装包";
        spec.default_path = std::string(package.filename);
        spec.filters.push_back({"Markdown 安装包", {"md"}});
        auto answer = std::make_shared<std::promise<platform::DialogAnswer>>();
        auto future = answer->get_future();
        shell->post([shell, spec, answer] {
            shell->show_dialog(spec, [answer](platform::DialogAnswer a) { answer->set_value(std::move(a)); });
        });
        platform::DialogAnswer chosen = future.get();
        if (chosen.paths.empty()) return std::optional<std::string>();
        return std::optional<std::string>(chosen.paths.front());
    };
}

}  // namespace

bridge::Answer practice_installer_catalog(bridge::Call& call) {
    if (auto bad = account_arg_error(call)) return bridge::reject(*bad);
    auto catalog = practice_installers::catalog_answer();
    if (!catalog) return bridge::reject(catalog.error().message());
    return bridge::bare(*catalog);
}

bridge::Answer practice_installer_prompt(bridge::Call& call) {
    auto id = call.string_arg("installerId");
    if (!id) return bridge::reject(id.error());
    if (auto bad = account_arg_error(call)) return bridge::reject(*bad);
    auto prompt = practice_installers::prompt_answer(*id);
    if (!prompt) return bridge::reject(prompt.error().message());
    return bridge::bare(json::Value(*prompt));
}

bridge::Answer save_practice_installer(bridge::Call& call) {
    auto id = call.string_arg("installerId");
    if (!id) return bridge::reject(id.error());
    if (auto bad = account_arg_error(call)) return bridge::reject(*bad);
    auto saved = practice_installers::save_installer(*id, save_dialog(call.shell()),
                                                     practice_installers::install_image_skill_to_default_home);
    if (!saved) return bridge::reject(saved.error().message());
    return bridge::bare(saved->to_json());
}

}  // namespace handlers
