#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

#include "obrin_log_serial/common/KcAString.h"

// One TCP connection (accepted from a listening socket the caller owns, or
// made outwards) with the waits around it.
class KcSocket {
public:
    enum WaitFlags : int { kWaitRead = 1, kWaitWrite = 2 };

    KcSocket() = default;
    virtual ~KcSocket() { Close(); }
    KcSocket(const KcSocket&) = delete;
    KcSocket& operator=(const KcSocket&) = delete;

    // Creates an IPv4 stream socket bound to the port on `address` (network
    // byte order; loopback unless the caller names another). Does not listen.
    // After a failed bind the descriptor is in `listening` and must be closed.
    static bool OpenSocketServer(uint16_t port, int& listening, int receive_buffer_size,
                                 int send_buffer_size,
                                 uint32_t address = htonl(INADDR_LOOPBACK));
    static void CloseSocketServer(int& listening);
    // The port a listening descriptor is bound to (0 when unknown).
    static uint16_t GetBoundPort(int listening);

    // Blocks until one client connects on the listening descriptor.
    bool OpenServer(int listening, int receive_buffer_size, int send_buffer_size);
    bool OpenClient(uint16_t port, uint32_t address, int receive_buffer_size,
                    int send_buffer_size);
    // Waits for a connect() already under way on `fd` (interrupted, or on a
    // non-blocking socket) to end; 0 when connected, else its errno.
    static int FinishConnect(int fd);
    int Read(void* buffer, int capacity);
    int Write(const void* data, int count);
    void Close();
    void Clear();
    int SetBlocking(bool blocking);
    bool IsOpen() const { return m_socket.load() >= 0; }

    // 1 readable, 2 writable, 3 both, 0 time-out, -1 failure.
    virtual int Wait(int flags, uint32_t milliseconds);
    // Wait in slices of at most `slice_ms`; -2 when `stop` is set before a slice.
    int SplitWait(int flags, uint32_t milliseconds, const std::atomic<bool>& stop,
                  uint32_t slice_ms);
    // Waits without a limit until one of the open sockets has data; entries of
    // open sockets without data become null. Returns the number readable.
    static int WaitForData(KcSocket** sockets, int count);

    std::atomic<int> m_socket{-1};
    KcAString m_error;
    KcAString m_peerAddress;
    bool m_dataReady = false;
};
