/*
 * Sends AT commands over a serial device and turns the answers into lines. A command is written
 * first, then GetResponse reads until a read brings no bytes and SplitLines cuts the text up;
 * IsAtResponseOk looks for the final "OK" in the result. The public methods that do the input and
 * output reset m_error at their start, so it describes the latest call only.
 */
#include "obrin_log_serial/common/KcAtPort.h"

#include <cstring>
#include <memory>

bool KcAtPort::Open(const char* device) {
    // Lets one object be opened repeatedly, as the retry loop in KcAtCrash::CheckForCrash does.
    Close();
    m_error.clear();
    if (!m_serial.Open(device, kBaudRate, kOpenFlags)) {
        m_error.Printf("Failed to open AT port (%d).", m_serial.m_errno);
        return false;
    }
    if (!m_serial.SetTotalTimeout(kReadTimeoutMs)) {
        // The port stays open: the caller decides whether it is usable as it is.
        m_error.Printf("Failed to configure AT port (%d).", m_serial.m_errno);
        return false;
    }
    return true;
}

bool KcAtPort::SendAtCommand(const char* command) {
    m_error.clear();
    // A null command is treated as an empty one and writes zero bytes.
    const uint32_t length = command != nullptr ? static_cast<uint32_t>(strlen(command)) : 0;
    if (!m_serial.Write(command != nullptr ? command : "", length)) {
        m_error.Printf("Failed to write to AT port (error = %d).", m_serial.m_errno);
        return false;
    }
    return true;
}

bool KcAtPort::SendAtCommand(const char* command, KcAStringList& lines) {
    m_error.clear();
    if (!SendAtCommand(command)) {
        // Emptied so that no lines of an earlier answer are taken for this one.
        lines.Clear();
        m_error = "Failed to write to AT port.";
        return false;
    }
    return GetResponse(lines);
}

// Silence is a failure, not an empty answer. On failure `lines` is empty, even if some text
// arrived before the read error.
bool KcAtPort::GetResponse(KcAStringList& lines) {
    m_error.clear();
    lines.Clear();
    auto buffer = std::make_unique<char[]>(kReadBufferSize);
    KcAString text;
    for (;;) {
        uint32_t received = 0;
        if (!m_serial.Read(buffer.get(), kReadBufferSize, received)) {
            m_error = "Failed to read from AT port.";
            return false;
        }
        if (received == 0) {
            break;
        }
        // Drops the rest of this chunk from the first zero byte on; later chunks are still
        // appended.
        const void* zero = memchr(buffer.get(), '\0', received);
        const size_t usable =
            zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - buffer.get())
                            : received;
        text.append(buffer.get(), usable);
    }
    if (text.empty()) {
        m_error = "No response received on AT port.";
        return false;
    }
    SplitLines(text, lines);
    return true;
}

void KcAtPort::SplitLines(const KcAString& text, KcAStringList& lines) {
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        lines.Add(KcAString(text.substr(start, i - start)));
        ++i;
        // CR LF is one terminator, while LF CR counts as two. "\r\nOK\r\n" gives the lines "" and
        // "OK".
        if (c == '\r' && i < text.size() && text[i] == '\n') {
            ++i;
        }
        start = i;
    }
    if (start < text.size()) {
        lines.Add(KcAString(text.substr(start)));
    }
}

bool KcAtPort::IsAtResponseOk(const KcAStringList& lines) {
    for (size_t i = 0; i < lines.Count(); ++i) {
        // The whole line must match; "OK" with a trailing space does not count.
        if (lines[i] == "OK") {
            return true;
        }
    }
    return false;
}

bool KcAtPort::SendAtCommandOk(const char* command) {
    KcAStringList lines;
    // The result can be ignored because a failed call leaves `lines` empty, which fails the check
    // below.
    SendAtCommand(command, lines);
    if (!IsAtResponseOk(lines)) {
        m_error = "AT command failed.";
        return false;
    }
    return true;
}
