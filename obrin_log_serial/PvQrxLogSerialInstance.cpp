/*
 * Opens a serial port, reads it on a thread of its own and lets other threads write to it
 * meanwhile. Configure must come before Start, which prepares a Session and leaves it in
 * m_pending; ReadLoop takes it from there, acknowledges, and then owns the port, output file and
 * buffer until it ends. Clearing m_running ends the loop, either through Stop or because the port
 * failed. Send shares only the descriptor m_portFd with the read thread, and m_sendMutex keeps the
 * port from being closed during a write.
 */
#include "obrin_log_serial/PvQrxLogSerialInstance.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "obrin_log_serial/common/KcTime.h"

PvQrxLogSerialInstance::~PvQrxLogSerialInstance() {
    Stop();
    // The read thread uses this object until it ends, which takes at most one
    // read time-out once running is clear.
    m_readThread.WaitForThreadFinish(KcThread::kInfinite);
}

void PvQrxLogSerialInstance::DummyRxDataCallback(uint8_t, const uint8_t*, uint32_t, void*) {}

bool PvQrxLogSerialInstance::Configure(uint8_t processor, const char* output_file,
                                       const char* port_name, RxDataCallback callback,
                                       void* user) {
    m_outputFileName = output_file != nullptr ? output_file : "";
    m_portName = port_name != nullptr ? port_name : "";
    m_lastError.clear();
    // The dummy stands in for a null callback, so ReadLoop can call m_rxCallback without a test.
    // ReadLoop reads these fields without a lock, so configure while no read thread runs.
    m_rxCallback = callback != nullptr ? callback : DummyRxDataCallback;
    m_rxUser = user;
    m_processor = processor;
    m_bytesReceived = 0;
    m_bytesSent = 0;
    return true;
}

bool PvQrxLogSerialInstance::Configure(uint8_t processor, const char* port_name,
                                       RxDataCallback callback, void* user) {
    return Configure(processor, nullptr, port_name, callback, user);
}

// The callback runs on the read thread and only after a port failure, not after Stop; null turns
// the notice off.
void PvQrxLogSerialInstance::SetPortFailCallback(PortFailCallback callback, void* user) {
    m_failCallback = callback;
    m_failUser = user;
}

bool PvQrxLogSerialInstance::Start() {
    m_lastError.clear();
    m_lastErrno = 0;
    m_bytesReceived = 0;
    m_bytesSent = 0;
    // Stop clears m_lastError, so it has to run before any error text of this start is set.
    Stop();
    if (m_portName.empty()) {
        m_lastError.Printf(
            "QRX%d: Cannot start logging as the serial port has not been configured yet.",
            m_processor);
        return false;
    }
    // A read thread that is just leaving (after a port failure) still owns its
    // port; the new one must not start beside it.
    if (!m_readThread.WaitForThreadFinish(kStopWaitMs)) {
        m_lastError.Printf("QRX%d: Failed to start the serial read thread.", m_processor);
        return false;
    }
    auto session = std::make_unique<Session>();
    if (!session->port.Open(m_portName.c_str(), kBaudRate, kPortFlags)) {
        m_lastErrno = session->port.m_errno;
        m_lastError.Printf("QRX%d: Failed (%d) to open the serial port '%s'.", m_processor,
                           session->port.m_errno, m_portName.c_str());
        return false;
    }
    if (!session->port.SetTotalTimeout(kReadTimeoutMs)) {
        m_lastErrno = session->port.m_errno;
        m_lastError.Printf("QRX%d: Failed (%d) to set timeouts on the serial port '%s'.",
                           m_processor, session->port.m_errno, m_portName.c_str());
        return false;
    }
    if (!m_outputFileName.empty()) {
        session->output = fopen(m_outputFileName.c_str(), "wbe");
        if (session->output == nullptr) {
            m_lastErrno = errno;
            m_lastError.Printf("QRX%d: Failed to open output log file '%s'.", m_processor,
                               m_outputFileName.c_str());
            return false;
        }
    }
    // With nothrow a failed allocation ends in an error text and a false return instead of an
    // exception.
    session->buffer.reset(new (std::nothrow) uint8_t[kReadBufferSize]);
    if (!session->buffer) {
        // The output is a plain FILE pointer that Session does not close by itself, so early exits
        // must do it.
        if (session->output != nullptr) {
            fclose(session->output);
        }
        m_lastError.Printf("QRX%d: Failed to allocate %d bytes for a read buffer.", m_processor,
                           static_cast<int>(kReadBufferSize));
        return false;
    }
    m_portFd = session->port.m_fd;
    m_pending = std::move(session);
    // ReadLoop sets m_running and empties m_pending before it acknowledges, so once the wait
    // succeeds this object no longer holds the session.
    if (!m_readThread.Create(SerialReadThread, this, KcThread::kManualStart) ||
        !m_readThread.WaitForThreadStart(KcThread::kInfinite)) {
        m_lastError.Printf("QRX%d: Failed to start the serial read thread.", m_processor);
        m_portFd = -1;
        // A session still here was not taken by the thread and must be cleaned up; otherwise
        // ReadLoop closes it.
        if (m_pending) {
            if (m_pending->output != nullptr) {
                fclose(m_pending->output);
            }
            m_pending.reset();
        }
        return false;
    }
    return true;
}

// Only the call that finds m_running set waits. The limit of 300 ms leaves room for one read
// time-out of 200 ms, but the result is true even if the thread needs longer.
bool PvQrxLogSerialInstance::Stop() {
    const bool was_running = m_running.exchange(false);
    m_lastError.clear();
    if (was_running) {
        m_readThread.WaitForThreadFinish(kStopWaitMs);
    }
    return true;
}

// A short write counts as a failure and adds nothing to m_bytesSent. Null data is accepted only
// with length 0.
bool PvQrxLogSerialInstance::Send(const void* data, uint32_t length) {
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_lastError.clear();
    const int fd = m_portFd.load();
    if (fd < 0 || (data == nullptr && length > 0)) {
        return false;
    }
    ssize_t n;
    do {
        n = write(fd, data, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<uint32_t>(n) != length) {
        return false;
    }
    m_bytesSent += length;
    return true;
}

void PvQrxLogSerialInstance::SerialReadThread(KcThread* thread, void* user) {
    static_cast<PvQrxLogSerialInstance*>(user)->ReadLoop(thread);
}

void PvQrxLogSerialInstance::ReadLoop(KcThread* thread) {
    m_running = true;
    std::unique_ptr<Session> session = std::move(m_pending);
    KcThread::SetAboveNormalPriority();
    thread->AckThreadStarted();

    bool port_failed = false;
    bool had_empty_read = false;
    uint32_t empty_read_tick = 0;
    while (m_running.load()) {
        KcThread::YieldExecution();
        uint32_t received = 0;
        if (!session->port.Read(session->buffer.get(), kReadBufferSize, received)) {
            m_running = false;
            port_failed = true;
            break;
        }
        if (received > 0) {
            if (session->output != nullptr) {
                fwrite(session->buffer.get(), 1, received, session->output);
                // Flushing after each block keeps the file up to date while the run goes on.
                fflush(session->output);
            }
            m_bytesReceived += received;
            // The next read overwrites the buffer, so the callback must copy what it wants to
            // keep.
            m_rxCallback(m_processor, session->buffer.get(), received, m_rxUser);
            had_empty_read = false;
            continue;
        }
        const uint32_t now = KcTime::GetMsTickTime();
        // Empty reads at ticks 1000 and 1200 are normal time-outs; at 1000 and 1003 they mean the
        // port has failed. Received data in between starts the comparison afresh.
        if (!had_empty_read) {
            had_empty_read = true;
            empty_read_tick = now;
        } else if (KcTime::DiffMsTime(empty_read_tick, now) < kVanishedGapMs) {
            // A present port waits the whole time-out; a vanished one returns at once.
            m_running = false;
            port_failed = true;
        } else {
            empty_read_tick = now;
        }
    }

    {
        // Taking the lock waits for a running Send, and clearing m_portFd makes later ones fail
        // instead of writing to a closed descriptor that the system may have given to another
        // file.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_portFd = -1;
        session->port.Close();
    }
    if (session->output != nullptr) {
        fclose(session->output);
    }
    session.reset();
    // Port and file are already released when the callback runs, but this thread has not finished
    // yet.
    if (port_failed && m_failCallback != nullptr) {
        m_failCallback(m_processor, m_failUser);
    }
}
