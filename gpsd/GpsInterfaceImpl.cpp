/*
 * Connects the framework's GPS function table to the position engine. The table's functions
 * forward to one GpsInterfaceImpl object, which stores settings and injected data and passes
 * events to its current state object. The action methods further down start and stop engine
 * requests, run BRM jobs and arm the timer. The engine answers through static callbacks, which
 * turn fixes, satellites and NMEA text into calls on the framework's callback structure.
 * m_pRequest is the request in hand: it must be null before a new one is started, and a stop of
 * some other request does not reach the state.
 */
#include "gpsd/GpsInterfaceImpl.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeFactTestResult.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/AGpsInterfaceImpl.h"
#include "gpsd/AGpsRilInterfaceImpl.h"
#include "gpsd/GpsHalAiding.h"
#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsNiInterfaceImpl.h"
#include "gpsd/GpsXtraInterfaceImpl.h"
#include "gpsd/GpsiServer.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/LbsConfig.h"
#include "gpsd/LxRequestInterfaceImpl.h"
#include "gpsd/SuplConfig.h"
#include "gpsd/lbs/LbsContext.h"
#include "gpsd/supl/LxSuplHalAndroid.h"
#include "gpsd/tools/LxBrmEngine.h"
#include "gpsd/tools/LxTools.h"
#include "gpsd/tools/LxToolsConfig.h"

namespace velmora {
namespace {

// Null selects the system clock in ElapsedRealtimeMs; SetElapsedRealtimeForTest puts a replacement
// here.
GpsInterfaceImpl::Clock g_clock = nullptr;

int64_t ElapsedRealtimeMs() {
    if (g_clock != nullptr) {
        return g_clock();
    }
    timespec now{};
    // This clock also counts time spent in suspend and does not jump when the wall clock is set,
    // so the age of injected data stays right across a sleep. 12 s and 345678901 ns give 12345 ms.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February therefore belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Integer division rounds toward zero, so negative years are shifted first to round down: year
    // -1 gives (-1 - 399) / 400 = -1, not 0. An era is 400 years, the period after which the
    // calendar repeats.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    // March becomes month 0, and (153 * m + 2) / 5 is the number of days before month m: 0 for
    // March, 155 / 5 = 31 for April. The unsigned addition of -3 wraps round to the right small
    // value.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 the era is 4 and the day of the era 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

int64_t UtcMs(const LxPeUtcDate& utc) {
    const int64_t days = DaysFromCivil(utc.year, utc.month, utc.day);
    // The 64-bit day count carries the sum, so present-day dates do not overflow. 1970-01-02
    // 00:01:02.003 gives 1441 minutes, or 86460000 ms, plus 2000 plus 3 = 86462003.
    return ((days * 24 + utc.hour) * 60 + utc.minute) * 60000 + utc.second * 1000 + utc.millisecond;
}

const char* StatusName(uint16_t status) {
    static constexpr const char* kNames[] = {"NONE", "SESSION_BEGIN", "SESSION_END", "ENGINE_ON",
                                             "ENGINE_OFF"};
    // The status number is the index into the names, so their order matters; 5 and above lie
    // outside the table.
    return status < 5 ? kNames[status] : "UNKNOWN";
}

SuplPlatformReporter& Reporter() {
    // The pointer is not checked, so the platform callbacks must be set before a start, a stop or
    // an engine callback gets here.
    return *LxGpsdInterface::Instance().GetPlatformCallbacks();
}

bool SuplEnabled() {
    return SuplConfig::Instance().values.arpSuplEnable;
}

bool LbsEnabled() {
    return LbsConfig::Instance().values.LbsEnable != 0;
}

// Bits of the framework's delete request and the startup flags they set.
struct DeleteBit {
    GpsAidingData framework;
    uint32_t startup;
};
// Several bits in one request are combined: ephemeris and time give 0x2 | 0x4 = 0x6. Framework
// bits without an entry here set nothing.
constexpr DeleteBit kDeleteBits[] = {
    {GPS_DELETE_EPHEMERIS, 0x2}, {GPS_DELETE_ALMANAC, 0x8}, {GPS_DELETE_POSITION, 0x1},
    {GPS_DELETE_TIME, 0x4},      {GPS_DELETE_IONO, 0x80},   {GPS_DELETE_UTC, 0x100},
};

// The prn offsets of the constellations the framework knows.
constexpr int kPrnOffset[] = {0, 32, 64, 0};

// Customer request kinds 0 and 1 are the periodic and single position
// requests; the others are measurements, tests and data requests.
constexpr uint32_t kFirstNonPositionRequestKind = 2;

// ---- the table the module server calls

int TableInit(GpsCallbacks* callbacks) {
    return GpsInterfaceImpl::Instance().init(callbacks);
}
int TableStart() {
    return GpsInterfaceImpl::Instance().start();
}
int TableStop() {
    return GpsInterfaceImpl::Instance().stop();
}
void TableCleanup() {
    GpsInterfaceImpl::Instance().cleanup();
}
int TableInjectTime(GpsUtcTime time, int64_t reference, int uncertainty) {
    return GpsInterfaceImpl::Instance().inject_time(time, reference, uncertainty);
}
int TableInjectLocation(double latitude, double longitude, float accuracy) {
    return GpsInterfaceImpl::Instance().inject_location(latitude, longitude, accuracy);
}
void TableDeleteAidingData(GpsAidingData flags) {
    GpsInterfaceImpl::Instance().delete_aiding_data(flags);
}
int TableSetPositionMode(GpsPositionMode mode, GpsPositionRecurrence recurrence, uint32_t interval,
                         uint32_t accuracy, uint32_t time) {
    return GpsInterfaceImpl::Instance().set_position_mode(mode, recurrence, interval, accuracy,
                                                          time);
}
const void* TableGetExtension(const char* name) {
    return GpsInterfaceImpl::Instance().get_extension(name);
}

// The entries are matched by position, so their order must be that of the members of GpsInterface,
// with the structure's size first. The table has static lifetime, so the pointer handed to
// GpsiInit stays valid.
const GpsInterface kTable = {
    sizeof(GpsInterface),  &TableInit,         &TableStart,          &TableStop,
    &TableCleanup,         &TableInjectTime,   &TableInjectLocation, &TableDeleteAidingData,
    &TableSetPositionMode, &TableGetExtension,
};

}  // namespace

void GpsInterfaceTimer::OnTimer() {
    owner_->OnTimer();
}

GpsInterfaceImpl& GpsInterfaceImpl::Instance() {
    // The table functions and the engine callbacks are plain function pointers with no object
    // argument, so they find their object through this one instance.
    static GpsInterfaceImpl gps;
    return gps;
}

const GpsInterface* GpsInterfaceImpl::Table() {
    return &kTable;
}

void GpsInterfaceImpl::SetElapsedRealtimeForTest(Clock clock) {
    // Passing null brings the system clock back.
    g_clock = clock;
}

// The timer learns its owner here but gets its timer manager later, in Init or InitWithoutServer.
GpsInterfaceImpl::GpsInterfaceImpl() : state_(&GpsInterfaceStateIdle::Instance()), timer_(this) {}

void GpsInterfaceImpl::Init(SelectManager* selectManager, TimerManager* timerManager,
                            LxEngine* engine) {
    GpsHalPlatfLog(kGpsHalLogLevelVerbose, "GpsInterfaceImpl::%s(ISelectManager&, %p)\n", "Init",
                   static_cast<void*>(engine));
    engine_ = engine;
    // Hands the table to the module server, through which the framework's calls arrive.
    if (GpsiInit(selectManager, &kTable) != 0) {
        GpsHalLogError("GpsiInit() failed\n");
        GpsHalAssert(__FILE__, __LINE__, "%s", "GpsiInit() failed");
    }
    // The timer is bound once: a repeated Init replaces the engine pointer but keeps the first
    // timer manager.
    if (!timer_bound_) {
        timer_.SetTimerManager(timerManager);
        timer_bound_ = true;
    }
}

// Same set-up as Init but without GpsiInit, so the table is not handed to the module server here.
// InitWithoutServer and Init share timer_bound_, so whichever runs first decides the timer
// manager.
void GpsInterfaceImpl::InitWithoutServer(ITimerManager* timerManager, LxEngine* engine) {
    engine_ = engine;
    if (!timer_bound_) {
        timer_.SetTimerManager(timerManager);
        timer_bound_ = true;
    }
}

// Writes the log line and nothing else; the caller then calls the state's matching method itself.
void GpsInterfaceImpl::Event(const char* name) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%-30s: %s\n", state_->GetName(), name);
}

// EXIT and ENTRY are log text: no method of the old or new state runs here, so work that belongs
// to a transition has to be done by the caller. The state is referenced, not owned, and must
// outlive its use here.
void GpsInterfaceImpl::SetState(GpsInterfaceState& state) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%-30s: EXIT\n", state_->GetName());
    state_ = &state;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%-30s: ENTRY\n", state_->GetName());
}

bool GpsInterfaceImpl::IsResettingAssistance() const {
    return IsInState(GpsInterfaceStateResetingAdB4Request::Instance()) ||
           IsInState(GpsInterfaceStateResetingAdB4BrmBG::Instance()) ||
           IsInState(GpsInterfaceStateResetingAdB4BrmFG::Instance());
}

uint32_t GpsInterfaceImpl::StartupFlags() const {
    // Reads the same record that delete_aiding_data writes; no copy is kept in this object.
    return lxtools::LxToolsGetStartupAiding().startupFlags;
}

// ---- the framework's entry points

int GpsInterfaceImpl::init(GpsCallbacks* callbacks) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::%s()\n", "init");
    GPS_HAL_ASSERT(callbacks);
    // The pointer is kept, not the contents, so the structure must stay valid for as long as
    // callbacks may be made. Its entries may be null and are tested before use.
    callbacks_ = callbacks;
    if (callbacks_->set_capabilities_cb != nullptr) {
        callbacks_->set_capabilities_cb(kCapabilities);
    }
    return 0;
}

int GpsInterfaceImpl::start() {
    const HalPlatfConfig& config = HalPlatfConfig::Instance();
    GpsHalPlatfLog(kGpsHalLogLevelDebug,
                   "GpsInterfaceImpl::%s(mode = %d, recurrence = %d, min_interval = %d, "
                   "preferred_accuracy = %d, preferred_time = %d)\n",
                   "start", config.PositionMode.load(), static_cast<int>(recurrence_),
                   static_cast<int>(min_interval_), config.acc.load(), config.timeout.load());
    // The framework hears of the engine and the session before the state acts. If OnStart leads to
    // a refused request, the end of the session is then reported after its begin and not before
    // it.
    UpdateGpsStatus(GPS_STATUS_ENGINE_ON);
    UpdateGpsStatus(GPS_STATUS_SESSION_BEGIN);
    Event("OnStart");
    state_->OnStart(*this);
    // The SET identity goes with every SUPL session the start may bring.
    const AGpsRilCallbacks* ril = GpsiRilCallbacks();
    if (ril != nullptr && ril->request_setid != nullptr) {
        // The phone number is asked for just with the operator profile, and before the IMSI, which
        // is requested in both cases.
        if (SuplConfig::Instance().values.SuplForOperatorProfile) {
            ril->request_setid(AGPS_RIL_REQUEST_SETID_MSISDN);
        }
        ril->request_setid(AGPS_RIL_REQUEST_SETID_IMSI);
    }
    if (!SuplEnabled()) {
        for (int event = 0; event <= 2; ++event) {
            Reporter().TestLogEvent(event, nullptr, 0);
        }
    }
    if (LbsEnabled()) {
        LbsContext::Instance().OnGpsStart();
    }
    return 0;
}

int GpsInterfaceImpl::stop() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::%s()\n", "stop");
    // The reverse order of start. SESSION_END also restores the saved configuration inside
    // UpdateGpsStatus, so this has happened by the time the state handles OnStop.
    UpdateGpsStatus(GPS_STATUS_SESSION_END);
    UpdateGpsStatus(GPS_STATUS_ENGINE_OFF);
    Event("OnStop");
    state_->OnStop(*this);
    GpsHalAiding::Instance().Stop();
    Reporter().TestLogEvent(5, nullptr, 0);
    if (LbsEnabled()) {
        LbsContext::Instance().OnGpsStop();
    }
    return 0;
}

void GpsInterfaceImpl::cleanup() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::%s()\n", "cleanup");
}

int GpsInterfaceImpl::inject_time(GpsUtcTime time, int64_t timeReference, int uncertainty) {
    // An ignored call leaves an earlier injected time as it was and sends no event to the state.
    if (HalPlatfConfig::Instance().IgnoreJniTime.load()) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::%s(%llu, %d) Ignored\n",
                       "inject_time", static_cast<unsigned long long>(time), uncertainty);
        return 0;
    }
    // `time` was correct at timeReference, which must be a reading of the same clock as
    // ElapsedRealtimeMs. The delay since then is added: with reference 4800 and now 5000 the
    // stored time is `time` + 200.
    const int64_t now = ElapsedRealtimeMs();
    injected_time_ms_ = time + (now - timeReference);
    injected_uncertainty_ms_ = uncertainty;
    // Serves two purposes: a nonzero value marks the time as waiting to be applied, and
    // ApplyInjectedTime measures the further wait from it.
    injected_capture_ms_ = now;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::%s(%llu, %d)\n", "inject_time",
                   static_cast<unsigned long long>(injected_time_ms_), uncertainty);
    Event("OnInjectTime");
    state_->OnInjectTime(*this);
    return 0;
}

int GpsInterfaceImpl::inject_location(double latitude, double longitude, float accuracy) {
    if (HalPlatfConfig::Instance().IgnoreJniLocation.load()) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::%s(%f, %f, %f) Ignored\n",
                       "inject_location", latitude, longitude, static_cast<double>(accuracy));
        return 0;
    }
    // Slots 2 and 4 get no value from this call and must not keep old ones; slot 3 holds the
    // accuracy.
    memset(injected_position_, 0, sizeof(injected_position_));
    injected_position_[0] = latitude;
    injected_position_[1] = longitude;
    injected_position_[3] = accuracy;
    // A nonzero stamp marks the position as waiting for ApplyInjectedPosition. A second injection
    // before that overwrites the first.
    position_pending_ms_ = ElapsedRealtimeMs();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::%s(%f, %f, %f)\n", "inject_location",
                   latitude, longitude, static_cast<double>(accuracy));
    Event("OnInjectLocation");
    state_->OnInjectLocation(*this);
    return 0;
}

void GpsInterfaceImpl::delete_aiding_data(GpsAidingData flags) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::%s(0x%04X)\n", "delete_aiding_data",
                   flags);
    // The save is made before the flags change. The matching restore runs when the session ends, a
    // BRM job stops or the request in hand is stopped by the engine.
    HalPlatf::SaveConfigState();
    uint32_t startup = 0;
    for (const DeleteBit& bit : kDeleteBits) {
        if ((flags & bit.framework) != 0) {
            startup |= bit.startup;
        }
    }
    // Replaces the earlier flags instead of adding to them, so a request with none of the listed
    // bits leaves 0.
    lxtools::LxToolsGetStartupAiding().startupFlags = startup;
}

int GpsInterfaceImpl::set_position_mode(GpsPositionMode mode, GpsPositionRecurrence recurrence,
                                        uint32_t minInterval, uint32_t preferredAccuracy,
                                        uint32_t preferredTime) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::%s(%u, %u, %u, %u, %u)\n",
                   "set_position_mode", mode, recurrence, minInterval, preferredAccuracy,
                   preferredTime);
    // The mode comes from the peer: a value the daemon has no session for is
    // refused, the settings stay as they were.
    if (mode > GPS_POSITION_MODE_MS_ASSISTED) {
        GpsHalLogError("Unsupported position mode (%d).", static_cast<int>(mode));
        return -1;
    }
    HalPlatfConfig& config = HalPlatfConfig::Instance();
    // StartLxRequest reads these values when it builds a request; storing them does not change one
    // that is already running. What a running session does about it is left to the state's
    // OnSetPositionMode.
    config.PositionMode.store(static_cast<int32_t>(mode));
    recurrence_ = recurrence;
    min_interval_ = minInterval;
    // Zero stands for no preference and selects the default, here and for the time below.
    config.acc.store(preferredAccuracy == 0 ? kDefaultAccuracyM
                                            : static_cast<int32_t>(preferredAccuracy));
    // The preferred time is in milliseconds and the stored timeout in seconds: 45000 becomes 45.
    config.timeout.store(preferredTime == 0 ? kDefaultTimeoutSec
                                            : static_cast<int32_t>(preferredTime / 1000));
    Event("OnSetPositionMode");
    state_->OnSetPositionMode(*this);
    return 0;
}

const void* GpsInterfaceImpl::get_extension(const char* name) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::%s(\"%s\")\n", "get_extension",
                   name != nullptr ? name : "");
    // Names are compared exactly, including the mix of '-' and '_'. A null name fails each test
    // and ends in the null return at the bottom.
    if (name != nullptr && strcmp(name, "gps-xtra") == 0) {
        return GpsXtraInterfaceImpl::Table();
    }
    if (name != nullptr && strcmp(name, "gps-ni") == 0) {
        return GpsNiInterfaceImpl::Table();
    }
    if (name != nullptr && strcmp(name, "agps_ril") == 0) {
        return AGpsRilInterfaceImpl::Table();
    }
    if (name != nullptr && strcmp(name, "agps") == 0) {
        return AGpsInterfaceImpl::Table();
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "Interface \"%s\" is not supported\n",
                   name != nullptr ? name : "");
    return nullptr;
}

void GpsInterfaceImpl::OnStartBrm(const char* path, const char* text, const char* job) {
    // The old job is dropped first, so a null argument leaves its part empty and the check below
    // catches it, instead of a new job running with a piece of the previous one.
    FreePendingBrmJob();
    if (path != nullptr) {
        brm_path_ = path;
    }
    if (text != nullptr) {
        brm_text_ = text;
    }
    if (job != nullptr) {
        brm_job_ = job;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%-30s: OnStartBrm(%s, %s)\n", state_->GetName(),
                   path != nullptr ? path : "", job != nullptr ? job : "");
    // The job comes from the control FIFO: one without its file, text or
    // name cannot run and is refused before any state acts on it.
    if (!HasPendingBrmJob()) {
        GpsHalLogError("BRM job refused: configuration path, text and job name are needed\n");
        FreePendingBrmJob();
        return;
    }
    state_->OnStartBrm(*this);
}

void GpsInterfaceImpl::OnBrmStopped() {
    // Undoes the save made by StartBrmJob before the state reacts, since a request or job started
    // from there saves the configuration afresh.
    HalPlatf::RestoreConfigState();
    Event("OnBrmStopped");
    state_->OnBrmStopped(*this);
}

void GpsInterfaceImpl::OnInjectXEO() {
    Event("OnInjectXEO");
    state_->OnInjectXEO(*this);
}

void GpsInterfaceImpl::OnTimer() {
    // Expiry of the timer set by ArmTimer; its meaning depends on the state that is current by
    // then.
    Event("OnTimer");
    state_->OnTimer(*this);
}

void GpsInterfaceImpl::OnLxEngineStart() {
    Event("OnLxEngineStart");
    state_->OnLxEngineStart(*this);
}

void GpsInterfaceImpl::OnLxEngineStop() {
    Event("OnLxEngineStop");
    state_->OnLxEngineStop(*this);
}

void GpsInterfaceImpl::UpdateGpsStatus(uint16_t status) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s(%s(%d))\n", "UpdateGpsStatus", StatusName(status),
                   status);
    // The restore hangs on the status value, not on the callback, so it happens even when no
    // framework callbacks are set.
    if (status == GPS_STATUS_SESSION_END) {
        HalPlatf::RestoreConfigState();
    }
    if (callbacks_ != nullptr && callbacks_->status_cb != nullptr) {
        // The record lives on the stack, so the callback may use it during the call and must copy
        // what it wants to keep.
        GpsStatus record{};
        record.size = sizeof(GpsStatus);
        record.status = status;
        callbacks_->status_cb(&record);
    }
}

// ---- actions

void GpsInterfaceImpl::StartLxRequest() {
    // The order matters here. The hook runs first because it may bring a customer request that
    // takes the place of our own; then the engine gets the injected time and position, then aiding
    // is set up for the mode, and after that a request is built and started.
    GPS_HAL_ASSERT(!m_pRequest);
    HalPlatf::SaveConfigState();
    // While this is set, OnCustStartRequest takes a customer's request into m_pRequest; at other
    // times it ignores the call.
    in_hook_ = true;
    Reporter().SessionStart(1);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "OnBeforeRequestStart\n");
    if (ILxOnBeforeRequestStart* hook = LxGpsdInterface::Instance().OnBeforeRequestStart()) {
        hook->OnBeforeRequestStart();
    }
    in_hook_ = false;
    ApplyInjectedTime();
    ApplyInjectedPosition();

    const int32_t mode = HalPlatfConfig::Instance().PositionMode.load();
    switch (mode) {
        case GPS_POSITION_MODE_STANDALONE:
            // The same number LxRequestOnResponse falls back to when a valid fix arrives and no
            // source has been set.
            Reporter().SetPosSource(3);
            break;
        case GPS_POSITION_MODE_MS_BASED:
            GpsHalAiding::Instance().Start();
            break;
        case GPS_POSITION_MODE_MS_ASSISTED: {
            // The framework may ask for MS-assisted positioning while SUPL
            // is off; there is then no session to run, and the request is
            // refused rather than the daemon stopped. The framework is told
            // that the session it began has ended, instead of waiting for
            // a fix that never comes.
            if (!SuplEnabled()) {
                GpsHalLogError("Unable to start MSA session: SUPL is disabled\n");
                EndSession();
                return;
            }
            // The current capabilities are read first so that fields not named here keep their
            // values. SET-assisted is left as the one positioning method of these four.
            if (LxSuplEngine* supl = SuplEngine()) {
                LxSuplCapabilities capabilities;
                supl->GetCapabilities(capabilities);
                capabilities.agpsSETassisted = 1;
                capabilities.agpsSETBased = 0;
                capabilities.eCID = 0;
                capabilities.autonomousGPS = 0;
                supl->SetCapabilities(&capabilities);
            }
            HalPlatfConfig::Instance().ReAidingType.store(1);
            GpsHalAiding::Instance().Start();
            break;
        }
        default:
            GpsHalPlatfLog(kGpsHalLogLevelError, "[%s][line = %d] : INVALID POSITION MODE",
                           "StartLxRequest", __LINE__);
            GpsHalAssert(__FILE__, __LINE__, "%s", "INVALID POSITION MODE");
    }
    Reporter().GpsHalNrProtocol(recurrence_ == GPS_POSITION_RECURRENCE_PERIODIC ? 4 : 2, 0);
    if (m_pRequest != nullptr) {
        // A customer request began during the hook and runs on its own.
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl: Running customer request %x\n",
                       static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_pRequest)));
        AskFrameworkForUtcTime();
        return;
    }
    const HalPlatfConfig& config = HalPlatfConfig::Instance();
    const int16_t timeout = static_cast<int16_t>(config.timeout.load());
    const int32_t accuracy = config.acc.load();
    if (recurrence_ == GPS_POSITION_RECURRENCE_PERIODIC) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "GPSI: LxRequest::MakePosReqPeriodic()\n");
        // The periodic form takes the framework's interval in addition to the timeout and accuracy
        // that both forms get.
        m_pRequest = LxRequest::MakePosReqPeriodic(min_interval_, timeout, accuracy,
                                                   &LxRequestOnStart, nullptr, 0);
    } else {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "GPSI: LxRequest::MakePosReqSingle()\n");
        m_pRequest =
            LxRequest::MakePosReqSingle(timeout, accuracy, 0, &LxRequestOnStart, nullptr, 0);
    }
    GPS_HAL_ASSERT(m_pRequest);
    // The callbacks are set and m_pRequest is filled before StartRequest, so an answer that comes
    // from inside that call finds its handler and is recognised as belonging to the request in
    // hand.
    m_pRequest->SetOnResponse(&LxRequestOnResponse);
    m_pRequest->SetOnStop(&LxRequestOnStop);
    m_pRequest->SetOnNmea(&OnNmea);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GPSI: LxEngine::StartRequest(%p)\n",
                   static_cast<void*>(m_pRequest));
    if (engine_ != nullptr) {
        engine_->StartRequest(m_pRequest);
    }
}

// A customer's position request starts without the framework's time having
// been asked for; the framework answers with inject_time.
void GpsInterfaceImpl::AskFrameworkForUtcTime() {
    if (HalPlatfConfig::Instance().IgnoreJniTime.load()) {
        return;
    }
    // The request in hand is a customer's at this point, and its user data must be null or point
    // to its LxRequestInterfaceImpl, because the cast checks nothing.
    const auto* wrapper = reinterpret_cast<const LxRequestInterfaceImpl*>(m_pRequest->GetUserData());
    if (wrapper == nullptr || wrapper->Kind() >= kFirstNonPositionRequestKind) {
        return;
    }
    if (callbacks_ != nullptr && callbacks_->request_utc_time_cb != nullptr) {
        callbacks_->request_utc_time_cb();
    }
}

void GpsInterfaceImpl::PostStartLxRequest() {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GPSI: StartLxRequest posted\n");
    // The start happens in HandleMessage when the message is delivered. The rule of StartLxRequest
    // that no request is in hand must therefore hold at that moment, not at the time of posting.
    LxGpsdInterface::Instance().SendMessage(this, kMessageStartRequest, nullptr, 0);
}

void GpsInterfaceImpl::HandleMessage(int32_t id, void*, uint32_t) {
    if (id == kMessageStartRequest) {
        StartLxRequest();
    }
}

void GpsInterfaceImpl::StopLxRequest() {
    // Nothing in hand is a normal case, so a repeated stop has no effect.
    if (m_pRequest == nullptr) {
        return;
    }
    Reporter().SessionEnd(0, 0);
    LxRequest* request = m_pRequest;
    // Cleared before the engine is called: the stop callback for this request then no longer
    // matches m_pRequest, so LxRequestOnStop sends no OnLxRequestStop to the state for a stop made
    // here.
    m_pRequest = nullptr;
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GPSI: LxEngine::StopRequest(%p)\n",
                   static_cast<void*>(request));
    if (engine_ != nullptr) {
        engine_->StopRequest(request);
    }
}

void GpsInterfaceImpl::StopAllLxRequests() {
    // The request in hand has to be given up first, through StopLxRequest, or m_pRequest would go
    // on pointing at a request the engine was told to stop.
    GPS_HAL_ASSERT(!m_pRequest);
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GPSI: LxEngine::StopAllRequests()\n");
    if (engine_ != nullptr) {
        engine_->StopAllRequests(0);
    }
}

bool GpsInterfaceImpl::HasPendingBrmJob() const {
    // An empty string counts as missing. OnStartBrm refuses a job that fails this test, and
    // StartBrmJob asserts it.
    return !brm_path_.empty() && !brm_text_.empty() && !brm_job_.empty();
}

void GpsInterfaceImpl::FreePendingBrmJob() {
    brm_path_.clear();
    brm_text_.clear();
    brm_job_.clear();
}

namespace {
// The tools take a plain function pointer, hence this free function. The number passed in is not
// looked at, so a job that failed and one that finished take the same path.
void BrmStopped(int) {
    GpsInterfaceImpl::Instance().OnBrmStopped();
}
}  // namespace

// The job's requests report to the framework as the interface's own do, and
// a position request of the job first gets the injected time, position and
// platform aiding.
void GpsInterfaceImpl::RegisterBrmHooks() {
    // The lambdas capture nothing and go through Instance(), which lets them serve as plain
    // functions. The first one narrows the length to the type OnNmea takes.
    lxtools::LxBrmEngine::Instance().RegisterHooks(
        &LxRequestOnResponse,
        [](LxRequest* request, const char* sentence, int length) {
            OnNmea(request, sentence, static_cast<int16_t>(length));
        },
        &on_factory_test,
        [] {
            Instance().ApplyInjectedTime();
            Instance().ApplyInjectedPosition();
            GpsHalAiding::Instance().Start();
        });
}

void GpsInterfaceImpl::StartBrmJob() {
    GPS_HAL_ASSERT(!m_pRequest);
    GPS_HAL_ASSERT(HasPendingBrmJob());
    HalPlatf::SaveConfigState();
    // Done before StartBrm so that the job's first request already finds the hooks.
    RegisterBrmHooks();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "Starting BRM job \"%s\"...\n", brm_job_.c_str());
    // The null test comes first, so a missing tools object takes the same error path as a job that
    // cannot start.
    if (g_pLxTools == nullptr || g_pLxTools->StartBrm(brm_path_.c_str(), brm_text_.c_str(),
                                                      brm_job_.c_str(), &BrmStopped) != 0) {
        GpsHalLogError("Failed to start BRM job.\n");
    }
    // The character pointers given to StartBrm do not outlast this line, so it must copy what it
    // needs later.
    FreePendingBrmJob();
}

void GpsInterfaceImpl::RefuseSecondBrmJob() {
    // Drops the job that OnStartBrm has just stored; the running one is not touched.
    GpsHalLogError("BRM already running");
    FreePendingBrmJob();
}

void GpsInterfaceImpl::WarnStopWhileStopped() {
    static constexpr const char* kText =
        "Unexpected gps_stop() command (ignored). GPS is already stopped.";
    GpsHalPlatfLog(kGpsHalLogLevelWarning, "%s", kText);
    // With the logcat back end the line above is enough; with another one the warning goes to the
    // system log as well.
    if (!GpsHalLogBackendIsLogcat()) {
        GpsHalSysLog(kGpsHalLogLevelWarning, "%s", kText);
    }
}

void GpsInterfaceImpl::ApplyInjectedTime() {
    // Zero means that no time was injected or that it has been used already.
    if (injected_capture_ms_ == 0) {
        return;
    }
    if (!HalPlatfConfig::Instance().IgnoreJniTime.load()) {
        const int64_t now = ElapsedRealtimeMs();
        // Adds the wait since the injection: a time captured at 5000 and applied at 6500 moves on
        // by 1500 ms.
        injected_time_ms_ += now - injected_capture_ms_;
        // The injected time counts milliseconds from 1970, so that date is the base and the time
        // itself the offset.
        static constexpr LxCalendarTime kBase{1970, 1, 1, 0, 0, 0};
        if (engine_ != nullptr) {
            engine_->SetAsstTime(&kBase, static_cast<uint64_t>(injected_time_ms_),
                                 static_cast<uint32_t>(injected_uncertainty_ms_));
        }
    }
    // Cleared even when the setting now says to ignore the time or no engine is present, so an old
    // time does not turn up in a later session.
    injected_capture_ms_ = 0;
}

void GpsInterfaceImpl::ApplyInjectedPosition() {
    if (position_pending_ms_ == 0) {
        return;
    }
    // A smaller accuracy figure, 0 included, is raised to the minimum so that the engine is not
    // told the position is more exact than that.
    if (injected_position_[3] < kMinInjectedAccuracyM) {
        injected_position_[3] = kMinInjectedAccuracyM;
    }
    if (!HalPlatfConfig::Instance().IgnoreJniLocation.load() && engine_ != nullptr) {
        const LxAsstPosRecord position{injected_position_[0], injected_position_[1],
                                       injected_position_[2], injected_position_[3],
                                       injected_position_[4]};
        engine_->SetAsstPos(&position, kInjectedPositionAgeSec);
    }
    // As with the time, the position is used up here whether or not it was handed over.
    position_pending_ms_ = 0;
    position_applied_ms_ = ElapsedRealtimeMs();
}

void GpsInterfaceImpl::ForceReadXeoFile() {
    if (engine_ != nullptr) {
        engine_->ForceReadXeoFile();
    }
}

void GpsInterfaceImpl::ArmTimer() {
    timer_.Arm(kBrmWaitMs);
}

void GpsInterfaceImpl::DisarmTimer() {
    if (timer_.IsArmed()) {
        timer_.Disarm();
    }
}

// ---- the request's callbacks

void GpsInterfaceImpl::LxRequestOnStart(LxRequest* request, int32_t error) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s(%p, %d)\n", "LxRequestOnStart",
                   static_cast<void*>(request), error);
    // A request that cannot start ends the whole daemon. This includes a customer's request in
    // hand, because OnCustomerStart passes its result to this method.
    if (error != 0) {
        GpsHalPlatfLog(kGpsHalLogLevelWarning, "LxRequest failed to start\n");
        if (!GpsHalLogBackendIsLogcat()) {
            GpsHalSysLog(kGpsHalLogLevelWarning, "LxRequest failed to start\n");
        }
        GpsdShutdownAndExit();
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "LxRequest started OK\n");
    Reporter().GpsHalNrFixStart(0);
}

// Serves the interface's own requests, a customer request in hand and, through the hooks, the
// requests of a BRM job. The SUPL reporter is told first, then FixStatus informs the framework; a
// report without a valid fix goes there too, for its satellites.
void GpsInterfaceImpl::LxRequestOnResponse(LxRequest*, const LxPeFixReport* report) {
    GPS_HAL_ASSERT(report);
    SuplPlatformReporter& reporter = Reporter();
    if (report->fixValid != 0) {
        // A source set earlier in the session is kept; 0 means none has been set.
        if (reporter.GetPosSource() == 0) {
            reporter.SetPosSource(3);
        }
        reporter.GpsHalNrFixEnd(128);
        // The SUPL test log describes every valid fix once its time is known.
        if (report->lms > 0) {
            const LxPeUtcDate& utc = report->utc;
            char text[256];
            const int n =
                snprintf(text, sizeof(text),
                         "%04d%02d%02d%02d%02d%02d.%03d,%f,%f,%0.f,%0.f,%0.f,%0.f,%0.f,%f",
                         utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second,
                         utc.millisecond, report->latitudeDeg, report->longitudeDeg,
                         report->altitudeM, report->estimatedAccuracyM, report->altitudeAccuracyM,
                         report->speedMps, report->courseDeg, report->hdop);
            const SuplConfig::Values& supl = SuplConfig::Instance().values;
            const bool assisted = supl.arpSuplCapMsa.load() == 1 || supl.arpSuplCapMsb.load() == 1;
            // snprintf returns the length the full text would have had, so 300 is cut to the 255
            // characters that are in the buffer; a negative result, an encoding error, becomes 0.
            const size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof(text) - 1);
            reporter.TestLogEvent(assisted ? 4 : 3, text, length);
        }
    } else {
        reporter.GpsHalNrFixEnd(0x40000);
    }
    Instance().FixStatus(report);
}

void GpsInterfaceImpl::FixStatus(const LxPeFixReport* report) {
    // Called on the main thread, where the framework callbacks are made without a lock.
    GPSD_ASSERT_MAIN_THREAD();
    GPS_HAL_ASSERT(report);
    if (report->fixValid != 0) {
        GpsLocation location{};
        location.size = sizeof(GpsLocation);
        // These three come with a valid fix; bearing and speed have valid flags of their own and
        // are added below just when those are set.
        location.flags =
            GPS_LOCATION_HAS_LAT_LONG | GPS_LOCATION_HAS_ALTITUDE | GPS_LOCATION_HAS_ACCURACY;
        location.latitude = report->latitudeDeg;
        location.longitude = report->longitudeDeg;
        location.altitude = report->altitudeM;
        location.accuracy = static_cast<float>(report->estimatedAccuracyM);
        if (report->courseValid != 0) {
            location.flags |= GPS_LOCATION_HAS_BEARING;
            location.bearing = static_cast<float>(report->courseDeg);
        }
        if (report->speedValid != 0) {
            location.flags |= GPS_LOCATION_HAS_SPEED;
            // The framework's speed is in metres per second: 10 knots are about 5.14.
            location.speed = static_cast<float>(report->speedKnots * kKnotsToMps);
        }
        location.timestamp = UtcMs(report->utc);
        if (callbacks_ != nullptr && callbacks_->location_cb != nullptr) {
            callbacks_->location_cb(&location);
        }
    }
    GpsSvStatus status{};
    status.size = sizeof(GpsSvStatus);
    // svCount is the loop bound over a fixed array, so it is checked against the array's size
    // before the loop.
    if (report->svCount > LxPeFixReport::kMaxSvs) {
        GpsHalAssert(__FILE__, __LINE__, "%s",
                     "pFixStatus->sSvCount <= (int)_DIM(pFixStatus->aSvInfo)");
    }
    // Two limits apply: the satellites in the report and the room in the framework's list. A
    // skipped satellite takes no slot, so the list has no gaps.
    for (int i = 0; i < report->svCount && status.num_svs < GPS_MAX_SVS; ++i) {
        const LxPeFixSv& sv = report->svs[i];
        if (sv.snrDbHz < 1 || sv.tracked == 0) {
            continue;
        }
        // The constellation indexes both kPrnOffset and usedMasks, so a new one needs an entry in
        // each and a higher limit here.
        if (sv.constellation > LX_PE_GNSS_QZSS) {
            GpsHalAssert(__FILE__, __LINE__, "Unknown constellation %d", sv.constellation);
        }
        GpsSvInfo& info = status.sv_list[status.num_svs++];
        info.size = sizeof(GpsSvInfo);
        // Satellite 5 is reported as 5 for constellation 0, as 37 for 1 and as 69 for 2, which
        // keeps those three apart in the framework's single numbering.
        info.prn = sv.svNumber + kPrnOffset[sv.constellation];
        info.snr = sv.snrDbHz;
        info.elevation = sv.elevationDeg;
        info.azimuth = sv.azimuthDeg;
        // The range test keeps the shift between 0 and 31. Satellite 5 is bit 4 of its
        // constellation's mask, 0x10.
        const bool used = sv.svNumber >= 1 && sv.svNumber <= 32 &&
                          (report->usedMasks[sv.constellation] & (1u << (sv.svNumber - 1))) != 0;
        // The framework's mask has 32 bits, one for each prn from 1 to 32. A used satellite of
        // constellation 1 or 2 has a prn of 33 or more, so it is listed but gets no bit.
        if (used && info.prn >= 1 && info.prn <= 32) {
            status.used_in_fix_mask |= 1u << (info.prn - 1);
        }
    }
    ReportSatellites(status);
}

void GpsInterfaceImpl::ReportSatellites(const GpsSvStatus& status) {
    if (callbacks_ != nullptr && callbacks_->sv_status_cb != nullptr) {
        // The callback takes a non-const pointer, so it gets a copy that it may change. The copy
        // ends with this call.
        GpsSvStatus copy = status;
        callbacks_->sv_status_cb(&copy);
    }
}

void GpsInterfaceImpl::OnNmea(LxRequest* request, const char* sentence, int16_t length) {
    GpsInterfaceImpl& self = Instance();
    if (sentence == nullptr || length <= 0) {
        GpsHalPlatfLog(kGpsHalLogLevelError,
                       "Wrong arguments coming from LXL: LxRequest.OnNmea(%p, %p, %d)\n",
                       static_cast<void*>(request), static_cast<const void*>(sentence), length);
        return;
    }
    if (self.callbacks_ != nullptr && self.callbacks_->nmea_cb != nullptr) {
        timeval now{};
        gettimeofday(&now, nullptr);
        // The stamp is the wall-clock time of arrival, not the time of the fix. The cast comes
        // before the multiplication to keep it in the wide type: 2 s and 500000 us give 2500.
        const GpsUtcTime stamp = static_cast<GpsUtcTime>(now.tv_sec) * 1000 + now.tv_usec / 1000;
        self.callbacks_->nmea_cb(stamp, sentence, length);
    }
}

void GpsInterfaceImpl::LxRequestOnStop(LxRequest* request, int32_t) {
    GpsInterfaceImpl& self = Instance();
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s(%p)\n", "LxRequestOnStop",
                   static_cast<void*>(request));
    Reporter().SessionEnd(0, 0);
    // Fails for a request that StopLxRequest has already let go, so what follows runs for a stop
    // that did not come from there.
    if (request != nullptr && request == self.m_pRequest) {
        HalPlatf::RestoreConfigState();
        self.Event("OnLxRequestStop");
        self.state_->OnLxRequestStop(self);
        // Cleared after the state has run. A state that called StartLxRequest directly from
        // OnLxRequestStop would meet its assertion, since the old request is still in hand.
        self.m_pRequest = nullptr;
    }
}

// Shows a factory test result to the framework as a satellite status with a single entry, so it
// needs no callback of its own. A null result sends nothing.
void GpsInterfaceImpl::on_factory_test(LxRequest*, const LxPeFactTestResult* result) {
    if (result == nullptr) {
        return;
    }
    GpsSvStatus status{};
    status.num_svs = 1;
    GpsSvInfo& info = status.sv_list[0];
    info.prn = result->svId;
    int snr = 0;
    // The CW result wins when both are present, and with neither the value stays 0. The casts drop
    // the fraction: 41.7 becomes 41.
    if (result->cwPresent != 0) {
        snr = static_cast<int>(result->cwPowerDbm);
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "on_factory_test(CW): snr = %d\n", snr);
    } else if (result->signalPresent != 0) {
        snr = static_cast<int>(result->currentCn0);
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "on_factory_test(SNRdbHZ): snr = %d\n", snr);
    }
    info.snr = static_cast<float>(snr);
    GpsHalPlatfLog(kGpsHalLogLevelInfo, "on_factory_test(): prn = %d\n", info.prn);
    Instance().ReportSatellites(status);
}

// ---- customer requests

void GpsInterfaceImpl::OnCustStartRequest(LxRequest* request) {
    // A request begun outside the hook runs without being in hand. The OnCustomer methods below
    // compare with m_pRequest, so its events are not passed to the framework from here.
    if (!in_hook_) {
        return;
    }
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "GpsInterfaceImpl::OnCustStartRequest(%x)\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(request)));
    // StartLxRequest finds this after the hook and then builds no request of its own.
    m_pRequest = request;
}

void GpsInterfaceImpl::OnCustomerStart(LxRequest* request, int32_t code) {
    if (request == m_pRequest) {
        LxRequestOnStart(request, code);
    }
}

void GpsInterfaceImpl::OnCustomerStop(LxRequest* request, int32_t reason) {
    if (request == m_pRequest) {
        LxRequestOnStop(request, reason);
    }
}

void GpsInterfaceImpl::OnCustomerNmea(LxRequest* request, const char* text, int16_t length) {
    if (request == m_pRequest) {
        OnNmea(request, text, length);
    }
}

void GpsInterfaceImpl::OnCustomerResponse(LxRequest* request, const LxPeFixReport* report) {
    if (request == m_pRequest) {
        LxRequestOnResponse(request, report);
    }
}

void GpsInterfaceImpl::OnCustomerFactTest(LxRequest* request, const LxPeFactTestResult* result) {
    if (request == m_pRequest) {
        on_factory_test(request, result);
    }
}

// ---- wake lock and extension messages

void GpsInterfaceImpl::AcquireWakeLock() {
    // The lock is not counted: a second acquire without a release in between trips the assertion.
    GPS_HAL_ASSERT(Instance().m_bIsWakelockAcquired == false);
    if (callbacks_ != nullptr && callbacks_->acquire_wakelock_cb != nullptr) {
        callbacks_->acquire_wakelock_cb();
        // Set just when the framework was really asked, so that without a callback a later release
        // does nothing.
        m_bIsWakelockAcquired = true;
    }
}

void GpsInterfaceImpl::ReleaseWakeLock() {
    if (!m_bIsWakelockAcquired) {
        return;
    }
    // Cleared before the callback, so a release made from inside it returns at once.
    m_bIsWakelockAcquired = false;
    if (callbacks_ != nullptr && callbacks_->release_wakelock_cb != nullptr) {
        callbacks_->release_wakelock_cb();
    }
}

void GpsInterfaceImpl::SetOnGpsExtensionMessage(void* listener) {
    // The cast from void* checks nothing and adjusts nothing: the caller must have converted an
    // IGpsiExtensionHandler pointer, not one to a derived class.
    GpsiSetOnGpsExtensionMessage(static_cast<IGpsiExtensionHandler*>(listener));
}

int GpsInterfaceImpl::SendGpsExtensionMessage(int id, const void* data, uint32_t size) {
    return GpsiSendGpsExtensionMessage(id, data, size);
}

}  // namespace velmora
