#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tessalo/platform/env.hpp"

namespace testsupport {

TempDir::TempDir(std::string prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

TempHome::TempHome() : m_dir("tessalo-home-") {
    platform::env::set("HOME", m_dir.path().string());
    platform::env::remove("CODEX_HOME");
    // The user-script files and the desktop entries live under the configuration and data
    // bases, which follow HOME only while their XDG variables are unset.
    platform::env::remove("XDG_CONFIG_HOME");
    platform::env::remove("XDG_DATA_HOME");
}

TempHome::~TempHome() = default;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testsupport
