/*
 * Turns host calls into work on a positioning engine that is loaded on demand, and owns the
 * components behind it. A typical call checks its argument, goes through Enter, which loads the
 * engine if needed and refreshes the time, hands the data to posEng_ and ends in RunPump. RunPump
 * runs the event pump, carries out a requested restart and asks the host for the next timer. The
 * flags starting_, tearingDown_, pumpRunning_ and stopping_ keep calls nested in host callbacks
 * from loading, freeing or pumping twice. Some settings given before a load are parked in
 * settings_ and applied once the engine stands.
 */
#include "engine/requests/LxEngineImplStd.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxHsmEventPump.h"
#include "engine/frame/LxMemAlloc.h"
#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/frame/LxUtils.h"
#include "engine/requests/LxPosEng.h"

namespace {

constexpr const char* kModule = "lxengine_std";
constexpr const char* kIgnored = " - ignored";

// These objects are built in place inside pool blocks of a fixed size. A class that outgrows its
// block stops the build here instead of failing at load time.
static_assert(sizeof(LxPosEng) <= kLxMemPosEngBlockBytes);
static_assert(sizeof(LxSettings) <= kLxMemSettingsBlockBytes);

// The engine's own slot: one engine at a time, outside the pools that every
// load initialises again.
alignas(std::max_align_t) uint8_t g_engineSlot[sizeof(LxEngineImplStd)];
bool g_engineTaken = false;

const char* Suffix(bool ignored) {
    return ignored ? kIgnored : "";
}

// Takes the line as an argument so that the report names the place of the failed check, not this
// helper.
void AssertAt(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

}  // namespace

// ---- creation

LxEngineImplStd* LxEngineImplStd::Create(LxOnStartFn onStart, LxOnStopFn onStop,
                                         LxGetTimeMsFn getTimeMs, LxOnAsicDataFn onAsicData,
                                         LxOnNvStgReadFn onNvStgRead, LxOnNvStgWriteFn onNvStgWrite,
                                         LxOnXeoFileReadFn onXeoFileRead, LxMemAllocFn allocate,
                                         LxMemReleaseFn release, LxOnEEFileReadFn onEEFileRead) {
    // An allocator from the host is refused, so allocate_ is null in an engine made here. The
    // second test keeps a live engine from being overwritten in the shared slot.
    if (allocate != nullptr || g_engineTaken) {
        return nullptr;
    }
    LxEngineCreateCallbacks callbacks;
    callbacks.onStart = onStart;
    callbacks.onStop = onStop;
    callbacks.getTimeMs = getTimeMs;
    callbacks.onAsicData = onAsicData;
    callbacks.onNvStgRead = onNvStgRead;
    callbacks.onNvStgWrite = onNvStgWrite;
    callbacks.onXeoFileRead = onXeoFileRead;
    callbacks.allocate = allocate;
    callbacks.release = release;
    callbacks.onEEFileRead = onEEFileRead;
    // The slot is filled with a nonzero pattern before construction, so a member the constructor
    // leaves unset does not happen to read as zero.
    std::memset(g_engineSlot, 0x81, sizeof(g_engineSlot));
    g_engineTaken = true;
    return new (g_engineSlot) LxEngineImplStd(callbacks);
}

void LxEngineImplStd::Destroy(LxEngine* engine) {
    // The address check turns away null and pointers that do not come from Create, as the slot is
    // the one place an engine is built in.
    if (engine == nullptr || static_cast<void*>(engine) != static_cast<void*>(g_engineSlot)) {
        return;
    }
    engine->~LxEngine();
    // Released after the destructor has run, so a Create made while the engine is still going down
    // gets null instead of the slot.
    g_engineTaken = false;
}

LxEngineImplStd::LxEngineImplStd(const LxEngineCreateCallbacks& callbacks)
    : allocate_(callbacks.allocate), release_(callbacks.release), callbacks_(this, callbacks) {
    callbacks_.SetNotifyHook(&LxEngineImplStd::OnHostFlush, this);
}

LxEngineImplStd::~LxEngineImplStd() {
    // A loaded engine is taken down without a Stop callback, since TearDown merely returns the
    // code. TearDown also frees the settings, so the block below is for settings parked without a
    // loaded engine.
    if (loaded_ != 0) {
        TearDown();
    }
    if (settings_ != nullptr) {
        settings_->~LxSettings();
        lxmem_Free(LXMEM_POOL_SETTINGS, settings_, release_);
        settings_ = nullptr;
    }
}

// The host took the engine's output: a stop cause shown by the platform
// statistics is reported, the software status is good again.
void LxEngineImplStd::OnHostFlush(void* context) {
    auto* self = static_cast<LxEngineImplStd*>(context);
    // Both tests are needed: posEng_ exists before loaded_ is set during a load, and during a
    // teardown it is already null while loaded_ is still 1.
    if (self != nullptr && self->loaded_ != 0 && self->posEng_ != nullptr) {
        self->posEng_->ReqSm().PfmStats().SetSwStatus(false);
    }
}

// ---- loading and unloading

LxSettings* LxEngineImplStd::ParkedSettings() {
    if (settings_ == nullptr) {
        // Starting the pools afresh would pull the memory from under live components. It is
        // allowed here because TearDown frees the settings last: when settings_ is null, the pump,
        // the utils and the engine are gone too.
        lxmem_InitPools();
        void* block = lxmem_Alloc(LXMEM_POOL_SETTINGS, sizeof(LxSettings), allocate_);
        if (block == nullptr) {
            return nullptr;
        }
        settings_ = new (block) LxSettings();
    }
    return settings_;
}

// Returns true if a loaded engine may be used. During a teardown loaded_ is still 1, but the
// answer is false, so a callback from there cannot reach components that are being freed.
bool LxEngineImplStd::EnsureLoaded(uint8_t reload) {
    if (loaded_ != 0) {
        return tearingDown_ == 0;
    }
    // A call from inside the host's start callback, or from a callback while
    // the components load, finds no engine yet: it must not load a second.
    if (starting_ != 0) {
        return false;
    }
    LxSettings* settings = ParkedSettings();
    if (settings == nullptr) {
        return false;
    }
    starting_ = 1;
    // The host gets the settings before any component is built and may fill them in. A nonzero
    // result refuses the start: the settings are dropped and the host hears LX_STOP_HW_PANIC. Both
    // starting_ and settings_ are reset before Stop, so a call the host makes from there starts
    // from a clean state.
    if (callbacks_.OnStart(settings) != 0) {
        starting_ = 0;
        settings_->~LxSettings();
        lxmem_Free(LXMEM_POOL_SETTINGS, settings_, release_);
        settings_ = nullptr;
        callbacks_.Stop(LX_STOP_HW_PANIC, nullptr);
        return false;
    }
    LoadComponents(reload);
    starting_ = 0;
    // LoadComponents has no result of its own. loaded_ is 0 here if an allocation failed or the
    // host stopped the engine from OnLoaded.
    return loaded_ != 0;
}

// Builds utils, pump and engine in that order, since the engine's constructor takes the pump and
// the log lines rely on the masks set on the utils. loaded_ is set once the three exist, and the
// parked settings follow last.
void LxEngineImplStd::LoadComponents(uint8_t reload) {
    void* block = lxmem_Alloc(LXMEM_POOL_UTILS, sizeof(LxUtils), allocate_);
    if (block != nullptr) {
        utils_ = new (block) LxUtils(callbacks_.HostServices());
        utils_->SetLogPriMask(settings_->GetLogPriMask());
        utils_->SetLogFacMask(settings_->GetLogFacMask());
        LxUtils::RecomputeLogState();
    }
    const uint32_t word = 0xBABEFACE;
    uint8_t first = 0;
    // Looks at the byte stored at the lowest address. A little-endian CPU keeps 0xBABEFACE as CE
    // FA BE BA and gives 0xCE, a big-endian one gives 0xBA. A mismatch is logged and asserted, but
    // the load goes on.
    std::memcpy(&first, &word, 1);
    if (first == 0xCE) {
        lxpe_Log(
            kZoneCall,
            "LxEngineImplStd::LoadComponents LXL is built as Little Endian running on a Little "
            "Endian CPU\n");
    } else if (first == 0xBA) {
        lxpe_Log(kZoneStop,
                 "Compiler defined as Little Endian, but this CPU is indeed Big Endian\n");
        AssertAt(__LINE__);
    } else {
        lxpe_Log(kZoneStop,
                 "Compiler defined as Little Endian, but this CPU is indeed unknown Endian\n");
        AssertAt(__LINE__);
    }
    settings_->Dump();
    if (reload == 0) {
        settings_->FirstLoad();
    }
    block = lxmem_Alloc(LXMEM_POOL_EVENT_PUMP, sizeof(LxHsmEventPump), allocate_);
    if (block != nullptr) {
        pump_ = new (block) LxHsmEventPump();
    }
    block = lxmem_Alloc(LXMEM_POOL_POS_ENG, sizeof(LxPosEng), allocate_);
    if (block != nullptr) {
        posEng_ = new (block) LxPosEng(this, settings_, pump_, &callbacks_, reload);
    }
    // The three allocations are judged together. TearDown tests each pointer, so it can clear up a
    // half-built set; it also frees the settings, and the next attempt begins with new ones.
    if (utils_ == nullptr || pump_ == nullptr || posEng_ == nullptr) {
        TearDown();
        return;
    }
    loaded_ = 1;
    lxpe_Log(kZoneInfo, "LxEngineImplStd::Finished loading components\n");
    callbacks_.OnLoaded();
    // After such a stop settings_ and posEng_ are null, so nothing below may run.
    if (loaded_ == 0) {
        return;  // the host stopped the engine from inside OnLoaded
    }
    if (settings_->GetPowerSave() != 0) {
        posEng_->EnablePowerSave(settings_->GetPowerSave());
    }
    ApplyParkedSettings();
}

// Brings a new engine to the state the host asked for before the load. It needs posEng_ and
// settings_ and is the counterpart of the setters that park their values when no engine runs. The
// aid mask is passed on if one was set; the other values go through in any case.
void LxEngineImplStd::ApplyParkedSettings() {
    const LxSettings::PpsSettings& pps = settings_->GetPpsSettings();
    posEng_->ApplyPpsSettings(pps.enable, pps.offset, pps.width, pps.maxUncertainty, pps.drift);
    posEng_->ApplyFlightMode(settings_->GetFlightMode() != 0, true);
    if (settings_->HasAidMask()) {
        posEng_->ApplyAidMask(settings_->GetAidMask(), LxSettings::kAidMaskBytes);
    }
    posEng_->ReqSm().SetCpuReport(settings_->GetCpuProbeCount(), settings_->GetCpuProbeLabel());
}

// Frees the components in the reverse order of their construction and returns the stop code for
// the host. It does not call the host's stop callback itself, because the restart paths use it too
// and go on with a new engine. With no engine built the code stays 0.
uint32_t LxEngineImplStd::TearDown() {
    // Components may call back while they go down. A nested call returns 0 at once, so nothing is
    // destroyed twice.
    if (tearingDown_ != 0) {
        return 0;
    }
    tearingDown_ = 1;
    uint32_t code = 0;
    if (posEng_ != nullptr) {
        posEng_->SelfTest().WriteReport();
        // The cause has to be read and logged before Dispose, while the engine, its stage name,
        // the settings and the utils still exist. Cause 1, for example, becomes LX_STOP_HW_PANIC
        // and names the ASIC model from the settings; a cause outside 0 to 5 becomes
        // LX_STOP_SW_PANIC.
        const uint32_t cause = posEng_->GetStopCause();
        switch (cause) {
            case 0:
                code = LX_STOP_NORMAL;
                break;
            case 1:
                code = LX_STOP_HW_PANIC;
                lxpe_Log(kZoneStop,
                         "Abnormal LxEngine stop. ASIC (%lu) communication failure during stage "
                         "\"%s\"!\n",
                         settings_->GetAsicModel(), posEng_->StageName());
                lxpe_Log(kZoneStopDetail,
                         "Please verify configuration settings for your hardware.\n");
                lxpe_Log(kZoneStopDetail,
                         "This could indicate a problem in the HAL transport layer.\n");
                break;
            case 2:
                code = LX_STOP_BAD_TIME;
                lxpe_Log(kZoneStop, "Abnormal LxEngine stop. Initial time estimate was bad\n");
                break;
            case 3:
                code = LX_STOP_ABORT;
                lxpe_Log(kZoneStop, "Abnormal LxEngine stop. User abort\n");
                break;
            case 4:
                code = LX_STOP_PE_CAUSE4;
                break;
            case 5:
                code = LX_STOP_HW_PANIC;
                lxpe_Log(kZoneStop,
                         "Abnormal LxEngine stop. ASIC mismatch hence communication has broken "
                         "down!  Expected %d\n",
                         settings_->GetRfType());
                lxpe_Log(kZoneStopDetail,
                         "Please verify configuration settings for your hardware.\n");
                break;
            default:
                code = LX_STOP_SW_PANIC;
                break;
        }
        posEng_->Dispose();
        posEng_->~LxPosEng();
        lxmem_Free(LXMEM_POOL_POS_ENG, posEng_, release_);
        posEng_ = nullptr;
    }
    if (pump_ != nullptr) {
        pump_->~LxHsmEventPump();
        lxmem_Free(LXMEM_POOL_EVENT_PUMP, pump_, release_);
        pump_ = nullptr;
    }
    if (utils_ != nullptr) {
        utils_->Detach();
        utils_->~LxUtils();
        lxmem_Free(LXMEM_POOL_UTILS, utils_, release_);
        utils_ = nullptr;
    }
    if (settings_ != nullptr) {
        settings_->~LxSettings();
        lxmem_Free(LXMEM_POOL_SETTINGS, settings_, release_);
        settings_ = nullptr;
    }
    // Cleared at the very end, so until here EnsureLoaded refuses a nested call instead of
    // starting a second load among half-freed components.
    loaded_ = 0;
    tearingDown_ = 0;
    return code;
}

void LxEngineImplStd::UnloadComponents() {
    const uint32_t code = TearDown();
    // Cleared before the host is told, so a request started from inside the stop callback is not
    // turned away by StartRequest.
    stopping_ = 0;
    callbacks_.Stop(code, nullptr);
}

// Chooses between three ways out. A reset with the recover flag set saves the NV memory and moves
// the jobs to a new engine; a restart carries over the pending block and its satellite data;
// anything else unloads. It needs a loaded engine, and afterwards there may be none, so callers
// must test Running() again.
void LxEngineImplStd::ReloadComponents() {
    const uint32_t psf = settings_->GetPlatformSpecificFlag();
    // A reset counts only with kPsfRecoverJobs set in the platform flags. It is tested before the
    // restart, so it wins when both are requested.
    const bool reset = (psf & LxSettings::kPsfRecoverJobs) != 0 && posEng_->ResetRequested();
    const bool restart = posEng_->RestartRequested();
    lxpe_Log(kZoneStop,
             "ReloadComponents() PSF={DERATE_TIME 0x%lx RECOVER_JOBS 0x%lx} Need={Reset %d  "
             "Restart %d}  Abort %d\n",
             psf & LxSettings::kPsfDerateTime, psf & LxSettings::kPsfRecoverJobs, reset ? 1 : 0,
             restart ? 1 : 0, stopping_);
    if (reset) {
        posEng_->WriteNvMem();
        RecoverJobs();
        return;
    }
    if (!restart || stopping_ != 0) {
        UnloadComponents();
        return;
    }
    // Keep what the host handed in: the pending block with its requests, and
    // the ephemerides and almanacs of its SV sets.
    LxPeReqStack& block = posEng_->ReqSm().GetReqStack();
    saved_ = block;
    // saved_ now holds the same request pointers. Emptying the engine's block leaves a single
    // holder, so the teardown below does not find these requests there.
    for (int i = 0; i < LxPeReqStack::kMaxRequests; ++i) {
        block.Pop();
    }
    for (uint16_t sv = 1; sv <= 32; ++sv) {
        // IsNotMember() == 0 means that the satellite is in the set. Its record is copied to index
        // sv - 1, so SV 5 lands in savedEphs_[4]. If the engine has no record the SV leaves the
        // set, and no stale array entry is fed back later.
        if (saved_.ephSvs.IsNotMember(sv) == 0 && !posEng_->GetEphRecord(sv, &savedEphs_[sv - 1])) {
            saved_.ephSvs.Remove(sv);
        }
        if (saved_.almSvs.IsNotMember(sv) == 0 && !posEng_->GetAlmRecord(sv, &savedAlms_[sv - 1])) {
            saved_.almSvs.Remove(sv);
        }
    }
    const uint32_t code = TearDown();
    // With neither a request nor an ephemeris to carry over there is no reason to load again, and
    // the host gets the stop code. Almanacs alone do not keep the engine going.
    if (saved_.Count() == 0 && saved_.ephSvs.IsEmpty()) {
        stopping_ = 0;
        callbacks_.Stop(code, nullptr);
        return;
    }
    if (!EnsureLoaded(0)) {
        // The old engine gave these requests up and there is no new one to take them, so they are
        // destroyed here.
        for (int i = 0; i < LxPeReqStack::kMaxRequests; ++i) {
            LxRequest::Destroy(saved_.Pop());
        }
        return;
    }
    // The sets are kept aside and cleared in saved_, so the restored block carries the requests
    // without SV marks. The records themselves go in through SetAsstEph and SetAsstAlm below.
    const LxSet96 ephSvs = saved_.ephSvs;
    const LxSet96 almSvs = saved_.almSvs;
    saved_.ephSvs.Clear();
    saved_.almSvs.Clear();
    posEng_->ReqSm().RestorePending(saved_);
    for (int i = 0; i < LxPeReqStack::kMaxRequests; ++i) {
        saved_.Pop();  // the new machine holds them now
    }
    for (uint16_t sv = 1; sv <= 32; ++sv) {
        if (ephSvs.IsNotMember(sv) == 0) {
            posEng_->SetAsstEph(savedEphs_[sv - 1]);
        }
        if (almSvs.IsNotMember(sv) == 0) {
            posEng_->SetAsstAlm(savedAlms_[sv - 1]);
        }
    }
}

// Moves the requests of a failed engine to a new one and charges them for the time that passed.
// The requests must leave the old engine before TearDown; from then until StartRequest the two
// local arrays are their only holders.
void LxEngineImplStd::RecoverJobs() {
    const uint32_t t0 = callbacks_.GetTimeMs();
    LxRequest* pending[LxPeReqStack::kMaxRequests] = {};
    LxRequest* active[LxPeReqStack::kMaxRequests] = {};
    uint32_t ages[LxPeReqStack::kMaxRequests] = {};
    uint16_t pendingMask = 0;
    uint16_t activeMask = 0;
    for (int i = 0; i < LxPeReqStack::kMaxRequests; ++i) {
        // pending is filled from the bag and active from the request stack. A null means that the
        // slot found nothing. The masks are for the log: requests in slots 0 and 2 give 0x5.
        pending[i] = posEng_->ReqSm().Bag().RemoveFirst();
        if (pending[i] != nullptr) {
            pendingMask = static_cast<uint16_t>(pendingMask | (1u << i));
            ages[i] = pending[i]->GetAgeMs();
            lxpe_Log(kZoneCall, "recover job %d %lums\n", i, ages[i]);
        }
        active[i] = posEng_->ReqSm().GetReqStack().Pop();
        if (active[i] != nullptr) {
            activeMask = static_cast<uint16_t>(activeMask | (1u << i));
        }
    }
    const LxPeLastGpsTime last = posEng_->GetLastGpsTime();
    lxpe_Log(kZoneStop, "Abnormal LxEngine restart. Time is bad. Restarting 0x%hx.%hx %d\n",
             pendingMask, activeMask, last.valid);
    TearDown();
    const bool loaded = EnsureLoaded(0);
    // Requests from the bag are started first, then those from the stack. If the load failed each
    // one is destroyed instead, as nothing else holds it any more.
    for (LxRequest** list : {pending, active}) {
        for (int i = 0; i < LxPeReqStack::kMaxRequests; ++i) {
            if (list[i] == nullptr) {
                continue;
            }
            if (loaded) {
                posEng_->StartRequest(list[i]);
            } else {
                LxRequest::Destroy(list[i]);
            }
        }
    }
    if (!loaded) {
        return;
    }
    const uint32_t t1 = callbacks_.GetTimeMs();
    for (int i = 0; i < LxPeReqStack::kMaxRequests; ++i) {
        if (pending[i] != nullptr) {
            // Takes off the age read before the teardown plus the time the recovery took. With t0
            // = 1000, t1 = 1400 and an age of 5000 the timeout shrinks by 5400 ms. The unsigned
            // difference stays right if the clock wraps between the two readings.
            pending[i]->ReduceTimeout((t1 - t0) + ages[i]);
        }
    }
    const LxPeLastGpsTime& now = posEng_->GetLastGpsTime();
    if (now.valid != 0) {
        const uint32_t tick = utils_ != nullptr ? utils_->GetTickMs() : now.tickMs;
        uint32_t ms = now.msOfWeek + (tick - now.tickMs);
        uint16_t week = now.week;
        // A GPS week has 604800000 ms. A sum of 604800500 becomes 500 ms in the following week.
        // One subtraction is enough while less than a week has been added.
        if (ms >= 604800000u) {
            ++week;
            ms -= 604800000u;
        }
        lxpe_Log(kZoneStop, "Abnormal restart recover time [%hu %lu] + [0 %ld] = [%hu %lu]\n",
                 now.week, now.msOfWeek, tick - now.tickMs, week, ms);
        LxAsstTimeRecord time = {};
        time.week = week;
        time.msOfWeek = ms;
        posEng_->SetAsstTime(time, 2000);
    }
}

// ---- the pump

void LxEngineImplStd::RunPump() {
    // Host callbacks made during a run may enter the engine again. Their data is still handed
    // over, but the nested pump call returns here and leaves the work to the outer run or a later
    // one.
    if (pumpRunning_ != 0 || !Running()) {
        return;
    }
    pumpRunning_ = 1;
    LxProfSection section(0);
    if (utils_ != nullptr) {
        utils_->ProfBegin(&section, "LXL_ME_RunPump", utils_->GetTimeUs());
    }
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t next = pump_->Run(&start, &end);
    posEng_->SetPumpTicks(start, end);
    const bool reset = (settings_->GetPlatformSpecificFlag() & LxSettings::kPsfRecoverJobs) != 0 &&
                       posEng_->ResetRequested();
    // A delay of 0 asks the host for a tick at once, and Tick then does the unloading outside this
    // run.
    if (stopping_ != 0) {
        next = 0;
    } else if ((posEng_->RestartRequested() || reset) && callbacks_.InHostCall()) {
        // A call from inside a host callback of another engine call: the
        // reload would pull the engine from under that call. It waits for the
        // next run, which the host is asked for at once.
        next = 0;
    } else if (posEng_->RestartRequested() || reset) {
        // The section is closed before the reload, because the utils it was opened on are freed
        // there. It is not closed again on this path.
        if (utils_ != nullptr) {
            utils_->ProfEnd(&section, 0);
        }
        ReloadComponents();
        next = kLxNoTimerMs;
        // The reload may have ended in an unload or a failed start, and then pump_ is null and the
        // host gets kLxNoTimerMs. Otherwise the new engine has its first run here. pumpRunning_
        // stays set throughout, so callbacks during the reload cannot start another run.
        if (Running()) {
            next = pump_->Run(nullptr, nullptr);
        }
        RequestTimer(next);
        pumpRunning_ = 0;
        return;
    }
    RequestTimer(next);
    if (utils_ != nullptr) {
        utils_->ProfEnd(&section, 0);
    }
    pumpRunning_ = 0;
}

void LxEngineImplStd::RequestTimer(uint32_t ms) {
    // Without a loaded engine there is no timer id to ask for, and 0 is passed.
    callbacks_.SetTimer(ms, loaded_ != 0 && posEng_ != nullptr ? posEng_->GetTimerId() : 0);
}

// The common way in for calls that may load the engine. On false the caller must not touch
// posEng_. A failed load also sets the timer to kLxNoTimerMs.
bool LxEngineImplStd::Enter() {
    if (!EnsureLoaded(0)) {
        RequestTimer(kLxNoTimerMs);
        return false;
    }
    return RefreshTime();
}

bool LxEngineImplStd::RefreshTime() {
    if (utils_ != nullptr) {
        utils_->UpdateTimeMs();
    }
    return Running() && posEng_ != nullptr;
}

// Tells whether the settings switch off one kind of assistance; each kind has its own bit. A call
// for a switched-off kind still loads the engine, runs the pump and returns 1, but its data is
// dropped.
bool LxEngineImplStd::Ignored(uint32_t bit) const {
    return settings_ != nullptr && (settings_->GetAsstFlags() & bit) != 0;
}

// ---- operations

void LxEngineImplStd::Shutdown(uint32_t) {
    // Set before the requests are stopped, so a new request made from one of their stop callbacks
    // is refused.
    stopping_ = 1;
    if (!Running()) {
        // With nothing to unload the flag must not stay set, or the next StartRequest would be
        // refused.
        stopping_ = 0;
        return;
    }
    posEng_->StopAllRequests(false);
    if (callbacks_.InHostCall()) {
        // Inside a host callback of another engine call: the teardown waits
        // for the next tick, which the host is asked for at once.
        RequestTimer(0);
        return;
    }
    UnloadComponents();
}

void LxEngineImplStd::Tick() {
    // Finishes a stop that Shutdown or an immediate StopAllRequests left for later. No events are
    // pumped on this path.
    if (stopping_ != 0) {
        if (Running() && callbacks_.InHostCall()) {
            // As in Shutdown: not under another engine call.
            RequestTimer(0);
            return;
        }
        if (Running()) {
            UnloadComponents();
        }
        stopping_ = 0;
        return;
    }
    if (!Running()) {
        RequestTimer(kLxNoTimerMs);
        return;
    }
    if (!RefreshTime()) {
        return;
    }
    // RunPump passes the engine's timer id to the host at its end, so the id from before this tick
    // is dropped first.
    posEng_->ClearTimerId();
    RunPump();
}

void LxEngineImplStd::ChipData(const uint8_t* bytes, uint32_t length) {
    // Tested before Enter, so a bad call does not load an engine.
    if (bytes == nullptr) {
        AssertAt(__LINE__);
        return;
    }
    if (!Enter()) {
        return;
    }
    posEng_->ClearTimerId();
    posEng_->ChipData(bytes, length);
    RunPump();
}

void LxEngineImplStd::PassToMe(const uint8_t* bytes, uint32_t length) {
    if (!Enter()) {
        return;
    }
    // Null is allowed here, unlike in ChipData: the call then simply gives the pump a run.
    if (bytes != nullptr) {
        posEng_->ChipData(bytes, length);
    }
    RunPump();
}

void LxEngineImplStd::RefFreqStatus(const LxFreqStatus* status) {
    if (status == nullptr) {
        AssertAt(__LINE__);
        return;
    }
    if (!Enter()) {
        return;
    }
    lxpe_Log(kZoneCall, "LxEngine::RefFreqStatus(%ld, %d)[%d, 0x%lx] %lu\n", status->offset,
             status->uncertainty, status->status, status->flags, status->driftPpbPerYear);
    posEng_->RefClkUncChange(*status);
    RunPump();
}

void LxEngineImplStd::EnablePowerSave(uint8_t on) {
    // The value is parked and LoadComponents applies it. It serves one load, since TearDown frees
    // the settings.
    if (!Running()) {
        LxSettings* settings = ParkedSettings();
        if (settings != nullptr) {
            settings->SetPowerSave(on);
        }
        return;
    }
    if (!RefreshTime()) {
        return;
    }
    lxpe_Log(kZoneCall, "LxEngine::EnablePowerSave(%c)\n", on != 0 ? 'T' : 'F');
    lxpe_Log(kZoneCall, "\tPWM %s\n", on != 0 ? "ON" : "OFF");
    posEng_->EnablePowerSave(on);
    RunPump();
}

void LxEngineImplStd::SetCpuUsage(uint32_t mode) {
    // Nothing is parked here: without a running engine the mode is dropped.
    if (!Running()) {
        return;
    }
    if (!RefreshTime()) {
        return;
    }
    lxpe_Log(kZoneCall, "LxEngine::SetCpuUsage(%c)\n", mode == 0 ? 'L' : 'N');
    lxpe_Log(kZoneInfo, "\tCPU %s(%d)\n", mode == 0 ? "LOW" : "NORM", mode);
    posEng_->SetCpuUsage(mode);
    RunPump();
}

// Takes over the request. A result of 0 for a request that is not null means that it has been
// destroyed, so the caller must not use the pointer again. On 1 the engine holds it, and the pump
// has already had a chance to work on it.
uint32_t LxEngineImplStd::StartRequest(LxRequest* request) {
    if (request == nullptr) {
        AssertAt(__LINE__);
        return 0;
    }
    if (stopping_ != 0) {
        // The request's own stop callback runs before the destruction, as it is given the request.
        // The later failure paths destroy it without this call.
        if (request->onStop != nullptr) {
            request->onStop(request, 3);
        }
        LxRequest::Destroy(request);
        return 0;
    }
    if (!EnsureLoaded(0)) {
        LxRequest::Destroy(request);
        RequestTimer(kLxNoTimerMs);
        return 0;
    }
    if (!RefreshTime()) {
        LxRequest::Destroy(request);
        return 0;
    }
    posEng_->StartRequest(request);
    RunPump();
    return 1;
}

// Returns 1 on each path, also for null and without an engine, so the result does not tell whether
// a request was stopped.
uint32_t LxEngineImplStd::StopRequest(LxRequest* request) {
    if (request == nullptr) {
        AssertAt(__LINE__);
        return 1;
    }
    if (!Running()) {
        RequestTimer(kLxNoTimerMs);
        return 1;
    }
    if (!RefreshTime()) {
        return 1;
    }
    posEng_->StopRequest(request);
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::StopAllRequests(uint8_t immediate) {
    if (immediate != 0) {
        lxpe_Log(kZoneStop, "Immediate LxEngine stop\n");
        if (Running()) {
            // The cause is noted on the engine before the requests are stopped, for TearDown to
            // turn into the stop code.
            posEng_->SetDeathCause(LxPosEng::kCauseUserAbort);
        }
    }
    if (!Running()) {
        RequestTimer(kLxNoTimerMs);
        return 1;
    }
    if (!RefreshTime()) {
        return 1;
    }
    if (immediate != 0) {
        // From here StartRequest refuses new requests and RunPump asks for a tick at once, which
        // unloads the engine. Without immediate the flag is left alone.
        stopping_ = 1;
    }
    posEng_->StopAllRequests(immediate != 0);
    RunPump();
    return 1;
}

template <typename Record, typename Log, typename Apply>
uint32_t LxEngineImplStd::TakeAssistance(const Record* record, int line, uint32_t kind, Log log,
                                         Apply apply) {
    if (record == nullptr) {
        AssertAt(line);
        return 0;
    }
    if (!Enter()) {
        return 0;
    }
    const bool ignored = Ignored(kind);
    log(ignored);
    if (!ignored) {
        apply();
    }
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::SetAsstTime(const LxAsstTimeRecord* time, uint32_t uncertaintyMs) {
    if (time == nullptr) {
        AssertAt(__LINE__);
        return 0;
    }
    if (!Enter()) {
        return 0;
    }
    const bool ignored = Ignored(0x1);
    // Tested once up front, so the loop over the satellites is skipped when the zone is off.
    if (LxUtils::IsLogEnabled(kZoneCall)) {
        lxpe_Log(kZoneCall, "LxEngine::SetAsstTime(%d, %lu %lu", time->week, time->msOfWeek,
                 uncertaintyMs);
        // Limits the loop to the array, whatever the record claims: a count of -1 lists nothing,
        // and one above kMaxSvs stops at kMaxSvs. The line after it prints the count as it came.
        const int32_t count = time->svCount < 0 ? 0
                              : time->svCount > static_cast<int32_t>(LxAsstTimeRecord::kMaxSvs)
                                  ? static_cast<int32_t>(LxAsstTimeRecord::kMaxSvs)
                                  : time->svCount;
        lxpe_Log(kZoneCall, ", %d [ ", time->svCount);
        for (int32_t i = 0; i < count; ++i) {
            lxpe_Log(kZoneCall, "%d ", time->svs[i]);
        }
        lxpe_Log(kZoneCall, ")%s\n", Suffix(ignored));
    }
    if (!ignored) {
        posEng_->SetAsstTime(*time, uncertaintyMs);
    }
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::SetAsstTime(const LxCalendarTime* date, uint64_t ms,
                                      uint32_t uncertaintyMs) {
    if (date == nullptr) {
        AssertAt(__LINE__);
        return 0;
    }
    if (!Enter()) {
        return 0;
    }
    const bool ignored = Ignored(0x1);
    // The 64-bit value is printed as two 32-bit halves, the lower one padded to eight digits.
    // 0x100000005 gives "1" and "00000005", which read together as one number.
    lxpe_Log(kZoneCall,
             "LxEngine::SetAsstTime(%02d-%02d-%02d %02d:%02d:%02d +0x%lx%08lxms +/-%lums)\n",
             date->month, date->day, date->year, date->hour, date->minute, date->second,
             static_cast<uint32_t>(ms >> 32), static_cast<uint32_t>(ms), uncertaintyMs);
    if (!ignored) {
        posEng_->SetAsstDateTime(*date, ms, uncertaintyMs);
    }
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::SetAsstPreciseTime(const LxPreciseTime* gpsTime, uint32_t kind) {
    if (gpsTime == nullptr) {
        AssertAt(__LINE__);
        return 0;
    }
    if (!Enter()) {
        return 0;
    }
    const bool ignored = Ignored(0x2);
    lxpe_Log(kZoneCall, "LxEngine::SetAsstPreciseTime(LX_TIME)%s\n", Suffix(ignored));
    if (!ignored) {
        posEng_->SetAsstPreciseTime(*gpsTime, kind);
    }
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::SetAsstPreciseTimeUtc(const LxPreciseTime* utcTime, uint32_t kind) {
    if (utcTime == nullptr) {
        AssertAt(__LINE__);
        return 0;
    }
    if (!Enter()) {
        return 0;
    }
    const bool ignored = Ignored(0x2);
    lxpe_Log(kZoneCall, "LxEngine::SetAsstPreciseTime(UTC_TIME)%s\n", Suffix(ignored));
    if (!ignored) {
        // Works on a copy, since the caller's record is const. Week and ms of week are replaced by
        // the converted UTC date; the other fields go on as they came.
        LxPreciseTime gps = *utcTime;
        posEng_->UtcDateToGps(utcTime->utc, utcTime->utcMs, &gps.week, &gps.msOfWeek);
        posEng_->SetAsstPreciseTime(gps, kind);
    }
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::SetAsstPos(const LxAsstPosRecord* position, int32_t word) {
    if (position == nullptr) {
        AssertAt(__LINE__);
        return 0;
    }
    if (!Enter()) {
        return 0;
    }
    const bool ignored = Ignored(0x4);
    lxpe_Log(kZoneCall, "LxEngine::SetAsstPos(%g, %g, %g, %g, %g %lu)%s\n", position->latitudeDeg,
             position->longitudeDeg, position->altitudeM, position->horizontalAccuracyM,
             position->verticalAccuracyM, static_cast<uint32_t>(word), Suffix(ignored));
    if (!ignored) {
        posEng_->SetAsstPos(*position, word);
    }
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::SetAsstEph(const LxAsstEphRecord* eph) {
    return TakeAssistance(
        eph, __LINE__, 0x8,
        [&](bool ignored) {
            // The log shows one more than the stored word: a 4 in words[0] is printed as 5.
            lxpe_Log(kZoneCall, "LxEngine::SetAsstEph(%lu, %lu)%s\n", eph->words[0] + 1,
                     eph->words[24], Suffix(ignored));
        },
        [&] { posEng_->SetAsstEph(*eph); });
}

uint32_t LxEngineImplStd::SetAsstEph(const LxGlnsEphRecord* eph) {
    // Shares bit 0x8 with the other ephemeris overload, so one setting switches off both. The
    // empty lambda means that this kind leaves no log line.
    return TakeAssistance(
        eph, __LINE__, 0x8, [](bool) {}, [&] { posEng_->SetAsstGlnsEph(*eph); });
}

uint32_t LxEngineImplStd::SetAsstAlm(const LxAsstAlmRecord* alm) {
    return TakeAssistance(
        alm, __LINE__, 0x20,
        [&](bool ignored) {
            lxpe_Log(kZoneCall, "LxEngine::SetAsstAlm(%d, %d)%s\n", alm->bytes[0], alm->bytes[4],
                     Suffix(ignored));
        },
        [&] { posEng_->SetAsstAlm(*alm); });
}

uint32_t LxEngineImplStd::SetAsstAlm(const LxGlnsAlmRecord* alm) {
    return TakeAssistance(
        alm, __LINE__, 0x20,
        [&](bool ignored) {
            uint16_t second = 0;
            uint32_t third = 0;
            // Copied out with memcpy because a byte array need not be aligned for 16-bit and
            // 32-bit reads. The values serve the log line alone.
            std::memcpy(&second, alm->bytes + 2, sizeof(second));
            std::memcpy(&third, alm->bytes + 8, sizeof(third));
            lxpe_Log(kZoneCall, "LxEngine::SetAsstAlm(%hu, %lu)%s\n", second, third,
                     Suffix(ignored));
        },
        [&] { posEng_->SetAsstGlnsAlm(*alm); });
}

uint32_t LxEngineImplStd::SetAsstIono(const LxIonoRecord* iono) {
    return TakeAssistance(
        iono, __LINE__, 0x80,
        [&](bool ignored) { lxpe_Log(kZoneCall, "LxEngine::SetAsstIono%s\n", Suffix(ignored)); },
        [&] { posEng_->SetAsstIono(*iono); });
}

uint32_t LxEngineImplStd::SetAsstUtc(const LxUtcRecord* utc) {
    return TakeAssistance(
        utc, __LINE__, 0x100,
        [&](bool ignored) { lxpe_Log(kZoneCall, "LxEngine::SetAsstUtc%s\n", Suffix(ignored)); },
        [&] { posEng_->SetAsstUtc(*utc); });
}

uint32_t LxEngineImplStd::SetAsstUtc(const LxGlnsUtcRecord* utc) {
    return TakeAssistance(
        utc, __LINE__, 0x100,
        [&](bool ignored) { lxpe_Log(kZoneCall, "LxEngine::SetAsstUtc%s\n", Suffix(ignored)); },
        [&] { posEng_->SetAsstGlnsUtc(*utc); });
}

uint32_t LxEngineImplStd::SetAsstAcq(const LxAcqRecord* acq) {
    return TakeAssistance(
        acq, __LINE__, 0x200,
        [&](bool ignored) { lxpe_Log(kZoneCall, "LxEngine::SetAsstAcq%s\n", Suffix(ignored)); },
        [&] { posEng_->SetAsstAcq(*acq); });
}

uint32_t LxEngineImplStd::SetRealTimeIntegrity(const LxRtiRecord* rti) {
    return TakeAssistance(
        rti, __LINE__, 0x400,
        [&](bool ignored) {
            lxpe_Log(kZoneCall, "LxEngine::SetRealTimeIntegrity%s\n", Suffix(ignored));
        },
        [&] { posEng_->SetRealTimeIntegrity(*rti); });
}

uint32_t LxEngineImplStd::SetExtSensInfo(const LxExtSensList* list) {
    // An empty list is refused without an assert and before Enter, so it does not load the engine.
    if (list == nullptr || list->records == nullptr || list->count < 1) {
        return 0;
    }
    if (!Enter()) {
        return 0;
    }
    const bool ignored = Ignored(0x800);
    lxpe_Log(kZoneCall, "LxEngine::SetExtSensInfo%s\n", Suffix(ignored));
    if (!ignored) {
        posEng_->SetExtSensInfo(list);
    }
    // The pump is not run here; the next call that runs it picks up whatever this one queued.
    return 1;
}

uint32_t LxEngineImplStd::SetSensRawInfo(const LxSensRawInfo* info) {
    // Raw samples reach a running engine only: no load, no time refresh and no pump run. The
    // result is the engine's own.
    if (info == nullptr || !Running() || posEng_ == nullptr) {
        return 0;
    }
    return posEng_->SetSensRawInfo(info);
}

uint32_t LxEngineImplStd::SetSensConfig(const LxSensConfig* config) {
    if (config == nullptr) {
        AssertAt(__LINE__);
        return 0;
    }
    if (!Running() || posEng_ == nullptr) {
        return 0;
    }
    return posEng_->SetSensConfig(config);
}

uint32_t LxEngineImplStd::SetFixStatus(const LxPeFixReport* report) {
    if (report == nullptr) {
        AssertAt(__LINE__);
        return 0;
    }
    if (!Enter()) {
        return 0;
    }
    const bool ignored = Ignored(0x1000);
    lxpe_Log(kZoneInfo, "LxEngine::SetFixStatus%s\n", Suffix(ignored));
    if (!ignored) {
        posEng_->SetFixStatus(report);
    }
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::SetPpsSettings(uint8_t enable, int32_t offset, uint32_t width,
                                         uint32_t maxUncertainty, uint32_t drift) {
    // The limits are inclusive and count only when the pulse is being enabled: an offset of 500000
    // passes, 500001 is refused with 0 and changes nothing.
    if (enable != 0 && (offset < -500000 || offset > 500000 || width > 500000000)) {
        return 0;
    }
    // Disabling clears the numbers, so old values are neither parked nor passed to the engine.
    if (enable == 0) {
        offset = 0;
        width = 0;
        maxUncertainty = 0;
        drift = 0;
    }
    if (!Running()) {
        LxSettings* settings = ParkedSettings();
        if (settings != nullptr) {
            // Changes a copy of the parked struct and stores it back, so a field not named here
            // keeps its value.
            LxSettings::PpsSettings pps = settings->GetPpsSettings();
            pps.enable = enable;
            pps.offset = offset;
            pps.width = width;
            pps.maxUncertainty = maxUncertainty;
            pps.drift = drift;
            settings->SetPpsSettings(pps);
        }
        return 1;
    }
    if (!RefreshTime()) {
        return 1;
    }
    lxpe_Log(kZoneCall,
             "LxEngine::SetPpsSettings(ENA:%c OFF:%ld WIDTH:%lu MAXUNC:%lu OSCDRFT:%lu)\n",
             enable != 0 ? 'T' : 'F', offset, width, maxUncertainty, drift);
    posEng_->ApplyPpsSettings(enable, offset, width, maxUncertainty, drift);
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::SetPpsPlatformTime(const LxPpsPlatformTime* time) {
    if (time == nullptr || !Running()) {
        return 0;
    }
    // Milliseconds and microseconds are padded to three digits each, so 12 and 7 print as
    // ".012007".
    lxpe_Log(kZoneInfo, "LxEngineImplStd::SetPpsPlatformTime: (%d-%d-%d %02d:%02d:%02d.%03d%03d)\n",
             time->year, time->month, time->day, time->hour, time->minute, time->second,
             time->millisecond, time->microsecond);
    posEng_->ApplyPpsPlatformTime(*time);
    return 1;
}

uint32_t LxEngineImplStd::SetFlightMode(uint8_t on) {
    if (!Running()) {
        LxSettings* settings = ParkedSettings();
        if (settings != nullptr) {
            settings->SetFlightMode(on);
        }
        // The value has been parked for the next load, yet the result is 0; 1 is kept for a
        // running engine that took it.
        return 0;
    }
    if (!RefreshTime()) {
        return 0;
    }
    lxpe_Log(kZoneInfo, "LxEngineImplStd::SetFlightMode: (%s)\n", on != 0 ? "true" : "false");
    posEng_->ApplyFlightMode(on != 0, false);
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::WriteNvMem() {
    if (!Enter()) {
        return 0;
    }
    lxpe_Log(kZoneInfo, "LxEngineImplStd::WriteNvMem\n");
    posEng_->WriteNvMem();
    RunPump();
    return 1;
}

uint32_t LxEngineImplStd::ForceReadXeoFile() {
    if (!Enter()) {
        return 0;
    }
    lxpe_Log(kZoneInfo, "LxEngineImplStd::ForceReadXeoFile\n");
    posEng_->ReadXeoFile();
    RunPump();
    return 1;
}

int32_t LxEngineImplStd::AllocateNmeaContext(const LxPeFixReport* report) {
    if (!Enter()) {
        return 0;
    }
    lxpe_Log(kZoneInfo, "LxEngineImplStd::AllocateNmeaContext\n");
    // The result is fetched before RunPump, which may reload and replace posEng_. The sentence
    // calls below keep the same order.
    const int32_t handle = posEng_->AllocateNmeaContext(report);
    RunPump();
    return handle;
}

int32_t LxEngineImplStd::HasNextNmeaSentence(int32_t context) {
    if (!Enter()) {
        return 0;
    }
    lxpe_Log(kZoneInfo, "LxEngineImplStd::HasNextNmeaSentence\n");
    const int32_t result = posEng_->HasNextNmeaSentence(context);
    RunPump();
    return result;
}

int32_t LxEngineImplStd::GetNextNmeaSentence(int32_t context, char* buffer, uint32_t size) {
    if (!Enter()) {
        return 0;
    }
    lxpe_Log(kZoneInfo, "LxEngineImplStd::GetNextNmeaSentence\n");
    const int32_t result = posEng_->GetNextNmeaSentence(context, buffer, size);
    RunPump();
    return result;
}

void LxEngineImplStd::FreeNmeaContext(int32_t context) {
    if (!Enter()) {
        return;
    }
    lxpe_Log(kZoneInfo, "LxEngineImplStd::FreeNmeaContext\n");
    posEng_->FreeNmeaContext(context);
    RunPump();
}

uint32_t LxEngineImplStd::SetAidMask(const uint8_t* block, uint32_t length) {
    if (block == nullptr) {
        return 0;
    }
    if (!Running()) {
        LxSettings* settings = ParkedSettings();
        if (settings != nullptr) {
            settings->SetAidMask(block, length);
        }
        // As in SetFlightMode, a parked mask gives 0 and one applied to a running engine gives 1.
        return 0;
    }
    posEng_->ApplyAidMask(block, length);
    RunPump();
    return 1;
}

void LxEngineImplStd::SetCpuProbe(LxCpuProbeFn probe, uint32_t count, const char* label) {
    cpuProbe_ = probe;
    // The probe goes to the callbacks in any state. Count and label, by contrast, go to the parked
    // settings or to the running engine.
    callbacks_.SetCpuProbe(probe);
    if (!Running()) {
        LxSettings* settings = ParkedSettings();
        if (settings != nullptr) {
            // The settings hold 16 bits. The clamp turns 70000 into 65535, where a bare cast would
            // leave 4464.
            settings->SetCpuProbe(static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count),
                                  label != nullptr ? label : "untitled");
        }
    } else if (posEng_ != nullptr) {
        posEng_->ReqSm().SetCpuReport(count, label);
    }
}
