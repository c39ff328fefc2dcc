#pragma once
// The settings store: the only reader and writer of settings.json.
//
// Every consumer loads the record afresh and saves the whole record back; nothing is kept
// in memory between commands. A load never writes: a malformed file stays on disk (and
// gives the defaults) until the next save replaces it.
//
// The store is a module of its own above relay_config: every load and save runs
// relay_config's clean-up of the shared texts and of each profile, while the records it
// reads and writes (settings/) sit below relay_config.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/settings/backend_settings.hpp"

namespace settings_store {

class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path path) : m_path(std::move(path)) {}
    /// The store on `paths::default_settings_path` (settings.json in the state directory).
    [[nodiscard]] static SettingsStore default_store();

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

    /// A missing file gives the defaults as they are; a file that does not read as the
    /// record gives the defaults passed through the load normalisation; a file that
    /// exists but cannot be read (or is not UTF-8) is "failed to read settings <path>".
    [[nodiscard]] tessalo::Result<settings::BackendSettings> load() const;
    /// The file as it is, from one read: its bytes (none when missing) and the record they
    /// hold, normalised as `load` does (none when missing, not UTF-8 or not the record, where
    /// `load` gives the defaults or fails). The relay switch keeps the bytes to put back and
    /// asks the record which profile is live.
    struct Stored {
        std::optional<std::string> bytes;
        std::optional<settings::BackendSettings> settings;
    };
    [[nodiscard]] tessalo::Result<Stored> read_stored() const;
    /// Normalises a copy and replaces the file with its pretty text (0600, temporary
    /// sibling and rename). The previous file stays whole when the save fails.
    [[nodiscard]] tessalo::Result<void> save(const settings::BackendSettings& settings) const;
    /// `save`, answering the settings as a load reads them back, from the text written
    /// rather than from the file again.
    [[nodiscard]] tessalo::Result<settings::BackendSettings> save_as_stored(const settings::BackendSettings& settings) const;

private:
    /// The save itself; answers the text written.
    [[nodiscard]] tessalo::Result<std::string> write(const settings::BackendSettings& settings) const;
    std::filesystem::path m_path;
};

/// The normalisation of every load and every save: moves the context tables out of the
/// common text, removes repeated tables and root keys from both texts, normalises every
/// profile for storage (a failure leaves the profile as far as it got), and clamps and
/// trims the image-overlay and stepwise settings.
[[nodiscard]] settings::BackendSettings normalize_settings_config_sections(settings::BackendSettings settings);
/// Every entry trimmed, empty ones dropped, order kept (on save only).
[[nodiscard]] std::vector<std::string> normalize_codex_extra_args(std::vector<std::string> args);
/// Sections trimmed, blank ones dropped, joined by one blank line, the whole trimmed and
/// ended with "\n"; the empty text when nothing is left.
[[nodiscard]] std::string join_config_sections(const std::vector<std::string_view>& sections);

}  // namespace settings_store
