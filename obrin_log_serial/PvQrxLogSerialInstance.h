#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "obrin_log_serial/common/KcAString.h"
#include "obrin_log_serial/common/KcSerial.h"
#include "obrin_log_serial/common/KcThread.h"

// The serial port that carries the modem's merged log stream, with the read
// thread that hands every received block to the run mode.
class PvQrxLogSerialInstance {
public:
    using RxDataCallback = void (*)(uint8_t processor, const uint8_t* data, uint32_t length,
                                    void* user);
    using PortFailCallback = void (*)(uint8_t processor, void* user);

    static constexpr uint32_t kBaudRate = 115200;
    static constexpr uint32_t kPortFlags = 5;
    static constexpr uint32_t kReadTimeoutMs = 200;
    static constexpr uint32_t kReadBufferSize = 20000;
    // Two empty reads closer together than this mean the device has gone.
    static constexpr uint32_t kVanishedGapMs = 50;
    static constexpr uint32_t kStopWaitMs = 300;

    PvQrxLogSerialInstance() = default;
    ~PvQrxLogSerialInstance();
    PvQrxLogSerialInstance(const PvQrxLogSerialInstance&) = delete;
    PvQrxLogSerialInstance& operator=(const PvQrxLogSerialInstance&) = delete;

    static void DummyRxDataCallback(uint8_t processor, const uint8_t* data, uint32_t length,
                                    void* user);

    bool Configure(uint8_t processor, const char* output_file, const char* port_name,
                   RxDataCallback callback, void* user);
    bool Configure(uint8_t processor, const char* port_name, RxDataCallback callback, void* user);
    void SetPortFailCallback(PortFailCallback callback, void* user);
    bool Start();
    bool Stop();
    bool Send(const void* data, uint32_t length);

    bool IsRunning() const { return m_running.load(); }
    uint64_t GetBytesReceived() const { return m_bytesReceived.load(); }
    uint64_t GetBytesSent() const { return m_bytesSent.load(); }
    const KcAString& GetLastError() const { return m_lastError; }
    // System error number of the last failed Start (0 when it had none).
    int GetLastErrno() const { return m_lastErrno; }
    const KcAString& GetPortName() const { return m_portName; }
    uint8_t GetProcessor() const { return m_processor; }

private:
    // What one run of the read thread owns; the thread closes and frees it as it ends.
    struct Session {
        KcSerial port;
        FILE* output = nullptr;
        std::unique_ptr<uint8_t[]> buffer;
    };

    static void SerialReadThread(KcThread* thread, void* user);
    void ReadLoop(KcThread* thread);

    uint8_t m_processor = 0;
    KcAString m_portName;
    // Writes go through this descriptor while the read thread owns the port.
    std::atomic<int> m_portFd{-1};
    std::mutex m_sendMutex;
    KcAString m_outputFileName;
    std::atomic<bool> m_running{false};
    KcThread m_readThread;
    std::unique_ptr<Session> m_pending;
    std::atomic<uint64_t> m_bytesReceived{0};
    std::atomic<uint64_t> m_bytesSent{0};
    RxDataCallback m_rxCallback = DummyRxDataCallback;
    void* m_rxUser = nullptr;
    PortFailCallback m_failCallback = nullptr;
    void* m_failUser = nullptr;
    KcAString m_lastError;
    int m_lastErrno = 0;
};
