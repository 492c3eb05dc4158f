#pragma once

#include "engine/frame/LxMePeIfTypes.h"

class LxPeEphMgr;
class LxPeAlmMgr;
class LxPeIonoMgr;
class LxPeUtcMgr;

// Checks the fixed words of every GPS or QZSS subframe (preamble, hand-over
// word, the last word's polarity) and routes it by subframe number to the
// ephemeris, almanac, ionosphere and UTC managers. Any link may be null.
class LxPeNavMsgParser {
  public:
    static constexpr uint32_t kFlagBad = 1u << 31;
    static constexpr uint32_t kPreamble = 139;

    LxPeNavMsgParser(LxPeEphMgr* gpsEph, LxPeEphMgr* qzssEph, LxPeAlmMgr* alm, LxPeIonoMgr* iono,
                     LxPeUtcMgr* utc)
        : gpsEph_(gpsEph), qzssEph_(qzssEph), alm_(alm), iono_(iono), utc_(utc) {}

    // The words are flagged in place; a subframe whose own hand-over word
    // names another subframe is dropped.
    void OnSubFrame(LxMeSubFrame* subframe);
    void SetAlmMgr(LxPeAlmMgr* alm) { alm_ = alm; }

  private:
    void RouteEph(const LxMeSubFrame& subframe);

    LxPeEphMgr* gpsEph_;
    LxPeEphMgr* qzssEph_;
    LxPeAlmMgr* alm_;
    LxPeIonoMgr* iono_;
    LxPeUtcMgr* utc_;
};
