/*
 * Decides whether an area-event session should report now, by testing one position against
 * circular areas or the device's cells against area ids. Both evaluations read the trigger
 * parameters kept by the manager, work out whether a hit or a miss is what counts, and send at
 * most one SUPL REPORT through the manager before they return. Nothing is remembered here between
 * calls, so entering is treated like inside, and leaving like outside.
 */
#include "supl/engine/LxSuplAreaEvent.h"

#include <cmath>
#include <cstring>

#include "supl/engine/LxEngineSuplAdapter.h"
#include "supl/engine/LxSupl10Mgr.h"
#include "supl/engine/LxSuplConv.h"
#include "supl/engine/LxSuplHal.h"
#include "supl/engine/LxSuplLog.h"

namespace velmora {

using namespace ulp;

namespace {

// Gives null when the session kept no trigger parameters or kept another kind; both evaluations
// then do nothing. The result points into the kept parameters, it is not a copy.
const AreaEventParams* areaParams(LxSupl10Mgr& m) {
    const auto& kept = m.TriggerParams();
    if (!kept || kept->kind != TriggerParams::Kind::areaEventParams) {
        return nullptr;
    }
    return &kept->areaEventParams;
}

bool triggersOnMatch(AreaEventType type) {
    return type == AreaEventType::enteringArea || type == AreaEventType::insideArea;
}

// An absent optional field in the area id acts as a wildcard, so a GSM id that gives just an MCC
// matches on the MCC alone.
template <typename T>
bool fieldEqual(const std::optional<int>& want, T have) {
    return !want || *want == static_cast<int>(have);
}

// A bit string of whole octets against the record's octets.
bool octetsEqual(const BitString& want, const uint8_t* have, size_t count) {
    return want.bitCount == 8 * count && want.bytes.size() >= count &&
           std::memcmp(want.bytes.data(), have, count) == 0;
}

}  // namespace

bool LxSuplAreaEvent::CircleContains(const CircularArea& circle, double latitude,
                                     double longitude) {
    // Latitude is a magnitude in steps of 90/2^23 degrees with its sign kept apart: 4194304 with
    // south means -45. Longitude is signed, in steps of 360/2^24 degrees.
    double centreLat = circle.coordinate.latitude * 90.0 / 8388608.0;
    if (circle.coordinate.latitudeSign == LatitudeSign::south) {
        centreLat = -centreLat;
    }
    double centreLon = circle.coordinate.longitude * 360.0 / 16777216.0;
    double dLon = centreLon - longitude;
    // Across the date line the short way round is the one meant.
    if (dLon > 300) {
        // A centre at 179.9 and a position at -179.9 differ by 359.8, which becomes -0.2 here.
        dLon -= 360;
    } else if (dLon < -300) {
        dLon += 360;
    }
    double dLat = centreLat - latitude;
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees a difference of
    // 0.01 counts as about 0.005. The distance is then taken as on a flat surface.
    double east = dLon * std::cos(centreLat * 3.14159 / 180);
    // One arc minute is one nautical mile.
    double metres = std::sqrt(east * east + dLat * dLat) * 60 * 1.852 * 1000;
    // Capped before the cast, because converting a double beyond the uint32_t range is undefined.
    // The fraction is dropped, so 500.9 metres still counts as within a radius of 500.
    uint32_t d = metres >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(metres);
    return static_cast<uint32_t>(circle.radius) >= d;
}

// The cell must be of the same radio kind as the area id before its fields are compared, since
// cell.kind tells which member of the record is filled in. Kinds without a case do not match.
bool LxSuplAreaEvent::AreaIdMatches(const AreaId& id, const LxSuplLocationId& cell) {
    switch (id.kind) {
        case AreaId::Kind::gSMAreaId: {
            if (cell.kind != LXSUPL_CELL_INFO_GSM) {
                return false;
            }
            const GSMAreaId& a = id.gSMAreaId;
            return fieldEqual(a.refMCC, cell.gsm.mcc) && fieldEqual(a.refMNC, cell.gsm.mnc) &&
                   fieldEqual(a.refLAC, cell.gsm.lac) && fieldEqual(a.refCI, cell.gsm.ci);
        }
        case AreaId::Kind::wCDMAAreaId: {
            if (cell.kind != LXSUPL_CELL_INFO_WCDMA) {
                return false;
            }
            const WCDMAAreaId& a = id.wCDMAAreaId;
            return fieldEqual(a.refMCC, cell.wcdma.mcc) && fieldEqual(a.refMNC, cell.wcdma.mnc) &&
                   (!a.refUC || *a.refUC == cell.wcdma.uc);
        }
        case AreaId::Kind::cDMAAreaId: {
            if (cell.kind != LXSUPL_CELL_INFO_CDMA) {
                return false;
            }
            const CDMAAreaId& a = id.cDMAAreaId;
            return fieldEqual(a.refSID, cell.cdma.refSID) &&
                   fieldEqual(a.refNID, cell.cdma.refNID) &&
                   fieldEqual(a.refBASEID, cell.cdma.refBASEID);
        }
        case AreaId::Kind::lTEAreaId: {
            if (cell.kind != LXSUPL_CELL_INFO_LTE) {
                return false;
            }
            const LTEAreaId& a = id.lTEAreaId;
            // The record holds the 28-bit E-UTRAN cell identity in its low bits.
            return fieldEqual(a.refMCC, cell.lte.mcc) && fieldEqual(a.refMNC, cell.lte.mnc) &&
                   (!a.refCI || a.refCI->toValue() == (cell.lte.cellIdentity & 0x0FFFFFFFu));
        }
        case AreaId::Kind::wLANAreaId: {
            if (cell.kind != LXSUPL_CELL_INFO_WLAN) {
                return false;
            }
            // Folds the octets into one number, first octet highest, to compare with the bit
            // string's value: 00 11 22 33 44 55 becomes 0x001122334455.
            uint64_t mac = 0;
            for (uint8_t octet : cell.wlan.apMACAddress) {
                mac = mac << 8 | octet;
            }
            return id.wLANAreaId.apMACAddress.toValue() == mac;
        }
        // The HRPD id has no optional sector id as UMB has, so a record that does not flag its own
        // sector id cannot match.
        case AreaId::Kind::hRPDAreaId:
            return cell.kind == LXSUPL_CELL_INFO_HRPD &&
                   (cell.hrpd.flags & LxSuplHrpdCell::kSectorId) != 0 &&
                   octetsEqual(id.hRPDAreaId.refSECTORID, cell.hrpd.sectorId, 16);
        case AreaId::Kind::uMBAreaId: {
            if (cell.kind != LXSUPL_CELL_INFO_UMB) {
                return false;
            }
            const UMBAreaId& a = id.uMBAreaId;
            return fieldEqual(a.refMCC, cell.umb.mcc) && fieldEqual(a.refMNC, cell.umb.mnc) &&
                   (!a.refSECTORID || octetsEqual(*a.refSECTORID, cell.umb.sectorId, 16));
        }
        case AreaId::Kind::wiMAXAreaId: {
            if (cell.kind != LXSUPL_CELL_INFO_WIMAX) {
                return false;
            }
            const WimaxAreaId& a = id.wiMAXAreaId;
            // The upper 24 bits of the base station id are compared only when both sides have
            // them; the lower 24 bits must agree in either case.
            const bool msbBoth = a.bsIDMSB && (cell.wimax.flags & LxSuplWimaxCell::kBsIdMsb) != 0;
            return (!msbBoth || octetsEqual(*a.bsIDMSB, cell.wimax.bsIdMsb, 3)) &&
                   octetsEqual(a.bsIDLSB, cell.wimax.bsIdLsb, 3);
        }
        default:
            return false;
    }
}

// The position tested depends on the method: SET based takes the engine's own, once the position
// step is done, and SET assisted takes the one the SLP put in its report. With other methods there
// is no position and the test ends.
void LxSuplAreaEvent::EvaluateTargetAreas(LxSupl10Mgr& m) {
    const AreaEventParams* area = areaParams(m);
    if (area == nullptr) {
        return;
    }
    LxSuplEnginePosition tested;
    bool have = false;
    if (m.posMethod == PosMethod::agpsSETbased) {
        if (m.status.position == LxSupl10Mgr::kDone && m.EnginePosition()) {
            tested = *m.EnginePosition();
            have = true;
        }
    } else if (m.posMethod == PosMethod::agpsSETassisted) {
        const SuplReport& report = m.Pdu().message.msSUPLREPORT;
        if (report.reportDataList) {
            for (const ReportData& data : *report.reportDataList) {
                // A result code in one entry ends the whole test, even if an earlier entry held a
                // position. Positions before it have already gone to the adapter.
                if (data.resultCode) {
                    return;
                }
                if (data.positionData) {
                    // The conversion clears its output first, so with several positions the last
                    // one is tested whole, with nothing left from the others.
                    LxSuplConv::FromUlpPosition(data.positionData->position, tested);
                    m.Adapter().lxcb_supl_ReportFromSuplEnd(&tested, nullptr);
                    have = true;
                }
            }
        }
    }
    if (!have || !area->geographicTargetAreaList) {
        return;
    }
    bool onMatch = triggersOnMatch(area->areaEventType);
    bool onMiss = area->areaEventType == AreaEventType::outsideArea ||
                  area->areaEventType == AreaEventType::leavingArea;
    for (const GeographicTargetArea& target : *area->geographicTargetAreaList) {
        // An unsupported shape ends the evaluation instead of being skipped: circles before it
        // have been tested, those after it are not.
        if (target.kind == GeographicTargetArea::Kind::ellipticalArea) {
            LxSuplLog::Log(3, kSuplZoneSession,
                           "GeographicTargetArea_ellipticalArea is not supported\n");
            return;
        }
        if (target.kind == GeographicTargetArea::Kind::polygonArea) {
            LxSuplLog::Log(3, kSuplZoneSession,
                           "GeographicTargetArea_polygonArea is not supported\n");
            return;
        }
        if (target.kind != GeographicTargetArea::Kind::circularArea) {
            continue;
        }
        bool inside = CircleContains(target.circularArea, tested.position.latitude,
                                     tested.position.longitude);
        if ((onMatch && inside) || (onMiss && !inside)) {
            m.SendSuplReport(&tested);
            return;
        }
    }
}

// Works on cell identities alone, which is why the report is sent with a null position. The ids of
// the separate lists are tested one after another as if they formed a single list.
void LxSuplAreaEvent::EvaluateAreaIds(LxSupl10Mgr& m) {
    const AreaEventParams* area = areaParams(m);
    if (area == nullptr || !area->areaIdLists) {
        return;
    }
    bool onMatch = triggersOnMatch(area->areaEventType);
    bool onMiss = area->areaEventType == AreaEventType::outsideArea ||
                  area->areaEventType == AreaEventType::leavingArea;
    const LxSuplLocationId* first = m.FirstLocationId();
    for (const AreaIdList& list : *area->areaIdLists) {
        for (const AreaId& id : list.areaIdSet) {
            // An id counts as matched if the first cell or one of the later ones fits it. A null
            // first id merely leaves the match false, and the later cells are still tried.
            bool match = first != nullptr && AreaIdMatches(id, *first);
            for (const LxSuplLocationId& later : m.LaterLocationIds()) {
                match = match || AreaIdMatches(id, later);
            }
            if ((onMatch && match) || (onMiss && !match)) {
                m.SendSuplReport(nullptr);
                return;
            }
        }
    }
}

}  // namespace velmora
