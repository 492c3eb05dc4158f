/*
 * Builds and parses length-prefixed messages made of fields padded to 4 bytes. An outgoing message
 * reserves the length word, appends its fields, and Send fills in the length and passes the whole
 * buffer to the transport. An incoming message is assembled by repeated Receive calls until
 * IsComplete, then read field by field in the order written, and Clear readies it for the next
 * one. Both sides keep a sticky error, so a caller can run a series of field calls and test once
 * at the end. Large buffers pass through a per-thread spare block.
 */
#include "ipc/IpcMessage.h"

#include <cstring>
#include <new>

#include "ipc/IpcAnonymousPipe.h"
#include "ipc/IpcHost.h"

namespace velmora {
namespace {

// One block per thread, so that no lock is taken and a block never serves
// two buffers at once. Buffers that outlive the thread's spare (statics, at
// exit) free their blocks as before.
thread_local bool t_spare_gone = false;
struct SpareBlock {
    ~SpareBlock() {
        delete[] block;
        block = nullptr;
        size = 0;
        // A plain bool has no destructor, so it can still be read after t_spare is gone. Without
        // it, a buffer destroyed later would leave its block in a spare that nobody frees.
        t_spare_gone = true;
    }
    uint8_t* block = nullptr;
    size_t size = 0;
};
thread_local SpareBlock t_spare;

}  // namespace

IpcSmartBuffer::~IpcSmartBuffer() {
    // The larger block wins: one of 2044 bytes replaces a spare of 1600, while one of equal or
    // smaller size is freed by heap_ as usual.
    if (heap_ && !t_spare_gone && capacity_ <= kSpareMaxSize && capacity_ > t_spare.size) {
        delete[] t_spare.block;
        t_spare.block = heap_.release();
        t_spare.size = capacity_;
    }
}

int IpcSmartBuffer::SetBufferSize(size_t size, bool keep) {
    if (size <= kInlineSize) {
        return 0;
    }
    std::unique_ptr<uint8_t[]> block;
    size_t block_size = size;
    // The spare is taken whole, so the capacity may exceed the size asked for. Emptying t_spare at
    // once keeps the block with a single owner.
    if (!t_spare_gone && t_spare.block != nullptr && t_spare.size >= size) {
        block.reset(t_spare.block);
        block_size = t_spare.size;
        t_spare.block = nullptr;
        t_spare.size = 0;
    } else {
        block.reset(new (std::nothrow) uint8_t[size]);
    }
    if (!block) {
        IpcLogError("Couldn't allocate %u bytes for IpcSmartBuffer, %s:%d %s\n",
                    static_cast<unsigned>(size), __FILE__, __LINE__, __func__);
        return -1;
    }
    if (keep) {
        // Copied before heap_ changes, because data() still points at the old storage. The smaller
        // of the two sizes bounds the copy.
        memcpy(block.get(), data(), capacity_ < size ? capacity_ : size);
    }
    // This frees the former heap block, so pointers taken from data() before the call are no
    // longer valid.
    heap_ = std::move(block);
    capacity_ = block_size;
    return 0;
}

IpcOutgoingMessage::IpcOutgoingMessage(IStreamOut* transport, int32_t server_id, int32_t message_id)
    : transport_(transport) {
    // The length word, filled in by Send().
    std::memset(buffer_.data(), 0, 4);
    used_ = 4;
    WriteInt(server_id);
    WriteInt(message_id);
}

void IpcOutgoingMessage::WriteBin(const void* data, size_t length) {
    if (IsError()) {
        return;
    }
    // Tested before rounding up, so that adding 3 to a huge length cannot wrap to a small one.
    if (length > kIpcMaxMessageLength) {
        SetError();
        return;
    }
    const size_t padded = IpcPaddedSize(length);
    if (used_ + padded > kIpcMaxMessageLength) {
        SetError();
        return;
    }
    if (used_ + padded > buffer_.capacity()) {
        // The extra 1024 bytes spare later fields a reallocation each. With 20 bytes used, a
        // 1000-byte field does not fit in 512, so the buffer grows to 20 + 1024 + 1000 = 2044.
        size_t grown = used_ + 1024 + padded;
        if (grown > kIpcMaxMessageLength) {
            grown = kIpcMaxMessageLength;
        }
        if (buffer_.SetBufferSize(grown, true) != 0 || used_ + padded > buffer_.capacity()) {
            SetError();
            return;
        }
    }
    uint8_t* end = buffer_.data() + used_;
    if (length > 0) {
        memcpy(end, data, length);
    }
    // The buffer is not cleared beforehand, so unset padding would send stale memory.
    memset(end + length, 0, padded - length);
    used_ += padded;
}

void IpcOutgoingMessage::WriteTypeMarker(uint32_t marker) {
    WriteBin(&marker, sizeof(marker));
}

void IpcOutgoingMessage::WriteInt(int32_t value) {
    WriteMarked(kIpcMarkerInt, value);
}

void IpcOutgoingMessage::WriteShort(int16_t value) {
    WriteMarked(kIpcMarkerShort, value);
}

void IpcOutgoingMessage::WriteBool(bool value) {
    const uint8_t byte = value ? 1 : 0;
    WriteMarked(kIpcMarkerBool, byte);
}

void IpcOutgoingMessage::WritePtr(const void* value) {
    const uint64_t word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    WriteMarked(kIpcMarkerPtr, word);
}

void IpcOutgoingMessage::WriteDouble(double value) {
    WriteMarked(kIpcMarkerDouble, value);
}

void IpcOutgoingMessage::WriteFloat(float value) {
    WriteMarked(kIpcMarkerFloat, value);
}

// Null and empty stay distinct: null is the marker and a length of 0, 8 bytes in all, while an
// empty string has length 1 for its NUL and takes 12.
void IpcOutgoingMessage::WriteString(const char* text) {
    if (text == nullptr) {
        const uint32_t zero = 0;
        WriteMarked(kIpcMarkerString, zero);
        return;
    }
    const size_t with_nul = strlen(text) + 1;
    if (with_nul > kIpcMaxMessageLength) {
        WriteTypeMarker(kIpcMarkerString);
        SetError();
        return;
    }
    const uint32_t length = static_cast<uint32_t>(with_nul);
    WriteMarked(kIpcMarkerString, length);
    WriteBin(text, with_nul);
}

void IpcOutgoingMessage::WriteBytes(const void* data, size_t length) {
    // Null data is sent as an empty block whatever length was given, and the reader gets null
    // back.
    if (data == nullptr) {
        length = 0;
    }
    if (length > kIpcMaxMessageLength) {
        SetError();
        return;
    }
    const uint32_t word = static_cast<uint32_t>(length);
    WriteBin(&word, sizeof(word));
    if (length > 0) {
        WriteBin(data, length);
    }
}

int IpcOutgoingMessage::Send() {
    if (IsError() || transport_ == nullptr) {
        SetError();
        return -1;
    }
    // The length counts its own word: a message without further fields is 4 + 8 + 8 = 20 bytes.
    const uint32_t total = static_cast<uint32_t>(used_);
    memcpy(buffer_.data(), &total, sizeof(total));
    if (transport_->WriteData(buffer_.data(), used_) != 0) {
        SetError();
        return -1;
    }
    return 0;
}

// A null queue leaves the transport null, which Send turns into an error.
IpcLocalMessage::IpcLocalMessage(IpcMessageQueue* queue, int32_t server_id, int32_t message_id)
    : IpcOutgoingMessage(queue != nullptr ? &queue->pipe() : nullptr, server_id, message_id) {}

void IpcIncomingMessage::Receive(IStreamIn* transport) {
    if (IsError()) {
        return;
    }
    if (total_length_ < 0) {
        // The length word itself may arrive in pieces: after 2 bytes the call returns, and the
        // next one asks for the other 2.
        const size_t missing = 4 - received_;
        size_t got = 0;
        if (transport->ReadData(buffer_.data() + received_, missing, &got) != 0 || got > missing) {
            SetError();
            return;
        }
        received_ += got;
        if (received_ < 4) {
            return;
        }
        uint32_t length = 0;
        // ReadBin takes the length from the bytes just received and leaves the position at 4,
        // where the server id's marker starts.
        read_position_ = 0;
        ReadBin(&length, sizeof(length));
        if (IsError()) {
            return;
        }
        // Refused before anything is allocated for it.
        if (length < kIpcHeaderLength || length > kIpcMaxMessageLength) {
            SetError();
            return;
        }
        total_length_ = length;
    }
    const size_t total = static_cast<size_t>(total_length_);
    if (total > buffer_.capacity() && buffer_.SetBufferSize(total, true) != 0) {
        SetError();
        return;
    }
    if (received_ < total) {
        // Only the rest of this message is requested, so bytes of the next one stay in the
        // transport. A partial body is continued by the next call.
        const size_t missing = total - received_;
        size_t got = 0;
        if (transport->ReadData(buffer_.data() + received_, missing, &got) != 0 || got > missing) {
            SetError();
            return;
        }
        received_ += got;
    }
    // The header is parsed once, when the last byte is in. Clear has to come before another
    // Receive, which would otherwise run these two reads on the payload.
    if (received_ == total) {
        ReadInt(&server_id_);
        ReadInt(&message_id_);
    }
}

bool IpcIncomingMessage::IsComplete() const {
    // A position of 20 or more shows that both header fields were read, not just that the bytes
    // arrived.
    return !IsError() && total_length_ >= 0 && received_ == static_cast<size_t>(total_length_) &&
           read_position_ >= kIpcHeaderLength;
}

void IpcIncomingMessage::ReadBin(void* dest, size_t length) {
    if (IsError()) {
        return;
    }
    // Padding counts as part of the field, so a 1-byte value with only 3 bytes remaining is
    // refused.
    if (length > kIpcMaxMessageLength || IpcPaddedSize(length) > Remaining()) {
        SetError();
        return;
    }
    if (length > 0) {
        memcpy(dest, buffer_.data() + read_position_, length);
    }
    read_position_ += IpcPaddedSize(length);
}

void IpcIncomingMessage::ReadTypeMarker(uint32_t expected) {
    uint32_t marker = kIpcMarkerNone;
    ReadBin(&marker, sizeof(marker));
    if (!IsError() && marker != expected) {
        SetError();
    }
}

void IpcIncomingMessage::ReadInt(int32_t* dest) {
    // Read into a local first, so that on an error the caller's variable keeps the value it had.
    int32_t value = 0;
    if (ReadMarked(kIpcMarkerInt, &value)) {
        *dest = value;
    }
}

void IpcIncomingMessage::ReadShort(int16_t* dest) {
    int16_t value = 0;
    if (ReadMarked(kIpcMarkerShort, &value)) {
        *dest = value;
    }
}

void IpcIncomingMessage::ReadBool(bool* dest) {
    uint8_t value = 0;
    // A byte other than 0 or 1 is an error and not taken as true.
    if (ReadMarked(kIpcMarkerBool, &value) && value > 1) {
        SetError();
    }
    if (!IsError()) {
        *dest = value == 1;
    }
}

void IpcIncomingMessage::ReadDouble(double* dest) {
    double value = 0;
    if (ReadMarked(kIpcMarkerDouble, &value)) {
        *dest = value;
    }
}

void IpcIncomingMessage::ReadFloat(float* dest) {
    float value = 0;
    if (ReadMarked(kIpcMarkerFloat, &value)) {
        *dest = value;
    }
}

void* IpcIncomingMessage::ReadPtr() {
    uint64_t word = 0;
    if (!ReadMarked(kIpcMarkerPtr, &word)) {
        return nullptr;
    }
    // Matters where pointers have 32 bits: a larger value would be cut to a different address.
    if (word > static_cast<uint64_t>(UINTPTR_MAX)) {
        SetError();
        return nullptr;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(word));
}

const char* IpcIncomingMessage::ReadString() {
    uint32_t length = 0;
    if (!ReadMarked(kIpcMarkerString, &length) || length == 0) {
        return nullptr;
    }
    if (length > kIpcMaxMessageLength || IpcPaddedSize(length) > Remaining()) {
        SetError();
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(buffer_.data() + read_position_);
    // Exactly one NUL is accepted, at the end. For "gps" the length is 4, text[3] must be NUL and
    // the first 3 bytes must not contain one. The length is not 0 here, so length - 1 cannot wrap.
    if (text[length - 1] != '\0' || memchr(text, '\0', length - 1) != nullptr) {
        SetError();
        return nullptr;
    }
    read_position_ += IpcPaddedSize(length);
    return text;
}

const void* IpcIncomingMessage::ReadBytes(size_t expected) {
    uint32_t length = 0;
    ReadBin(&length, sizeof(length));
    // An empty block gives null without an error, even when expected is not 0. Callers tell the
    // two apart with IsError.
    if (IsError() || length == 0) {
        return nullptr;
    }
    if (length != expected || length > kIpcMaxMessageLength ||
        IpcPaddedSize(length) > Remaining()) {
        SetError();
        return nullptr;
    }
    // Fields start at multiples of 4 only, so data needing 8-byte alignment should be copied out.
    // The pointer lasts until the buffer grows, is refilled or is destroyed.
    const void* block = buffer_.data() + read_position_;
    read_position_ += IpcPaddedSize(length);
    return block;
}

void* IpcIncomingMessage::ReadBytes(void* dest, size_t length) {
    const void* block = ReadBytes(length);
    if (block == nullptr) {
        return nullptr;
    }
    memcpy(dest, block, length);
    return dest;
}

const void* IpcIncomingMessage::ReadStatedBytes(size_t length) {
    // No block follows a stated length of 0.
    if (length == 0) {
        return nullptr;
    }
    const void* block = ReadBytes(length);
    // ReadBytes takes an empty block for an absent one; here the sender said
    // how many bytes follow, so an empty block is a message that disagrees
    // with itself.
    if (!IsError() && block == nullptr) {
        SetError();
    }
    return IsError() ? nullptr : block;
}

bool IpcIncomingMessage::ReadCompleted() {
    // Unread trailing fields make the message bad, so a reader that skips a field fails here.
    if (read_position_ != received_) {
        SetError();
    }
    return !IsError();
}

void IpcIncomingMessage::Clear() {
    // The buffer keeps its capacity, so the next message of that size needs no allocation.
    // Pointers from ReadString and ReadBytes must not be used past this point, since the next
    // Receive overwrites the bytes.
    total_length_ = -1;
    server_id_ = -1;
    message_id_ = -1;
    received_ = 0;
    read_position_ = 0;
    ClearError();
}

}  // namespace velmora
