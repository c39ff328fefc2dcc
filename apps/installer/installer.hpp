#pragma once
// The manager's installed form for one Linux user, and the program that lays it out
// (`./run.sh --install` and `--uninstall` call it after the release build):
//
//   ~/.local/lib/pellory-assistant/Pellory 助手.app/
//       Contents/Info.plist                      identifier, executable, this build's version
//       Contents/MacOS/PelloryAssistantManager   the manager
//       Contents/Helpers/pellory-updater         the updater, which swaps the whole folder
//       Contents/Helpers/pellory-install         this program, so the install can remove
//                                                itself: `pellory-install uninstall`
//       Contents/Resources/<app id>.png          the icon
//   ~/.local/share/applications/<app id>.desktop the menu entry (Exec: the installed manager)
//   ~/.local/share/icons/hicolor/64x64/apps/<app id>.png
//
// <app id> is the manager window's application id, so the entry matches the window and never
// collides with the entry points' own entries. The bundle is the one the updater verifies
// and swaps, so an installed manager installs its own updates. The same bundle, packed as
// a gzip-compressed tar archive, is the update image (`bundle`, used by the build's
// make-update-image target).
//
// Installing and uninstalling never touch the files of a manager (or updater) that runs from
// the installed bundle: they refuse with a message saying so. Both can be repeated, and a
// killed run leaves the old bundle or the new one whole, never half of one:
// - an install writes its bundle into a hidden ".installing-<uuid>" folder it holds locked,
//   flushes every file and folder to disk, and publishes it with one rename; the next
//   install (or uninstall) removes such folders whose lock it can take;
// - an uninstall first moves the bundle aside to ".removing-<uuid>" with one rename, then
//   removes it; what a killed uninstall left aside goes with the next run.
// The user's data (the state folder, the web view's storage) is never touched.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/desktop_entry/desktop_entry.hpp"

namespace pellory_install {

/// The folder name of the bundle, as the update image holds it too.
inline constexpr std::string_view BUNDLE_NAME = "Pellory 助手.app";
/// The name shown in the desktop's menu.
inline constexpr std::string_view DISPLAY_NAME = "Pellory 助手";

/// What goes into a bundle.
struct BundleSources {
    std::filesystem::path manager;
    std::filesystem::path updater;
    /// This program (`pellory-install`), shipped in the bundle so that the bundle can be
    /// uninstalled without the source checkout.
    std::filesystem::path installer;
    /// A PNG icon.
    std::filesystem::path icon;
    /// The version written into Info.plist (this build's version unless a caller says).
    std::string version;
};

/// Where one user's install goes.
struct Layout {
    /// `~/.local/lib/pellory-assistant`: the bundle and the updater's staging folders.
    std::filesystem::path lib_dir;
    /// `<lib_dir>/Pellory 助手.app`.
    std::filesystem::path bundle;
    /// `<applications>/<app id>.desktop`.
    std::filesystem::path entry;
    /// `<data home>/icons/hicolor/64x64/apps/<app id>.png`.
    std::filesystem::path icon;
};

/// The layout for the user of this process (`HOME`, `XDG_DATA_HOME`).
[[nodiscard]] tessalo::Result<Layout> user_layout();

/// The Info.plist text of a manager bundle of `version`.
[[nodiscard]] std::string info_plist(std::string_view version);

/// The manager's desktop entry for a bundle installed at `layout.bundle`.
[[nodiscard]] desktop_entry::Entry manager_entry(const Layout& layout);

/// Writes a complete bundle at `app`, which must not exist yet; every file and folder is on
/// stable storage when this returns.
[[nodiscard]] tessalo::Result<void> write_bundle(const BundleSources& sources, const std::filesystem::path& app);

/// A process running a program of the installed bundle, if any.
[[nodiscard]] tessalo::Result<std::optional<pid_t>> running_from(const std::filesystem::path& bundle);

/// Installs (or reinstalls) the bundle, the icon and the menu entry. The bundle is put in
/// place in one rename, so a crash leaves the old or the new one, never a mix.
[[nodiscard]] tessalo::Result<void> install(const BundleSources& sources, const Layout& layout);

/// Removes the entry, the icon, the bundle (moved aside first), the updater's staging
/// folders beside it, and the lib folder when nothing else is left in it.
[[nodiscard]] tessalo::Result<void> uninstall(const Layout& layout);

/// The program:
///   pellory-install install --manager=<file> --updater=<file> --icon=<png> [--installer=<file>]
///   pellory-install uninstall
///   pellory-install bundle --manager=<file> --updater=<file> --icon=<png> --to=<new folder>
///                          [--version=<text>] [--installer=<file>]
/// The bundle's copy of pellory-install is `--installer` or, by default, this very program.
/// Messages for the user are Chinese; the exit status is 0 on success, 1 on failure, 64 for
/// a wrong command line.
[[nodiscard]] int main(std::span<const std::string> args);

}  // namespace pellory_install
