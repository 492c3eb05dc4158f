#include <cstdint>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPosEng.h"
#include "engine/requests/LxReqSm.h"

// The epoch's debug summary: the time and position the engine holds, the
// ephemerides it could use by source and the satellites it has aiding for.

namespace {

constexpr const char* kModule = "lxposeng/req_mgr/lxreqsm_epoch";
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr uint32_t kNoReferenceSource = 5;

struct SystemRange {
    const char* name;
    uint32_t first;
    uint32_t last;
};
constexpr SystemRange kSystems[4] = {
    {"GPS", 1, 32}, {"SBAS", 33, 51}, {"GLNS", 52, 65}, {"QZSS", 66, 70}};

// One "<head>[ 01 02 ]" line of the members of `set` between first and
// last; nothing for an empty selection.
void LogSet(uint8_t zone, const char* head, const LxSet96& set, uint32_t first, uint32_t last) {
    char line[256];
    int at = lxutl_snprintf(line, sizeof(line), "%s", head);
    bool any = false;
    set.ForEachMember([&](uint32_t sv) {
        if (sv < first || sv > last || at <= 0 || at >= static_cast<int>(sizeof(line)) - 8) {
            return;
        }
        any = true;
        at += lxutl_snprintf(line + at, static_cast<uint32_t>(sizeof(line)) - at, "%02d ",
                             static_cast<int>(sv));
    });
    if (any) {
        lxpe_Log(zone, "%s]\n", line);
    }
}

}  // namespace

// The time line is formatted whether or not its zone is logged: its %g
// reaches the recorded functions, and a replay runs under its own host's
// log masks, so what the recorded run computed must not depend on them.
void LxReqSm::LogEpochStatus(uint8_t zone) {
    const LxPeFixReport& fix = epochReport_;
    const LxPeTimeManager& time = *posEng_->TimeManager();
    LxPeUtcDate date;
    double uncertaintyS = 0.0;
    if (fix.fixValid != 0) {
        date = fix.utc;
        uncertaintyS = fix.timeUncertaintyUs * 1e-6;
    } else if (time.IsTimeKnown()) {
        time.LmsToUtcDate(time.GetCurrentLms(), &date);
        uncertaintyS = date.uncUs * 1e-6;
    } else {
        return;
    }
    if (date.month < 1 || date.month > 12 || date.millisecond >= 1000 || date.microsecond >= 1000) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        return;
    }
    char line[128];
    lxutl_snprintf(line, sizeof(line),
                   "ZU100 Tim [ %04d-%s-%02d %02d:%02d:%02d.%03d%03d, +/- %g sec ]\n", date.year,
                   kMonths[date.month - 1], date.day, date.hour, date.minute, date.second,
                   date.millisecond, date.microsecond, uncertaintyS);

    LxPeAsstMgr& hub = posEng_->Hub();
    // The managers keep their own numbering: GPS and QZSS by PRN, GLONASS
    // by slot. Computed and unknown sources have no manager here.
    const LxPeEphMgrBase* managers[4] = {hub.GetEphMgr(LX_GNSS_GPS), nullptr, hub.Links().glnEph,
                                         hub.GetEphMgr(LX_GNSS_QZSS)};
    LxSet96 bySource[4][3];
    for (int system = 0; system < 4; ++system) {
        if (managers[system] != nullptr) {
            managers[system]->GetUsableBySource(&bySource[system][0], &bySource[system][1],
                                                &bySource[system][2]);
        }
    }
    if (!LxUtils::IsLogEnabled(zone)) {
        return;
    }
    lxpe_Log(zone, "%s", line);
    if (fix.fixValid != 0) {
        lxpe_Log(zone, "ZU100 Pos [ %+10.6f %+11.6f %.1f ]\n", fix.latitudeDeg, fix.longitudeDeg,
                 fix.altitudeM);
    } else if (LxPeAsstPosLla reference; hub.GetPosMgr().GetSource() != kNoReferenceSource &&
                                         hub.GetPosMgr().GetPosIfValid(&reference) != 0) {
        lxpe_Log(zone, "ZU100 Pos [ %+10.6f %+11.6f %.1f ]\n", reference.latDeg, reference.lonDeg,
                 reference.altM);
    }

    const char letters[3] = {'B', 'A', 'L'};
    for (int system = 0; system < 4; ++system) {
        for (int source = 0; source < 3; ++source) {
            char head[32];
            lxutl_snprintf(head, sizeof(head), "ZU100 Eph(%-4s,%c) [ ", kSystems[system].name,
                           letters[source]);
            LogSet(zone, head, bySource[system][source], 0, 95);
        }
    }
    const LxSet96& aided = hub.GetSvSet();
    for (const SystemRange& system : kSystems) {
        char head[32];
        lxutl_snprintf(head, sizeof(head), "ZU100 Aid(%-4s)   [ ", system.name);
        LogSet(zone, head, aided, system.first, system.last);
    }
}
