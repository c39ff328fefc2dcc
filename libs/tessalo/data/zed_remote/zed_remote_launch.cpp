#include "tessalo/data/zed_remote/zed_remote_launch.hpp"

#include <cerrno>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/data/zed_remote/zed_remote_registry.hpp"

namespace zed_remote {
namespace {

constexpr std::string_view NOT_INSTALLED = "Zed CLI is not installed or not available on PATH";

ZedResult<void> start(const std::filesystem::path& program, const std::vector<std::string>& args) {
    auto started = platform::process::spawn_detached(program, args);
    if (!started) {
        std::string outer = tessalo::cat(LAUNCH_FAILED, started.error().innermost());
        return tessalo::fail(std::move(started.error()).context(std::move(outer)));
    }
    return {};
}

json::Value failure(const tessalo::Error& error) {
    json::Value out = json::Value::object();
    out["status"] = "failed";
    out["message"] = error.message();
    return out;
}

}  // namespace

settings::ZedOpenStrategy zed_open_strategy_from_payload(const json::Value& payload) {
    const json::Value* value = member(payload, "strategy");
    if (value == nullptr) return settings::ZedOpenStrategy::add_to_focused_workspace;
    auto strategy = settings::read_zed_open_strategy(*value);
    return strategy ? *strategy : settings::ZedOpenStrategy::add_to_focused_workspace;
}

std::string find_zed_cli_path() {
    if (auto found = platform::Tools::current().find(platform::Tool::zed)) return utf8::lossy_path(*found);
    auto search = platform::env::get("PATH");
    if (!search) return {};
    // A `zed` that is there but cannot be run is still the one the user installed: it is
    // chosen, and its start fails with the system's reason instead of a silent fallback.
    std::string_view rest = *search;
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty()) continue;
        const auto candidate = std::filesystem::path(std::string(dir)) / "zed";
        std::error_code ec;  // links followed; anything but a regular file gives nothing
        if (std::filesystem::is_regular_file(candidate, ec)) return utf8::lossy_path(candidate);
    }
    return {};
}

std::vector<std::filesystem::path> candidate_zed_app_paths() {
    std::vector<std::filesystem::path> out;
    const auto tools = platform::Tools::current();
    for (const auto& root : tools.applications_roots()) {
        for (const char* name : {"Zed.app", "Zed Preview.app", "Zed Nightly.app"}) out.push_back(root / name);
    }
    return out;
}

std::vector<std::string> zed_cli_args_for_strategy(settings::ZedOpenStrategy strategy, std::string_view url) {
    std::vector<std::string> out;
    switch (strategy) {
        case settings::ZedOpenStrategy::add_to_focused_workspace: out.emplace_back("-a"); break;
        case settings::ZedOpenStrategy::reuse_window: out.emplace_back("-r"); break;
        case settings::ZedOpenStrategy::new_window: out.emplace_back("-n"); break;
        case settings::ZedOpenStrategy::default_strategy: break;
    }
    out.emplace_back(url);
    return out;
}

ZedResult<void> launch_zed_url_with_strategy(std::string_view url, settings::ZedOpenStrategy strategy) {
    if (const std::string cli = find_zed_cli_path(); !cli.empty())
        return start(std::filesystem::path(cli), zed_cli_args_for_strategy(strategy, url));
    for (const auto& app : candidate_zed_app_paths()) {
        std::error_code ec;
        if (!std::filesystem::exists(app, ec)) continue;
        // The strategy plays no part here: `open` hands the URL to the application.
        auto open = platform::Tools::current().find(platform::Tool::open);
        if (!open) return tessalo::fail(tessalo::cat(LAUNCH_FAILED, tessalo::os_error_text(ENOENT)));
        return start(*open, {"-a", utf8::lossy_path(app), std::string(url)});
    }
    return tessalo::fail(std::string(NOT_INSTALLED));
}

json::Value open_zed_remote(const json::Value& payload) {
    const auto strategy = zed_open_strategy_from_payload(payload);
    auto target = target_from_payload(payload);
    if (!target) return failure(target.error());
    const std::string path = string_value(payload, "path");
    auto url = build_zed_remote_url(*target, path);
    if (!url) return failure(url.error());
    if (auto launched = launch_zed_url_with_strategy(*url, strategy); !launched) return failure(launched.error());
    const json::Value* remember = member(payload, "remember");
    if (!(remember != nullptr && remember->is_boolean() && !remember->get<bool>())) {
        // A registry that cannot be updated does not undo the open: Zed is already running.
        (void)registry::remember_zed_remote_project(payload, *target, *url);
    }
    json::Value out = json::Value::object();
    out["status"] = "ok";
    out["url"] = *url;
    out["strategy"] = std::string(settings::to_string(strategy));
    return out;
}

}  // namespace zed_remote
