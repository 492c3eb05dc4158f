#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/binder/Parcel.h"

namespace platform::binder {

// First code of the user-defined transactions; lower codes are reserved.
inline constexpr uint32_t FIRST_CALL_TRANSACTION = 1;
inline constexpr uint32_t LAST_CALL_TRANSACTION = 0x00ffffff;
// Reserved ping transaction that every binder answers with OK.
inline constexpr uint32_t PING_TRANSACTION = ('_' << 24) | ('P' << 16) | ('N' << 8) | 'G';

class IBinder {
  public:
    virtual ~IBinder() = default;
    // Runs one transaction. The reply is only meaningful when OK is returned.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags = 0) = 0;
};

// A local object: transactions reach onTransact on the calling thread (in
// process) or on a thread of the binder pool (from the transport).
class BBinder : public IBinder {
  public:
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;

  protected:
    // Default handling: the ping is answered, everything else is unknown.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);
};

// The caller of the transaction being served on this thread, as the
// transport reported it (the peer credentials of the local socket). Outside
// a served transaction it is the process itself.
class IPCThreadState {
  public:
    static IPCThreadState* self();
    uid_t getCallingUid() const;
    pid_t getCallingPid() const;

    // Serves transactions on the calling thread until the process state is
    // shut down.
    void joinThreadPool();

    // Used by the transport while it serves one transaction.
    void setCallingIdentity(uid_t uid, pid_t pid);
    void clearCallingIdentity();

  private:
    bool m_has_caller = false;
    uid_t m_uid = 0;
    pid_t m_pid = 0;
};

}  // namespace platform::binder
