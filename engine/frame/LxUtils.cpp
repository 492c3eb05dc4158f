/*
 * Gives the engine its log, clock, profiling counters and timed experiment phases on top of the
 * host's services. One instance at a time is current, in g_utils; the counters and the last report
 * live outside it. Log text goes through VLog either to the host's own formatter or into
 * FormatLog, which gathers it into lines for WriteLine. ProfBegin and ProfEnd add durations to the
 * counters, and at a phase change NextExperimentPhase calls the listeners, among them ProfReport,
 * which logs and clears the counters. Phases and log prefixes use the stored tickMs_, not a fresh
 * clock reading.
 */
#include "engine/frame/LxUtils.h"

#include <cstring>

#include "engine/frame/LxSlogFlag.h"
#include "engine/frame/LxStrFormat.h"

namespace {

constexpr const char* kModule = "lxutl_utils";
// Indexed by the low three bits of a zone; the bits above them are the facility. Zone 10 is
// facility 1, priority 2, letter C.
constexpr const char* kPriorityLetters = "MACEWNID";
constexpr uint8_t kZoneErrors = 10;
constexpr uint8_t kZoneExperiment = 12;
constexpr uint8_t kZoneProfiler = 13;
constexpr uint8_t kZoneTimerCount = 14;

LxUtils* g_utils = nullptr;
bool g_histogramEnabled = false;
LxProfCounter g_counters[LxUtils::kProfCounters];
uint32_t g_lastReportMs = 0;
bool g_haveReport = false;
char g_lastReportCause[40];

// Cuts the name to size - 1 characters. size must be at least 1 and source not null; memmove
// allows the two to overlap.
void CopyName(char* destination, size_t size, const char* source) {
    size_t length = std::strlen(source);
    if (length >= size) {
        length = size - 1;
    }
    std::memmove(destination, source, length);
    destination[length] = '\0';
}

// Halves the milliseconds until they are below 2, up to bucket 8, which takes 256 ms and more.
// 5300 us is 5 ms, then 2, then 1: bucket 2, for 4 to 7 ms.
uint32_t HistogramBucket(uint32_t durationUs) {
    uint32_t ms = durationUs / 1000;
    uint32_t bucket = 0;
    while (ms >= 2 && bucket < 8) {
        ms >>= 1;
        ++bucket;
    }
    return bucket;
}

// Total and maximum are kept regardless of logging; count and histogram grow only while
// g_histogramEnabled is set.
void AddDuration(LxProfCounter& counter, uint32_t durationUs) {
    counter.totalUs += durationUs;
    if (durationUs > counter.maxUs) {
        counter.maxUs = durationUs;
    }
    if (g_histogramEnabled) {
        ++counter.count;
        ++counter.histogram[HistogramBucket(durationUs)];
    }
}

}  // namespace

LxUtils::LxUtils(LxHostServices* host) : host_(host) {
    logState_ = kLogRecompute;
    g_utils = this;
    SetPhaseName("initLXL");
    tickMs_ = host_ != nullptr ? host_->GetTimeMs() : 0;
    ResetProfCounters();
    // ResetProfCounters keeps the names, and the counters outlive an instance, so names left by an
    // earlier one are cleared here.
    for (LxProfCounter& counter : g_counters) {
        counter.name = nullptr;
    }
    g_lastReportMs = tickMs_;
    g_haveReport = false;
    phaseStartMs_ = tickMs_;
    phaseEndMs_ = tickMs_ + kPhaseLengthMs;
    // Registered ahead of other listeners to take slot 0, which NextExperimentPhase calls a second
    // time to close the report.
    AddExperimentListener(&LxUtils::ProfReport, 0);
    lxslog_UpdateEnabled();
}

LxUtils::~LxUtils() {
    Detach();
}

LxUtils* LxUtils::Instance() {
    return g_utils;
}

void LxUtils::Detach() {
    // A newer instance may have taken over; it must stay current when the older one goes.
    if (g_utils == this) {
        g_utils = nullptr;
    }
    logState_ = kLogRecompute;
}

void LxUtils::Assert(LxUtils* utils, const char* module, int line) {
    if (utils == nullptr || utils->assertionsEnabled_ == 0) {
        return;
    }
    char text[512];
    lxutl_snprintf(text, sizeof(text), "Assertion failed in %s:%d\n", module, line);
    // Switched off before Panic, so an assertion raised while the host handles this one returns at
    // once.
    utils->assertionsEnabled_ = 0;
    if (utils->host_ != nullptr) {
        utils->host_->Panic(text);
    }
}

void LxUtils::AssertMsg(LxUtils* utils, const char* module, int line, const char* format, ...) {
    if (utils == nullptr) {
        return;
    }
    char message[256];
    va_list args;
    va_start(args, format);
    lxutl_vformat(message, sizeof(message), format, args);
    va_end(args);
    // The message goes straight to the host, past the masks and the pending text, even when
    // assertions are switched off.
    if (utils->host_ != nullptr && utils->host_->IsLogAvailable()) {
        utils->host_->LogLine(message);
    }
    Assert(utils, module, line);
}

void LxUtils::RecomputeLogState() {
    logState_ = kLogRecompute;
}

bool LxUtils::IsLoggingOn() {
    if (g_utils == nullptr) {
        logState_ = kLogRecompute;
        return false;
    }
    // The answer is kept until logState_ is set back to kLogRecompute, so a change in the host's
    // log availability goes unnoticed until then.
    if (logState_ == kLogRecompute) {
        LxUtils* u = g_utils;
        bool available = u->host_ != nullptr && u->host_->IsLogAvailable();
        logState_ =
            (available && u->priorityMask_ != 0 && u->facilityMask_ != 0) ? kLogOn : kLogOff;
    }
    return logState_ == kLogOn;
}

bool LxUtils::IsLogEnabledSlow(uint8_t zone) {
    if (!IsLoggingOn()) {
        return false;
    }
    uint32_t priority = zone & 7u;
    uint32_t facility = zone >> 3;
    return ((g_utils->priorityMask_ >> priority) & 1u) != 0 && facility < 32 &&
           ((g_utils->facilityMask_ >> facility) & 1u) != 0;
}

void LxUtils::SetLogFacMask(uint32_t mask) {
    facilityMask_ = mask;
    // Reset before the two refreshes, as ProfRefreshHistogram asks whether a zone is enabled and
    // could otherwise rest on the state kept for the old mask.
    logState_ = kLogRecompute;
    lxslog_UpdateEnabled();
    ProfRefreshHistogram();
}

void LxUtils::SetLogPriMask(uint32_t mask) {
    priorityMask_ = mask;
    logState_ = kLogRecompute;
    lxslog_UpdateEnabled();
    ProfRefreshHistogram();
}

int LxUtils::Log(LxUtils* utils, uint8_t zone, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = VLog(utils, zone, format, args);
    va_end(args);
    return result;
}

// The masks are not tested here; a caller that wants them respected asks IsLogEnabled first.
// Returns 1 when the text was handed on and 0 when there is no log to take it.
int LxUtils::VLog(LxUtils* utils, uint8_t zone, const char* format, va_list args) {
    if (utils == nullptr || utils->host_ == nullptr || !utils->host_->IsLogAvailable()) {
        return 0;
    }
    if (!utils->host_->FormatsLocally()) {
        utils->host_->LogFormatted(zone, format, args);
        return 1;
    }
    utils->FormatLog(zone, format, args);
    return 1;
}

void LxUtils::FormatLog(uint8_t zone, const char* format, va_list args) {
    bool cut = false;
    // Appends behind an unfinished line from earlier calls, so a line can be built up in pieces
    // and goes out once its newline arrives. The extra 1 is the terminator's place.
    int written = lxutl_vformatCut(pending_ + pendingFill_, kPendingChars + 1 - pendingFill_,
                                   format, args, &cut);
    pendingFill_ = static_cast<uint16_t>(pendingFill_ + written);
    if (cut) {
        // The text did not fit: close the line visibly instead of losing its end
        // silently.
        pending_[kPendingChars - 2] = '<';
        pending_[kPendingChars - 1] = '\n';
        pending_[kPendingChars] = '\0';
        pendingFill_ = kPendingChars;
    }
    if (writingLines_ != 0) {
        // Logged from inside the host's line callback: the text waits behind
        // the lines going out, and the call writing them sends it on too.
        return;
    }
    writingLines_ = 1;
    uint32_t start = 0;
    // pendingFill_ is read afresh on each turn because the host may log from within WriteLine and
    // append text. Such a nested call returns before the move below, so start stays valid. Its
    // lines go out under the zone of this outer call.
    for (uint32_t i = 0; i < pendingFill_; ++i) {
        if (pending_[i] == '\n') {
            WriteLine(zone, pending_ + start, i + 1 - start);
            start = i + 1;
        }
    }
    writingLines_ = 0;
    std::memmove(pending_, pending_ + start, pendingFill_ - start);
    pendingFill_ = static_cast<uint16_t>(pendingFill_ - start);
    pending_[pendingFill_] = '\0';
}

// Sends one line, whose length includes the newline, in pieces of at most kMaxLinePiece
// characters, repeating the prefix on each. In zone 13 the prefix has the marker $ and the letter
// N. Lines that start with character 7, a tab, ~ or -- go out without a prefix.
void LxUtils::WriteLine(uint8_t zone, const char* line, uint32_t length) {
    char prefix[16] = {};
    uint32_t prefixLength = 0;
    bool bare = line[0] == 7 || line[0] == '\t' || line[0] == '~' ||
                (length > 2 && line[0] == '-' && line[1] == '-');
    if (!bare) {
        uint32_t facility = zone >> 3;
        char marker = facility == 1 ? '$' : (facility > 6 ? '#' : '&');
        prefixLength =
            static_cast<uint32_t>(lxutl_snprintf(prefix, sizeof(prefix), "%c%06ld%c ", marker,
                                                 tickMs_ % 1000000u, kPriorityLetters[zone & 7]));
    }
    uint32_t contentLength = length - 1;  // without the newline
    char piece[kMaxLinePiece + 1];
    uint32_t offset = 0;
    for (;;) {
        std::memcpy(piece, prefix, prefixLength);
        uint32_t lastRoom = kMaxLinePiece - prefixLength - 1;
        uint32_t remaining = contentLength - offset;
        if (remaining <= lastRoom) {
            std::memcpy(piece + prefixLength, line + offset, remaining);
            piece[prefixLength + remaining] = '\n';
            piece[prefixLength + remaining + 1] = '\0';
            host_->LogLine(piece);
            return;
        }
        // One character less than lastRoom, to make place for the backslash that marks a continued
        // line. With a kMaxLinePiece of 100 and a prefix of 9, a last piece would take 90
        // characters and a continued one 89.
        uint32_t chunk = kMaxLinePiece - prefixLength - 2;
        std::memcpy(piece + prefixLength, line + offset, chunk);
        piece[prefixLength + chunk] = '\\';
        piece[prefixLength + chunk + 1] = '\n';
        piece[prefixLength + chunk + 2] = '\0';
        host_->LogLine(piece);
        offset += chunk;
    }
}

uint32_t LxUtils::UpdateTimeMs() {
    ++tickReads_;
    tickMs_ = GetTimeMs();
    return tickMs_;
}

uint32_t LxUtils::GetTimeMs() {
    return host_ != nullptr ? host_->GetTimeMs() : 0;
}

uint32_t LxUtils::GetTimeUs() {
    lastUs_ = host_ != nullptr ? host_->GetTimeUs() : 0;
    return lastUs_;
}

void LxUtils::DelayMs(uint32_t ms) {
    if (ms > 199) {
        Assert(this, kModule, __LINE__);
    }
    uint32_t start = GetTimeMs();
    bool reported = false;
    for (;;) {
        uint32_t now = GetTimeMs();
        // The unsigned difference stays right when the millisecond clock wraps.
        uint32_t elapsed = now - start;
        if (elapsed >= 201 && !reported) {
            Assert(this, kModule, __LINE__);
            reported = true;
        }
        // Strictly greater, because the first millisecond may be partly over at the start and
        // stopping at equality could return early.
        if (elapsed > ms) {
            tickMs_ = now;
            return;
        }
    }
}

void LxUtils::ProfBegin(LxProfSection* section, const char* name, uint32_t startUs) {
    if (section == nullptr) {
        return;
    }
    if (section->index >= kProfCounters) {
        section->counter = nullptr;
        Assert(this, kModule, __LINE__);
        return;
    }
    LxProfCounter& counter = g_counters[section->index];
    // The first name given to an index stays; a different one is logged as a clash, yet the
    // section is still measured in the same counter.
    if (counter.name == nullptr) {
        counter.name = name;
    } else if (name != nullptr && std::strcmp(counter.name, name) != 0 &&
               IsLogEnabled(kZoneErrors)) {
        Log(this, kZoneErrors, "LXP,index(%d) used by %s and %s\n", section->index, counter.name,
            name);
    }
    counter.startUs = startUs;
    section->counter = &counter;
}

uint32_t LxUtils::ProfEnd(LxProfSection* section, uint32_t mask) {
    if (section == nullptr || section->counter == nullptr) {
        return 0;
    }
    if (section->index >= kProfCounters || section->counter != &g_counters[section->index]) {
        Assert(this, kModule, __LINE__);
        return 0;
    }
    LxProfCounter& counter = *section->counter;
    // 0 marks a counter that is not running, so a second ProfEnd in a row, or a start time of 0,
    // adds nothing.
    if (counter.startUs == 0) {
        return 0;
    }
    uint32_t now = GetTimeUs();
    uint32_t duration = now - counter.startUs;
    AddDuration(counter, duration);
    counter.startUs = 0;
    // Adds the same duration to the counters picked by mask: 5 picks counters 0 and 2. A bit for
    // the section's own counter would count it twice.
    for (uint32_t i = 0; i < 32; ++i) {
        if ((mask >> i) & 1u) {
            AddDuration(g_counters[i], duration);
        }
    }
    return now;
}

void LxUtils::ProfRefreshHistogram() {
    g_histogramEnabled = IsLogEnabled(kZoneProfiler);
}

void LxUtils::ResetProfCounters() {
    for (LxProfCounter& counter : g_counters) {
        const char* name = counter.name;
        counter = LxProfCounter{};
        counter.name = name;
    }
}

const LxProfCounter& LxUtils::GetProfCounter(uint32_t index) {
    return g_counters[index < kProfCounters ? index : 0];
}

// Called twice for a phase change: with a cause it logs the figures and clears them, with null it
// writes the closing tag for that cause. The clearing does not depend on the zones being enabled.
void LxUtils::ProfReport(uintptr_t /*context*/, const char* cause) {
    LxUtils* u = g_utils;
    if (u == nullptr) {
        return;
    }
    if (cause == nullptr) {
        if (g_haveReport && IsLogEnabled(kZoneProfiler)) {
            Log(u, kZoneProfiler, "<LXP_%s/>\n", g_lastReportCause);
        }
        return;
    }
    if (IsLogEnabled(kZoneProfiler)) {
        Log(u, kZoneProfiler, "LXP_%s,count,total_us,HIST1,3,7,15,31,63,127,255,ge256,max\n",
            cause);
        for (const LxProfCounter& c : g_counters) {
            if (c.name == nullptr || c.count == 0) {
                continue;
            }
            Log(u, kZoneProfiler, "LXP_%s,%lu,%lu,%hu,%hu,%hu,%hu,%hu,%hu,%hu,%hu,%hu,%lu\n",
                c.name, c.count, c.totalUs, c.histogram[0], c.histogram[1], c.histogram[2],
                c.histogram[3], c.histogram[4], c.histogram[5], c.histogram[6], c.histogram[7],
                c.histogram[8], c.maxUs);
        }
    }
    if (IsLogEnabled(kZoneTimerCount)) {
        Log(u, kZoneTimerCount, "LXP_HalTimer,%lu,0,0,0,0,0,0,0,0,0,0,0\n", u->tickReads_);
    }
    if (IsLogEnabled(kZoneProfiler)) {
        Log(u, kZoneProfiler, "LXP,cause,duration(ms)");
        // An unnamed counter still gets an empty field here and in the row of values, so the
        // columns line up.
        for (const LxProfCounter& c : g_counters) {
            Log(u, kZoneProfiler, ",%s", c.name != nullptr ? c.name : "");
        }
        Log(u, kZoneProfiler, "\n");
        Log(u, kZoneProfiler, "LXP,%s,%lu", cause, u->tickMs_ - g_lastReportMs);
        for (const LxProfCounter& c : g_counters) {
            if (c.name != nullptr) {
                Log(u, kZoneProfiler, ",%lu", c.totalUs / 1000);
            } else {
                Log(u, kZoneProfiler, ",");
            }
        }
        Log(u, kZoneProfiler, "\n");
    }
    // startUs is left alone, so a section still running is counted in full in the next report.
    for (LxProfCounter& c : g_counters) {
        if (c.name != nullptr) {
            c.totalUs = 0;
            c.count = 0;
            c.maxUs = 0;
            std::memset(c.histogram, 0, sizeof(c.histogram));
        }
    }
    CopyName(g_lastReportCause, sizeof(g_lastReportCause), cause);
    g_haveReport = true;
    g_lastReportMs = u->tickMs_;
}

void LxUtils::SetPhaseName(const char* name) {
    CopyName(phaseName_, sizeof(phaseName_), name);
}

void LxUtils::StartExperiment(const char* name) {
    NextExperimentPhase(name);
}

// Ends the current phase and starts the next. A cause labels the report and becomes the new
// phase's name; null reports under the current name and keeps it.
void LxUtils::NextExperimentPhase(const char* cause) {
    char reported[sizeof(phaseName_)];
    // Copied at the size of phaseName_, so listeners see the name exactly as it will be stored.
    CopyName(reported, sizeof(reported), cause != nullptr ? cause : phaseName_);
    for (uint32_t i = 0; i < kListeners; ++i) {
        if (listeners_[i] != nullptr) {
            listeners_[i](listenerContexts_[i], reported);
        }
    }
    if (listeners_[0] != nullptr) {
        listeners_[0](listenerContexts_[0], nullptr);
    }
    // Has to come before the phase's start and name are overwritten below.
    if (phaseEndLogging_ != 0 && IsLogEnabled(kZoneExperiment)) {
        Log(this, kZoneExperiment, "</EXPERIMENT_%s %lums end>\n", phaseName_,
            tickMs_ - phaseStartMs_);
    }
    phaseStartMs_ = tickMs_;
    phaseEndMs_ = tickMs_ + kPhaseLengthMs;
    if (cause != nullptr) {
        SetPhaseName(reported);
    }
}

void LxUtils::CheckExperimentTimeout() {
    // The signed difference works across a wrap of the clock: an end of 0xFFFFFFF0 and a tick of
    // 0x10 give 32, so the phase is over.
    if (static_cast<int32_t>(tickMs_ - phaseEndMs_) >= 0) {
        NextExperimentPhase("timeout_60s");
    }
}

void LxUtils::AddExperimentListener(LxExperimentListener listener, uintptr_t context) {
    for (uint32_t i = 0; i < kListeners; ++i) {
        // Slots fill from the front, so a listener already registered is found before the first
        // empty slot and just gets the new context. With no slot left the call has no effect.
        if (listeners_[i] == nullptr || listeners_[i] == listener) {
            listeners_[i] = listener;
            listenerContexts_[i] = context;
            return;
        }
    }
}
