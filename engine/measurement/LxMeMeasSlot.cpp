/*
 * Builds, hands out and destroys the navigation-frame manager of one satellite: the constructor
 * picks its type from the SV id and builds it inside a union, and every later use first checks the
 * recorded kind.
 */
#include "engine/measurement/LxMeMeasSlot.h"

#include <new>

#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxme_measslot";

void Fail(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

}  // namespace

LxMeMeasSlot::LxMeMeasSlot(uint8_t id, const LxMeFrameMgrLinks& links) : svId(id), ownerSvId(id) {
    meas.Reset(id);
    if (lxme_IsGpsSv(id) || lxme_IsQzssSv(id)) {
        // The union's own constructor builds nothing, so the manager is built in place; kind_ is
        // set after it to tell which member is alive.
        new (&frame_.gps) LxMeFrameMgr(id, links.frameAid, links.winMgr, links.observer,
                                       links.relaxedChecks != 0);
        kind_ = Kind::Gps;
    } else if (lxme_IsGlnsSv(id)) {
        new (&frame_.glonass) GlonassFrameMgr(id, links.posEng, links.winMgr, links.observer);
        kind_ = Kind::Glonass;
    }
}

LxMeMeasSlot::~LxMeMeasSlot() {
    // The union's destructor is empty, so the living member has to be destroyed by hand;
    // Kind::None leaves nothing to destroy.
    if (kind_ == Kind::Gps) {
        frame_.gps.~LxMeFrameMgr();
    } else if (kind_ == Kind::Glonass) {
        frame_.glonass.~GlonassFrameMgr();
    }
}

LxMeFrameMgr* LxMeMeasSlot::GetGpsFrameMgr(uint8_t id) {
    if (id != svId || kind_ != Kind::Gps) {
        Fail(__LINE__);
        return nullptr;
    }
    return &frame_.gps;
}

void LxMeMeasSlot::SetFrameObserver(LxMeFrameObserver* observer) {
    if (kind_ == Kind::Gps) {
        frame_.gps.SetObserver(observer);
    } else if (kind_ == Kind::Glonass) {
        frame_.glonass.SetObserver(observer);
    }
}

GlonassFrameMgr* LxMeMeasSlot::GetGlnsFrameMgr(uint8_t id) {
    if (id != svId || kind_ != Kind::Glonass) {
        Fail(__LINE__);
        return nullptr;
    }
    return &frame_.glonass;
}
