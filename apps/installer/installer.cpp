#include "installer/installer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/base/write_fault.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/version.hpp"
#include "tessalo/core/update_install/update_install.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/platform/shell.hpp"

namespace pellory_install {
namespace fs = std::filesystem;

using tessalo::fail;
using tessalo::Result;

namespace {

constexpr int EXIT_USAGE = 64;
/// The prefix of a bundle being written beside the installed one (held locked by its writer).
constexpr std::string_view INSTALLING_PREFIX = ".installing-";
/// The prefix of a bundle an uninstall (or a reinstall) moved aside to remove it.
constexpr std::string_view REMOVING_PREFIX = ".removing-";
/// The installer's own copy inside the bundle.
constexpr std::string_view INSTALLER_PATH = "Contents/Helpers/pellory-install";

std::string app_id() { return std::string(platform::MANAGER_APP_ID); }

std::string xml_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

Result<void> io(const std::error_code& ec, std::string_view what) {
    if (ec) return fail(tessalo::Error(ec.message()).context(std::string(what)));
    return {};
}

// The write-step seam (tests kill the process at each step); 0 or the errno to fail with.
Result<void> step(tessalo::WriteStep at, const fs::path& target, std::string_view what) {
    if (int err = tessalo::testing::write_fault_at(at, target)) return fail(tessalo::os_error(std::string(what), err));
    return {};
}

// Copies a program or the icon with `mode` and flushes it to disk: the rename that publishes
// the bundle must never make visible a file whose bytes are not there yet.
Result<void> copy_program(const fs::path& from, const fs::path& to, mode_t mode) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(tessalo::cat("找不到安装所需的文件：", from.string()));
    const std::string failed = tessalo::cat("复制 ", from.string(), " 失败");
    TESSALO_TRY(step(tessalo::WriteStep::write, to, failed));
    std::error_code ec;
    fs::copy_file(from, to, ec);
    TESSALO_TRY(io(ec, failed));
    TESSALO_TRY(step(tessalo::WriteStep::flush, to, failed));
    tessalo::UniqueFd fd(::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return fail(tessalo::os_error(failed, errno));
    if (::fchmod(fd.get(), mode) != 0)
        return fail(tessalo::os_error(tessalo::cat("设置 ", to.string(), " 的权限失败"), errno));
    if (::fsync(fd.get()) != 0) return fail(tessalo::os_error(failed, errno));
    return {};
}

// Flushes a folder's entries to disk.
Result<void> sync_dir(const fs::path& dir) {
    TESSALO_TRY(step(tessalo::WriteStep::flush, dir, tessalo::cat("写入 ", dir.string(), " 失败")));
    tessalo::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        return fail(tessalo::os_error(tessalo::cat("写入 ", dir.string(), " 失败"), errno));
    return {};
}

bool inside(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

// Removes `path` and everything below it; nothing there is fine.
Result<void> remove_tree(const fs::path& path) {
    TESSALO_TRY(step(tessalo::WriteStep::replace, path, tessalo::cat("删除 ", path.string(), " 失败")));
    std::error_code ec;
    fs::remove_all(path, ec);
    return io(ec, tessalo::cat("删除 ", path.string(), " 失败"));
}

Result<void> refuse_while_running(const Layout& layout, std::string_view action) {
    const auto pid = TESSALO_TRY(running_from(layout.lib_dir));
    if (pid)
        return fail(tessalo::cat("Pellory 助手正在运行（进程 ", *pid, "），请先退出后再", action, "。"));
    return {};
}

// Removes the bundles that killed installs and uninstalls left beside the installed one. An
// install holds its folder's lock until it has published or removed it, so a folder whose
// lock can be taken has no live owner left.
void remove_abandoned_bundles(const fs::path& lib_dir) {
    const auto names = tessalo::names_in(lib_dir, tessalo::FolderLink::follow, [](std::string_view name) {
        return name.starts_with(INSTALLING_PREFIX) || name.starts_with(REMOVING_PREFIX);
    });
    for (const auto& name : names) {
        if (step(tessalo::WriteStep::replace, lib_dir / name, "")) (void)tessalo::remove_if_abandoned(lib_dir / name);
    }
}

// A new hidden folder in `lib_dir` for a bundle being written; `lock` holds its lock from
// then on, so no other run takes it for abandoned.
Result<fs::path> create_owned_bundle_dir(const fs::path& lib_dir, std::optional<tessalo::FileLock>& lock) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path dir = lib_dir / tessalo::cat(INSTALLING_PREFIX, tessalo::new_uuid_v4());
        TESSALO_TRY(step(tessalo::WriteStep::create_temp, dir, tessalo::cat("创建 ", dir.string(), " 失败")));
        if (::mkdir(dir.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            return fail(tessalo::os_error(tessalo::cat("创建 ", dir.string(), " 失败"), errno));
        }
        tessalo::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) return fail(tessalo::os_error(tessalo::cat("创建 ", dir.string(), " 失败"), errno));
        // Another run's clean-up may have taken the empty folder before the lock: a new name.
        auto claimed = tessalo::claim_owned(std::move(fd), dir);
        if (claimed) {
            lock.emplace(std::move(*claimed));
            // The mode set explicitly, whatever the umask.
            if (::fchmod(lock->fd(), 0755) != 0)
                return fail(tessalo::os_error(tessalo::cat("创建 ", dir.string(), " 失败"), errno));
            return dir;
        }
        if (claimed.error() != ENOENT) return fail(tessalo::os_error(tessalo::cat("锁定 ", dir.string(), " 失败"), claimed.error()));
    }
    return fail(tessalo::cat("无法在 ", lib_dir.string(), " 中创建临时文件夹"));
}

// The missing folders of `dir`, 0755 whatever the umask (the install's folders are no
// secret, but nobody else may write into them).
Result<void> create_dirs(const fs::path& dir) {
    if (auto made = tessalo::create_dir_all(dir, 0755); !made)
        return fail(std::move(made.error()).context(tessalo::cat("创建 ", dir.string(), " 失败")));
    return {};
}

// Fills the new, empty folder `app` with a bundle and flushes it all to disk.
Result<void> fill_bundle(const BundleSources& sources, const fs::path& app) {
    for (const char* sub : {"Contents", "Contents/MacOS", "Contents/Helpers", "Contents/Resources"}) {
        const fs::path dir = app / sub;
        TESSALO_TRY(step(tessalo::WriteStep::create_temp, dir, tessalo::cat("创建 ", dir.string(), " 失败")));
        if (::mkdir(dir.c_str(), 0755) != 0 || ::chmod(dir.c_str(), 0755) != 0)
            return fail(tessalo::os_error(tessalo::cat("创建 ", dir.string(), " 失败"), errno));
    }
    TESSALO_TRY(copy_program(sources.manager, app / std::string(update_install::MANAGER_EXECUTABLE_PATH), 0755));
    TESSALO_TRY(copy_program(sources.updater, app / std::string(update_install::UPDATER_EXECUTABLE_PATH), 0755));
    TESSALO_TRY(copy_program(sources.installer, app / std::string(INSTALLER_PATH), 0755));
    TESSALO_TRY(copy_program(sources.icon, app / "Contents" / "Resources" / (app_id() + ".png"), 0644));
    tessalo::AtomicWriteOptions options;
    options.file_mode = 0644;
    TESSALO_TRY(tessalo::atomic_write(app / "Contents" / "Info.plist", info_plist(sources.version), options));
    for (const char* sub : {"Contents/MacOS", "Contents/Helpers", "Contents/Resources", "Contents", ""})
        TESSALO_TRY(sync_dir(*sub ? app / sub : app));
    return {};
}

}  // namespace

Result<Layout> user_layout() {
    const auto home = platform::env::get("HOME");
    if (!home || home->empty() || !fs::path(*home).is_absolute()) return fail("无法确定当前用户的主目录（HOME）");
    Layout layout;
    layout.lib_dir = fs::path(*home) / ".local" / "lib" / "pellory-assistant";
    layout.bundle = layout.lib_dir / std::string(BUNDLE_NAME);
    layout.entry = desktop_entry::applications_dir() / (app_id() + ".desktop");
    layout.icon = desktop_entry::data_home() / "icons" / "hicolor" / "64x64" / "apps" / (app_id() + ".png");
    return layout;
}

std::string info_plist(std::string_view version) {
    return tessalo::cat(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleIdentifier</key>\n\t<string>", xml_escaped(update_install::MANAGER_BUNDLE_IDENTIFIER), "</string>\n"
        "\t<key>CFBundleExecutable</key>\n\t<string>", xml_escaped(update_install::MANAGER_BUNDLE_EXECUTABLE), "</string>\n"
        "\t<key>CFBundleName</key>\n\t<string>", xml_escaped(DISPLAY_NAME), "</string>\n"
        "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
        "\t<key>CFBundleShortVersionString</key>\n\t<string>", xml_escaped(version), "</string>\n"
        "\t<key>CFBundleVersion</key>\n\t<string>", xml_escaped(version), "</string>\n"
        "</dict>\n</plist>\n");
}

desktop_entry::Entry manager_entry(const Layout& layout) {
    desktop_entry::Entry entry;
    entry.name = std::string(DISPLAY_NAME);
    entry.exec = {(layout.bundle / std::string(update_install::MANAGER_EXECUTABLE_PATH)).string()};
    entry.icon = app_id();
    entry.comment = "管理 Codex 的账号、连接与配置";
    entry.startup_wm_class = app_id();
    entry.categories = {"Development"};
    return entry;
}

Result<void> write_bundle(const BundleSources& sources, const fs::path& app) {
    if (!app.parent_path().empty()) TESSALO_TRY(create_dirs(app.parent_path()));
    if (::mkdir(app.c_str(), 0755) != 0 || ::chmod(app.c_str(), 0755) != 0)
        return fail(tessalo::os_error(tessalo::cat("创建 ", app.string(), " 失败"), errno));
    return fill_bundle(sources, app);
}

Result<std::optional<pid_t>> running_from(const fs::path& bundle) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(bundle, ec);
    if (ec) return fail(tessalo::Error(ec.message()));
    const auto pids = TESSALO_TRY(platform::process_ids());
    for (pid_t pid : pids) {
        if (pid == ::getpid()) continue;
        auto exe = platform::exe_path_of_pid(pid);
        if (exe && inside(exe->lexically_normal(), root)) return std::optional<pid_t>(pid);
    }
    return std::optional<pid_t>{};
}

Result<void> install(const BundleSources& sources, const Layout& layout) {
    TESSALO_TRY(refuse_while_running(layout, "安装"));
    TESSALO_TRY(create_dirs(layout.lib_dir));
    remove_abandoned_bundles(layout.lib_dir);

    // The new bundle is written beside the installed one, under a lock that tells other runs
    // it is not abandoned, then swapped in by one rename.
    std::optional<tessalo::FileLock> lock;
    const fs::path fresh = TESSALO_TRY(create_owned_bundle_dir(layout.lib_dir, lock));
    if (auto written = fill_bundle(sources, fresh); !written) {
        (void)remove_tree(fresh);
        return written;
    }
    TESSALO_TRY(step(tessalo::WriteStep::replace, layout.bundle, tessalo::cat("放置 ", layout.bundle.string(), " 失败")));
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, layout.bundle.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EEXIST) {
            const int err = errno;
            (void)remove_tree(fresh);
            return fail(tessalo::os_error(tessalo::cat("放置 ", layout.bundle.string(), " 失败"), err));
        }
        // Reinstalling: the two bundles trade places, and the old one is removed from the
        // temporary name.
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, layout.bundle.c_str(), RENAME_EXCHANGE) != 0) {
            const int err = errno;
            (void)remove_tree(fresh);
            return fail(tessalo::os_error(tessalo::cat("替换 ", layout.bundle.string(), " 失败"), err));
        }
        tessalo::sync_folder(layout.lib_dir);
        TESSALO_TRY(remove_tree(fresh));
    }
    tessalo::sync_folder(layout.lib_dir);
    lock.reset();

    const std::string icon = TESSALO_TRY(tessalo::read_checked(sources.icon, {.refuse_links = false}));
    tessalo::AtomicWriteOptions options;
    options.file_mode = 0644;
    options.dir_mode = 0755;
    TESSALO_TRY(tessalo::atomic_write(layout.icon, icon, options));
    // The entry last: the menu never offers a program that is not there yet.
    return desktop_entry::write(layout.entry, manager_entry(layout));
}

Result<void> uninstall(const Layout& layout) {
    TESSALO_TRY(refuse_while_running(layout, "卸载"));
    std::error_code ec;
    // The entry first: the menu never offers a program that is going.
    for (const auto* file : {&layout.entry, &layout.icon}) {
        TESSALO_TRY(step(tessalo::WriteStep::replace, *file, tessalo::cat("删除 ", file->string(), " 失败")));
        fs::remove(*file, ec);
        TESSALO_TRY(io(ec, tessalo::cat("删除 ", file->string(), " 失败")));
    }
    // The bundle leaves its place in one rename; only then is it removed, so a killed
    // uninstall never leaves half a bundle where the menu entry or the updater looks.
    const fs::path aside = layout.lib_dir / tessalo::cat(REMOVING_PREFIX, tessalo::new_uuid_v4());
    TESSALO_TRY(step(tessalo::WriteStep::replace, aside, tessalo::cat("移走 ", layout.bundle.string(), " 失败")));
    if (::rename(layout.bundle.c_str(), aside.c_str()) == 0) {
        tessalo::sync_folder(layout.lib_dir);
        TESSALO_TRY(remove_tree(aside));
    } else if (errno != ENOENT) {
        return fail(tessalo::os_error(tessalo::cat("移走 ", layout.bundle.string(), " 失败"), errno));
    }
    // The updater's staging folders (with the previous version), and what killed installs and
    // uninstalls left (never a folder a live install still holds).
    if (fs::is_directory(layout.lib_dir, ec)) {
        const auto names = tessalo::list_names(layout.lib_dir, tessalo::FolderLink::follow);
        if (!names)
            return io(std::error_code(names.error(), std::system_category()),
                      tessalo::cat("读取 ", layout.lib_dir.string(), " 失败"));
        for (const auto& name : *names) {
            if (name.starts_with(update_install::STAGING_PREFIX)) TESSALO_TRY(remove_tree(layout.lib_dir / name));
        }
        remove_abandoned_bundles(layout.lib_dir);
        // Anything else there is not ours: the folder stays with it.
        if (::rmdir(layout.lib_dir.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
            return fail(tessalo::os_error(tessalo::cat("删除 ", layout.lib_dir.string(), " 失败"), errno));
    }
    return {};
}

namespace {

std::optional<std::string> option(std::span<const std::string> args, std::string_view name) {
    const std::string prefix = tessalo::cat("--", name, "=");
    for (std::size_t i = 2; i < args.size(); ++i)
        if (args[i].starts_with(prefix)) return args[i].substr(prefix.size());
    return std::nullopt;
}

void say(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

int usage() {
    say(stderr,
        "用法：pellory-install install --manager=<文件> --updater=<文件> --icon=<PNG> [--installer=<文件>]\n"
        "      pellory-install uninstall\n"
        "      pellory-install bundle --manager=<文件> --updater=<文件> --icon=<PNG> --to=<新文件夹> [--version=<版本>]\n"
        "                             [--installer=<文件>]");
    return EXIT_USAGE;
}

std::optional<BundleSources> sources_of(std::span<const std::string> args) {
    const auto manager = option(args, "manager");
    const auto updater = option(args, "updater");
    const auto icon = option(args, "icon");
    if (!manager || !updater || !icon) return std::nullopt;
    fs::path installer;
    if (const auto given = option(args, "installer")) {
        installer = fs::absolute(*given);
    } else {
        // This very program, as the bundle's own uninstaller.
        auto self = platform::exe_path_of_pid(::getpid());
        if (!self) return std::nullopt;
        installer = *self;
    }
    return BundleSources{fs::absolute(*manager), fs::absolute(*updater), std::move(installer), fs::absolute(*icon),
                         option(args, "version").value_or(std::string(tessalo::kVersion))};
}

int finish(const Result<void>& result, std::string_view failed, const std::string& done) {
    if (!result) {
        say(stderr, tessalo::cat(failed, "：", result.error().full()));
        return 1;
    }
    say(stdout, done);
    return 0;
}

}  // namespace

int main(std::span<const std::string> args) {
    if (args.size() < 2) return usage();
    const std::string& command = args[1];
    if (command == "bundle") {
        const auto sources = sources_of(args);
        const auto to = option(args, "to");
        if (!sources || !to || to->empty()) return usage();
        return finish(write_bundle(*sources, fs::absolute(*to)), "生成应用包失败",
                      tessalo::cat("已生成 ", *to, "（版本 ", sources->version, "）"));
    }
    if (command != "install" && command != "uninstall") return usage();
    auto layout = user_layout();
    if (!layout) {
        say(stderr, layout.error().full());
        return 1;
    }
    if (command == "uninstall")
        return finish(uninstall(*layout), "卸载失败", "已卸载 Pellory 助手。");
    const auto sources = sources_of(args);
    if (!sources) return usage();
    return finish(install(*sources, *layout), "安装失败",
                  tessalo::cat("已安装 Pellory 助手 ", sources->version, "：", layout->bundle.string(),
                               "\n应用菜单中的“Pellory 助手”即可启动。"));
}

}  // namespace pellory_install
