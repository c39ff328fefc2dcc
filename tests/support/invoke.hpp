#pragma once
// Runs the built tessalo-invoke with a private HOME, as the console's test tooling does.

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct InvokeResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

/// tessalo-invoke with `args`, HOME set to `home` (CODEX_HOME unset), `input` on stdin.
/// Gives up (and kills it) after 20 seconds without output.
InvokeResult run_invoke(const std::vector<std::string>& args, const std::filesystem::path& home,
                        const std::string& input = {});

}  // namespace testsupport
