#pragma once
// The Codex skill "pellory-image" in `skills/pellory-image` of a Codex home: its install
// (or update) and its status.
//
// The skill is three embedded texts (`SKILL.md`, `agents/openai.yaml`,
// `scripts/generate_image.sh`), the runtime record `.assistant-runtime.json` naming the
// manager executable the script starts with "--image-skill", the commit mark
// `.assistant-manifest.json` (the digest of every file it wrote, written last) and the
// lock file `.install.lock`. Before anything is written the install proves that the
// running executable belongs to an intact manager application bundle owned by the user or
// by the system, and it never overwrites a folder it did not write or that the user
// changed: every file on disk must equal the new text or the digest its manifest recorded.
// `.install.lock` serialises installs across processes (the window application, the
// command-line mode, the practice-package save); a second install fails at once.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace image_skill {

/// The installed skill's source and version, as `.assistant-manifest.json` records them.
inline constexpr std::string_view k_manifest_source = "pellory-assistant-embedded";
inline constexpr std::string_view k_manifest_version = "1.1.1-macos.1";
/// The manager's own executable name and bundle identifier.
inline constexpr std::string_view k_manager_executable = "PelloryAssistantManager";
inline constexpr std::string_view k_manager_bundle_identifier = "com.quenby.pelloryassistant.manager";

/// What a status or an install answers; one of three states:
///   not installed  false false "安装生图技能后可复制指令"
///   needs repair   true  false "生图技能需要修复系统组件"
///   ready          true  true  "生图技能已安装；首次运行核对当前服务规格"
struct ImageSkillState {
    bool installed = false;
    bool ready = false;
    bool supported = true;
    std::string message;

    [[nodiscard]] static ImageSkillState not_installed();
    [[nodiscard]] static ImageSkillState needs_repair();
    [[nodiscard]] static ImageSkillState ready_state();
    /// {"installed","ready","supported","message"} in this order.
    [[nodiscard]] json::Value to_json() const;
    friend bool operator==(const ImageSkillState&, const ImageSkillState&) = default;
};

/// `.assistant-manifest.json`: file names ("/" separators) to the SHA-256 of the bytes
/// written, in byte order of the names.
struct InstalledManifest {
    std::string source;
    std::string version;
    std::map<std::string, std::string> files;
};

/// One file of the install list: its name relative to the skill folder and its bytes.
using SkillFile = std::pair<std::string, std::string>;

/// The skill folder of a Codex home: `skills/pellory-image`.
[[nodiscard]] std::filesystem::path skill_dir(const std::filesystem::path& codex_home);
/// The three embedded texts, in install order.
[[nodiscard]] std::vector<SkillFile> embedded_files();
/// The runtime record for the executable `helper`: {"helper":"<path>"}, compact.
[[nodiscard]] tessalo::Result<std::string> runtime_record(const std::filesystem::path& helper);

/// Pretty two-space JSON, no final line feed.
[[nodiscard]] std::string installed_manifest_text(const InstalledManifest& manifest);
/// All three fields required, others ignored, a repeated field refused.
[[nodiscard]] tessalo::Result<InstalledManifest> parse_installed_manifest(std::string_view text);

/// Checks that `exe` is the executable of an intact manager bundle: an absolute path
/// without links, owned by root or the effective user, not writable by group or others,
/// named ".../<name>.app/Contents/MacOS/PelloryAssistantManager", with the manager's
/// identity in `Contents/Info.plist`, and, where `codesign` exists on this machine, a
/// strict deep signature check (skipped, and logged once per process, where it does not).
[[nodiscard]] tessalo::Result<void> validate_helper(const std::filesystem::path& exe);

/// Installs or updates the skill in `codex_home` for the running executable (made
/// canonical and checked with `validate_helper` before anything is touched). Answers the
/// ready state, or an error whose message is one of the skill's Chinese texts (for
/// instance "现有生图技能被修改，请保留后手动处理" or "生图技能正在安装，请稍后重试"); a refused
/// install writes nothing beyond creating the folder and its lock file. Callers that
/// install the skill as part of something else (the practice-package save) call this.
[[nodiscard]] tessalo::Result<ImageSkillState> install_to_home(const std::filesystem::path& codex_home);

/// `install_to_home` for the executable `helper` instead of the running one (tests).
[[nodiscard]] tessalo::Result<ImageSkillState> install_to_home_for(const std::filesystem::path& codex_home,
                                                                   const std::filesystem::path& helper);

/// Writes `files` (after the lock, the manifest and the entry and content checks) and then
/// the new manifest.
[[nodiscard]] tessalo::Result<void> install_files_to_home(const std::filesystem::path& codex_home,
                                                          const std::vector<SkillFile>& files);

/// Reads back whether the skill is installed and usable. Its only errors come from the
/// path guard on the skill folder and the manifest path; everything else is a state.
[[nodiscard]] tessalo::Result<ImageSkillState> status_from_home(const std::filesystem::path& codex_home);

}  // namespace image_skill
