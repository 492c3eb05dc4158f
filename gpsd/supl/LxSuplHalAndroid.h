#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "gpsd/AGpsInterfaceImpl.h"
#include "gpsd/AGpsRilInterfaceImpl.h"
#include "gpsd/GpsNiInterfaceImpl.h"
#include "gpsd/LxPlatfTimer.h"
#include "gpsd/supl/LxEngineSuplAdapterImpl.h"
#include "gpsd/supl/SuplTls.h"
#include "ipc/Connection.h"
#include "ipc/Dns.h"
#include "ipc/TimerManager.h"
#include "supl/engine/LxSuplEngine.h"
#include "supl/engine/LxSuplHal.h"

namespace velmora {

class SelectManager;

// Resolves the SLP name for the connection.
class ISlpResolver {
  public:
    virtual ~ISlpResolver() = default;
    virtual void SetFqdn(const char* host, int port) = 0;
    virtual IDns* Resolver() = 0;
};

// The SUPL engine's host in the daemon: the SLP connection over TCP (with
// TLS when configured), the one SUPL timer, the serving cell, notifications
// and aiding results; it makes and configures the SUPL engine. Main thread.
class LxSuplHalAndroid : public LxSuplHal,
                         public LxSuplTimer,
                         public ITimerEvents,
                         public IConnectionEvents,
                         public ISuplVerification,
                         public IAGpsSuplLink {
  public:
    static constexpr size_t kReceiveSize = 5000;
    static constexpr size_t kLogLineSize = 2000;

    LxSuplHalAndroid(SelectManager* selectManager, ITimerManager* timerManager);
    ~LxSuplHalAndroid() override;
    LxSuplHalAndroid(const LxSuplHalAndroid&) = delete;
    LxSuplHalAndroid& operator=(const LxSuplHalAndroid&) = delete;

    // Makes and configures the SUPL engine; null when it cannot be made.
    LxSuplEngine* InitEngine(LxEngine* engine);
    void OpenConnection() override;
    void ApplyCapabilities();
    void ApplyVersions();
    void ApplyHmacHash();
    void autoConfigSlp(bool forced);
    // Another reporter than the daemon's platform callback object, another
    // resolver than the daemon's (tests).
    void SetReporter(LxSuplReporter* reporter) { reporter_ = reporter; }
    void SetResolver(ISlpResolver* resolver) { resolver_ = resolver; }

    LxSuplEngine* Engine() const { return supl_; }
    const char* SlpHost() const { return address_.host(); }
    int32_t SlpPort() const { return address_.port(); }
    bool TimerArmed() const { return timer_ != -1; }

    // LxSuplHal.
    void* MemAlloc(size_t size) override;
    void MemFree(void* block) override;
    void Log(int severity, uint32_t zone, const char* format, va_list args) override;
    [[noreturn]] void Assert(const char* text) override;
    void RequestConnection() override;
    void CloseConnection(const void* status) override;
    int Write(const uint8_t* bytes, size_t length) override;
    LxSuplTimer* CreateTimer() override;
    void DestroyTimer(LxSuplTimer* timer) override;
    void RequestLocationId() override;
    void NotificationVerificationReq(const LxSuplNotification& notification) override;
    void OnAidingReceived(uint32_t aidingBits) override;
    void SaveXeo(const uint8_t* bytes, size_t length) override;
    LxSuplReporter* GetReporter() override { return reporter_; }

    // The SUPL timer.
    int Arm(uint32_t ms) override;
    int Disarm() override;
    void OnTimeout() override;

    // The SLP connection.
    void OnTcpConnected(IConnection*) override {}
    void OnConnected(IConnection* connection) override;
    void OnDataAvailable(IConnection* connection) override;
    void OnConnectionClosed(IConnection*, int reason) override { OnClose(reason); }
    void OnClose(int reason);

    // From the framework's radio side (the RIL extension): the serving cell
    // or none, the SET identity, a network-initiated SUPL message.
    void OnLocationId(const SuplCellDescription* cell);
    void SetId(const SuplSetIdRecord& record);
    void OnNetworkRequest(const uint8_t* bytes, uint32_t length);
    void OnLocationId(const LxSuplLocationId* id);

    // The daemon's view.
    // The engine's assistance status: the types it wants and the accuracy.
    void StartSuplSession(const LxAsstStatus* status, int flag);
    void VerificationRsp(int accepted) override;
    void OnConnected(int result) override;

    // The reapply hook of the SUPL configuration.
    static void Reapply(uint32_t what);

  private:
    class ConnectionTimer : public LxPlatfTimer {
      public:
        explicit ConnectionTimer(LxSuplHalAndroid& owner) : owner_(owner) {}
        const char* GetName() const override { return "SUPL-connection"; }
        void OnTimer() override { owner_.connection_.Close(); }

      private:
        LxSuplHalAndroid& owner_;
    };

    void Event(int32_t event);
    void FreeTls();

    ITimerManager* timerManager_;
    LxEngine* engine_ = nullptr;
    LxEngineSuplAdapterImpl adapter_{nullptr};
    LxSuplEngine* supl_ = nullptr;
    int32_t timer_ = -1;
    ConnectionTimer connectionTimer_{*this};
    bool locationIdRequested_ = false;
    Connection connection_;
    class DaemonResolver : public ISlpResolver {
      public:
        void SetFqdn(const char* host, int port) override { dns.SetFqdn(host, port); }
        IDns* Resolver() override { return &dns; }
        Dns dns;
    };
    DaemonResolver dns_;
    ISlpResolver* resolver_ = &dns_;
    SSL_CTX* ctx_ = nullptr;
    SuplSlpAddress address_;
    LxSuplReporter* reporter_;
};

// Makes the daemon's SUPL adapter and hands it to the daemon and to the
// framework extensions that reach SUPL.
void InstallSupl();
// The daemon's SUPL adapter: the installed one, or the last whose SUPL
// engine was made; null without either.
LxSuplHalAndroid* SuplHalAndroid();
// The daemon's SUPL engine; null until one is made.
LxSuplEngine* SuplEngine();

}  // namespace velmora
