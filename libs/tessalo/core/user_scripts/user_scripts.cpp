#include "tessalo/core/user_scripts/user_scripts.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace user_scripts {
namespace fs = std::filesystem;
using tessalo::Result;

namespace {

constexpr std::string_view kUserPrefix = "user:";

/// Folds the members a repeated key left under marker names back onto the key, so the
/// last value of a repeated key wins, as a plain JSON reader would keep it.
json::Value last_value_wins(const json::Value& object) {
    json::Value out = json::Value::object();
    for (const auto& [key, value] : object.items()) {
        const auto original = json::repeated_key_name(key);
        out[std::string(original ? *original : std::string_view(key))] = value;
    }
    return out;
}

std::string trimmed(std::string_view text) { return std::string(utf8::trim(text)); }

std::optional<MarketScriptInstall> market_record(const json::Value& raw) {
    if (!raw.is_object()) return std::nullopt;
    const json::Value value = last_value_wins(raw);
    auto required = [&](const char* key) -> std::optional<std::string> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string() || utf8::is_blank(it->get_ref<const std::string&>()))
            return std::nullopt;
        return trimmed(it->get_ref<const std::string&>());
    };
    auto optional = [&](const char* key) -> std::string {
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? trimmed(it->get_ref<const std::string&>()) : std::string();
    };
    auto id = required("id");
    auto version = required("version");
    auto script_url = required("script_url");
    if (!id || !version || !script_url) return std::nullopt;
    return MarketScriptInstall{*id, optional("name"), *version, *script_url, optional("homepage"),
                               optional("installed_at")};
}

/// Whether `inner` is `outer` or lies below it, compared by whole components.
bool within(const fs::path& outer, const fs::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

/// The Unicode lower case of `text` (invalid UTF-8 replaced first), for sort keys only.
std::string lower_key(const fs::path& name) { return utf8::to_lower(utf8::lossy(name.native())); }

}  // namespace

std::string UserScriptConfig::to_text() const {
    json::Value out = json::Value::object();
    out["enabled"] = enabled;
    json::Value switches = json::Value::object();
    for (const auto& [key, on] : scripts) switches[key] = on;
    out["scripts"] = std::move(switches);
    if (!market.empty()) {
        json::Value records = json::Value::object();
        for (const auto& [key, r] : market) {
            json::Value record = json::Value::object();
            record["id"] = r.id;
            record["name"] = r.name;
            record["version"] = r.version;
            record["script_url"] = r.script_url;
            record["homepage"] = r.homepage;
            record["installed_at"] = r.installed_at;
            records[key] = std::move(record);
        }
        out["market"] = std::move(records);
    }
    return json::write_pretty(out);
}

UserScriptConfig config_from_object(const json::Value& raw) {
    UserScriptConfig config;
    if (!raw.is_object()) return config;
    const json::Value value = last_value_wins(raw);
    if (auto it = value.find("enabled"); it != value.end() && it->is_boolean()) config.enabled = it->get<bool>();
    if (auto it = value.find("scripts"); it != value.end() && it->is_object()) {
        const json::Value switches = last_value_wins(*it);
        for (const auto& [key, on] : switches.items()) {
            if (on.is_boolean()) config.scripts[key] = on.get<bool>();
        }
    }
    if (auto it = value.find("market"); it != value.end() && it->is_object()) {
        const json::Value records = last_value_wins(*it);
        for (const auto& [key, record] : records.items()) {
            if (auto r = market_record(record)) config.market[key] = std::move(*r);
        }
    }
    return config;
}

UserScriptConfig config_from_text(std::string_view text) {
    if (!utf8::is_valid(text)) return {};
    auto parsed = json::parse_strict(text, json::ReadOptions{.allow_bom = false, .mark_repeated_keys = true});
    if (!parsed) return {};
    return config_from_object(*parsed);
}

UserScriptConfig UserScriptManager::load_config() const {
    std::lock_guard guard(*m_lock);
    return load_config_unlocked();
}

UserScriptConfig UserScriptManager::load_config_unlocked() const {
    auto text = platform::fs::read_file(m_config_path);
    if (!text) return {};
    return config_from_text(*text);
}

Result<void> UserScriptManager::save_config_unlocked(const UserScriptConfig& config) const {
    const fs::path parent = m_config_path.parent_path();
    if (!parent.empty()) {
        if (auto made = tessalo::create_private_dir(parent); !made)
            return tessalo::fail(std::move(made.error()).context("failed to create user script config directory " +
                                                                 utf8::lossy_path(parent)));
    }
    return tessalo::atomic_write(m_config_path, config.to_text());
}

void UserScriptManager::append_scripts(std::string_view source, const fs::path& dir,
                                       const std::map<std::string, bool>& switches, std::vector<UserScriptFile>& out) {
    std::vector<fs::path> found;
    // The extension is the text after the last dot; a name whose only dot leads has none.
    for (const auto& name : tessalo::names_in(dir, tessalo::FolderLink::follow,
                                              [](std::string_view n) { return fs::path(n).extension() == ".js"; }))
        found.push_back(dir / name);
    std::vector<std::pair<std::string, fs::path>> keyed;
    keyed.reserve(found.size());
    for (auto& p : found) keyed.emplace_back(lower_key(p.filename()), std::move(p));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [sort_key, path] : keyed) {
        UserScriptFile file;
        file.name = utf8::lossy(path.filename().native());
        file.key = std::string(source) + ":" + file.name;
        file.source = std::string(source);
        file.path = std::move(path);
        auto on = switches.find(file.key);
        file.enabled = on == switches.end() || on->second;
        out.push_back(std::move(file));
    }
}

Result<std::vector<UserScriptFile>> UserScriptManager::scan_script_files(const std::map<std::string, bool>& switches) const {
    if (auto made = tessalo::create_private_dir(m_user_dir); !made)
        return tessalo::fail("failed to create user scripts directory " + utf8::lossy_path(m_user_dir));
    std::vector<UserScriptFile> files;
    append_scripts("builtin", m_builtin_dir, switches, files);
    append_scripts("user", m_user_dir, switches, files);
    return files;
}

json::Value UserScriptManager::scan_scripts(const std::vector<UserScriptFile>& files, const UserScriptConfig& config) {
    json::Value list = json::Value::array();
    for (const auto& f : files) {
        const auto record = config.market.find(f.key);
        const MarketScriptInstall* market = record == config.market.end() ? nullptr : &record->second;
        json::Value entry = json::Value::object();
        entry["key"] = f.key;
        entry["name"] = f.name;
        entry["source"] = f.source;
        entry["enabled"] = f.enabled;
        entry["status"] = config.enabled && f.enabled ? "not_loaded" : "disabled";
        entry["error"] = "";
        entry["market_id"] = market ? market->id : "";
        entry["version"] = market ? market->version : "";
        entry["installed"] = market != nullptr;
        entry["source_url"] = market ? market->script_url : "";
        entry["homepage"] = market ? market->homepage : "";
        list.push_back(std::move(entry));
    }
    return list;
}

Result<json::Value> UserScriptManager::inventory() const {
    const UserScriptConfig config = load_config();
    auto files = scan_script_files(config.scripts);
    if (!files) return tessalo::fail(std::move(files.error()));
    json::Value out = json::Value::object();
    out["enabled"] = config.enabled;
    out["builtin_dir"] = utf8::lossy_path(m_builtin_dir);
    out["user_dir"] = utf8::lossy_path(m_user_dir);
    out["scripts"] = scan_scripts(*files, config);
    return out;
}

Result<UserScriptConfig> UserScriptManager::set_script_enabled(const std::string& key, bool enabled) const {
    std::lock_guard guard(*m_lock);
    UserScriptConfig config = load_config_unlocked();
    config.scripts[key] = enabled;
    if (auto saved = save_config_unlocked(config); !saved) return tessalo::fail(std::move(saved.error()));
    return config;
}

Result<UserScriptConfig> UserScriptManager::delete_user_script(const std::string& key) const {
    if (!key.starts_with(kUserPrefix) || key.size() == kUserPrefix.size())
        return tessalo::fail("only user scripts can be deleted");
    const std::string name = key.substr(kUserPrefix.size());
    if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
        return tessalo::fail("invalid user script key");
    const fs::path target = m_user_dir / name;

    std::error_code ec;
    fs::path dir = fs::canonical(m_user_dir, ec);
    if (ec) {
        const bool made = tessalo::create_private_dir(m_user_dir).has_value();
        if (made) dir = fs::canonical(m_user_dir, ec);
        if (!made || ec) return tessalo::fail("failed to resolve user script directory " + utf8::lossy_path(m_user_dir));
    }

    // Whether something is there, following links; any failure to tell counts as absent.
    if (fs::exists(target, ec) && !ec) {
        const fs::path resolved = fs::canonical(target, ec);
        if (ec) return tessalo::fail("failed to resolve user script " + utf8::lossy_path(target));
        if (!within(dir, resolved)) return tessalo::fail("refusing to delete script outside user script directory");
        // The folder's own entry goes: a link is removed as a link, never the file it names.
        const fs::path entry = dir / name;
        if (::unlink(entry.c_str()) != 0)
            return tessalo::fail(tessalo::os_error("failed to delete user script " + utf8::lossy_path(entry), errno));
    }

    std::lock_guard guard(*m_lock);
    UserScriptConfig config = load_config_unlocked();
    config.scripts.erase(key);
    config.market.erase(key);
    if (auto saved = save_config_unlocked(config); !saved) return tessalo::fail(std::move(saved.error()));
    return config;
}

}  // namespace user_scripts
