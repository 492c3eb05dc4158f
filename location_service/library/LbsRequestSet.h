#pragma once

#include <cstdint>

#include "location_service/library/LbsPositionTypes.h"
#include "location_service/library/LbsRilRecord.h"
#include "location_service/library/protocol/Lbs1Records.h"

class LXLBSEngineBase;

// What the library wants from the location server, one item per kind of
// answer, and how requests are filled from it and answers applied to it.
class LbsRequestSet {
  public:
    enum Status : int32_t { kIdle = 0, kRequested = 1, kSent = 2 };
    enum Item : uint32_t { kRT, kRL, kNM, kAGNSS, kXEO, kNC, kNW, kUC, kUW, kItemCount };
    // Exchange results.
    enum Result : uint32_t { kWaiting = 0, kCompleted = 1, kProtocolError = 2, kDataError = 3 };
    // Request kinds.
    static constexpr int32_t kFullRequest = 2;
    static constexpr int32_t kUploadRequest = 3;

    explicit LbsRequestSet(LXLBSEngineBase& engine) : m_engine(engine) {}

    // Idle goes to requested; requested and sent stay.
    void Request(Item item);
    int32_t StatusOf(Item item) const { return m_status[item]; }
    void SetStatus(Item item, int32_t status) { m_status[item] = status; }

    bool HasPendingItems() const;
    bool HasItemsToSend() const;
    bool IsEmpty() const;
    bool CanAskReferenceLocation() const;
    bool CanAskNeighbours(Item item) const;

    // Fills the body of a full or an upload-only request; false for other kinds.
    bool Fill(int32_t kind, lbs1::LbsPdu& pdu, uint32_t requestSentAtMs);
    // Applies an answer; the exchange result is kDataError on bad orbit data.
    void ApplyResponse(const lbs1::LbsAdRsp& response, uint32_t requestSentAtMs);
    void Acknowledge();
    void FinishItems(int32_t status);

    uint32_t& Result() { return m_result; }
    uint32_t ResultValue() const { return m_result; }

    // XEO extras.
    int32_t xeoFormat = 0;
    int32_t xeoDuration = 0;
    uint8_t xeoFileOpen = 0;
    uint32_t xeoNextFrame = 0;
    // Neighbour capacities and the UW all-sent flag.
    uint32_t ncCapacity = 0;
    uint32_t nwCapacity = 0;
    uint8_t uwAllSent = 1;
    // Downloads in progress, per manager.
    uint8_t cellDownload = 0;
    uint8_t wlanDownload = 0;
    uint32_t lastNeighbourSyncMs = 0;
    LbsPosition lastNeighbourPosition;

  private:
    void Log() const;
    void FillCells(lbs1::LbsAdReq& body);
    void FillNeighbourLocation(lbs1::LbsAdReq& body);
    bool ApplyXeo(const lbs1::XeoData& data);
    void CloseXeo();

    LXLBSEngineBase& m_engine;
    int32_t m_status[kItemCount] = {};
    uint32_t m_result = kWaiting;
    // Serving-cell measurement lists of the last request; they live here
    // until the request is encoded.
    lbs1::NMRelement m_nmr[LbsRilRecord::kMaxNmr];
    lbs1::WlanAp m_aps[lbs1::WlanMeasurements::kMax];
};

// 3GPP GAD coding of positions as LBS1 locations.
lbs1::Location LbsPositionToLocation(const LbsPosition& position);
LbsPosition LbsLocationToPosition(const lbs1::Location& location);
