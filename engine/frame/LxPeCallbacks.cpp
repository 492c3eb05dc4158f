/*
 * Relays engine requests to the host through stored function pointers, testing them for null
 * first. Host callbacks run under a HostCallDepth, whose counter is what InHostCall() reports. The
 * NV store path does more than relay: it hashes the passing lines and, at the end, emits a digest
 * record whose lines travel back through the same method. The Services adapter in the last part
 * offers all this to the utilities by forwarding to its owner, so checks and fixed answers live in
 * one place.
 */
#include "engine/frame/LxPeCallbacks.h"

#include <cstring>

#include "engine/frame/LxUtils.h"
#include "engine/frame/SysLogEntry.h"

namespace {

constexpr const char* kModule = "lxpe_callbacks";
constexpr const char* kNoFormattedLog = "OnSysLog() not implemented\n";

// Measures one host call as a profiler section while the utilities exist.
class HostCallSection {
  public:
    // The utilities are looked up once and remembered, so that the destructor can tell whether the
    // same instance is still there. Without utilities the section is never begun.
    HostCallSection(uint32_t index, const char* name) : section_(index) {
        utils_ = LxUtils::Instance();
        if (utils_ != nullptr) {
            utils_->ProfBegin(&section_, name, utils_->GetTimeUs());
        }
    }
    ~HostCallSection() {
        // The host may have torn down or replaced the utilities during the call. The section is
        // closed only on the instance that opened it; otherwise utils_ could point to a dead
        // object.
        if (utils_ != nullptr && LxUtils::Instance() == utils_) {
            utils_->ProfEnd(&section_, 0);
        }
    }
    HostCallSection(const HostCallSection&) = delete;
    HostCallSection& operator=(const HostCallSection&) = delete;

  private:
    LxUtils* utils_;
    LxProfSection section_;
};

}  // namespace

// Takes the callbacks known at creation. The other pointers start null through their member
// initializers and stay so until a setter installs them.
LxPeCallbacks::LxPeCallbacks(LxEngine* engine, const LxEngineCreateCallbacks& callbacks)
    : engine_(engine),
      onStart_(callbacks.onStart),
      onStop_(callbacks.onStop),
      getTimeMs_(callbacks.getTimeMs),
      onAsicData_(callbacks.onAsicData),
      onNvStgRead_(callbacks.onNvStgRead),
      onNvStgWrite_(callbacks.onNvStgWrite),
      onXeoFileRead_(callbacks.onXeoFileRead),
      allocate_(callbacks.allocate),
      release_(callbacks.release),
      onEEFileRead_(callbacks.onEEFileRead) {}

namespace {

// Counts the host calls in progress, so that the engine knows when a call
// into it comes from inside one.
class HostCallDepth {
  public:
    // A counter, not a flag, because calls nest: a host callback may enter the engine, which calls
    // out again. The depth then goes 1, 2, 1, and the inner return does not hide the outer call.
    explicit HostCallDepth(uint32_t& depth) : depth_(depth) { ++depth_; }
    ~HostCallDepth() { --depth_; }
    HostCallDepth(const HostCallDepth&) = delete;
    HostCallDepth& operator=(const HostCallDepth&) = delete;

  private:
    uint32_t& depth_;
};

}  // namespace

void LxPeCallbacks::SendToAsic(const uint8_t* bytes, uint16_t length) {
    if (onAsicData_ == nullptr) {
        return;
    }
    // Declared before the depth guard and so destroyed after it: the profiler section is opened
    // and closed while this host call is not counted.
    HostCallSection section(kProfIndexHostCommand, "Hcmd");
    const HostCallDepth depth(hostDepth_);
    onAsicData_(engine_, bytes, length);
}

bool LxPeCallbacks::IsLogAvailable() {
    return onSysLogLine_ != nullptr;
}

void LxPeCallbacks::LogLine(const char* text) {
    if (onSysLogLine_ == nullptr || text == nullptr) {
        return;
    }
    HostCallSection section(kProfIndexHostLog, "Hlog");
    const HostCallDepth depth(hostDepth_);
    onSysLogLine_(engine_, text);
}

void LxPeCallbacks::Unimplemented() {
    LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
}

void LxPeCallbacks::SetTimer(uint32_t ms, uint32_t timerId) {
    // Without a timer callback the request is dropped and the caller is not told.
    if (onTimerSet_ != nullptr) {
        const HostCallDepth depth(hostDepth_);
        onTimerSet_(engine_, ms, 0, timerId);
    }
}

uint32_t LxPeCallbacks::GetTimeMs() {
    const HostCallDepth depth(hostDepth_);
    return getTimeMs_ != nullptr ? getTimeMs_(engine_) : 0;
}

// Without a microsecond callback the clock stands at 0, so differences between two readings are 0
// as well.
uint32_t LxPeCallbacks::GetTimeUs() {
    const HostCallDepth depth(hostDepth_);
    return onGetTimeUs_ != nullptr ? onGetTimeUs_(engine_) : 0;
}

// Expects one FIRST, then lines, then LAST; FIRST resets the digest, so skipping it would carry
// over the previous state. Digest work comes before the relay at the end, and it happens even when
// no host callback is installed.
void LxPeCallbacks::NvStgWrite(uint32_t state, const char* text, uint32_t length) {
    switch (state) {
        case LX_NV_STG_FIRST:
            lxutl_Md5Init(&md5_);
            break;
        case LX_NV_STG_IN_PROGRESS:
            // A line "ABC\n" of length 4 adds 3 bytes to the digest. Requiring more than one byte
            // skips bare newlines and also keeps length - 1 from wrapping to a huge value when
            // length is 0.
            if (!writingMd5Record_ && text != nullptr && length > 1) {
                // The line's newline stays out of the digest.
                lxutl_Md5Update(&md5_, reinterpret_cast<const uint8_t*>(text), length - 1);
            }
            break;
        case LX_NV_STG_LAST:
            lxutl_Md5Final(&md5_);
            // The utilities get their copy before the record goes out. If they do not exist, the
            // digest still stays in md5_, where the record and GetNvDigest() take it from.
            if (LxUtils* utils = LxUtils::Instance()) {
                utils->Md5() = md5_;
            }
            // Must come after lxutl_Md5Final, which completes the digest, and before the relay
            // below. The record's lines re-enter this method as IN_PROGRESS, so the host receives
            // them ahead of LAST.
            WriteMd5Record();
            break;
        default:
            break;
    }
    if (onNvStgWrite_ != nullptr) {
        const HostCallDepth depth(hostDepth_);
        onNvStgWrite_(engine_, state, reinterpret_cast<const uint8_t*>(text), length);
    }
}

// Packs the finished digest byte by byte into a log entry and writes it with this object as the
// sink.
void LxPeCallbacks::WriteMd5Record() {
    SysLogEntry entry;
    entry.Open(kMd5RecordType, kMd5RecordVersion);
    for (uint8_t byte : md5_.digest) {
        entry.PutU8(byte);
    }
    // Raised just around the write that re-enters NvStgWrite and lowered straight after, so that
    // the lines of the next store are hashed again.
    writingMd5Record_ = true;
    entry.Write(this);
    writingMd5Record_ = false;
}

// If no stop callback is installed, or the callback returns, control goes back to the caller; code
// after a Stop must be able to cope with that.
void LxPeCallbacks::Stop(uint32_t code, const char* text) {
    if (onStop_ != nullptr) {
        const HostCallDepth depth(hostDepth_);
        onStop_(engine_, code, text);
    }
}

// Hands out the raw pointer, which may be null. Calls made through it bypass this class and are
// not counted in hostDepth_.
LxMemAllocFn LxPeCallbacks::GetAllocator() {
    return allocate_;
}

LxMemReleaseFn LxPeCallbacks::GetRelease() {
    return release_;
}

void LxPeCallbacks::BinaryOut(const uint8_t* bytes, uint16_t length) {
    if (onBinaryOut_ != nullptr) {
        const HostCallDepth depth(hostDepth_);
        onBinaryOut_(engine_, bytes, length);
    }
}

int32_t LxPeCallbacks::GetString(uint32_t key, char* buffer, uint32_t size) {
    if (onGetString_ == nullptr || buffer == nullptr || size == 0) {
        return 0;
    }
    // The host learns the room it has; a length it reports beyond that (or
    // below zero) is not believed, and the text ends inside the buffer.
    const HostCallDepth depth(hostDepth_);
    // With size 16, a reported length of 20 becomes 15 and -1 becomes 0, so the terminator's index
    // stays within 0 to 15. Size 0 was refused above, which keeps size - 1 from wrapping.
    int32_t length = onGetString_(engine_, key, buffer, size);
    if (length < 0) {
        length = 0;
    } else if (static_cast<uint32_t>(length) >= size) {
        length = static_cast<int32_t>(size - 1);
    }
    buffer[length] = '\0';
    return length;
}

// A missing callback gives -1 here, unlike GetString, where it gives 0 and leaves the buffer
// untouched.
int32_t LxPeCallbacks::PutString(uint32_t key, const char* text) {
    const HostCallDepth depth(hostDepth_);
    return onPutString_ != nullptr ? onPutString_(engine_, key, text) : -1;
}

int16_t LxPeCallbacks::OnStart(LxSettings* settings) {
    const HostCallDepth depth(hostDepth_);
    return onStart_ != nullptr ? onStart_(engine_, settings) : 1;
}

const char* LxPeCallbacks::FreqUpdateName(uint32_t code) {
    switch (code) {
        case LX_STARTHOLD:
            return "LX_STARTHOLD";
        case LX_BREAKHOLD:
            return "LX_BREAKHOLD";
        case LX_FREQ_REQUEST:
            return "LX_FREQ_REQUEST";
        case LX_FREQ_FORCE:
            return "LX_FREQ_FORCE";
        case LX_FREQ_QUERY:
            return "LX_FREQ_QUERY";
        case LX_FREQ_OFF:
            return "LX_FREQ_OFF";
        default:
            return "UNKNOWN";
    }
}

int LxPeCallbacks::OnFreqUpdate(uint32_t code) {
    if (onFreqUpdate_ == nullptr) {
        return 0;
    }
    const HostCallDepth depth(hostDepth_);
    onFreqUpdate_(engine_, code);
    // Logged after the host has handled the code, with the depth still raised. The zone test comes
    // first so that the name lookup and formatting are skipped when the zone is off.
    if (LxUtils::IsLogEnabled(kZoneFreqUpdate)) {
        LxUtils::Log(LxUtils::Instance(), kZoneFreqUpdate, "CNTIN:CbOnFreqUpdate(%s)\n",
                     FreqUpdateName(code));
    }
    return 1;
}

void LxPeCallbacks::OnAsstStatus(const LxAsstStatus* status) {
    if (onAsstStatus_ != nullptr) {
        const HostCallDepth depth(hostDepth_);
        onAsstStatus_(engine_, status);
    }
}

void LxPeCallbacks::OnLoaded() {
    if (onLoaded_ != nullptr) {
        const HostCallDepth depth(hostDepth_);
        onLoaded_(engine_);
    }
}

void LxPeCallbacks::OnNvStgRead(LxNvStorageReader* reader) {
    if (onNvStgRead_ != nullptr) {
        const HostCallDepth depth(hostDepth_);
        onNvStgRead_(engine_, reader);
    }
}

void LxPeCallbacks::OnXeoFileRead(LxXeoFileReader* reader) {
    if (onXeoFileRead_ != nullptr) {
        const HostCallDepth depth(hostDepth_);
        onXeoFileRead_(engine_, reader);
    }
}

// 0 stands for a missing callback, but a host may return 0 too, so callers cannot tell the two
// apart.
int32_t LxPeCallbacks::OnEEFileRead(uint32_t value, LxEeFileReader* reader) {
    const HostCallDepth depth(hostDepth_);
    return onEEFileRead_ != nullptr ? onEEFileRead_(engine_, value, reader) : 0;
}

void LxPeCallbacks::OnFixStatus(const LxFixStatus* status) {
    if (onFixStatus_ != nullptr) {
        const HostCallDepth depth(hostDepth_);
        onFixStatus_(engine_, status);
    }
}

void LxPeCallbacks::OnPPSPlatformTime() {
    if (onPpsPlatformTime_ != nullptr) {
        const HostCallDepth depth(hostDepth_);
        onPpsPlatformTime_(engine_);
    }
}

uint32_t LxPeCallbacks::OnGetCpuUsage(uint32_t* values, uint32_t capacity) {
    // Returns before the probe runs, so a null array or zero capacity never reaches the host.
    if (cpuProbe_ == nullptr || values == nullptr || capacity == 0) {
        return 0;
    }
    const HostCallDepth depth(hostDepth_);
    uint32_t filled = cpuProbe_(engine_, values, capacity);
    // A probe claiming more values than the array holds must not make the
    // engine read past it.
    return filled <= capacity ? filled : capacity;
}

void LxPeCallbacks::SetOnSysLogLine(LxOnSysLogLineFn callback) {
    // Stored before the recomputation below, which has to see the new pointer, including a null
    // that turns line logging off.
    onSysLogLine_ = callback;
    // The log filter caches whether the host takes lines.
    LxUtils::RecomputeLogState();
}

// ---- the utilities' view of the host

bool LxPeCallbacks::Services::IsLogAvailable() {
    return owner_->IsLogAvailable();
}

// Tells the utilities to format text themselves and deliver finished lines through LogLine.
bool LxPeCallbacks::Services::FormatsLocally() {
    return true;
}

void LxPeCallbacks::Services::LogLine(const char* text) {
    owner_->LogLine(text);
}

// Not expected to be called while FormatsLocally() answers true. A call is treated as a software
// panic, and the message and its arguments are not printed.
void LxPeCallbacks::Services::LogFormatted(uint8_t /*zone*/, const char* /*format*/,
                                           va_list /*args*/) {
    owner_->Stop(LX_STOP_SW_PANIC, kNoFormattedLog);
}

uint32_t LxPeCallbacks::Services::GetTimeMs() {
    return owner_->GetTimeMs();
}

uint32_t LxPeCallbacks::Services::GetTimeUs() {
    return owner_->GetTimeUs();
}

void LxPeCallbacks::Services::Panic(const char* text) {
    owner_->Stop(LX_STOP_SW_PANIC, text);
}

// The hook runs after the line, and also when no line could be logged. It is called directly
// rather than under a HostCallDepth, so InHostCall() does not become true because of it.
void LxPeCallbacks::Services::LogLineAndNotify(const char* text) {
    if (owner_->IsLogAvailable()) {
        owner_->LogLine(text);
    }
    if (owner_->notifyHook_ != nullptr) {
        owner_->notifyHook_(owner_->notifyContext_);
    }
}

// From here on the methods add nothing of their own; null checks, depth counting and fixed answers
// are the owner's. The owner's virtual methods are dispatched normally, so an override in a
// derived class takes effect here too.
void LxPeCallbacks::Services::SendToAsic(const uint8_t* bytes, uint16_t length) {
    owner_->SendToAsic(bytes, length);
}

void LxPeCallbacks::Services::SetTimer(uint32_t ms, uint32_t timerId) {
    owner_->SetTimer(ms, timerId);
}

void LxPeCallbacks::Services::Stop(uint32_t code, const char* text) {
    owner_->Stop(code, text);
}

void LxPeCallbacks::Services::BinaryOut(const uint8_t* bytes, uint16_t length) {
    owner_->BinaryOut(bytes, length);
}

int32_t LxPeCallbacks::Services::GetString(uint32_t key, char* buffer, uint32_t size) {
    return owner_->GetString(key, buffer, size);
}

int32_t LxPeCallbacks::Services::PutString(uint32_t key, const char* text) {
    return owner_->PutString(key, text);
}

int16_t LxPeCallbacks::Services::OnStart(LxSettings* settings) {
    return owner_->OnStart(settings);
}

int LxPeCallbacks::Services::OnFreqUpdate(uint32_t code) {
    return owner_->OnFreqUpdate(code);
}

void LxPeCallbacks::Services::OnAsstStatus(const LxAsstStatus* status) {
    owner_->OnAsstStatus(status);
}

void LxPeCallbacks::Services::OnLoaded() {
    owner_->OnLoaded();
}

void LxPeCallbacks::Services::OnNvStgRead(LxNvStorageReader* reader) {
    owner_->OnNvStgRead(reader);
}

// Enters the digest path of the owner, so lines sent through this interface are hashed like those
// sent to the owner directly.
void LxPeCallbacks::Services::NvStgWrite(uint32_t state, const char* text, uint32_t length) {
    owner_->NvStgWrite(state, text, length);
}

void LxPeCallbacks::Services::OnXeoFileRead(LxXeoFileReader* reader) {
    owner_->OnXeoFileRead(reader);
}

int32_t LxPeCallbacks::Services::OnEEFileRead(uint32_t value, LxEeFileReader* reader) {
    return owner_->OnEEFileRead(value, reader);
}

void LxPeCallbacks::Services::OnFixStatus(const LxFixStatus* status) {
    owner_->OnFixStatus(status);
}

void LxPeCallbacks::Services::OnPPSPlatformTime() {
    owner_->OnPPSPlatformTime();
}

// The result is already limited to capacity by the owner.
uint32_t LxPeCallbacks::Services::OnGetCpuUsage(uint32_t* values, uint32_t capacity) {
    return owner_->OnGetCpuUsage(values, capacity);
}
