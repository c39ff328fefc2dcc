// A compiled stand-in for the manager executable. The updater recognises the manager by the
// executable the kernel reports for a process (/proc/<pid>/exe), which for a script would be
// its interpreter, so fixture bundles copy this program in as
// Contents/MacOS/PelloryAssistantManager.
//
// At start it lets go of its standard streams (whoever started the updater may read them to
// their end), appends "<pid> <marker>" to the file named by TESSALO_FAKE_MANAGER_LOG (when
// set), where the marker is the text of Contents/Resources/fake-manager-marker in its own
// bundle, and then lives for the milliseconds in Contents/Resources/fake-manager-lifetime-ms
// (default 60000).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

int main() {
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
    if (null_fd > 2) ::close(null_fd);

    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto resources = exe.parent_path().parent_path() / "Resources";
    long lifetime = 60000;
    if (const std::string text = read_text(resources / "fake-manager-lifetime-ms"); !text.empty())
        lifetime = std::strtol(text.c_str(), nullptr, 10);
    // A test program may read its own environment directly: it is not the manager.
    if (const char* log = std::getenv("TESSALO_FAKE_MANAGER_LOG")) {
        std::ofstream out(log, std::ios::app);
        out << ::getpid() << ' ' << read_text(resources / "fake-manager-marker") << '\n';
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetime));
    return 0;
}
