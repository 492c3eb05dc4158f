#include "engine/requests/LxPosEng.h"

#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeXeoFileReader.h"
#include "engine/frame/LxPeCallbacks.h"
#include "engine/frame/LxPeSignal.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxposeng";
constexpr uint8_t kZoneError = 11;
constexpr uint8_t kZoneMeas = 79;
constexpr uint8_t kZoneGlns = 119;
constexpr uint32_t kNoSvId = 4095;
constexpr double kDefaultOscUnc = 2000e-9;

LxPosEngPartsFactory g_partsFactory = nullptr;

}  // namespace

void LxPosEng::SetPartsFactory(LxPosEngPartsFactory factory) {
    g_partsFactory = factory;
}

LxPosEngPartsFactory LxPosEng::GetPartsFactory() {
    return g_partsFactory;
}

namespace {

// The parts the factory fills before the members that need them are built.
LxPosEngParts MakeParts(LxPosEng* posEng, uint8_t reload) {
    LxPosEngParts parts;
    if (g_partsFactory != nullptr) {
        g_partsFactory(posEng, reload, &parts);
    }
    return parts;
}

}  // namespace

LxPosEng::LxPosEng(LxEngine* engine, LxSettings* settings, LxHsmEventPump* pump,
                   LxPeCallbacks* callbacks, uint8_t reload)
    : engine_(engine),
      settings_(settings),
      pump_(pump),
      callbacks_(callbacks),
      parts_(MakeParts(this, reload)),
      measEng_(parts_.measEng),
      oscMgr_(kDefaultOscUnc, &timeManager_),
      msmtMgr_(&oscMgr_),
      cntinMgr_(pump, TimeLink() != nullptr ? TimeLink() : &meView_, &reqSm_,
                HostServicesOf(callbacks)),
      clkCal_(&timeManager_),
      msmtNv_(&msmtMgr_),
      rangeAid_(&timeManager_, nullptr, nullptr, settings),
      hub_(&timeManager_, HubLinks()),
      nvMem_(NvLinks()),
      reqSm_(kZone, pump, settings, this, parts_.measEng, Kf(), callbacks, parts_.config, reload),
      nmea_(settings),
      kf_(KfLinks()),
      fixStatus_(&rangeAid_.GetList(), &timeManager_, &oscMgr_, Kf(), &hub_, settings),
      reload_(reload) {
    timeManager_.SetOscMgr(&oscMgr_);
    timeManager_.SetMsmtMgr(&msmtMgr_);
    msmtMgr_.SetFilter(Kf());
    reqSm_.SetAiding(parts_.aiding, parts_.pps);
    timeManager_.SetSatAidList(&rangeAid_.GetList());
    // Built after the generator: without them it aids nothing from ephemeris.
    rangeAid_.SetOrbitSources(&satPos_, &hub_);
    if (TimeLink() != nullptr) {
        timeManager_.SetMeasEng(TimeLink());
    }
    if (settings_ != nullptr) {
        timeManager_.SetSettingsFlags(settings_->GetPlatformSpecificFlag());
        clkCal_.SetFeatures(settings_->IsFeatureEnabled(8) ? LxPeClkCalibrateMgr::kFeatureBit : 0);
        // Engine feature 1: ephemerides are stitched word by word over
        // several receptions.
        const bool stitching = settings_->IsFeatureEnabled(1);
        hub_.GetGpsEphMgr().SetStitching(stitching);
        hub_.GetQzssEphMgr().SetStitching(stitching);
    }
    LxPeXeoMgr::Links xeoLinks;
    xeoLinks.time = &timeManager_;
    xeoMgr_.SetLinks(xeoLinks);
    // ==== begin wout
    // The filter runs its aiding itself; the adapter answers for the engine.
    kfAid_.SetFilter(Kf());
    // ==== end wout
    // ==== begin wdr
    // ==== end wdr
    // ==== begin wasst
    // The orbit file's GEO records go to the SBAS manager.
    xeoLinks.sbas = &waas_;
    xeoLinks.glnEph = &glnEph_;
    // ==== end wasst
    // The orbit file's orbits, almanacs and UTC parameters go to the hub's
    // managers.
    xeoLinks.alm = &hub_.GetAlmMgr();
    xeoLinks.gpsEph = &hub_.GetGpsEphMgr();
    xeoLinks.qzssEph = &hub_.GetQzssEphMgr();
    xeoLinks.utc = &hub_.GetUtcMgr();
    xeoLinks.startup = &hub_.GetStartupStats();
    // ==== begin wasst
    xeoMgr_.SetLinks(xeoLinks);
    LxPeGlnSvStatusMgr::Links slotLinks;
    slotLinks.time = &timeManager_;
    slotLinks.glnEph = &glnEph_;
    slotLinks.alm = &hub_.GetAlmMgr();
    slotLinks.refPos = &hub_.GetPosMgr();
    slotLinks.hub = &hub_;
    glnSvStatus_.SetLinks(slotLinks);
    timeManager_.SetGlnsTimeMgr(&glnsTime_);
    glnsTime_.Reset();
    // ==== end wasst
    // ==== begin w40
    // ==== end w40
    WireHandlerLinks();
    if (measEng_ != nullptr) {
        lxpe_Log(kZone, "Created LxPosEng\n");
    } else {
        lxpe_Log(kZoneError, "Couldn't allocate memory for the PE\n");
    }
}

LxPosEng::~LxPosEng() = default;

// What the components write to the host through; a position engine without
// callbacks gives them none.
LxHostServices* LxPosEng::HostServicesOf(LxPeCallbacks* callbacks) {
    return callbacks != nullptr ? callbacks->HostServices() : nullptr;
}

void LxPosEng::WireHandlerLinks() {
    LxPeRqHdlrLinks links;
    links.time = &timeManager_;
    links.osc = &oscMgr_;
    links.refPos = &hub_.GetPosMgr();
    links.rangeAid = &rangeAid_;
    links.kf = Kf();
    links.hub = &hub_;
    reqSm_.SetHandlerLinks(links);
}

void LxPosEng::Dispose() {
    hub_.GetStartupStats().Report();
    measEng_ = nullptr;
    if (parts_.destroyMeasEng != nullptr) {
        parts_.destroyMeasEng();
        parts_.destroyMeasEng = nullptr;
    }
}

// ---- requests

void LxPosEng::StartRequest(LxRequest* request) {
    lxpe_Log(kZoneCall, "StartRequest ");
    LxRequest::Dump(request, kZoneCall);
    reqSm_.StartRequest(request);
}

void LxPosEng::StopRequest(LxRequest* request) {
    if (request != nullptr) {
        reqSm_.StopRequest(request);
    }
}

void LxPosEng::StopAllRequests(bool immediate) {
    lxpe_Log(kZoneCall, "LX_REQ StopAllRequests\n");
    if (immediate) {
        WriteNvMem();
    }
    reqSm_.StopAllRequests(immediate);
}

void LxPosEng::EnablePowerSave(uint8_t on) {
    reqSm_.EnablePowerSave(on);
}

void LxPosEng::SetDeathCause(uint32_t cause) {
    lxpe_Log(kZoneCall, "SetDeathCause(%d)\n", cause);
    if (stopCause_ != 0 || cause == 0) {
        return;
    }
    stopCause_ = cause;
    reqSm_.PfmStats().SetSwStatus(true);
    if (cause == kCauseChipFailure && LxUtils::Instance() != nullptr) {
        LxUtils::Instance()->DisableAssert();
    }
}

// ---- assistance

uint32_t LxPosEng::SetAsstTime(const LxAsstTimeRecord& time, uint32_t uncertaintyMs) {
    assistanceReceived_ = 1;
    return static_cast<uint32_t>(reqSm_.SetAsstTime(time, uncertaintyMs));
}

uint32_t LxPosEng::SetAsstDateTime(const LxCalendarTime& date, uint64_t ms,
                                   uint32_t uncertaintyMs) {
    return static_cast<uint32_t>(reqSm_.SetAsstDateTime(date, ms, uncertaintyMs));
}

uint32_t LxPosEng::SetAsstPreciseTime(const LxPreciseTime& time, uint32_t kind) {
    assistanceReceived_ = 1;
    reqSm_.SetAsstPreciseTime(time, kind);
    return 1;
}

uint32_t LxPosEng::SetAsstPos(const LxAsstPosRecord& position, int32_t word) {
    assistanceReceived_ = 1;
    if (position.horizontalAccuracyM > 115000.0) {
        // Too coarse for a position; only a good altitude is worth keeping,
        // as the filter's altitude assistance. A sigma of zero would make
        // the altitude measurement exact, so it is no altitude either.
        const double sigmaM = position.verticalAccuracyM;
        if (sigmaM > 0.0 && sigmaM <= 100.0) {
            LxPeKfAltAsst& aid = Kf()->MutableConfig().altAsst;
            aid.latDeg = position.latitudeDeg;
            aid.lonDeg = position.longitudeDeg;
            aid.altM = position.altitudeM;
            aid.sigmaM = static_cast<float>(sigmaM);
            aid.source = LxPeAsstPosMgr::FROM_AGPS;
        }
        return 1;
    }
    return static_cast<uint32_t>(reqSm_.SetAsstPos(position, word));
}

uint32_t LxPosEng::SetAsstEph(const LxAsstEphRecord& eph) {
    assistanceReceived_ = 1;
    return static_cast<uint32_t>(reqSm_.SetAsstEph(eph));
}

uint32_t LxPosEng::SetAsstGlnsEph(const LxGlnsEphRecord& eph) {
    return static_cast<uint32_t>(reqSm_.SetAsstGlnsEph(eph));
}

uint32_t LxPosEng::SetAsstAlm(const LxAsstAlmRecord& alm) {
    return static_cast<uint32_t>(reqSm_.SetAsstAlm(alm));
}

uint32_t LxPosEng::SetAsstGlnsAlm(const LxGlnsAlmRecord& alm) {
    return static_cast<uint32_t>(reqSm_.SetAsstGlnsAlm(alm));
}

uint32_t LxPosEng::SetAsstIono(const LxIonoRecord& iono) {
    return static_cast<uint32_t>(reqSm_.SetAsstIono(iono));
}

uint32_t LxPosEng::SetAsstUtc(const LxUtcRecord& utc) {
    return static_cast<uint32_t>(reqSm_.SetAsstUtc(utc));
}

uint32_t LxPosEng::SetAsstGlnsUtc(const LxGlnsUtcRecord& utc) {
    return static_cast<uint32_t>(reqSm_.SetAsstGlnsUtc(utc));
}

uint32_t LxPosEng::SetAsstAcq(const LxAcqRecord& acq) {
    return static_cast<uint32_t>(reqSm_.SetAsstAcq(acq));
}

uint32_t LxPosEng::SetRealTimeIntegrity(const LxRtiRecord& rti) {
    return static_cast<uint32_t>(reqSm_.SetRealTimeIntegrity(rti));
}

void LxPosEng::RefClkUncChange(const LxFreqStatus& status) {
    if (status.status != 5) {
        cntinMgr_.OnFreqStatus(&status);
        if (status.status == 4) {
            reqSm_.DispatchFreqUpdate(status);
        }
        return;
    }
    if (haveLms_ != 0) {
        lxpe_Log(kZoneCall, "RefClkUncChange:: Ignored have measurements\n");
        return;
    }
    double offset = 0.0;
    double unc = 0.0;
    oscMgr_.GetOscOff(&offset, &unc);
    const uint32_t current = static_cast<uint32_t>(unc * 1e9 + 0.5);
    if (current < status.uncertainty) {
        oscMgr_.SetOscOff(offset, static_cast<double>(status.uncertainty) * 1e-9, 0);
        lxpe_Log(kZoneCall, "RefClkUncChange:: Success Unc changed from %u to %u\n", current,
                 status.uncertainty);
        return;
    }
    lxpe_Log(kZoneCall, "RefClkUncChange:: Ignored Unc %u already above desired unc %u\n", current,
             status.uncertainty);
}

uint32_t LxPosEng::SetFixStatus(const LxPeFixReport* report) {
    return static_cast<uint32_t>(reqSm_.SetFixStatus(report, 1));
}

// ---- NV store and files

LxNvMemLinks LxPosEng::NvLinks() {
    LxNvMemLinks links;
    links.time = &timeManager_;
    links.hub = &hub_;
    links.pos = &hub_.GetPosMgr();
    links.alm = &hub_.GetAlmMgr();
    links.iono = &hub_.GetIonoMgr();
    links.utc = &hub_.GetUtcMgr();
    links.osc = &oscMgr_;
    links.xeo = &xeoMgr_;
    links.clkCal = &clkCal_;
    links.health = &svHealth_;
    links.integrity = &rtiReq_;
    links.icBias = &icBias_;
    links.msmt = &msmtNv_;
    links.storage = callbacks_;
    links.defaultOscUnc = kDefaultOscUnc;
    return links;
}

void LxPosEng::MsmtNvView::ReadNvRecord(SysLogEntry& entry) {
    if (entry.GetType() == LxPeDopplerList::kType) {
        LxPeDopplerList list;
        if (list.FromSlog(entry) != 0) {
            msmt_->SetStoredDopplerList(list);
        }
        return;
    }
    LxPeSignalEnv env;
    if (env.FromSlog(entry) != 0) {
        msmt_->SetSignalEnv(env);
    }
}

void LxPosEng::MsmtNvView::WriteNvRecords(LxSlogSink* destination) {
    msmt_->CurrentDopplerList().ToSlog(destination, 0);
    msmt_->SignalEnv().ToSlog(destination, 0);
}

void LxPosEng::WriteNvMem() {
    nvMem_.Write();
}

uint32_t LxPosEng::ReadNvMem() {
    lxpe_Log(kZoneCall, " Start reading NVRAM ...\n");
    const uint32_t fed = nvMem_.StartRead();
    lxpe_Log(kZoneCall, " NVRAM reading complete.\n");
    return fed;
}

uint32_t LxPosEng::ReadXeoFile() {
    if (!timeManager_.IsTimeKnown() || xeoReading_ != 0) {
        return 0;
    }
    if (settings_ != nullptr && (settings_->GetAsstFlags() & 0x2000) != 0) {
        lxpe_Log(kZoneCall, "Xeo file is ignored\n");
        return 0;
    }
    xeoReading_ = 1;
    lxpe_Log(kZoneCall, " Start reading Xeo ...\n");
    LxPeGpsTimeMs now;
    timeManager_.LmsToGps(timeManager_.GetCurrentLms(), &now);
    const uint32_t nowS = static_cast<uint32_t>(now.week) * 604800u + now.msOfWeek / 1000u;
    LxPeXeoResetLinks resetLinks;
    resetLinks.nv = &nvMem_;
    uint32_t bytes = 0;
    uint8_t ok = 0;
    {
        LxPeXeoFileReader reader(&xeoMgr_, nowS, &clkCal_, &hub_, callbacks_, resetLinks);
        if (callbacks_ != nullptr) {
            callbacks_->OnXeoFileRead(&reader);
        }
        reader.Apply();
        ok = reader.IsOk() ? 1 : 0;
        bytes = ok != 0 ? reader.GetBytesFed() : 0;
    }
    lxpe_Log(kZoneCall, " Xeo reading complete %d.%lu\n", ok, static_cast<unsigned long>(bytes));
    xeoReading_ = 0;
    return bytes;
}

void LxPosEng::Startup() {
    // The PFM sentence's STO and XEO characters say whether the reads
    // brought anything.
    if (reload_ == 0) {
        reqSm_.PfmStats().SetStoStatus(ReadNvMem() != 0);
    }
    if (timeManager_.IsTimeKnown() && startupReadsDone_ == 0) {
        reqSm_.PfmStats().SetXeoStatus(ReadXeoFile() != 0);
        startupReadsDone_ = 1;
    }
    StartupEvent(0);
}

// The start-up statistics classify the start from what the engine holds and
// time when the time, position, CNTIN and each ephemeris came.
void LxPosEng::StartupEvent(uint32_t event) {
    hub_.GetStartupStats().OnEvent(event);
}

// ---- chip

void LxPosEng::ChipData(const uint8_t* bytes, uint32_t length) {
    chipDataSeen_ = 1;
    reqSm_.PassToMe(bytes, length);
}

const char* LxPosEng::StageName() const {
    if (chipStarted_ != 0) {
        return "normal operation";
    }
    return chipDataSeen_ != 0 ? "initialization" : "HAL init";
}

// The engine's run times for the platform statistics: inside a run from
// its start to its end, outside it from one end to the next start.
void LxPosEng::SetPumpTicks(uint32_t startTick, uint32_t endTick) {
    LxPePfmStats& stats = reqSm_.PfmStats();
    stats.OnRunStart(startTick);
    stats.OnRunEnd(endTick);
}

void LxPosEng::AsicStarted(uint32_t chipMs, uint8_t nvRamValid, uint32_t nvFirst, uint32_t nvSecond,
                           uint8_t rtcValid, double rtcTime) {
    chipStarted_ = 1;
    reqSm_.PfmStats().SetRtcStatus(rtcValid != 0);
    lxpe_Log(kZoneCall, "LxPosEng::AsicStarted(%lu, NvRam %s, %lu, %lu, RTC %s, %f)\n", chipMs,
             nvRamValid != 0 ? "Valid" : "Invalid", nvFirst, nvSecond,
             rtcValid != 0 ? "Valid" : "Invalid", rtcTime);
    // The chip's RTC and the NVRAM words it kept through standby give the
    // time manager the time since the NV store's time record was written.
    const uint32_t nvWords[2] = {nvFirst, nvSecond};
    timeManager_.OnMeStart(chipMs, nvWords, nvRamValid != 0 && rtcValid != 0 ? 1 : 0, rtcTime);
    Startup();
    reqSm_.Queue().PostFifo(ME2PE_ME_IS_ON, 0);
}

// ---- navigation data and SYNC_IN from the measurement engine

void LxPosEng::SetSubFrame(const LxMeSubFrame& subframe) {
    // A factory test runs on a fixed signal whose navigation data must not
    // move the receiver's time.
    if (!reqSm_.IsFactoryTestActive()) {
        timeManager_.OnSubframe(subframe);
    }
    // The hub decodes the ephemeris, almanac, ionosphere and UTC words.
    hub_.OnSubFrame(subframe);
    reqSm_.PfmStats().OnSubframe(subframe);
    selfTest_.OnGpsSubframe(subframe);
    if (timeManager_.IsTimeKnown() && startupReadsDone_ == 0) {
        Startup();
    }
}

void LxPosEng::SetSbasMsg(const LxMeSbasMsg& message) {
    FeedSbasMgr(message);
    selfTest_.OnSbasMessage(message);
}

void LxPosEng::SetGlnsString(const LxMeTmDecodeInfo& string) {
    LxPeGlnsString glns;
    glns.svId = string.value0;
    glns.fcn = static_cast<int8_t>(string.value1);
    glns.flags = string.value2;
    glns.todMs = string.value3;
    glns.counter = string.value4;
    std::memcpy(glns.words, string.values, sizeof(glns.words));
    glns.lmsS = string.timeS;
    lxpe_Log(kZoneGlns, "Glonass string SvId:%d FCN:%d  Num:%d\n", glns.svId, glns.fcn,
             static_cast<int>(glns.StringNumber()));
    // The slot map first: the GLONASS time takes only strings of channels
    // it holds healthy.
    const bool channelOk = FeedGlnsSlotMap(glns);
    timeManager_.OnGlnsString(glns);
    if (channelOk) {
        FeedGlnsString(glns);
    }
    selfTest_.OnGlnsString(glns.svId, glns.flags, glns.todMs, glns.counter, glns.words, msmtMgr_);
    if (timeManager_.IsTimeKnown() && startupReadsDone_ == 0) {
        Startup();
    }
}

void LxPosEng::SetLtsBit(const LxMeMsmtFlags& bits) {
    // The record: SV id, the epoch count of the first bit (ms), the number of
    // bits and the bits themselves, most significant first, in two words.
    // A factory test's fixed signal tells no time; a block longer than the
    // two words or an id beyond any satellite is no block of bits.
    if (reqSm_.IsFactoryTestActive() || bits.value2 > 64 || bits.value0 > 255) {
        return;
    }
    uint32_t words[2];
    std::memcpy(words, bits.bytes, sizeof(words));
    hub_.GetLtsMgr().Bit(static_cast<uint8_t>(bits.value0), words, bits.value2, bits.value1);
}

void LxPosEng::OnSyncInStatus(uint32_t status, uint32_t timeLow, uint32_t timeHigh) {
    const uint64_t bits = (static_cast<uint64_t>(timeHigh) << 32) | timeLow;
    double pulseMs = 0.0;
    std::memcpy(&pulseMs, &bits, sizeof(pulseMs));
    reqSm_.Bag().SetSyncinEvent(static_cast<int32_t>(status), pulseMs);
}

void LxPosEng::AsicStopped() {
    lxpe_Log(kZoneCall, "LxPosEng::AsicStopped()\n");
    reqSm_.Queue().PostFifo(ME2PE_ME_IS_OFF, 0);
}

void LxPosEng::SendToAsic(const uint8_t* bytes, int16_t length) {
    if (callbacks_ != nullptr && bytes != nullptr && length > 0) {
        callbacks_->SendToAsic(bytes, static_cast<uint16_t>(length));
    }
}

void LxPosEng::SendBinaryOut(const uint8_t* bytes, int16_t length) {
    if (callbacks_ != nullptr && bytes != nullptr && length > 0) {
        callbacks_->BinaryOut(bytes, static_cast<uint16_t>(length));
    }
}

void LxPosEng::ChipCommunicationFailure() {
    SetDeathCause(kCauseChipFailure);
    reqSm_.AbortAll();
}

void LxPosEng::ChipMismatch() {
    SetDeathCause(kCauseChipMismatch);
    reqSm_.AbortAll();
}

void LxPosEng::FreqUpdate(uint32_t code) {
    if (callbacks_ != nullptr) {
        callbacks_->OnFreqUpdate(code);
    }
}

void LxPosEng::SetMeCaps(const LxMeCaps& caps) {
    LxMeCapsRecord record;
    record.caps = caps;
    record.ToSlog(nullptr, 0);
    LxSet96 usable;
    struct Range {
        uint16_t bit;
        uint32_t first;
        uint32_t last;
    };
    static constexpr Range kRanges[] = {{1, 1, 32}, {2, 33, 51}, {4, 52, 65}, {8, 66, 70}};
    for (const Range& r : kRanges) {
        if ((caps.constellationMask & r.bit) == 0) {
            continue;
        }
        for (uint32_t sv = r.first; sv <= r.last; ++sv) {
            usable.Add(sv);
        }
    }
    if (settings_ == nullptr) {
        return;
    }
    if ((caps.constellationMask & 4) != 0) {
        float table[LxSettings::kGlonassChannels] = {};
        float common = 0.0f;
        if (!settings_->GetExtGlnsBias(table, &common)) {
            // The chip's own table stands in for a missing external one.
            settings_->SetExtGlnsBias(caps.icBias, caps.commonBias);
        }
    }
    settings_->SetUsableSvs(usable);
    // The range-aiding generator takes its candidates from the hub's set:
    // the chip's satellites, known only now.
    hub_.GetSvSet() = usable;
    rangeAid_.RebuildCandidates();
    settings_->SetMeChannelCount(caps.channelCount);
    settings_->SetOnChipPositioning(caps.onChipPositioning);
}

uint32_t LxPosEng::PeCheck(LxMeMsmtSet* set) {
    uint32_t word = 0;
    uint32_t good = 0;
    const double offsetDb = settings_ != nullptr ? settings_->GetSignalOffsetDb() : 0.0;
    for (uint32_t i = 0; i < LxMeMsmtSet::kMaxMeas; ++i) {
        LxMeSigMeas& m = set->meas[i];
        if (m.svId == kNoSvId) {
            break;
        }
        uint32_t flags = m.statusFlags.GetWord(0);
        if ((flags & 0x2000) != 0) {
            continue;
        }
        if ((flags & 0x4000) != 0 && (flags & 0x200) == 0) {
            flags |= 0x200;
            m.statusFlags.SetWord(0, flags);
            m.signalStrengthDbm = static_cast<float>(m.rawSignalLevel - 174.0 + offsetDb);
        } else if ((flags & 0x4200) == 0) {
            LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
        }
        word |= 1;
        if (m.svId >= 1 && m.svId <= 32 && m.trackingState == 1 && (flags & 0x312) == 0x312 &&
            m.signalStrengthDbm >= -142.0f) {
            ++good;
        }
        // Asked first: one line for every measurement of every epoch.
        if (LxUtils::IsLogEnabled(kZoneMeas)) {
            const double sigma = m.dopplerSigma * 1e9;
            lxpe_Log(kZoneMeas, "SATMEAS: <%02d[%f %f]>\n", m.svId, m.doppler * 1e9,
                     m.dopplerSigma < 1.7976931348623156e299 ? sigma : 9999999.0);
        }
    }
    if (set->rfValue + 100 < set->measValue) {
        word |= 2;
    }
    if (set->rValue != 0) {
        word |= 4;
    }
    if (set->measValue != 0) {
        word |= 8;
    }
    if (good < 6) {
        word |= 16;
    }
    if (good > 6) {
        word += 32;
    }
    lxpe_Log(kZoneCall, "PMM::peCheck 0x%x  s/r/rf/meas %hd/%hd/%hd/%hd pwr %d count %u\n", word,
             set->sValue, set->rValue, set->rfValue, set->measValue,
             static_cast<int32_t>(set->pwrValue), good);
    checkWord_ = word;
    return word;
}

// The set's header is the chip's power record of the epoch: three on-times,
// the off-time and the period (ms), then the power (mW).
LxMeMsmtSetInfo LxPosEng::PowerRecordOf(const LxMeMsmtSet& set) {
    LxMeMsmtSetInfo info;
    info.values[0] = static_cast<uint16_t>(set.rfValue);
    info.values[1] = static_cast<uint16_t>(set.rValue);
    info.values[2] = static_cast<uint16_t>(set.value);
    info.values[3] = static_cast<uint16_t>(set.sValue);
    info.values[4] = static_cast<uint16_t>(set.measValue);
    std::memcpy(&info.word, &set.pwrValue, sizeof(info.word));
    return info;
}

void LxPosEng::SetMeasurements(LxMeMsmtSet* set) {
    if (set == nullptr) {
        return;
    }
    if (timeManager_.IsTimeKnown() && startupReadsDone_ == 0) {
        Startup();
    }
    PeCheck(set);
    if (reload_ == 0) {
        // The epoch's measurements in the serial log, for a run to be
        // examined from its log.
        set->ToSlog(nullptr, 0);
    }
    timeManager_.SetCurrentAsicLms(set->lms);
    if (haveLms_ == 0) {
        reqSm_.Bag().OnFirstLms(set->lms);
    }
    haveLms_ = 1;
    if (timeManager_.IsTimeKnown()) {
        LxPeGpsTimeMs gps;
        timeManager_.LmsToGps(set->lms, &gps);
        lastGpsTime_.valid = 1;
        lastGpsTime_.week = gps.week;
        lastGpsTime_.msOfWeek = gps.msOfWeek;
        LxUtils* utils = LxUtils::Instance();
        lastGpsTime_.tickMs = utils != nullptr ? utils->GetTickMs() : 0;
    }
    // The request rate of the measurement manager follows the CPU-usage mode.
    lastMsmtRate_ = cpuUsageMode_ >= 1 && cpuUsageMode_ <= 9 ? cpuUsageMode_
                    : cpuUsageMode_ == 10                    ? 32
                                                             : 1;
    const LxMeMsmtSetInfo power = PowerRecordOf(*set);
    msmtMgr_.SetMsmtSet(*set, lastMsmtRate_, &power);
    if (reload_ == 0) {
        selfTest_.OnMeasurements(msmtMgr_);
    }
    if (cpuUsageMode_ != 0) {
        // The epoch's parameter byte is the check word of this set: its low
        // nibble tells the power-mode manager whether the chip is duty-cycled
        // (on-time shorter than the period), bits 4 and 5 how many
        // measurements were good.
        reqSm_.NewMeasurement(static_cast<uint8_t>(checkWord_));
    }
    if (timeManager_.IsTimeKnown() && startupReadsDone_ == 0) {
        Startup();
    }
}

// ---- NMEA pull contexts

int32_t LxPosEng::AllocateNmeaContext(const LxPeFixReport* report) {
    return nmea_.Allocate(report);
}

int32_t LxPosEng::HasNextNmeaSentence(int32_t context) {
    return nmea_.HasNext(context);
}

int32_t LxPosEng::GetNextNmeaSentence(int32_t context, char* buffer, uint32_t size) {
    return nmea_.GetNext(context, buffer, size);
}

void LxPosEng::FreeNmeaContext(int32_t context) {
    nmea_.Free(context);
}

// ---- stored assistance kept for a reload

bool LxPosEng::GetEphRecord(uint16_t sv, LxAsstEphRecord* out) const {
    if (sv < 1 || sv > 32 || ephSvs_.IsNotMember(sv) != 0 || out == nullptr) {
        return false;
    }
    *out = ephs_[sv - 1];
    return true;
}

bool LxPosEng::GetAlmRecord(uint16_t sv, LxAsstAlmRecord* out) const {
    if (sv < 1 || sv > 32 || almSvs_.IsNotMember(sv) != 0 || out == nullptr) {
        return false;
    }
    *out = alms_[sv - 1];
    return true;
}

// ---- the request state machine's links over the members

bool LxPosEng::GetCurrentLms(uint32_t* lms) {
    if (haveLms_ == 0) {
        return false;
    }
    *lms = timeManager_.GetCurrentLms();
    return true;
}

bool LxPosEng::GetChipStartLms(uint32_t* lms) {
    // Before the chip's report the time manager may hold a count of an
    // earlier run, read back with its time record.
    const uint32_t now = timeManager_.GetCurrentLms();
    if (chipStarted_ == 0 || now == LxPeTimeManager::kNoTime) {
        return false;
    }
    *lms = now;
    return true;
}

bool LxPosEng::HasTime() {
    return timeManager_.IsTimeKnown();
}

void LxPosEng::ApplyGpsTime(uint16_t week, uint32_t msOfWeek, uint32_t uncertaintyMs) {
    timeManager_.SetAsstTimeApi(msOfWeek, week, uncertaintyMs);
}

void LxPosEng::UtcDateToGps(const LxCalendarTime& date, uint64_t extraMs, uint16_t* week,
                            uint32_t* msOfWeek) {
    LxPeUtcDate utc;
    utc.year = date.year;
    utc.month = date.month;
    utc.day = date.day;
    utc.hour = date.hour;
    utc.minute = date.minute;
    utc.second = date.second;
    LxPeGpsTimeMs gps;
    timeManager_.UtcDateToGps(utc, &gps);
    uint64_t ms = static_cast<uint64_t>(gps.msOfWeek) + extraMs;
    uint32_t w = gps.week;
    w += static_cast<uint32_t>(ms / LxReqSm::kWeekMs);
    *week = static_cast<uint16_t>(w);
    *msOfWeek = static_cast<uint32_t>(ms % LxReqSm::kWeekMs);
}

void LxPosEng::SetPreciseTime(const LxPreciseTime& time, uint32_t) {
    timeManager_.SetAsstTimeApi(time.msOfWeek, time.week, 1);
}

void LxPosEng::ApplyAsst(LxPeAsstItem item, const LxPeReqStack& block) {
    ApplyAsstToHub(item, block);
    // The broadcast records are also kept for a reload so that the next
    // position engine gets them back.
    if (item == LxPeAsstItem::kGpsEph) {
        const uint32_t sv = (block.eph.words[0] & 0xFFFF) + 1;
        if (sv >= 1 && sv <= 32) {
            ephs_[sv - 1] = block.eph;
            ephSvs_.Add(sv);
        }
    } else if (item == LxPeAsstItem::kGpsAlm) {
        const uint32_t sv = block.alm.bytes[0] + 1u;
        if (sv >= 1 && sv <= 32) {
            alms_[sv - 1] = block.alm;
            almSvs_.Add(sv);
        }
    }
}

uint32_t LxPosEng::GetOscOff(double* offset, double* uncertainty) {
    return oscMgr_.GetOscOff(offset, uncertainty);
}

void LxPosEng::SetOscOff(uint32_t, double offset, double uncertainty) {
    oscMgr_.SetOscOff(offset, uncertainty, 0);
}

void LxPosEng::OnTimeKnown() {
    if (startupReadsDone_ == 0 && chipStarted_ != 0) {
        Startup();
    }
    // Ephemerides assisted before the time came without their week.
    hub_.FillMissingWeeks();
    DateAsstHeldWithoutTime();
}

// A UTC model given while the receiver slept is applied at the wake, before
// the time that came with it waits for the chip's first count: it is dated
// now, as its first subframe after the time would date it.
void LxPosEng::DateAsstHeldWithoutTime() {
    hub_.GetUtcMgr().DateHeldModel();
}

void LxPosEng::RunFilter(bool withKf, LxPeFixReport* report) {
    report->Clear();
    uint32_t lms = 0;
    if (GetCurrentLms(&lms)) {
        report->lms = lms;
    }
    fixStatus_.SetSIGMeasuement(msmtMgr_);
    if (withKf) {
        Kf()->SetMsmt();
        FeedFixStatus(report);
    }
}

void LxPosEng::KfSetRequestParams(int32_t accuracyMask, int32_t responseTimeMs, bool rareFix) {
    LxPeCommonReqParms params;
    params.accuracyMaskM = static_cast<uint16_t>(accuracyMask < 0 ? 0 : accuracyMask);
    params.responseTimeS = static_cast<uint16_t>(responseTimeMs < 0 ? 0 : responseTimeMs / 1000);
    params.rareFixMode = rareFix ? 1 : 0;
    Kf()->SetRequestParams(params);
}

void LxPosEng::KfInitSKF() {
    Kf()->InitSKF();
}

bool LxPosEng::LmsToGps(uint32_t lms, uint32_t* msOfWeek, uint32_t* subMsUs,
                        uint32_t* uncertaintyField) {
    if (!timeManager_.IsTimeKnown()) {
        return false;
    }
    LxPeGpsTimeMs gps;
    timeManager_.LmsToCorrectedGps(lms, &gps);
    *msOfWeek = gps.msOfWeek;
    *subMsUs = gps.usOfMs;
    *uncertaintyField = gps.uncUs;
    return true;
}

// A valid fix: its LMS for the on-chip positioning test. (Making each valid
// fix the reference position, at 100 m, made the daemon's hot starts land
// further off; the reference position stays with its own sources.)
void LxPosEng::OnFixReport(const LxPeFixReport& report) {
    if (report.fixValid == 0) {
        return;
    }
    lastValidFixLms_ = report.lms != 0 ? report.lms : 1;
}

bool LxPosEng::InitialTimeWasWrong() {
    if (!timeManager_.NeedReset()) {
        return false;
    }
    if (settings_ != nullptr &&
        (settings_->GetPlatformSpecificFlag() & LxSettings::kPsfRecoverJobs) != 0) {
        resetRequest_ = 1;
    }
    return true;
}

void LxPosEng::TimeStandby() {
    if (timeManager_.IsTimeKnown()) {
        timeManager_.RebaseToCurrentLms();
    }
}

void LxPosEng::FactoryTestHook() {
    if (settings_ != nullptr) {
        settings_->SetOptionFlag();
    }
}

bool LxPosEng::OnChipPositioningPossible() {
    // The fix status's check counter: whole seconds since the last valid fix.
    constexpr uint32_t kMaxCheckCount = 9;
    constexpr uint32_t kMinSvs = 7;
    constexpr uint32_t kOnChipKinds = (1u << LX_REQ_GEOFENCE) | (1u << LX_REQ_BREADCRUMB);
    if (settings_ == nullptr || settings_->GetOnChipPositioning() == 0) {
        return false;
    }
    if (fixStatus_.Report().fixValid == 0 || lastValidFixLms_ == 0) {
        return false;
    }
    uint32_t lms = 0;
    if (!timeManager_.IsTimeKnown() || !GetCurrentLms(&lms) ||
        (!timeManager_.IsGpsValid() && !timeManager_.IsGlnsValid())) {
        return false;
    }
    if ((lms - lastValidFixLms_) / 1000 > kMaxCheckCount) {
        return false;
    }
    const uint32_t kinds = reqSm_.Bag().ActiveKinds();
    if (kinds == 0 || (kinds & ~kOnChipKinds) != 0) {
        return false;
    }
    LxPeAsstPosLla reference;
    if (hub_.GetPosMgr().GetPosIfValid(&reference) == 0) {
        return false;
    }
    uint32_t listed = 0;
    uint32_t usable = 0;
    for (uint32_t sv = 1; sv <= 32; ++sv) {
        LxGpsEphRaw raw;
        uint32_t source = 0;
        if (hub_.GetGpsEphMgr().GetEph(sv, &raw, &source) == 0) {
            continue;
        }
        ++listed;
        LxPeSatState state;
        if (satPos_.IsEphValid(sv) && satPos_.GetSatPos(sv, lms, nullptr, nullptr, &state)) {
            ++usable;
        }
    }
    return listed >= kMinSvs && usable > kMinSvs - 1;
}

void LxPosEng::GetSelectionCounts(uint32_t* ephGood, uint32_t* selEph) {
    *ephGood = 0;
    *selEph = 0;
}

void LxPosEng::InjectEmptyEpoch(uint32_t lms) {
    LxMeMsmtSet set;
    set.lms = lms;
    SetMeasurements(&set);
}

// ---- the assistance hub and the navigation filter over the members

void LxPosEng::SkfNeighbours::ClearSvBits(uint16_t svId, uint32_t bits) {
    LxPeKfSvTrack* record = owner_->Kf()->SvRecord(svId);
    if (record != nullptr) {
        record->status &= ~bits;
    }
    if (svId >= 1 && svId <= LxPeMsmtMgr::kSvIds) {
        owner_->msmtMgr_.GetSvMsmtRec(svId)->status &= ~bits;
    }
}

LxPeAsstMgrLinks LxPosEng::HubLinks() {
    LxPeAsstMgrLinks links;
    links.kf = Kf();
    links.rangeAid = &rangeAid_;
    links.satPos = &satPos_;
    links.xeo = &xeoMgr_;
    links.clkCal = &clkCal_;
    links.health = &svHealth_;
    links.waas = &waas_;
    links.glnEph = &glnEph_;
    links.glnSvStatus = &glnSvStatus_;
    links.osc = &oscMgr_;
    return links;
}

LxPeKfLinks LxPosEng::KfLinks() {
    LxPeKfLinks links;
    links.settings = settings_;
    links.time = &timeManager_;
    links.nv = &nvMem_;
    links.icBias = &icBias_;
    links.asstPos = &hub_.GetPosMgr();
    links.rangeAid = &rangeAid_;
    links.msmt = &msmtMgr_;
    links.fixOut = this;
    links.hub = &hub_;
    links.satPos = &satPos_;
    links.satAid = &rangeAid_.GetList();
    links.terrain = &terrain_;
    links.zrh = &zrh_;
    links.firstFix = &firstFix_;
    links.firstFixAltAid = &firstFixAltAid_;
    links.firstFixRefPos = &firstFixRefPos_;
    links.seqSkf = &seqSkf_;
    links.kfP = &seqSkf_.Cov();
    links.raim = &raim_;
    links.qaMsmt = &msmtMgr_;
    links.lsPos = &lsq_;
    links.aid = &kfAid_;
    // ==== begin wout
    links.measEng = parts_.measEng;
    // ==== end wout
    // ==== begin wdr
    links.dr = &dr_;
    links.tsDr = &drLink_;
    // ==== end wdr
    // ==== begin wasst
    links.osc = &oscMgr_;
    // ==== end wasst
    // ==== begin w40
    // ==== end w40
    return links;
}

void LxPosEng::ApplyAsstToHub(LxPeAsstItem item, const LxPeReqStack& block) {
    switch (item) {
        case LxPeAsstItem::kGpsEph: {
            LxGpsEphRaw raw;
            static_assert(sizeof(raw) == sizeof(block.eph.words));
            std::memcpy(&raw, block.eph.words, sizeof(raw));
            if (raw.svIndex > 31) {
                lxpe_Log(kZoneError, "Assisted ephemeris for SV index %u refused\n",
                         static_cast<unsigned>(raw.svIndex));
                return;
            }
            // The record carries no week: the current one, or the week filled
            // in once the time is known.
            uint32_t week = 0;
            if (timeManager_.IsTimeKnown()) {
                LxPeGpsTimeMs now;
                timeManager_.LmsToGps(timeManager_.GetCurrentLms(), &now);
                week = now.week;
            }
            hub_.GetGpsEphMgr().SetEph(raw, week);
            if (week == 0) {
                hub_.FillMissingWeeks();
            }
            break;
        }
        case LxPeAsstItem::kIono: {
            int8_t params[8];
            std::memcpy(params, block.iono.bytes, sizeof(params));
            hub_.GetIonoMgr().SetFromHost(params);
            break;
        }
        case LxPeAsstItem::kUtc: {
            hub_.GetUtcMgr().SetAsstUtc(FromHostUtc(block.utc), nullptr);
            break;
        }
        case LxPeAsstItem::kPosition: {
            LxPeAsstPosLla lla;
            lla.latDeg = block.pos.latitudeDeg;
            lla.lonDeg = block.pos.longitudeDeg;
            lla.altM = block.pos.altitudeM;
            lla.horizontalUncM = block.pos.horizontalAccuracyM;
            lla.verticalUncM = block.pos.verticalAccuracyM;
            hub_.GetPosMgr().SetPos(lla, LxPeAsstPosMgr::FROM_AGPS, LxPeAsstPosMgr::STATIC, nullptr,
                                    nullptr, false);
            break;
        }
        case LxPeAsstItem::kIntegrity:
            ApplyIntegrity(block);
            break;
        case LxPeAsstItem::kGpsAlm:
            ApplyAsstGpsAlm(block.alm);
            break;
        case LxPeAsstItem::kGlnsAlm:
            ApplyAsstGlnsAlm(block.glnsAlm);
            break;
        case LxPeAsstItem::kGlnsEph:
            ApplyAsstGlnsEph(block.glnsEph);
            break;
        case LxPeAsstItem::kGlnsUtc:
            ApplyAsstGlnsTime(block.glnsUtc);
            break;
        case LxPeAsstItem::kAcquisition:
            ApplyAsstAcq(block.acq);
            break;
        case LxPeAsstItem::kExternalFix:
            ApplyAsstExternalFix(block.fix);
            break;
    }
}

void LxPosEng::SetPosition(const LxPePosSolution& fix) {
    lastKfFix_ = fix;
    ++kfFixCount_;
    fixStatus_.SetPosition(fix);
}

void LxPosEng::FeedFixStatus(LxPeFixReport* report) {
    const uint32_t lms = report->lms;
    *report = fixStatus_.Report();
    if (report->lms == 0) {
        report->lms = lms;
    }
}
