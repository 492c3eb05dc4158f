#pragma once

#include <cstdint>

#include "location_service/library/LbsConEngine.h"
#include "location_service/library/LbsRequestSet.h"
#include "location_service/library/LbsTimer.h"
#include "location_service/library/protocol/Lbs1Context.h"
#include "location_service/library/protocol/Lbs1Records.h"

class LXLBSEngineBase;
class LbsConState;

// The exchanges with the location server: collects what the library wants,
// asks the host for a connection, waits for the identity and fresh radio
// data, sends one LBS1 request at a time and applies the answers.
class LbsServerConEngine final : public LbsConEngine {
  public:
    // Sync results.
    static constexpr int32_t kStatusOk = 0;
    static constexpr int32_t kStatusEnded = -2;
    static constexpr int32_t kStatusEncodeFailed = -4;
    static constexpr int32_t kStatusNoAnswer = -6;
    static constexpr int32_t kStatusProtocolError = -7;

    LbsServerConEngine(LXLBSEngineBase& engine, uint8_t* messageBuffer, uint32_t messageSize);
    ~LbsServerConEngine() override;
    LbsServerConEngine(const LbsServerConEngine&) = delete;
    LbsServerConEngine& operator=(const LbsServerConEngine&) = delete;

    // LbsTimerListener.
    void onTimeout() override;
    // LbsConEngine.
    void onConnected(bool success, int32_t handle) override;
    void onDisconnected() override;
    void onDataReceived(const uint8_t* bytes, int32_t length) override;
    int32_t onDeviceIdUpdated(const LbsDeviceId& id) override;
    void onReferenceLocationUpdated() override;
    void onRilUpdated() override;
    void onWlanUpdated(int32_t update) override;
    void CheckNeighbours() override;
    void onRequestReferenceTime() override;
    void onRequestReferenceLocation() override;
    void onRequestNavigationModel() override;
    int32_t Sync(int32_t orbit, int32_t databases, LxLbsSyncDoneCb done) override;
    void onAbort() override;

    void onRequestXEO(int32_t format, int32_t duration);
    void onRequestCellNeighbors(uint32_t capacity);
    void onRequestWlanNeighbors(uint32_t capacity);

    // The work of the states.
    void ChangeState(LbsConState& next);
    const LbsConState& State() const { return *m_state; }
    void CloseConnection();
    void ArmSeconds(int32_t seconds);
    void Disarm();
    // Sends a full request when something can be sent now, else an
    // upload-only one; true when bytes were written.
    bool SendNext();
    // Decodes one frame in WaitForResponse and decides what follows.
    void HandleFrame(const uint8_t* bytes, int32_t length);
    void Complete(int32_t status);
    void onSessionCompleted(int32_t status);
    void CheckUploads();

    LXLBSEngineBase& Engine() { return m_engine; }
    LbsRequestSet& Requests() { return m_requests; }
    bool HasDeviceId() const { return (m_header.present & lbs1::LbsHeader::kDeviceIdPresent) != 0; }
    const lbs1::LbsHeader& Header() const { return m_header; }
    int32_t& RetriesLeft() { return m_connectRetriesLeft; }
    uint8_t waitRil = 0;
    uint8_t waitWlan = 0;
    uint8_t serverWlanPositioning = 0;
    int32_t ConnectionHandle() const { return m_connectionHandle; }
    bool Connected() const { return m_connected != 0; }
    uint32_t RequestSentAtMs() const { return m_requestSentAtMs; }

  private:
    bool SendRequest(int32_t kind);
    void DeliverFrame(const uint8_t* bytes, int32_t length);
    void ResetReassembly();

    LXLBSEngineBase& m_engine;
    LbsConState* m_state;
    LbsRequestSet m_requests;
    LbsTimer* m_timer = nullptr;
    lbs1::LbsPdu m_pdu;
    lbs1::LbsHeader m_header;
    Lbs1Context m_codecContext;
    LxLbsSyncDoneCb m_syncDone = nullptr;
    uint8_t* m_messageBuffer;
    uint32_t m_messageSize;
    uint32_t m_requestSentAtMs = 0;
    uint16_t m_expected = 0;
    uint16_t m_held = 0;
    uint16_t m_total = 0;
    uint8_t* m_reassembly = nullptr;
    uint8_t m_lengthByte = 0;
    uint8_t m_pendingLengthByte = 0;
    int32_t m_connectionHandle = 0;
    uint8_t m_connected = 0;
    int32_t m_connectRetriesLeft;
};

// The factory the host installs with LbsSetConEngineFactory.
LbsConEngineFactory LbsServerConEngineFactory();

// Converts an identity text of digits (and A to E) into 8 TBCD bytes, the
// first digit in the low nibble and 0xF for missing digits; the number of
// digits, or -1 on a bad character or more than 16 digits.
int32_t LbsTextToTbcd(const char* text, uint8_t out[8]);
