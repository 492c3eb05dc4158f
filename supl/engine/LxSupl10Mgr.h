/*
 * Declares the object that host events enter and that the session states work on. Event methods
 * store or convert their input and then call the current state, which receives the manager as an
 * argument and answers through the Send, timer and SetState calls. The Set methods configure the
 * session beforehand, with SetVersion ahead of SetCapabilities because it resets the capabilities.
 * Create and Destroy form a pair around host memory. Pointers and references from the accessors
 * refer to members or borrowed records, so they are valid no longer than those.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "supl/asn/UlpMessages.h"
#include "supl/engine/LxSupl10Rrlp.h"
#include "supl/engine/LxSuplRecords.h"

namespace velmora {

class LxSuplHostView;
class LxEngineSuplAdapter;
class LxSuplSessionOwner;
class LxSupl10State;

// One SUPL session with the SLP: its identifiers, the PDU in work, what it
// collected, its UT timer and the cutting of the stream into ULP PDUs.
class LxSupl10Mgr {
  public:
    // How far one item of the session has come. Position and assistance data are put into SUPL POS
    // INIT only at kDone.
    enum Progress : uint8_t { kNotNeeded = 0, kWaiting = 1, kDone = 2, kFailed = 3 };
    // Starts with each item at kNotNeeded. EndSession passes its address to the host when it
    // closes the connection.
    struct StatusBlock {
        uint8_t connection = 0, location = 0, verification = 0, position = 0, assistance = 0;
    };
    // Size of the one I/O buffer. It bounds an encoded PDU and an RRLP payload at 2000 bytes,
    // while a SUPL INIT has to be shorter than that.
    static constexpr size_t kIoSize = 2000;

    // Made in host memory; null when the allocation fails or no ready state exists.
    static LxSupl10Mgr* Create(LxSuplHostView& host, LxEngineSuplAdapter& adapter,
                               LxSuplSessionOwner& owner);
    // Accepts null. An object from Create has to be released here, because its memory comes from
    // the host allocator.
    static void Destroy(LxSupl10Mgr* mgr);

    // The initial state must not be null, since the event methods call through it without a check.
    LxSupl10Mgr(LxSuplHostView& host, LxEngineSuplAdapter& adapter, LxSuplSessionOwner& owner,
                LxSupl10State* initial);
    ~LxSupl10Mgr();
    // A copy would hold the same timer and receive block, and both destructors would release them.
    LxSupl10Mgr(const LxSupl10Mgr&) = delete;
    LxSupl10Mgr& operator=(const LxSupl10Mgr&) = delete;

    // Events.
    int OnSuplInit(const uint8_t* bytes, size_t length, const char* slpHost);
    int OnRequest();
    void OnConnected(int result);
    void OnConnectionClosed();
    void OnDataReceived(const uint8_t* bytes, size_t length);
    void SetVersion(int major, int minor);
    // Read when OnSuplInit computes ver, so a change takes effect from the next SUPL INIT.
    void SetHmacHash(int32_t hash) { hash_ = hash; }
    void SetID(const LxSuplSetId& record);
    void SetCapabilities(const LxSuplCapabilities& record);
    const ulp::SETCapabilities& GetCapabilities() const { return caps_; }
    void SetTimers(uint32_t ut1, uint32_t ut2, uint32_t ut3);
    void OnVerificationResponse(int accepted);
    void OnSetLocationId(const LxSuplLocationId* record);
    void OnPosition(const LxSuplEnginePosition* record);
    void OnRequestAssistanceData(const LxSuplRequestedAssist* request);
    // Reference form for callers that have a record; it forwards to the pointer form below.
    void OnReportGpsMeasurements(const LxSuplGpsMeasurements& record) {
        OnReportGpsMeasurements(&record);
    }
    void OnReportLocationInfo(const LxSuplLocationInfo& record) { OnReportLocationInfo(&record); }
    // Null: nothing was measured, or the engine had no fix.
    void OnReportGpsMeasurements(const LxSuplGpsMeasurements* record);
    void OnReportLocationInfo(const LxSuplLocationInfo* record);
    void OnTimeout();
    void OnAbort();
    void OnAbortWithStatusCode(int status);
    void SetQoP(const LxSuplQoP& qop);
    void ClearQoP() { qop_.reset(); }
    void SetApplicationId(const LxSuplApplicationId& id);
    void ClearApplicationId() { appId_.reset(); }
    void SetPosition(const ulp::Position* position);
    void SetRequestedAssistData(const ulp::RequestedAssistData* data);

    // For the states.
    void SetState(LxSupl10State* state);
    LxSupl10State* State() const { return state_; }
    int SendPdu();
    int SendSuplEnd(int status);
    int SendSuplStart();
    int SendSuplPosInit();
    int SendSuplPos(size_t rrlpLength);
    int SendSuplTriggeredStart(bool periodic);
    int SendSuplReport(const LxSuplEnginePosition* position);
    void StartTimer(uint32_t ms);
    void StopTimer();
    void NewSetSessionId();
    void TakeSlpSessionId();
    void EndSession();
    // The state's answer to a fault: logged, then the state's OnError.
    void ReportError(int status);
    // Asks the host for the cell again; records counted from here on.
    void RequestLocationId();
    // Records accepted since the last RequestLocationId, which can be fewer than are stored.
    int LocationCount() const { return locationCount_; }
    const LxSuplLocationId* FirstLocationId() const {
        return haveLocationId_ ? &locationId_ : nullptr;
    }
    const std::vector<LxSuplLocationId>& LaterLocationIds() const { return laterLocationIds_; }
    // The session's own position as the engine gave it.
    const std::optional<LxSuplEnginePosition>& EnginePosition() const { return enginePosition_; }
    // The SUPL INIT that started a network-initiated session.
    const ulp::SuplInit* InitMessage() const { return init_ ? &*init_ : nullptr; }
    // Keeps a copy, because parameters that sit in pdu_ are lost with the next message sent.
    void KeepTriggerParams(const ulp::TriggerParams& params) { triggerParams_ = params; }
    const std::optional<ulp::TriggerParams>& TriggerParams() const { return triggerParams_; }
    void SetOwnSessionId(const ulp::SessionID& id) { ownId_ = id; }
    LxSupl10Rrlp& Rrlp() { return rrlp_; }
    // The engine's record of the call in progress; null outside it.
    const LxSuplRequestedAssist* AssistRequest() const { return assistRequest_; }
    const LxSuplGpsMeasurements* Measurements() const { return measurements_; }
    const LxSuplLocationInfo* LocationInfo() const { return locationInfo_; }

    // Session data the states read and write.
    bool alive = true;
    uint16_t nesting = 0;
    // At 12, the status for wrong session identifiers, SetID no longer changes the identity.
    int firstError = 0;
    StatusBlock status;
    int triggerType = 0;
    ulp::PosMethod posMethod = ulp::PosMethod::agpsSETassisted;

    // One object serves both directions: the last message decoded, or the one being built or last
    // sent.
    ulp::UlpPdu& Pdu() { return pdu_; }
    const ulp::SessionID& OwnSessionId() const { return ownId_; }
    const ulp::Version& Version() const { return version_; }
    bool HasSetId() const { return setIdKnown_; }
    bool VerPresent() const { return verPresent_; }
    const std::array<uint8_t, 8>& Ver() const { return ver_; }
    // Tells whether a timer object exists, not whether it is running. After StartTimer(0) it can
    // be true with nothing armed.
    bool TimerHeld() const { return timer_ != nullptr; }
    // Any number other than 1 or 2 gives the third value.
    uint32_t UT(int n) const { return n == 1 ? ut1_ : n == 2 ? ut2_ : ut3_; }
    // Sending overwrites this buffer, so its contents do not survive a successful SendPdu.
    uint8_t* IoBuffer() { return io_; }
    const std::optional<ulp::QoP>& QoP() const { return qop_; }
    LxEngineSuplAdapter& Adapter() { return adapter_; }
    LxSuplHostView& Host() { return host_; }

    static bool SetSessionIdsEqual(const ulp::SetSessionID& a, const ulp::SetSessionID& b);
    static bool SessionIdsEqual(const ulp::SessionID& a, const ulp::SessionID& b);
    // The process-wide SET session counter.
    static uint16_t& SessionCounter();

  private:
    void HandleCompletePdu(const uint8_t* bytes, size_t length);
    bool Decode(const uint8_t* bytes, size_t length);
    bool VersionAccepted(const ulp::UlpPdu& pdu);
    void ResetReceive();

    // The host, adapter and owner are not owned and have to outlive the manager, whose destructor
    // still calls the host and the owner.
    LxSuplHostView& host_;
    LxEngineSuplAdapter& adapter_;
    LxSuplSessionOwner& owner_;
    // Not owned and never null: Create refuses a null first state and SetState ignores null.
    LxSupl10State* state_;
    uint32_t ut1_ = 10000, ut2_ = 10000, ut3_ = 10000;
    ulp::UlpPdu pdu_;
    // Identifiers stamped on each outgoing PDU and compared with those received. After a failed
    // check they are the received ones, so that the reply names them.
    ulp::SessionID ownId_;
    std::optional<ulp::SETId> setId_;
    // Separate from setId_, because a record can convert successfully and still not count as a
    // known identity. OnSuplInit ends the session while this is false.
    bool setIdKnown_ = false;
    LxSuplLocationId locationId_;
    bool haveLocationId_ = false;
    ulp::MultipleLocationIds multipleLocationIds_;
    int locationCount_ = 0;
    ulp::SETCapabilities caps_;
    ulp::Version version_{2, 0, 0};
    int32_t hash_ = LXSUPL_HASH_AUTO;
    // Once set, the version of later messages is no longer compared. Used only with major version
    // 2.
    bool versionConfirmed_ = false;
    std::optional<ulp::Position> position_;
    std::optional<ulp::RequestedAssistData> requestedAssist_;
    std::array<uint8_t, 8> ver_{};
    bool verPresent_ = false;
    std::optional<ulp::QoP> qop_;
    std::optional<ulp::ApplicationID> appId_;
    class LxSuplTimer* timer_ = nullptr;
    // True only while timer_ is set and running; an expired or disarmed timer may still be held
    // for reuse.
    bool timerArmed_ = false;
    // Reassembly of a PDU that arrives in pieces: host memory of the announced size.
    uint8_t* rxBlock_ = nullptr;
    size_t rxExpected_ = 0;
    // Below rxExpected_ whenever a read ends with rxBlock_ still held, so at least one octet is
    // then missing.
    size_t rxReceived_ = 0;
    // First octet of a length field that was split between two reads; meaningful only while
    // hasPendingOctet_ is true.
    uint8_t pendingOctet_ = 0;
    bool hasPendingOctet_ = false;
    uint8_t io_[kIoSize] = {};
    // Length of the last SUPL INIT copied into io_, needed when ver is recomputed without new
    // bytes.
    size_t storedInitLength_ = 0;
    size_t receivedLength_ = 0;
    std::vector<LxSuplLocationId> laterLocationIds_;
    std::optional<LxSuplEnginePosition> enginePosition_;
    std::optional<ulp::SuplInit> init_;
    std::optional<ulp::TriggerParams> triggerParams_;
    // This pointer and the two below are set only during the matching event call and are null
    // otherwise.
    const LxSuplRequestedAssist* assistRequest_ = nullptr;
    const LxSuplGpsMeasurements* measurements_ = nullptr;
    const LxSuplLocationInfo* locationInfo_ = nullptr;
    LxSupl10Rrlp rrlp_;
};

}  // namespace velmora
