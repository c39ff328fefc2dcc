#pragma once
// The practice-project installer packages: Markdown files the user saves and hands to
// Codex, whose embedded Python installer creates one (or all) of 20 practice projects.
//
// The projects are listed once, in data/practice_projects.json: that list is the catalogue
// the console shows (embedded as it is), and the packages are generated from it and from
// content/ at build time. A package's id is its catalogue path without "downloads/" and
// ".md" ("project-01" .. "project-20", "all-projects").

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/practice_installers/package_table.hpp"
#include "tessalo/core/runtime/runtime.hpp"

namespace practice_installers {

using detail::PackageRow;

/// One save at a time in the process, from its start to its answer (dialog included).
extern runtime::FifoLock SAVE_LOCK;  // NOLINT(readability-identifier-naming): the name other modules use

/// The package of `id` (compared exactly), or "安装包不存在，请重新选择项目。".
[[nodiscard]] tessalo::Result<PackageRow> installer_asset(std::string_view id);
/// Every package, in table order.
[[nodiscard]] const std::array<PackageRow, 21>& installer_assets();
/// The embedded catalogue, parsed (member order kept); "安装包信息暂时无法加载，请重试。".
[[nodiscard]] tessalo::Result<json::Value> installer_manifest();
/// The install request of `id`: the bundle's for "all-projects", else the project whose path
/// is "downloads/<id>.md". Errors: "安装包信息暂时无法加载，请重试。" (no such entry),
/// "安装话术暂时无法加载，请重试。" (a blank or missing prompt).
[[nodiscard]] tessalo::Result<std::string> prompt_from_manifest(const json::Value& manifest, std::string_view id);
/// The catalogue with every `prompt` (projects and bundle) set to "".
[[nodiscard]] tessalo::Result<json::Value> catalog_without_prompts(const json::Value& manifest);
/// Creates `path` (absolute, extension exactly "md") as a new file holding `bytes`, flushed
/// to disk; never replaces anything that is there.
[[nodiscard]] tessalo::Result<void> save_new_installer(const std::filesystem::path& path, std::string_view bytes);

/// Whether the user saved the installer or cancelled the dialog; written "saved" or "cancelled".
enum class SaveStatus : std::uint8_t { saved, cancelled };
[[nodiscard]] std::string_view to_string(SaveStatus status);

/// The answer of a save.
struct SaveInstallerResult {
    SaveStatus status = SaveStatus::saved;
    bool image_skill_ready = false;
    [[nodiscard]] json::Value to_json() const;
};

/// The catalogue answer and the install request answer (errors are the rejection texts).
[[nodiscard]] tessalo::Result<json::Value> catalog_answer();
[[nodiscard]] tessalo::Result<std::string> prompt_answer(std::string_view id);

/// Where the user chose to save: a path or a URL as the dialog handed it back; none when the
/// dialog closed without a choice; an error when no dialog can be shown. Runs on the
/// blocking pool and may wait for the user.
using ChooseLocation = std::function<tessalo::Result<std::optional<std::string>>(const PackageRow& package)>;
/// Installs the image skill for the packages that need it; true when it is installed, ready
/// and supported.
using PrepareImageSkill = std::function<tessalo::Result<bool>()>;

/// The whole save: the save lock, the package, the location, then under the account lock
/// the checks, the image skill (project-02 and all-projects) and the write. Errors are the
/// rejection texts.
[[nodiscard]] tessalo::Result<SaveInstallerResult> save_installer(std::string_view id, const ChooseLocation& choose,
                                                                  const PrepareImageSkill& prepare_image_skill);

/// The image skill installed into the default Codex home (the real `PrepareImageSkill`).
[[nodiscard]] tessalo::Result<bool> install_image_skill_to_default_home();

}  // namespace practice_installers
