#pragma once
// How a Zed remote project is opened (stored in the settings as `zedRemoteOpenStrategy`).

#include <array>
#include <cstdint>
#include <string_view>

namespace zed {

enum class ZedOpenStrategy : std::uint8_t {
    add_to_focused_workspace,
    reuse_window,
    new_window,
    default_strategy,  ///< the variant named "default", not the settings record's default
};

/// The stored names of the variants, in declaration order. The settings record reads the
/// stored value against this list (exact, case-sensitive, untrimmed).
inline constexpr std::array<std::string_view, 4> k_zed_open_strategy_names{"addToFocusedWorkspace", "reuseWindow",
                                                                           "newWindow", "default"};

/// "addToFocusedWorkspace", "reuseWindow", "newWindow" or "default".
[[nodiscard]] std::string_view to_string(ZedOpenStrategy value);

}  // namespace zed
