#pragma once
// The write-step seam of `atomic_write` (see tessalo/base/atomic_write.hpp), reached by writers that
// do not go through it: streamed files, database commits and file removals call it right
// before each step, so a test can fail or kill the process at every step of theirs too.

#include <filesystem>

#include "tessalo/base/atomic_write.hpp"

namespace tessalo::testing {

/// The seam's answer for `step` of the write of `target`: 0, or the errno to fail with.
[[nodiscard]] int write_fault_at(WriteStep step, const std::filesystem::path& target);

}  // namespace tessalo::testing
