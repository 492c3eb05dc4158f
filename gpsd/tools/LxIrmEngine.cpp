/*
 * Runs text commands that begin with "$plxirm": a line is copied, cut into tokens and dispatched
 * on its second token, which either changes an engine setting or builds and starts a request.
 * Requests that report to a stream hold a named slot, taken before the request is made, given its
 * stream when the engine reports the start, and freed when it reports the stop. The engine's
 * callbacks are plain functions without an object, so they find the slots and the host callbacks
 * through one global instance. Attach supplies the engine and the request maker, Init the host
 * callbacks; both belong before the first command.
 */
#include "gpsd/tools/LxIrmEngine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/assistance/LxAsstStatus.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/tools/LxToolsGpsDataDump.h"

#include "gpsd/tools/LxToolsConfig.h"

namespace lxtools {
namespace {

constexpr const char* kSourceName = "nmea_irm";
constexpr const char* kSeparators = " ,\n\r";
constexpr int kMaxTokens = 32;
constexpr uint32_t kAlmanacMask = 450;

// The request callbacks work on this instance by name, so a second LxIrmEngine would not receive
// its own events.
LxIrmEngine g_irm;
// Shared by the plain data handler and the almanac handler; Execute resets it before it starts a
// new data request.
LxToolsGpsDataDump g_dump;

bool ValidStream(int32_t id) {
    return id != -1 && id != -2;
}

// Base 0 lets the text pick its base: "50" is 50, "0x10" is 16 and "010" is 8. Text without a
// leading number gives 0, so a mistyped value is not told apart from a real zero. The text must
// not be null.
int32_t Number(const char* text) {
    return static_cast<int32_t>(strtol(text, nullptr, 0));
}

// A null token compares as false, which lets callers pass tokens.At(n) for an argument that may be
// absent.
bool Is(const char* token, const char* word) {
    return token != nullptr && strcmp(token, word) == 0;
}

// Reads the key/value pairs from token `first` on into `spec`; stops at the
// first key without a value.
template <typename T>
void ReadPairs(const T& tokens, int first, LxIrmRequestSpec& spec) {
    // Single requests know two keys and step over an unknown one by a single token: for "x 1 acc
    // 20" they try "x", then "1", then read acc as 20. Periodic requests skip an unknown key
    // together with its value.
    const bool single = spec.type == kIrmPosSingle || spec.type == kIrmMeasSingle;
    // The bound needs a value behind the key, so a lone key at the end is ignored. In
    // "$plxirm,req_pos,a,period,1000,acc,50" the pairs start at tokens 3 and 5 of 7.
    for (int i = first; i + 1 < tokens.count; i += 2) {
        const char* key = tokens.items[i];
        const int32_t value = Number(tokens.items[i + 1]);
        if (single) {
            if (strcmp(key, "acc") == 0) {
                spec.accuracy = value;
            } else if (strcmp(key, "timeout") == 0) {
                spec.timeoutSec = value;
            } else {
                // Neither acc nor timeout: the next token is read as a key.
                i -= 1;
            }
            continue;
        }
        if (strcmp(key, "period") == 0) {
            spec.periodMs = value;
        } else if (strcmp(key, "acc") == 0) {
            spec.accuracy = value;
        } else if (strcmp(key, "PeriodicTimeOutSec") == 0) {
            spec.timeoutSec = value;
        } else if (strcmp(key, "fixcount") == 0) {
            spec.fixCount = value;
        } else if (strcmp(key, "validfix") == 0) {
            spec.validFixes = value;
        } else if (strcmp(key, "duration_sec") == 0) {
            spec.durationSec = value;
        }
    }
}

struct FlagName {
    const char* name;
    uint32_t value;
};
// One bit per name, so that several can be joined with OR. Startup stores the bits as they are,
// while Clear moves them up by 16.
constexpr FlagName kFlagNames[] = {
    {"ignore_pos", 0x1},  {"ignore_nav", 0x2},  {"ignore_time", 0x4},     {"ignore_ram_alm", 0x8},
    {"ignore_osc", 0x10}, {"ignore_xeo", 0x20}, {"ignore_rom_alm", 0x40},
};

int32_t FactTestItems(const char* name) {
    static const char* const kNames[] = {"LX_FACT_TEST_CW", "LX_FACT_TEST_CN0", "LX_FACT_TEST_FRQ",
                                         "LX_FACT_TEST_WER", "LX_FACT_TEST_ACQ"};
    // The position in the table is the code: "LX_FACT_TEST_FRQ" gives 2. An unknown name ends up
    // as 3, the same as "LX_FACT_TEST_WER".
    for (int32_t i = 0; i < 5; ++i) {
        if (strcmp(kNames[i], name) == 0) {
            return i;
        }
    }
    return 3;
}

const char* CntInText(int32_t status) {
    static const char* const kTexts[] = {"Not used",
                                         "OK",
                                         "Frequency out of range",
                                         "No input frequency",
                                         "HAL unresponsive",
                                         "Frequency unreliable"};
    // The range test guards the table index; a new status needs both a text and a higher bound
    // here.
    return status >= 0 && status <= 5 ? kTexts[status] : "unknown";
}

// The fix-status record of the fix_status test command: validity, then the
// fixed test position and its two trailing values.
// The test fix status: a whole engine fix report, since the engine reads
// the full record; zero except the validity and the test position, with the
// two values that follow the altitude.
LxPeFixReport MakeTestFixStatus() {
    LxPeFixReport report{};
    report.fixValid = 1;
    report.latitudeDeg = 33.7;
    report.longitudeDeg = -122.2;
    report.altitudeM = 123.4;
    report.seaLevelAltitudeM = 12345.2;
    report.geoidSeparationM = 1234.1f;
    return report;
}

// The precise-time record handed on after a sync-in latch.
struct PreciseTime {
    // Milliseconds since 1970 in UTC; OnReqSyncInLatched splits it into whole seconds and a
    // remainder.
    uint64_t time;
    uint32_t second;
};

// Which numbers parse completely.
bool ParseFloat(const char* text, float* out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    *out = strtof(text, &end);
    // The number counts only if it reaches the end of the text. "1.5" passes; "1.5m" returns false
    // although *out already holds 1.5, so the caller must test the result before it uses the
    // value.
    return end != nullptr && *end == '\0';
}
// The strict counterpart of Number: null, empty text and trailing characters are refused, so a
// caller can tell a bad value from zero. The base is again taken from the text.
bool ParseLong(const char* text, long* out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    *out = strtol(text, &end, 0);
    return end != nullptr && *end == '\0';
}

}  // namespace

void LxNmeaStreams::Reset(LxToolsCallbacks* callbacks) {
    callbacks_ = callbacks;
    // This only forgets the slots. It closes no stream and stops no request, so it belongs before
    // the first request is started.
    for (LxNmeaStreamSlot& slot : slots_) {
        slot = LxNmeaStreamSlot{};
    }
}

// Hands out the first slot whose name is empty. The name is what marks a slot as taken, so a
// caller that wants to keep the slot must give it a non-empty one. Names are not checked for
// duplicates here. Returns null when no slot is free.
LxNmeaStreamSlot* LxNmeaStreams::Take(const char* name) {
    for (LxNmeaStreamSlot& slot : slots_) {
        if (slot.name[0] == '\0') {
            slot = LxNmeaStreamSlot{};
            if (name != nullptr) {
                strncpy(slot.name, name, kIrmSlotNameChars);
                // strncpy writes no terminator when the name fills the field, so it is set here; a
                // longer name is cut to kIrmSlotNameChars characters.
                slot.name[kIrmSlotNameChars] = '\0';
            }
            return &slot;
        }
    }
    LxToolsLog("ERROR: Couldn't create Nmea Stream '%s'", name != nullptr ? name : "");
    return nullptr;
}

LxNmeaStreamSlot* LxNmeaStreams::Find(const char* name) {
    for (LxNmeaStreamSlot& slot : slots_) {
        // Free slots are passed over, so an empty name finds nothing. The match is exact,
        // including case, and with two slots of the same name the first one wins.
        if (name != nullptr && slot.name[0] != '\0' && strcmp(slot.name, name) == 0) {
            return &slot;
        }
    }
    return nullptr;
}

LxNmeaStreamSlot* LxNmeaStreams::ForRequest(const LxRequest* request) {
    for (LxNmeaStreamSlot& slot : slots_) {
        // The null test keeps a null request from matching a slot that has no request yet.
        if (request != nullptr && slot.request == request) {
            return &slot;
        }
    }
    return nullptr;
}

void LxNmeaStreams::OnStart(LxRequest* request, int status) {
    if (status != 0 || request == nullptr) {
        LxToolsLog("ERROR: NmeaReqOnStart(0x%x,%d) fail\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(request)), status);
        return;
    }
    // This works because LxIrmEngine::StartRequest stores the request in the slot before it hands
    // it to the engine; a start reported during that very call still finds its slot.
    LxNmeaStreamSlot* slot = ForRequest(request);
    if (slot == nullptr) {
        LxToolsLog("ERROR: No NMEA stream found\n");
        return;
    }
    // Without host callbacks the stream gets -1, the same value that is treated as a failed open
    // below. The slot stays in use either way, and ValidStream then holds back its output.
    slot->stream = callbacks_ != nullptr ? callbacks_->NmeaOpen(slot->name) : -1;
    if (slot->stream == -1) {
        LxToolsLog("ERROR: Request listener could not be created\n");
    }
}

void LxNmeaStreams::OnSentence(LxRequest* request, const char* sentence, int length) {
    LxNmeaStreamSlot* slot = ForRequest(request);
    // Sentences for a request without a slot or without a usable stream are dropped without a log
    // line, since they may come at a high rate.
    if (slot != nullptr && ValidStream(slot->stream) && callbacks_ != nullptr) {
        callbacks_->NmeaWrite(slot->stream, sentence, length);
    }
}

void LxNmeaStreams::OnStop(LxRequest* request) {
    LxNmeaStreamSlot* slot = ForRequest(request);
    // Normal for requests started through StartUnnamed, which install the same stop handler but
    // hold no slot.
    if (slot == nullptr) {
        return;
    }
    // The stream must be closed before the slot is cleared below, because the slot holds the only
    // copy of the id used here. After the clearing the slot can be taken by a new request, and
    // late events of the old one find nothing.
    if (slot->stream != -1 && callbacks_ != nullptr) {
        callbacks_->NmeaClose(slot->stream);
    }
    *slot = LxNmeaStreamSlot{};
}

void LxToolsLogAidLists(const LxAsstStatus* status) {
    static const char* const kListNames[] = {"BE", "ALM", "Xeo", "Ruxe"};
    static const char* const kConstellations[] = {"GPS", "SBAS", "GLONASS", "QZSS"};
    if (status == nullptr) {
        return;
    }
    // For two GPS entries 1 and 5 in the first list this logs "BE[2]" and then "BE[2]  GPS,1,5":
    // the heading stays in the buffer and the entries are appended to it. An empty list gets its
    // heading line alone.
    for (uint32_t i = 0; i < 4; ++i) {
        const LxAidList& list = status->lists[i];
        // The reported count is limited to the array size, so the loop below cannot run past the
        // entries.
        const uint32_t count =
            list.count < LxAidList::kMaxEntries ? list.count : LxAidList::kMaxEntries;
        char text[128];
        int used = snprintf(text, sizeof(text), "%s[%d]", kListNames[i], static_cast<int>(count));
        LxToolsLog("%s\n", text);
        if (count == 0) {
            continue;
        }
        int constellation = -1;
        for (uint32_t k = 0; k < count; ++k) {
            const LxAidEntry& entry = list.entries[k];
            // The constellation name is written when it changes, so entries should come grouped.
            // The test against 4 keeps the index inside kConstellations; an entry with a higher
            // code is listed without a new name.
            if (entry.constellation != constellation && entry.constellation < 4) {
                constellation = entry.constellation;
                used += snprintf(text + used, sizeof(text) - static_cast<size_t>(used), "  %s",
                                 kConstellations[constellation]);
            }
            used += snprintf(text + used, sizeof(text) - static_cast<size_t>(used), ",%d",
                             static_cast<int>(entry.id));
            // Flushing beyond 80 keeps the appends inside the 128 bytes. One round adds at most 9
            // characters for "  GLONASS" and 12 for a comma and the longest int, so used stays at
            // or below 101 and the size left for snprintf cannot wrap. The next line goes on
            // without repeating the constellation name.
            if (used > 80) {
                LxToolsLog("%s\n", text);
                used = 0;
                text[0] = '\0';
            }
        }
        // Nothing is left when the last entry has just caused a flush.
        if (used > 0) {
            LxToolsLog("%s\n", text);
        }
    }
}

// Unknown and null names give 0, which changes nothing when joined with OR. Clear and Startup
// depend on this and pass keys on unchecked.
uint32_t LxIrmFlagValue(const char* name) {
    for (const FlagName& flag : kFlagNames) {
        if (name != nullptr && strcmp(flag.name, name) == 0) {
            return flag.value;
        }
    }
    return 0;
}

// The words of one command. The items point into the engine's line_ buffer rather than at copies,
// so they hold good only until the next command overwrites it. At gives null outside the range,
// which is how commands detect a missing argument.
struct LxIrmEngine::Tokens {
    const char* items[kMaxTokens] = {};
    int count = 0;
    const char* At(int i) const { return i >= 0 && i < count ? items[i] : nullptr; }
};

LxIrmEngine& LxIrmEngine::Instance() {
    return g_irm;
}

// Just stores the pointers. A null engine is allowed for: the commands test it before they use it.
// With a null maker MakeRequest refuses to build requests.
void LxIrmEngine::Attach(LxEngine* engine, ILxIrmRequestMaker* maker) {
    engine_ = engine;
    maker_ = maker;
}

// The engine argument is ignored; the engine comes from Attach. Flags gathered by earlier clear
// commands are dropped.
void LxIrmEngine::Init(LxToolsCallbacks& callbacks, LxEngine* /*engine*/) {
    callbacks_ = &callbacks;
    streams_.Reset(&callbacks);
    clearFlags_ = 0;
}

// ---- request callbacks

void LxIrmEngine::OnReqStart(LxRequest* request, int32_t status) {
    LxToolsLog("IrmReqOnStart()\n");
    g_irm.streams_.OnStart(request, status);
}

void LxIrmEngine::OnReqStop(LxRequest* request, int32_t /*reason*/) {
    LxToolsLog("IrmReqOnStop()\n");
    g_irm.streams_.OnStop(request);
}

void LxIrmEngine::OnReqNmea(LxRequest* request, const char* sentence, int16_t length) {
    g_irm.streams_.OnSentence(request, sentence, length);
}

void LxIrmEngine::OnReqResponse(LxRequest* request, const LxPeFixReport* response) {
    LxToolsLog("IrmReqOnResponse()\n");
    LxNmeaStreamSlot* slot = g_irm.streams_.ForRequest(request);
    // A response is passed on only while the request has a usable stream, because the stream id is
    // what tells the host which request it belongs to.
    if (slot != nullptr && ValidStream(slot->stream) && g_irm.callbacks_ != nullptr) {
        g_irm.callbacks_->OnResponse(slot->stream, response);
    }
}

void LxIrmEngine::OnReqFactTest(LxRequest* request, const LxPeFactTestResult* result) {
    LxToolsLog("IrmReqOnFactTest()\n");
    LxNmeaStreamSlot* slot = g_irm.streams_.ForRequest(request);
    if (slot != nullptr && ValidStream(slot->stream) && g_irm.callbacks_ != nullptr) {
        g_irm.callbacks_->OnFactTestResult(slot->stream, result);
    }
}

void LxIrmEngine::OnReqGpsData(LxRequest* /*request*/, uint32_t item, const void* data) {
    LxToolsLog("IrmReqOnGpsData()\n");
    g_dump.Dump(item, data);
}

void LxIrmEngine::OnReqAlmanac(LxRequest* /*request*/, uint32_t item, const void* data) {
    // The opening tag is logged before the dump and the closing tag after it, so the start and end
    // items themselves also fall between the two.
    if (item == kGpsDataStart) {
        LxToolsLog("<lxlAlm>\n");
    }
    g_dump.Dump(item, data);
    if (item == kGpsDataEnd) {
        LxToolsLog("</lxlAlm>\n");
    }
}

void LxIrmEngine::OnReqMeas(LxRequest* request, const LxMsaMeasReport* report) {
    char text[256];
    const bool single = request != nullptr && request->kind == LX_REQ_MEAS_SINGLE_SHOT;
    // A null report counts as no entries, and the reported count is limited to the array size
    // before the loop indexes it.
    const uint32_t count = report == nullptr ? 0
                                             : (report->count < LxMsaMeasReport::kMaxEntries
                                                    ? report->count
                                                    : LxMsaMeasReport::kMaxEntries);
    // Satellite ids 2 and 6 of a single shot give "IrmMeas(Single) 2 = {3 7 }", as the ids are
    // printed plus one.
    int used = snprintf(text, sizeof(text), "IrmMeas(%s) %d = {", single ? "Single" : "Periodic",
                        static_cast<int>(count));
    // snprintf returns the length it wanted, not the length it wrote, so used can pass the buffer
    // size. The loop has to stop then, or the remaining size would wrap to a huge value.
    for (uint32_t i = 0; i < count && used > 0 && static_cast<size_t>(used) < sizeof(text); ++i) {
        used += snprintf(text + used, sizeof(text) - static_cast<size_t>(used), "%d ",
                         static_cast<int>(report->entries[i].satelliteId + 1));
    }
    if (used > 0 && static_cast<size_t>(used) < sizeof(text)) {
        snprintf(text + used, sizeof(text) - static_cast<size_t>(used), "}\n");
    } else {
        // Cut to the line's 256 characters, still ending the line.
        text[sizeof(text) - 2] = '\n';
        text[sizeof(text) - 1] = '\0';
    }
    LxToolsLog("%s", text);
}

void LxIrmEngine::OnReqAsstStatus(LxRequest* /*request*/, const LxAsstStatus* status) {
    LxToolsLog("NmeaReqOnAsstStatus()\n");
    LxToolsLogAidLists(status);
}

void LxIrmEngine::OnReqCntIn(LxRequest* /*request*/, int32_t status, double offset,
                             double uncertainty) {
    // The offset is a plain fraction and is scaled to parts per billion, so 2.5e-8 prints as 25.0.
    // The uncertainty is printed as it comes.
    LxToolsLog("\aIRM CNTIN %d %.1f %.1f\n", static_cast<int>(status), offset * 1e9, uncertainty);
    if (status == 1) {
        LxToolsLog("\aCNTIN Calibrated %0.1fppb (+/-%0.1fppb)\n", offset * 1e9, uncertainty);
    } else {
        LxToolsLog("\aCNTIN Error[%d]: \"%s\"\n", static_cast<int>(status), CntInText(status));
    }
}

void LxIrmEngine::OnReqSyncInLatched(LxRequest* /*request*/, int32_t /*status*/,
                                     const LxSyncInGpsTime* /*time*/) {
    PreciseTime time{0, 0};
    // The engine's own latch time is not used; the time is asked from the host when the latch is
    // reported. Anything but 0 from GetNtpTime means that no time is available, and the engine is
    // then left unchanged.
    if (g_irm.callbacks_ == nullptr ||
        g_irm.callbacks_->GetNtpTime(&time.time, &time.second) != 0) {
        LxToolsLog("OnSyncInLatched::NTP Failed maybe NTP Server not Ready!\n");
        return;
    }
    if (g_irm.engine_ != nullptr) {
        // The latch's time in milliseconds of UTC since 1970, in the
        // engine's calendar form.
        const time_t seconds = static_cast<time_t>(time.time / 1000);
        tm utc{};
        gmtime_r(&seconds, &utc);
        LxPreciseTime precise{};
        // tm counts years from 1900 and months from 0, while the engine's form takes the full year
        // and months from 1, hence the two additions.
        precise.utc = LxCalendarTime{
            static_cast<uint16_t>(utc.tm_year + 1900), static_cast<uint16_t>(utc.tm_mon + 1),
            static_cast<uint16_t>(utc.tm_mday),        static_cast<uint16_t>(utc.tm_hour),
            static_cast<uint16_t>(utc.tm_min),         static_cast<uint16_t>(utc.tm_sec)};
        // The calendar form ends at whole seconds, so the rest travels separately: 86400250 ms is
        // second 86400 and 250 ms.
        precise.utcMs = static_cast<uint32_t>(time.time % 1000);
        g_irm.engine_->SetAsstPreciseTimeUtc(&precise, 1);
    }
}

void LxIrmEngine::OnReqGeofence(LxRequest* /*request*/, int32_t /*event*/,
                                const LxPeFixReport* /*report*/) {}

// ---- making requests

LxRequest* LxIrmEngine::MakeRequest(const LxIrmRequestSpec& spec) {
    if (maker_ == nullptr) {
        // No factory linked in: refuse the command rather than stop the daemon.
        LxToolsLog("ERROR: IRM: no request factory\n");
        return nullptr;
    }
    LxRequest* request = maker_->Make(spec);
    // Null is still returned to the caller after the assert, so callers have to test the result.
    if (request == nullptr) {
        LxToolsAssert(kSourceName, __LINE__, "ASSERT(pRequest) failed\n");
    }
    return request;
}

// Starts a request that reports to a named stream. The slot is taken first, so that a full table
// costs no request, and the engine is started last, when the handlers are in place. The result is
// 0 on failure too: Execute keeps -1 for lines it cannot accept, and failures show in the log.
int LxIrmEngine::StartRequest(const char* name, const LxIrmRequestSpec& given, uint32_t install) {
    LxNmeaStreamSlot* slot = streams_.Take(name);
    if (slot == nullptr) {
        return 0;
    }
    // The start handler is handed over as part of the spec, unlike the others, which are set on
    // the finished request. The caller's spec is const, so a copy is changed.
    LxIrmRequestSpec spec = given;
    spec.onStart = &OnReqStart;
    LxRequest* request = MakeRequest(spec);
    if (request == nullptr) {
        *slot = LxNmeaStreamSlot{};
        return 0;
    }
    // Must come before the engine starts the request: the callbacks identify their slot by this
    // pointer.
    slot->request = request;
    // The limits on fixes and duration apply to periodic requests; the other types are started
    // without them.
    if (spec.type == kIrmPosPeriodic || spec.type == kIrmMeasPeriodic) {
        request->StopAfter(spec.validFixes, spec.fixCount, spec.durationSec, 0xFFFF);
    }
    if ((install & kResponse) != 0) {
        request->SetOnResponse(&OnReqResponse);
    }
    if ((install & kFactTest) != 0) {
        request->SetOnFactTest(&OnReqFactTest);
    }
    request->SetUserData(reinterpret_cast<uintptr_t>(slot));
    request->SetOnNmea(&OnReqNmea);
    request->SetOnStop(&OnReqStop);
    if (engine_ != nullptr) {
        engine_->StartRequest(request);
    }
    return 0;
}

// Starts a request without a slot. It has no stream for sentences or responses and cannot be
// stopped by name, only through "stop all". Of the install bits only kStopped counts here, and the
// handler it adds just logs the stop, as it finds no slot.
int LxIrmEngine::StartUnnamed(const LxIrmRequestSpec& spec, uint32_t install) {
    LxRequest* request = MakeRequest(spec);
    if (request == nullptr) {
        return 0;
    }
    if ((install & kStopped) != 0) {
        request->SetOnStop(&OnReqStop);
    }
    if (engine_ != nullptr) {
        engine_->StartRequest(request);
    }
    return 0;
}

// ---- commands

int LxIrmEngine::Stop(const Tokens& tokens) {
    LxToolsLog("IRM: IRM_CMD_STOP\n");
    const char* target = tokens.At(2);
    // "all" is tested before the names, so a request that was itself named "all" cannot be stopped
    // on its own.
    if (Is(target, "all")) {
        if (engine_ != nullptr) {
            engine_->StopAllRequests(0);
        }
        return 0;
    }
    LxNmeaStreamSlot* slot = streams_.Find(target);
    if (slot == nullptr || slot->request == nullptr) {
        LxToolsLog("IRM: req not found\n");
        return 0;
    }
    if (engine_ != nullptr) {
        // The slot is not freed here. That happens in OnStop when the engine reports the stop, so
        // until then the stream still takes output.
        engine_->StopRequest(slot->request);
    }
    return 0;
}

int LxIrmEngine::Factory(const Tokens& tokens) {
    LxToolsLog("IRM: IRM_CMD_FACTORY\n");
    LxToolsLog("IRM: IrmStartFactory\n");
    LxIrmRequestSpec spec;
    spec.type = kIrmFactTest;
    spec.durationSec = -1;
    // Token 2 is the stream name, so the pairs begin at 3. Unknown keys are skipped along with
    // their values.
    for (int i = 3; i + 1 < tokens.count; i += 2) {
        const char* key = tokens.items[i];
        const char* value = tokens.items[i + 1];
        if (strcmp(key, "prn") == 0) {
            spec.prn = Number(value);
        } else if (strcmp(key, "duration_sec") == 0) {
            spec.durationSec = Number(value);
        } else if (strcmp(key, "avg_int_sec") == 0) {
            spec.avgIntSec = Number(value);
        } else if (strcmp(key, "LX_FACT_TEST_MODE") == 0) {
            // Only the exact word LX_FACT_TEST_ONCE selects mode 0; a misspelt value selects mode
            // 1.
            spec.mode = strcmp(value, "LX_FACT_TEST_ONCE") == 0 ? 0 : 1;
        } else if (strcmp(key, "LX_FACT_TEST_ITEMS") == 0) {
            spec.items = FactTestItems(value);
        }
    }
    LxToolsLog("IRM: prn=%d,duration_sec=%d,avg_int_sec=%d,mode=%d,items=%d\n",
               static_cast<int>(spec.prn), static_cast<int>(spec.durationSec),
               static_cast<int>(spec.avgIntSec), static_cast<int>(spec.mode),
               static_cast<int>(spec.items));
    return StartRequest(tokens.At(2), spec, kResponse | kFactTest);
}

int LxIrmEngine::Clear(const Tokens& tokens) {
    LxToolsLog("IRM: IRM_CMD_CLEAR\n");
    uint32_t flags = 0;
    for (int i = 2; i + 1 < tokens.count; i += 2) {
        // Only "true" has an effect. "false" does not take back a flag set by an earlier command.
        if (strcmp(tokens.items[i + 1], "true") == 0) {
            flags |= LxIrmFlagValue(tokens.items[i]);
        }
    }
    // Collected over several commands until an abort hands them on.
    // "clear,ignore_pos,true,ignore_osc,true" gives 0x1 | 0x10 = 0x11, stored as 0x110000.
    clearFlags_ |= flags << 16;
    return 0;
}

int LxIrmEngine::Startup(const Tokens& tokens) {
    LxToolsLog("IRM: IRM_STARTUP\n");
    LxToolsStartupAiding& block = LxToolsGetStartupAiding();
    // The shared block goes back to its defaults first, so a startup command replaces the previous
    // one entirely. It also discards the age and offset that set_aid freq wrote there, so that
    // command has to follow this one.
    block = LxToolsStartupAiding{};
    for (int i = 2; i + 1 < tokens.count; i += 2) {
        const char* key = tokens.items[i];
        const char* value = tokens.items[i + 1];
        if (strcmp(key, "rtc_error_ms") == 0) {
            block.rtcErrorMs = static_cast<uint32_t>(strtoul(value, nullptr, 0));
        } else if (strcmp(key, "pos_error") == 0) {
            block.posError = strcmp(value, "true") == 0 ? 1 : 0;
        } else if (strcmp(key, "pos_age_sec") == 0) {
            block.posAgeSec = static_cast<uint32_t>(strtoul(value, nullptr, 0));
        } else if (strcmp(key, "osc_age_sec") == 0) {
            block.oscAgeSec = static_cast<uint32_t>(strtoul(value, nullptr, 0));
        } else if (strcmp(key, "osc_unc_ppb") == 0) {
            block.oscUncertaintyPpb = static_cast<uint32_t>(strtoul(value, nullptr, 0));
        } else if (strcmp(value, "true") == 0) {
            // Reached for keys that are not named above, when the value is "true". The flags are
            // kept unshifted here, and an unknown key adds 0.
            block.startupFlags |= LxIrmFlagValue(key);
        }
    }
    return 0;
}

int LxIrmEngine::Pps(const Tokens& tokens) {
    LxToolsLog("IRM: IRM_PPS\n");
    const char* enable = tokens.At(2);
    if (enable == nullptr || engine_ == nullptr) {
        return 0;
    }
    // Text that is not a number reads as 0 and therefore turns the signal off as well.
    if (Number(enable) == 0) {
        engine_->SetPpsSettings(0, 0, 0, 0, 0);
        LxToolsLog("\aPPS OFF\n");
        return 0;
    }
    const char* offset = tokens.At(3);
    const char* width = tokens.At(4);
    // Turning it on needs both offset and width; without them the current setting stays as it is.
    // Uncertainty and drift may be left out and become 0, so "pps,1,-50,1000" passes 1, -50, 1000,
    // 0, 0.
    if (offset == nullptr || width == nullptr) {
        return 0;
    }
    const char* uncertainty = tokens.At(5);
    const char* drift = tokens.At(6);
    engine_->SetPpsSettings(
        1, Number(offset), static_cast<uint32_t>(strtoul(width, nullptr, 0)),
        uncertainty != nullptr ? static_cast<uint32_t>(strtoul(uncertainty, nullptr, 0)) : 0,
        drift != nullptr ? static_cast<uint32_t>(strtoul(drift, nullptr, 0)) : 0);
    LxToolsLog("\aPPS ON\n");
    return 0;
}

int LxIrmEngine::Cpu(const Tokens& tokens) {
    LxToolsLog("IRM: IRM_CPU\n");
    const char* mode = tokens.At(2);
    if (mode == nullptr || engine_ == nullptr) {
        return 0;
    }
    // The words map to the numbers 0 for low, 10 for normal and 1 to 10 for the medium steps,
    // which makes medium10 equal to normal. Other words change nothing.
    if (strcmp(mode, "low") == 0) {
        engine_->SetCpuUsage(0);
    } else if (strcmp(mode, "normal") == 0) {
        engine_->SetCpuUsage(10);
    } else if (strncmp(mode, "medium", 6) == 0) {
        // medium1 to medium10 give their number; any other suffix 1.
        long level = 0;
        // A bare "medium" leaves an empty suffix, which ParseLong refuses, so it counts as level
        // 1, as does "medium11".
        if (!ParseLong(mode + 6, &level) || level < 1 || level > 10) {
            level = 1;
        }
        engine_->SetCpuUsage(static_cast<uint32_t>(level));
    }
    return 0;
}

int LxIrmEngine::SetAidPos(const Tokens& tokens) {
    // Values for keys the command leaves out. The two accuracies equal the defaults of LxBrmAsst.
    float lat = 0.0f, lon = 0.0f, alt = 50.0f, horAcc = 10000.0f, verAcc = 3000.0f;
    long age = 0;
    for (int i = 3; i < tokens.count; i += 2) {
        const char* key = tokens.items[i];
        const char* value = tokens.At(i + 1);
        // All pairs are checked before the engine is called, so a missing, unknown or illegal
        // parameter rejects the whole command. Keys are case-sensitive.
        if (value == nullptr) {
            LxToolsLog("IRM: IrmSetAid_pos %s parameter \"%s\" = \"%s\"\n", "missing", key, "");
            return 0;
        }
        // Picks the variable that belongs to the key, so the float keys share one parse and one
        // error path. AgeSec is handled apart because it is a whole number that must not be
        // negative.
        float* target = strcmp(key, "Lat") == 0      ? &lat
                        : strcmp(key, "Lon") == 0    ? &lon
                        : strcmp(key, "Alt") == 0    ? &alt
                        : strcmp(key, "HorAcc") == 0 ? &horAcc
                        : strcmp(key, "VerAcc") == 0 ? &verAcc
                                                     : nullptr;
        bool parsed = false;
        if (target != nullptr) {
            parsed = ParseFloat(value, target);
        } else if (strcmp(key, "AgeSec") == 0) {
            parsed = ParseLong(value, &age) && age >= 0;
        } else {
            LxToolsLog("IRM: IrmSetAid_pos %s parameter \"%s\" = \"%s\"\n", "unknown", key, value);
            return 0;
        }
        if (!parsed) {
            LxToolsLog("IRM: IrmSetAid_pos %s parameter \"%s\" = \"%s\"\n", "illegal", key, value);
            return 0;
        }
    }
    const LxAsstPosRecord position{lat, lon, alt, horAcc, verAcc};
    // Without an engine the result is 0, and the log line then ends in "= 0" like a refused
    // position.
    const uint32_t result =
        engine_ != nullptr ? engine_->SetAsstPos(&position, static_cast<int32_t>(age)) : 0;
    LxToolsLog("IRM: IrmSetAid_pos %0.6f,%0.6f,%0.1f [%0.1f,%0.1f] %d = %d\n", lat, lon, alt,
               horAcc, verAcc, static_cast<int>(age), result != 0 ? 1 : 0);
    return 0;
}

int LxIrmEngine::SetAidFreq(const Tokens& tokens) {
    long offset = 0;
    long uncertainty = 0;
    bool haveOffset = false;
    bool haveUncertainty = false;
    // Age and growth go straight into this shared start-up block as they are read, whereas offset
    // and uncertainty are held back until the whole line has been checked. An error in a later
    // pair therefore leaves the earlier block values in place.
    LxToolsStartupAiding& block = LxToolsGetStartupAiding();
    for (int i = 3; i < tokens.count; i += 2) {
        const char* key = tokens.items[i];
        const char* value = tokens.At(i + 1);
        if (value == nullptr) {
            LxToolsLog("IRM: IrmSetAid_freq %s parameter \"%s\" = \"%s\"\n", "missing", key, "");
            return 0;
        }
        long number = 0;
        const bool known = strcmp(key, "offst_ppb") == 0 || strcmp(key, "unc_ppb") == 0 ||
                           strcmp(key, "offst_age_sec") == 0 || strcmp(key, "grow_ppb") == 0;
        if (!known) {
            LxToolsLog("IRM: IrmSetAid_freq %s parameter \"%s\" = \"%s\"\n", "unknown", key, value);
            return 0;
        }
        const bool isSigned = strcmp(key, "offst_ppb") == 0 || strcmp(key, "grow_ppb") == 0;
        // Offset and growth may be negative, uncertainty and age may not. The uncertainty is also
        // held to 65535, because it is narrowed to 16 bits further down.
        if (!ParseLong(value, &number) || (!isSigned && number < 0) ||
            (strcmp(key, "unc_ppb") == 0 && number > 0xFFFF)) {
            LxToolsLog("IRM: IrmSetAid_freq %s parameter \"%s\" = \"%s\"\n", "illegal", key, value);
            return 0;
        }
        if (strcmp(key, "offst_ppb") == 0) {
            offset = number;
            haveOffset = true;
        } else if (strcmp(key, "unc_ppb") == 0) {
            uncertainty = number;
            haveUncertainty = true;
        } else if (strcmp(key, "offst_age_sec") == 0) {
            block.oscAgeSec = static_cast<uint32_t>(number);
            LxToolsLog("IRM: IrmSetAid_freq +%lus\n", static_cast<unsigned long>(number));
        } else {
            block.oscOffsetPpb = static_cast<int32_t>(number);
            LxToolsLog("IRM: IrmSetAid_freq %ldppb\n", number);
        }
    }
    // The engine is told nothing without an uncertainty: "offst_ppb,100" alone sends no status,
    // while "offst_ppb,100,unc_ppb,50" sends both numbers.
    if (!haveUncertainty || engine_ == nullptr) {
        return 0;
    }
    const uint16_t unc = static_cast<uint16_t>(uncertainty);
    if (haveOffset) {
        const LxFreqStatus status{static_cast<int32_t>(offset), unc, kLxToolsFreqOffsetAndUnc, 0,
                                  0};
        engine_->RefFreqStatus(&status);
        LxToolsLog("IRM: IrmSetAid_freq %ldppb +/- %huppb\n", offset, unc);
    } else {
        // No offset was given, so 0 fills its place and the type kLxToolsFreqUncOnly goes with it.
        const LxFreqStatus status{0, unc, kLxToolsFreqUncOnly, 0, 0};
        engine_->RefFreqStatus(&status);
        LxToolsLog("IRM: IrmSetAid_freq +/-%huppb\n", unc);
    }
    return 0;
}

int LxIrmEngine::SetAid(const Tokens& tokens) {
    LxToolsLog("IRM: IRM_SET_AID\n");
    const char* kind = tokens.At(2);
    if (Is(kind, "pos")) {
        return SetAidPos(tokens);
    }
    if (Is(kind, "freq")) {
        return SetAidFreq(tokens);
    }
    LxToolsLog("IRM: IrmSetAid %s aiding \"%s\"\n", kind != nullptr ? "unknown" : "missing",
               kind != nullptr ? kind : "");
    return 0;
}

int LxIrmEngine::RefTime(const Tokens& tokens) {
    LxToolsLog("IRM: IRM_SET_REF_TIME\n");
    // The GPS time scale's origin, the date the engine's time aiding counts from.
    static constexpr LxCalendarTime kGpsEpoch{1980, 1, 6, 0, 0, 0};
    // 7 days of 86400 s, in milliseconds.
    static constexpr uint64_t kWeekMs = 604800000ULL;
    long week = 0;
    long tow = 0;
    // Used in milliseconds when the command gives no unc_ms; the log line then marks it with
    // "<ignore>", though the value is still passed on.
    unsigned long unc = 1000;
    bool uncGiven = false;
    int seen = 0;
    for (int i = 2; i + 1 < tokens.count; i += 2) {
        const char* key = tokens.items[i];
        const char* value = tokens.items[i + 1];
        // Bit 1 stands for a valid week and bit 2 for a valid tow, so the two may come in either
        // order. A malformed or negative number matches no branch, leaves its bit unset and makes
        // the test for 3 below fail.
        if (strcmp(key, "week") == 0 && ParseLong(value, &week) && week >= 0) {
            seen |= 1;
        } else if (strcmp(key, "tow") == 0 && ParseLong(value, &tow) && tow >= 0) {
            seen |= 2;
        } else if (strcmp(key, "unc_ms") == 0) {
            unc = strtoul(value, nullptr, 0);
            uncGiven = true;
        }
    }
    if (seen != 3) {
        LxToolsLog("IRMSetRefTime:: Incorrect formatting flagsRcvd %d\n", seen);
        return 0;
    }
    LxToolsLog("IRMSetRefTime:: WN=%d TOW=%ld %s%lu\n", static_cast<int>(week), tow,
               uncGiven ? "UNC_MS=" : "<ignore>", unc);
    if (engine_ != nullptr) {
        // The time is passed as an origin plus elapsed milliseconds: week 2000 with tow 1000 is
        // 2000 x 604800000 + 1000 = 1209600001000. The week is widened before the multiplication
        // because the product does not fit into 32 bits.
        engine_->SetAsstTime(&kGpsEpoch,
                             static_cast<uint64_t>(week) * kWeekMs + static_cast<uint64_t>(tow),
                             static_cast<uint32_t>(unc));
    }
    return 0;
}

int LxIrmEngine::FixStatus() {
    LxToolsLog("IRM: IRM_SET_FIX_STATUS\n");
    // Built once and kept for the life of the program, so the pointer given to the engine stays
    // valid after this method returns.
    static const LxPeFixReport kTest = MakeTestFixStatus();
    if (engine_ != nullptr) {
        engine_->SetFixStatus(&kTest);
    }
    return 0;
}

int LxIrmEngine::Geofence(const Tokens& tokens) {
    LxIrmRequestSpec spec;
    spec.type = kIrmGeofence;
    for (int i = 2; i + 1 < tokens.count; i += 2) {
        const char* key = tokens.items[i];
        // Text that is not a number gives 0.0. Keys that are left out keep the defaults of the
        // spec.
        const double value = strtod(tokens.items[i + 1], nullptr);
        if (strcmp(key, "lat") == 0) {
            spec.latitudeDeg = value;
        } else if (strcmp(key, "lon") == 0) {
            spec.longitudeDeg = value;
        } else if (strcmp(key, "radius") == 0) {
            spec.radiusM = value;
        }
    }
    LxToolsLog("IRM: LxRequest::MakeGeofenceReq([%f,%f],%.1f)\n", spec.latitudeDeg,
               spec.longitudeDeg, spec.radiusM);
    spec.onGeofence = &OnReqGeofence;
    // The handler must be in the spec by now, since MakeRequest passes the spec on as it stands.
    StartUnnamed(spec, kStopped);
    LxToolsLog("IRM: IRM_CMD_START_GEOFENCE\n");
    return 0;
}

// Takes one command line. Returns -1 for a null, too short, too long or unknown line or a wrong
// first word, and 0 once the command word is recognised, even if its arguments were refused.
// listenerWord must be null or point to an ILxIrmListener, as it is cast without a check.
int LxIrmEngine::Execute(const char* line, void* listenerWord) {
    if (line == nullptr) {
        return -1;
    }
    auto* listener = static_cast<ILxIrmListener*>(listenerWord);
    // Used just for the hint in the log. The deciding test is made on the first token below, so
    // "$plxirm stop all" with spaces is logged with the hint and still runs.
    const bool prefixed = strncmp(line, "$plxirm,", 8) == 0;
    LxToolsLog("IRM: [%s] CMD%s\n", line, prefixed ? "" : ".  Expect \"$plxirm\"");
    const size_t length = strlen(line);
    // The prefix with its comma takes 8 characters, so at least one more must follow. The upper
    // limit with the terminator makes 256 bytes, which line_ has to hold.
    if (length < 9 || length > 255) {
        return -1;
    }
    // strtok_r writes terminators into its input, so it works on a copy and the caller's line
    // stays intact.
    memcpy(line_, line, length + 1);
    Tokens tokens;
    char* save = nullptr;
    // Neighbouring separators count as one, so "pps,1,,1000" yields three tokens and a position
    // cannot be left blank. Tokens beyond kMaxTokens are dropped.
    for (char* token = strtok_r(line_, kSeparators, &save);
         token != nullptr && tokens.count < kMaxTokens;
         token = strtok_r(nullptr, kSeparators, &save)) {
        tokens.items[tokens.count++] = token;
    }
    if (tokens.count < 2 || strcmp(tokens.items[0], "$plxirm") != 0) {
        return -1;
    }
    const char* word = tokens.items[1];
    LxIrmRequestSpec spec;
    // Words are compared as a whole, so "req_pos" does not catch "req_pos_single" and the order of
    // the tests does not matter.
    if (strcmp(word, "req_pos") == 0) {
        LxToolsLog("IRM: IRM_CMD_START_POS_PERIODIC\n");
        spec.type = kIrmPosPeriodic;
        // The configured time-out is set before the pairs are read, so that PeriodicTimeOutSec in
        // the command can override it.
        spec.timeoutSec = LxToolsGetConfig().periodicTimeOutSec;
        ReadPairs(tokens, 3, spec);
        LxToolsLog("\tIRM_per\n");
        // Remapped after the pairs, so that the value from the command is the one converted. The
        // single request below passes its accuracy on unconverted.
        spec.accuracy = LxToolsRemapAccuracy(LxToolsGetConfig(), spec.accuracy);
        return StartRequest(tokens.At(2), spec, kResponse);
    }
    if (strcmp(word, "req_pos_single") == 0) {
        LxToolsLog("IRM: IRM_CMD_START_POS_SINGLE\n");
        spec.type = kIrmPosSingle;
        // Defaults that hold unless the command gives acc or timeout: "req_pos_single,a,acc,20"
        // asks for accuracy 20 with 30 seconds.
        spec.accuracy = 50;
        spec.timeoutSec = 30;
        ReadPairs(tokens, 3, spec);
        LxToolsLog("\tIRM:ss(%ds)\n", static_cast<int>(spec.timeoutSec));
        return StartRequest(tokens.At(2), spec, kResponse);
    }
    if (strcmp(word, "req_meas_single") == 0) {
        LxToolsLog("IRM: IRM_CMD_START_MEAS_SINGLE\n");
        spec.type = kIrmMeasSingle;
        ReadPairs(tokens, 3, spec);
        LxToolsLog("\tIRM:ssMeas(%ds)\n", static_cast<int>(spec.timeoutSec));
        spec.onMeasurement = &OnReqMeas;
        return StartRequest(tokens.At(2), spec, kResponse);
    }
    if (strcmp(word, "req_meas") == 0) {
        LxToolsLog("IRM: IRM_CMD_START_MEAS_PERIODIC\n");
        spec.type = kIrmMeasPeriodic;
        spec.accuracy = 50;
        ReadPairs(tokens, 3, spec);
        LxToolsLog("\tIRM_perMeas\n");
        spec.onMeasurement = &OnReqMeas;
        return StartRequest(tokens.At(2), spec, kResponse);
    }
    if (strcmp(word, "req_cntin") == 0) {
        LxToolsLog("IRM: IRM_CMD_START_CNTIN\n");
        spec.type = kIrmCntIn;
        // Made here rather than through StartUnnamed because the CNTIN handler has to be set
        // between making the request and starting it.
        LxRequest* request = MakeRequest(spec);
        if (request != nullptr) {
            request->SetOnCntin(&OnReqCntIn);
            if (engine_ != nullptr) {
                engine_->StartRequest(request);
            }
        }
        return 0;
    }
    if (strcmp(word, "req_collect_eph") == 0) {
        LxToolsLog("IRM: IRM_CMD_START_COLLECT_EPH\n");
        spec.type = kIrmCollectEph;
        return StartUnnamed(spec, 0);
    }
    if (strcmp(word, "req_arm_syncin") == 0) {
        LxToolsLog("IRM: IRM_CMD_ARM_SYNCIN_CAPTURE\n");
        spec.type = kIrmSyncIn;
        // The time-out is taken only as the pair "timeout" and number right behind the command
        // word; otherwise the default of the spec stays.
        if (Is(tokens.At(2), "timeout") && tokens.At(3) != nullptr) {
            spec.timeoutSec = Number(tokens.At(3));
        }
        spec.onSyncInLatched = &OnReqSyncInLatched;
        return StartUnnamed(spec, 0);
    }
    if (strcmp(word, "factory") == 0) {
        return Factory(tokens);
    }
    if (strcmp(word, "req_aid") == 0) {
        LxToolsLog("IRM: IRM_REQ_AID\n");
        spec.type = kIrmAsstStatus;
        spec.onAsstStatus = &OnReqAsstStatus;
        // No response handler is installed, but StartRequest still adds the sentence and stop
        // handlers, so the request holds its slot until it stops.
        return StartRequest(tokens.At(2), spec, 0);
    }
    if (strcmp(word, "req_gps_data") == 0) {
        LxToolsLog("IRM: IRM_REQ_GPS_DATA\n");
        spec.type = kIrmGpsData;
        const char* mask = tokens.At(2);
        spec.onGpsData = &OnReqGpsData;
        // "alm" selects a fixed mask together with the handler that puts tags around the output.
        // Other text is read as a number in the base it shows, and without an argument the mask
        // keeps the default of the spec.
        if (Is(mask, "alm")) {
            spec.dataMask = kAlmanacMask;
            spec.onGpsData = &OnReqAlmanac;
        } else if (mask != nullptr) {
            spec.dataMask = static_cast<uint32_t>(strtoul(mask, nullptr, 0));
        }
        // Must come before the start, as the data callbacks write through this same object.
        g_dump.Reset();
        return StartUnnamed(spec, 0);
    }
    if (strcmp(word, "stop") == 0) {
        return Stop(tokens);
    }
    if (strcmp(word, "quit") == 0) {
        LxToolsLog("IRM: IRM_CMD_QUIT\n");
        // Without a listener the process ends here: exit still runs the exit handlers, while the
        // abort command below ends it without them.
        if (listener == nullptr) {
            exit(0);
        }
        listener->Quit();
        return 0;
    }
    if (strcmp(word, "abort") == 0) {
        LxToolsLog("IRM: IRM_CMD_ABORT\n");
        if (listener == nullptr) {
            abort();
        }
        // The flags go to the listener first and are cleared afterwards, so a later abort does not
        // hand them on again.
        listener->Abort(clearFlags_);
        clearFlags_ = 0;
        return 0;
    }
    if (strcmp(word, "clear") == 0) {
        return Clear(tokens);
    }
    if (strcmp(word, "startup") == 0) {
        return Startup(tokens);
    }
    if (strcmp(word, "pwm") == 0) {
        LxToolsLog("IRM: IRM_PWM\n");
        const char* arg = tokens.At(2);
        // Both words are tested so that a missing or misspelt argument leaves the setting alone
        // instead of counting as off.
        if (engine_ != nullptr && (Is(arg, "on") || Is(arg, "off"))) {
            engine_->EnablePowerSave(Is(arg, "on") ? 1 : 0);
        }
        return 0;
    }
    if (strcmp(word, "pps") == 0) {
        return Pps(tokens);
    }
    if (strcmp(word, "cpu") == 0) {
        return Cpu(tokens);
    }
    if (strcmp(word, "set_aid") == 0) {
        return SetAid(tokens);
    }
    if (strcmp(word, "ref_time") == 0) {
        return RefTime(tokens);
    }
    if (strcmp(word, "xeo") == 0) {
        LxToolsLog("IRM: IRM_CMD_XEO\n");
        if (Is(tokens.At(2), "reload")) {
            LxToolsLog("IRM: Reload Xeo\n");
            if (engine_ != nullptr) {
                engine_->ForceReadXeoFile();
            }
        }
        return 0;
    }
    if (strcmp(word, "fix_status") == 0) {
        return FixStatus();
    }
    if (strcmp(word, "clk_unc_change") == 0) {
        LxToolsLog("IRM: IRM_CLOCK_UNC_CHANGE\n");
        if (Is(tokens.At(2), "unc") && tokens.At(3) != nullptr) {
            const int32_t unc = Number(tokens.At(3));
            // Only 1 to 2000 is passed on. Text that is not a number reads as 0 and so falls
            // outside the range.
            if (unc >= 1 && unc <= 2000 && engine_ != nullptr) {
                const LxFreqStatus status{0, static_cast<uint32_t>(unc), kLxToolsFreqUncOnly, 0, 0};
                engine_->RefFreqStatus(&status);
            }
        }
        return 0;
    }
    if (strcmp(word, "flight_mode") == 0) {
        // A missing argument or one that is not a number means off.
        const bool on = tokens.At(2) != nullptr && Number(tokens.At(2)) != 0;
        LxToolsLog("IRM: IRM_FLIGHT_MODE,%d\n", on ? 1 : 0);
        if (engine_ != nullptr) {
            engine_->SetFlightMode(on ? 1 : 0);
        }
        return 0;
    }
    if (strcmp(word, "req_geofence") == 0) {
        return Geofence(tokens);
    }
    if (strcmp(word, "req_breadcrumb") == 0) {
        LxToolsLog("IRM: LxRequest::MakeBreadcrumbReq()\n");
        spec.type = kIrmBreadcrumb;
        StartUnnamed(spec, kStopped);
        LxToolsLog("IRM: IRM_CMD_START_BREADCRUMB\n");
        return 0;
    }
    // The word matched none of the commands; -1 tells the caller that nothing was done.
    LxToolsLog("IRM: Unknown cmd\n");
    return -1;
}

}  // namespace lxtools
