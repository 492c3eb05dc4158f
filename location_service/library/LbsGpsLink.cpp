/*
 * Passes assistance records (time, ephemeris, reference position) to the GNSS engine and then to
 * the host's own callback, and stops location requests. SetAssistantData does the sorting: the
 * record's kind selects the engine call, and the callback sees the record whatever the engine did
 * with it. Engine and callbacks may both be absent, so they are tested for null before use. A
 * one-shot flag decides whether a reference position also becomes the engine's position
 * assistance.
 */
#include "location_service/library/LbsGpsLink.h"

#include "location_service/library/LbsConfig.h"
#include "location_service/library/LbsOs.h"

namespace {

constexpr uint32_t kTimeUncertaintyMs = 1000;
// Fills a measurement field the position has no value for, since 0 would read as a real altitude
// or radius.
constexpr double kAbsent = -1.0;

bool CarriesEphemeris(uint32_t type) {
    return type == 1 || type == 3;
}

LbsLxExtSensList NetworkPosition(const LbsPosition& p) {
    LbsLxExtSensList list;
    list.count = 1;
    LbsLxExtSensEntry& e = list.entries[0];
    e.source = LbsLxExtSensEntry::kSourceNetwork;
    e.kind = LbsLxExtSensEntry::kKindPosition;
    e.one = 1;
    e.latitude = p.latitude;
    e.longitude = p.longitude;
    e.altitude = (p.flags & LbsPosition::kAltitudePresent) ? p.altitude : kAbsent;
    if (p.flags & LbsPosition::kHorizontalUncertaintyPresent) {
        // The one radius fills the first two elements and the third keeps its 0; without a radius
        // the three are kAbsent.
        e.horizontalUncertainty[0] = p.horizontalUncertainty;
        e.horizontalUncertainty[1] = p.horizontalUncertainty;
    } else {
        for (double& h : e.horizontalUncertainty) h = kAbsent;
    }
    e.verticalUncertainty =
        (p.flags & LbsPosition::kVerticalUncertaintyPresent) ? p.verticalUncertainty : kAbsent;
    e.closing = LbsLxExtSensEntry::kClosing;
    return list;
}

}  // namespace

LbsGpsLink::LbsGpsLink(LbsLxEngine* engine, const LbsConfig& config, LbsLxFixStatusFn onFix)
    : m_engine(engine), m_noEngineAtInit(engine ? 0 : 1), m_config(config) {
    if (m_engine)
        m_engine->SetOnFixStatus(onFix);
}

void LbsGpsLink::SetAssistantData(const LbsAssistanceRecord& record) {
    if (m_engine) {
        switch (record.kind) {
            case LbsAssistanceRecord::kNavigationModel:
                if (CarriesEphemeris(record.navigationModel.type))
                    m_engine->SetAsstEph(record.navigationModel.ephemeris);
                break;
            case LbsAssistanceRecord::kReferenceTime:
                m_engine->SetAsstTime(record.referenceTime, kTimeUncertaintyMs);
                break;
            case LbsAssistanceRecord::kReferenceLocation: {
                const LbsPosition& p = record.referenceLocation.position;
                // This break leaves just the switch, so the host callback below still gets a
                // record with an invalid position.
                if (!p.valid)
                    break;
                if (m_firstReferenceLocation) {
                    LbsLxPosition position;
                    position.latitude = p.latitude;
                    position.longitude = p.longitude;
                    position.altitude = p.altitude;
                    position.horizontalUncertainty = p.horizontalUncertainty;
                    position.verticalUncertainty = p.verticalUncertainty;
                    m_engine->SetAsstPos(position, 0);
                    // Used up here: later reference locations skip SetAsstPos until
                    // SetFirstReferenceLocation is called again.
                    m_firstReferenceLocation = 0;
                }
                if (m_config.GetLbsMode() != 0)
                    m_engine->SetExtSensInfo(NetworkPosition(p));
                break;
            }
            default:
                break;
        }
    }
    if (m_callbacks.cbLbsGpsSetAssistantData) {
        LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsGpsSetAssistantData(%d)",
                    record.kind);
        // The pointer is to the caller's record, which is a local in LbsRequestSet::ApplyResponse,
        // so a host that needs the data later has to copy it.
        m_callbacks.cbLbsGpsSetAssistantData(&record);
    }
}

void LbsGpsLink::Release() {
    if (!m_noEngineAtInit || !m_engine)
        return;
    m_engine->Tick();
    m_engine->Shutdown(0);
    m_engine = nullptr;
}

void LbsGpsLink::StopRequests() {
    if (m_callbacks.cbLbsGpsReqLocationStop) {
        LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsGpsReqLocationStop");
        m_callbacks.cbLbsGpsReqLocationStop(0);
    }
    if (m_noEngineAtInit && m_engine)
        m_engine->StopAllRequests(0);
}
