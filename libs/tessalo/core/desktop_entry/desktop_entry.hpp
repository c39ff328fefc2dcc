#pragma once
// Desktop entries (the freedesktop desktop-entry format, version 1.4: the newest that Debian's
// validator knows): the Linux form of an application in the desktop's menu. The entry-point shortcuts and the installed manager
// both write theirs through here, so quoting and the file's mode are decided once.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/base/result.hpp"

namespace desktop_entry {

/// One `Type=Application` entry.
struct Entry {
    std::string name;                 // Name
    std::vector<std::string> exec;    // Exec, one element per argument (quoted on render)
    std::string icon;                 // Icon: an absolute path or a theme icon name
    std::optional<std::string> comment;
    std::optional<std::string> startup_wm_class;
    std::vector<std::string> categories;
    bool no_display = false;
    bool terminal = false;
};

/// The entry's text. Refuses a value holding a control character (a line break would start
/// a new key) and an empty name or command.
[[nodiscard]] tessalo::Result<std::string> render(const Entry& entry);

/// Writes `entry` to `file` in one replacement (temporary sibling, fsync, rename), mode 0644;
/// missing parent folders are created 0755.
[[nodiscard]] tessalo::Result<void> write(const std::filesystem::path& file, const Entry& entry);

/// `$XDG_DATA_HOME` when set to an absolute path, else `~/.local/share` (relative without a
/// home).
[[nodiscard]] std::filesystem::path data_home();

/// `<data_home>/applications`, where one user's entries go.
[[nodiscard]] std::filesystem::path applications_dir();

/// The value of `key` in the `[Desktop Entry]` group of `text` (unescaped), if present.
[[nodiscard]] std::optional<std::string> value_of(std::string_view text, std::string_view key);

}  // namespace desktop_entry
