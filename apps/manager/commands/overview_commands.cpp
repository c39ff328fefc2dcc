// The overview of the installation, gathered on the blocking pool.

#include "manager/commands/overview_commands.hpp"

#include "manager/protocol/answers.hpp"
#include "tessalo/core/overview/overview.hpp"
#include "tessalo/core/runtime/runtime.hpp"

namespace handlers {

bridge::Answer load_overview(bridge::Call&) {
    std::optional<overview::OverviewSnapshot> snapshot;
    try {
        snapshot = runtime::spawn_blocking([] { return overview::load_overview_payload(); }).get();
    } catch (...) {
        return bridge::answer(commands::failed("概览后台任务失败。", answers::to_json(overview::overview_of(std::nullopt))));
    }
    return bridge::answer(commands::ok("概览已加载。", answers::to_json(overview::overview_of(snapshot))));
}

}  // namespace handlers
