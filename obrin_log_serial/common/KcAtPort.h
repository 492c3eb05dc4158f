#pragma once

#include <cstdint>

#include "obrin_log_serial/common/KcAString.h"
#include "obrin_log_serial/common/KcSerial.h"

// One AT command channel of the modem on a serial device: a command goes out,
// its response is whatever arrives until the line has been quiet for the read
// time-out.
class KcAtPort {
public:
    static constexpr uint32_t kBaudRate = 115200;
    // No hardware flow control.
    static constexpr uint32_t kOpenFlags = 1;
    static constexpr uint32_t kReadTimeoutMs = 300;
    static constexpr uint32_t kReadBufferSize = 5000;

    KcAtPort() = default;
    ~KcAtPort() { Close(); }
    KcAtPort(const KcAtPort&) = delete;
    KcAtPort& operator=(const KcAtPort&) = delete;

    bool Open(const char* device);
    void Close() { m_serial.Close(); }
    bool IsOpen() const { return m_serial.IsOpen(); }

    // Writes the command (the caller ends it with a carriage return); nothing is read.
    bool SendAtCommand(const char* command);
    // Writes the command and collects its response lines.
    bool SendAtCommand(const char* command, KcAStringList& lines);
    bool GetResponse(KcAStringList& lines);
    static bool IsAtResponseOk(const KcAStringList& lines);
    bool SendAtCommandOk(const char* command);

    // One read of at most `capacity` bytes; 0 bytes once the line was quiet
    // for the read time-out.
    bool Read(void* buffer, uint32_t capacity, uint32_t& received) {
        return m_serial.Read(buffer, capacity, received);
    }

    // Splits a response text at CR, LF or CR LF; empty lines stay, nothing
    // follows the final terminator.
    static void SplitLines(const KcAString& text, KcAStringList& lines);

    KcSerial m_serial;
    KcAString m_error;
};
