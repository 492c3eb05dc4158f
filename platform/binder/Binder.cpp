/*
 * Dispatches transactions to a local object and keeps a caller identity for each thread.
 */
#include "platform/binder/Binder.h"

#include <unistd.h>

namespace platform::binder {

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    // Rewinds the parcel so the handler reads from its start.
    data.setDataPosition(0);
    // Gives onTransact a reply parcel to write to even when the caller passed null.
    Parcel scratch;
    return onTransact(code, data, reply != nullptr ? reply : &scratch, flags);
}

status_t BBinder::onTransact(uint32_t code, const Parcel& /*data*/, Parcel* /*reply*/,
                             uint32_t /*flags*/) {
    if (code == PING_TRANSACTION) {
        return OK;
    }
    return UNKNOWN_TRANSACTION;
}

IPCThreadState* IPCThreadState::self() {
    thread_local IPCThreadState state;
    return &state;
}

uid_t IPCThreadState::getCallingUid() const {
    // Without a set identity, the process counts as its own caller.
    return m_has_caller ? m_uid : getuid();
}

pid_t IPCThreadState::getCallingPid() const {
    return m_has_caller ? m_pid : getpid();
}

void IPCThreadState::setCallingIdentity(uid_t uid, pid_t pid) {
    m_has_caller = true;
    m_uid = uid;
    m_pid = pid;
}

void IPCThreadState::clearCallingIdentity() {
    m_has_caller = false;
}

}  // namespace platform::binder
