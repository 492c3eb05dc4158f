/*
 * Keeps a stored health state for each satellite and merges decoded health, integrity reports and
 * the filter's own detections into it. States and quarantine timeouts share one packed bit array;
 * state changes go through SetStateAt, and Commit then writes the record once for the whole batch.
 * LxPeRtiRequestor holds the latest integrity report, ages it, asks the host for a new one and
 * passes it to OnRti. It also drives Tick, so OnEpoch must keep running for quarantines to end. In
 * connected mode a detection makes a suspect that a report can clear, otherwise it starts a timed
 * quarantine.
 */
#include "engine/assistance/LxPeSvHealthMgr.h"

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_svhealthmgr";
// First table index and number of satellites per constellation. The ranges join without gaps: 0 to
// 31, 32 to 50, 51 to 74 and 75 to 79, which gives the 80 entries of kSats. Changing them shifts
// the meaning of stored records.
constexpr uint32_t kStart[4] = {0, 32, 51, 75};
constexpr uint32_t kCount[4] = {32, 19, 24, 5};
const char* const kConstellationNames[4] = {"GPS", "SBAS", "GLNS", "QZSS"};
const char* const kStateNames[5] = {"SAT_USABLE", "BAD_BY_RTI", "BAD_BY_DCD", "KF_SUSPECT",
                                    "QUARANTINE"};

}  // namespace

// ---------------------------------------------------------------- record 57

uint32_t LxPeSvHealthRecord::Get(uint32_t first, uint32_t width) const {
    // Bit 0 is the top bit of word 0, and a field's first bit is its most significant. Going bit
    // by bit lets a field cross words: the state at index 10 takes bits 30 to 32, two in word 0
    // and one in word 1.
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t b = first + i;
        v = (v << 1) | ((bits[b / 32] >> (31 - b % 32)) & 1u);
    }
    return v;
}

// Fills the field from its last bit backwards, so the layout matches Get. Bits of the value above
// the width are dropped, and neighbouring fields are left alone.
void LxPeSvHealthRecord::Set(uint32_t first, uint32_t width, uint32_t value) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t b = first + width - 1 - i;
        const uint32_t mask = 1u << (31 - b % 32);
        bits[b / 32] = ((value >> i) & 1u) != 0 ? bits[b / 32] | mask : bits[b / 32] & ~mask;
    }
}

int LxPeSvHealthRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    // Version 0 selects the current layout, 2. Version 1 differs by a leading byte and by a word
    // ahead of the countdown, both written as zero.
    if (version == 0) {
        version = 2;
    }
    if (version != 1 && version != 2) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    if (version == 1) {
        entry.PutU8(0);
    }
    for (uint32_t w : bits) {
        entry.PutU32(w);
    }
    if (version == 1) {
        entry.PutU32(0);
    }
    entry.PutU32(countdownS);
    return entry.Write(destination) > 0 ? 1 : 0;
}

// Fields are overwritten before the final length check, so a failed read leaves a partly filled
// record. Callers therefore read into a temporary and copy it on success.
int LxPeSvHealthRecord::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version < 1 || version > 2) {
        return 0;
    }
    if (version == 1) {
        entry.GetU8();
    }
    for (uint32_t& w : bits) {
        w = entry.GetU32();
    }
    if (version == 1) {
        entry.GetU32();
    }
    countdownS = entry.GetU32();
    return entry.CheckFullyRead(static_cast<int>(kType)) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- manager

LxPeSvHealthMgr::LxPeSvHealthMgr(LxPeRtiRequestor* rti, uint32_t engineSettings)
    : rti_(rti), connected_((engineSettings & 0x40000u) == 0 ? 1 : 0) {}

// Numbers start at 1, so constellation 2 number 1 gives 51 + 1 - 1 = 51. An unknown constellation
// or a number out of range gives -1, which callers must test before touching the bit array.
int LxPeSvHealthMgr::Index(uint32_t constellation, uint32_t number) {
    if (constellation > 3 || number == 0 || number > kCount[constellation]) {
        return -1;
    }
    return static_cast<int>(kStart[constellation] + number - 1);
}

uint8_t LxPeSvHealthMgr::GetState(uint32_t constellation, uint32_t number) const {
    const int idx = Index(constellation, number);
    return idx < 0 ? static_cast<uint8_t>(SAT_USABLE) : StateAt(idx);
}

uint32_t LxPeSvHealthMgr::GetTimeoutS(uint32_t constellation, uint32_t number) const {
    const int idx = Index(constellation, number);
    // Timeout fields exist from index 32 on, so this test covers both GPS satellites and the -1 of
    // an unknown one.
    return idx < 32 ? 0 : TimeoutAt(idx);
}

uint8_t LxPeSvHealthMgr::GetStateAt(int idx) const {
    return idx < 0 || idx >= static_cast<int>(kSats) ? static_cast<uint8_t>(SAT_USABLE)
                                                     : StateAt(idx);
}

// The result tells whether the expected state was found, not whether anything changed: setting the
// same state again returns true without a write. It leaves the timeout field as it was.
bool LxPeSvHealthMgr::CompareAndSetState(int idx, uint8_t expected, uint8_t state) {
    if (idx < 0 || idx >= static_cast<int>(kSats) || state > QUARANTINE ||
        StateAt(idx) != expected) {
        return false;
    }
    SetStateAt(idx, state);
    Commit();
    return true;
}

// Marks the record as changed just for a real difference, so repeated reports of the same health
// cause no storage write. Callers finish with Commit.
void LxPeSvHealthMgr::SetStateAt(int idx, uint8_t state) {
    if (StateAt(idx) != state) {
        record_.Set(3 * static_cast<uint32_t>(idx), 3, state);
        changed_ = 1;
    }
}

void LxPeSvHealthMgr::Commit() {
    if (changed_ != 0) {
        changed_ = 0;
        Write(nullptr);
    }
}

bool LxPeSvHealthMgr::IsUsableByKf(uint32_t constellation, uint32_t number) const {
    const int idx = Index(constellation, number);
    // A satellite without a table entry is refused here, although GetState reports SAT_USABLE for
    // it.
    if (idx < 0) {
        return false;
    }
    switch (StateAt(idx)) {
        case SAT_USABLE:
            return true;
        case KF_SUSPECT:
        case QUARANTINE:
            // Off only briefly: the detection still stands for the same pass.
            return offTimeS_ >= 1 && offTimeS_ <= 39;
        default:
            return false;
    }
}

void LxPeSvHealthMgr::OnDetected(uint32_t constellation, uint32_t number) {
    lxpe_Log(119, "SVHM: Detected %d %2d\n", constellation, number);
    const int idx = Index(constellation, number);
    // GPS satellites take no part in filter detections, and a state set by another source is not
    // replaced.
    if (constellation == 0 || idx < 0 || StateAt(idx) != SAT_USABLE) {
        return;
    }
    if (connected_ != 0) {
        SetStateAt(idx, KF_SUSPECT);
    } else {
        SetStateAt(idx, QUARANTINE);
        // The countdown runs to the earliest expiry, and a timeout is the time left after that. If
        // A starts a 10800 s countdown and B follows 1000 s later, the countdown is 9800 and B
        // stores 1000, so B also serves 10800 s in full.
        if (record_.countdownS != 0) {
            SetTimeoutAt(idx, kQuarantineS - record_.countdownS);
        } else {
            SetTimeoutAt(idx, 0);
            record_.countdownS = kQuarantineS;
        }
    }
    // Taken before Commit, which clears changed_. A fresh suspect then lets the requester act
    // again on its next epoch.
    const bool changed = changed_ != 0;
    Commit();
    if (changed && connected_ != 0 && rti_ != nullptr) {
        rti_->AllowRequest();
    }
}

// Decoded health moves a satellite just between SAT_USABLE and BAD_BY_DCD. A healthy message
// therefore does not lift an integrity alarm, a filter suspicion or a running quarantine.
void LxPeSvHealthMgr::OnDecoded(bool healthy, uint32_t constellation, uint32_t number) {
    lxpe_Log(119, "SVHM: Decoded %d %d %2d\n", healthy ? 1 : 0, constellation, number);
    const int idx = Index(constellation, number);
    if (idx < 0) {
        return;
    }
    if (!healthy && StateAt(idx) == SAT_USABLE) {
        SetStateAt(idx, BAD_BY_DCD);
    } else if (healthy && StateAt(idx) == BAD_BY_DCD) {
        SetStateAt(idx, SAT_USABLE);
    }
    Commit();
}

void LxPeSvHealthMgr::OnRti(const uint32_t listed[4], const uint32_t bad[4]) {
    for (uint32_t c = 0; c < 4; ++c) {
        for (uint32_t n = 1; n <= kCount[c]; ++n) {
            const uint32_t bit = 1u << (n - 1);
            if ((listed[c] & bit) == 0) {
                continue;
            }
            const int idx = Index(c, n);
            // A bad report replaces whatever state is held, even a quarantine. A good one clears
            // BAD_BY_RTI and KF_SUSPECT, but leaves BAD_BY_DCD and QUARANTINE in place. Satellites
            // that are not listed keep their state.
            if ((bad[c] & bit) != 0) {
                SetStateAt(idx, BAD_BY_RTI);
            } else if (StateAt(idx) == BAD_BY_RTI || StateAt(idx) == KF_SUSPECT) {
                SetStateAt(idx, SAT_USABLE);
            }
        }
    }
    Commit();
}

void LxPeSvHealthMgr::Tick(uint32_t lms) {
    // The signed difference ignores a time that lies before the last tick and still works across a
    // counter wrap.
    if (static_cast<int32_t>(lms - lastTickLms_) < 0) {
        return;
    }
    const uint32_t elapsed = (lms - lastTickLms_) / 1000;
    // Advances by whole seconds so the remainder is not lost: from 5000 to 7600 counts 2 s, and
    // the other 600 ms go to the next call.
    lastTickLms_ += elapsed * 1000;
    if (elapsed == 0 || record_.countdownS == 0) {
        return;
    }
    record_.countdownS = elapsed >= record_.countdownS ? 0 : record_.countdownS - elapsed;
    if (record_.countdownS != 0) {
        return;
    }
    // One above the longest timeout, so it still stands after the loop when no quarantine is left.
    uint32_t m = kQuarantineS + 1;
    for (int idx = 32; idx < static_cast<int>(kSats); ++idx) {
        if (StateAt(idx) != QUARANTINE) {
            continue;
        }
        if (TimeoutAt(idx) == 0) {
            // Its quarantine is over; it waits for freshly decoded health.
            SetStateAt(idx, BAD_BY_DCD);
        } else if (TimeoutAt(idx) < m) {
            m = TimeoutAt(idx);
        }
    }
    // Rebases on the next expiry. Remaining timeouts of 1000 and 4000 become 0 and 3000 with a
    // countdown of 1000, which keeps the rule that the earliest one stores 0.
    if (m <= kQuarantineS) {
        for (int idx = 32; idx < static_cast<int>(kSats); ++idx) {
            if (StateAt(idx) == QUARANTINE) {
                SetTimeoutAt(idx, TimeoutAt(idx) - m);
            }
        }
        record_.countdownS = m;
    }
    // Timeouts and countdown do not mark the record themselves, so the write is forced here.
    changed_ = 1;
    Commit();
}

// Clears the tables in memory without writing them. The tick time and the connection mode stay.
void LxPeSvHealthMgr::Reset() {
    record_ = LxPeSvHealthRecord();
    changed_ = 0;
    readDone_ = 0;
    offTimeS_ = 0;
}

int LxPeSvHealthMgr::Write(LxSlogSink* destination) {
    return record_.ToSlog(destination, 0);
}

int LxPeSvHealthMgr::Read(SysLogEntry& entry, uint32_t offTimeS) {
    LxPeSvHealthRecord read;
    if (read.FromSlog(entry) == 0) {
        return 0;
    }
    const LxPeSvHealthRecord previous = record_;
    // The new record goes in first because StateAt works on record_; the old one is kept for the
    // refusal below.
    record_ = read;
    // A state this device cannot hold (a filter suspect without a connection,
    // a quarantine with one) means the stored record is not this device's:
    // it is refused whole and the states held before stay.
    bool consistent = true;
    for (uint32_t c = 0; c < 4; ++c) {
        for (uint32_t n = 1; n <= kCount[c]; ++n) {
            const int idx = Index(c, n);
            const uint8_t state = StateAt(idx);
            // Three bits can hold 5 to 7, for which there is no name.
            const char* name = state < 5 ? kStateNames[state] : "?";
            if (state == QUARANTINE) {
                lxpe_Log(14, "SVHM: Health(%s,%2d):  State:%s  TimeOut:%d\n",
                         kConstellationNames[c], n, name, idx >= 32 ? TimeoutAt(idx) : 0);
            } else {
                lxpe_Log(14, "SVHM: Health(%s,%2d):  State:%s\n", kConstellationNames[c], n, name);
            }
            if (state == KF_SUSPECT && connected_ == 0) {
                lxpe_Log(11,
                         "SVHM: Health(%s,%2d):  Inconsistent state KF_SUSPECT on unconnected "
                         "device!\n",
                         kConstellationNames[c], n);
                consistent = false;
            } else if (state == QUARANTINE && connected_ != 0) {
                lxpe_Log(11,
                         "SVHM: Health(%s,%2d):  Inconsistent state QUARANTINE on connected "
                         "device!\n",
                         kConstellationNames[c], n);
                consistent = false;
            }
        }
    }
    if (!consistent) {
        record_ = previous;
        entry.RefuseValue(__LINE__);
        return 0;
    }
    readDone_ = 1;
    // An off time already given through SetOffTime wins over the argument.
    if (offTimeS_ == 0) {
        offTimeS_ = offTimeS;
    }
    if (record_.countdownS != 0) {
        // Takes the time off from the countdown: 500 s less 20 s leaves 480, while 600 s off
        // leaves 1. It stops at 1 because Tick ignores a zero countdown and would then not release
        // the expired satellites.
        record_.countdownS = offTimeS_ < record_.countdownS ? record_.countdownS - offTimeS_ : 1;
    }
    Write(nullptr);
    return 1;
}

// ---------------------------------------------------------------- record 58

int LxPeRtiRecord::ToSlog(LxSlogSink* destination, uint32_t version) {
    if (version == 0) {
        version = 2;
    }
    if (version != 1 && version != 2) {
        lxpe_Assert(kModule, __LINE__);
        return 0;
    }
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, version);
    for (uint32_t w : listed) {
        entry.PutU32(w);
    }
    for (uint32_t w : bad) {
        entry.PutU32(w);
    }
    // The age exists from version 2 on. A version 1 record is read back with the largest age, so
    // it counts as too old.
    if (version == 2) {
        entry.PutU32(ageS);
    }
    return entry.Write(destination) > 0 ? 1 : 0;
}

int LxPeRtiRecord::FromSlog(SysLogEntry& entry) {
    const uint32_t version = entry.GetVersion();
    if (entry.GetType() != kType || version < 1 || version > 2) {
        return 0;
    }
    for (uint32_t& w : listed) {
        w = entry.GetU32();
    }
    for (uint32_t& w : bad) {
        w = entry.GetU32();
    }
    ageS = version == 2 ? entry.GetU32() : 0xFFFFFFFFu;
    return entry.CheckFullyRead(static_cast<int>(kType)) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- requester

LxPeRtiRequestor::LxPeRtiRequestor(LxPeSvHealthMgr* health, LxPeRtiHost* host)
    : health_(health), host_(host) {}

void LxPeRtiRequestor::OnEpoch(uint32_t lms) {
    if (static_cast<int32_t>(lms - lastTickLms_) >= 0) {
        const uint32_t elapsed = (lms - lastTickLms_) / 1000;
        lastTickLms_ += elapsed * 1000;
        // The age saturates instead of wrapping, since a wrapped age would make an old report look
        // fresh.
        record_.ageS = record_.ageS > 0xFFFFFFFFu - elapsed ? 0xFFFFFFFFu : record_.ageS + elapsed;
    }
    bool proceed = true;
    // The first epoch opens requests by itself unless Read has set started_, in which case Read's
    // own decision stands.
    if (started_ == 0) {
        requestAllowed_ = 1;
        started_ = 1;
    } else if (requestAllowed_ == 0) {
        proceed = false;
    }
    // The first request after permission goes out without waiting; further ones are at least 10 s
    // apart. A suppressed request also stamps the time and so waits as long.
    if (proceed && (!requested_ || lms - lastRequestLms_ >= kRetryMs)) {
        if (record_.ageS >= kMaxAgeS) {
            lastRequestLms_ = lms;
            requested_ = true;
            if (host_ != nullptr) {
                lxpe_Log(119, "REQ_RTI\n");
                if (!host_->RequestSuppressed()) {
                    host_->OnAsstStatusRequest(32);
                }
            }
        } else {
            // The report held is under 300 s old, so it is applied again instead of asking the
            // host, and permission closes until AllowRequest reopens it.
            requestAllowed_ = 0;
            if (health_ != nullptr) {
                health_->OnRti(record_.listed, record_.bad);
            }
        }
    }
    if (health_ != nullptr) {
        health_->Tick(lms);
    }
}

// Words 0 to 3 are the listed masks and 4 to 7 the bad masks, one per constellation. A new report
// resets the age and ends the retry cycle.
void LxPeRtiRequestor::SetRti(const uint32_t words[8]) {
    for (int i = 0; i < 4; ++i) {
        record_.listed[i] = words[i];
        record_.bad[i] = words[4 + i];
    }
    record_.ageS = 0;
    requestAllowed_ = 0;
    Write(nullptr);
    if (health_ != nullptr) {
        health_->OnRti(record_.listed, record_.bad);
    }
}

// Nothing is sent from here. Clearing requested_ lifts the 10 s spacing for the next OnEpoch.
void LxPeRtiRequestor::AllowRequest() {
    requestAllowed_ = 1;
    requested_ = false;
    lastRequestLms_ = 0;
}

void LxPeRtiRequestor::Reset() {
    record_ = LxPeRtiRecord();
    requestAllowed_ = 0;
    started_ = 0;
    readDone_ = 0;
    lastRequestLms_ = 0;
    requested_ = false;
    lastTickLms_ = 0;
}

int LxPeRtiRequestor::Write(LxSlogSink* destination) {
    return record_.ToSlog(destination, 0);
}

int LxPeRtiRequestor::Read(SysLogEntry& entry, uint32_t offTimeS) {
    LxPeRtiRecord read;
    if (read.FromSlog(entry) == 0) {
        return 0;
    }
    record_ = read;
    readDone_ = 1;
    started_ = 1;
    if (offTimeS != LxPeSvHealthMgr::kNoOffTime) {
        // Time spent off counts towards the age. A stored age of 100 s plus 150 s off is still
        // fresh and does not open a request; with 250 s off it reaches 350 and does.
        record_.ageS =
            record_.ageS > 0xFFFFFFFFu - offTimeS ? 0xFFFFFFFFu : record_.ageS + offTimeS;
        if (record_.ageS < kMaxAgeS) {
            Write(nullptr);
            return 1;
        }
    } else {
        record_.ageS = 0xFFFFFFFFu;
    }
    requestAllowed_ = 1;
    Write(nullptr);
    return 1;
}
