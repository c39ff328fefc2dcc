#pragma once
// Runs the built tessalo-invoke as the console's tooling does, with a private HOME.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace testsupport {

/// Runs `tessalo-invoke <args...>` with the test's environment, HOME set to `home`,
/// CODEX_HOME removed, and `extra` variables added or replaced. `out` holds the answer
/// without the line feed that ends it.
platform::process::Output run_invoke(const std::vector<std::string>& args, const std::filesystem::path& home,
                                     const std::map<std::string, std::string>& extra = {},
                                     const std::string& input = {});

}  // namespace testsupport
