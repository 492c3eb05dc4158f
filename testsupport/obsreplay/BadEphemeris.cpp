// A satellite with a wrong assisted ephemeris, and its own ephemeris as the
// receiver later reads it from the signal.

#include "testsupport/obsreplay/BadEphemeris.h"

#include <cmath>

#include "testsupport/chipsim/NavMessage.h"

namespace testsupport {

namespace {

constexpr double kWeekS = 604800.0;
constexpr double kFrameS = 30.0;
constexpr double kMostEphAgeS = 4 * 3600.0;

// The gap is taken on an absolute count of seconds, so a week end between record and time does no
// harm: toe 0 of week 2001 is 800 s from second 604000 of week 2000. The pointer leads into
// nav.ephs.
const RinexEph* NearestEph(const RinexNavFile& nav, uint8_t prn, double t) {
    const RinexEph* best = nullptr;
    double bestGap = 0.0;
    for (const RinexEph& e : nav.ephs) {
        if (e.prn != prn) {
            continue;
        }
        const double gap = std::fabs(e.week * kWeekS + e.toe - t);
        if (best == nullptr || gap < bestGap) {
            best = &e;
            bestGap = gap;
        }
    }
    return best != nullptr && bestGap <= kMostEphAgeS ? best : nullptr;
}

}  // namespace

// out must not be the same object as nav, whose records are still read after out's list is
// cleared. With prn equal to orbitOf no copy is made and the result is false.
bool WithWrongEphemeris(const RinexNavFile& nav, const BadEphemeris& bad, RinexNavFile* out) {
    *out = nav;
    out->ephs.clear();
    bool had = false;
    bool other = false;
    for (const RinexEph& e : nav.ephs) {
        if (e.prn == bad.prn) {
            had = true;
            continue;
        }
        out->ephs.push_back(e);
        if (e.prn == bad.orbitOf) {
            RinexEph wrong = e;
            wrong.prn = bad.prn;
            out->ephs.push_back(wrong);
            other = true;
        }
    }
    return had && other;
}

std::vector<LxMeSubFrame> BroadcastEphemerisSubframes(const RinexNavFile& nav, uint8_t prn,
                                                      uint32_t week, double towS) {
    std::vector<LxMeSubFrame> out;
    // Back to the start of the running frame, then one frame more: at 345 s this gives 330 - 30 =
    // 300, with subframes starting at 300, 306 and 312. In the first 30 s of a week the result is
    // negative, and nothing is handed over.
    const double frameStart = kFrameS * std::floor(towS / kFrameS) - kFrameS;
    if (frameStart < 0.0) {
        return out;
    }
    const RinexEph* eph = NearestEph(nav, prn, week * kWeekS + frameStart);
    if (eph == nullptr) {
        return out;
    }
    for (uint32_t k = 0; k < 3; ++k) {
        const auto startS = static_cast<uint32_t>(frameStart) + k * 6u;
        LxMeSubFrame sf;
        sf.svId = prn;
        sf.subframeId = static_cast<uint8_t>(NavMessage::SubframeId(startS));
        sf.towS = (startS + 6u) % 604800u;
        NavMessage::Subframe(nav, *eph, week, startS, sf.words);
        // The data bits sent complemented after a word that ended in D30 = 1
        // are handed over restored; the parity bits stay as received.
        uint32_t previousD30 = 0;
        for (uint32_t& word : sf.words) {
            const uint32_t received = word;
            if (previousD30 != 0) {
                // The mask covers the upper 24 of the word's 30 bits and leaves the six parity
                // bits.
                word ^= 0x3FFFFFC0u;
            }
            previousD30 = received & 1u;
        }
        out.push_back(sf);
    }
    return out;
}

void AddBroadcastEphemeris(const RinexObsFile& obs, const RinexNavFile& nav,
                           const BadEphemeris& bad, ObsReplayOptions* options) {
    const RinexObsFile* o = &obs;
    const RinexNavFile* n = &nav;
    // bad is copied into the function, but obs and nav are held by pointer. Epochs one second
    // apart mostly fall into the same frame, so both calls then hand over the same subframes.
    options->subframesAt = [o, n, bad](size_t index) {
        if (index < bad.broadcastFrom || index > bad.broadcastFrom + 1 ||
            index >= o->epochs.size()) {
            return std::vector<LxMeSubFrame>();
        }
        const RinexEpoch& epoch = o->epochs[index];
        return BroadcastEphemerisSubframes(*n, bad.prn, epoch.gpsWeek, epoch.towS);
    };
}

}  // namespace testsupport
