/*
 * Keeps up to three telemetry and three hand-over subframe start times, in milliseconds of the
 * time stamps, and predicts from them where a subframe boundary lies and which TOW count belongs
 * to it. Both UpdateAiding forms turn a bit distance into a start time and file it in a slot that
 * agrees modulo one subframe, or else in a slot the best pair does not use. BestPair joins the two
 * tables through MatchTimes, and GetAiding extrapolates from the chosen pair. Counters hold the
 * evidence: repeated TOW counts that agree raise them, conflicting ones lower them.
 */
#include "engine/measurement/frames/LxMeFrameAidMgr.h"

#include <cstdlib>

#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZone = 119;

uintptr_t KeyFunction(uintptr_t argument) {
    return argument;
}

template <typename... Args>
void Log(const char* format, Args... args) {
    if (LxUtils::IsLogEnabled(kZone)) {
        LxUtils::Log(LxUtils::Instance(), kZone, format, args...);
    }
}

// Distance to the nearest subframe boundary, because an offset just under 300 bits is as close as
// one just over 0: 299 gives 1 and -2 gives 2.
uint32_t RoundMinAbs(int32_t offset) {
    uint32_t magnitude = static_cast<uint32_t>(std::abs(offset));
    uint32_t around = LxMeFrameAidMgr::kSubframeBits - magnitude;
    return magnitude < around ? magnitude : around;
}

}  // namespace

LxMeFrameAidMgr::LxMeFrameAidMgr(LxPeIf* subframeSink) : sink_(subframeSink) {
    CheckPatch(reinterpret_cast<uintptr_t>(&KeyFunction));
    Reset();
}

void LxMeFrameAidMgr::Reset() {
    for (uint32_t i = 0; i < 3; ++i) {
        telemetryTimes_[i] = kNone;
        handOverTimes_[i] = kNone;
        handOverTows_[i] = kNone;
        handOverCounters_[i] = 0;
    }
    telemetryIndex_ = 0;
    handOverIndex_ = 0;
    searching_ = 0;
    Log("LxMeFrameAidMgr::Reset()\n");
}

void LxMeFrameAidMgr::CountSearching(bool up) {
    if (up) {
        ++searching_;
    } else if (searching_ > 0) {
        // Stops at 0, so a surplus down-count cannot wrap the unsigned counter to 255.
        --searching_;
    }
}

void LxMeFrameAidMgr::CompareTimes(uint32_t a, uint32_t b, int32_t* offsetBits,
                                   int32_t* uncertaintyBits) const {
    // The distance is rounded up to bits and reduced to one subframe; a negative sign means a lies
    // before b. Uncertainty is 23 ms plus 13 millionths of the distance: equal times give 23 ms,
    // hence 2 bits, and from about 1346 s apart it is 41 ms, hence 3 bits, where MatchTimes gives
    // up.
    uint32_t d = a >= b ? a - b : b - a;
    int32_t offset = static_cast<int32_t>(Ms2BitsCeil(d) % kSubframeBits);
    *offsetBits = a < b ? -offset : offset;
    uint64_t driftMs = (static_cast<uint64_t>(d) * 13 + 500000) / 1000000 + 23;
    *uncertaintyBits = static_cast<int32_t>(Ms2BitsCeil(static_cast<uint32_t>(driftMs)));
}

bool LxMeFrameAidMgr::MatchTimes(uint32_t a, uint32_t b) const {
    if (a == kNone || b == kNone) {
        return false;
    }
    int32_t offset = 0;
    int32_t uncertainty = 0;
    CompareTimes(a, b, &offset, &uncertainty);
    return RoundMinAbs(offset) < static_cast<uint32_t>(kMaxUncertaintyBits) &&
           uncertainty < kMaxUncertaintyBits;
}

bool LxMeFrameAidMgr::BestPair(int* telemetry, int* handOver) const {
    // A counter must exceed -2 to be chosen, so a slot that has sunk to -2 or lower is passed
    // over. A tie is ambiguous, also when one hand-over slot fits two telemetry slots, until a
    // higher counter settles it.
    int bestCounter = -2;
    bool ambiguous = false;
    int bestT = -1;
    int bestH = -1;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (telemetryTimes_[i] == kNone || handOverTimes_[j] == kNone ||
                !MatchTimes(handOverTimes_[j], telemetryTimes_[i])) {
                continue;
            }
            int counter = handOverCounters_[j];
            if (counter > bestCounter) {
                bestCounter = counter;
                bestT = i;
                bestH = j;
                ambiguous = false;
            } else if (counter == bestCounter) {
                ambiguous = true;
            }
        }
    }
    if (bestT < 0 || ambiguous) {
        return false;
    }
    *telemetry = bestT;
    *handOver = bestH;
    return true;
}

int LxMeFrameAidMgr::GetAiding(double timeStampS, uint32_t* towCount, int32_t* offsetBits,
                               int32_t* uncertaintyBits) const {
    *towCount = kNone;
    *offsetBits = static_cast<int32_t>(kNone);
    *uncertaintyBits = static_cast<int32_t>(kNone);
    int t = -1;
    int h = -1;
    if (!BestPair(&t, &h)) {
        return 0;
    }
    // Measuring from the later of the two times keeps the age, and with it the uncertainty, small.
    uint32_t reference =
        telemetryTimes_[t] > handOverTimes_[h] ? telemetryTimes_[t] : handOverTimes_[h];
    uint32_t nowMs = static_cast<uint32_t>(timeStampS * 1000.0);
    int32_t offset = 0;
    int32_t uncertainty = 0;
    CompareTimes(nowMs, reference, &offset, &uncertainty);
    // A reference later than the time stamp gives a negative offset; adding 300 names the boundary
    // before the stamp instead.
    if (offset < 0) {
        offset += kSubframeBits;
    }
    *offsetBits = offset;
    *uncertaintyBits = uncertainty;
    // Adding 3000 ms rounds to the nearest subframe. With a hand-over time of 12000, TOW count 100
    // and now 25000, the offset is 50 bits, elapsed is 15000, two subframes have passed and the
    // count is 102.
    int64_t elapsed = static_cast<int64_t>(nowMs) - 20 * static_cast<int64_t>(offset) -
                      static_cast<int64_t>(handOverTimes_[h]) + 3000;
    int64_t subframes = elapsed >= 0 ? elapsed / 6000 : -((-elapsed + 5999) / 6000);
    int64_t tow = static_cast<int64_t>(handOverTows_[h]) + subframes;
    tow %= kTowCounts;
    if (tow < 0) {
        tow += kTowCounts;
    }
    *towCount = WrapTow(static_cast<uint32_t>(tow));
    // The outputs are filled in even when the age makes them unusable, so callers must test the
    // return value.
    return uncertainty < kMaxUncertaintyBits ? 1 : 0;
}

uint32_t LxMeFrameAidMgr::SubframeStart(double timeStampS, uint32_t bits) {
    int64_t nowMs = static_cast<int64_t>(timeStampS * 1000.0);
    // A start at or before 0 is moved up by whole subframes, which keeps its phase: 100 bits
    // before 1000 ms is -1000 and becomes 5000.
    int64_t start = nowMs - 20 * static_cast<int64_t>(bits);
    if (start > 0) {
        return static_cast<uint32_t>(start);
    }
    return static_cast<uint32_t>(nowMs + 6000 - (20 * static_cast<int64_t>(bits)) % 6000);
}

void LxMeFrameAidMgr::UpdateAiding(double timeStampS, uint32_t bits) {
    uint32_t start = SubframeStart(timeStampS, bits);
    bool matched = false;
    // Four steps over three slots leave the index one past where it began when nothing matches, so
    // new times rotate through the table.
    for (int tries = 0; tries < 4; ++tries) {
        if (MatchTimes(telemetryTimes_[telemetryIndex_], start)) {
            matched = true;
            break;
        }
        telemetryIndex_ = static_cast<uint8_t>((telemetryIndex_ + 1) % 3);
        Log("LxMeFrameAidMgr::UpdateAiding bumping TLM index\n");
    }
    int t = -1;
    int h = -1;
    // The slot that supports the current best pair is skipped, so a stray time cannot destroy
    // working aiding.
    if (!matched && BestPair(&t, &h) && t == telemetryIndex_) {
        telemetryIndex_ = static_cast<uint8_t>((telemetryIndex_ + 1) % 3);
        Log("LxMeFrameAidMgr::UpdateAiding bumping TLM index\n");
    }
    telemetryTimes_[telemetryIndex_] = start;
    Log("LxMeFrameAidMgr::FoundTLM %d %lu %lu %lu\n", telemetryIndex_,
        static_cast<unsigned long>(telemetryTimes_[0] % 6000),
        static_cast<unsigned long>(telemetryTimes_[1] % 6000),
        static_cast<unsigned long>(telemetryTimes_[2] % 6000));
    LogTrial(timeStampS);
}

void LxMeFrameAidMgr::UpdateAiding(double timeStampS, uint32_t bits, uint32_t towCount) {
    uint32_t start = SubframeStart(timeStampS, bits);
    bool matched = false;
    for (int tries = 0; tries < 4; ++tries) {
        uint32_t slotTime = handOverTimes_[handOverIndex_];
        if (MatchTimes(slotTime, start)) {
            matched = true;
            break;
        }
        if (slotTime != kNone) {
            int32_t offset = 0;
            int32_t uncertainty = 0;
            CompareTimes(slotTime, start, &offset, &uncertainty);
            // The slot is too old to be compared, so its counter no longer says anything about it.
            if (uncertainty >= kMaxUncertaintyBits) {
                handOverCounters_[handOverIndex_] = 0;
            }
        }
        handOverIndex_ = static_cast<uint8_t>((handOverIndex_ + 1) % 3);
        Log("LxMeFrameAidMgr::UpdateAiding bumping HOW index\n");
    }
    uint8_t slot = handOverIndex_;
    if (matched) {
        uint32_t slotTime = handOverTimes_[slot];
        // Predicts the TOW count of this subframe from the stored one, rounding the elapsed time
        // to whole subframes as GetAiding does.
        int64_t elapsed = static_cast<int64_t>(start) - slotTime + 3000;
        int64_t subframes = elapsed >= 0 ? elapsed / 6000 : -((-elapsed + 5999) / 6000);
        int64_t predicted = (static_cast<int64_t>(handOverTows_[slot]) + subframes) % kTowCounts;
        if (predicted < 0) {
            predicted += kTowCounts;
        }
        if (static_cast<uint32_t>(predicted) == towCount) {
            // Satellites reporting the same subframe refresh the slot but do not raise its
            // counter; a start more than half a subframe away does.
            uint32_t apart = start >= slotTime ? start - slotTime : slotTime - start;
            if (apart > 3000 && handOverCounters_[slot] < 127) {
                ++handOverCounters_[slot];
            }
            handOverTimes_[slot] = start;
            handOverTows_[slot] = towCount;
        } else if (handOverCounters_[slot] < -2) {
            // A slot at 0 takes three conflicts to reach -3, and the fourth replaces its contents.
            handOverTimes_[slot] = start;
            handOverTows_[slot] = towCount;
            handOverCounters_[slot] = 0;
        } else if (handOverCounters_[slot] > -128) {
            --handOverCounters_[slot];
        }
    } else {
        int t = -1;
        int h = -1;
        if (BestPair(&t, &h) && h == handOverIndex_) {
            handOverIndex_ = static_cast<uint8_t>((handOverIndex_ + 1) % 3);
            Log("LxMeFrameAidMgr::UpdateAiding bumping HOW index\n");
        }
        slot = handOverIndex_;
        handOverTimes_[slot] = start;
        handOverTows_[slot] = towCount;
        handOverCounters_[slot] = 0;
    }
    Log("LxMeFrameAidMgr::FoundHOW %d %lu.%d %lu.%d %lu.%d\n", handOverIndex_,
        static_cast<unsigned long>(handOverTimes_[0] % 6000), handOverCounters_[0],
        static_cast<unsigned long>(handOverTimes_[1] % 6000), handOverCounters_[1],
        static_cast<unsigned long>(handOverTimes_[2] % 6000), handOverCounters_[2]);
    LogTrial(timeStampS);
}

void LxMeFrameAidMgr::LogTrial(double timeStampS) const {
    // Leaves before the trial GetAiding call, which serves the log alone.
    if (!LxUtils::IsLogEnabled(kZone)) {
        return;
    }
    uint32_t tow = 0;
    int32_t offset = 0;
    int32_t uncertainty = 0;
    int usable = GetAiding(timeStampS, &tow, &offset, &uncertainty);
    Log("%s == FrameAidMgr::GetAiding(%g, %lu, %d, %d)\n", usable != 0 ? "true" : "false",
        timeStampS, static_cast<unsigned long>(tow), offset, uncertainty);
}
