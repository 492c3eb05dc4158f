#pragma once

#include <cstdint>

#include "location_service/library/LbsConEngine.h"
#include "location_service/library/LbsConfig.h"
#include "location_service/library/LbsGpsLink.h"
#include "location_service/library/LbsPositionTypes.h"
#include "location_service/library/LbsRilRecord.h"
#include "location_service/library/LbsWlanTypes.h"
#include "location_service/library/positioning/LbsPosContext.h"
#include "location_service/library/protocol/Lbs1Codec.h"
#include "location_service/library/protocol/Lbs1Records.h"

class LbsRilMgr;
class LbsWlanMgr;
struct LbsWlanMeasRecord;
class LbsEngState;

// The library engine as its parts reach it.
class LXLBSEngineBase {
  public:
    virtual ~LXLBSEngineBase() = default;
    virtual bool IsLastGpsPositionFresh() const = 0;
    virtual const LbsPosition& GetLastGpsPosition() const = 0;
    // A server position replaces the cached one unless a fresh GNSS position
    // is at hand.
    virtual void SetServerPosition(const lbs1::Location& location) = 0;
    virtual uint8_t GetZeroFlagA() const = 0;
    virtual uint8_t GetZeroFlagB() const = 0;
    virtual const LbsConfig& GetConfig() const = 0;
    virtual LbsGpsLink& GetGpsLink() = 0;
    // The LBS1 codec the connection engine frames its messages with.
    virtual Lbs1Codec& GetCodec() = 0;
    virtual LbsRilMgr* GetRilMgr() = 0;
    virtual LbsWlanMgr* GetWlanMgr() = 0;
    virtual LbsConEngine* GetConEngine() = 0;
    // Computes an access point's position from its samples and stores it in
    // the learned WLAN database; 1 when computed.
    virtual int32_t ComputeAndSaveWlanAp(const LbsWlanMeasRecord& record) = 0;
};

// The application's callbacks of a periodic session.
struct LbsAppCallbacks {
    void (*cbLbsAppNotifyPosition)(const LbsGpsFix* fix, void* context) = nullptr;
    void* unused[3] = {};
};

struct LbsAppSession {
    int32_t maximumUncertaintyM = 0;
    uint16_t pending = 0;
    uint32_t intervalMs = 0;
    void* context = nullptr;
    uint32_t startMs = 0;
    LbsAppCallbacks callbacks;
};

// The location library's one engine: the managers, the settings, the link to
// the GNSS engine, the position slots and the application session.
class LXLBSEngine final : public LXLBSEngineBase, private LbsPosSource {
  public:
    static constexpr uint32_t kMagic = 0xc0daddedu;
    static constexpr uint32_t kMessageBufferSize = 65536;
    // Windows of position choice, learning and local cell computation.
    static constexpr uint32_t kChoiceWindowMs = 10000;
    static constexpr uint32_t kCellRecomputeMs = 2000;
    static constexpr uint32_t kNoUncertaintyBar = 16777215;

    LXLBSEngine(LbsLxEngine* gnss, uint8_t* messageBuffer, const LbsConEngineFactory& factory);
    ~LXLBSEngine() override;
    LXLBSEngine(const LXLBSEngine&) = delete;
    LXLBSEngine& operator=(const LXLBSEngine&) = delete;

    // LXLBSEngineBase.
    bool IsLastGpsPositionFresh() const override;
    const LbsPosition& GetLastGpsPosition() const override { return m_lastGpsPosition; }
    void SetServerPosition(const lbs1::Location& location) override;
    uint8_t GetZeroFlagA() const override { return m_zeroFlagA; }
    uint8_t GetZeroFlagB() const override { return m_zeroFlagB; }
    const LbsConfig& GetConfig() const override { return m_config; }
    LbsGpsLink& GetGpsLink() override { return m_gpsLink; }
    Lbs1Codec& GetCodec() override { return m_codec; }
    LbsRilMgr* GetRilMgr() override { return m_rilMgr; }
    LbsWlanMgr* GetWlanMgr() override { return m_wlanMgr; }
    LbsConEngine* GetConEngine() override;
    int32_t ComputeAndSaveWlanAp(const LbsWlanMeasRecord& record) override;

    // Parses the library's settings; the local computations follow LbsMode.
    void LoadConfig(const char* text);
    LbsConfig& Config() { return m_config; }

    // The managers, owned from their init entry points on, with the
    // database buffers they work on.
    void AdoptRilMgr(LbsRilMgr* mgr, uint8_t* downloaded, uint8_t* learned);
    void AdoptWlanMgr(LbsWlanMgr* mgr, uint8_t* downloaded, uint8_t* learned);

    // Runs once; the destructor may follow.
    void Destroy();

    // Events, through the current state.
    void GpsReqOnResponse(const LbsLxFixStatus& status);
    void NotifyRil(const LbsRilRecord& record);
    void NotifyWlan(const LbsWlanRecord& record);
    int32_t RequestPeriodicLocation(uint32_t intervalMs, int32_t maximumUncertaintyM,
                                    const LbsAppCallbacks* callbacks, void* context);
    void StopSessions();
    void RequestAssistantData(int32_t mode, uint32_t mask);

    // The work of the states.
    void ChangeState(LbsEngState& next);
    const LbsEngState& State() const { return *m_state; }
    void GpsIntake(const LbsGpsFix& fix);
    void RilIntake(const LbsRilRecord& record);
    void WlanIntake(const LbsWlanRecord& record, int32_t update);
    int32_t StartPeriodicSession(uint32_t intervalMs, int32_t maximumUncertaintyM,
                                 const LbsAppCallbacks* callbacks, void* context);
    void StartGpsRequest(uint32_t intervalMs, int32_t maximumUncertaintyM, void* context);
    void StartPeriodicReports();
    void StopPeriodicReportsAndSave();
    void StopGnss();
    void ClearSession() { m_session = LbsAppSession{}; }

    // Position choice and the application's session.
    void setLastPosition();
    int32_t CheckUpdateSession();
    uint32_t GetSessionTimeMs() const;

    LbsPositionSlots& Slots() { return m_slots; }
    const LbsAppSession& Session() const { return m_session; }
    LbsPosContext& PosContext() { return m_posContext; }
    uint8_t* MessageBuffer() const { return m_messageBuffer; }
    uint32_t Magic() const { return m_magic; }

  private:
    // LbsPosSource.
    int32_t FirstCellMatch(const LbsRilCell& cell, LbsCellMeas& out) override;
    int32_t NextCellMatch(const LbsRilCell& cell, LbsCellMeas& out) override;
    int32_t FindAp(const uint8_t mac[6], LbsWlanApFix& out) override;
    int32_t MinAccessPoints() const override;
    const LbsPosition* LastKnownPosition() const override;

    void StoreComputedPosition(const LbsPosition& position, int32_t kind);
    void ProcessMeasurements(const LbsRilRecord& record);
    void LearnCells(const LbsRilRecord& record);
    void ComputeUpdateWlanPosition();
    void NotifyAppWithPosition(const LbsPosition& position, uint8_t satelliteCount);

    uint32_t m_magic = kMagic;
    LbsEngState* m_state = nullptr;
    LbsConfig m_config;
    LbsGpsLink m_gpsLink;
    Lbs1Codec m_codec;
    LbsPositionSlots m_slots;
    LbsRilMgr* m_rilMgr = nullptr;
    LbsWlanMgr* m_wlanMgr = nullptr;
    uint8_t* m_rilBuffers[2] = {};
    uint8_t* m_wlanBuffers[2] = {};
    LbsConEngineFactory m_conFactory;
    LbsConEngine* m_conEngine = nullptr;
    uint8_t* m_messageBuffer;
    LbsAppSession m_session;
    LbsPosition m_lastGpsPosition;
    uint32_t m_lastGpsPositionAtMs = 0;
    uint8_t m_zeroFlagA = 0;
    uint8_t m_zeroFlagB = 0;
    uint8_t m_destroyStarted = 0;
    LbsPosContext m_posContext;
};
