/*
 * Routes the library's calls to the host through one global callback table and builds the log
 * lines for the host's log entry. A wrapper first looks for its entry; if it is missing, the
 * wrapper reports that and gives back 0, null or nothing, and otherwise it forwards the call.
 * Logging leans on the same table: log lines read the clock entry and long debug lines take memory
 * from the memory entries, so the code has to keep these paths from calling each other without
 * end. LbsOsInstallCallbacks has to come first, since until then the table is empty and nothing is
 * even logged.
 */
#include "location_service/library/LbsOs.h"

#include <cstdio>
#include <cstring>

namespace {

LbsOsCallbacks g_callbacks;

// Longer message formats do not fit the line on the stack.
constexpr size_t kMaxInlineFormat = 229;
// Room for the prefix, the newline and the terminator.
constexpr size_t kLineOverhead = 20;

constexpr uint32_t kHexBytesPerLine = 35;
// 3010 bytes are 86 full lines; a longer dump is cut to 67 bytes, which is one line of 35 and one
// of 32.
constexpr uint32_t kHexDumpLimit = 3010;
constexpr uint32_t kHexDumpShortened = 67;

char DebugLetter(int32_t level) {
    static constexpr char kLetters[] = "EWID";
    return (level >= 0 && level < 4) ? kLetters[level] : '?';
}

char TraceLetter(int32_t level) {
    static constexpr char kLetters[] = "???EW?ID";
    return (level >= 0 && level < 8) ? kLetters[level] : '?';
}

// Converts trace levels to the 0 to 3 scale of LbsDebugLevel, which the host's log entry receives:
// error 3 becomes 0, warning 4 becomes 1, info 6 becomes 2 and debug 7 becomes 3. A level outside
// the table counts as debug.
int32_t TraceHostLevel(int32_t level) {
    static constexpr int32_t kHostLevels[] = {2, 2, 2, 0, 1, 2, 2, 3};
    return (level >= 0 && level < 8) ? kHostLevels[level] : 3;
}

// The lowest set bit decides, so flags 3 give 'A', not 'R'. No flag at all, or bits above the low
// 16 alone, give 'D'.
char TraceKind(int32_t flags) {
    if (flags & 0x1)
        return 'A';
    if (flags & 0x2)
        return 'R';
    if (flags & 0xFFFC)
        return 'M';
    return 'D';
}

// The last six digits of the millisecond clock, so the %06d field keeps its width: 12345678 gives
// 345678. The field starts over after 1000 seconds.
int32_t TimeField() {
    return static_cast<int32_t>(LbsOsGetMsTime() % 1000000u);
}

// Goes through LbsApiTrace, so without a log entry a missing callback is reported nowhere.
void ReportMissing(const char* entryName, int32_t level = kLbsTraceWarning) {
    LbsApiTrace(level, kLbsTraceFlagCallback, "%s is NULL", entryName);
}

}  // namespace

void LbsOsInstallCallbacks(const LbsOsCallbacks& callbacks) {
    g_callbacks = callbacks;
}

const LbsOsCallbacks& LbsOsInstalledCallbacks() {
    return g_callbacks;
}

void LbsOsConnectionRequest(int32_t flag, int32_t requestNumber) {
    if (!g_callbacks.cbLbsOsConnectionRequest)
        return ReportMissing("cbLbsOsConnectionRequest");
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsConnectionRequest()");
    g_callbacks.cbLbsOsConnectionRequest(flag, requestNumber);
}

int32_t LbsOsConnectionWrite(int32_t handle, const uint8_t* bytes, int32_t length) {
    if (!g_callbacks.cbLbsOsConnectionWrite) {
        ReportMissing("cbLbsOsConnectionWrite");
        return 0;
    }
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsConnectionWrite(%d, %d)", handle,
                length);
    return g_callbacks.cbLbsOsConnectionWrite(handle, bytes, length);
}

void LbsOsConnectionClose(int32_t handle) {
    if (!g_callbacks.cbLbsOsConnectionClose)
        return ReportMissing("cbLbsOsConnectionClose");
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsConnectionClose(%d)", handle);
    g_callbacks.cbLbsOsConnectionClose(handle);
}

int32_t LbsOsNvsFileOpen(int32_t fileId, int32_t index, int32_t mode) {
    if (!g_callbacks.cbLbsOsNvsFileOpen) {
        ReportMissing("cbLbsOsNvsFileOpen");
        return 0;
    }
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsNvsFileOpen(%d, %d, %d)", fileId,
                index, mode);
    // The host's answer is handed on unchanged; LbsRequestSet::ApplyXeo takes 1 alone as success.
    const int32_t result = g_callbacks.cbLbsOsNvsFileOpen(fileId, index, mode);
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsNvsFileOpen returns %d", result);
    return result;
}

void LbsOsNvsFileClose(int32_t fileId, int32_t index) {
    if (!g_callbacks.cbLbsOsNvsFileClose)
        return ReportMissing("cbLbsOsNvsFileClose");
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsNvsFileClose(%d,%d)", fileId,
                index);
    g_callbacks.cbLbsOsNvsFileClose(fileId, index);
}

int32_t LbsOsNvsFileRead(int32_t fileId, int32_t index, uint8_t* buffer, int32_t length) {
    if (!g_callbacks.cbLbsOsNvsFileRead) {
        ReportMissing("cbLbsOsNvsFileRead");
        return 0;
    }
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsNvsFileRead(%d,%d,%d)", fileId,
                index, length);
    int32_t result = g_callbacks.cbLbsOsNvsFileRead(fileId, index, buffer, length);
    // The caller sizes its work by this count; a count the buffer cannot
    // hold must not reach it.
    if (result < 0 || result > length)
        result = 0;
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsNvsFileRead returns %d", result);
    return result;
}

int32_t LbsOsNvsFileWrite(int32_t fileId, int32_t index, const uint8_t* buffer, int32_t length) {
    if (!g_callbacks.cbLbsOsNvsFileWrite) {
        ReportMissing("cbLbsOsNvsFileWrite");
        return 0;
    }
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsNvsFileWrite(%d,%d,%d)", fileId,
                index, length);
    int32_t result = g_callbacks.cbLbsOsNvsFileWrite(fileId, index, buffer, length);
    // The same rule as for reading: with a length of 100, an answer of 120 or -1 becomes 0, which
    // a caller comparing the result with its length sees as a failed write.
    if (result < 0 || result > length)
        result = 0;
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsNvsFileWrite returns %d", result);
    return result;
}

// Does not trace a successful call as the other wrappers do: a trace line reads this clock, so
// tracing here would recurse without end.
uint32_t LbsOsGetMsTime() {
    if (!g_callbacks.cbLbsOsGetMsTime) {
        // The trace line itself asks for the time; without the entry that
        // must not come back here.
        static bool reporting = false;
        if (!reporting) {
            reporting = true;
            // Without a clock, a log line therefore comes out after this warning, and both show
            // the time as 000000.
            ReportMissing("cbLbsOsGetMsTime");
            reporting = false;
        }
        return 0;
    }
    return g_callbacks.cbLbsOsGetMsTime();
}

void* LbsOsMemAlloc(int32_t size) {
    if (!g_callbacks.cbLbsOsMemAlloc) {
        ReportMissing("cbLbsOsMemAlloc", kLbsTraceError);
        return nullptr;
    }
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagMemory, "CB: cbLbsOsMemAlloc(%d)", size);
    // A size of 0 or less gives null without asking the host, so callers have one failure value to
    // test.
    void* block = size > 0 ? g_callbacks.cbLbsOsMemAlloc(size) : nullptr;
    if (block)
        std::memset(block, 0, static_cast<size_t>(size));
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagMemory, "CB: cbLbsOsMemAlloc returns %p", block);
    return block;
}

void LbsOsMemDeAlloc(void* block) {
    if (!g_callbacks.cbLbsOsMemDeAlloc)
        return ReportMissing("cbLbsOsMemDeAlloc");
    if (!block)
        return;
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagMemory, "CB: cbLbsOsMemDeAlloc(%p)", block);
    g_callbacks.cbLbsOsMemDeAlloc(block);
}

int32_t LbsOsTimerCreate() {
    if (!g_callbacks.cbLbsOsTimerCreate) {
        ReportMissing("cbLbsOsTimerCreate");
        return 0;
    }
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsTimerCreate()");
    return g_callbacks.cbLbsOsTimerCreate();
}

void LbsOsTimerDestroy(int32_t timer) {
    if (!g_callbacks.cbLbsOsTimerDestroy)
        return ReportMissing("cbLbsOsTimerDestroy");
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsTimerDestroy(%d)", timer);
    g_callbacks.cbLbsOsTimerDestroy(timer);
}

int32_t LbsOsTimerArm(int32_t timer, int32_t milliseconds) {
    if (!g_callbacks.cbLbsOsTimerArm) {
        ReportMissing("cbLbsOsTimerArm");
        return 0;
    }
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsTimerArm(%d, %d)", timer,
                milliseconds);
    return g_callbacks.cbLbsOsTimerArm(timer, milliseconds);
}

void LbsOsTimerDisarm(int32_t timer) {
    if (!g_callbacks.cbLbsOsTimerDisarm)
        return ReportMissing("cbLbsOsTimerDisarm");
    LbsApiTrace(kLbsTraceInfo, kLbsTraceFlagCallback, "CB: cbLbsOsTimerDisarm(%d)", timer);
    g_callbacks.cbLbsOsTimerDisarm(timer);
}

void LbsDebugPrint(int32_t level, const char* format, ...) {
    if (!g_callbacks.log || !format)
        return;
    const size_t formatLength = std::strlen(format);
    char inlineLine[kMaxInlineFormat + kLineOverhead];
    char* line = inlineLine;
    size_t lineSize = sizeof(inlineLine);
    // LbsOsMemAlloc writes trace lines of its own, but through LbsApiTrace, which works on the
    // stack alone, so this does not recurse. If no block comes back, the message is dropped.
    if (formatLength > kMaxInlineFormat) {
        lineSize = formatLength + kLineOverhead;
        if (lineSize > INT32_MAX)
            return;
        line = static_cast<char*>(LbsOsMemAlloc(static_cast<int32_t>(lineSize)));
        if (!line)
            return;
    }
    // The message format becomes part of the host's format, so that the host
    // formats the caller's arguments in one pass.
    std::snprintf(line, lineSize, "L%06d%c %s", TimeField(), DebugLetter(level), format);
    va_list args;
    va_start(args, format);
    // The prefix holds no conversions by now, so the arguments still match the caller's format.
    // The host has to be done with the line when it returns, because the block is freed or the
    // stack line goes out of scope.
    g_callbacks.log(level, 1, line, args);
    va_end(args);
    if (line != inlineLine)
        LbsOsMemDeAlloc(line);
}

void LbsApiTrace(int32_t level, int32_t flags, const char* format, ...) {
    if (!g_callbacks.log || !format)
        return;
    // Overlong formats are dropped, not allocated for: LbsOsMemAlloc traces through this very
    // function.
    if (std::strlen(format) > kMaxInlineFormat)
        return;
    char line[kMaxInlineFormat + kLineOverhead];
    std::snprintf(line, sizeof(line), "%c%06d%c %s\n", TraceKind(flags), TimeField(),
                  TraceLetter(level), format);
    va_list args;
    va_start(args, format);
    g_callbacks.log(TraceHostLevel(level), 1, line, args);
    va_end(args);
}

void LbsHexDump(int32_t level, const uint8_t* bytes, uint32_t length) {
    if (!g_callbacks.log || !bytes || length == 0)
        return;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const bool shortened = length > kHexDumpLimit;
    const uint32_t shown = shortened ? kHexDumpShortened : length;
    // Two digits a byte and the terminator, 71 characters for a full line.
    char text[kHexBytesPerLine * 2 + 1];
    for (uint32_t start = 0; start < shown; start += kHexBytesPerLine) {
        const uint32_t lineBytes =
            shown - start < kHexBytesPerLine ? shown - start : kHexBytesPerLine;
        for (uint32_t i = 0; i < lineBytes; ++i) {
            text[2 * i] = kDigits[bytes[start + i] >> 4];
            text[2 * i + 1] = kDigits[bytes[start + i] & 0xF];
        }
        text[2 * lineBytes] = '\0';
        // The dots appear on the final line of a cut dump: with 67 bytes shown, lines start at 0
        // and 35, and the second gets them.
        const bool last = start + lineBytes >= shown;
        LbsDebugPrint(level, (shortened && last) ? "BIN: %s...\n" : "BIN: %s\n", text);
    }
}
