/*
 * Gathers time stamps, flags and an outcome in one global state and turns them into a checksummed
 * sentence for the sink. Fix, session and protocol calls add to that state; GpsHalNrProtocol
 * decides when a sentence is due, Compose builds it, and the state is then reset. GpsHalNrInit has
 * to install the sink first, as without one the sentence is built and dropped. The checksum helper
 * and the calendar conversion at the end do not touch the state.
 */
#include "gpsd/GpsHalNet.h"

#include <cstdio>
#include <cstring>

#include "gpsd/GpsHalAssert.h"
#include "gpsd/GpsHalTimer.h"

namespace velmora {
namespace {

// Flags of an outcome worth a sentence.
constexpr uint32_t kOutcomeFlags = 0x0C000076;
// Flags that tell a fix was attempted.
constexpr uint32_t kFixAttemptFlags = 0x2 | 0x4;
constexpr uint32_t kNoFixAssistFlag = 0x4;
constexpr uint32_t kAssistedModeFlags = 0x0C000070;
constexpr int kNoFixErrorCode = 4;
// The text before the checksum: the rest is "*hh\r\n".
constexpr size_t kTextMax = kGpsHalNetSentenceMax - 5;

// A time stamp of 0 means not taken yet, which the start checks and AppendDuration rely on.
struct NetState {
    uint32_t sessionStartMs = 0;
    uint32_t fixStartMs = 0;
    uint32_t firstFixMs = 0;
    uint32_t eventMs = 0;
    uint32_t markMs = 0;
    uint32_t flags = 0;
    bool error = false;
    uint32_t errorCode = 0;
    int sessionType = 0;
    int posSource = 0;
};

NetState g_state;
GpsHalNetSink g_sink = nullptr;

void Reset() {
    g_state = NetState{};
}

void RecordTimes(uint32_t flags) {
    const uint32_t now = GpsHalGetTimer();
    if ((flags & kGpsHalNrMark) != 0) {
        if (g_state.fixStartMs == 0) {
            return;
        }
        g_state.markMs = now;
    }
    // The first report without an outcome starts the session clock if GpsHalNrSessionStart has
    // not; a success or failure report must not start one.
    if (g_state.sessionStartMs == 0 && (flags & (kGpsHalNrSuccess | kGpsHalNrFailure)) == 0) {
        g_state.sessionStartMs = now;
    }
    if ((flags & kGpsHalNrEvents) != 0) {
        g_state.eventMs = now;
    }
}

// Appends the part when the sentence still has room for it.
void AppendPart(char* text, const char* part) {
    const size_t used = strlen(text);
    const size_t length = strlen(part);
    // A part goes in whole or not at all, which keeps room for the five checksum and line-end
    // characters: 75 + 5 = 80.
    if (used + length <= kTextMax) {
        memcpy(text + used, part, length + 1);
    }
}

void AppendDuration(char* text, uint32_t startMs, uint32_t endMs) {
    // The field stays a bare comma when a stamp is missing or the end lies before the start, so
    // later fields keep their places.
    char part[24] = ",";
    if (startMs != 0 && endMs != 0 && endMs >= startMs) {
        // Adding 50 rounds to the nearest tenth: 1960 ms becomes 2010 and prints as 2.0, 1234 ms
        // becomes 1284 and prints as 1.2.
        const unsigned long d = static_cast<unsigned long>(endMs - startMs) + 50;
        snprintf(part, sizeof(part), ",%lu.%1lu", d / 1000, (d % 1000) / 100);
    }
    AppendPart(text, part);
}

char ModeLetter(uint32_t flags) {
    // Later tests override earlier ones, so 0x8000000 wins over the rest, and 0x10 with 0x20 gives
    // 'C' even when 0x4000000 is set.
    char mode = 'U';
    if ((flags & 0x40) != 0) {
        mode = 'S';
    }
    if ((flags & 0x10) != 0) {
        mode = '2';
    }
    if ((flags & 0x20) != 0) {
        mode = '3';
    }
    if ((flags & 0x4000000) != 0) {
        mode = '4';
    }
    if ((flags & 0x30) == 0x30) {
        mode = 'C';
    }
    if ((flags & 0x8000000) != 0) {
        mode = 'L';
    }
    return mode;
}

char SessionTypeLetter(int type) {
    static const char kLetters[] = "SNWA";
    return type >= 1 && type <= 4 ? kLetters[type - 1] : 'U';
}

char PosSourceLetter(int source) {
    static const char kLetters[] = "SBACLE";
    return source >= 1 && source <= 6 ? kLetters[source - 1] : 'U';
}

// The first matching test decides. Besides picking the letter, this stores error code 4 when no
// fix attempt was flagged, so Compose has to call it before writing the code field.
char StatusLetter() {
    const uint32_t flags = g_state.flags;
    if (g_state.error) {
        return 'F';
    }
    if ((flags & kFixAttemptFlags) == 0) {
        g_state.errorCode = kNoFixErrorCode;
        return 'F';
    }
    if ((flags & kAssistedModeFlags) == 0) {
        return 'A';
    }
    if ((flags & kGpsHalNrSuccess) == 0) {
        return 'U';
    }
    if ((flags & kGpsHalNrEvents) == 0) {
        return 'D';
    }
    return 'C';
}

void Compose(uint32_t timeMs) {
    char text[kGpsHalNetSentenceMax + 1] = "$PLXOR,NET";
    const uint32_t firstFix = (g_state.flags & kGpsHalNrNoPosition) != 0 ? 0 : g_state.firstFixMs;
    AppendDuration(text, g_state.fixStartMs, firstFix);
    AppendDuration(text, g_state.eventMs, g_state.firstFixMs);
    AppendDuration(text, g_state.sessionStartMs, g_state.firstFixMs);
    AppendDuration(text, g_state.fixStartMs, g_state.markMs);
    AppendDuration(text, g_state.sessionStartMs, timeMs);

    const char status = StatusLetter();
    const char letters[] = {',', ModeLetter(g_state.flags), SessionTypeLetter(g_state.sessionType),
                            status, '\0'};
    AppendPart(text, letters);

    static const struct {
        uint32_t flag;
        char letter;
    } kEventLetters[] = {{0x1000, 'L'}, {0x2000, 'T'},  {0x4000, 'E'}, {0x8000, 'A'},
                         {0x100, 'F'},  {0x10000, 'O'}, {0x800, 'C'}};
    char events[sizeof(kEventLetters) / sizeof(kEventLetters[0]) + 2] = ",";
    size_t n = 1;
    for (const auto& event : kEventLetters) {
        if ((g_state.flags & event.flag) != 0) {
            events[n++] = event.letter;
        }
    }
    events[n] = '\0';
    AppendPart(text, events);

    const char source[] = {',', PosSourceLetter(g_state.posSource), '\0'};
    AppendPart(text, source);

    char code[16] = ",0";
    if (status == 'F') {
        snprintf(code, sizeof(code), ",%u", static_cast<unsigned>(g_state.errorCode));
    }
    AppendPart(text, code);

    const int length = GpsHalNmeaAppendChecksum(text, sizeof(text));
    // The text lives on this stack frame, so the sink may use it only during the call.
    if (g_sink != nullptr) {
        g_sink(text, length);
    }
}

}  // namespace

void GpsHalNrInit(GpsHalNetSink sink) {
    g_sink = sink;
    Reset();
}

void GpsHalNrProtocol(uint32_t flags, uint32_t timeMs) {
    const bool success = (flags & kGpsHalNrSuccess) != 0;
    const bool failure = (flags & kGpsHalNrFailure) != 0;
    if (success && failure) {
        GpsHalAssert(__FILE__, __LINE__, "%s", "0");
    }
    if (success || failure) {
        g_state.error = failure;
        if (failure) {
            // On a failure report timeMs carries the error code, not a time.
            g_state.errorCode = timeMs;
        }
    }
    RecordTimes(flags);
    g_state.flags |= flags;
    const uint32_t acc = g_state.flags;
    const bool forced = (flags & kGpsHalNrForce) != 0;
    const bool ended =
        (success || failure) && (acc & (kGpsHalNrNoPosition | kGpsHalNrFixHasPosition)) != 0;
    // An outcome closes the session only once a fix has told whether it has a position; a forced
    // report does not wait for that. Either way nothing is sent, and the state is kept, unless a
    // fix-attempt or mode flag has been gathered.
    if (!(forced || ended) || (acc & kOutcomeFlags) == 0) {
        return;
    }
    Compose(timeMs);
    Reset();
}

void GpsHalNrFixStart(uint32_t flags) {
    // A fix already obtained belongs to the previous sentence, which is flushed before the new
    // start is stamped.
    if (g_state.firstFixMs != 0) {
        GpsHalNrProtocol(kGpsHalNrForce, 0);
    }
    if (g_state.fixStartMs == 0) {
        g_state.fixStartMs = GpsHalGetTimer();
    }
    GpsHalNrProtocol(flags, 0);
}

void GpsHalNrFixEnd(uint32_t flags) {
    if (g_state.fixStartMs == 0) {
        return;
    }
    if ((flags & kGpsHalNrFixHasPosition) == 0) {
        flags |= kGpsHalNrNoPosition;
    } else if (g_state.firstFixMs == 0) {
        g_state.firstFixMs = GpsHalGetTimer();
    }
    // With 0x4 gathered, a fix without a position is not recorded as a miss, so it does not by
    // itself force the sentence below.
    if ((g_state.flags & kNoFixAssistFlag) != 0) {
        flags &= ~kGpsHalNrNoPosition;
    }
    g_state.flags |= flags;
    const uint32_t acc = g_state.flags;
    // Without an outcome report the sentence is forced now; if one was already gathered, it waits
    // for a later outcome, a forced report or the session end.
    if ((acc & (kGpsHalNrNoPosition | kGpsHalNrFixHasPosition)) != 0 &&
        (acc & (kGpsHalNrSuccess | kGpsHalNrFailure)) == 0) {
        GpsHalNrProtocol(kGpsHalNrForce, 0);
    }
}

void GpsHalNrSessionStart(int clear) {
    if (g_state.sessionStartMs != 0) {
        return;
    }
    if (clear != 0) {
        Reset();
    }
    g_state.sessionStartMs = GpsHalGetTimer();
}

void GpsHalNrSessionEnd(uint32_t flags, uint32_t timeMs) {
    if (g_state.sessionStartMs == 0) {
        return;
    }
    // The flags only take part in time stamping here and are not added to the sentence; they are
    // removed afterwards in case nothing was sent and the state survived.
    RecordTimes(flags);
    GpsHalNrProtocol(kGpsHalNrForce, timeMs);
    g_state.flags &= ~flags;
}

void GpsHalNrSetSessionType(int type) {
    g_state.sessionType = type;
}

void GpsHalNrSetPosSource(int source) {
    // Both the SET-based and the network-based source in one session.
    if ((g_state.posSource == 1 && source == 2) || (g_state.posSource == 2 && source == 1)) {
        g_state.posSource = 6;
    } else {
        g_state.posSource = source;
    }
}

void GpsHalNrClear() {
    Reset();
}

uint32_t GpsHalNrGetSessionStartTime() {
    return g_state.sessionStartMs;
}

uint32_t GpsHalNrGetFixStartTime() {
    return g_state.fixStartMs;
}

int GpsHalNrGetSessionType() {
    return g_state.sessionType;
}

int GpsHalNrGetPosSource() {
    return g_state.posSource;
}

int GpsHalNmeaAppendChecksum(char* buffer, size_t capacity) {
    static const char kHex[] = "0123456789ABCDEF";
    const size_t length = strnlen(buffer, capacity);
    if (length < 5 || length >= capacity || capacity - length < 6) {
        return static_cast<int>(length);
    }
    uint8_t sum = 0;
    // For "$ABCD" the XOR of 41, 42, 43 and 44 hex is 04, so "*04" and the line end follow and 10
    // is returned.
    for (size_t i = buffer[0] == '$' ? 1 : 0; i < length; ++i) {
        sum ^= static_cast<uint8_t>(buffer[i]);
    }
    char* end = buffer + length;
    end[0] = '*';
    end[1] = kHex[sum >> 4];
    end[2] = kHex[sum & 0x0F];
    end[3] = '\r';
    end[4] = '\n';
    end[5] = '\0';
    return static_cast<int>(length + 5);
}

int64_t GpsHalUtcToMs(const GpsHalUtcTime& time) {
    static const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                          {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
    if (time.month < 1 || time.month > 12) {
        return 0;
    }
    auto is_leap = [](int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; };
    // 2000-03-01 gives 30 * 365 = 10950 days, 7 leap days from 1972 to 1996, then 31 + 29 for the
    // two months: 11017 days, or 951868800000 ms.
    int64_t days = 365 * (static_cast<int64_t>(time.year) - 1970);
    for (int year = 1970; year < time.year; ++year) {
        days += is_leap(year) ? 1 : 0;
    }
    const int leap = is_leap(time.year) ? 1 : 0;
    for (int month = 1; month < time.month; ++month) {
        days += kMonthDays[leap][month - 1];
    }
    days += static_cast<int64_t>(time.day) - 1;
    const int64_t seconds = days * 86400 + static_cast<int64_t>(time.hour) * 3600 +
                            static_cast<int64_t>(time.minute) * 60 + time.second;
    return seconds * 1000 + time.millisecond;
}

}  // namespace velmora
