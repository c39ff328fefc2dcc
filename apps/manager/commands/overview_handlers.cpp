// The overview of the installation, gathered on the blocking pool.

#include "manager/commands/overview_handlers.hpp"

#include "tessalo/core/overview/overview.hpp"
#include "tessalo/core/runtime/runtime.hpp"

namespace handlers {

bridge::Answer load_overview(bridge::Call&) {
    std::optional<overview::OverviewSnapshot> snapshot;
    try {
        snapshot = runtime::spawn_blocking([] { return overview::load_overview_payload(); }).get();
    } catch (...) {
        return bridge::answer(commands::failed("概览后台任务失败。", overview::overview_payload(std::nullopt)));
    }
    return bridge::answer(commands::ok("概览已加载。", overview::overview_payload(snapshot)));
}

}  // namespace handlers
