/*
 * Keeps a status for each data item the library can ask a location server for or upload to it,
 * moving it from kIdle through kRequested to kSent and back. Request marks an item, Fill turns
 * marked items into a message, ApplyResponse hands the answer to the GNSS link, the engine and the
 * orbit file, and Acknowledge or FinishItems closes the exchange. The statuses and m_result are
 * the shared state: ApplyResponse finishes an exchange only while m_result is kWaiting. Fresh
 * cell, WLAN and GNSS data, read from the managers and the engine, decide whether location and
 * neighbour items can go out.
 */
#include "location_service/library/LbsRequestSet.h"

#include <cstring>

#include "location_service/library/LXLBSEngine.h"
#include "location_service/library/LbsOs.h"
#include "location_service/library/databases/LbsGeo.h"
#include "location_service/library/managers/LbsRilMgr.h"
#include "location_service/library/managers/LbsWlanMgr.h"

namespace {

char Letter(int32_t status) {
    switch (status) {
        case LbsRequestSet::kIdle:
            return 'I';
        case LbsRequestSet::kRequested:
            return 'A';
        case LbsRequestSet::kSent:
            return 'S';
        default:
            return 'x';
    }
}

}  // namespace

// Absent fields have a clear present bit and keep the default value of Location, so a reader must
// test the bit before using the value.
lbs1::Location LbsPositionToLocation(const LbsPosition& position) {
    lbs1::Location location;
    location.latitude = LbsLatitudeToInt(position.latitude);
    location.longitude = LbsLongitudeToInt(position.longitude);
    if (position.flags & LbsPosition::kHorizontalUncertaintyPresent) {
        location.present |= lbs1::Location::kUncertaintyPresent;
        // A radius of 0 maps to code 0 directly, without going through the conversion.
        location.uncertainty =
            position.horizontalUncertainty == 0
                ? 0
                : LbsRadiusToUncertaintyCode(static_cast<double>(position.horizontalUncertainty));
    }
    if (position.flags & LbsPosition::kAltitudePresent) {
        location.present |= lbs1::Location::kAltitudePresent;
        location.altitude = position.altitude;
    }
    return location;
}

// The result is marked valid whatever the location holds. A caller that has to reject an empty
// answer tests the location itself, as ApplyResponse does.
LbsPosition LbsLocationToPosition(const lbs1::Location& location) {
    LbsPosition position;
    position.valid = 1;
    position.latitude = LbsIntToLatitude(location.latitude);
    position.longitude = LbsIntToLongitude(location.longitude);
    if (location.present & lbs1::Location::kUncertaintyPresent) {
        position.flags |= LbsPosition::kHorizontalUncertaintyPresent;
        // A code with no radius gives 0 while the presence flag stays set.
        position.horizontalUncertainty =
            LbsUncertaintyCodeToRadius(location.uncertainty).value_or(0);
    }
    if (location.present & lbs1::Location::kAltitudePresent) {
        position.flags |= LbsPosition::kAltitudePresent;
        position.altitude = location.altitude;
    }
    return position;
}

// An item already requested or sent is left alone, so asking twice does not send it twice, and a
// call made while the item is under way is absorbed by that exchange.
void LbsRequestSet::Request(Item item) {
    if (m_status[item] == kIdle)
        m_status[item] = kRequested;
}

void LbsRequestSet::Log() const {
    LbsDebugPrint(kLbsLevelDebug,
                  "LbsConEngine requests: RT=%c, RL=%c, NM=%c, AGNSS=%c, XEO=%c, NC=%c, NW=%c, "
                  "UC=%c, UW=%c\n",
                  Letter(m_status[kRT]), Letter(m_status[kRL]), Letter(m_status[kNM]),
                  Letter(m_status[kAGNSS]), Letter(m_status[kXEO]), Letter(m_status[kNC]),
                  Letter(m_status[kNW]), Letter(m_status[kUC]), Letter(m_status[kUW]));
}

// Counts an item as pending even when no fresh measurement lets it go out yet; HasItemsToSend is
// the stricter test. The loop depends on the numeric order of Item from kRT to kNW.
bool LbsRequestSet::HasPendingItems() const {
    Log();
    for (uint32_t i = kRT; i <= kNW; ++i)
        if (m_status[i] == kRequested)
            return true;
    return false;
}

bool LbsRequestSet::HasItemsToSend() const {
    Log();
    if (m_status[kRT] == kRequested || m_status[kNM] == kRequested ||
        m_status[kAGNSS] == kRequested || m_status[kXEO] == kRequested)
        return true;
    // For these three items a request alone is not enough: they also need a fresh measurement to
    // send along.
    return CanAskReferenceLocation() || CanAskNeighbours(kNC) || CanAskNeighbours(kNW);
}

bool LbsRequestSet::IsEmpty() const {
    Log();
    for (int32_t status : m_status)
        if (status != kIdle)
            return false;
    return true;
}

// A reference location is asked for on the strength of a cell or a WLAN scan. The last GNSS
// position does not count here, unlike in CanAskNeighbours. A null manager counts as having
// nothing fresh.
bool LbsRequestSet::CanAskReferenceLocation() const {
    if (m_status[kRL] != kRequested)
        return false;
    LbsRilMgr* ril = m_engine.GetRilMgr();
    if (ril && ril->IsCellFresh())
        return true;
    LbsWlanMgr* wlan = m_engine.GetWlanMgr();
    return wlan && wlan->IsScanFresh();
}

bool LbsRequestSet::CanAskNeighbours(Item item) const {
    if (m_status[item] != kRequested)
        return false;
    if (m_engine.IsLastGpsPositionFresh())
        return true;
    LbsRilMgr* ril = m_engine.GetRilMgr();
    if (ril && ril->IsCellFresh())
        return true;
    LbsWlanMgr* wlan = m_engine.GetWlanMgr();
    return wlan && wlan->IsScanFresh();
}

// Adds the current radio surroundings to a full request, whatever items are marked. The NMR and
// WLAN lists are linked through the arrays m_nmr and m_aps of this object, so the filled message
// points into it: it has to be used before the next FillCells and while this object lives.
void LbsRequestSet::FillCells(lbs1::LbsAdReq& body) {
    LbsRilMgr* ril = m_engine.GetRilMgr();
    if (ril && ril->IsCellFresh()) {
        const lbs1::CellInfo& cell = ril->ServingCell();
        if (cell.t == lbs1::CellInfo::kGsmCell || cell.t == lbs1::CellInfo::kWcdmaCell) {
            body.cellInfo = cell;
            body.present |= lbs1::LbsAdReq::kCellInfoPresent;
            const LbsRilRecord& report = ril->RadioReport();
            lbs1::GsmCellInformation& gsm = body.cellInfo.gsmCell;
            // The report's measurements are linked in when the copied cell has none of its own; a
            // list it already carries is kept.
            if (cell.t == lbs1::CellInfo::kGsmCell &&
                (report.presence & LbsRilRecord::kNmrPresent) && gsm.nMR.count == 0) {
                const uint8_t count = report.nmrCount < LbsRilRecord::kMaxNmr
                                          ? report.nmrCount
                                          : LbsRilRecord::kMaxNmr;
                // tail points at the link to set next: first the list head, then the next field of
                // the element just added. Resetting each element before linking it also drops a
                // link left over from an earlier request.
                lbs1::NMRelement** tail = &gsm.nMR.first;
                for (uint8_t i = 0; i < count; ++i) {
                    m_nmr[i] = lbs1::NMRelement{};
                    m_nmr[i].aRFCN = report.nmr[i].arfcn;
                    m_nmr[i].bSIC = report.nmr[i].bsic;
                    m_nmr[i].rxLev = report.nmr[i].rxLev;
                    *tail = &m_nmr[i];
                    tail = &m_nmr[i].next;
                }
                gsm.nMR.count = count;
                if (count)
                    gsm.present |= lbs1::GsmCellInformation::kNmrPresent;
                LbsDebugPrint(kLbsLevelDebug, "upload GSM measurement %d\n", count);
            }
            // Set by the cell alone, even if kRL was not marked.
            body.referenceLocationRequested = 1;
            LbsDebugPrint(kLbsLevelDebug, "msLBSADREQ.referenceLocationRequested = 1\n");
        }
    }
    LbsWlanMgr* wlan = m_engine.GetWlanMgr();
    if (wlan && wlan->IsScanFresh()) {
        const LbsWlanScanList& scan = wlan->LastScan();
        lbs1::WlanMeasurements& list = body.neighborsCellsRequest.wlanMeasurements;
        list = lbs1::WlanMeasurements{};
        const int32_t count = scan.count < LbsWlanScanList::kMaxAccessPoints
                                  ? scan.count
                                  : LbsWlanScanList::kMaxAccessPoints;
        lbs1::WlanAp** tail = &list.first;
        for (int32_t i = 0; i < count; ++i) {
            lbs1::WlanAp& ap = m_aps[i];
            ap = lbs1::WlanAp{};
            std::memcpy(ap.mac, scan.accessPoints[i].mac, sizeof(ap.mac));
            // An rssi of 0 is sent as absent, by leaving the present bit clear.
            if (scan.accessPoints[i].rssi != 0) {
                ap.present |= lbs1::WlanAp::kApRssiPresent;
                ap.apRssi = scan.accessPoints[i].rssi;
            }
            *tail = &ap;
            tail = &ap.next;
            ++list.count;
        }
        // With two or more access points a location is asked for regardless; with fewer, this
        // branch asks only if there is no valid last GNSS position. The cell branch above may have
        // set the flag already.
        if (count > 1 || !m_engine.GetLastGpsPosition().valid) {
            body.referenceLocationRequested = 1;
            LbsDebugPrint(kLbsLevelDebug, "msLBSADREQ.referenceLocationRequested = 1\n");
        }
        body.present |= lbs1::LbsAdReq::kNeighborsPresent;
        body.neighborsCellsRequest.present |= lbs1::NeighborsCellsRequest::kWlanMeasurementsPresent;
        LbsDebugPrint(kLbsLevelDebug, "upload WLAN measurement %d\n", count);
    }
}

// Both neighbour items call this, and a second call in the same request just repeats the work. If
// a cell or scan allowed the item and no GNSS position is fresh, the request goes without a
// location and lastNeighbourPosition stays as it was.
void LbsRequestSet::FillNeighbourLocation(lbs1::LbsAdReq& body) {
    if (!m_engine.IsLastGpsPositionFresh())
        return;
    lastNeighbourPosition = m_engine.GetLastGpsPosition();
    body.neighborsCellsRequest.location = LbsPositionToLocation(lastNeighbourPosition);
    body.neighborsCellsRequest.present |= lbs1::NeighborsCellsRequest::kLocationPresent;
}

// Builds the message and moves the items it includes to kSent. A full request covers the queries
// and, up to a limit, learned access points; an upload request covers just the learned cells and
// access points. An unknown kind returns false and leaves message and statuses untouched. The time
// passed in serves the log line alone.
bool LbsRequestSet::Fill(int32_t kind, lbs1::LbsPdu& pdu, uint32_t now) {
    if (kind != kFullRequest && kind != kUploadRequest)
        return false;
    pdu.message.t = lbs1::LbsMessage::kLbsAdReq;
    lbs1::LbsAdReq& body = pdu.message.lbsAdReq;
    if (kind == kFullRequest) {
        if (m_status[kRT] == kRequested) {
            body.referenceTimeRequested = 1;
            LbsDebugPrint(kLbsLevelDebug, "msLBSADREQ.referenceTimeRequested = 1\n");
            m_status[kRT] = kSent;
        }
        // With no fresh cell or scan the item is dropped, not kept for later, so it has to be
        // requested again. NC and NW below stay kRequested in that case.
        if (m_status[kRL] == kRequested)
            m_status[kRL] = CanAskReferenceLocation() ? kSent : kIdle;
        LbsDebugPrint(kLbsLevelDebug, "requestCells: lastSyncTime=%d now=%d\n",
                      static_cast<int32_t>(lastNeighbourSyncMs), static_cast<int32_t>(now));
        FillCells(body);
        if (m_status[kNM] == kRequested) {
            body.present |= lbs1::LbsAdReq::kNavigationModelPresent;
            LbsDebugPrint(kLbsLevelDebug, "msLBSADREQ.m.navigationModelRequestPresent = 1\n");
            body.navigationModelRequest.satelliteSelection = 1;
            m_status[kNM] = kSent;
        }
        // The item adds nothing to the message. It is cleared because a status left at kRequested
        // would keep HasItemsToSend true.
        if (m_status[kAGNSS] != kIdle)
            m_status[kAGNSS] = kIdle;
        if (m_status[kXEO] == kRequested) {
            body.present |= lbs1::LbsAdReq::kXeoRequestPresent;
            LbsDebugPrint(kLbsLevelDebug, "msLBSADREQ.m.xeoRequestPresent = 1\n");
            body.xeoRequest.xeoFormat = static_cast<uint32_t>(xeoFormat);
            body.xeoRequest.xeoDuration = static_cast<uint32_t>(xeoDuration);
            m_status[kXEO] = kSent;
        }
        if (CanAskNeighbours(kNC)) {
            LbsDebugPrint(kLbsLevelDebug,
                          "msLBSADREQ.m.neighborsCellsRequestPresent = 1 (Cell DB size=%d)\n",
                          static_cast<int32_t>(ncCapacity));
            body.present |= lbs1::LbsAdReq::kNeighborsPresent;
            body.neighborsCellsRequest.present |= lbs1::NeighborsCellsRequest::kMemoryCellsPresent;
            body.neighborsCellsRequest.memoryCells = ncCapacity;
            FillNeighbourLocation(body);
            cellDownload = 1;
            m_status[kNC] = kSent;
        }
        if (CanAskNeighbours(kNW)) {
            LbsDebugPrint(kLbsLevelDebug,
                          "msLBSADREQ.m.neighborsCellsRequestPresent = 1 (WLAN DB size=%d)\n",
                          static_cast<int32_t>(nwCapacity));
            body.present |= lbs1::LbsAdReq::kNeighborsPresent;
            body.neighborsCellsRequest.present |= lbs1::NeighborsCellsRequest::kMemoryWlansPresent;
            body.neighborsCellsRequest.memoryWlans = nwCapacity;
            FillNeighbourLocation(body);
            wlanDownload = 1;
            m_status[kNW] = kSent;
        }
        LbsWlanMgr* wlan = m_engine.GetWlanMgr();
        if (wlan && m_status[kUW] == kRequested) {
            // The per-request limit of a full request is 0: learned access
            // points follow in an upload-only request.
            const int32_t limit = m_engine.GetConfig().MaxUploadedLearnedAps();
            const uint32_t unsent = wlan->LearnedWlans().UnsentCount();
            if (limit > 0 && unsent > 0) {
                const uint32_t prepared = wlan->PrepareUpload(limit);
                // With a limit of 20, a result of 25 announces 20 and sets uwAllSent to 0, so
                // Acknowledge puts kUW back to kRequested for the rest. A result of 20 or less is
                // announced as it is, and the item is done once acknowledged.
                uwAllSent = prepared <= static_cast<uint32_t>(limit) ? 1 : 0;
                body.present |= lbs1::LbsAdReq::kNeighborsPresent;
                body.neighborsCellsRequest.present |=
                    lbs1::NeighborsCellsRequest::kWlanArrayPresent;
                body.neighborsCellsRequest.wlanArray.count = prepared < static_cast<uint32_t>(limit)
                                                                 ? prepared
                                                                 : static_cast<uint32_t>(limit);
                m_status[kUW] = kSent;
            } else if (unsent > 0) {
                // With no room in a full request nothing is prepared, and kUW stays kRequested for
                // an upload request to pick up.
                uwAllSent = 0;
            }
        }
        return true;
    }
    LbsRilMgr* ril = m_engine.GetRilMgr();
    if (ril && m_status[kUC] == kRequested) {
        LbsDebugPrint(kLbsLevelDebug, "msLBSADREQ.neighborsCellsRequest.m.cellArrayPresent = 1\n");
        body.present |= lbs1::LbsAdReq::kNeighborsPresent;
        body.neighborsCellsRequest.present |= lbs1::NeighborsCellsRequest::kCellArrayPresent;
        body.neighborsCellsRequest.cellArray.count = ril->PrepareUpload();
        // From here on ApplyResponse does not finish the exchange by itself but leaves that to
        // Acknowledge.
        m_status[kUC] = kSent;
    }
    LbsWlanMgr* wlan = m_engine.GetWlanMgr();
    if (wlan && m_status[kUW] == kRequested) {
        const uint32_t count = wlan->LearnedWlans().UnsentCount();
        // The whole unsent count is passed as the limit below, so no rest is planned for a further
        // round.
        uwAllSent = 1;
        if (count != 0) {
            LbsDebugPrint(kLbsLevelDebug,
                          "msLBSADREQ.neighborsCellsRequest.m.wlanArrayPresent = 1\n");
            body.present |= lbs1::LbsAdReq::kNeighborsPresent;
            body.neighborsCellsRequest.present |= lbs1::NeighborsCellsRequest::kWlanArrayPresent;
            body.neighborsCellsRequest.wlanArray.count =
                wlan->PrepareUpload(static_cast<int32_t>(count));
            m_status[kUW] = kSent;
        }
    }
    return true;
}

// May be called with the file already closed; the flag keeps the host from being asked to close it
// twice.
void LbsRequestSet::CloseXeo() {
    if (xeoFileOpen) {
        LbsOsNvsFileClose(kLbsFileIdOrbit, 0);
        xeoFileOpen = 0;
    }
}

// Writes a run of orbit frames to the host's orbit file. False means the data itself is bad, which
// ApplyResponse turns into kDataError. A storage failure gives up the item but returns true, so
// the exchange can still complete.
bool LbsRequestSet::ApplyXeo(const lbs1::XeoData& data) {
    if (data.xeoTotalFrames == 0) {
        LbsDebugPrint(kLbsLevelWarning, "Error in XEO data!\n");
        return false;
    }
    if (!xeoFileOpen) {
        if (LbsOsNvsFileOpen(kLbsFileIdOrbit, 0, kLbsNvsModeWrite) != 1) {
            LbsDebugPrint(kLbsLevelError, "XEO file can not be opened!\n");
            m_status[kXEO] = kIdle;
            return true;
        }
        xeoFileOpen = 1;
    }
    for (const lbs1::XeoFrame* frame = data.xeoFrames.first; frame; frame = frame->next) {
        // Frames have to come in unbroken order, across responses too, because the file is written
        // in sequence with no position given. With frame 2 expected, a repeated frame 1 and an
        // early frame 3 are both refused.
        if (frame->xeoFrame != xeoNextFrame) {
            LbsDebugPrint(kLbsLevelWarning, "Error in XEO data!\n");
            return false;
        }
        const int32_t length = static_cast<int32_t>(frame->numocts);
        // A short write counts as a failure as well. The file stays open here and is closed by
        // FinishItems.
        if (LbsOsNvsFileWrite(kLbsFileIdOrbit, 0, frame->data, length) != length) {
            LbsDebugPrint(kLbsLevelError, "Error writing to XEO file!\n");
            m_status[kXEO] = kIdle;
            return true;
        }
        ++xeoNextFrame;
    }
    m_status[kXEO] = kIdle;
    // With a total of 3, a response with frames 0 and 1 leaves the file open and xeoNextFrame at
    // 2. Frame 2 in the next response makes it 3, which closes the file and resets the counter.
    if (xeoNextFrame == data.xeoTotalFrames) {
        CloseXeo();
        xeoNextFrame = 0;
    }
    return true;
}

// Handles each part present in the answer on its own, then decides whether the exchange is over.
// An item the answer leaves out keeps its status until FinishItems.
void LbsRequestSet::ApplyResponse(const lbs1::LbsAdRsp& response, uint32_t requestSentAtMs) {
    // Read before the parts are logged and handed on, so that this work does not enter the round
    // trip.
    const uint32_t now = LbsOsGetMsTime();
    if (response.present & lbs1::LbsAdRsp::kReferenceTimePresent) {
        LbsDebugPrint(kLbsLevelDebug, "LBSRESP: RT\n");
        LbsAssistanceRecord record;
        record.kind = LbsAssistanceRecord::kReferenceTime;
        record.referenceTime.week = response.referenceTime.gpsWeekNumber;
        record.referenceTime.msOfWeek = response.referenceTime.gpsTimeOfWeekMs;
        // A 0 on either side means no time is known, and the server's time is then used
        // uncorrected. Sent at 10000 and answered at 10600 adds 300 ms. Unsigned subtraction also
        // survives the clock's wrap at 32 bits: sent at 4294967196 and answered at 500 gives the
        // same 600 ms round trip.
        if (requestSentAtMs != 0 && now != 0) {
            // Half the round trip is the best guess of the time the answer
            // spent on its way back.
            const uint32_t half = (now - requestSentAtMs) / 2;
            LbsDebugPrint(kLbsLevelDebug, "RTRC: %d ms\n", static_cast<int32_t>(half));
            record.referenceTime.msOfWeek += half;
        }
        LbsDebugPrint(kLbsLevelDebug, "Set RT: (%d, %d)\n", record.referenceTime.week,
                      static_cast<int32_t>(record.referenceTime.msOfWeek));
        m_engine.GetGpsLink().SetAssistantData(record);
        m_status[kRT] = kIdle;
    }
    if (response.present & lbs1::LbsAdRsp::kReferenceLocationPresent) {
        LbsDebugPrint(kLbsLevelDebug, "LBSRESP: RL\n");
        const lbs1::Location& location = response.referenceLocation;
        const LbsPosition position = LbsLocationToPosition(location);
        // Four zeros are taken as no position: the answer is logged but reaches neither the GNSS
        // link nor the engine. The item is closed all the same.
        if (location.latitude == 0 && location.longitude == 0 && location.altitude == 0 &&
            location.uncertainty == 0) {
            LbsDebugPrint(kLbsLevelError, "invalid server pos(%lf, %lf, %d) unc %d\n",
                          position.latitude, position.longitude, position.altitude,
                          static_cast<int32_t>(position.horizontalUncertainty));
        } else {
            LbsDebugPrint(kLbsLevelDebug, "Set RL: server pos(%lf, %lf, %d) unc %d\n",
                          position.latitude, position.longitude, position.altitude,
                          static_cast<int32_t>(position.horizontalUncertainty));
            LbsAssistanceRecord record;
            record.kind = LbsAssistanceRecord::kReferenceLocation;
            record.referenceLocation.timeMs = now;
            record.referenceLocation.position = position;
            m_engine.GetGpsLink().SetAssistantData(record);
            m_engine.SetServerPosition(location);
        }
        m_status[kRL] = kIdle;
    }
    if (response.present & lbs1::LbsAdRsp::kNavigationModelPresent) {
        LbsDebugPrint(kLbsLevelDebug, "LBSRESP: navigation model\n");
        const lbs1::NavModelList& list = response.navigationModel.navModelList;
        LbsDebugPrint(kLbsLevelDebug, "Set EPH: (%d)\n", static_cast<int32_t>(list.count));
        for (const lbs1::NavModelElement* e = list.first; e; e = e->next) {
            LbsDebugPrint(kLbsLevelDebug, "%02d\n", e->satelliteID + 1);
            const lbs1::UncompressedEphemeris* eph = nullptr;
            // These two states are the ones read for an uncompressed ephemeris; a satellite in
            // another state is skipped without ending the loop.
            if (e->satStatus.t == lbs1::SatStatus::kNewSatelliteAndModelUC)
                eph = &e->satStatus.newSatelliteAndModelUC;
            else if (e->satStatus.t == lbs1::SatStatus::kNewNaviModelUC)
                eph = &e->satStatus.newNaviModelUC;
            if (!eph)
                continue;
            LbsAssistanceRecord record;
            record.kind = LbsAssistanceRecord::kNavigationModel;
            // SetAssistantData passes the ephemeris on to the engine for the types 1 and 3 alone.
            record.navigationModel.type = e->satStatus.t;
            LbsLxEphemeris& out = record.navigationModel.ephemeris;
            // Satellite ids count from 0 in the message and from 1 in the record, so id 0 becomes
            // 1.
            out.satelliteId = e->satelliteID + 1u;
            // The fields in the order of the ephemeris record.
            const int64_t values[LbsLxEphemeris::kFields] = {
                eph->ephemCodeOnL2,  eph->ephemURA,     eph->ephemSVhealth,
                eph->ephemIODC,      eph->ephemL2Pflag, eph->ephemSF1Rsvd.reserved1,
                eph->ephemTgd,       eph->ephemToc,     eph->ephemAF2,
                eph->ephemAF1,       eph->ephemAF0,     eph->ephemCrs,
                eph->ephemDeltaN,    eph->ephemM0,      eph->ephemCuc,
                eph->ephemE,         eph->ephemCus,     eph->ephemAPowerHalf,
                eph->ephemToe,       eph->ephemFitFlag, eph->ephemAODA,
                eph->ephemCic,       eph->ephemOmegaA0, eph->ephemCis,
                eph->ephemI0,        eph->ephemCrc,     eph->ephemW,
                eph->ephemOmegaADot, eph->ephemIDot};
            // The int64_t array takes signed and unsigned fields alike. The cast keeps the low 32
            // bits, so -5 becomes 4294967291, its two's complement pattern.
            for (uint32_t i = 0; i < LbsLxEphemeris::kFields; ++i)
                out.fields[i] = static_cast<uint32_t>(values[i]);
            m_engine.GetGpsLink().SetAssistantData(record);
        }
        m_status[kNM] = kIdle;
    }
    if (response.present & lbs1::LbsAdRsp::kAgnssResponsePresent) {
        LbsDebugPrint(kLbsLevelDebug, "LBSRESP: AGNSS Response\n");
        LbsDebugPrint(kLbsLevelDebug, "BIN: AGNSS: %d bytes\n",
                      static_cast<int32_t>(response.agnssResponse.numocts));
        if (response.agnssResponse.data)
            LbsHexDump(kLbsLevelDebug, response.agnssResponse.data, response.agnssResponse.numocts);
        m_status[kAGNSS] = kIdle;
    }
    if (response.present & lbs1::LbsAdRsp::kXeoDataPresent) {
        LbsDebugPrint(kLbsLevelDebug, "LBSRESP: raw XEO\n");
        if (!ApplyXeo(response.xeoData))
            m_result = kDataError;
    }
    if (response.present & lbs1::LbsAdRsp::kNeighborsPresent) {
        if (response.neighbors.present & lbs1::Neighbors::kCellsPresent)
            LbsDebugPrint(kLbsLevelDebug, "LBSRESP: cells\n");
        if (response.neighbors.present & lbs1::Neighbors::kWlansPresent)
            LbsDebugPrint(kLbsLevelDebug, "LBSRESP: wlans\n");
    }
    Log();
    // After bad orbit data, or once the exchange is completed, nothing is finished from here.
    if (m_result != kWaiting)
        return;
    // Further responses follow, so the items stay open, and so do an unfinished orbit file and its
    // frame counter.
    if (response.more) {
        LbsDebugPrint(kLbsLevelDebug, "LBSRESP: more\n");
        return;
    }
    // Uploads are confirmed separately, so the exchange stays open until Acknowledge.
    if (m_status[kUC] == kSent || m_status[kUW] == kSent)
        return;
    FinishItems(0);
}

// Confirms the uploads to their managers, then finishes the exchange. The upload items have to
// leave kSent before FinishItems runs: it touches kSent items alone, so a kUW put back to
// kRequested survives it and the remaining access points can go in a later request.
void LbsRequestSet::Acknowledge() {
    if (m_status[kUC] == kSent) {
        m_status[kUC] = kIdle;
        if (LbsRilMgr* ril = m_engine.GetRilMgr())
            ril->UploadDone(true);
    }
    if (m_status[kUW] == kSent) {
        m_status[kUW] = uwAllSent ? kIdle : kRequested;
        if (LbsWlanMgr* wlan = m_engine.GetWlanMgr())
            wlan->UploadDone(true);
    }
    FinishItems(0);
}

// Closes the exchange, with 0 for success. Items at kSent return to kIdle, while one still at
// kRequested waits for the next request.
void LbsRequestSet::FinishItems(int32_t status) {
    for (Item item : {kRT, kRL, kNM, kAGNSS})
        if (m_status[item] == kSent)
            m_status[item] = kIdle;
    if (m_status[kXEO] == kSent)
        m_status[kXEO] = kIdle;
    // A partial orbit transfer is not resumed: the next one starts again at frame 0.
    xeoNextFrame = 0;
    CloseXeo();
    const uint32_t now = LbsOsGetMsTime();
    if (m_status[kNC] == kSent) {
        m_status[kNC] = kIdle;
        LbsRilMgr* ril = m_engine.GetRilMgr();
        // On success the manager saves and the sync time is noted; on failure the time goes back
        // to 0. The cell and WLAN items share this one time.
        if (status == 0) {
            if (ril)
                ril->Save();
            lastNeighbourSyncMs = now;
        } else {
            lastNeighbourSyncMs = 0;
        }
        cellDownload = 0;
    }
    if (m_status[kNW] == kSent) {
        m_status[kNW] = kIdle;
        LbsWlanMgr* wlan = m_engine.GetWlanMgr();
        if (status == 0) {
            if (wlan)
                wlan->Save();
            lastNeighbourSyncMs = now;
        } else {
            lastNeighbourSyncMs = 0;
        }
        wlanDownload = 0;
    }
    if (m_status[kUC] == kSent) {
        m_status[kUC] = kIdle;
        // Still kSent here means the upload was not acknowledged, so on failure the manager is
        // told. Acknowledge reports the successful case itself.
        if (status != 0)
            if (LbsRilMgr* ril = m_engine.GetRilMgr())
                ril->UploadDone(false);
    }
    if (m_status[kUW] == kSent) {
        m_status[kUW] = kIdle;
        if (status != 0)
            if (LbsWlanMgr* wlan = m_engine.GetWlanMgr())
                wlan->UploadDone(false);
    }
    // Set after a failure as well, which keeps a late ApplyResponse from finishing the same
    // exchange again.
    m_result = kCompleted;
}
