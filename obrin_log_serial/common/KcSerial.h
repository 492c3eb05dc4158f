#pragma once

#include <cstdint>

// A raw 8N1 serial line at a chosen rate, reads that wait at most a set time
// and all-or-nothing writes.
class KcSerial {
public:
    // Flag of Open that turns on RTS/CTS hardware flow control; other bits are ignored.
    static constexpr uint32_t kHardwareFlowControl = 2;
    // The line timer is one byte of tenths of a second.
    static constexpr uint32_t kMaxTotalTimeoutMs = 25500;

    KcSerial() = default;
    ~KcSerial() { Close(); }
    KcSerial(const KcSerial&) = delete;
    KcSerial& operator=(const KcSerial&) = delete;

    bool Open(const char* device, uint32_t rate, uint32_t flags);
    bool SetTotalTimeout(uint32_t milliseconds);
    bool Read(void* buffer, uint32_t capacity, uint32_t& received);
    bool Write(const void* data, uint32_t count);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Hands the descriptor to the caller (who closes it from now on).
    int Release();
    // Takes over a descriptor (closing any open one).
    void Attach(int fd);

    int m_fd = -1;
    int m_errno = 0;
};
