#include "tessalo/core/practice_installers/practice_installers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <future>

#include "tessalo/core/codex_home/codex_home.hpp"
#include "tessalo/core/account_lock/account_lock.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/core/image_skill/install.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/core/url/url.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/core/json/record_reader.hpp"

namespace embedded {
extern const std::string_view practice_installers_practice_projects_json;
}

namespace practice_installers {
namespace fs = std::filesystem;
using tessalo::Result;

runtime::FifoLock SAVE_LOCK;

namespace {

constexpr std::string_view kNoSuchPackage = "安装包不存在，请重新选择项目。";
constexpr std::string_view kCatalogUnavailable = "安装包信息暂时无法加载，请重试。";
constexpr std::string_view kPromptUnavailable = "安装话术暂时无法加载，请重试。";
constexpr std::string_view kAnotherSave = "另一个安装包正在保存，请完成后重试。";
constexpr std::string_view kUnusableLocation = "无法使用所选位置，请选择本机文件夹重试。";
constexpr std::string_view kNeedsMd = "请选择以 .md 结尾的安装包保存位置。";
constexpr std::string_view kExists = "该位置已有文件，请换一个文件名或保存位置重试。";
constexpr std::string_view kNotSaved = "安装包未能保存，请选择其他保存位置重试。";
constexpr std::string_view kIncomplete = "安装包未完整保存，请换一个文件名或保存位置重试。";
constexpr std::string_view kImageSkillNotReady =
    "生图技能准备未完成，安装包尚未保存。请检查现有技能和系统组件后重试。";
constexpr std::string_view kSaveDied = "安装包保存未完成，请重试。";

std::unexpected<tessalo::Error> reject(std::string_view text) { return tessalo::fail(std::string(text)); }

bool is_md_path(const fs::path& path) { return path.is_absolute() && path.extension() == ".md"; }

/// The chosen location as a path: a plain path as it is, a URL only when it is a local file
/// URL (no host, or "localhost").
Result<fs::path> location_path(const std::string& chosen) {
    if (chosen.find("://") == std::string::npos) return fs::path(chosen);
    constexpr std::string_view scheme = "file://";
    if (chosen.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), chosen.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        }))
        return reject(kUnusableLocation);
    const std::string rest = chosen.substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string::npos || rest.find_first_of("?#") != std::string::npos) return reject(kUnusableLocation);
    std::string host = rest.substr(0, slash);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!host.empty() && host != "localhost") return reject(kUnusableLocation);
    const std::string path = url::percent_decode(rest.substr(slash));
    if (path.find('\0') != std::string::npos) return reject(kUnusableLocation);
    return fs::path(path);
}

/// Runs `work` on the blocking pool and waits; a step that dies is the save's failure.
template <class F>
auto on_blocking_pool(F&& work) -> decltype(work()) {
    try {
        return runtime::spawn_blocking(std::forward<F>(work)).get();
    } catch (...) {
        return reject(kSaveDied);
    }
}

}  // namespace

const std::array<PackageRow, 21>& installer_assets() { return detail::PACKAGES; }

Result<PackageRow> installer_asset(std::string_view id) {
    for (const auto& row : detail::PACKAGES) {
        if (row.id == id) return row;
    }
    return reject(kNoSuchPackage);
}

Result<json::Value> installer_manifest() {
    auto parsed = json::parse_strict(embedded::practice_installers_practice_projects_json);
    if (!parsed) return reject(kCatalogUnavailable);
    return std::move(*parsed);
}

Result<std::string> prompt_from_manifest(const json::Value& manifest, std::string_view id) {
    const json::Value* entry = nullptr;
    if (id == "all-projects") {
        if (manifest.is_object()) {
            if (auto it = manifest.find("bundle"); it != manifest.end()) entry = &*it;
        }
    } else {
        auto projects = manifest.is_object() ? manifest.find("projects") : manifest.end();
        if (!manifest.is_object() || projects == manifest.end() || !projects->is_array()) return reject(kCatalogUnavailable);
        const std::string wanted = "downloads/" + std::string(id) + ".md";
        for (const auto& p : *projects) {
            if (!p.is_object()) continue;
            auto path = p.find("path");
            if (path != p.end() && path->is_string() && path->get_ref<const std::string&>() == wanted) {
                entry = &p;
                break;
            }
        }
    }
    if (entry == nullptr) return reject(kCatalogUnavailable);
    const auto prompt = entry->is_object() ? entry->find("prompt") : entry->end();
    if (!entry->is_object() || prompt == entry->end() || !prompt->is_string() ||
        utf8::is_blank(prompt->get_ref<const std::string&>()))
        return reject(kPromptUnavailable);
    return prompt->get<std::string>();
}

Result<json::Value> catalog_without_prompts(const json::Value& manifest) {
    json::Value out = manifest;
    if (!out.is_object()) return reject(kCatalogUnavailable);
    auto projects = out.find("projects");
    if (projects == out.end() || !projects->is_array()) return reject(kCatalogUnavailable);
    for (auto& p : *projects) {
        if (p.is_object() && p.contains("prompt")) p["prompt"] = "";
    }
    if (auto bundle = out.find("bundle"); bundle != out.end() && bundle->is_object() && bundle->contains("prompt"))
        (*bundle)["prompt"] = "";
    return out;
}

Result<void> save_new_installer(const fs::path& path, std::string_view bytes) {
    if (!is_md_path(path)) return reject(kNeedsMd);
    tessalo::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return reject(errno == EEXIST ? kExists : kNotSaved);
    // A partly written package stays in place; the message asks for another name or place.
    if (tessalo::write_all(fd.get(), bytes) != 0 || ::fsync(fd.get()) != 0) return reject(kIncomplete);
    if (::close(fd.release()) != 0) return reject(kIncomplete);
    return {};
}

std::string_view to_string(SaveStatus status) { return status == SaveStatus::saved ? "saved" : "cancelled"; }

json::Value SaveInstallerResult::to_json() const {
    static const json::RecordTable<SaveInstallerResult> table(
        "SaveInstallerResult", json::answer_rules,
        {
            json::field("status", &SaveInstallerResult::status),
            json::field("imageSkillReady", &SaveInstallerResult::image_skill_ready),
        });
    return table.write(*this);
}

Result<json::Value> catalog_answer() {
    auto manifest = installer_manifest();
    if (!manifest) return tessalo::fail(std::move(manifest.error()));
    return catalog_without_prompts(*manifest);
}

Result<std::string> prompt_answer(std::string_view id) {
    if (auto asset = installer_asset(id); !asset) return tessalo::fail(std::move(asset.error()));
    auto manifest = installer_manifest();
    if (!manifest) return tessalo::fail(std::move(manifest.error()));
    return prompt_from_manifest(*manifest, id);
}

Result<bool> install_image_skill_to_default_home() {
    auto state = image_skill::install_to_home(codex_home::default_codex_home_dir());
    if (!state) return tessalo::fail(std::move(state.error()));
    return state->installed && state->ready && state->supported;
}

Result<SaveInstallerResult> save_installer(std::string_view id, const ChooseLocation& choose,
                                           const PrepareImageSkill& prepare_image_skill) {
    auto save_guard = SAVE_LOCK.try_lock();
    if (!save_guard.owns_lock()) return reject(kAnotherSave);
    auto asset = installer_asset(id);
    if (!asset) return tessalo::fail(std::move(asset.error()));
    const PackageRow package = *asset;

    auto chosen = on_blocking_pool([&]() -> Result<std::optional<std::string>> { return choose(package); });
    if (!chosen) return tessalo::fail(std::move(chosen.error()));
    if (!*chosen) return SaveInstallerResult{SaveStatus::cancelled, false};
    auto path = location_path(**chosen);
    if (!path) return tessalo::fail(std::move(path.error()));

    const auto account_guard = account_lock::lock_macos_account();
    return on_blocking_pool([&]() -> Result<SaveInstallerResult> {
        if (!is_md_path(*path)) return reject(kNeedsMd);
        auto kind = platform::fs::kind_of(*path);
        if (!kind) return reject(kNotSaved);
        if (*kind != platform::fs::Kind::missing) return reject(kExists);
        const bool needs_image_skill = package.id == "project-02" || package.id == "all-projects";
        if (needs_image_skill) {
            auto ready = prepare_image_skill();
            if (!ready || !*ready) return reject(kImageSkillNotReady);
        }
        if (auto saved = save_new_installer(*path, package.text); !saved) return tessalo::fail(std::move(saved.error()));
        return SaveInstallerResult{SaveStatus::saved, needs_image_skill};
    });
}

}  // namespace practice_installers
