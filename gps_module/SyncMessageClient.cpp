/*
 * Turns an asynchronous exchange with the daemon into a blocking call. The calling thread creates
 * an object, posts it to the IPC loop and waits in the object's own loop; the IPC thread claims a
 * slot, sends the request and later routes the response back by slot and session. The two threads
 * hand work over through messages, and the slot tables are touched only while handling IPC-loop
 * work. A finish message ends each call that was started, so the slot is released and the object
 * deleted behind any earlier work in that loop.
 */
#include "gps_module/SyncMessageClient.h"

#include <cstring>
#include <new>

#include "gps_module/GpsiClient.h"
#include "ipc/IpcAnonymousPipe.h"
#include "ipc/IpcHost.h"
#include "ipc/IpcMessage.h"

namespace velmora {

// -1 marks a free slot; a claimed one holds a session number of 0 or more.
int32_t SyncMessageClient::s_waitingSessions[gpsi::kSessionSlots] = {-1, -1, -1, -1, -1,
                                                                     -1, -1, -1, -1, -1};
int32_t SyncMessageClient::s_nUniqueSessionNumber = 0;
SyncMessageClient* SyncMessageClient::s_waitingClients[gpsi::kSessionSlots] = {};

namespace {

// Start and Answer read the fields back in this same order: id, length, then the bytes. A zero
// size writes no bytes, so data may then be null.
void WriteBlock(IpcOutgoingMessage& message, int32_t id, const void* data, uint32_t size) {
    message.WriteInt(id);
    message.WriteBytes(&size, sizeof(size));
    if (size != 0) {
        message.WriteBytes(data, size);
    }
}

}  // namespace

int SyncMessageClient::SendSyncGpsExtensionMessage(int32_t id, const void* data, uint32_t size,
                                                   void* answer, uint32_t answer_size,
                                                   int timeout_ms, SelectManager* ipc_loop) {
    auto* self = new (std::nothrow) SyncMessageClient;
    if (self == nullptr) {
        IpcLogError("Could not allocate memory, %s:%d %s\n", __FILE__, __LINE__,
                    "SendSyncGpsExtensionMessage");
        return -2;
    }
    if (self->loop_.Init() != 0 || self->loop_.AddSelectHandler(self) != 0) {
        delete self;
        return -2;
    }
    if (data == nullptr) {
        size = 0;
    }
    // Stays the result if the wait ends without a handler or the time-out setting another one.
    self->result_ = -2;
    self->timeout_ms_ = timeout_ms;
    self->answer_ = answer;
    self->answer_size_ = answer_size;
    {
        IpcLocalMessage start(ipc_loop->GetMessageQueue(), 0, kStart);
        start.WritePtr(static_cast<IpcMessageHandler*>(self));
        WriteBlock(start, id, data, size);
        // Nothing was queued, so this thread still owns the object and deletes it itself.
        if (start.Send() != 0) {
            IPC_COMMUNICATION_ERROR();
            delete self;
            return -2;
        }
    }
    self->loop_.PerformOneWaitAndProcess();
    // Copied before the finish message goes out, because the IPC thread may delete the object as
    // soon as it is sent.
    int result = self->result_;
    IpcLocalMessage finish(ipc_loop->GetMessageQueue(), 0, kFinish);
    finish.WritePtr(static_cast<IpcMessageHandler*>(self));
    if (finish.Send() != 0) {
        IPC_COMMUNICATION_ERROR();
        result = -2;
    }
    return result;
}

void SyncMessageClient::ProvideFdListForSelect(IFdList& list) {
    // A time-out of 0 or less adds no timed entry, so the wait then ends only with an answer or a
    // not-sent notice.
    if (timeout_ms_ >= 1) {
        list.Add(-1, false, false, false, timeout_ms_, nullptr);
    }
}

void SyncMessageClient::OnSelect(int fd, bool readable, bool writable, bool error,
                                 void* /*user_data*/) {
    // The entry added with fd -1 comes back with no flag set when its time has run out.
    if (fd < 0 && !readable && !writable && !error) {
        result_ = -1;
    }
}

void SyncMessageClient::HandleIncomingMessage(IpcIncomingMessage& message) {
    // Start and finish arrive through the IPC loop, answer and not-sent through the caller's own
    // loop, so the cases run on two different threads.
    switch (message.message_id()) {
        case kStart:
            Start(message);
            return;
        case kFinish:
            // slot_ is still -1 if Start found no free slot; there is then nothing to release.
            if (slot_ >= 0 && slot_ < gpsi::kSessionSlots && session_ >= 0) {
                s_waitingSessions[slot_] = -1;
                s_waitingClients[slot_] = nullptr;
            }
            delete this;
            return;
        case kAnswer:
            Answer(message);
            return;
        case kNotSent:
            result_ = -1;
            return;
        default:
            IPC_COMMUNICATION_ERROR();
            return;
    }
}

// Goes through the caller's queue rather than setting result_ here, since this runs on the IPC
// thread and the caller must be woken. The caller gets -1, as for a time-out.
void SyncMessageClient::PostNotSent() {
    IpcLocalMessage notice(loop_.GetMessageQueue(), 0, kNotSent);
    notice.WritePtr(static_cast<IpcMessageHandler*>(this));
    if (notice.Send() != 0) {
        IPC_COMMUNICATION_ERROR();
    }
}

void SyncMessageClient::Start(IpcIncomingMessage& message) {
    int32_t slot = -1;
    for (int32_t i = 0; i < gpsi::kSessionSlots; ++i) {
        if (s_waitingSessions[i] == -1) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        IpcLogError("Too many IPC sessions, %s:%d %s\n", __FILE__, __LINE__,
                    "HandleIncomingMessage");
        // A caller without a time-out would otherwise wait for an answer
        // that can never come.
        PostNotSent();
        return;
    }
    int32_t session = s_nUniqueSessionNumber + 1;
    if (session < 0) {
        session = 0;
    }
    s_nUniqueSessionNumber = session;
    // Recorded before sending so the response can be matched. If sending fails, the slot stays
    // claimed until the finish message.
    slot_ = slot;
    session_ = session;
    s_waitingSessions[slot] = session;
    s_waitingClients[slot] = this;
    int32_t id = 0;
    uint32_t length = 0;
    message.ReadInt(&id);
    message.ReadBytes(&length, sizeof(length));
    const void* data = message.ReadStatedBytes(length);
    if (!message.ReadCompleted()) {
        IPC_COMMUNICATION_ERROR();
        PostNotSent();
        return;
    }
    if (GpsiClient::Instance().SendGpsExtensionMessage(id, data, length, slot, session, this) !=
        0) {
        PostNotSent();
    }
}

void SyncMessageClient::Answer(IpcIncomingMessage& message) {
    int32_t id = 0;
    uint32_t length = 0;
    message.ReadInt(&id);
    message.ReadBytes(&length, sizeof(length));
    const void* data = message.ReadStatedBytes(length);
    // An answer is never cut short: 64 bytes for a 32-byte buffer give -2 and leave the buffer
    // untouched.
    if (!message.ReadCompleted() || length > answer_size_) {
        IPC_COMMUNICATION_ERROR();
        result_ = -2;
        return;
    }
    if (length != 0) {
        memcpy(answer_, data, length);
    }
    result_ = static_cast<int>(length);
}

void SyncMessageClient::OnSyncResponse(int32_t id, const void* data, uint32_t size, int32_t slot,
                                       int32_t session, void* cookie) {
    // Session numbers tell apart successive users of one slot: if session 5 gave up and session 6
    // now holds slot 0, a late response for 5 fails the comparison. Requiring session >= 0 keeps a
    // response carrying -1 from matching a free slot.
    if (slot >= 0 && slot < gpsi::kSessionSlots && session >= 0 &&
        s_waitingSessions[slot] == session && cookie != nullptr &&
        cookie == static_cast<void*>(s_waitingClients[slot])) {
        // The cookie only confirms the slot's caller: the object is the one
        // recorded here, never a pointer taken from the peer.
        SyncMessageClient* target = s_waitingClients[slot];
        IpcLocalMessage answer(target->loop_.GetMessageQueue(), 0, kAnswer);
        answer.WritePtr(static_cast<IpcMessageHandler*>(target));
        WriteBlock(answer, id, data, size);
        if (answer.Send() != 0) {
            IPC_COMMUNICATION_ERROR();
        }
        return;
    }
    IpcLogDebug("Lost IPC response, %s:%d %s(%d, %p, %u, %d, %d, %p)\n", __FILE__, __LINE__,
                "OnSyncResponse", id, data, size, slot, session, cookie);
}

}  // namespace velmora
