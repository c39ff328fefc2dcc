#pragma once
// Runs the built tessalo-invoke with a private HOME, as the console's test tooling does.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct InvokeResult {
    int exit_code = -1;
    /// Standard output as printed (the answer followed by a line feed).
    std::string out;
    std::string err;
    /// `out` without the line feed that ends the answer.
    [[nodiscard]] std::string answer() const { return out.ends_with('\n') ? out.substr(0, out.size() - 1) : out; }
};

/// tessalo-invoke with `args`, HOME set to `home` (CODEX_HOME and XDG_CONFIG_HOME unset), `input` on stdin.
/// Gives up (and kills it) after 60 seconds.
InvokeResult run_invoke(const std::vector<std::string>& args, const std::filesystem::path& home,
                        const std::string& input = {});

/// The same with `extra` environment variables added or replaced (dev hooks, CODEX_HOME).
InvokeResult run_invoke_env(const std::vector<std::string>& args, const std::filesystem::path& home,
                            const std::map<std::string, std::string>& extra, const std::string& input = {});

}  // namespace testsupport
