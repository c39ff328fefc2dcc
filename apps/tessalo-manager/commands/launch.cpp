// Launching the Codex app with the cloud configuration, and choosing which app to use.

#include "bridge/command_table.hpp"
#include "launch/launch.hpp"

namespace {

bridge::Answer launch_macos_codex(bridge::Call& call) {
    auto model = call.string_arg("model");
    if (!model) return bridge::reject(model.error());
    return bridge::answer(launch::launch_macos_codex(*model));
}

bridge::Answer select_macos_codex(bridge::Call& call) {
    auto path = call.string_arg("path");
    if (!path) return bridge::reject(path.error());
    return bridge::answer(launch::select_macos_codex(*path));
}

const bridge::Registrar registrar{{
    {"launch_macos_codex", bridge::Exec::async_blocking, launch_macos_codex},
    {"select_macos_codex", bridge::Exec::async, select_macos_codex},
}};

}  // namespace
