/*
 * Vets one navigation subframe and passes it to the managers that decode it. The time of week must
 * fit the subframe number, or nothing is passed on. Doubtful words get bit 31 set in place and the
 * subframe still goes out, so the flagging has to come before the routing for the managers to see
 * it.
 */
#include "engine/assistance/LxPeNavMsgParser.h"

#include "engine/assistance/LxPeAlmMgr.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeEphMgr.h"
#include "engine/assistance/LxPeIonoMgr.h"
#include "engine/assistance/LxPeUtcMgr.h"

namespace {

constexpr const char* kModule = "lxpe_navmsgparser";
constexpr uint32_t kSecPerWeek = 604800;

}  // namespace

void LxPeNavMsgParser::OnSubFrame(LxMeSubFrame* subframe) {
    // The time of week belongs to the end of the subframe: 6 s gives (30 % 30) / 6 + 1 = 1, and 30
    // s gives (54 % 30) / 6 + 1 = 5.
    if (subframe == nullptr || ((subframe->towS + 24) % 30) / 6 + 1 != subframe->subframeId) {
        lxpe_Assert(kModule, __LINE__);
        return;
    }
    uint32_t* w = subframe->words;
    if ((w[0] & kFlagBad) == 0 && ((w[0] >> 22) & 0xFFu) != kPreamble) {
        w[0] |= kFlagBad;
    }
    if ((w[1] & kFlagBad) == 0) {
        const uint32_t last = w[1] & 3u;
        const uint32_t count = (w[1] >> 13) & 0x1FFFFu;
        const uint32_t tow = subframe->towS % kSecPerWeek;
        // The 17-bit count runs in steps of 6 s, so its top value 100799 stands for 604794 s, the
        // last step in a week.
        const bool ok = (last == 0 || last == 3) && count <= 100799 && count * 6 == tow;
        if (!ok) {
            w[1] |= kFlagBad;
        }
        // This test also runs on a word flagged just above, but not on one that arrived flagged.
        if (((w[1] >> 8) & 7u) != subframe->subframeId) {
            return;
        }
    }
    if ((w[9] & kFlagBad) == 0) {
        const uint32_t last = w[9] & 3u;
        // The last two bits must be equal, 00 or 11.
        if (last == 1 || last == 2) {
            w[9] |= kFlagBad;
        }
    }
    switch (subframe->subframeId) {
        case 1:
            if (iono_ != nullptr) {
                iono_->OnSubframe(subframe);
            }
            if (utc_ != nullptr) {
                utc_->OnSubframe(subframe);
            }
            RouteEph(*subframe);
            break;
        case 2:
        case 3:
            RouteEph(*subframe);
            break;
        case 4:
        case 5:
            if (iono_ != nullptr) {
                iono_->OnSubframe(subframe);
            }
            if (utc_ != nullptr) {
                utc_->OnSubframe(subframe);
            }
            if (alm_ != nullptr) {
                alm_->OnSubframe45(*subframe);
            }
            break;
        default:
            break;
    }
}

void LxPeNavMsgParser::RouteEph(const LxMeSubFrame& subframe) {
    if (subframe.svId >= 1 && subframe.svId <= 32) {
        if (gpsEph_ != nullptr) {
            gpsEph_->SetDataSubFrmMeas(&subframe);
        }
    } else if (subframe.svId >= 66 && subframe.svId <= 70) {
        if (qzssEph_ != nullptr) {
            qzssEph_->SetDataSubFrmMeas(&subframe);
        }
    }
}
