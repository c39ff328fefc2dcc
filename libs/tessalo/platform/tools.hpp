#pragma once
// Absolute paths of the outside tools the manager runs, the Applications roots and the
// timings of activation and waiting.
//
// Release builds use the compiled constants. Only a build with TESSALO_DEV_HOOKS lets
// TESSALO_DEV_TOOL_DIR (a folder searched first, by the tool's base name) and
// TESSALO_DEV_APPLICATIONS_ROOTS (colon-separated) replace them, so tests can put fake
// tools and fake application folders in place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

enum class Tool : std::uint8_t {
    open,
    lipo,
    sw_vers,
    ps,
    codesign,
    curl,
    plutil,
    hdiutil,
    ditto,
    security,
    xdg_open,
    zed,
    sh,
    /// Reads the image skill's runtime record in its script (this platform's `plutil`).
    jq,
    /// The Secret Service's command-line client, the keychain's counterpart on Linux.
    secret_tool,
    /// Debian's GNU tar: unpacks an update image here, where there is no hdiutil.
    tar,
};

struct Timings {
    /// How often the activation looks for a running Codex process.
    std::chrono::milliseconds activation_poll{200};
    /// How long one process id must stay alive before the activation succeeds.
    std::chrono::milliseconds activation_stable{1500};
    /// How long the activation waits in total.
    std::chrono::milliseconds activation_timeout{15000};
    /// How long the updater waits for the manager to end after the termination signal.
    std::chrono::milliseconds manager_stop_wait{8000};
    /// Default deadline for a tool run whose caller names none.
    std::chrono::milliseconds tool_deadline{30000};
};

class Tools {
public:
    /// The compiled constants, untouched by any environment variable.
    [[nodiscard]] static Tools compiled();
    /// The tools in force now: the test override when one is set, else the compiled
    /// constants with the dev hooks applied (dev builds only).
    [[nodiscard]] static Tools current();
    /// Replaces what `current()` answers (tests: short timings, fixed roots); none clears.
    static void set_override(std::optional<Tools> tools);

    /// The absolute path to run for `tool`: the dev tool folder's entry when present,
    /// else the compiled absolute path when it exists, else, only for the tools found by
    /// name (`zed`), the first executable on `PATH` of the environment snapshot.
    /// None when nothing is found. `open` has no compiled path on this platform (the
    /// system's `open` is not macOS's): only the dev tool folder provides it.
    [[nodiscard]] std::optional<std::filesystem::path> find(Tool tool) const;
    /// `find`, falling back to the compiled path even when it does not exist.
    [[nodiscard]] std::filesystem::path path(Tool tool) const;

    /// The roots searched for the Codex app: the install roots of its Linux package
    /// ("/usr/lib/chatgpt", "/opt/Codex", "/opt/ChatGPT", "<home>/.local/lib/chatgpt").
    /// A dev root (TESSALO_DEV_APPLICATIONS_ROOTS) may also be a folder holding app folders.
    [[nodiscard]] const std::vector<std::filesystem::path>& applications_roots() const { return m_roots; }
    [[nodiscard]] const Timings& timings() const { return m_timings; }

    Tools& set_tool_dir(std::optional<std::filesystem::path> dir);
    Tools& set_applications_roots(std::vector<std::filesystem::path> roots);
    Tools& set_timings(Timings timings);

private:
    std::optional<std::filesystem::path> m_tool_dir;
    std::vector<std::filesystem::path> m_roots;
    Timings m_timings;
};

/// The first executable regular file called `name` in the colon-separated `search_path`
/// (empty entries are skipped).
[[nodiscard]] std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view search_path);

}  // namespace platform
