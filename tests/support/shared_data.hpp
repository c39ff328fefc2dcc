#pragma once
// Where the shared test data (toml-test corpus, Codex catalog) lies.

#include <filesystem>

namespace testsupport {

/// The shared data folder: TESSALO_SHARED_DIR when it exists, else the nearest "shared"
/// folder holding "testdata" beside the source tree or one of its parents (work trees
/// live one level deeper than the main checkout).
[[nodiscard]] std::filesystem::path shared_dir();

}  // namespace testsupport
