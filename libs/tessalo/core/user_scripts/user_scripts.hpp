#pragma once
// User scripts: ".js" files in the built-in folder beside the executable and in the user's
// folder under the configuration base, their per-script switches and market install records
// in `user_scripts.json`.
//
// Nothing here loads or runs a script: the manager lists them, keeps the switches and
// deletes the user's own files on request. Whatever loads the switched-on scripts lies
// outside the manager, so a switched-on script reports the status "not_loaded".
//
// `user_scripts.json` is ours alone: a malformed file reads as the defaults and is replaced
// by well-formed JSON at the next change.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace user_scripts {

/// One market install record; `id`, `version` and `script_url` are never blank.
struct MarketScriptInstall {
    std::string id;
    std::string name;
    std::string version;
    std::string script_url;
    std::string homepage;
    std::string installed_at;
    friend bool operator==(const MarketScriptInstall&, const MarketScriptInstall&) = default;
};

/// The content of `user_scripts.json`. Maps are ordered by the byte order of their keys.
struct UserScriptConfig {
    bool enabled = true;
    std::map<std::string, bool> scripts;
    std::map<std::string, MarketScriptInstall> market;
    friend bool operator==(const UserScriptConfig&, const UserScriptConfig&) = default;

    /// The file's text: pretty JSON, "market" only when it holds a record, no final newline.
    [[nodiscard]] std::string to_text() const;
};

/// Reads a parsed `user_scripts.json`; anything that is not an object gives the defaults,
/// members of the wrong kind are dropped.
[[nodiscard]] UserScriptConfig config_from_object(const json::Value& value);
/// Reads the file's text: not JSON (or not UTF-8) gives the defaults.
[[nodiscard]] UserScriptConfig config_from_text(std::string_view text);

/// One listed script.
struct UserScriptFile {
    std::string key;     ///< "<source>:<name>"
    std::string name;    ///< the file name (invalid UTF-8 replaced)
    std::string source;  ///< "builtin" or "user"
    std::filesystem::path path;
    bool enabled = true;
};

/// The manager over one built-in folder, one user folder and one configuration file. Copies
/// share the lock that orders their read-modify-write steps.
class UserScriptManager {
public:
    /// A manager with a fresh lock.
    UserScriptManager(std::filesystem::path builtin_dir, std::filesystem::path user_dir,
                      std::filesystem::path config_path)
        : m_builtin_dir(std::move(builtin_dir)),
          m_user_dir(std::move(user_dir)),
          m_config_path(std::move(config_path)),
          m_lock(std::make_shared<std::mutex>()) {}

    [[nodiscard]] const std::filesystem::path& builtin_dir() const { return m_builtin_dir; }
    [[nodiscard]] const std::filesystem::path& user_dir() const { return m_user_dir; }
    [[nodiscard]] const std::filesystem::path& config_path() const { return m_config_path; }

    /// Reads the configuration under the lock; never fails (defaults on any problem).
    [[nodiscard]] UserScriptConfig load_config() const;
    /// The same without taking the lock (the caller holds it).
    [[nodiscard]] UserScriptConfig load_config_unlocked() const;
    /// Writes the configuration (the caller holds the lock).
    [[nodiscard]] tessalo::Result<void> save_config_unlocked(const UserScriptConfig& config) const;

    /// Creates the user folder, then lists the built-in folder's scripts and the user's.
    [[nodiscard]] tessalo::Result<std::vector<UserScriptFile>> scan_script_files(
        const std::map<std::string, bool>& switches) const;
    /// Appends the ".js" entries of `dir`, sorted by lower-cased name, to `out`.
    static void append_scripts(std::string_view source, const std::filesystem::path& dir,
                               const std::map<std::string, bool>& switches,
                               std::vector<UserScriptFile>& out);
    /// The inventory entries of `files` under `config`.
    [[nodiscard]] static json::Value scan_scripts(const std::vector<UserScriptFile>& files,
                                                  const UserScriptConfig& config);
    /// {enabled, builtin_dir, user_dir, scripts}.
    [[nodiscard]] tessalo::Result<json::Value> inventory() const;

    /// Sets the switch of `key` (any text) and saves.
    [[nodiscard]] tessalo::Result<UserScriptConfig> set_script_enabled(const std::string& key,
                                                                                      bool enabled) const;
    /// Deletes the user script named by `key` ("user:<name>") and its entries, and saves.
    /// The folder entry itself is removed, never what a symbolic link points to.
    [[nodiscard]] tessalo::Result<UserScriptConfig> delete_user_script(const std::string& key) const;

private:
    std::filesystem::path m_builtin_dir;
    std::filesystem::path m_user_dir;
    std::filesystem::path m_config_path;
    std::shared_ptr<std::mutex> m_lock;
};

}  // namespace user_scripts
