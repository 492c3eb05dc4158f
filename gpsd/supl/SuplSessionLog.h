#pragma once

#include <cstddef>
#include <cstdint>

// The SUPL session journal: session events and ULP messages, one line each,
// in the log file and in "GPS.txt" beside it. Each file restarts empty when
// a line would take it past 32768 bytes. Main thread only.

namespace velmora {

inline constexpr size_t kSuplLogMaxFileBytes = 32768;
inline constexpr size_t kSuplLogPathSize = 256;
inline constexpr uint32_t kSuplLogEventCount = 27;

struct SuplLogEvent {
    uint32_t id;
    const char* code;
    const char* comment;
};
extern const SuplLogEvent kSuplLogEvents[kSuplLogEventCount];

using SuplLogHook = void (*)();
// Session number, posMethod, SUPL INIT bytes: 1 SET-assisted, 2 SET-based.
using SuplLogNiModeQuery = int (*)(uint32_t session, int pos_method, const uint8_t* supl_init);

struct SuplLogSession {
    uint32_t number = 0;
    uint32_t context[2] = {};
    // The reporter's own words: start and fix times in ms, position reported,
    // server connected.
    uint32_t reporter[4] = {};
};

const char* supllog_SetPath(const char* path);
SuplLogSession* supllog_OpenSession(const char* path, SuplLogHook hook1, SuplLogHook hook2,
                                    SuplLogHook hook3, SuplLogNiModeQuery ni_mode,
                                    uint32_t context0, uint32_t context1);
void supllog_FreeSession(SuplLogSession* session);
int supllog_WriteEvent(const SuplLogSession* session, uint32_t event, const char* text,
                       size_t text_len, bool flush);
int supllog_WriteGpsTxt(const SuplLogSession* session, uint32_t number, uint32_t event,
                        const char* text, size_t text_len, bool flush);

// Decodes one ULP PDU and writes its line (two for a SUPL POS) into the log
// file. `ni_mode` is the caller's view of a network-initiated session: 1
// SET-assisted, 2 SET-based. Nothing is written without a path or for bytes
// that do not decode.
void supllog_WritePdu(long session, int ni_mode, const uint8_t* pdu, size_t length);

// The line time stamp of a time in microseconds since 1970 (UTC):
// YYYYMMDDhhmmss.t. `out` takes at least 17 bytes.
void supllog_FormatTime(uint64_t us_since_1970, char* out, size_t out_size);

// Closes both files and forgets the path; for the daemon's end and tests.
void supllog_Reset();

}  // namespace velmora
