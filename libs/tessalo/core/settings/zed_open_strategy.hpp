#pragma once
// How a Zed remote project is opened (stored in the settings as `zedRemoteOpenStrategy`).

#include <cstdint>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace settings {

enum class ZedOpenStrategy : std::uint8_t {
    add_to_focused_workspace,
    reuse_window,
    new_window,
    default_strategy,  ///< the variant named "default", not the settings record's default
};

/// "addToFocusedWorkspace", "reuseWindow", "newWindow" or "default".
[[nodiscard]] std::string_view to_string(ZedOpenStrategy value);
/// The exact name of a variant (case-sensitive, untrimmed), as a string or as a one-member
/// object {"<name>": null}; anything else fails.
[[nodiscard]] tessalo::Result<ZedOpenStrategy> read_zed_open_strategy(const json::Value& value);

}  // namespace settings
