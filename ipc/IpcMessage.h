#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ipc/IpcTransport.h"

namespace velmora {

class IpcMessageQueue;

// Field markers of the wire format.
inline constexpr uint32_t kIpcMarkerNone =
    0x5245FF01;  // start value of a marker read, never written
inline constexpr uint32_t kIpcMarkerInt = 0x5245FF02;
inline constexpr uint32_t kIpcMarkerShort = 0x5245FF03;
inline constexpr uint32_t kIpcMarkerBool = 0x5245FF04;
inline constexpr uint32_t kIpcMarkerPtr = 0x5245FF05;
inline constexpr uint32_t kIpcMarkerDouble = 0x5245FF06;
inline constexpr uint32_t kIpcMarkerFloat = 0x5245FF07;
inline constexpr uint32_t kIpcMarkerString = 0x5245FF08;

// Length word, serverId field and messageId field.
inline constexpr size_t kIpcHeaderLength = 20;

// Longest message accepted or built. The largest real messages are orbit
// data handed to the daemon in one piece (a few hundred kilobytes at most);
// anything longer is refused before a byte is allocated for it.
inline constexpr size_t kIpcMaxMessageLength = 1024 * 1024;

// A pointer travels as a 64-bit value whatever the host's pointer size, so a
// message has one layout on every build. It is only meaningful to the
// process that wrote it.
inline constexpr size_t kIpcPtrValueSize = 8;

// Growable byte buffer with 512 bytes of inline storage.
class IpcSmartBuffer {
  public:
    static constexpr size_t kInlineSize = 512;

    // A heap block up to this size goes back to its thread's spare when the
    // buffer goes, and the next buffer on that thread that grows takes it:
    // the messages a thread builds one after the other (a status each
    // second, a notification) allocate once, not once each.
    static constexpr size_t kSpareMaxSize = 64 * 1024;

    IpcSmartBuffer() = default;
    ~IpcSmartBuffer();
    IpcSmartBuffer(const IpcSmartBuffer&) = delete;
    IpcSmartBuffer& operator=(const IpcSmartBuffer&) = delete;

    // Grows the buffer to `size` bytes (nothing for sizes up to the inline
    // size), keeping the contents when `keep`. Returns 0, or -1 with the
    // buffer unchanged when the block cannot be allocated.
    int SetBufferSize(size_t size, bool keep);

    uint8_t* data() { return heap_ ? heap_.get() : inline_; }
    const uint8_t* data() const { return heap_ ? heap_.get() : inline_; }
    size_t capacity() const { return capacity_; }

  private:
    // Not cleared: a message writes every byte it sends, its padding
    // included, and reads only what it received.
    uint8_t inline_[kInlineSize];
    std::unique_ptr<uint8_t[]> heap_;
    size_t capacity_ = kInlineSize;
};

// Bytes a field of `length` bytes takes: fields are padded to 4 bytes.
constexpr size_t IpcPaddedSize(size_t length) {
    return (length + 3) & ~static_cast<size_t>(3);
}

// Sticky error flag: once set, every later field access does nothing.
class IpcError {
  public:
    bool IsError() const { return error_; }
    void SetError() { error_ = true; }

  protected:
    void ClearError() { error_ = false; }

  private:
    bool error_ = false;
};

class IpcOutgoingMessage : public IpcError {
  public:
    IpcOutgoingMessage(IStreamOut* transport, int32_t server_id, int32_t message_id);
    IpcOutgoingMessage(const IpcOutgoingMessage&) = delete;
    IpcOutgoingMessage& operator=(const IpcOutgoingMessage&) = delete;

    void WriteBin(const void* data, size_t length);
    void WriteTypeMarker(uint32_t marker);
    void WriteInt(int32_t value);
    void WriteShort(int16_t value);
    void WriteBool(bool value);
    void WritePtr(const void* value);
    void WriteDouble(double value);
    void WriteFloat(float value);
    void WriteString(const char* text);
    void WriteBytes(const void* data, size_t length);

    // Fills in the length word and hands the whole message to the transport
    // in one call. Returns 0, or -1 with the error flag set.
    int Send();

    const uint8_t* data() const { return buffer_.data(); }
    size_t length() const { return used_; }

  private:
    // A marker and a fixed-size value, with its padding: the bytes
    // WriteTypeMarker and WriteBin write, in one step while they fit.
    template <typename T>
    void WriteMarked(uint32_t marker, const T& value) {
        constexpr size_t kTotal = 4 + IpcPaddedSize(sizeof(T));
        if (!IsError() && used_ + kTotal <= buffer_.capacity() &&
            used_ + kTotal <= kIpcMaxMessageLength) {
            uint8_t* end = buffer_.data() + used_;
            std::memcpy(end, &marker, 4);
            std::memcpy(end + 4, &value, sizeof(T));
            if constexpr (IpcPaddedSize(sizeof(T)) > sizeof(T)) {
                std::memset(end + 4 + sizeof(T), 0, IpcPaddedSize(sizeof(T)) - sizeof(T));
            }
            used_ += kTotal;
            return;
        }
        WriteTypeMarker(marker);
        WriteBin(&value, sizeof(T));
    }

    IStreamOut* transport_;
    IpcSmartBuffer buffer_;
    size_t used_ = 0;
};

// A message for a select loop of the same process (its message queue).
class IpcLocalMessage : public IpcOutgoingMessage {
  public:
    IpcLocalMessage(IpcMessageQueue* queue, int32_t server_id, int32_t message_id);
};

class IpcIncomingMessage : public IpcError {
  public:
    IpcIncomingMessage() = default;
    IpcIncomingMessage(const IpcIncomingMessage&) = delete;
    IpcIncomingMessage& operator=(const IpcIncomingMessage&) = delete;

    // Reads what the transport has for the message being assembled.
    void Receive(IStreamIn* transport);
    bool IsComplete() const;

    int32_t server_id() const { return server_id_; }
    int32_t message_id() const { return message_id_; }
    int64_t total_length() const { return total_length_; }
    size_t capacity() const { return buffer_.capacity(); }

    void ReadBin(void* dest, size_t length);
    void ReadTypeMarker(uint32_t expected);
    void ReadInt(int32_t* dest);
    void ReadShort(int16_t* dest);
    void ReadBool(bool* dest);
    void ReadDouble(double* dest);
    void ReadFloat(float* dest);
    void* ReadPtr();
    // Points into the message; null for a null string or on error.
    const char* ReadString();
    // Points into the message; null for an empty block or on error.
    const void* ReadBytes(size_t expected);
    void* ReadBytes(void* dest, size_t length);
    // Reads the block whose length an earlier field of the message gave; no
    // block follows a length of 0. A block of any other length, an empty one
    // for a nonzero length included, marks the message bad. Null for length
    // 0 or on error.
    const void* ReadStatedBytes(size_t length);
    // Sets the error flag unless every received byte was read; returns
    // whether the message was well formed.
    bool ReadCompleted();
    void Clear();

  private:
    size_t Remaining() const { return received_ - read_position_; }

    // Reads a marker and a fixed-size value as ReadTypeMarker and ReadBin
    // do, in one step while the message holds both; true when both were
    // read and the marker was the one expected.
    template <typename T>
    bool ReadMarked(uint32_t expected, T* value) {
        constexpr size_t kTotal = 4 + IpcPaddedSize(sizeof(T));
        if (!IsError() && kTotal <= Remaining()) {
            const uint8_t* at = buffer_.data() + read_position_;
            uint32_t marker = 0;
            std::memcpy(&marker, at, 4);
            if (marker != expected) {
                read_position_ += 4;
                SetError();
                return false;
            }
            std::memcpy(value, at + 4, sizeof(T));
            read_position_ += kTotal;
            return true;
        }
        ReadTypeMarker(expected);
        ReadBin(value, sizeof(T));
        return !IsError();
    }

    int64_t total_length_ = -1;
    int32_t server_id_ = -1;
    int32_t message_id_ = -1;
    IpcSmartBuffer buffer_;
    size_t received_ = 0;
    size_t read_position_ = 0;
};

}  // namespace velmora
