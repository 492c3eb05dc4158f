#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "gpsd/GpsHalMutex.h"
#include "gpsd/IVlmrGpsHalLog.h"

namespace velmora {

// Fixed address of the local log viewer.
inline constexpr const char* kUdpLogServerIp = "127.0.0.1";
inline constexpr int kUdpLogServerPort = 6669;
inline constexpr size_t kUdpLogPacketSize = 32768;

// The UDP back end: lines are packed into datagrams for a log viewer on the
// loopback address; every datagram goes out on a socket of its own.
class VlmrGpsHalLogJava : public IVlmrGpsHalLog {
  public:
    VlmrGpsHalLogJava() = default;
    ~VlmrGpsHalLogJava() override;

    void Open() override;
    void SetEnabled(bool on) override;
    void SetLogDir(const char* directory) override;
    void SetPrintToConsole(bool on) override;
    void SetLogLineThreshold(int lines) override;
    void WriteLineFmtV(int level, const char* format, va_list args,
                       bool in_signal_handler) override;
    void Close() override;

  private:
    void AppendLocked(const char* text, size_t length);
    void FlushLocked();
    void SendHeadersLocked();
    void StopHeartbeat();
    void HeartbeatLoop();

    GpsHalMutex mutex_;
    bool opened_ = false;
    std::string log_directory_;
    uint32_t line_threshold_ = 0;
    uint32_t line_count_ = 0;
    std::string config_path_;
    char packet_[kUdpLogPacketSize];
    size_t fill_ = 0;
    char file_letter_ = 'a';
    uint32_t packet_number_ = 0;
    uint32_t packets_for_letter_ = 0;

    // The heartbeat repeats the header datagrams once a second; it is
    // joined when logging is turned off or the back end goes away.
    std::mutex heartbeat_mutex_;
    std::condition_variable heartbeat_wake_;
    bool heartbeat_stop_ = false;
    std::thread heartbeat_;
};

// Sends one datagram to the viewer's address; failures go to the platform log.
void VlmrGpsHalLogJavaSend(const char* data, size_t length);

}  // namespace velmora
