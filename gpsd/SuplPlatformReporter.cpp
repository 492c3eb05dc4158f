/*
 * Passes network NMEA reports on to the GpsHalNr functions and keeps the SUPL test log of a
 * session. TestLogSessionStart opens the log session, TestLogEvent and TestLogText add to it, and
 * EndLogSession writes the end and closes it. The end may be asked for before the position is
 * known, so flags carry that request over to the position event. Other flags track the fallback to
 * a standalone fix when the server was never reached. NetNmeaReporterImpl offers similar reports,
 * with each call logged and checked to be on the main thread.
 */
#include "gpsd/SuplPlatformReporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalNet.h"
#include "gpsd/GpsHalTimer.h"
#include "gpsd/HalCfgValue.h"
#include "gpsd/LxGpsdInterface.h"
#include "gpsd/supl/SuplSessionLog.h"

namespace velmora {
namespace {

// The SUPL test log's events and the reporter's words of a session.
constexpr uint32_t kEventVersion = 1;
// These numbers go into the log as they are, so changing one changes what the log says.
constexpr uint32_t kEventPosition = 4;
constexpr uint32_t kEventStandalone = 8;
constexpr uint32_t kEventServerConnected = 15;
constexpr uint32_t kEventServerFailure = 16;
constexpr uint32_t kEventSessionStarts = 23;
constexpr uint32_t kEventSessionEnd = 24;
// A text kind, not an event: TestLogText ends a session on 5, TestLogEvent on 24.
constexpr int kTextSessionEnd = 5;
// Indexes into the session's reporter words: two timer readings, then two flags that hold 0 or 1.
constexpr int kStartTime = 0;
constexpr int kFixTime = 1;
constexpr int kPositionReported = 2;
constexpr int kServerConnected = 3;
// Counts the terminating zero, so a line holds at most 511 characters.
constexpr size_t kLineSize = 512;

void NoHook() {}

// The length is ignored, so the sentence must end with a zero.
void LogSentence(const char* sentence, int /*length*/) {
    GpsHalPlatfLog(kGpsHalLogLevelInfo, "LX_NMEA[%s\n", sentence);
}

// The overloads differ in argument type so that each value meets its matching format, %u or %d.
// The line is logged before the thread check, so the call's name comes ahead of a failed
// assertion.
void Cust(const char* name, uint32_t a, uint32_t b) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: NetNmeaReporter::%s(%u, %u)%s\n", name, a, b, "");
    GPSD_ASSERT_MAIN_THREAD();
}

void Cust(const char* name, int value) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: NetNmeaReporter::%s(%d)%s\n", name, value, "");
    GPSD_ASSERT_MAIN_THREAD();
}

void Cust(const char* name, uint32_t value) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: NetNmeaReporter::%s(%u)%s\n", name, value, "");
    GPSD_ASSERT_MAIN_THREAD();
}

void Cust(const char* name) {
    GpsHalPlatfLog(kGpsHalLogLevelDebug, "CUST: NetNmeaReporter::%s()\n", name);
    GPSD_ASSERT_MAIN_THREAD();
}

}  // namespace

SuplPlatformReporter::SuplPlatformReporter() {
    ::velmora::GpsHalNrInit(&LogSentence);
}

// The ::velmora:: prefix is needed: without it the name would find this method itself and recurse
// without end. The two fix methods below need it for the same reason.
void SuplPlatformReporter::GpsHalNrProtocol(uint32_t flags, uint32_t timeMs) {
    ::velmora::GpsHalNrProtocol(flags, timeMs);
}

void SuplPlatformReporter::SetPosSource(int source) {
    GpsHalNrSetPosSource(source);
}

void SuplPlatformReporter::GpsHalNrFixEnd(uint32_t flags) {
    ::velmora::GpsHalNrFixEnd(flags);
}

void SuplPlatformReporter::GpsHalNrFixStart(uint32_t flags) {
    ::velmora::GpsHalNrFixStart(flags);
}

void SuplPlatformReporter::SetSessionType(int type) {
    GpsHalNrSetSessionType(type);
}

void SuplPlatformReporter::SessionStart(int clear) {
    GpsHalNrSessionStart(clear);
}

void SuplPlatformReporter::SessionEnd(uint32_t flags, uint32_t timeMs) {
    GpsHalNrSessionEnd(flags, timeMs);
}

int SuplPlatformReporter::GetPosSource() {
    return GpsHalNrGetPosSource();
}

int SuplPlatformReporter::GetSessionType() {
    return GpsHalNrGetSessionType();
}

void SuplPlatformReporter::SetSuplLogPath(const char* path) {
    if (!test_log_enabled_) {
        return;
    }
    HalCopyText(path_, sizeof(path_), path != nullptr ? path : "");
    // A path without a slash, which includes a null one, turns the test log off. The check at the
    // top then ignores later paths too, as nothing here turns the log on again.
    if (strchr(path_, '/') == nullptr) {
        test_log_enabled_ = false;
        return;
    }
    supllog_SetPath(path_);
}

SuplPlatformReporter::~SuplPlatformReporter() {
    supllog_FreeSession(session_);
}

void SuplPlatformReporter::WriteLogEvent(uint32_t event, const char* text, size_t length) {
    supllog_WriteEvent(session_, event, text, length, true);
}

// Writes the session's end and closes it.
void SuplPlatformReporter::EndLogSession() {
    // The end has to be written first, because closing sets session_ to null. Callers must not
    // touch session_ afterwards.
    WriteLogEvent(kEventSessionEnd, nullptr, 0);
    TestLogSessionClose();
}

void SuplPlatformReporter::TestLogSessionStart(const void* /*argument*/) {
    if (!test_log_enabled_) {
        return;
    }
    end_requested_ = false;
    end_written_ = false;
    // A session that is still open is used again, with its start time and flags renewed.
    if (session_ == nullptr) {
        session_ = supllog_OpenSession(path_, &NoHook, &NoHook, &NoHook, nullptr, 0, 0);
        // Without a session, later events go through TestLogText instead.
        if (session_ == nullptr) {
            return;
        }
    }
    session_->reporter[kStartTime] = GpsHalGetTimer();
    // After a handled fallback the same session goes on, so its opening events are not written a
    // second time.
    if (!fallback_handled_) {
        WriteLogEvent(kEventSessionStarts, nullptr, 0);
        WriteLogEvent(kEventVersion, nullptr, 0);
    }
    session_->reporter[kPositionReported] = 0;
    session_->reporter[kServerConnected] = 0;
}

void SuplPlatformReporter::TestLogSessionClose() {
    supllog_FreeSession(session_);
    session_ = nullptr;
}

void SuplPlatformReporter::TestLogText(int kind, const char* text, size_t length) {
    if (!test_log_enabled_ || kind < 0) {
        return;
    }
    const auto event = static_cast<uint32_t>(kind);
    const uint32_t number = session_ != nullptr ? session_->number : 0;
    // Kind 0 begins a new text log: it lifts the block set by an earlier end, so it must be
    // handled before the end_written_ check.
    if (kind == 0) {
        end_written_ = false;
        fallback_handled_ = false;
        supllog_WriteGpsTxt(session_, number, 0, text, length, true);
        return;
    }
    if (end_written_) {
        return;
    }
    // With a session open the end is written as event 24 and the text itself is dropped. Without
    // one, the text is written below under number 0. Either way later kinds are ignored until kind
    // 0 or a new session start.
    if (kind == kTextSessionEnd) {
        end_written_ = true;
        fallback_seen_ = false;
        if (session_ != nullptr) {
            EndLogSession();
            fallback_handled_ = false;
            return;
        }
    }
    supllog_WriteGpsTxt(session_, number, event, text, length, true);
}

void SuplPlatformReporter::TestLogEvent(int id, const char* text, size_t length) {
    if (!test_log_enabled_ || id < 0) {
        return;
    }
    // The id is then treated as a text kind, so the special handling of 0 and 5 applies to it.
    if (session_ == nullptr) {
        TestLogText(id, text, 0);
        return;
    }
    const auto event = static_cast<uint32_t>(id);
    // Once the fallback is logged, just the position and the end still matter; other events of the
    // failed server session are dropped.
    if (fallback_handled_ && event != kEventPosition && event != kEventSessionEnd) {
        return;
    }
    switch (event) {
        case kEventPosition: {
            session_->reporter[kPositionReported] = 1;
            // A position without text is logged but neither takes the fix time nor ends the
            // session, even when an end is waiting.
            if (length == 0) {
                WriteLogEvent(event, text, length);
                return;
            }
            session_->reporter[kFixTime] = GpsHalGetTimer();
            const uint32_t start = session_->reporter[kStartTime];
            const uint32_t fix = session_->reporter[kFixTime];
            // The time to the fix is added in thousandths: start 1000 and fix 3500 append
            // ",2.500000". The unsigned difference also holds across a 32-bit wrap. With no text
            // or no time passed, no line is written, but a waiting end is still handled below.
            if (text != nullptr && fix != start) {
                char line[kLineSize];
                // The text need not end within its length.
                const int n =
                    snprintf(line, sizeof(line), "%.*s,%f", static_cast<int>(strnlen(text, length)),
                             text, static_cast<double>(fix - start) / 1000.0);
                // snprintf returns the length it would have needed, so a cut line must be limited
                // to the 511 characters really there; an error gives 0.
                WriteLogEvent(event, line,
                              n > 0 ? std::min(static_cast<size_t>(n), sizeof(line) - 1) : 0);
            }
            // The end came before the position, so the session is closed here.
            if (end_requested_ || end_deferred_) {
                EndLogSession();
                end_written_ = true;
                fallback_handled_ = false;
                end_deferred_ = false;
            }
            return;
        }
        case kEventServerConnected:
            session_->reporter[kServerConnected] = 1;
            WriteLogEvent(event, text, length);
            return;
        case kEventSessionEnd: {
            end_requested_ = true;
            const int type = GetSessionType();
            // Type 1 is a fallback at once; type 0 counts as one if an earlier end already took
            // that way and no session-end text has cleared it since.
            const bool fallback = type == 1 || (type == 0 && fallback_seen_);
            if (!fallback) {
                // A text with the end means wait: the position event closes the session. A null
                // text ends it now, unless an earlier end was already deferred.
                if (text != nullptr) {
                    // The session still waits for its position.
                    end_deferred_ = true;
                    return;
                }
                end_written_ = true;
                // An end without a server connection is recorded as a server failure before the
                // session closes.
                if (session_->reporter[kServerConnected] == 0) {
                    WriteLogEvent(kEventServerFailure, nullptr, 0);
                }
                if (!end_deferred_) {
                    EndLogSession();
                    fallback_handled_ = false;
                }
                return;
            }
            fallback_seen_ = true;
            // The session stays open for the standalone fix. For example, an end of type 1 with no
            // connection writes 16 and 8 once; the next position with a length then writes its
            // line and 24, and closes.
            if (!fallback_handled_ && session_->reporter[kServerConnected] == 0) {
                WriteLogEvent(kEventServerFailure, nullptr, 0);
                WriteLogEvent(kEventStandalone, nullptr, 0);
                fallback_handled_ = true;
            }
            return;
        }
        default:
            WriteLogEvent(event, text, length);
            return;
    }
}

void SuplPlatformReporter::SuplLogDecodePdu(int mode, const uint8_t* bytes, size_t length) {
    if (!test_log_enabled_) {
        return;
    }
    // The PDU is filed under the session's number, so there must be an open session to take it
    // from.
    if (session_ == nullptr) {
        GpsHalPlatfLog(kGpsHalLogLevelDebug, "%s: must be called from a valid SUPLLOG session",
                       "SuplLogDecodePdu");
        return;
    }
    supllog_WritePdu(static_cast<long>(session_->number), mode, bytes, length);
}

// As in the methods below, Cust comes first, so the thread check runs before the shared report
// state is touched.
void NetNmeaReporterImpl::NmeaNrProtocol(uint32_t flags, uint32_t timeMs) {
    Cust("NmeaNrProtocol", flags, timeMs);
    GpsHalNrProtocol(flags, timeMs);
}

void NetNmeaReporterImpl::NmeaNrSetPosSource(int source) {
    Cust("NmeaNrSetPosSource", source);
    GpsHalNrSetPosSource(source);
}

void NetNmeaReporterImpl::NmeaNrFixEnd(uint32_t flags) {
    Cust("NmeaNrFixEnd", flags);
    GpsHalNrFixEnd(flags);
}

void NetNmeaReporterImpl::NmeaNrFixStart(uint32_t flags) {
    Cust("NmeaNrFixStart", flags);
    GpsHalNrFixStart(flags);
}

void NetNmeaReporterImpl::NmeaNrSetSessionType(int type) {
    Cust("NmeaNrSetSessionType", type);
    GpsHalNrSetSessionType(type);
}

void NetNmeaReporterImpl::NmeaNrSessionStart(int clear) {
    Cust("NmeaNrSessionStart", clear);
    GpsHalNrSessionStart(clear);
}

void NetNmeaReporterImpl::NmeaNrSessionEnd(uint32_t flags, uint32_t timeMs) {
    Cust("NmeaNrSessionEnd", flags, timeMs);
    GpsHalNrSessionEnd(flags, timeMs);
}

// Reading is held to the main thread as well, just like the calls that change the state.
int NetNmeaReporterImpl::GetPosSource() {
    Cust("GetPosSource");
    return GpsHalNrGetPosSource();
}

void NetNmeaReporterImpl::NmeaNrClear() {
    Cust("NmeaNrClear");
    GpsHalNrClear();
}

uint32_t NetNmeaReporterImpl::GetSessionStartTime() {
    Cust("GetSessionStartTime");
    return GpsHalNrGetSessionStartTime();
}

uint32_t NetNmeaReporterImpl::GetFixStartTime() {
    Cust("GetFixStartTime");
    return GpsHalNrGetFixStartTime();
}

}  // namespace velmora
