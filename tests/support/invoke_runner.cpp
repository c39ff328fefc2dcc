#include "support/invoke_runner.hpp"

#include "platform/env.hpp"

namespace testsupport {

platform::process::Output run_invoke(const std::vector<std::string>& args, const std::filesystem::path& home,
                                     const std::map<std::string, std::string>& extra, const std::string& input) {
    auto vars = platform::env::all();
    vars.erase("CODEX_HOME");
    vars["HOME"] = home.string();
    for (const auto& [k, v] : extra) vars[k] = v;
    platform::process::Options options;
    options.environment.emplace();
    for (const auto& [k, v] : vars) options.environment->push_back(k + "=" + v);
    options.deadline = std::chrono::seconds(60);
    if (!input.empty()) options.stdin_data = input;
    auto out = platform::process::run(TESSALO_BINARY_DIR "/bin/tessalo-invoke", args, options);
    if (!out) return {.exit_code = -1, .err = out.error().full()};
    // tessalo-invoke ends its answer line with a line feed; the answer itself has none.
    if (out->out.ends_with('\n')) out->out.pop_back();
    return *out;
}

}  // namespace testsupport
