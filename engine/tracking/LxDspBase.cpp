/*
 * Carries what the channel tasks have in common. Construction classifies the satellite by its id
 * and derives bit length and signal table from that; RegisterChannel then makes the task known to
 * the router. While it runs, pendingWork_ tracks the outstanding parts of a block, a one-shot
 * timer guards the channel, and results leave as events to the search object or the acquisition
 * manager. Destroy stops the timer and unregisters before it sends the kill. A channel's start and
 * end are also written as log records.
 */
#include "engine/tracking/LxDspBase.h"

#include <cmath>
#include <new>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicIf.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeChipRecords.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxdsp_base";
constexpr uint8_t kLifeZone = 151;
constexpr uint8_t kReportZone = 127;
constexpr const char* kPrefix = "LxDspBase::";

constexpr LxDspSignalTable kSbasTable = {
    {{-143, -143}, {-140, -140}, {-143, -143}, {0.05f, 0.05f}}};
constexpr LxDspSignalTable kGps1Table = {
    {{-148, -148}, {-148, -148}, {-147, -147}, {0.01f, 0.01f}}};
constexpr LxDspSignalTable kGlonassTable = {
    {{-148, -148}, {-148, -148}, {-147, -147}, {0.05f, 0.05f}}};
constexpr LxDspSignalTable kGpsTable = {{{-148, -148}, {-148, -148}, {-147, -147}, {0.05f, 0.05f}}};

// Ids 33 to 51 are SBAS and 52 to 65 GLONASS; the constructor gives any other id the 20 ms bit
// length of GPS.
bool IsSbasId(uint8_t id) {
    return id >= 33 && id <= 51;
}
bool IsGlonassId(uint8_t id) {
    return id >= 52 && id <= 65;
}

}  // namespace

// adapter must not be null. A null router is tolerated: registering and posting then do nothing.
LxDspBase::LxDspBase(int16_t instance, uint8_t zone, LxDspChanAdapter* adapter,
                     const LxSet32& events, QStateHandler initial)
    : LxHsmActive(kMachineName, instance, zone, initial),
      events_(events),
      adapter_(adapter),
      self_(this) {
    router_ = adapter_->GetEvtRouter();
    channel_ = adapter_->GetChannel();
    secondary_ = adapter_->IsSecondaryInstance() ? 1 : 0;
    svId_ = adapter_->GetSvId();
    // The flag word starts from a defined value: the memory a search object
    // hands over still holds the previous task or the pool's fill pattern,
    // whose bits 0 and 8 would otherwise pick the second GPS table and route
    // every measurement to the acquisition manager.
    signalFlags_ = 0;
    if (IsSbasId(svId_)) {
        signalFlags_ |= kSigSbas;
        bitLength_ = 2;
    } else if (IsGlonassId(svId_)) {
        signalFlags_ |= kSigGlonass;
        bitLength_ = 10;
    } else {
        bitLength_ = 20;
    }
    if ((adapter_->GetOptionByte() & 0x80u) != 0) {
        signalFlags_ |= kSigOptionBit7;
    }
    if (IsSbas()) {
        signalTable_ = &kSbasTable;
    } else if ((signalFlags_ & kSigSecondGpsTable) != 0) {
        signalTable_ = &kGps1Table;
    } else if (IsGlonass()) {
        signalTable_ = &kGlonassTable;
    } else {
        signalTable_ = &kGpsTable;
    }
    InitThresholds();
    lxme_Log(kLifeZone, "LxDspBase constructor: ch%02hu sv%02hu\n", channel_,
             static_cast<unsigned short>(svId_));
    CheckPatch(0);
}

LxDspBase::~LxDspBase() {
    Destroy();
}

// alive_ turns a second call into a mere log line, so an explicit call ahead of the destructor
// does not tear down twice. The timer stops first, before the parts its timeout would need are
// undone.
void LxDspBase::Destroy() {
    lxme_Log(kLifeZone, "LxDspBase destructor: ch%02hu sv%02hu algo = %lu\n", channel_,
             static_cast<unsigned short>(svId_), static_cast<unsigned long>(algorithm_));
    if (alive_ == 0) {
        lxme_Log(kLifeZone, "LxDspBase::~LxDspBase(): HEY! Someone called me twice!\n");
        return;
    }
    alive_ = 0;
    channelTimer_.Disarm();
    // The channel is freed before the kill goes out: a chip (or a loopback)
    // that confirms within the write would otherwise dispatch into a task
    // whose subclass is already gone. The router drops the confirmation on
    // the empty slot, and the parking task repeats the kill until one
    // reaches it.
    if (registered_ != 0) {
        if (router_ != nullptr) {
            router_->UnRegisterChannel(this, static_cast<uint8_t>(channel_));
        }
        registered_ = 0;
    }
    // With algorithm_ at zero neither an end record nor a kill goes out.
    if (algorithm_ != 0) {
        LogChannelEnd();
        KillChannel();
    }
    // The other side is cleared only if it still points here, so a partner since paired with
    // another task keeps its new link.
    if (partner_ != nullptr && partner_->partner_ == this) {
        partner_->partner_ = nullptr;
    }
    partner_ = nullptr;
}

// A repeated call does nothing. Without a router registered_ stays 0, and Destroy then skips
// unregistering.
void LxDspBase::RegisterChannel() {
    if (router_ == nullptr || registered_ != 0) {
        return;
    }
    router_->RegisterChannel(this, static_cast<uint8_t>(channel_));
    registered_ = 1;
}

LxMeAsicCfg& LxDspBase::Cfg() const {
    return *adapter_->GetAsicCfg();
}

// Ids 52 to 65 give 0 to 13. Other ids get 7, the index of id 59, which has no carrier offset in
// CarrierHz.
uint32_t LxDspBase::GlonassIndex() const {
    return IsGlonassId(svId_) ? static_cast<uint32_t>(svId_ - 52) : 7u;
}

// GLONASS carriers lie 562.5 kHz apart: id 59 is at 1602 MHz, 52 at 1598.0625 MHz and 65 at
// 1605.375 MHz.
double LxDspBase::CarrierHz() const {
    if (IsGlonassId(svId_)) {
        return 1602.0e6 + (static_cast<double>(svId_) - 59.0) * 562.5e3;
    }
    return LxMeAsicCfg::kL1Hz;
}

double LxDspBase::HsClkHz() const {
    return Cfg().sampleClockHz;
}

uint32_t LxDspBase::ResetCounter() {
    counter_ = 0;
    marker_ = 0xFFFFFFFFu;
    return 0;
}

bool LxDspBase::IsFirstFix() {
    return adapter_->IsFirstFix();
}
bool LxDspBase::GetMsecStatus() {
    return adapter_->GetMsecStatus();
}
uint8_t LxDspBase::Is1HzPhaseSet() {
    return adapter_->Is1HzPhaseSet();
}

void LxDspBase::PairWith(LxDspBase* other) {
    partner_ = other;
    if (other != nullptr) {
        other->partner_ = this;
    }
}

// Succeeds only when bit 0 stands alone, with no part of the block outstanding. With bits 0, 4 and
// 6 set the word is 81; clearing 4 leaves 65, clearing 6 leaves 1, and the next call takes it.
// Zeroing the word makes a request count once.
uint32_t LxDspBase::TakeSingleRequest() {
    if (pendingWork_ != 1) {
        return 0;
    }
    pendingWork_ = 0;
    return 1;
}

// Bit 0 is what TakeSingleRequest waits for, so it cannot be set here; numbers outside 1 to 11 are
// ignored.
void LxDspBase::SetPending(uint32_t bit) {
    if (bit >= 1 && bit <= 11) {
        pendingWork_ = static_cast<uint16_t>(pendingWork_ | (1u << bit));
    }
}

void LxDspBase::ClearPending(uint32_t bit) {
    if (bit >= 1 && bit <= 11) {
        pendingWork_ = static_cast<uint16_t>(pendingWork_ & ~(1u << bit));
    }
}

void LxDspBase::ArmChannelTimeout() {
    ArmChannelTimer(kChannelTimeoutMs);
}

void LxDspBase::ArmChannelTimer(uint32_t ms) {
    channelTimer_.ArmOneShot(this, DSP2DSP_CHAN_TIMEOUT, 0, ms);
}

void LxDspBase::KillChannel() {
    LxMeAsicIf* asicIf = adapter_->GetAsicIf();
    if (asicIf == nullptr) {
        return;
    }
    LxMeCmdKill kill(asicIf);
    kill.Send(static_cast<uint8_t>(channel_));
}

// Without a router the event is dropped silently. The event is a local, so its address holds only
// until this returns.
void LxDspBase::PostToSearchObject(uint8_t signal, uint8_t parameter) {
    if (router_ == nullptr) {
        return;
    }
    LxHsmEvent e = {signal, parameter};
    router_->PostToSo2(static_cast<uint8_t>(adapter_->GetSoIndex()), &e);
}

void LxDspBase::ReportNoEnergy() {
    lxme_Log(kReportZone, "%sReportNoEnergy chan0 %hd, SvId %hd\n", kPrefix,
             static_cast<short>(channel_), static_cast<short>(svId_));
    PostToSearchObject(DSP2SO_NOEGYFOUND, static_cast<uint8_t>(adapter_->GetSoIndex()));
}

void LxDspBase::ReportBadBitAlign() {
    lxme_Log(kReportZone, "%sReportBadBitAlign chan0 %hd, SvId %hd\n", kPrefix,
             static_cast<short>(channel_), static_cast<short>(svId_));
    PostToSearchObject(11, svId_);
}

void LxDspBase::ReportSeqError() {
    PostToSearchObject(DSP2SO_SEQ_ERROR, 0);
}
void LxDspBase::ReportM1Snf(uint8_t value) {
    PostToSearchObject(DSP2SO_M1SNF, value);
}
void LxDspBase::ReportEndOfBin(uint8_t value) {
    PostToSearchObject(DSP2SO_END_OF_BIN, value);
}

void LxDspBase::ReportEnergyFound(uint8_t value) {
    LxMeAsicCfg& cfg = Cfg();
    // Any negative value becomes -1, which is 255 as a signed byte; zero and above stay. This
    // happens even without a router.
    if (cfg.signedByte < 0) {
        cfg.signedByte = static_cast<int8_t>(255);
    }
    if (router_ == nullptr) {
        return;
    }
    // A secondary task reports under its partner's search object index instead of its own.
    int16_t number = secondary_ != 0 ? adapter_->GetPartnerSoIndex() : adapter_->GetSoIndex();
    LxHsmEvent found = {DSP2AM_EGYFOUND, static_cast<uint8_t>(number)};
    router_->PostToAcqMgr2(&found);
    // 255 means the acquisition manager alone is told; any other value also goes to the task's own
    // search object.
    if (value != 255) {
        PostToSearchObject(AM2SO_PWROK, value);
    }
}

namespace {

// Zero asks for the current version. Any other number has to match it; on a mismatch this asserts
// and, should the assert return, still hands back the number asked for.
uint32_t PickVersion(uint32_t version, uint32_t current, int line) {
    if (version == 0) {
        return current;
    }
    if (version != current) {
        lxme_Assert(kModule, line);
    }
    return version;
}

}  // namespace

// The order of the fields is the record's format and must stay in step with FromSlog. The version
// is checked ahead of the sink, so a wrong one asserts even when nothing would be written.
int LxDspChanStartRec::ToSlog(LxSlogSink* destination, uint32_t version) {
    const uint32_t v = PickVersion(version, kVersion, __LINE__);
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, v);
    entry.PutU8(svId);
    entry.PutS8(channel);
    entry.PutU8(algorithm);
    entry.PutU8(fastCodeRate);
    entry.PutU8(coherentMs);
    entry.PutU8(acqMgrFlag);
    entry.PutF64(startTimeS);
    entry.PutF64(secondTimeS);
    entry.PutSet(svSet);
    return entry.Write(destination) > 0 ? 1 : 0;
}

// A foreign type or version is refused before any field is touched. If CheckFullyRead fails at the
// end, the fields have already been overwritten.
int LxDspChanStartRec::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kVersion) {
        return 0;
    }
    svId = entry.GetU8();
    channel = entry.GetS8();
    algorithm = entry.GetU8();
    fastCodeRate = entry.GetU8();
    coherentMs = entry.GetU8();
    acqMgrFlag = entry.GetU8();
    startTimeS = entry.GetF64();
    secondTimeS = entry.GetF64();
    entry.GetSet(svSet);
    return entry.CheckFullyRead(__LINE__);
}

int LxDspChanEndRec::ToSlog(LxSlogSink* destination, uint32_t version) {
    const uint32_t v = PickVersion(version, kVersion, __LINE__);
    if (lxslog_SkipWrite(destination)) {
        return 0;
    }
    SysLogEntry entry;
    entry.Open(kType, v);
    entry.PutU8(svId);
    entry.PutSet(flags);
    entry.PutS8(channel);
    return entry.Write(destination) > 0 ? 1 : 0;
}

// Here the flags come before the channel, in step with this record's own ToSlog.
int LxDspChanEndRec::FromSlog(SysLogEntry& entry) {
    if (entry.GetType() != kType || entry.GetVersion() != kVersion) {
        return 0;
    }
    svId = entry.GetU8();
    entry.GetSet(flags);
    channel = entry.GetS8();
    return entry.CheckFullyRead(__LINE__);
}

void LxDspBase::WriteChannelRecord(bool started, uint32_t timeMs, LxSlogSink* destination) {
    LxMeDspChanEntry entry;
    entry.channel = static_cast<uint8_t>(channel_);
    entry.svId = svId_;
    entry.timeMs = timeMs;
    entry.flag1 = started ? 1 : 0;
    entry.flag2 = started ? 1 : 0;
    entry.spare = 0;
    entry.chipAlgorithm = chipAlgorithm_;
    LxMeDspChanRec record(entry);
    record.ToSlog(destination, 0);
}

void LxDspBase::LogChannelStart(const LxDspStartParams& params, LxSlogSink* destination) {
    adapter_->NotifyChannelAlgorithm(algorithm_, &params);
    LxDspChanStartRec record;
    // The offset tells a secondary task's records apart from those of the primary on the same
    // satellite.
    record.svId = static_cast<uint8_t>(svId_ + (secondary_ != 0 ? kSecondaryIdOffset : 0));
    record.channel = static_cast<int8_t>(channel_);
    record.algorithm = static_cast<uint8_t>(algorithm_);
    record.fastCodeRate = fastCodeRate_;
    record.coherentMs = coherentMs_;
    record.acqMgrFlag = (signalFlags_ & kSigMeasToAcqMgr) != 0 ? 1 : 0;
    record.startTimeS = params.startTimeS;
    record.secondTimeS = params.secondTimeS;
    if (params.svSet != nullptr) {
        record.svSet.Assign(*params.svSet);
    }
    record.ToSlog(destination, 0);
    // Casting a double outside the range of uint32_t is undefined in C++, so negative times and
    // those from 4294967295 ms up are logged as 0. A start at 12.5 s gives 12500.
    const double ms = params.startTimeS * 1000.0;
    WriteChannelRecord(true, ms > 0.0 && ms < 4294967295.0 ? static_cast<uint32_t>(ms) : 0u,
                       destination);
}

// Counterpart of LogChannelStart: the adapter gets algorithm 0 in place of the running one. The
// end time is m_dTimeStampSecs, the task's latest time stamp.
void LxDspBase::LogChannelEnd(LxSlogSink* destination) {
    if (algorithm_ > 0) {
        adapter_->NotifyChannelAlgorithm(0, nullptr);
    }
    LxDspChanEndRec record;
    record.svId = static_cast<uint8_t>(svId_ + (secondary_ != 0 ? kSecondaryIdOffset : 0));
    if ((signalFlags_ & kSigMeasToAcqMgr) != 0) {
        record.flags.Add(1);
    }
    record.channel = static_cast<int8_t>(channel_);
    record.ToSlog(destination, 0);
    const double ms = m_dTimeStampSecs * 1000.0;
    WriteChannelRecord(false, ms > 0.0 && ms < 4294967295.0 ? static_cast<uint32_t>(ms) : 0u,
                       destination);
}

// Returns the low seven bits of the highest byte whose top bit is set. 0x00830005 is first changed
// to 0x00830085: byte 0 offers 5, byte 1 has no flag and byte 2 replaces the 5, so the result is
// 3.
uint32_t lxdsp_TopFlaggedByte(uint32_t value) {
    // Flagging the lowest byte guarantees a candidate: 0x12 comes back as 0x12, and zero gives 0.
    value |= 0x80u;
    uint32_t found = 0;
    bool any = false;
    for (uint32_t shift = 0; shift < 32 && (value >> shift) != 0; shift += 8) {
        uint32_t byte = (value >> shift) & 0xFFu;
        if ((byte & 0x80u) != 0) {
            found = byte & 0x7Fu;
            any = true;
        }
    }
    if (!any) {
        lxme_Assert(kModule, __LINE__);
    }
    return found;
}
