#pragma once

#include <cstdint>

#include "engine/chip/bringup/LxMeMeifParser.h"
#include "engine/frame/LxHsmActive.h"
#include "engine/frame/LxHsmTimer.h"
#include "engine/frame/LxSet.h"

class LxMeAsicInitAcqMgr;
class LxMeAsicIf;
class LxMeEvtRouter;
class LxMeRspPacket;
class LxPeIf;
struct LxMeAsicCfg;
struct LxMeRegGroupValues;

// Takes the receiver chip from reset to a running firmware that sends
// heartbeats: finds out whether the boot ROM or the firmware answers,
// downloads the ROM patches, checks the revision against the configured RF
// kind, loads registers, frequency plans and the ECPU patch, captures the
// real-time clock and starts the heartbeat. It has no queue: the acquisition
// manager dispatches to it, and its two time events are armed with the
// acquisition manager as owner, which passes their signals back.
class LxMeAcqMgrAsicInit : public LxHsmActive {
  public:
    static constexpr uint8_t kRomIdUnknown = 5;
    // Members of the ROM flag set.
    enum RomFlag : uint8_t {
        kStateReported = 1,
        kConfigAccepted = 2,
        kTarnBA0 = 3,
        kTarnBA1 = 4,
        kTarnBA2 = 5,
        kTarnBeA0 = 6,
        kStateRequested = 7,
    };

    LxMeAcqMgrAsicInit(uint8_t zone, LxMeEvtRouter* router, LxMeAsicIf* asicIf, LxPeIf* posEng,
                       LxMeAsicInitAcqMgr* acqMgr);
    ~LxMeAcqMgrAsicInit() override;
    LxMeAcqMgrAsicInit(const LxMeAcqMgrAsicInit&) = delete;
    LxMeAcqMgrAsicInit& operator=(const LxMeAcqMgrAsicInit&) = delete;

    virtual void SendRegisterGroups();
    virtual void SendTestRegisterGroups();
    virtual void Send8051InitPatch();
    virtual void SendSyncPackets();
    virtual void ContinueStartupPackets();
    virtual void LoadPatch();
    virtual void LoadPatchSkiff();
    virtual void LoadPatchTarnAA0();
    virtual void LoadPatchTarnAA1();
    virtual void LoadPatchTarnBFpga();
    virtual void LoadPatchTarnDA0();
    virtual void SendPatch(const uint8_t* bytes, uint16_t length);
    virtual void SendPatchChecked(const uint8_t* bytes, uint16_t length, uint16_t checksumLength);
    virtual void SendRadioConfig();
    virtual void InitExternalRadio();
    virtual void ComputeRcal();
    virtual void FinishRtcSetup();

    // The bytes the chip sends while the firmware does not run yet.
    void FeedRomBytes(const uint8_t* bytes, uint16_t count) { parser_.Feed(bytes, count); }

    LxMeMeifParser& Parser() { return parser_; }
    uint32_t GetRomId() const { return romId_; }
    uint32_t GetPatchChecksum() const { return patchChecksum_; }
    uint16_t GetPatchLength() const { return patchLength_; }
    bool IsRomFlag(RomFlag flag) const { return !romFlags_.IsNotMember(flag); }
    bool IsRevisionVerified() const { return revisionVerified_ != 0; }
    bool IsHeartbeatStarted() const { return heartbeatStarted_ != 0; }
    bool IsRomChecksumReceived() const { return romChecksumReceived_ != 0; }
    bool IsEcpuFeatures() const { return ecpuFeatures_ != 0; }
    uint8_t GetRcal() const { return rcal_; }
    uint8_t GetRccal() const { return rccal_; }
    void SetReadbacks(uint16_t first, uint16_t second) {
        readback1_ = first;
        readback2_ = second;
    }
    double GetRtcCaptureTimeMs() const { return rtcCaptureTimeMs_; }
    double GetRtcCaptureCountS() const { return rtcCaptureCountS_; }

    static QState Initial(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e);
    static QState Off(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e);
    static QState EcpuVsMeif(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e);
    static QState MeifTarnBA0Patch(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e);
    static QState MeifTarnBPatch(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e);
    static QState On(LxMeAcqMgrAsicInit& me, const LxHsmEvent* e);

  private:
    void ArmA(uint8_t signal, uint8_t parameter, uint32_t ms);
    void ArmB(uint8_t signal, uint8_t parameter, uint32_t ms);
    void Post(uint8_t signal);
    // Ends a bring-up that cannot go on: no timer of it stays armed.
    void Fail(uint8_t signal);
    void Autobaud();
    void SoftReset();
    void EnterEcpuMode(bool fromRomPatch);
    void OnMeifMessageRom();
    void StartTarnBA0Patch();
    void OnMeifMessageTarnBA0();
    void OnMeifMessageTarnB();
    uint32_t TarnBImage() const;
    uint16_t AckedSerial() const { return static_cast<uint16_t>(parser_.GetSerial() >> 8); }
    void OnPacket(const LxMeRspPacket& packet);
    void OnStartupReport(const LxMeRspPacket& packet);
    bool ApplyRevisionTable(uint32_t revision);
    void OnChecksum(const LxMeRspPacket& packet);
    void OnRtcStatus(const LxMeRspPacket& packet);
    void OnRefTimeCapture(const LxMeRspPacket& packet);
    void OnRadioReadback(const LxMeRspPacket& packet);
    void OnHeartbeat(const LxMeRspPacket& packet);
    void SendNotchFilters();
    void SendGroupSeries(const uint8_t* groupBytes, const uint32_t* entries,
                         const LxMeRegGroupValues* values, uint32_t groups, bool bit31);
    void SendBlockWords(const uint32_t (&words)[4], bool clearAll);
    void Delay1Ms();

    LxHsmTimer timerA_;
    LxHsmTimer timerB_;
    uint8_t ecpuFeatures_ = 0;
    LxMeEvtRouter* router_;
    LxMeAsicIf* asicIf_;
    LxPeIf* posEng_;
    LxMeAsicInitAcqMgr* acqMgr_;
    LxMeMeifParser parser_;
    uint16_t awaitedSerial_ = 0;
    uint16_t recordIndex_ = 0;
    LxSet96 romFlags_;
    uint32_t romId_ = kRomIdUnknown;
    uint8_t romChecksumReceived_ = 0;
    uint8_t revisionVerified_ = 0;
    uint8_t patchChecksumReceived_ = 0;
    uint8_t heartbeatStarted_ = 0;
    uint8_t rtcCapturePending_ = 0;
    uint8_t rtcCaptureStarted_ = 0;
    uint32_t patchChecksum_ = 0;
    uint16_t patchLength_ = 0;
    uint8_t rcal_ = 6;
    uint8_t rccal_ = 12;
    uint16_t readback1_ = 0;
    uint16_t readback2_ = 0;
    double rtcCaptureTimeMs_ = -1.0;
    double rtcCaptureCountS_ = 0.0;
    uint8_t readbackCount_ = 0;
    LxMeAsicCfg* cfg_;
};
