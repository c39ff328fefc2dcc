#pragma once
// Fixtures for the updater: manager bundles, the disk-image stand-in and fake macOS tools.
//
//   auto app = testsupport::make_manager_bundle(dir / "Pellory.app", {.version = "0.1.42"});
//   auto image = testsupport::make_update_image(new_app, dir / "update.dmg");
//   testsupport::write_fake_update_tools(tools_dir, {});
//
// The update image is a gzip-compressed tar archive with the new bundle at its root as
// "Pellory 助手.app", as this platform's update image is: the fake hdiutil "mounts" it by
// extracting it into the mount point and empties the mount point at detach; without the
// fake tools the updater unpacks it itself. Each fake tool checks its exact arguments (exit 2 otherwise) and appends
// one line per run to <tool dir>/<tool>.log, every argument in brackets:
// "[attach][-nobrowse][-readonly][-mountpoint][/m][/v.dmg]".

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ManagerBundleSpec {
    std::string version = "0.1.42";
    std::optional<std::string> identifier = "com.quenby.pelloryassistant.manager";
    std::optional<std::string> executable = "PelloryAssistantManager";
    /// Copied in as Contents/Helpers/pellory-updater; none copies the fake manager program.
    std::optional<std::filesystem::path> updater;
    /// The fake manager writes this to its log at start (fake_manager_main.cpp).
    std::string marker = "manager";
    /// How long the fake manager lives; none is its default (60 s).
    std::optional<int> lifetime_ms;
};

/// The compiled fake manager program and the built updater.
[[nodiscard]] std::filesystem::path fake_manager_binary();
[[nodiscard]] std::filesystem::path built_updater_binary();

/// Writes a manager bundle at `app`: Info.plist, the fake manager as
/// Contents/MacOS/PelloryAssistantManager, the updater as Contents/Helpers/pellory-updater,
/// and the fake manager's marker and lifetime in Contents/Resources. Answers `app`.
std::filesystem::path make_manager_bundle(const std::filesystem::path& app, const ManagerBundleSpec& spec = {});

/// Packs `app` (a folder named "Pellory 助手.app") into the update image `image`.
/// Answers the image's bytes.
std::string make_update_image(const std::filesystem::path& app, const std::filesystem::path& image);

/// One entry of a hand-made tar archive, for archives tar itself would never write.
struct TarEntry {
    std::string name;
    /// '0' file, '5' folder, '2' symbolic link, '3' character device, '6' FIFO.
    char type = '0';
    std::string content;
    /// The link's target.
    std::string link;
    unsigned mode = 0644;
    unsigned dev_major = 0;
    unsigned dev_minor = 0;
};

/// A ustar archive of `entries`, names written exactly as given.
[[nodiscard]] std::string tar_archive(const std::vector<TarEntry>& entries);

/// `bytes` compressed by gzip.
[[nodiscard]] std::string gzip(std::string_view bytes);

struct FakeUpdateTools {
    bool hdiutil = true;
    bool ditto = true;
    bool codesign = true;
    /// Exit code of ditto after its copy (a failing ditto leaves a partial "new.app").
    int ditto_exit = 0;
    int codesign_exit = 0;
    /// When set, a fake lipo prints this for "-archs <file>" and exits with `lipo_exit`.
    std::optional<std::string> lipo_output;
    int lipo_exit = 0;
};

/// Writes the fake hdiutil, ditto, codesign (and lipo) into `dir`.
void write_fake_update_tools(const std::filesystem::path& dir, const FakeUpdateTools& tools);

/// The non-empty lines of `text` (the diagnostic log, the fake managers' log), in order.
[[nodiscard]] std::vector<std::string> lines_of(const std::string& text);

/// The lines a fake tool logged so far.
[[nodiscard]] std::vector<std::string> fake_tool_runs(const std::filesystem::path& dir, const std::string& tool);

/// The processes whose parent is this process (from /proc), in no particular order. With
/// PR_SET_CHILD_SUBREAPER set, the orphans of the programs a test ran are among them.
[[nodiscard]] std::vector<pid_t> child_processes();

/// Kills (SIGKILL) and reaps every child of this process except those in `keep`.
void end_children(const std::vector<pid_t>& keep = {});

}  // namespace testsupport
