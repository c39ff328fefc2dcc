#pragma once
// Where the outside Codex product keeps its files (the Codex home), and the user's home
// directory that the default Codex home hangs off.

#include <filesystem>
#include <optional>

namespace codex_home {

/// The user's home: `HOME` when set and not empty, else the home of the current user's
/// entry in the user database; none when neither gives one.
[[nodiscard]] std::optional<std::filesystem::path> user_home_dir();

/// The Codex home: `CODEX_HOME` when it is set, not blank and names an existing directory
/// (links followed), used exactly as given; otherwise `.codex` in the user's home (the
/// relative `.codex` without a home). Never fails.
[[nodiscard]] std::filesystem::path default_codex_home_dir();

}  // namespace codex_home
