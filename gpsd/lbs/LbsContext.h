#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "gpsd/LxGpsdLinks.h"
#include "gpsd/lbs/LbsLxEngineImpl.h"
#include "gpsd/lbs/LxLbsInterface.h"
#include "ipc/Connection.h"
#include "ipc/Dns.h"
#include "ipc/TimerManager.h"
#include "location_service/library/LbsConEngine.h"
#include "location_service/library/LbsLxEngine.h"

namespace velmora {

// What the location-service host tells the rest of the daemon: the aiding
// logic hears when server data comes and goes, the GNSS interface when a new
// orbit file is on disk.
class ILbsHostLinks {
  public:
    virtual ~ILbsHostLinks() = default;
    virtual void OnLbsAid(int active) = 0;
    virtual void OnInjectXEO() = 0;
};

// The SET identity the framework hands over; kind 4 is an IMSI in TBCD.
struct LbsSetId {
    static constexpr int32_t kImsi = 4;
    int32_t kind = 0;
    uint8_t bytes[8] = {};
};

// The location library's operating system inside the daemon: the server
// connection, storage files, clock, memory, timers, log and the RIL and
// WLAN glue, all on the main thread.
class LbsContext final : public IConnectionEvents {
  public:
    static constexpr int32_t kFileCount = 6;
    static constexpr int32_t kFilesPerId = 30;
    static constexpr uint32_t kReceiveBufferSize = 65536;
    static constexpr uint32_t kLineBufferSize = 10000;
    // The connection handle the library sees while connected.
    static constexpr int32_t kConnectionHandle = 1;

    static LbsContext& Instance();

    LbsContext();
    ~LbsContext() override;
    LbsContext(const LbsContext&) = delete;
    LbsContext& operator=(const LbsContext&) = delete;

    // The daemon's calls while "LbsEnable" is on. The library reaches the
    // daemon's engine through its own engine interface, carried over to the
    // engine given here; OnResponse hands it each of the engine's fixes.
    void Init(LxEngine* engine, SelectManager* selectManager, TimerManager* timerManager);
    void OnResponse(const LxFixStatus* status);

    // The daemon's aiding logic and GNSS interface unless a test sets others.
    void SetLinks(ILbsHostLinks* links) { m_links = links; }
    // The library's millisecond clock; the daemon's monotonic one by default.
    static void SetClock(uint32_t (*clock)());
    // Init on any timer manager; the daemon passes its own. Without an
    // engine the library runs without a GNSS side.
    void Start(SelectManager* selectManager, ITimerManager* timerManager,
               LxEngine* engine = nullptr);
    void SetDeviceId(const LbsSetId* setId);
    void CloseConnection();
    void OnGpsStart();
    void OnGpsStop();
    void RequestAssistantData(bool local, uint32_t types);
    LxLbsInterface& Interface() { return m_interface; }

    // IConnectionEvents.
    void OnTcpConnected(IConnection* connection) override;
    void OnConnected(IConnection* connection) override;
    void OnDataAvailable(IConnection* connection) override;
    void OnConnectionClosed(IConnection* connection, int reason) override;

    // The storage path of a file id and index; empty when it has none.
    static std::string StoragePath(int32_t fileId, int32_t index);
    // The library configuration text made from the switches.
    static std::string LibraryConfigText();

    // The host callbacks, as the library calls them.
    void Assert(const char* text);
    void Log(int32_t level, const char* format, va_list args);
    void ConnectionRequest(int32_t flag, int32_t requestNumber);
    int32_t ConnectionWrite(int32_t handle, const uint8_t* bytes, int32_t length);
    void ConnectionClose(int32_t handle);
    int32_t FileOpen(int32_t fileId, int32_t index, int32_t mode);
    int32_t FileClose(int32_t fileId, int32_t index);
    int32_t FileRead(int32_t fileId, int32_t index, uint8_t* buffer, int32_t length);
    int32_t FileWrite(int32_t fileId, int32_t index, const uint8_t* buffer, int32_t length);
    int32_t TimerCreate();
    void TimerDestroy(int32_t timer);
    int32_t TimerArm(int32_t timer, int32_t milliseconds);
    void TimerDisarm(int32_t timer);

  private:
    class NamedTimer;
    void WriteXeoStatus();
    void ArmPoll();

    int m_descriptors[kFileCount][kFilesPerId];
    int32_t m_requestNumber = 0;
    Connection m_connection;
    Dns m_dns;
    std::unique_ptr<NamedTimer> m_connectionTimer;
    std::unique_ptr<NamedTimer> m_pollTimer;
    std::unique_ptr<uint8_t[]> m_receive;
    LxLbsInterface m_interface;
    uint8_t m_deviceIdSent = 0;
    ITimerManager* m_timers = nullptr;
    LbsLxEngineImpl m_gnss;
    ILbsHostLinks* m_links;
    bool m_initialised = false;
    std::map<int32_t, std::unique_ptr<NamedTimer>> m_libraryTimers;
    int32_t m_nextTimerId = 1;
    std::string m_line;
};

}  // namespace velmora
