#include "support/shared_data.hpp"

namespace testsupport {

std::filesystem::path test_data_dir() {
    return TESSALO_TEST_DATA_DIR;
}

}  // namespace testsupport
