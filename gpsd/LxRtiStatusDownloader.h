#pragma once

#include <cstddef>
#include <cstdint>

#include "gpsd/LxPlatfTimer.h"
#include "gpsd/LxRtiStatusParser.h"
#include "ipc/Connection.h"
#include "ipc/Dns.h"

class LxEngine;

namespace velmora {

class SelectManager;

// Downloads the integrity-status file over plain HTTP on the main loop,
// deciphers and parses it and hands the result to the engine. One download
// at a time; every failure leaves the engine's integrity data as it was.
class LxRtiStatusDownloader : public IConnectionEvents {
  public:
    static constexpr size_t kBufferSize = 2048;
    static constexpr size_t kNameMax = 255;
    static constexpr size_t kConfigMax = 256;
    static constexpr int kDefaultPort = 80;

    LxRtiStatusDownloader(SelectManager* selectManager, ITimerManager* timerManager);
    ~LxRtiStatusDownloader() override;
    LxRtiStatusDownloader(const LxRtiStatusDownloader&) = delete;
    LxRtiStatusDownloader& operator=(const LxRtiStatusDownloader&) = delete;

    // The engine asked for integrity data.
    void DownloadRtiStatus(LxEngine* engine);

    void OnTcpConnected(IConnection* connection) override { (void)connection; }
    void OnConnected(IConnection* connection) override;
    void OnDataAvailable(IConnection* connection) override;
    void OnConnectionClosed(IConnection* connection, int reason) override;

    // "host[:port]/path" into its parts; false (and logged) when malformed.
    bool ParseRtiConfig(const char* config);
    // Says once, at start-up, why a download the configuration asks for
    // ("RtiEnable") cannot be made; false then.
    bool ReportSetting();
    bool InProgress() const { return in_progress_; }
    const char* Host() const { return host_; }
    const char* Path() const { return path_; }
    int Port() const { return port_; }

  private:
    class ConnectionTimer : public LxPlatfTimer {
      public:
        explicit ConnectionTimer(LxRtiStatusDownloader* owner) : owner_(owner) {}
        const char* GetName() const override { return "RtiStatus-connection"; }
        void OnTimer() override;

      private:
        LxRtiStatusDownloader* owner_;
    };

    // The response is complete: its headers have ended and the body is as
    // long as announced, or the buffer is full, or the server closed.
    bool ResponseComplete() const;
    void JudgeResponse();

    SelectManager* select_manager_;
    ITimerManager* timer_manager_;
    bool initialised_ = false;
    ConnectionTimer timer_;
    Connection connection_;
    Dns dns_;
    bool in_progress_ = false;
    // Set once the current response was judged: later reads are dropped.
    bool judged_ = false;
    LxEngine* m_pEngine = nullptr;
    char host_[kNameMax + 1] = "";
    char path_[kNameMax + 1] = "";
    int port_ = kDefaultPort;
    LxRtiKey key_;
    size_t received_ = 0;
    // Two more bytes behind the data for the terminating zeros.
    uint8_t buffer_[kBufferSize + 2] = {};
};

}  // namespace velmora
