#pragma once

#include <cstdint>

#include "gpsd/ConfigProperty.h"
#include "gpsd/GpsHalRingBuffer.h"
#include "ipc/ISelectManager.h"

namespace velmora {

// Where the bytes read from the chip go.
class IGpsChipDataSink {
  public:
    virtual ~IGpsChipDataSink() = default;
    virtual void ChipData(const uint8_t* bytes, uint16_t length) = 0;
};

// The chip's packet link: a TTY, a TCP connection ("tcp:ADDRESS:PORT") to a
// chip simulator or test rig, or nothing ("null"). Reads go straight to the
// sink; writes wait in a ring buffer for the descriptor to be writable.
class GpsSerialCom : public ISelectHandler {
  public:
    static constexpr uint32_t kReceiveBufferSize = 268;
    static constexpr uint32_t kWriteBufferSize = 24576;
    // More than this waiting is written at once.
    static constexpr uint32_t kWriteFlushThreshold = kWriteBufferSize / 2;
    // The connect runs on the main thread inside the engine's start, whose
    // watchdog stops the daemon after 2000 ms; the configured time-out is
    // capped so that the power-line delays and the connect stay below that.
    static constexpr int kMaxConnectTimeoutMs = 1000;

    static GpsSerialCom& Instance();

    GpsSerialCom();
    ~GpsSerialCom() override;
    GpsSerialCom(const GpsSerialCom&) = delete;
    GpsSerialCom& operator=(const GpsSerialCom&) = delete;

    void ProvideFdListForSelect(IFdList& list) override;
    void OnSelect(int fd, bool readable, bool writable, bool error, void* user_data) override;
    void Init(IGpsChipDataSink* sink);
    // 1 opened, 0 failed.
    int Open();
    void Close();
    void Write(const uint8_t* bytes, uint32_t length);

    int fd() const { return fd_; }
    uint32_t Waiting() const { return write_buffer_.Used(); }

    // termios speed code of a baud rate, or 0 when the table lacks it.
    static unsigned SpeedCode(int32_t baud);

  private:
    int OpenTty(const char* path, int32_t baud);
    int OpenTcp(const char* address, int port);
    void Flush();
    void LogLineStatistics();

    int fd_ = -1;
    bool is_socket_ = false;
    uint8_t receive_[kReceiveBufferSize] = {};
    uint8_t write_storage_[kWriteBufferSize] = {};
    GpsHalRingBuffer write_buffer_;
    IGpsChipDataSink* sink_ = nullptr;
    ConfigPropertyBool log_enabled_;
    ConfigPropertyString port_name_;
    ConfigPropertyLong baud_rate_;
    ConfigPropertyLong flow_control_;
    ConfigPropertyUChar xon_;
    ConfigPropertyUChar xoff_;
};

}  // namespace velmora
