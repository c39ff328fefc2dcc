#include "support/shared_data.hpp"

namespace testsupport {

std::filesystem::path shared_dir() {
    std::error_code ec;
    std::filesystem::path configured = TESSALO_SHARED_DIR;
    if (std::filesystem::is_directory(configured / "testdata", ec)) return configured;
    for (std::filesystem::path dir = TESSALO_SOURCE_DIR; !dir.empty(); dir = dir.parent_path()) {
        if (std::filesystem::is_directory(dir / "shared" / "testdata", ec)) return dir / "shared";
        if (dir == dir.parent_path()) break;
    }
    return configured;
}

}  // namespace testsupport
