#include "tessalo/core/image_skill/cli.hpp"

#include <unistd.h>

#include <memory>

#include "tessalo/core/codex_home/codex_home.hpp"
#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/core/image_skill/files.hpp"
#include "tessalo/core/image_skill/generation.hpp"
#include "tessalo/core/image_skill/options.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace image_skill::runtime {
namespace fs = std::filesystem;

namespace {

CliOutcome stop_object(const std::optional<fs::path>& recovery_directory) {
    json::Writer w;
    w.begin_object();
    w.key("state").string("stopped");
    w.key("complete").boolean(false);
    w.key("recovery_directory");
    // A folder name that is not UTF-8 cannot be JSON text: it is shown with U+FFFD.
    if (recovery_directory) w.string(utf8::lossy_path(*recovery_directory));
    else w.null();
    w.key("message").string(k_stop_message);
    w.end_object();
    return {w.take(), 1};
}

CliOutcome summary_outcome(const Summary& summary) {
    auto line = summary_json(summary);
    if (!line) return stop_object(summary.recovery_directory);
    return {std::move(*line), summary.complete ? 0 : 1};
}

// After an error with a known recovery folder: release the folder, then report what it
// holds without sending, decoding or writing anything.
CliOutcome stop_report(const fs::path& folder, std::unique_ptr<tessalo::FileLock>& lock) {
    lock.reset();
    auto manifest = json_file(folder / "result.json");
    if (!manifest) return stop_object(folder);
    auto scanned = recover(folder, *manifest, nullptr);
    if (!scanned) return stop_object(folder);
    scanned->state = "stopped";
    scanned->complete = false;
    return summary_outcome(*scanned);
}

CliOutcome ready_object(const Capability& capability) {
    json::Writer w;
    w.begin_object();
    w.key("state").string("ready");
    w.key("models").begin_array();
    for (const auto& model : capability.models) w.string(model);
    w.end_array();
    w.key("format").string(capability.format);
    w.end_object();
    return {w.take(), 0};
}

}  // namespace

CliOutcome run_cli(const std::vector<std::string>& args, const CliDeps& deps) {
    const auto options = parse_options(args);
    if (!options || !check_modes(*options)) return stop_object(std::nullopt);
    if (!local_preflight()) return stop_object(std::nullopt);

    if (options->install) {
        auto state = deps.install(codex_home::default_codex_home_dir());
        if (!state) return stop_object(std::nullopt);
        return {json::write_compact(state->to_json()), 0};
    }
    if (options->check && options->local_only) return {R"({"state":"local_ready"})", 0};

    SystemCurl system_curl;
    Http& transport = deps.transport ? *deps.transport : system_curl;

    if (options->resume) {
        const fs::path folder = *options->resume;
        if (!ensure_unlinked(folder)) return stop_object(std::nullopt);
        auto lock = lock_directory(folder);
        if (!lock) return stop_object(std::nullopt);
        auto summary = resume(folder, transport, deps.loader);
        if (!summary) return stop_report(folder, *lock);
        return summary_outcome(*summary);
    }

    auto checked = check_capability(transport, deps.loader);
    if (!checked) return stop_object(std::nullopt);
    if (options->check) return ready_object(checked->capability);

    auto output = prepare_output_directory(options->output_directory);
    if (!output) return stop_object(std::nullopt);
    const fs::path folder = *output / ("image-" + tessalo::new_uuid_v4());
    if (!private_dir(folder)) return stop_object(std::nullopt);
    std::unique_ptr<tessalo::FileLock> lock;
    auto locked = lock_directory(folder);
    if (!locked) return stop_report(folder, lock);
    lock = std::move(*locked);
    CheckedHttp http(checked->connection, transport, deps.loader);
    auto summary = generate(*options, folder, checked->connection, checked->capability, http, deps.loader);
    if (!summary) return stop_report(folder, lock);
    return summary_outcome(*summary);
}

int cli(const std::vector<std::string>& args) {
    CliOutcome outcome;
    try {
        outcome = run_cli(args);
    } catch (...) {
        // Nothing may reach standard error; an unexpected failure still ends in the stop object.
        outcome = CliOutcome{std::string(R"({"state":"stopped","complete":false,"recovery_directory":null,"message":")") +
                                 std::string(k_stop_message) + "\"}",
                             1};
    }
    outcome.line.push_back('\n');
    (void)tessalo::write_all(STDOUT_FILENO, outcome.line);
    return outcome.exit_code;
}

}  // namespace image_skill::runtime
