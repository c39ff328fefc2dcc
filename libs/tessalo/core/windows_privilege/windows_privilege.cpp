#include "tessalo/core/windows_privilege/windows_privilege.hpp"

namespace windows_privilege {

tessalo::Result<bool> is_process_elevated() {
    return tessalo::fail("process elevation is only available on Windows");
}

}  // namespace windows_privilege
