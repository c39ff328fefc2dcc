#pragma once
// The payload of the five watcher commands.

#include "json/json.hpp"

namespace commands {

/// {"enabled": <flag cannot be examined>, "disabled_flag": "<flag path, lossy UTF-8>"}
/// for the flag as it is at the time of the call.
[[nodiscard]] json::Value watcher_payload();

}  // namespace commands
