#pragma once
// Whether this process runs elevated. Only Windows has the notion; everywhere else the
// query fails and callers report no elevation value.

#include "tessalo/base/result.hpp"

namespace windows_privilege {

/// Fails with "process elevation is only available on Windows" on this platform.
[[nodiscard]] tessalo::Result<bool> is_process_elevated();

}  // namespace windows_privilege
