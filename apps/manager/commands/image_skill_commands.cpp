// The image skill's bridge commands: install it into the Codex home, and read its status.
// Both answer the bare `ImageSkillState`; their failures reject the call with one fixed
// text each (the specific reason reaches the user through the command line's install).

#include "manager/commands/image_skill_commands.hpp"

#include "tessalo/core/codex_home/codex_home.hpp"
#include "tessalo/core/account_lock/account_lock.hpp"
#include "tessalo/core/image_skill/install.hpp"

namespace handlers {

bridge::Answer install_image_skill(bridge::Call&) {
    try {
        const auto guard = account_lock::lock_macos_account();
        auto state = image_skill::install_to_home(codex_home::default_codex_home_dir());
        if (!state) return bridge::reject("生图技能安装或组件检查未完成，请检查现有技能和系统组件");
        return bridge::bare(state->to_json());
    } catch (...) {
        return bridge::reject("生图技能安装未完成，请重试");
    }
}

bridge::Answer image_skill_status(bridge::Call&) {
    try {
        auto state = image_skill::status_from_home(codex_home::default_codex_home_dir());
        if (!state) return bridge::reject("生图技能状态读取失败，请重试");
        return bridge::bare(state->to_json());
    } catch (...) {
        return bridge::reject("生图技能状态读取失败，请重试");
    }
}

}  // namespace handlers
