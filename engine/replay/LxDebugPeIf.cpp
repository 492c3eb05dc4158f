/*
 * Carries reports from the measurement engine to the position engine and, for some of them, writes
 * or consumes records on the way. The recorded reports pack their arguments into one value and
 * share Report, which takes a walk that names the fields in stream order and a deliver step that
 * calls the real interface. ReplayMet covers the case where a recorded report turns up while the
 * replay waits for something else. The remaining reports are forwarded at once.
 */
#include "engine/replay/LxDebugPeIf.h"

#include "engine/replay/LxDebugLayouts.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPosEng.h"

namespace {

// Fixes the field order of the start record in one place. Writing, checking and reading all use
// this walk, with the codec's mode deciding which, so a changed order here changes all three
// together but no longer fits existing recordings.
void WalkStarted(LxDebugCodec& c, uint32_t& chipMs, uint8_t& nvRamValid, uint32_t (&nv)[2],
                 uint8_t& rtcValid, double& rtcTime) {
    c.F(chipMs);
    c.F(nvRamValid);
    c.A(nv);
    c.F(rtcValid);
    c.F(rtcTime);
}

// Maps a report id to its counter: 0x1202 gives 2, and 0x1212 gives 18, the last of the 19 entries
// of nesting_. Ids outside 0x1201 to 0x1212 must be kept out beforehand, as Delivering does with
// its range test.
uint8_t Slot(uint16_t id) {
    return static_cast<uint8_t>(id - 0x1200);
}

}  // namespace

// The range test has to come before Slot, which cuts its result to a byte: 0x1302 would give 2 and
// be taken for 0x1202.
bool LxDebugPeIf::Delivering(uint16_t id) const {
    return id >= 0x1201 && id <= 0x1212 && nesting_[Slot(id)] != 0;
}

// One report of the measurement engine. Recording writes it and hands it
// on; strict replay checks it and hands on the live one; tolerant replay
// hands on the recorded one, or nothing when the recording has none.
template <typename Value, typename Walk, typename Deliver>
void LxDebugPeIf::Report(uint16_t id, Value& live, Walk walk, Deliver deliver) {
    LxDebugProxy& p = *proxy_;
    if (!p.Replaying()) {
        p.BeginRecord(id);
        p.SetMode(LxDebugCodec::kWrite);
        // A write walk only writes, and nothing is written while recording
        // is off: a measurement set is too large to walk for nothing.
        if (p.IsRecording()) {
            walk(live);
        }
        p.EndWriteRecord(true);
        deliver(live);
        p.BeginReply(id);
        p.EndWriteRecord(true);
        return;
    }
    // With the recording exhausted or the call not found, the live report is dropped in strict
    // replay as well.
    if (p.AtEnd() || !p.AwaitCall(id)) {
        return;
    }
    if (p.Strict()) {
        p.SetMode(LxDebugCodec::kCheck);
        walk(live);
        deliver(live);
        p.AwaitReply(id);
        return;
    }
    // Reading into a copy leaves the caller's value as it was, and a field the walk does not name
    // keeps its live value.
    Value recorded = live;
    p.SetMode(LxDebugCodec::kRead);
    walk(recorded);
    p.EndReadRecord(true);
    // A counter rather than a flag, so that a report of the same id nested inside this delivery
    // does not clear the mark when it ends.
    ++nesting_[Slot(id)];
    deliver(recorded);
    --nesting_[Slot(id)];
    p.AwaitReply(id);
}

void LxDebugPeIf::SetMeasurements(LxMeMsmtSet* set) {
    // Refused before anything is recorded or awaited, because the paths below need a set to walk
    // or deliver.
    if (set == nullptr) {
        proxy_->ReportFault(1, kModule, kLineNullSet);
        return;
    }
    LxDebugProxy& p = *proxy_;
    if (p.Tolerant()) {
        // The position engine always gets the live set; the recording only
        // keeps the stream in step.
        if (!p.AtEnd() && p.AwaitCall(kIdMeasurements)) {
            p.EndReadRecord(true);
            ++nesting_[Slot(kIdMeasurements)];
            real_->SetMeasurements(set);
            --nesting_[Slot(kIdMeasurements)];
            p.AwaitReply(kIdMeasurements);
        } else {
            real_->SetMeasurements(set);
        }
        return;
    }
    Report(
        kIdMeasurements, *set, [&](LxMeMsmtSet& v) { p.Any(v); },
        [&](LxMeMsmtSet& v) { real_->SetMeasurements(&v); });
}

void LxDebugPeIf::AsicStarted(uint32_t chipMs, uint8_t nvRamValid, uint32_t nvFirst,
                              uint32_t nvSecond, uint8_t rtcValid, double rtcTime) {
    Started live{chipMs, nvRamValid, {nvFirst, nvSecond}, rtcValid, rtcTime};
    Report(
        kIdAsicStarted, live,
        [&](Started& v) {
            WalkStarted(*proxy_, v.chipMs, v.nvRamValid, v.nv, v.rtcValid, v.rtcTime);
        },
        [&](Started& v) { DeliverStarted(v); });
}

void LxDebugPeIf::DeliverStarted(const Started& s) {
    real_->AsicStarted(s.chipMs, s.nvRamValid, s.nv[0], s.nv[1], s.rtcValid, s.rtcTime);
}

void LxDebugPeIf::SetMeCaps(const LxMeCaps& caps) {
    LxMeCaps live = caps;
    Report(
        kIdMeCaps, live, [&](LxMeCaps& v) { proxy_->Any(v); },
        [&](LxMeCaps& v) { real_->SetMeCaps(v); });
}

void LxDebugPeIf::OnMeStatus(const LxMeStatus& status) {
    LxMeStatus live = status;
    Report(
        kIdMeStatus, live, [&](LxMeStatus& v) { proxy_->Any(v); },
        [&](LxMeStatus& v) { real_->OnMeStatus(v); });
}

void LxDebugPeIf::AsicStopped() {
    // Report needs a value to carry; this one is neither walked nor delivered, so the call record
    // has no fields.
    uint8_t none = 0;
    Report(
        kIdAsicStopped, none, [](uint8_t&) {}, [&](uint8_t&) { real_->AsicStopped(); });
}

void LxDebugPeIf::OnSyncInStatus(uint32_t status, uint32_t timeLow, uint32_t timeHigh) {
    SyncIn live{status, timeLow, timeHigh};
    Report(
        kIdSyncIn, live,
        [&](SyncIn& v) {
            proxy_->E8(v.status);
            proxy_->F(v.timeLow);
            proxy_->F(v.timeHigh);
        },
        [&](SyncIn& v) { real_->OnSyncInStatus(v.status, v.timeLow, v.timeHigh); });
}

// Takes a record whose header is already read: the fields go into a zeroed local value, the record
// is closed, and only then is the position engine called, because that call can itself lead to
// callbacks that await further records. A false result leaves the fields unread for the caller.
bool LxDebugPeIf::ReplayMet(uint16_t id) {
    LxDebugProxy& p = *proxy_;
    // Only into the position engine that is loaded now.
    if (real_ == nullptr || real_ != static_cast<LxPeIf*>(p.Impl().PosEng())) {
        return false;
    }
    p.SetMode(LxDebugCodec::kRead);
    switch (id) {
        case kIdAsicStarted: {
            Started s{};
            WalkStarted(p, s.chipMs, s.nvRamValid, s.nv, s.rtcValid, s.rtcTime);
            p.EndReadRecord(true);
            ++nesting_[Slot(id)];
            DeliverStarted(s);
            --nesting_[Slot(id)];
            return true;
        }
        case kIdAsicStopped:
            p.EndReadRecord(true);
            real_->AsicStopped();
            return true;
        case kIdMeCaps: {
            LxMeCaps caps{};
            p.Any(caps);
            p.EndReadRecord(true);
            real_->SetMeCaps(caps);
            return true;
        }
        case kIdMeStatus: {
            LxMeStatus status{};
            p.Any(status);
            p.EndReadRecord(true);
            real_->OnMeStatus(status);
            return true;
        }
        case kIdSyncIn: {
            SyncIn s{};
            p.E8(s.status);
            p.F(s.timeLow);
            p.F(s.timeHigh);
            p.EndReadRecord(true);
            real_->OnSyncInStatus(s.status, s.timeLow, s.timeHigh);
            return true;
        }
        default:
            return false;
    }
}

void LxDebugPeIf::SetSubFrame(const LxMeSubFrame& subframe) {
    real_->SetSubFrame(subframe);
}
void LxDebugPeIf::SetSbasMsg(const LxMeSbasMsg& message) {
    real_->SetSbasMsg(message);
}
void LxDebugPeIf::SetGlnsString(const LxMeTmDecodeInfo& string) {
    real_->SetGlnsString(string);
}
void LxDebugPeIf::SetLtsBit(const LxMeMsmtFlags& bits) {
    real_->SetLtsBit(bits);
}
void LxDebugPeIf::SendToAsic(const uint8_t* bytes, int16_t length) {
    real_->SendToAsic(bytes, length);
}
void LxDebugPeIf::SendBinaryOut(const uint8_t* bytes, int16_t length) {
    real_->SendBinaryOut(bytes, length);
}
void LxDebugPeIf::ChipCommunicationFailure() {
    real_->ChipCommunicationFailure();
}
void LxDebugPeIf::ChipMismatch() {
    real_->ChipMismatch();
}
void LxDebugPeIf::FreqUpdate(uint32_t code) {
    real_->FreqUpdate(code);
}

void LxDebugPeIf::OnCwTestResult(uint8_t valid, uint8_t complete, double signalDbm,
                                 double frequency, double secondValue, uint8_t gps) {
    real_->OnCwTestResult(valid, complete, signalDbm, frequency, secondValue, gps);
}
