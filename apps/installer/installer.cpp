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
/// The prefix of a bundle being written beside the installed one.
constexpr std::string_view INSTALLING_PREFIX = ".installing-";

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

Result<void> copy_program(const fs::path& from, const fs::path& to, fs::perms mode) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(tessalo::cat("找不到安装所需的文件：", from.string()));
    std::error_code ec;
    fs::copy_file(from, to, ec);
    TESSALO_TRY(io(ec, tessalo::cat("复制 ", from.string(), " 失败")));
    fs::permissions(to, mode, ec);
    return io(ec, tessalo::cat("设置 ", to.string(), " 的权限失败"));
}

bool inside(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

// Removes `path` and everything below it; nothing there is fine.
Result<void> remove_tree(const fs::path& path) {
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
    std::error_code ec;
    if (!app.parent_path().empty()) fs::create_directories(app.parent_path(), ec);
    TESSALO_TRY(io(ec, tessalo::cat("创建 ", app.parent_path().string(), " 失败")));
    if (::mkdir(app.c_str(), 0755) != 0) return fail(tessalo::os_error(tessalo::cat("创建 ", app.string(), " 失败"), errno));
    for (const char* sub : {"Contents", "Contents/MacOS", "Contents/Helpers", "Contents/Resources"}) {
        const fs::path dir = app / sub;
        if (::mkdir(dir.c_str(), 0755) != 0) return fail(tessalo::os_error(tessalo::cat("创建 ", dir.string(), " 失败"), errno));
    }
    constexpr auto exec_mode = fs::perms(0755);
    TESSALO_TRY(copy_program(sources.manager, app / std::string(update_install::MANAGER_EXECUTABLE_PATH), exec_mode));
    TESSALO_TRY(copy_program(sources.updater, app / std::string(update_install::UPDATER_EXECUTABLE_PATH), exec_mode));
    TESSALO_TRY(copy_program(sources.icon, app / "Contents" / "Resources" / (app_id() + ".png"), fs::perms(0644)));
    tessalo::AtomicWriteOptions options;
    options.file_mode = 0644;
    return tessalo::atomic_write(app / "Contents" / "Info.plist", info_plist(sources.version), options);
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

    // The new bundle is written beside the installed one, then swapped in by one rename.
    const fs::path fresh = layout.lib_dir / tessalo::cat(INSTALLING_PREFIX, tessalo::new_uuid_v4());
    if (auto written = write_bundle(sources, fresh); !written) {
        (void)remove_tree(fresh);
        return written;
    }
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
        TESSALO_TRY(remove_tree(fresh));
    }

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
    for (const auto* file : {&layout.entry, &layout.icon}) {
        fs::remove(*file, ec);
        TESSALO_TRY(io(ec, tessalo::cat("删除 ", file->string(), " 失败")));
    }
    TESSALO_TRY(remove_tree(layout.bundle));
    // The updater's staging folders (with the previous version) and interrupted installs.
    if (fs::is_directory(layout.lib_dir, ec)) {
        const auto names = tessalo::list_names(layout.lib_dir, tessalo::FolderLink::follow);
        if (!names)
            return io(std::error_code(names.error(), std::system_category()),
                      tessalo::cat("读取 ", layout.lib_dir.string(), " 失败"));
        for (const auto& name : *names) {
            if (name.starts_with(update_install::STAGING_PREFIX) || name.starts_with(INSTALLING_PREFIX))
                TESSALO_TRY(remove_tree(layout.lib_dir / name));
        }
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
        "用法：pellory-install install --manager=<文件> --updater=<文件> --icon=<PNG>\n"
        "      pellory-install uninstall\n"
        "      pellory-install bundle --manager=<文件> --updater=<文件> --icon=<PNG> --to=<新文件夹> [--version=<版本>]");
    return EXIT_USAGE;
}

std::optional<BundleSources> sources_of(std::span<const std::string> args) {
    const auto manager = option(args, "manager");
    const auto updater = option(args, "updater");
    const auto icon = option(args, "icon");
    if (!manager || !updater || !icon) return std::nullopt;
    return BundleSources{fs::absolute(*manager), fs::absolute(*updater), fs::absolute(*icon),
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
