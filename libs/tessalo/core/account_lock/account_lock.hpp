#pragma once
// The process-wide cloud-account lock. The session commands, the cloud connection
// commands, the Codex launch and app selection, the image-skill install and the manual
// error-log upload take it right after their arguments decode and hold it until their
// answer is built, so none of them overlaps another.

#include "tessalo/core/runtime/runtime.hpp"

namespace account_lock {

/// Single holder, waiters served in arrival order, never timed out.
extern runtime::FifoLock ASSISTANT_ACCOUNT_LOCK;  // NOLINT(readability-identifier-naming): the name other modules use

/// Waits for ASSISTANT_ACCOUNT_LOCK; the lock is held while the guard lives. Then removes
/// the temporary files killed credential and connection-record writes left.
[[nodiscard]] runtime::FifoLock::Guard lock_macos_account();

}  // namespace account_lock
