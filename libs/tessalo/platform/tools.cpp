#include "tessalo/platform/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "tessalo/platform/env.hpp"

namespace platform {
namespace {

struct ToolInfo {
    std::string_view name;
    std::string_view compiled;  // absolute path, or empty
    bool by_name = false;       // also looked up on PATH when the compiled path is missing
};

ToolInfo info(Tool tool) {
    switch (tool) {
        // Only macOS has the real `open`: Debian's /usr/bin/open (through alternatives,
        // xdg-open or openvt) is another program. Outside the dev tool folder it counts as
        // a tool that cannot be started.
        case Tool::open: return {"open", ""};
        case Tool::lipo: return {"lipo", "/usr/bin/lipo"};
        case Tool::sw_vers: return {"sw_vers", "/usr/bin/sw_vers"};
        case Tool::ps: return {"ps", "/bin/ps"};
        case Tool::codesign: return {"codesign", "/usr/bin/codesign"};
        case Tool::curl: return {"curl", "/usr/bin/curl"};
        case Tool::plutil: return {"plutil", "/usr/bin/plutil"};
        case Tool::hdiutil: return {"hdiutil", "/usr/bin/hdiutil"};
        case Tool::ditto: return {"ditto", "/usr/bin/ditto"};
        case Tool::security: return {"security", "/usr/bin/security"};
        case Tool::xdg_open: return {"xdg-open", "/usr/bin/xdg-open"};
        case Tool::zed: return {"zed", "", true};
        case Tool::sh: return {"sh", "/bin/sh"};
        case Tool::jq: return {"jq", "/usr/bin/jq"};
        case Tool::secret_tool: return {"secret-tool", "/usr/bin/secret-tool"};
        case Tool::tar: return {"tar", "/usr/bin/tar"};
    }
    return {"", ""};
}

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

struct OverrideState {
    std::mutex mutex;
    std::optional<Tools> tools;
};

OverrideState& override_state() {
    static OverrideState s;
    return s;
}

std::vector<std::filesystem::path> split_colon(std::string_view text) {
    std::vector<std::filesystem::path> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(':', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(std::string(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view search_path) {
    for (const auto& dir : split_colon(search_path)) {
        auto candidate = dir / std::string(name);
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

Tools Tools::compiled() {
    Tools t;
    // The install roots of the Codex app's Linux package (the official package, then the
    // community repackagings, then a per-user unpacked copy).
    for (const char* root : {"/usr/lib/chatgpt", "/opt/Codex", "/opt/ChatGPT"}) t.m_roots.emplace_back(root);
    if (auto home = env::get("HOME"); home && !home->empty())
        t.m_roots.push_back(std::filesystem::path(*home) / ".local" / "lib" / "chatgpt");
    return t;
}

Tools Tools::current() {
    {
        std::lock_guard lock(override_state().mutex);
        if (override_state().tools) return *override_state().tools;
    }
    Tools t = compiled();
#ifdef TESSALO_DEV_HOOKS
    if (auto dir = env::get("TESSALO_DEV_TOOL_DIR"); dir && !dir->empty()) t.m_tool_dir = std::filesystem::path(*dir);
    if (auto roots = env::get("TESSALO_DEV_APPLICATIONS_ROOTS"); roots) t.m_roots = split_colon(*roots);
#endif
    return t;
}

void Tools::set_override(std::optional<Tools> tools) {
    std::lock_guard lock(override_state().mutex);
    override_state().tools = std::move(tools);
}

std::optional<std::filesystem::path> Tools::find(Tool tool) const {
    auto ti = info(tool);
    if (m_tool_dir) {
        auto candidate = *m_tool_dir / std::string(ti.name);
        if (is_executable_file(candidate)) return candidate;
    }
    if (!ti.compiled.empty()) {
        std::filesystem::path compiled(ti.compiled);
        if (is_executable_file(compiled)) return compiled;
    }
    if (!ti.by_name) return std::nullopt;
    return find_on_path(ti.name, env::get("PATH").value_or(""));
}

std::filesystem::path Tools::path(Tool tool) const {
    if (auto found = find(tool)) return *found;
    auto ti = info(tool);
    return ti.compiled.empty() ? std::filesystem::path(std::string(ti.name)) : std::filesystem::path(ti.compiled);
}

Tools& Tools::set_tool_dir(std::optional<std::filesystem::path> dir) {
    m_tool_dir = std::move(dir);
    return *this;
}

Tools& Tools::set_applications_roots(std::vector<std::filesystem::path> roots) {
    m_roots = std::move(roots);
    return *this;
}

Tools& Tools::set_timings(Timings timings) {
    m_timings = timings;
    return *this;
}

}  // namespace platform
