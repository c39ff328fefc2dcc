#pragma once
// A fake Codex command-line tool inside a fixture app bundle (make_codex_app's):
// <dir>/Codex.app/Contents/Resources/codex, a shell script that answers "--version" and
// "debug models --bundled" and appends one line per run to a log file beside the bundle.

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

struct FakeCodexCli {
    std::string version_output = "codex-cli 0.160.0";
    /// Printed for "debug models --bundled"; none prints the shared real Codex catalog.
    std::optional<std::string> catalog;
    /// Exit code of the catalog run.
    int catalog_exit = 0;
    /// Seconds the catalog run sleeps before answering (0: none).
    int catalog_sleep_seconds = 0;
    /// When set, the catalog run prints this many bytes of "a" instead of a catalog.
    std::optional<std::size_t> catalog_filler_bytes;
    /// The catalog run appends a line to the tool file itself (an update in place).
    bool changes_itself = false;
};

/// Writes the bundle under `dir` and answers the bundle's path (".../Codex.app").
std::filesystem::path make_fake_codex_app(const std::filesystem::path& dir, const FakeCodexCli& cli);

/// The tool's path inside a bundle made by make_fake_codex_app.
std::filesystem::path fake_codex_tool(const std::filesystem::path& app);

/// Number of runs of the tool so far (lines of its log).
int fake_codex_runs(const std::filesystem::path& app);

}  // namespace testsupport
