#include "tessalo/core/image_skill/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/core/app_paths/info_plist.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/image_skill/connection.hpp"
#include "tessalo/core/image_skill/files.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace embedded {
extern const std::string_view image_skill_SKILL_md;
extern const std::string_view image_skill_openai_yaml;
extern const std::string_view image_skill_generate_image_sh;
}  // namespace embedded

namespace image_skill {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_lock_name = ".install.lock";
constexpr std::string_view k_manifest_name = ".assistant-manifest.json";
constexpr std::string_view k_runtime_name = ".assistant-runtime.json";

// The whole file at a guarded path, without following a link; none when it is missing.
tessalo::Result<std::optional<std::string>> read_existing(const fs::path& path) {
    int err = 0;
    auto bytes = tessalo::read_checked(path, {.max_bytes = SIZE_MAX, .refuse_links = true}, &err);
    if (!bytes) {
        if (err == ENOENT) return std::optional<std::string>();
        return tessalo::fail(std::move(bytes.error()));
    }
    return std::optional<std::string>(std::move(*bytes));
}

// Reads a guarded file for the status: none for anything that is not a readable file.
std::optional<std::string> status_read(const fs::path& path) {
    if (!ensure_unlinked(path)) return std::nullopt;
    auto bytes = read_existing(path);
    if (!bytes) return std::nullopt;
    return *bytes;
}

bool has_dotdot(const fs::path& path) {
    return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

bool no_group_or_other_write(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

bool owned_by_root_or(const struct stat& st, uid_t euid) { return st.st_uid == 0 || st.st_uid == euid; }

// The bundle's integrity through codesign where this machine has one. Where it has none
// (this platform ships no codesign) the step is skipped and the skip logged once.
tessalo::Result<void> verify_signature(const fs::path& bundle) {
    const auto tools = platform::Tools::current();
    const auto codesign = tools.find(platform::Tool::codesign);
    if (!codesign) {
        static std::once_flag logged;
        std::call_once(logged, [&] {
            json::Value detail = {{"tool", "codesign"}, {"bundle", utf8::lossy_path(bundle)}};
            (void)diagnostic_log::append_diagnostic_log("image_skill.integrity_check_skipped", detail);
        });
        return {};
    }
    platform::process::Options options;
    options.deadline = tools.timings().tool_deadline;
    options.output_cap = 65536;
    const auto run = TESSALO_TRY(platform::process::run(*codesign, {"--verify", "--deep", "--strict", bundle.string()}, options));
    if (!run.success()) return tessalo::fail("助手应用完整性检查未通过，请重新安装");
    return {};
}

// The entry check of one folder of the skill: only the install list, the lock, the
// manifest and the folders `agents` and `scripts` may be there.
tessalo::Result<void> check_entries(const fs::path& folder, const fs::path& skill, const std::vector<SkillFile>& files) {
    // The folder passed `ensure_unlinked` already; a link swapped in since is refused.
    auto listed = tessalo::list_names(folder, tessalo::FolderLink::refuse);
    if (!listed) return tessalo::fail(tessalo::os_error(listed.error()));
    std::vector<std::string> names = std::move(*listed);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const fs::path path = folder / name;
        TESSALO_TRY(ensure_unlinked(path));
        std::string relative = path.lexically_relative(skill).generic_string();
        if (!utf8::is_valid(relative)) return tessalo::fail("技能文件名无效");
        std::replace(relative.begin(), relative.end(), '\\', '/');
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return tessalo::fail(tessalo::os_error(errno));
        if (S_ISDIR(st.st_mode)) {
            if (relative != "agents" && relative != "scripts")
                return tessalo::fail("现有技能含未归属目录，请保留后手动处理");
            TESSALO_TRY(check_entries(path, skill, files));
            continue;
        }
        const bool owned = relative == k_lock_name || relative == k_manifest_name ||
                           std::any_of(files.begin(), files.end(), [&](const SkillFile& f) { return f.first == relative; });
        if (!owned) return tessalo::fail("现有技能含未归属文件，请保留后手动处理");
    }
    return {};
}

}  // namespace

ImageSkillState ImageSkillState::not_installed() { return {false, false, true, "安装生图技能后可复制指令"}; }
ImageSkillState ImageSkillState::needs_repair() { return {true, false, true, "生图技能需要修复系统组件"}; }
ImageSkillState ImageSkillState::ready_state() { return {true, true, true, "生图技能已安装；首次运行核对当前服务规格"}; }

json::Value ImageSkillState::to_json() const {
    static const json::RecordTable<ImageSkillState> table("ImageSkillState", json::answer_rules,
                                                          {
                                                              json::field("installed", &ImageSkillState::installed),
                                                              json::field("ready", &ImageSkillState::ready),
                                                              json::field("supported", &ImageSkillState::supported),
                                                              json::field("message", &ImageSkillState::message),
                                                          });
    return table.write(*this);
}

fs::path skill_dir(const fs::path& codex_home) { return codex_home / "skills" / "pellory-image"; }

std::vector<SkillFile> embedded_files() {
    return {
        {"SKILL.md", std::string(embedded::image_skill_SKILL_md)},
        {"agents/openai.yaml", std::string(embedded::image_skill_openai_yaml)},
        {"scripts/generate_image.sh", std::string(embedded::image_skill_generate_image_sh)},
    };
}

tessalo::Result<std::string> runtime_record(const fs::path& helper) {
    if (!utf8::is_valid(helper.native())) return tessalo::fail("助手位置无效");
    std::string out = "{\"helper\":";
    json::append_string(out, helper.native());
    out += '}';
    return out;
}

namespace {

tessalo::Result<std::map<std::string, std::string>> read_files(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
    std::map<std::string, std::string> files;
    for (const auto& [name, hash] : v.items()) files[name] = TESSALO_TRY(json::read_string(hash));
    return files;
}

json::Value write_files(const std::map<std::string, std::string>& files) {
    json::Value out = json::Value::object();
    for (const auto& [name, hash] : files) out[name] = hash;
    return out;
}

/// `.assistant-manifest.json`, read and written: the one place its keys are spelled.
const json::RecordTable<InstalledManifest>& installed_manifest_table() {
    static const json::RecordTable<InstalledManifest> table(
        "InstalledManifest", json::object_rules,
        {
            json::required("source", &InstalledManifest::source),
            json::required("version", &InstalledManifest::version),
            json::required("files", &InstalledManifest::files, read_files, write_files),
        });
    return table;
}

}  // namespace

std::string installed_manifest_text(const InstalledManifest& manifest) {
    return json::write_pretty(installed_manifest_table().write(manifest));
}

tessalo::Result<InstalledManifest> parse_installed_manifest(std::string_view text) {
    return installed_manifest_table().read(TESSALO_TRY(json::parse_strict(text)));
}

tessalo::Result<void> validate_helper(const fs::path& exe) {
    if (!exe.is_absolute() || has_dotdot(exe)) return tessalo::fail("助手位置无效");
    const uid_t euid = ::geteuid();
    struct stat exe_stat {};
    {
        fs::path current = exe;
        bool first = true;
        while (true) {
            struct stat st {};
            if (::lstat(current.c_str(), &st) != 0) return tessalo::fail(tessalo::os_error(errno));
            if (S_ISLNK(st.st_mode)) return tessalo::fail("助手位置包含链接");
            if (S_ISREG(st.st_mode) &&
                (st.st_nlink != 1 || (st.st_mode & 0111) == 0 || !owned_by_root_or(st, euid) || !no_group_or_other_write(st)))
                return tessalo::fail("助手文件归属或权限异常");
            if (first) exe_stat = st;
            first = false;
            fs::path parent = current.parent_path();
            if (parent == current || parent.empty()) break;
            current = std::move(parent);
        }
    }
    if (exe.filename() != k_manager_executable || exe.parent_path().filename() != "MacOS" || !S_ISREG(exe_stat.st_mode))
        return tessalo::fail("请从已安装的 Pellory 助手安装生图技能");
    struct stat st {};
    if (::stat(exe.c_str(), &st) != 0) return tessalo::fail(tessalo::os_error(errno));
    if ((st.st_mode & 0111) == 0) return tessalo::fail("请从已安装的 Pellory 助手安装生图技能");

    const fs::path exe_dir = exe.parent_path();
    const fs::path contents = exe_dir.parent_path();
    const fs::path bundle = contents.parent_path();
    if (contents == exe_dir || bundle == contents || bundle.filename().empty()) return tessalo::fail("助手位置无效");
    if (bundle.extension() != ".app") return tessalo::fail("助手 App 位置无效");
    for (const fs::path& folder : {exe_dir, contents, bundle}) {
        struct stat dir_stat {};
        if (::lstat(folder.c_str(), &dir_stat) != 0) return tessalo::fail(tessalo::os_error(errno));
        if (!owned_by_root_or(dir_stat, euid) || !no_group_or_other_write(dir_stat))
            return tessalo::fail("助手目录权限异常");
    }

    const auto plist = TESSALO_TRY(app_paths::InfoPlist::read(bundle / "Contents" / "Info.plist"));
    if (!plist.is_dict()) return tessalo::fail("助手应用信息无效");
    if (plist.string("CFBundleIdentifier") != std::optional<std::string>(k_manager_bundle_identifier) ||
        plist.string("CFBundleExecutable") != std::optional<std::string>(k_manager_executable))
        return tessalo::fail("应用不是 Pellory 助手");
    return verify_signature(bundle);
}

tessalo::Result<void> install_files_to_home(const fs::path& codex_home, const std::vector<SkillFile>& files) {
    const fs::path skill = skill_dir(codex_home);
    TESSALO_TRY(ensure_unlinked(skill));
    std::error_code ec;
    if (auto made = tessalo::create_private_dir(skill); !made) return tessalo::fail(tessalo::os_error(errno));

    const fs::path lock_path = skill / k_lock_name;
    TESSALO_TRY(ensure_unlinked(lock_path));
    tessalo::UniqueFd lock_fd = tessalo::open_lock_file(lock_path);
    if (lock_fd.get() < 0) return tessalo::fail(tessalo::os_error(errno));
    TESSALO_TRY(ensure_unlinked(lock_path));
    const auto lock = tessalo::FileLock::try_take(std::move(lock_fd));
    if (!lock) return tessalo::fail(tessalo::os_error("生图技能正在安装，请稍后重试", lock.error()));

    const fs::path manifest_path = skill / k_manifest_name;
    TESSALO_TRY(ensure_unlinked(manifest_path));
    std::optional<InstalledManifest> old;
    if (auto text = TESSALO_TRY(read_existing(manifest_path))) {
        old = TESSALO_TRY(parse_installed_manifest(*text));
        if (old->source != k_manifest_source) return tessalo::fail("现有技能不是助手安装的版本");
    }

    TESSALO_TRY(check_entries(skill, skill, files));

    // Every file on disk must be the new text, or what the old manifest says we wrote.
    for (const auto& [name, bytes] : files) {
        const fs::path path = skill / name;
        TESSALO_TRY(ensure_unlinked(path));
        const auto current = TESSALO_TRY(read_existing(path));
        if (!current || *current == bytes) continue;
        bool ours = false;
        if (old) {
            auto recorded = old->files.find(name);
            ours = recorded != old->files.end() && recorded->second == digest(*current);
        }
        if (!ours) return tessalo::fail("现有生图技能被修改，请保留后手动处理");
    }

    InstalledManifest manifest{std::string(k_manifest_source), std::string(k_manifest_version), {}};
    for (const auto& [name, bytes] : files) {
        const fs::path path = skill / name;
        if (auto made = tessalo::create_private_dir(path.parent_path()); !made)
            return tessalo::fail(tessalo::os_error(errno));
        TESSALO_TRY(write_asset(path, bytes));
        manifest.files[name] = digest(bytes);
    }
    // The commit mark: written only after every file.
    TESSALO_TRY(write_asset(manifest_path, installed_manifest_text(manifest)));
    return {};
}

tessalo::Result<ImageSkillState> install_to_home_for(const fs::path& codex_home, const fs::path& helper) {
    TESSALO_TRY(validate_helper(helper));
    std::vector<SkillFile> files = embedded_files();
    files.emplace_back(std::string(k_runtime_name), TESSALO_TRY(runtime_record(helper)));
    TESSALO_TRY(install_files_to_home(codex_home, files));
    const ImageSkillState state = TESSALO_TRY(status_from_home(codex_home));
    if (!state.ready) return tessalo::fail("生图技能已写入，系统组件检查未通过，请联系技术支持");
    return state;
}

tessalo::Result<ImageSkillState> install_to_home(const fs::path& codex_home) {
    const fs::path exe = TESSALO_TRY(platform::current_exe());
    std::error_code ec;
    const fs::path canonical = fs::canonical(exe, ec);
    if (ec) return tessalo::fail(tessalo::os_error(ec.value()));
    return install_to_home_for(codex_home, canonical);
}

tessalo::Result<ImageSkillState> status_from_home(const fs::path& codex_home) {
    const fs::path skill = skill_dir(codex_home);
    const fs::path manifest_path = skill / k_manifest_name;
    TESSALO_TRY(ensure_unlinked(skill));
    TESSALO_TRY(ensure_unlinked(manifest_path));

    const auto text = status_read(manifest_path);
    if (!text) return ImageSkillState::not_installed();
    const auto manifest = parse_installed_manifest(*text);
    if (!manifest || manifest->source != k_manifest_source || manifest->version != k_manifest_version ||
        manifest->files.size() != 4)
        return ImageSkillState::not_installed();
    for (const auto& [name, hash] : manifest->files) {
        if (name != "SKILL.md" && name != "agents/openai.yaml" && name != k_runtime_name &&
            name != "scripts/generate_image.sh")
            return ImageSkillState::not_installed();
        const auto bytes = status_read(skill / name);
        if (!bytes || digest(*bytes) != hash) return ImageSkillState::not_installed();
    }
    for (const auto& [name, bytes] : embedded_files()) {
        const auto on_disk = status_read(skill / name);
        if (!on_disk || *on_disk != bytes) return ImageSkillState::not_installed();
    }

    if (!runtime::local_preflight()) return ImageSkillState::needs_repair();
    const auto record = status_read(skill / k_runtime_name);
    if (!record) return ImageSkillState::needs_repair();
    const auto parsed = json::parse_strict(*record);
    if (!parsed || !parsed->is_object()) return ImageSkillState::needs_repair();
    const auto helper = parsed->find("helper");
    if (helper == parsed->end() || !helper->is_string()) return ImageSkillState::needs_repair();
    if (!validate_helper(fs::path(helper->get<std::string>()))) return ImageSkillState::needs_repair();
    return ImageSkillState::ready_state();
}

}  // namespace image_skill
