// A compiled stand-in for the Codex app's executable. Activation recognises Codex by the
// executable the kernel reports for a process (/proc/<pid>/exe), which for a script would
// be its interpreter, so the fixture bundles copy this program in as Contents/MacOS/Codex.
//
// It lives for TESSALO_FAKE_CODEX_LIFETIME_MS milliseconds (default 20000), then exits.

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

int main() {
    long lifetime = 20000;
    // A test program may read its own environment directly: it is not the manager.
    if (const char* value = std::getenv("TESSALO_FAKE_CODEX_LIFETIME_MS")) lifetime = std::strtol(value, nullptr, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(lifetime));
    return 0;
}
