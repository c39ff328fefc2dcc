#pragma once
// Test data kept in the repository (tests/data): the public toml-test corpus and the
// Codex command-line tool's bundled model catalog, each with its licence or source note.

#include <filesystem>

namespace testsupport {

/// The folder tests/data of the source tree.
[[nodiscard]] std::filesystem::path test_data_dir();

}  // namespace testsupport
