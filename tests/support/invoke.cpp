#include "support/invoke.hpp"

#include <gtest/gtest.h>

#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"

namespace testsupport {

InvokeResult run_invoke(const std::vector<std::string>& args, const std::filesystem::path& home, const std::string& input) {
    return run_invoke_env(args, home, {}, input);
}

InvokeResult run_invoke_env(const std::vector<std::string>& args, const std::filesystem::path& home,
                            const std::map<std::string, std::string>& extra, const std::string& input) {
    auto vars = platform::env::all();
    vars.erase("CODEX_HOME");
    vars.erase("XDG_CONFIG_HOME");
    vars.erase("XDG_DATA_HOME");
    vars["HOME"] = home.string();
    for (const auto& [k, v] : extra) vars[k] = v;
    platform::process::Options options;
    options.environment.emplace();
    for (const auto& [k, v] : vars) options.environment->push_back(k + "=" + v);
    options.deadline = std::chrono::seconds(60);
    options.stdin_data = input;
    auto out = platform::process::run(TESSALO_BINARY_DIR "/bin/tessalo-invoke", args, options);
    if (!out) {
        ADD_FAILURE() << out.error().full();
        return {};
    }
    if (out->timed_out) ADD_FAILURE() << "tessalo-invoke did not finish";
    InvokeResult result;
    result.exit_code = out->exit_code >= 0 ? out->exit_code : 128 + out->term_signal;
    result.out = std::move(out->out);
    result.err = std::move(out->err);
    return result;
}

}  // namespace testsupport
