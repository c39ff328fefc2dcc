#include "commands/account_lock.hpp"

namespace commands {

runtime::FifoLock ASSISTANT_ACCOUNT_LOCK;

runtime::FifoLock::Guard lock_macos_account() { return ASSISTANT_ACCOUNT_LOCK.lock(); }

}  // namespace commands
