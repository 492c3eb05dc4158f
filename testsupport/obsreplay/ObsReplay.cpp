/*
 * Runs the positioning engine on observations from a file in place of a receiver and collects the
 * sentences, fixes and stop codes it produces. Begin puts its own measurement engine into the
 * parts factory, creates the engine, starts a periodic request and hands over the assistance. Each
 * epoch then becomes a measurement set whose time also sets the clock the engine reads, and the
 * engine is ticked by hand. The engine's callbacks find their state through one global session, so
 * only one replay can run at a time. End must run before another Begin; the destructor sees to it.
 */
#include "testsupport/obsreplay/ObsReplay.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/assistance/LxPeEph.h"
#include "engine/frame/LxEngine.h"
#include "engine/frame/LxMePeIfTypes.h"
#include "engine/frame/LxMeasEng.h"
#include "engine/frame/LxPeGeodesy.h"
#include "engine/frame/LxPeIf.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeFixReport.h"
#include "engine/requests/LxPosEng.h"

namespace testsupport {

namespace {

constexpr double kPi = 3.1415926535898;  // as the navigation message defines it
constexpr double kLightMps = 299792458.0;
constexpr double kL1Hz = 1575.42e6;
constexpr uint32_t kFirstLms = kObsReplayFirstLms;
constexpr uint32_t kHostTickMs = 10;
// The code-phase and Doppler uncertainties given to each measurement.
constexpr double kPrSigmaM = 3.0;
constexpr double kDopplerSigmaHz = 0.5;
// Used when the file gives no signal strength for a satellite.
constexpr float kDefaultCn0DbHz = 45.0f;
constexpr uint32_t kMeasFlags =
    (1u << LxMeSigMeas::kCodePeakValid) | (1u << LxMeSigMeas::kBitSynced) |
    (1u << LxMeSigMeas::kBitUsableForTiming) | (1u << LxMeSigMeas::kFrameSynced) |
    (1u << LxMeSigMeas::kSystemTimeValid) | (1u << LxMeSigMeas::kEpochCountValid) |
    (1u << LxMeSigMeas::kSignalStrengthValid);

// Gives the integer whose unit is 2^exponent, rounded to the nearest: 10.5 with exponent -5 is
// 10.5 * 32 = 336, and 7200 with exponent 4 is 7200 / 16 = 450.
int32_t Scaled(double value, int exponent) {
    return static_cast<int32_t>(std::llround(std::ldexp(value, -exponent)));
}
uint32_t ScaledU(double value, int exponent) {
    return static_cast<uint32_t>(std::llround(std::ldexp(value, -exponent)));
}
// The navigation message sends angles in semicircles: a quarter turn is 0.5, which with exponent
// -31 becomes 1073741824.
int32_t Semi(double radians, int exponent) {
    return Scaled(radians / kPi, exponent);
}

// The first bound that is not below the accuracy decides: 2.0 m gives 0, 3.0 m gives 1. Anything
// beyond the last bound gives 15.
uint32_t UraIndex(double accuracyM) {
    static constexpr double kMeters[15] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                                           96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};
    for (uint32_t i = 0; i < 15; ++i) {
        if (accuracyM <= kMeters[i]) {
            return i;
        }
    }
    return 15;
}

// The measurement engine as the request machine drives it: it only notes
// that the receiver was switched on; the epochs come from the file.
class FileMeasEng : public LxMeasEng {
  public:
    void TurnAsicOn() override { on = true; }
    bool on = false;
};

}  // namespace

// The state of one replay. obs and result belong to the caller and must last until End; peIf,
// posEng and engine are borrowed from or made by the engine side and are used only while it lives.
struct ObsReplaySession::Session {
    FileMeasEng me;
    LxPeIf* peIf = nullptr;
    LxPosEng* posEng = nullptr;
    LxEngine* engine = nullptr;
    uint32_t nowMs = 0;
    std::vector<LxPeFixReport> reports;
    ObsReplayResult* result = nullptr;
    // The factory found at Begin, put back by End; it may be null.
    LxPosEngPartsFactory previous = nullptr;
    const RinexObsFile* obs = nullptr;
    bool keepOutput = true;
    LxMeMsmtSet set;
    std::function<std::vector<LxMeSubFrame>(size_t)> subframesAt;
};

namespace {

// The callbacks use this without a check, so it is set before the engine is created and cleared
// only after the engine is destroyed.
ObsReplaySession::Session* g_session = nullptr;

// The earlier factory goes first, so that its parts are kept except for the measurement engine,
// which is replaced after it. Where it names no separate measurement interface, the position
// engine itself takes the measurements.
void BuildParts(LxPosEng* posEng, uint8_t reload, LxPosEngParts* parts) {
    if (g_session->previous != nullptr) {
        g_session->previous(posEng, reload, parts);
    }
    parts->measEng = &g_session->me;
    g_session->posEng = posEng;
    g_session->peIf = parts->peIf != nullptr ? parts->peIf : posEng;
}

int16_t OnStart(LxEngine*, LxSettings*) {
    return 0;
}
void OnStop(LxEngine*, uint32_t code, const char*) {
    // A noted stop also ends the replay: Feed and FeedRecords refuse further epochs once this list
    // is not empty.
    g_session->result->stops.push_back(code);
}
// The engine's time moves only when the session moves it, so its timers depend on the epochs in
// the file and not on how fast the replay runs.
uint32_t GetTimeMs(LxEngine*) {
    return g_session->nowMs;
}
void OnFixStatus(LxEngine*, const LxFixStatus* status) {
    if (status == nullptr) {
        return;
    }
    ++g_session->result->hostFixStatuses;
    // The status is read through the layout of LxPeFixReport, so the two must agree as far as
    // fixValid.
    if (reinterpret_cast<const LxPeFixReport*>(status)->fixValid != 0) {
        ++g_session->result->hostValidFixStatuses;
    }
}
// The text is only counted here; the sentences in the result are produced from the reports in
// DrainReports.
void OnNmea(LxRequest*, const char* text, int16_t length) {
    if (text != nullptr && length > 0) {
        ++g_session->result->callbackSentences;
        g_session->result->callbackBytes += static_cast<uint64_t>(length);
    }
}
void OnResponse(LxRequest*, const LxPeFixReport* report) {
    if (report != nullptr && g_session->keepOutput) {
        // The report is copied and worked off after the tick. With keepOutput off none is stored,
        // and the result then holds neither sentences nor fixes.
        g_session->reports.push_back(*report);
    }
}

// The sentences and the fix of each report the request answered with.
void DrainReports(uint32_t epochIndex) {
    ObsReplaySession::Session& s = *g_session;
    if (s.reports.empty()) {
        return;
    }
    std::vector<LxPeFixReport> reports;
    // The list is emptied before the engine is called again, so a report that arrives meanwhile
    // waits for the next drain and does not disturb the loop.
    reports.swap(s.reports);
    for (const LxPeFixReport& report : reports) {
        const int32_t context = s.engine->AllocateNmeaContext(&report);
        // Without a context the report gives no sentences, but its fix is still recorded below.
        if (context != 0) {
            char sentence[256];
            // A step with nothing to say (no satellites in view for a GSV
            // page) gives an empty text; the sentences after it still follow.
            constexpr int kMostSteps = 64;
            for (int step = 0; step < kMostSteps && s.engine->HasNextNmeaSentence(context) != 0;
                 ++step) {
                const int32_t n =
                    s.engine->GetNextNmeaSentence(context, sentence, sizeof(sentence));
                if (n < 0) {
                    break;
                }
                if (n > 0) {
                    s.result->nmea.emplace_back(sentence, static_cast<size_t>(n));
                }
            }
            s.engine->FreeNmeaContext(context);
        }
        // A report without a valid fix has had its sentences written by now; only the fix is left
        // out.
        if (report.fixValid == 0) {
            continue;
        }
        ObsReplayFix fix;
        fix.gpsWeek = report.gpsTime.week;
        fix.towS = report.gpsTime.msOfWeek / 1000.0 + report.gpsTime.usOfMs * 1e-6;
        fix.lla[0] = report.latitudeDeg;
        fix.lla[1] = report.longitudeDeg;
        fix.lla[2] = report.altitudeM;
        LxPeEcef e;
        lxpe_LlaToEcef(&e, LxPeLla{report.latitudeDeg, report.longitudeDeg, report.altitudeM});
        fix.ecef[0] = e.x;
        fix.ecef[1] = e.y;
        fix.ecef[2] = e.z;
        fix.accuracyM = report.estimatedAccuracyM;
        fix.epochIndex = epochIndex;
        s.result->fixes.push_back(fix);
    }
}

void FeedAssistance(LxEngine* engine, const RinexObsFile& obs, const RinexNavFile& nav,
                    const ObsReplayOptions& options) {
    const RinexEpoch& first = obs.epochs.front();
    LxAsstTimeRecord time{};
    time.week = static_cast<uint16_t>(first.gpsWeek);
    // The time is split into whole milliseconds and nanoseconds: 345600.0005 s becomes 345600000
    // ms and 500000 ns.
    const double ms = first.towS * 1000.0;
    time.msOfWeek = static_cast<uint32_t>(std::floor(ms));
    time.subMsNs = static_cast<uint32_t>(std::lround((ms - std::floor(ms)) * 1e6));
    time.svCount = 0;
    // A geodetic receiver keeps its clock within a millisecond of GPS time.
    engine->SetAsstTime(&time, 2);

    if (nav.hasIono) {
        LxIonoRecord iono{};
        static constexpr int kAlphaExp[4] = {-30, -27, -24, -24};
        static constexpr int kBetaExp[4] = {11, 14, 16, 16};
        for (int i = 0; i < 4; ++i) {
            // Each coefficient takes one signed byte, the four alphas first and the betas after
            // them. An alpha of 1.1176e-8 in units of 2^-30 is 12.
            iono.bytes[i] =
                static_cast<uint8_t>(static_cast<int8_t>(Scaled(nav.ionAlpha[i], kAlphaExp[i])));
            iono.bytes[4 + i] =
                static_cast<uint8_t>(static_cast<int8_t>(Scaled(nav.ionBeta[i], kBetaExp[i])));
        }
        engine->SetAsstIono(&iono);
    }
    if (nav.hasUtc) {
        LxUtcRecord utc{};
        const int32_t a1 = Scaled(nav.utcA1, -50);
        const int32_t a0 = Scaled(nav.utcA0, -30);
        // A1 comes before A0, each as four bytes in the machine's own order.
        std::memcpy(utc.bytes, &a1, 4);
        std::memcpy(utc.bytes + 4, &a0, 4);
        // The reference time counts in units of 4096 s, so 405504 becomes 99. The week keeps only
        // its low eight bits: 2001 becomes 209.
        utc.bytes[8] = static_cast<uint8_t>(nav.utcTot / 4096);
        utc.bytes[9] = static_cast<uint8_t>(nav.utcWeek & 0xFF);
        const int32_t leap = nav.hasLeap ? nav.leapSeconds : 0;
        utc.bytes[10] = static_cast<uint8_t>(static_cast<int8_t>(leap));
        utc.bytes[11] = static_cast<uint8_t>(nav.utcWeek & 0xFF);
        utc.bytes[12] = 1;
        // The same leap second count as in byte 10, so the record announces no change.
        utc.bytes[13] = static_cast<uint8_t>(static_cast<int8_t>(leap));
        engine->SetAsstUtc(&utc);
    }
    // For each satellite the ephemeris whose reference time is nearest to
    // the first epoch.
    const double t0 = first.gpsWeek * 604800.0 + first.towS;
    for (uint8_t prn = 1; prn <= 32; ++prn) {
        const RinexEph* best = nullptr;
        double bestGap = 0.0;
        for (const RinexEph& e : nav.ephs) {
            if (e.prn != prn) {
                continue;
            }
            const double gap = std::fabs(e.week * 604800.0 + e.toe - t0);
            if (best == nullptr || gap < bestGap) {
                best = &e;
                bestGap = gap;
            }
        }
        // A satellite whose nearest ephemeris is more than four hours off gets none.
        if (best == nullptr || bestGap > 4 * 3600.0) {
            continue;
        }
        LxAsstEphRecord record;
        ObsReplayEphRecord(*best, &record);
        engine->SetAsstEph(&record);
    }
    if (options.haveRefPos) {
        LxAsstPosRecord pos{options.refLla[0], options.refLla[1], options.refLla[2],
                            options.refUncM, options.refUncM};
        engine->SetAsstPos(&pos, 0);
    }
}

}  // namespace

void ObsReplayEphRecord(const RinexEph& e, LxAsstEphRecord* out) {
    LxGpsEphRaw raw;
    raw.svIndex = e.prn - 1u;
    raw.codesOnL2 = static_cast<uint32_t>(e.codesOnL2);
    raw.ura = UraIndex(e.accuracyM);
    raw.health = static_cast<uint32_t>(e.health);
    raw.iodc = static_cast<uint32_t>(e.iodc);
    raw.l2PData = static_cast<uint32_t>(e.l2PFlag);
    raw.tgd = Scaled(e.tgd, -31);
    // The clock's reference time is first brought into the week, so one week and 7200 s gives 7200
    // / 16 = 450.
    raw.toc = ScaledU(std::fmod(e.toc, 604800.0), 4);
    raw.af2 = Scaled(e.af2, -55);
    raw.af1 = Scaled(e.af1, -43);
    raw.af0 = Scaled(e.af0, -31);
    raw.crs = Scaled(e.crs, -5);
    raw.deltaN = Semi(e.deltaN, -43);
    raw.m0 = Semi(e.m0, -31);
    raw.cuc = Scaled(e.cuc, -29);
    raw.e = ScaledU(e.e, -33);
    raw.cus = Scaled(e.cus, -29);
    // The unsigned form is needed here: a typical 5153.6 becomes 2701970637, more than a signed
    // 32-bit integer holds.
    raw.sqrtA = ScaledU(e.sqrtA, -19);
    raw.toe = ScaledU(e.toe, 4);
    // The flag tells only whether the fit interval is longer than four hours.
    raw.fitFlag = e.fitHours > 4.0 ? 1u : 0u;
    raw.aodo = 0;
    raw.cic = Scaled(e.cic, -29);
    raw.omega0 = Semi(e.omega0, -31);
    raw.cis = Scaled(e.cis, -29);
    raw.i0 = Semi(e.i0, -31);
    raw.crc = Scaled(e.crc, -5);
    raw.omega = Semi(e.omega, -31);
    raw.omegaDot = Semi(e.omegaDot, -43);
    raw.idot = Semi(e.idot, -43);
    // The fields are copied as raw memory, so the structure must have exactly the size of the
    // record's words.
    static_assert(sizeof(raw) == sizeof(out->words));
    std::memcpy(out->words, &raw, sizeof(out->words));
}

void ObsReplayMsmtSet(const RinexEpoch& epoch, uint32_t lms, LxMeMsmtSet* out) {
    *out = LxMeMsmtSet();
    out->lms = lms;
    uint32_t n = 0;
    for (const RinexSatObs& sat : epoch.sats) {
        // Skipped satellites leave no hole, because n advances only for those taken. Once the set
        // is full the rest of the epoch is left out.
        if (!sat.hasC1 || n >= LxMeMsmtSet::kMaxMeas || sat.c1M <= 0.0) {
            continue;
        }
        LxMeSigMeas& m = out->meas[n];
        m.Reset(sat.prn);
        m.secondId = static_cast<uint16_t>(n);
        m.statusFlags.SetWord(0, kMeasFlags);
        m.trackingState = 1;
        m.accumulationCount = 1000;
        m.accumulationValue = 1000;
        const float cn0 = sat.hasS1 && sat.s1 > 0.0 ? static_cast<float>(sat.s1) : kDefaultCn0DbHz;
        m.rawSignalLevel = cn0;
        // 45 dB-Hz gives -129 dBm.
        m.signalStrengthDbm = cn0 - 174.0f;
        // The received time of transmission: what the code phase tells.
        double tx = epoch.towS - sat.c1M / kLightMps;
        // A signal received just after the week began was sent in the week before: at 0.02 s with
        // a range of 21000 km the difference is about -0.05 s, which becomes 604799.95 s.
        if (tx < 0.0) {
            tx += 604800.0;
        }
        m.transmitTimeS = tx;
        m.prSigmaS = kPrSigmaM / kLightMps;
        if (sat.hasD1) {
            // Doppler and its sigma are given relative to the carrier: 1575.42 Hz is 1e-6. Without
            // a Doppler in the file both keep what Reset left.
            m.doppler = sat.d1Hz / kL1Hz;
            m.dopplerSigma = kDopplerSigmaHz / kL1Hz;
        }
        ++n;
    }
}

ObsReplaySession::ObsReplaySession() = default;

ObsReplaySession::~ObsReplaySession() {
    End();
}

// The caller must keep obs and result until End. nav is read only during this call, unless
// options.subframesAt refers to it.
bool ObsReplaySession::Begin(const RinexObsFile& obs, const RinexNavFile& nav,
                             const ObsReplayOptions& options, ObsReplayResult* result,
                             std::string* error) {
    // A refused session never gets a session_, so its destructor does not touch the replay that is
    // running.
    if (g_session != nullptr || obs.epochs.empty()) {
        *error = g_session != nullptr ? "a replay is running" : "no epochs";
        return false;
    }
    *result = ObsReplayResult();
    session_ = std::make_unique<Session>();
    Session& session = *session_;
    session.result = result;
    session.obs = &obs;
    session.keepOutput = options.keepOutput;
    session.subframesAt = options.subframesAt;
    session.nowMs = 1000;
    // This has to come before the factory is set and the engine is created, because both lead to
    // callbacks that read it.
    g_session = &session;
    session.previous = LxPosEng::GetPartsFactory();
    LxPosEng::SetPartsFactory(&BuildParts);
    session.engine = LxEngine::Create(&OnStart, &OnStop, &GetTimeMs, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
    if (session.engine == nullptr) {
        *error = "the engine could not be created";
        // End copes with the missing engine and still puts the factory back and frees the global
        // session.
        End();
        return false;
    }
    session.engine->SetOnFixStatus(&OnFixStatus);
    LxRequest* request = LxRequest::MakePosReqPeriodic(1000, LxRequest::kNoTimeout,
                                                       LxRequest::kNoAccuracy, nullptr, nullptr, 1);
    request->SetOnResponse(&OnResponse);
    request->SetOnNmea(&OnNmea);
    session.engine->StartRequest(request);
    // Both are set from within StartRequest, by BuildParts and by TurnAsicOn. Without them there
    // is nobody to take the epochs.
    if (session.peIf == nullptr || !session.me.on) {
        *error = "the request did not switch the receiver on";
        End();
        return false;
    }
    session.peIf->AsicStarted(kFirstLms, 0, 0, 0, 0, 0.0);
    session.engine->Tick();
    // The first epoch's millisecond count is known before its time is given,
    // as a receiver that just started reports it.
    LxMeMsmtSet empty;
    empty.lms = kFirstLms;
    session.peIf->SetMeasurements(&empty);
    session.engine->Tick();
    if (options.assist) {
        FeedAssistance(session.engine, obs, nav, options);
    }
    // Reports from the start-up ticks are discarded, so the sentences and fixes begin with the
    // first epoch fed. The callback counters are not reset.
    session.reports.clear();
    return true;
}

// The millisecond count follows from the time since the file's first epoch, across week ends too:
// 30 s later is kFirstLms + 30000.
bool ObsReplaySession::EpochSet(size_t index, LxMeMsmtSet* out) const {
    if (session_ == nullptr || index >= session_->obs->epochs.size()) {
        return false;
    }
    const RinexEpoch& first = session_->obs->epochs.front();
    const RinexEpoch& epoch = session_->obs->epochs[index];
    const double dt =
        (static_cast<double>(epoch.gpsWeek) - first.gpsWeek) * 604800.0 + (epoch.towS - first.towS);
    // Epochs before the first one or more than seven days after it are refused, which keeps the
    // cast below from negative values.
    if (dt < 0.0 || dt > 7 * 86400.0) {
        return false;
    }
    ObsReplayMsmtSet(epoch, kFirstLms + static_cast<uint32_t>(std::llround(dt * 1000.0)), out);
    return true;
}

bool ObsReplaySession::Feed(size_t index) {
    // EpochSet stands last, so the set is filled only when the session can still take an epoch.
    if (session_ == nullptr || session_->engine == nullptr || !session_->result->stops.empty() ||
        !EpochSet(index, &session_->set)) {
        return false;
    }
    if (session_->subframesAt) {
        // The vector must live through the call below, which gets only a pointer into it.
        const std::vector<LxMeSubFrame> subframes = session_->subframesAt(index);
        return FeedRecords(&session_->set, subframes.data(), subframes.size(),
                           static_cast<uint32_t>(index));
    }
    return FeedRecords(&session_->set, nullptr, 0, static_cast<uint32_t>(index));
}

// set->lms must not lie before kFirstLms, or the unsigned difference wraps. A subframes pointer of
// null goes with a count of 0.
bool ObsReplaySession::FeedRecords(LxMeMsmtSet* set, const LxMeSubFrame* subframes, size_t count,
                                   uint32_t epochIndex) {
    if (session_ == nullptr || session_->engine == nullptr || set == nullptr ||
        !session_->result->stops.empty()) {
        return false;
    }
    Session& session = *session_;
    // The host clock follows the measurement time: an epoch 30 s after the first sets it to 31000
    // ms, and the second tick comes at 31010 ms.
    session.nowMs = 1000 + (set->lms - kFirstLms);
    // Measurements and subframes are both handed in before the tick, so that the engine has them
    // together when it runs.
    session.peIf->SetMeasurements(set);
    for (size_t i = 0; i < count; ++i) {
        session.peIf->SetSubFrame(subframes[i]);
    }
    session.engine->Tick();
    // A host ticks the engine every few milliseconds: timers the epoch armed
    // for just after it (the empty epoch on entering processing) fire before
    // the next epoch arrives, not with it.
    session.nowMs += kHostTickMs;
    session.engine->Tick();
    ++session.result->epochsFed;
    // Drained after both ticks, so reports from either one carry this epoch's index.
    DrainReports(epochIndex);
    return true;
}

// Null before Begin and after End; the pointer must not be kept beyond End.
LxPosEng* ObsReplaySession::PosEng() const {
    return session_ != nullptr ? session_->posEng : nullptr;
}

// May be called more than once; without a session it does nothing.
void ObsReplaySession::End() {
    if (session_ == nullptr) {
        return;
    }
    Session& session = *session_;
    if (session.engine != nullptr) {
        session.engine->StopAllRequests(1);
        session.nowMs += 10;
        // The tick lets the engine work off the stop. Its last reports must be drained before the
        // shutdown, since the sentences come from the engine; they carry an index one past the
        // file's last epoch.
        session.engine->Tick();
        DrainReports(static_cast<uint32_t>(session.obs->epochs.size()));
        session.engine->Shutdown(0);
        LxEngine::Destroy(session.engine);
    }
    // Restored only after the engine is gone, and the global session is cleared last of the shared
    // state.
    LxPosEng::SetPartsFactory(session.previous);
    g_session = nullptr;
    session_.reset();
}

// maxEpochs of 0 means the whole file. True says only that the replay began: an early stop shows
// in result->stops.
bool RunObsReplay(const RinexObsFile& obs, const RinexNavFile& nav, const ObsReplayOptions& options,
                  ObsReplayResult* result, std::string* error) {
    ObsReplaySession session;
    if (!session.Begin(obs, nav, options, result, error)) {
        return false;
    }
    const size_t count = options.maxEpochs != 0 && options.maxEpochs < obs.epochs.size()
                             ? options.maxEpochs
                             : obs.epochs.size();
    for (size_t i = 0; i < count && result->stops.empty(); ++i) {
        // The return value is not used, so an epoch that Feed refuses for its time is passed over
        // and the next one is tried.
        session.Feed(i);
    }
    session.End();
    return true;
}

}  // namespace testsupport
