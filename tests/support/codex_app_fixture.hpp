#pragma once
// Builders for Codex app bundles and fake outside tools.
//
//   auto app = testsupport::make_codex_app(dir / "Codex.app");          // a valid bundle
//   testsupport::write_tool(tools, "lipo", "echo 'x86_64 arm64'");      // a fake tool
//   testsupport::ToolsOverride guard(tools, {roots...});                // platform::Tools for the test

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/platform/tools.hpp"

namespace testsupport {

struct CodexAppSpec {
    std::optional<std::string> identifier = "com.openai.codex";
    std::optional<std::string> short_version = "26.1.0";
    std::optional<std::string> bundle_version = "2601";
    std::optional<std::string> executable = "Codex";
    std::optional<std::string> minimum_system;
    /// Write "CFBundleIdentifier" as a number instead of a string.
    bool numeric_identifier = false;
    /// Binary encoding instead of XML.
    bool binary_plist = false;
    /// Put the fake Codex program in place as Contents/MacOS/<executable>.
    bool with_executable = true;
};

/// The compiled fake Codex program.
[[nodiscard]] std::filesystem::path fake_codex_binary();

/// Writes an Info.plist holding the keys `spec` sets.
void write_info_plist(const std::filesystem::path& file, const CodexAppSpec& spec);

/// Builds `bundle` (a folder ending in ".app"): Contents/Info.plist, Contents/MacOS/<exe>
/// (a copy of the fake Codex program, mode 0755) and Contents/Resources/codex.
std::filesystem::path make_codex_app(const std::filesystem::path& bundle, const CodexAppSpec& spec = {});

/// The Linux package's install root (`/usr/lib/chatgpt`'s shape).
struct LinuxCodexAppSpec {
    std::string brand = "chatgpt";
    std::string version = "26.915.31945";
    /// Replaces the whole metadata file's text (brand and version then unused).
    std::optional<std::string> metadata_text;
    /// Leave `resources/linux-package-metadata.json` out.
    bool with_metadata = true;
    /// Put the fake Codex program in place as `ChatGPT`.
    bool with_executable = true;
};

/// Builds `root`: `ChatGPT` (a copy of the compiled fake Codex program, 0755), the
/// `codex-launcher` script beside it, `resources/linux-package-metadata.json` and
/// `resources/codex`, a command-line tool answering "--version" (codex-cli 0.160.0) and
/// "debug models --bundled" (the shared real Codex catalog).
std::filesystem::path make_linux_codex_app(const std::filesystem::path& root, const LinuxCodexAppSpec& spec = {});

/// Rewrites the ELF header of `file` so it names a machine other than this one.
void set_foreign_elf_machine(const std::filesystem::path& file);

/// Writes `dir/name` as a /bin/sh script with `body`, mode 0755.
void write_tool(const std::filesystem::path& dir, const std::string& name, const std::string& body);

/// Replaces platform::Tools for the test's lifetime: the fake tool folder, the Applications
/// roots and (optionally) short activation timings.
class ToolsOverride {
public:
    ToolsOverride(const std::filesystem::path& tool_dir, std::vector<std::filesystem::path> roots,
                  std::optional<platform::Timings> timings = std::nullopt);
    ~ToolsOverride();
    ToolsOverride(const ToolsOverride&) = delete;
    ToolsOverride& operator=(const ToolsOverride&) = delete;
};

}  // namespace testsupport
