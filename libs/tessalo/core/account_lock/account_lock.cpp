#include "tessalo/core/account_lock/account_lock.hpp"

#include "tessalo/core/connection_record/connection_record.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/paths/paths.hpp"

namespace account_lock {

runtime::FifoLock ASSISTANT_ACCOUNT_LOCK;

runtime::FifoLock::Guard lock_macos_account() {
    auto guard = ASSISTANT_ACCOUNT_LOCK.lock();
    // Every writer of the credentials and of the connection record holds this lock, so
    // temporary files found now were left by a process killed mid-write (they may hold a
    // key or a session): removed before the holder does anything else.
    credentials::remove_credential_leftovers();
    connection_record::remove_connection_record_leftovers();
    // Killed saves of the state folder's files (settings.json holds relay keys) leave
    // temporary siblings; sign-out passes here, so none outlives it. A write still running
    // holds its temporary file's lock and keeps it.
    tessalo::remove_abandoned_temps_in(paths::default_app_state_dir());
    return guard;
}

}  // namespace account_lock
