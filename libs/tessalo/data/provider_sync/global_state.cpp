// The Codex desktop app's state file `.codex-global-state.json`.
//
// The desktop app owns the file. We touch only its workspace-path keys
// ("electron-saved-workspace-roots", "project-order", "active-workspace-roots",
// "electron-workspace-root-labels", "open-in-target-preferences".perPath), rewriting their
// paths into the desktop form and dropping repeats; every other key keeps its value and its
// place. "projectless-thread-ids" is only read.

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace provider_sync {

namespace {

constexpr std::string_view GLOBAL_STATE = ".codex-global-state.json";

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string path_key(std::string_view desktop) {
    std::string key(desktop);
    std::replace(key.begin(), key.end(), '/', '\\');
    while (!key.empty() && key.back() == '\\') key.pop_back();
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

/// An object with its keys in desktop form; a later key meeting an earlier one replaces
/// its value in the earlier one's place.
json::Value rekeyed(const json::Value& object) {
    json::Value out = json::Value::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto form = to_desktop_workspace_path(it.key());
        out[form ? *form : it.key()] = it.value();
    }
    return out;
}

json::Value string_array(const std::vector<std::string>& items) {
    json::Value out = json::Value::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

}  // namespace

std::optional<std::string> to_desktop_workspace_path(std::string_view text) {
    const std::string_view trimmed = utf8::trim(text);
    if (trimmed.empty()) return std::nullopt;
    if (starts_with_ci(trimmed, "\\\\?\\unc\\")) {
        std::string out = "\\\\";
        out += trimmed.substr(8);
        std::replace(out.begin() + 2, out.end(), '/', '\\');
        return out;
    }
    if (trimmed.starts_with("\\\\?\\")) {
        std::string out(trimmed.substr(4));
        std::replace(out.begin(), out.end(), '\\', '/');
        return out;
    }
    return std::string(trimmed);
}

std::vector<std::string> dedupe_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& path : paths) {
        auto form = to_desktop_workspace_path(path);
        if (!form) continue;
        if (seen.insert(path_key(*form)).second) out.push_back(std::move(*form));
    }
    return out;
}

std::vector<std::string> path_array(const json::Value& value) {
    std::vector<std::string> out;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (!utf8::is_blank(text)) out.push_back(text);
    } else if (value.is_array()) {
        for (const auto& item : value) {
            if (item.is_string() && !utf8::is_blank(item.get_ref<const std::string&>())) {
                out.push_back(item.get<std::string>());
            }
        }
    }
    return out;
}

tessalo::Result<json::Value> load_global_state(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return json::Value::object();
    auto text = platform::fs::read_file(path);
    if (!text) return tessalo::fail(std::move(text.error())
        .context(utf8::lossy_path(path), tessalo::Shows::outer_and_cause));
    if (!utf8::is_valid(*text)) {
        return tessalo::fail(tessalo::cat(utf8::lossy_path(path), ": stream did not contain valid UTF-8"));
    }
    auto value = json::parse_strict(*text);
    if (!value) return tessalo::fail(std::move(value.error())
        .context(utf8::lossy_path(path), tessalo::Shows::outer_and_cause));
    if (!value->is_object()) return json::Value::object();
    return std::move(*value);
}

json::Value normalized_global_state(const json::Value& state) {
    json::Value out = json::Value::object();
    if (!state.is_object()) return out;
    for (const char* key : {"electron-saved-workspace-roots", "project-order"}) {
        if (auto it = state.find(key); it != state.end()) out[key] = string_array(dedupe_paths(path_array(*it)));
    }
    if (auto it = state.find("active-workspace-roots"); it != state.end()) {
        const auto paths = dedupe_paths(path_array(*it));
        if (it->is_array()) {
            out["active-workspace-roots"] = string_array(paths);
        } else if (!paths.empty()) {
            out["active-workspace-roots"] = paths.front();
        } else {
            out["active-workspace-roots"] = *it;
        }
    }
    if (auto it = state.find("electron-workspace-root-labels"); it != state.end() && it->is_object()) {
        out["electron-workspace-root-labels"] = rekeyed(*it);
    }
    if (auto it = state.find("open-in-target-preferences"); it != state.end() && it->is_object()) {
        json::Value copy = *it;
        if (auto per = copy.find("perPath"); per != copy.end() && per->is_object()) *per = rekeyed(*per);
        out["open-in-target-preferences"] = std::move(copy);
    }
    return out;
}

bool json_equal(const json::Value& a, const json::Value& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!json_equal(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

namespace detail {

std::uint64_t count_changed_entries(const json::Value& state, const json::Value& normalized) {
    std::uint64_t changed = 0;
    for (auto it = normalized.begin(); it != normalized.end(); ++it) {
        auto old = state.find(it.key());
        if (old == state.end() || !json_equal(*old, it.value())) ++changed;
    }
    return changed;
}

std::set<std::string> projectless_ids(const json::Value& state) {
    std::set<std::string> out;
    auto it = state.find("projectless-thread-ids");
    if (it == state.end() || !it->is_array()) return out;
    for (const auto& item : *it) {
        if (item.is_string() && !utf8::is_blank(item.get_ref<const std::string&>())) out.insert(item.get<std::string>());
    }
    return out;
}

tessalo::Result<std::uint64_t> update_global_state(const fs::path& home) {
    const fs::path path = home / GLOBAL_STATE;
    json::Value state = TESSALO_TRY(load_global_state(path));
    const json::Value normalized = normalized_global_state(state);
    const std::uint64_t changed = count_changed_entries(state, normalized);
    if (changed == 0) return changed;
    for (auto it = normalized.begin(); it != normalized.end(); ++it) state[it.key()] = it.value();
    const std::string text = json::write_pretty(state);
    // Replaced whole (temporary sibling and rename), keeping each file's own mode.
    for (const fs::path& target : {path, fs::path(path.native() + ".bak")}) {
        tessalo::AtomicWriteOptions options;
        struct stat st {};
        options.file_mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
        if (auto written = tessalo::atomic_write(target, text, options); !written) {
            return tessalo::fail(std::move(written.error()));
        }
    }
    return changed;
}

}  // namespace detail

}  // namespace provider_sync
