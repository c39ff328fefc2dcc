// The updater's staging steps: the hand-off file checked again, the disk image copied and
// hashed, mounted, and the new bundle copied out and verified.
//
// On macOS the image is a disk image and hdiutil, ditto and codesign do the work. This
// platform has none of them: the image is a gzip-compressed tar archive, "mounting" it
// unpacks it into the mount folder with tar, "detaching" empties the folder again, the copy
// out is our own, and the signature step is skipped (the signed manifest's digest, checked
// by both programs, already proves where the archive came from). Where a tool exists (a
// Mac, or a test's tool folder) it is used as on macOS.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <optional>
#include <mutex>

#include "tessalo/core/app_paths/info_plist.hpp"
#include "tessalo/core/assistant_update/manifest.hpp"
#include "tessalo/core/assistant_update/policy.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/update_install/update_install.hpp"
#include "tessalo/platform/binary_arch.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace update_install {
namespace fs = std::filesystem;

using tessalo::fail;
using tessalo::Result;

namespace {

constexpr std::size_t COPY_BLOCK = 65536;

// Runs a tool with this process's standard streams and waits for it however long it takes:
// copying a large application out of an image has no sensible deadline.
Result<platform::process::ExitStatus> run_waited(platform::Tool tool, const std::vector<std::string>& args) {
    const auto pid = TESSALO_TRY(platform::process::spawn_child(platform::Tools::current().path(tool), args));
    return platform::process::wait_child(pid);
}

// The words of a tool's output, split at Unicode white space; invalid bytes read as U+FFFD.
std::vector<std::string> words(std::string_view raw) {
    const std::string text = utf8::lossy(raw);
    std::vector<std::string> out;
    std::string current;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto one = utf8::decode_one(rest);
        const std::size_t len = one ? one->len : 1;  // lossy text always decodes
        if (one && utf8::is_white_space(one->cp)) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.append(rest.substr(0, len));
        }
        rest.remove_prefix(len);
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

Result<void> verify_program(const fs::path& program) {
    TESSALO_TRY(plain_path(program));
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("更新应用缺少程序组件");

    const auto tools = platform::Tools::current();
    if (auto lipo = tools.find(platform::Tool::lipo)) {
        platform::process::Options options;
        options.deadline = tools.timings().tool_deadline;
        const auto out = TESSALO_TRY(platform::process::run(*lipo, {"-archs", program.string()}, options));
        if (!out.success() || !contains(words(out.out), "arm64")) return fail("更新应用架构不匹配");
        return {};
    }
    // No lipo on this machine: the program's own header names its architectures, and the
    // machine that will run it is this one.
    const auto archs = TESSALO_TRY(platform::binary_architectures(program));
    if (!contains(archs, platform::host_architecture())) return fail("更新应用架构不匹配");
    return {};
}

// A fresh staging directory in `parent`, mode 0700.
Result<fs::path> create_staging_dir(const fs::path& parent) {
    for (;;) {
        std::string suffix;
        for (char c : tessalo::new_uuid_v4()) {
            if (c != '-') suffix.push_back(c);
            if (suffix.size() == 6) break;
        }
        const fs::path dir = parent / tessalo::cat(STAGING_PREFIX, suffix);
        if (::mkdir(dir.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return fail(tessalo::os_error(errno));
        }
        if (::chmod(dir.c_str(), 0700) != 0) return fail(tessalo::os_error(errno));
        return dir;
    }
}

// ---- this platform's counterparts of hdiutil and ditto ----------------------------------

// A listing or an extraction of a large application takes as long as it takes, but a tar
// that hangs must not hold the update forever.
constexpr std::chrono::minutes TAR_DEADLINE{10};

Result<void> unmountable(std::string_view why) {
    return fail(tessalo::Error(std::string(why)).context("无法挂载更新包"));
}

// tar's own last complaint, or its exit status when it said nothing.
Result<void> tar_failed(const platform::process::Output& run) {
    std::string_view err = run.err;
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.remove_suffix(1);
    if (const auto nl = err.rfind('\n'); nl != std::string_view::npos) err.remove_prefix(nl + 1);
    if (err.empty()) return unmountable(tessalo::cat("tar exited with status ", run.exit_code));
    return unmountable(utf8::lossy(err));
}

// The bounds of an unpacking. The dev build's test hooks may lower them
// (TESSALO_DEV_UPDATE_UNPACK_LIMITS="<bytes>:<entries>"), so a test proves a bomb refused
// without writing gigabytes.
struct UnpackLimits {
    std::uint64_t bytes = IMAGE_UNPACKED_BYTES_LIMIT;
    std::uint64_t entries = IMAGE_ENTRY_LIMIT;
};

UnpackLimits unpack_limits() {
    UnpackLimits limits;
#ifdef TESSALO_DEV_HOOKS
    if (const auto dev = platform::env::get("TESSALO_DEV_UPDATE_UNPACK_LIMITS")) {
        const auto colon = dev->find(':');
        if (colon != std::string::npos) {
            limits.bytes = std::strtoull(dev->substr(0, colon).c_str(), nullptr, 10);
            limits.entries = std::strtoull(dev->substr(colon + 1).c_str(), nullptr, 10);
        }
    }
#endif
    return limits;
}

// One entry of tar's verbose listing.
struct ListedEntry {
    char type = '?';
    std::uint64_t size = 0;
    std::string name;
    std::string link;  // a symbolic link's target or a hard link's other name
};

// Reads one C-quoted string ("...", with \\, \", \n and octal escapes) at the start of
// `rest`, leaving `rest` after its closing quote.
std::optional<std::string> c_quoted(std::string_view& rest) {
    if (!rest.starts_with('"')) return std::nullopt;
    std::string out;
    std::size_t i = 1;
    while (i < rest.size() && rest[i] != '"') {
        char c = rest[i++];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i >= rest.size()) return std::nullopt;
        c = rest[i++];
        if (c >= '0' && c <= '7') {
            unsigned v = static_cast<unsigned>(c - '0');
            for (int k = 0; k < 2 && i < rest.size() && rest[i] >= '0' && rest[i] <= '7'; ++k)
                v = v * 8 + static_cast<unsigned>(rest[i++] - '0');
            out.push_back(static_cast<char>(v));
            continue;
        }
        switch (c) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'v': out.push_back('\v'); break;
            default: out.push_back(c);  // \\ \" \? and the like
        }
    }
    if (i >= rest.size()) return std::nullopt;
    rest.remove_prefix(i + 1);
    return out;
}

// "drwxr-xr-x 0/0   0 2026-01-01 10:00:00 "name"" with " -> "target"" for a symbolic link
// and " link to "target"" for a hard link. The names are C-quoted, so nothing in a name can
// pass for a separator.
std::optional<ListedEntry> parse_listed(std::string_view line) {
    const auto quote = line.find('"');
    if (quote == std::string_view::npos || line.empty()) return std::nullopt;
    ListedEntry entry;
    entry.type = line[0];
    std::vector<std::string_view> fields;
    std::string_view head = line.substr(0, quote);
    while (!head.empty()) {
        const auto start = head.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        head.remove_prefix(start);
        const auto end = head.find(' ');
        fields.push_back(head.substr(0, end));
        head.remove_prefix(end == std::string_view::npos ? head.size() : end);
    }
    if (fields.size() != 5) return std::nullopt;  // mode, owner, size, date, time
    if (entry.type != 'c' && entry.type != 'b') {
        const auto size = fields[2];
        if (size.empty() || size.size() > 19 || size.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        entry.size = std::strtoull(std::string(size).c_str(), nullptr, 10);
    }
    std::string_view rest = line.substr(quote);
    auto name = c_quoted(rest);
    if (!name) return std::nullopt;
    entry.name = std::move(*name);
    if (rest.empty()) return entry;
    for (std::string_view sep : {std::string_view(" -> "), std::string_view(" link to ")}) {
        if (!rest.starts_with(sep)) continue;
        rest.remove_prefix(sep.size());
        auto link = c_quoted(rest);
        if (!link || !rest.empty()) return std::nullopt;
        entry.link = std::move(*link);
        return entry;
    }
    return std::nullopt;
}

// Whether the link at `name` (a name inside the archive) pointing to `target` lands inside
// the application folder, read by names alone: an absolute target never does.
bool link_stays_in_app(std::string_view name, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    // A name may end in "/" ("a/b/" names the link "b"): the folder is that of the name
    // without it, not the name itself.
    while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
    std::vector<std::string> parts;
    for (const auto& part : fs::path(std::string(name)).parent_path())
        if (part != "." && !part.empty()) parts.push_back(part.string());
    for (const auto& part : fs::path(std::string(target))) {
        if (part == "." || part.empty()) continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part.string());
        }
    }
    // The folder itself is no target either: a link naming it would make a loop.
    return parts.size() >= 2 && parts[0] == IMAGE_APP_NAME;
}

// The archive's listing, checked before anything is written:
// - an absolute name or a ".." component would place a file outside the mount folder;
// - a bundle holds only folders, regular files and symbolic links, never a hard link (the
//   copy-out would duplicate each one), a device, a FIFO or anything else;
// - a link must land inside "Pellory 助手.app" (the only part copied out);
// - more entries or more bytes (sparse members counted at their full size) than the
//   limits refuse the archive before tar writes a byte.
// "-P" shows the names as stored (tar would otherwise strip them on the way).
Result<void> check_archive_listing(const fs::path& tar, const fs::path& image, const UnpackLimits& limits) {
    platform::process::Options options;
    options.deadline = TAR_DEADLINE;
    options.output_cap = 64u << 20;
    const auto listed = TESSALO_TRY(platform::process::run(
        tar,
        {"--list", "--verbose", "--numeric-owner", "--full-time", "--gzip", "-P", "--quoting-style=c", "--file",
         image.string()},
        options));
    if (listed.out_truncated) return unmountable("archive listing too long");
    if (!listed.success()) return tar_failed(listed);
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    std::string_view rest = listed.out;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const auto entry = parse_listed(line);
        if (!entry) return unmountable(tessalo::cat("unreadable archive listing: ", utf8::lossy(line)));
        const std::string name = utf8::lossy(entry->name);
        if (++entries > limits.entries)
            return unmountable(tessalo::cat("more than ", limits.entries, " entries"));
        if (entry->name.starts_with('/')) return unmountable(tessalo::cat("absolute entry: ", name));
        for (const auto& part : fs::path(entry->name))
            if (part == "..") return unmountable(tessalo::cat("entry leaving the archive: ", name));
        switch (entry->type) {
            case '-':
                bytes += entry->size;
                if (bytes > limits.bytes)
                    return unmountable(tessalo::cat("more than ", limits.bytes, " bytes unpacked"));
                break;
            case 'd': break;
            case 'l':
                if (!link_stays_in_app(entry->name, entry->link))
                    return unmountable(tessalo::cat("link leaving \"", IMAGE_APP_NAME, "\": ", name));
                break;
            case 'h': return unmountable(tessalo::cat("hard link: ", name));
            default: return unmountable(tessalo::cat("not a file, folder or link: ", name));
        }
    }
    return {};
}

// Links followed in one resolution before it is given up, as the kernel does (Linux's
// limit, SYMLOOP_MAX): a loop or an overlong chain does not resolve.
constexpr int LINK_DEPTH = 40;

enum class LinkEnd : std::uint8_t { inside, leaves, unresolved };

// Where the link `name` in the folder `at` (components below the mount folder `root`)
// leads once unpacked, resolved as the kernel resolves it: one component at a time from
// the link's own folder, each link met on the way followed from its own folder, a
// component after anything but a folder unresolved. Names alone cannot tell: "u/.." is
// not where "u" started when "u" is a link. A link inside "Pellory 助手.app" must stay
// inside it at every step (the folder is copied out elsewhere, so a way through its
// parent would lead elsewhere there) and end strictly inside it; any link ends there.
LinkEnd resolve_link(const fs::path& root, std::vector<std::string> at, const std::string& name) {
    const auto in_app = [&] { return !at.empty() && at.front() == IMAGE_APP_NAME; };
    const bool from_app = in_app();
    std::deque<std::string> pending{name};
    int followed = 0;
    bool at_folder = true;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (!at_folder) return LinkEnd::unresolved;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return LinkEnd::leaves;  // above the mount folder
            at.pop_back();
            if (from_app && !in_app()) return LinkEnd::leaves;
            continue;
        }
        fs::path here = root;
        for (const auto& folder : at) here /= folder;
        here /= part;
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0) return LinkEnd::unresolved;
        if (S_ISLNK(st.st_mode)) {
            if (++followed > LINK_DEPTH) return LinkEnd::unresolved;
            std::error_code ec;
            const std::string target = fs::read_symlink(here, ec).native();
            if (ec || target.empty()) return LinkEnd::unresolved;
            if (target.front() == '/') return LinkEnd::leaves;  // the machine's own files
            std::vector<std::string> parts;
            for (std::size_t from = 0;;) {
                const auto slash = target.find('/', from);
                parts.push_back(target.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
                if (slash == std::string::npos) break;
                from = slash + 1;
            }
            pending.insert(pending.begin(), parts.begin(), parts.end());
            continue;
        }
        at.push_back(part);
        at_folder = S_ISDIR(st.st_mode);
    }
    // The folder itself is no target either: a link naming it would make a loop.
    return in_app() && at.size() >= 2 ? LinkEnd::inside : LinkEnd::leaves;
}

// What the unpacked tree holds, checked again on disk: folders, regular files of one link
// each, and symbolic links that resolve inside "Pellory 助手.app"; no more bytes and entries
// than the limits.
Result<void> check_unpacked_tree(const fs::path& mount, const UnpackLimits& limits) {
    std::error_code ec;
    const fs::path root = fs::canonical(mount, ec);
    if (ec) return unmountable(ec.message());
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    fs::recursive_directory_iterator it(mount, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) return unmountable(tessalo::os_error(errno).message());
        if (++entries > limits.entries) return unmountable(tessalo::cat("more than ", limits.entries, " entries"));
        if (S_ISREG(st.st_mode) && st.st_nlink > 1)
            return unmountable(tessalo::cat("hard link: ", utf8::lossy_path(it->path())));
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
            if (S_ISREG(st.st_mode)) {
                bytes += static_cast<std::uint64_t>(st.st_size);
                if (bytes > limits.bytes)
                    return unmountable(tessalo::cat("more than ", limits.bytes, " bytes unpacked"));
            }
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            const fs::path name = it->path().lexically_relative(mount);
            std::vector<std::string> folder;
            for (const auto& part : name.parent_path()) folder.push_back(part.native());
            switch (resolve_link(root, std::move(folder), name.filename().native())) {
                case LinkEnd::inside: continue;
                case LinkEnd::leaves:
                    return unmountable(tessalo::cat("link leaving \"", IMAGE_APP_NAME, "\": ", utf8::lossy_path(name)));
                case LinkEnd::unresolved: return unmountable(tessalo::cat("link not resolving: ", utf8::lossy_path(name)));
            }
        }
        return unmountable(tessalo::cat("not a file, folder or link: ", utf8::lossy_path(it->path())));
    }
    if (ec) return unmountable(ec.message());
    struct stat st {};
    const fs::path app = mount / std::string(IMAGE_APP_NAME);
    if (::lstat(app.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return unmountable(tessalo::cat("no \"", IMAGE_APP_NAME, "\" at the archive's root"));
    return {};
}

// Empties the mount folder (links are removed, never followed).
Result<void> empty_folder(const fs::path& folder) {
    const auto names = tessalo::list_names(folder, tessalo::FolderLink::follow);
    if (!names) return fail(tessalo::Error(std::system_category().message(names.error())));
    std::error_code ec;
    for (const auto& name : *names) {
        fs::remove_all(folder / name, ec);
        if (ec) return fail(tessalo::Error(ec.message()));
    }
    return {};
}

// hdiutil attach: the archive's names checked, the archive unpacked into `mount` by tar (no
// owners taken from it, no absolute names), and the unpacked tree checked. A refused or
// broken archive leaves `mount` empty.
Result<void> unpack_image(const fs::path& image, const fs::path& mount) {
    const fs::path tar = platform::Tools::current().path(platform::Tool::tar);
    auto unpacked = [&]() -> Result<void> {
        const UnpackLimits limits = unpack_limits();
        TESSALO_TRY(check_archive_listing(tar, image, limits));
        platform::process::Options options;
        options.deadline = TAR_DEADLINE;
        options.output_cap = 65536;
        const auto extracted = TESSALO_TRY(platform::process::run(
            tar, {"--extract", "--gzip", "--no-same-owner", "--file", image.string(), "--directory", mount.string()},
            options));
        if (!extracted.success()) return tar_failed(extracted);
        return check_unpacked_tree(mount, limits);
    }();
    if (!unpacked) (void)empty_folder(mount);
    return unpacked;
}

Result<void> attach(const fs::path& image, const fs::path& mount) {
    if (!platform::Tools::current().find(platform::Tool::hdiutil)) return unpack_image(image, mount);
    const auto attached = TESSALO_TRY(run_waited(
        platform::Tool::hdiutil, {"attach", "-nobrowse", "-readonly", "-mountpoint", mount.string(), image.string()}));
    if (!attached.success()) return fail("无法挂载更新包");
    return {};
}

Result<void> detach(const fs::path& mount) {
    if (!platform::Tools::current().find(platform::Tool::hdiutil)) {
        if (auto emptied = empty_folder(mount); !emptied)
            return fail(std::move(emptied.error()).context("更新卷未能卸载，请重试"));
        return {};
    }
    const auto detached = TESSALO_TRY(run_waited(platform::Tool::hdiutil, {"detach", mount.string()}));
    if (!detached.success()) return fail("更新卷未能卸载，请重试");
    return {};
}

// ditto: the bundle copied with its modes, its links copied as links (the unpacked tree's
// links were checked to stay inside it).
Result<void> copy_bundle(const fs::path& from, const fs::path& to) {
    if (platform::Tools::current().find(platform::Tool::ditto)) {
        const auto copied = TESSALO_TRY(run_waited(platform::Tool::ditto, {from.string(), to.string()}));
        if (!copied.success()) return fail("暂存更新应用失败");
        return {};
    }
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return fail(tessalo::Error(ec.message()).context("暂存更新应用失败"));
    return {};
}

// codesign where this machine has one; where it has none the step is skipped, and the skip
// logged once per run of the program.
Result<void> verify_signature(const fs::path& app) {
    if (!platform::Tools::current().find(platform::Tool::codesign)) {
        static std::once_flag logged;
        std::call_once(logged, [&] {
            json::Value detail = {{"tool", "codesign"}, {"bundle", utf8::lossy_path(app)}};
            (void)diagnostic_log::append_diagnostic_log("assistant_update.integrity_check_skipped", detail);
        });
        return {};
    }
    const auto signature =
        TESSALO_TRY(run_waited(platform::Tool::codesign, {"--verify", "--deep", "--strict", app.string()}));
    if (!signature.success()) return fail("更新应用签名校验失败");
    return {};
}

// Takes from everything in the staged bundle (itself included) what nobody but its owner
// may have: the set-user-id, set-group-id and sticky bits (an updater run by root must not
// leave a set-user-id program in a bundle) and the group's and others' write bits (nobody
// else may change the programs the user will run). A link's own mode means nothing and is
// left; the walk never follows one.
Result<void> tighten_modes(const fs::path& app) {
    constexpr mode_t dropped = S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH;
    auto tighten = [](const fs::path& path) -> Result<void> {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return fail(tessalo::os_error(errno));
        if (S_ISLNK(st.st_mode) || (st.st_mode & dropped) == 0) return {};
        if (::chmod(path.c_str(), st.st_mode & 07777 & ~dropped) != 0) return fail(tessalo::os_error(errno));
        return {};
    };
    auto walked = [&]() -> Result<void> {
        TESSALO_TRY(tighten(app));
        std::error_code ec;
        fs::recursive_directory_iterator it(app, fs::directory_options::none, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) TESSALO_TRY(tighten(it->path()));
        if (ec) return fail(tessalo::Error(ec.message()));
        return {};
    }();
    if (!walked) return fail(std::move(walked.error()).context("暂存更新应用失败"));
    return {};
}

Result<void> copy_out_new_app(const fs::path& mount, const fs::path& new_app, std::string_view target_version) {
    const fs::path image_app = mount / std::string(IMAGE_APP_NAME);
    TESSALO_TRY(verify_app(image_app, target_version));
    TESSALO_TRY(copy_bundle(image_app, new_app));
    TESSALO_TRY(tighten_modes(new_app));
    return verify_app(new_app, target_version);
}

}  // namespace

Result<void> verify_app(const fs::path& app, std::string_view version) {
    TESSALO_TRY(plain_path(app));
    const auto plist = TESSALO_TRY(app_paths::InfoPlist::read(app / "Contents" / "Info.plist"));
    if (!plist.is_dict()) return fail("更新应用信息无效");
    if (plist.string("CFBundleIdentifier") != std::optional<std::string>(MANAGER_BUNDLE_IDENTIFIER) ||
        plist.string("CFBundleExecutable") != std::optional<std::string>(MANAGER_BUNDLE_EXECUTABLE) ||
        plist.string("CFBundleShortVersionString") != std::optional<std::string>(version))
        return fail("更新应用标识或版本不匹配");

    TESSALO_TRY(verify_program(app / std::string(MANAGER_EXECUTABLE_PATH)));
    TESSALO_TRY(verify_program(app / std::string(UPDATER_EXECUTABLE_PATH)));

    return verify_signature(app);
}

Result<void> copy_verified_asset(const fs::path& source, const fs::path& destination, std::uint64_t expected_size,
                                 std::string_view expected_sha256) {
    TESSALO_TRY(plain_path(source));
    // Copied block by block, not read whole through `read_checked`: an update image is far
    // larger than any file held in memory. O_NONBLOCK: a FIFO put in the image's place must
    // not hang the open; it fails the type check below.
    tessalo::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) return fail(tessalo::os_error(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail(tessalo::os_error(errno));
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || static_cast<std::uint64_t>(st.st_size) != expected_size)
        return fail("更新包大小或类型不匹配");

    tessalo::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return fail(tessalo::os_error(errno));

    tessalo::Sha256 digest;
    std::uint64_t total = 0;
    std::string block(COPY_BLOCK, '\0');
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0) return fail(tessalo::os_error(errno));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > expected_size) return fail("更新包在校验期间发生变化");
        const std::string_view piece(block.data(), static_cast<std::size_t>(n));
        digest.update(piece);
        if (int err = tessalo::write_all(out.get(), piece)) return fail(tessalo::os_error(err));
    }
    if (total != expected_size) return fail("更新包完整性校验失败");

    // Compared as bytes, so the manifest's digits may be of either case (the manifest
    // rules accept both).
    const auto bytes = digest.finish_bytes();
    const auto expected = assistant_update::decode_hex(expected_sha256);
    if (!expected || *expected != std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
        return fail("更新包完整性校验失败");

    if (::fsync(out.get()) != 0) return fail(tessalo::os_error(errno));
    if (::close(out.release()) != 0) return fail(tessalo::os_error(errno));
    return {};
}

Result<PreparedUpdate> prepare(const fs::path& installer, const fs::path& handoff, const fs::path& app,
                               std::string_view current_version, std::string_view installation_id) {
    TESSALO_TRY(plain_path(handoff));
    std::string envelope;
    {
        // Read only up to one byte past the envelope's limit, not refused beyond it: the
        // envelope's verifier refuses an oversized one with its own text.
        tessalo::UniqueFd fd(::open(handoff.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) return fail(tessalo::os_error(errno));
        if (int err = tessalo::read_up_to(fd.get(), HANDOFF_READ_LIMIT, envelope)) return fail(tessalo::os_error(err));
    }

    const std::int64_t now_ms = platform::Clock::now_ms();
    if (now_ms < 0) return fail("system clock is before the Unix epoch");
    const auto policy = TESSALO_TRY(assistant_update::bundled_assistant_update_policy(
        "macos", "arm64", static_cast<std::uint64_t>(now_ms / 1000), installation_id));
    const auto verified = TESSALO_TRY(assistant_update::verify_assistant_update_envelope(envelope, policy, current_version));
    if (!assistant_update::allows_installation(verified.status)) return fail("当前没有可安装的更新");

    TESSALO_TRY(verify_app(app, current_version));
    const fs::path parent = app.parent_path();
    if (parent.empty() || parent == app) return fail("无法定位应用目录");
    TESSALO_TRY(plain_path(parent));

    PreparedUpdate update;
    update.staging_dir = TESSALO_TRY(create_staging_dir(parent));
    update.app = app;
    update.verified_image = update.staging_dir / "verified.dmg";
    update.new_app = update.staging_dir / "new.app";
    update.previous_app = update.staging_dir / "previous.app";
    update.failed_app = update.staging_dir / "failed.app";
    update.target_version = verified.manifest.version;
    update.current_version = std::string(current_version);

    TESSALO_TRY(copy_verified_asset(installer, update.verified_image, verified.manifest.file_size,
                                    verified.manifest.sha256));
    const fs::path mount = update.staging_dir / "mount";
    if (::mkdir(mount.c_str(), 0777) != 0) return fail(tessalo::os_error(errno));

    TESSALO_TRY(attach(update.verified_image, mount));
    auto copied = copy_out_new_app(mount, update.new_app, update.target_version);
    // The image is detached whatever the copy gave; the copy's failure is the one reported.
    auto detached = detach(mount);
    if (!copied) return fail(std::move(copied.error()));
    if (!detached) return fail(std::move(detached.error()));
    return update;
}

}  // namespace update_install
