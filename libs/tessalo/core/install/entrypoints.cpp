#include "tessalo/core/install/entrypoints.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/version.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace install {
namespace {

// Far beyond the companion programs (a few MiB) and the icon.
constexpr std::size_t k_program_limit = 512u << 20;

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

/// Replaces `to` with the bytes of `from` (temporary sibling, fsync, rename), so a copy that
/// is running keeps its old file and a failed copy leaves the old one in place.
Result<void> copy_file_atomic(const fs::path& from, const fs::path& to, mode_t mode) {
    auto bytes = tessalo::read_checked(from, {.max_bytes = k_program_limit, .refuse_links = false});
    if (!bytes) return tessalo::fail(std::move(bytes.error()));
    tessalo::AtomicWriteOptions options;
    options.file_mode = mode;
    options.dir_mode = 0755;
    return tessalo::atomic_write(to, *bytes, options);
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

std::string entry_file_name(EntryPoint which) { return tessalo::cat(bundle_identifier(which), ".desktop"); }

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

fs::path default_install_root() { return desktop_entry::applications_dir(); }

fs::path entrypoint_data_dir(EntryPoint which) {
    return desktop_entry::data_home() / "pellory-assistant" / "entrypoints" / bundle_identifier(which);
}

fs::path install_root_or_default(const InstallOptions& options) {
    if (options.install_root) return fs::path(*options.install_root);
    return default_install_root();
}

std::vector<fs::path> entrypoint_candidates(const fs::path& root, EntryPoint which) {
    return {root / entry_file_name(which)};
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
    static const json::RecordTable<ShortcutState> table("ShortcutState", json::answer_rules,
                                                        {
                                                            json::field("installed", &ShortcutState::installed),
                                                            json::field("path", &ShortcutState::path),
                                                        });
    return table.write(*this);
}

EntryPointState inspect_entrypoints() {
    fs::path root = default_install_root();
    return {ShortcutState::from_candidates(entrypoint_candidates(root, EntryPoint::silent)),
            ShortcutState::from_candidates(entrypoint_candidates(root, EntryPoint::management))};
}

std::string_view to_string(ActionStatus status) { return status == ActionStatus::ok ? "ok" : "failed"; }

json::Value InstallActionResult::to_json() const {
    static const json::RecordTable<InstallActionResult> table(
        "InstallActionResult", json::answer_rules,
        {
            json::field("status", &InstallActionResult::status),
            json::field("message", &InstallActionResult::message),
            json::written("silent_shortcut", &InstallActionResult::state,
                          [](const EntryPointState& s) { return s.silent_shortcut.to_json(); }),
            json::written("management_shortcut", &InstallActionResult::state,
                          [](const EntryPointState& s) { return s.management_shortcut.to_json(); }),
        });
    return table.write(*this);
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

namespace desktop {

DesktopEntryPoint build_entry_point(const InstallOptions& options, EntryPoint which) {
    const std::string companion = companion_name(which);
    const auto& option = which == EntryPoint::silent ? options.launcher_path : options.manager_path;
    return {entrypoint_candidates(install_root_or_default(options), which).front(), entrypoint_data_dir(which),
            option_or_current_exe(option, companion), companion};
}

desktop_entry::Entry entry_of(const DesktopEntryPoint& point, EntryPoint which) {
    desktop_entry::Entry entry;
    entry.name = bundle_name(which);
    entry.exec = {(point.data_dir / point.program_name).string()};
    if (exists_following_links(point.data_dir / kIconName)) entry.icon = (point.data_dir / kIconName).string();
    entry.no_display = false;
    entry.terminal = false;
    return entry;
}

Result<void> copy_icon(const fs::path& dir) {
    auto exe = running_exe();
    if (!exe || !exe->has_parent_path()) return {};
    fs::path icon = exe->parent_path() / kIconName;
    if (!exists_following_links(icon)) return {};
    return copy_file_atomic(icon, dir / kIconName, 0644);
}

Result<void> write_entry_point(const DesktopEntryPoint& point, EntryPoint which) {
    std::error_code ec;
    // The desktop reads the companion copies and the icon: 0755, never left to the umask.
    if (auto made = tessalo::create_dir_all(point.data_dir, 0755); !made)
        return std::unexpected(io_error(std::error_code(errno, std::system_category())));
    const fs::path program_target = point.data_dir / point.program_name;
    // A missing source is left out (the entry then names a program that is not there);
    // a source that already is the copy is not copied onto itself.
    if (exists_following_links(point.source_program) && !same_location(point.source_program, program_target))
        TESSALO_TRY(copy_file_atomic(point.source_program, program_target, 0755));
    TESSALO_TRY(copy_icon(point.data_dir));
    return desktop_entry::write(point.entry_file, entry_of(point, which));
}

Result<void> install_entry_points(const InstallOptions& options) {
    for (auto which : {EntryPoint::silent, EntryPoint::management}) {
        TESSALO_TRY(write_entry_point(build_entry_point(options, which), which));
    }
    return {};
}

Result<void> uninstall_entry_points(const InstallOptions& options) {
    fs::path root = install_root_or_default(options);
    for (auto which : {EntryPoint::silent, EntryPoint::management}) {
        std::error_code ec;
        fs::path file = entrypoint_candidates(root, which).front();
        if (exists_following_links(file)) {
            fs::remove(file, ec);
            if (ec) return std::unexpected(io_error(ec));
        }
        fs::path dir = entrypoint_data_dir(which);
        if (fs::exists(fs::symlink_status(dir, ec))) {
            fs::remove_all(dir, ec);
            if (ec) return std::unexpected(io_error(ec));
        }
    }
    return {};
}

}  // namespace desktop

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
    for (const auto* option : {&options.launcher_path, &options.manager_path}) {
        if (*option && !is_inside(fs::path(**option), own_dir))
            return tessalo::fail("入口程序只能取自助手自身的应用包。");
    }
    // A manager started from an entry point's own copy runs from that entry point's folder:
    // never overwrite or delete the files of the running manager.
    if (exe) {
        for (auto which : {EntryPoint::silent, EntryPoint::management}) {
            if (is_inside(*exe, entrypoint_data_dir(which)))
                return tessalo::fail("目标入口是正在运行的助手自身的应用包，已停止，以免改写或删除它。");
        }
    }
    return {};
}

// ---- operations ----

InstallActionResult action_result(const Result<void>& outcome, const std::string& success_message) {
    EntryPointState state = inspect_entrypoints();
    if (outcome) return {ActionStatus::ok, success_message, std::move(state)};
    return {ActionStatus::failed, outcome.error().message(), std::move(state)};
}

namespace {
Result<void> install_checked(const InstallOptions& options) {
    TESSALO_TRY(check_options(options));
    return desktop::install_entry_points(options);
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
    if (outcome) outcome = desktop::uninstall_entry_points(options);
    if (outcome && options.remove_owned_data) {
        // The bundles are gone either way; a data directory that could not be deleted is
        // reported rather than hidden behind the success message.
        if (auto removed = remove_owned_data(); !removed) {
            auto result = action_result(outcome, "入口已卸载。");
            result.status = ActionStatus::failed;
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
    return {ActionStatus::failed, tessalo::cat(action_label, "后台任务失败：", task_error), inspect_entrypoints()};
}

namespace testing {
void set_running_exe(std::optional<fs::path> exe) {
    if (exe) exe_override() = std::optional<fs::path>(*exe);
    else exe_override().reset();
}
}  // namespace testing

}  // namespace install
