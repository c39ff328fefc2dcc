#pragma once
// Opening one remote folder in the Zed editor.
//
// Zed is started through its command-line tool `zed` (the dev tool folder, then `PATH`)
// with the flag of the chosen strategy, else through `open -a` and the first installed Zed
// application. The manager never waits for Zed: a successful start is all it reports. A
// project whose start succeeded is remembered in the project registry unless the payload
// says "remember": false.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/json/json.hpp"
#include "tessalo/core/settings/zed_open_strategy.hpp"
#include "tessalo/data/zed_remote/zed_remote_target.hpp"

namespace zed_remote {

/// The payload's "strategy" read as a `settings::ZedOpenStrategy`; missing or undecodable gives
/// "addToFocusedWorkspace".
[[nodiscard]] settings::ZedOpenStrategy zed_open_strategy_from_payload(const json::Value& payload);

/// The `zed` tool: the dev tool folder's entry, else the first executable `zed` on `PATH`,
/// else the first regular file `zed` on `PATH` (which then fails to start and says why);
/// the empty text when there is none.
[[nodiscard]] std::string find_zed_cli_path();

/// "Zed.app", "Zed Preview.app" and "Zed Nightly.app" under each Applications root, in
/// that order (`platform::Tools::applications_roots`, the roots searched for the Codex app).
[[nodiscard]] std::vector<std::filesystem::path> candidate_zed_app_paths();

/// The strategy's flag ("-a", "-r", "-n", none for "default"), then the URL.
[[nodiscard]] std::vector<std::string> zed_cli_args_for_strategy(settings::ZedOpenStrategy strategy,
                                                                 std::string_view url);

/// Starts Zed with the URL and leaves it running.
[[nodiscard]] ZedResult<void> launch_zed_url_with_strategy(std::string_view url, settings::ZedOpenStrategy strategy);

/// The whole open: target, path, URL, launch, remember. Never fails: answers
/// {"status": "ok", "url", "strategy"} or {"status": "failed", "message"}.
[[nodiscard]] json::Value open_zed_remote(const json::Value& payload);

}  // namespace zed_remote
