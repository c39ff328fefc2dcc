#include "tessalo/core/codex_app/codex_app.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <thread>
#include <vector>

#include "tessalo/core/app_paths/app_paths.hpp"
#include "tessalo/core/app_paths/info_plist.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/platform/binary_arch.hpp"
#include "tessalo/platform/proc.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace codex_app {
namespace fs = std::filesystem;

namespace {

tessalo::Error io_error(const std::error_code& ec) { return tessalo::Error(ec.message()); }

bool is_inside(const fs::path& child, const fs::path& parent) {
    auto c = child.begin();
    for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
        if (p->empty()) continue;  // a trailing separator of the parent
        if (c == child.end() || *c != *p) return false;
    }
    return true;
}

// Tool output split at ASCII white space.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

tessalo::Result<platform::process::Output> run_tool(platform::Tool tool, std::vector<std::string> args) {
    const auto tools = platform::Tools::current();
    platform::process::Options options;
    options.deadline = tools.timings().tool_deadline;
    return platform::process::run(tools.path(tool), args, options);
}

bool non_blank_string(const json::Value& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && !utf8::trim_ascii(it->get_ref<const std::string&>()).empty();
}

// The Linux package's install root, checked step by step like a bundle: the metadata file
// stands for Info.plist ("codexAppBrand" for the identity, "version"), the fixed
// executable `ChatGPT` for CFBundleExecutable, its ELF header for lipo. There is no
// minimum system version on Linux, so that step has no counterpart.
Result<fs::path> validate_linux_root(const fs::path& path) {
    std::error_code ec;
    const fs::path root = fs::canonical(path, ec);
    if (ec) return tessalo::fail(io_error(ec).context("Codex 应用位置不可用"));

    auto meta = app_paths::read_linux_metadata(root);
    if (!meta) return tessalo::fail(std::move(meta.error()).context("无法读取 Codex 应用信息"));
    if (!meta->is_object() || !non_blank_string(*meta, "codexAppBrand")) return tessalo::fail("所选应用不是 Codex");
    if (!non_blank_string(*meta, "version")) return tessalo::fail("无法识别 Codex 版本，请重新安装官方应用");

    const fs::path exe = fs::canonical(app_paths::build_codex_executable(root), ec);
    if (ec) return tessalo::fail(io_error(ec).context("Codex 启动入口不存在"));
    if (!is_inside(exe, root) || !fs::is_regular_file(exe, ec)) return tessalo::fail("Codex 启动入口无效");

    struct stat st{};
    if (::stat(exe.c_str(), &st) != 0) return tessalo::fail(io_error(std::error_code(errno, std::generic_category())));
    if ((st.st_mode & 0111) == 0) return tessalo::fail("Codex 启动入口不可执行");

    auto archs = platform::binary_architectures(exe);
    if (!archs) return tessalo::fail(std::move(archs.error()).context("无法检查 Codex 架构"));
    if (std::find(archs->begin(), archs->end(), platform::host_architecture()) == archs->end())
        return tessalo::fail("当前 Codex 不支持这台 Mac 的芯片");
    return root;
}

}  // namespace

Result<std::array<std::uint32_t, 3>> version_parts(std::string_view text) {
    if (text.empty()) return tessalo::fail("系统版本无效");
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 3) return tessalo::fail("系统版本无效");
    std::array<std::uint32_t, 3> out{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view digits = parts[i];
        if (digits.starts_with('+')) digits.remove_prefix(1);
        const char* cause = nullptr;
        if (digits.empty()) cause = "cannot parse integer from empty string";
        for (char c : digits)
            if (c < '0' || c > '9') cause = "invalid digit found in string";
        if (!cause) {
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out[i]);
            if (ec != std::errc() || ptr != digits.data() + digits.size())
                cause = "number too large to fit in target type";
        }
        if (cause) return tessalo::fail(tessalo::Error(cause).context("系统版本无效"));
    }
    return out;
}

Result<fs::path> validate_codex_app(const fs::path& input) {
    const fs::path path = app_paths::without_trailing_separator(input);
    if (!path.is_absolute()) return tessalo::fail("请选择已安装的 Codex.app");
    if (path.extension() != ".app") {
        // A bundle name in other capitals ("Codex.APP") is refused as a bundle; any other
        // folder is read as the Linux package's install root.
        std::string ext = path.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".app") return tessalo::fail("请选择已安装的 Codex.app");
        return validate_linux_root(path);
    }

    std::error_code ec;
    const fs::path app = fs::canonical(path, ec);
    if (ec) return tessalo::fail(io_error(ec).context("Codex 应用位置不可用"));

    auto plist = app_paths::InfoPlist::read(app / "Contents" / "Info.plist");
    if (!plist) return tessalo::fail(std::move(plist.error()).context("无法读取 Codex 应用信息"));
    if (!plist->is_dict() || plist->string("CFBundleIdentifier") != std::optional<std::string>("com.openai.codex"))
        return tessalo::fail("所选应用不是 Codex");

    auto version = plist->string("CFBundleShortVersionString");
    if (!version || utf8::trim_ascii(*version).empty()) return tessalo::fail("无法识别 Codex 版本，请重新安装官方应用");

    auto exe_name = plist->string("CFBundleExecutable");
    if (!exe_name || exe_name->empty() || exe_name->find('/') != std::string::npos ||
        exe_name->find('\\') != std::string::npos || *exe_name == "." || *exe_name == "..")
        return tessalo::fail("Codex 启动入口无效");

    const fs::path exe = fs::canonical(app / "Contents" / "MacOS" / *exe_name, ec);
    if (ec) return tessalo::fail(io_error(ec).context("Codex 启动入口不存在"));
    if (!is_inside(exe, app) || !fs::is_regular_file(exe, ec)) return tessalo::fail("Codex 启动入口无效");

    struct stat st{};
    if (::stat(exe.c_str(), &st) != 0) return tessalo::fail(io_error(std::error_code(errno, std::generic_category())));
    if ((st.st_mode & 0111) == 0) return tessalo::fail("Codex 启动入口不可执行");

    const auto tools = platform::Tools::current();
    std::vector<std::string> arch_words;
    std::string required_arch = "arm64";  // Apple silicon
    if (tools.find(platform::Tool::lipo)) {
        auto archs = run_tool(platform::Tool::lipo, {"-archs", exe.string()});
        if (!archs) return tessalo::fail(std::move(archs.error()).context("无法检查 Codex 架构"));
        if (archs->success()) arch_words = words(archs->out);
    } else {
        // No lipo on this machine: the executable's own header names its architectures,
        // and the machine that will run Codex is this one.
        auto archs = platform::binary_architectures(exe);
        if (!archs) return tessalo::fail(std::move(archs.error()).context("无法检查 Codex 架构"));
        arch_words = std::move(*archs);
        required_arch = platform::host_architecture();
    }
    if (std::find(arch_words.begin(), arch_words.end(), required_arch) == arch_words.end())
        return tessalo::fail("当前 Codex 不支持这台 Mac 的芯片");

    // Without sw_vers there is no macOS version here, and a bundle's macOS minimum does
    // not apply to this machine.
    auto minimum = plist->string("LSMinimumSystemVersion");
    if (minimum && tools.find(platform::Tool::sw_vers)) {
        auto product = TESSALO_TRY(run_tool(platform::Tool::sw_vers, {"-productVersion"}));
        if (!product.success()) return tessalo::fail("当前 macOS 不满足该 Codex 版本要求");
        auto current = TESSALO_TRY(version_parts(utf8::trim_ascii(product.out)));
        auto required = TESSALO_TRY(version_parts(*minimum));
        if (current < required) return tessalo::fail("当前 macOS 不满足该 Codex 版本要求");
    }
    return app;
}

Result<std::optional<pid_t>> codex_process_id(const fs::path& app) {
    std::error_code ec;
    const fs::path expected = fs::canonical(app_paths::build_codex_executable(app), ec);
    if (ec) return tessalo::fail(io_error(ec));

    auto listed = platform::process_ids();
    if (!listed) return tessalo::fail("无法检查 Codex 运行状态");
    const std::vector<pid_t>& pids = *listed;
    for (pid_t pid : pids) {
        auto exe = platform::exe_path_of_pid(pid);
        if (!exe) continue;  // another user's process, or one that ended meanwhile
        if (launch_confirmation::process_matches_executable(*exe, expected)) return std::optional<pid_t>(pid);
    }
    return std::optional<pid_t>{};
}

Result<bool> codex_running(const fs::path& app) {
    auto pid = TESSALO_TRY(codex_process_id(app));
    return pid.has_value();
}

Result<void> activate_codex(const fs::path& app) {
    using clock = std::chrono::steady_clock;
    const auto timings = platform::Tools::current().timings();

    // What `open -a` does here: the app's executable is started on its own (its own
    // session, the user's environment), not as a child we wait for. The Linux package's
    // Electron app hands a second start to its running instance, which comes to the front,
    // so it is started every time; a bundle's executable has no such hand-over and is
    // started only when no Codex runs.
    const bool hands_over = !app_paths::has_app_extension(app);
    auto running = hands_over ? std::optional<pid_t>{} : TESSALO_TRY(codex_process_id(app));
    if (!running) {
        auto started = platform::process::spawn_detached(app_paths::build_codex_executable(app), {});
        if (!started) return tessalo::fail(std::move(started.error()).context("无法打开 Codex"));
    }

    const auto deadline = clock::now() + timings.activation_timeout;
    std::optional<std::pair<pid_t, clock::time_point>> seen;
    while (clock::now() < deadline) {
        auto pid = TESSALO_TRY(codex_process_id(app));
        const auto now = clock::now();
        if (now >= deadline) break;
        if (!pid) {
            seen.reset();
        } else if (!seen || seen->first != *pid) {
            seen = std::make_pair(*pid, now);
        } else if (now - seen->second >= timings.activation_stable) {
            return {};
        }
        auto pause = std::min<clock::duration>(timings.activation_poll, deadline - clock::now());
        if (pause > clock::duration::zero()) std::this_thread::sleep_for(pause);
    }
    return tessalo::fail("Codex 未持续运行，请重新检查安装位置后再启动。");
}

}  // namespace codex_app

namespace launch_confirmation {

namespace {

std::vector<std::string> components(const std::filesystem::path& p) {
    std::string s = p.string();
    std::vector<std::string> out;
    if (!s.empty() && s.front() == '/') out.emplace_back("/");
    std::size_t start = 0;
    bool first = true;
    while (start <= s.size()) {
        auto end = s.find('/', start);
        if (end == std::string::npos) end = s.size();
        std::string piece = s.substr(start, end - start);
        if (!piece.empty()) {
            // A leading "." of a relative path names the current folder and counts.
            if (piece != "." || (first && out.empty())) out.push_back(piece);
            first = false;
        }
        start = end + 1;
    }
    return out;
}

}  // namespace

bool process_matches_executable(const std::filesystem::path& actual, const std::filesystem::path& expected) {
    return components(actual) == components(expected);
}

}  // namespace launch_confirmation
