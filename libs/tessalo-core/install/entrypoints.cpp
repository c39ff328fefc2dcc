#include "install/entrypoints.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "json/record_reader.hpp"
#include "core/cat.hpp"
#include "core/fd.hpp"
#include "core/version.hpp"
#include "paths/paths.hpp"
#include "platform/proc.hpp"
#include "platform/tools.hpp"
#include "utf8/utf8.hpp"

namespace install {
namespace {

using tessalo::Error;
using tessalo::Result;


std::string lossy(const fs::path& p) {
    return utf8::lossy_path(p);
}

bool exists_following_links(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

Error io_error(const std::error_code& ec) {
    return Error(ec.message());
}

/// The system Applications folder ("/Applications" on the target platform): the first
/// configured Applications root.
fs::path system_applications_dir() {
    const auto roots = platform::Tools::current().applications_roots();
    return roots.empty() ? fs::path("/Applications") : roots.front();
}

std::optional<std::optional<fs::path>>& exe_override() {
    static std::optional<std::optional<fs::path>> value;
    return value;
}

/// The running manager's executable.
std::optional<fs::path> running_exe() {
    if (exe_override()) return *exe_override();
    auto exe = platform::current_exe();
    if (!exe) return std::nullopt;
    return *exe;
}

/// The bundle folder that holds the running executable, if it runs inside one.
std::optional<fs::path> running_bundle() {
    auto exe = running_exe();
    if (!exe) return std::nullopt;
    auto found = macos_applications_dir_and_app_name_from_exe(*exe);
    if (!found) return std::nullopt;
    return found->first / found->second;
}

bool same_location(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    auto ca = fs::weakly_canonical(a, ec1);
    auto cb = fs::weakly_canonical(b, ec2);
    if (ec1 || ec2) return a.lexically_normal() == b.lexically_normal();
    return ca == cb;
}

bool is_inside(const fs::path& child, const fs::path& dir) {
    std::error_code ec1, ec2;
    auto c = fs::weakly_canonical(child, ec1);
    auto d = fs::weakly_canonical(dir, ec2);
    if (ec1 || ec2) return false;
    auto ci = c.begin();
    for (auto di = d.begin(); di != d.end(); ++di, ++ci) {
        if (ci == c.end() || *ci != *di) return false;
    }
    return true;
}

Result<void> copy_file_over(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(io_error(ec));
    return {};
}

Result<void> write_text(const fs::path& path, const std::string& text) {
    tessalo::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return tessalo::fail(tessalo::cat("failed to write ", path, ": ", std::generic_category().message(errno)));
    if (tessalo::write_all(fd.get(), text) != 0 || ::close(fd.release()) != 0)
        return tessalo::fail(tessalo::cat("failed to write ", path));
    return {};
}

Result<void> set_mode_755(const fs::path& path) {
    std::error_code ec;
    fs::permissions(path, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
    if (ec) return std::unexpected(io_error(ec));
    return {};
}

}  // namespace

// ---- names ----

const char* bundle_name(EntryPoint which) {
    return which == EntryPoint::silent ? "Pellory 助手" : "Pellory 助手管理控制台";
}

std::string bundle_identifier(EntryPoint which) {
    return which == EntryPoint::silent ? "com.quenby.pelloryassistant" : "com.quenby.pelloryassistant.manager";
}

const char* bundle_executable(EntryPoint which) {
    return which == EntryPoint::silent ? "PelloryAssistantRuntime" : "PelloryAssistantManager";
}

const char* companion_name(EntryPoint which) {
    return which == EntryPoint::silent ? "pellory-runtime" : "pellory-assistant";
}

std::string info_plist_text(EntryPoint which) {
    auto string_entry = [](const char* key, const std::string& value) {
        return tessalo::cat("  <key>", key, "</key>\n  <string>", value, "</string>\n");
    };
    std::string name = bundle_name(which);
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    out += "<plist version=\"1.0\">\n<dict>\n";
    out += string_entry("CFBundleName", name);
    out += string_entry("CFBundleDisplayName", name);
    out += string_entry("CFBundleIdentifier", bundle_identifier(which));
    out += string_entry("CFBundleVersion", std::string(tessalo::kVersion));
    out += string_entry("CFBundleShortVersionString", std::string(tessalo::kVersion));
    out += string_entry("CFBundlePackageType", "APPL");
    out += string_entry("CFBundleExecutable", bundle_executable(which));
    out += string_entry("CFBundleIconFile", "codex-logo.png");
    out += "  <key>LSUIElement</key>\n  <true/>\n";
    out += string_entry("LSMinimumSystemVersion", "12.0");
    out += "</dict>\n</plist>";
    return out;
}

std::string launcher_text(EntryPoint which) {
    return tessalo::cat("#!/bin/sh\n", "DIR=$(CDPATH= cd -- \"$(dirname -- \"$0\")\" && pwd)\n", "exec \"$DIR/",
                        companion_name(which), "\" \"$@\"\n");
}

// ---- paths ----

std::optional<std::pair<fs::path, std::string>> macos_applications_dir_and_app_name_from_exe(const fs::path& exe) {
    for (fs::path p = exe; p.has_parent_path() && p != p.parent_path(); p = p.parent_path()) {
        if (p.extension() == ".app") return std::make_pair(p.parent_path(), lossy(p.filename()));
    }
    return std::nullopt;
}

fs::path macos_preferred_bundle_binary(const fs::path& exe, const std::string& companion, const std::string& bundle_exe) {
    fs::path dir = exe.has_parent_path() ? exe.parent_path() : fs::path(".");
    if (exists_following_links(dir / companion)) return dir / companion;
    if (exists_following_links(dir / bundle_exe)) return dir / bundle_exe;
    return exe;
}

fs::path companion_binary_path_from_exe(const fs::path& exe, const std::string& companion) {
    fs::path dir = exe.has_parent_path() ? exe.parent_path() : fs::path(".");
    auto bundle = macos_applications_dir_and_app_name_from_exe(exe);
    std::optional<EntryPoint> which;
    if (companion == companion_name(EntryPoint::silent)) which = EntryPoint::silent;
    if (companion == companion_name(EntryPoint::management)) which = EntryPoint::management;
    if (bundle && which) {
        std::string own_bundle = tessalo::cat(bundle_name(*which), ".app");
        if (bundle->second == own_bundle) return macos_preferred_bundle_binary(exe, companion, bundle_executable(*which));
        fs::path sibling_macos = bundle->first / own_bundle / "Contents" / "MacOS";
        if (exists_following_links(sibling_macos / companion)) return sibling_macos / companion;
        return sibling_macos / bundle_executable(*which);
    }
    return dir / companion;
}

fs::path companion_binary_path(const std::string& companion) {
    return companion_binary_path_from_exe(running_exe().value_or(fs::path(".")), companion);
}

fs::path option_or_current_exe(const std::optional<std::string>& option, const std::string& companion) {
    if (option) return fs::path(*option);
    return companion_binary_path(companion);
}

fs::path default_install_root() {
    const fs::path applications = system_applications_dir();
    if (exists_following_links(applications / tessalo::cat(bundle_name(EntryPoint::silent), ".app"))) return applications;
    if (exists_following_links(applications / tessalo::cat(bundle_name(EntryPoint::management), ".app"))) return applications;
    auto exe = running_exe();
    if (!exe) return applications;
    auto bundle = macos_applications_dir_and_app_name_from_exe(*exe);
    if (!bundle) return applications;
    if (bundle->first == applications) return bundle->first;
    auto home = paths::user_home();
    if (!home) return applications;
    if (bundle->first == *home / "Applications") return bundle->first;
    return applications;
}

fs::path install_root_or_default(const InstallOptions& options) {
    if (options.install_root) return fs::path(*options.install_root);
    return default_install_root();
}

std::vector<fs::path> entrypoint_candidates(const fs::path& root, EntryPoint which) {
    return {root / tessalo::cat(bundle_name(which), ".app")};
}

ShortcutState ShortcutState::from_candidates(const std::vector<fs::path>& candidates) {
    for (const auto& c : candidates) {
        if (exists_following_links(c)) return {true, lossy(c)};
    }
    return missing(candidates.empty() ? std::nullopt : std::optional<fs::path>(candidates.front()));
}

ShortcutState ShortcutState::missing(const std::optional<fs::path>& path) {
    if (!path) return {false, std::nullopt};
    return {false, lossy(*path)};
}

json::Value ShortcutState::to_json() const {
    json::Value v = json::Value::object();
    v["installed"] = installed;
    v["path"] = path ? json::Value(*path) : json::Value(nullptr);
    return v;
}

EntryPointState inspect_entrypoints() {
    fs::path root = default_install_root();
    return {ShortcutState::from_candidates(entrypoint_candidates(root, EntryPoint::silent)),
            ShortcutState::from_candidates(entrypoint_candidates(root, EntryPoint::management))};
}

json::Value InstallActionResult::to_json() const {
    json::Value v = json::Value::object();
    v["status"] = status;
    v["message"] = message;
    v["silent_shortcut"] = state.silent_shortcut.to_json();
    v["management_shortcut"] = state.management_shortcut.to_json();
    return v;
}

// ---- options ----

Result<InstallOptions> InstallOptions::from_command(const json::Value& value) {
    // A request record, except that an array longer than the record is refused before its
    // elements are read.
    static constexpr json::RecordRules rules{json::Floats::as_parsed, json::ArrayForm::sequence_checked_first,
                                             json::ErrorOrder::members};
    static const json::RecordReader<InstallOptions> reader("InstallOptions", rules, {
        json::field("installRoot", &InstallOptions::install_root),
        json::field("launcherPath", &InstallOptions::launcher_path),
        json::field("managerPath", &InstallOptions::manager_path),
        json::field("removeOwnedData", &InstallOptions::remove_owned_data),
    });
    return reader.read(value);
}

// ---- writing ----

namespace macos {

MacosAppBundle build_app_bundle(const InstallOptions& options, EntryPoint which) {
    fs::path root = install_root_or_default(options);
    const std::string companion = companion_name(which);
    const auto& option = which == EntryPoint::silent ? options.launcher_path : options.manager_path;
    fs::path candidate = option_or_current_exe(option, companion);
    fs::path source = candidate;
    fs::path parent = candidate.parent_path();
    if (parent.filename() == "MacOS" && parent.parent_path().filename() == "Contents" &&
        exists_following_links(parent / companion))
        source = parent / companion;
    return {root / tessalo::cat(bundle_name(which), ".app"), info_plist_text(which), launcher_text(which), source, companion};
}

Result<void> copy_icon(const fs::path& resources_dir) {
    auto exe = running_exe();
    if (!exe || !exe->has_parent_path()) return {};
    fs::path icon = exe->parent_path() / "codex-logo.png";
    if (!exists_following_links(icon)) return {};
    return copy_file_over(icon, resources_dir / "codex-logo.png");
}

Result<void> write_bundle(const MacosAppBundle& bundle) {
    std::error_code ec;
    const fs::path contents = bundle.bundle_dir / "Contents";
    fs::create_directories(contents / "MacOS", ec);
    if (ec) return std::unexpected(io_error(ec));
    fs::create_directories(contents / "Resources", ec);
    if (ec) return std::unexpected(io_error(ec));
    TESSALO_TRY(write_text(contents / "Info.plist", bundle.info_plist));

    const fs::path program_target = contents / "MacOS" / bundle.program_name;
    if (exists_following_links(bundle.source_program) && bundle.source_program != program_target) {
        TESSALO_TRY(copy_file_over(bundle.source_program, program_target));
        TESSALO_TRY(set_mode_755(program_target));
    }

    // The launcher's name is read back from the property list text.
    std::string launcher_name = "PelloryAssistantRuntime";
    const std::string& plist = bundle.info_plist;
    if (auto k = plist.find("<key>CFBundleExecutable</key>"); k != std::string::npos) {
        if (auto s = plist.find("<string>", k); s != std::string::npos) {
            s += 8;
            if (auto e = plist.find("</string>", s); e != std::string::npos) launcher_name = plist.substr(s, e - s);
        }
    }
    const fs::path launcher = contents / "MacOS" / launcher_name;
    TESSALO_TRY(write_text(launcher, bundle.launcher));
    TESSALO_TRY(set_mode_755(launcher));
    return copy_icon(contents / "Resources");
}

Result<void> install_app_bundles(const InstallOptions& options) {
    for (auto which : {EntryPoint::silent, EntryPoint::management}) {
        TESSALO_TRY(write_bundle(build_app_bundle(options, which)));
    }
    return {};
}

Result<void> uninstall_app_bundles(const InstallOptions& options) {
    fs::path root = install_root_or_default(options);
    for (auto which : {EntryPoint::silent, EntryPoint::management}) {
        fs::path bundle = entrypoint_candidates(root, which).front();
        if (!exists_following_links(bundle)) continue;
        std::error_code ec;
        fs::remove_all(bundle, ec);
        if (ec) return std::unexpected(io_error(ec));
    }
    return {};
}

}  // namespace macos

Result<void> check_options(const InstallOptions& options) {
    // The install root comes from the caller: it must name an existing folder by an absolute
    // path, so a relative or mistyped root never scatters bundles into the working folder.
    if (options.install_root) {
        fs::path root(*options.install_root);
        std::error_code ec;
        if (!root.is_absolute() || !fs::is_directory(root, ec))
            return tessalo::fail("安装目录必须是已存在文件夹的绝对路径。");
    }
    // The companion programs are copied in and made executable: take them only from the
    // manager's own folder, never from a path the caller names elsewhere.
    auto exe = running_exe();
    fs::path own_dir = exe && exe->has_parent_path() ? exe->parent_path() : fs::path(".");
    if (auto bundle = running_bundle()) own_dir = *bundle;
    for (const auto* option : {&options.launcher_path, &options.manager_path}) {
        if (*option && !is_inside(fs::path(**option), own_dir))
            return tessalo::fail("入口程序只能取自助手自身的应用包。");
    }
    // The silent entry point shares the manager's own bundle name: never write into or delete
    // the bundle that holds the running manager.
    if (auto bundle = running_bundle()) {
        fs::path root = install_root_or_default(options);
        for (auto which : {EntryPoint::silent, EntryPoint::management}) {
            if (same_location(entrypoint_candidates(root, which).front(), *bundle))
                return tessalo::fail("目标入口是正在运行的助手自身的应用包，已停止，以免改写或删除它。");
        }
    }
    return {};
}

// ---- operations ----

InstallActionResult action_result(const Result<void>& outcome, const std::string& success_message) {
    EntryPointState state = inspect_entrypoints();
    if (outcome) return {"ok", success_message, std::move(state)};
    return {"failed", outcome.error().message(), std::move(state)};
}

namespace {
Result<void> install_checked(const InstallOptions& options) {
    TESSALO_TRY(check_options(options));
    return macos::install_app_bundles(options);
}
}  // namespace

InstallActionResult install_entrypoints(const InstallOptions& options) {
    return action_result(install_checked(options), "入口已安装。");
}

InstallActionResult repair_entrypoints(const InstallOptions& options) {
    return action_result(install_checked(options), "入口已修复。");
}

InstallActionResult uninstall_entrypoints(const InstallOptions& options) {
    Result<void> outcome = check_options(options);
    if (outcome) outcome = macos::uninstall_app_bundles(options);
    if (outcome && options.remove_owned_data) {
        // The bundles are gone either way; a data directory that could not be deleted is
        // reported rather than hidden behind the success message.
        if (auto removed = remove_owned_data(); !removed) {
            auto result = action_result(outcome, "入口已卸载。");
            result.status = "failed";
            result.message = tessalo::cat("入口已卸载，但删除助手数据失败：", removed.error().message());
            return result;
        }
    }
    return action_result(outcome, "入口已卸载。");
}

Result<void> remove_owned_data() {
    fs::path dir = paths::default_app_state_dir();
    std::error_code ec;
    auto status = fs::symlink_status(dir, ec);
    if (ec || !fs::exists(status)) return {};
    fs::remove_all(dir, ec);
    if (ec) return std::unexpected(io_error(ec));
    return {};
}

InstallActionResult install_background_failure(const std::string& action_label, const std::string& task_error) {
    return {"failed", tessalo::cat(action_label, "后台任务失败：", task_error), inspect_entrypoints()};
}

namespace testing {
void set_running_exe(std::optional<fs::path> exe) {
    if (exe) exe_override() = std::optional<fs::path>(*exe);
    else exe_override().reset();
}
}  // namespace testing

}  // namespace install
