#pragma once
// A private HOME (and Codex home) for tests that touch files.

#include <filesystem>
#include <string>

namespace testsupport {

/// A fresh temporary directory, removed with the object.
class TempDir {
public:
    explicit TempDir(std::string prefix = "tessalo-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

/// Sets HOME to a fresh temporary folder (and clears CODEX_HOME, XDG_CONFIG_HOME and XDG_DATA_HOME) in the environment
/// snapshot for the test's lifetime.
class TempHome {
public:
    TempHome();
    ~TempHome();
    [[nodiscard]] const std::filesystem::path& home() const { return m_dir.path(); }
    [[nodiscard]] std::filesystem::path state_dir() const { return home() / ".davaz-irozuvo-rorave"; }
    [[nodiscard]] std::filesystem::path codex_home() const { return home() / ".codex"; }

private:
    TempDir m_dir;
};

/// Whole-file helpers.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace testsupport
