/*
 * Stands between the host and the embedded engine and logs the traffic. Apart from the user word
 * and the replay setup, a call writes a record with its id and arguments, runs on the engine from
 * Impl(), then writes a reply with the same id plus the reply bit. Two templates fix this order
 * for calls whose fields and forward fit in lambdas; requests and NMEA contexts are written out by
 * hand, because their records name a table index or handle instead of a pointer. The proxy holds
 * the shared state: the record stream, the host's callbacks and both tables.
 */
#include "engine/replay/LxDebugEngine.h"

#include <cstring>

#include "engine/replay/LxDebugLayouts.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPeFixReport.h"

namespace {

// Null-pointer lines of the slots.
constexpr int kLineChipData = 77;
// The most bytes one chip-data record carries (its length is an i16).
constexpr uint32_t kMaxBlockPiece = 0x7FFF;
constexpr int kLinePassToMe = 91;
constexpr int kLineNmeaAlloc = 55;
constexpr int kLineNmeaNext = 162;
constexpr int kLineCpuProbe = 201;
constexpr int kLineRefFreq = 216;
constexpr int kLineAidMask = 229;
constexpr int kLineAcq = 245;
constexpr int kLineAlm = 261;
constexpr int kLineGlnsAlm = 277;
constexpr int kLineEph = 293;
constexpr int kLineGlnsEph = 309;
constexpr int kLineIono = 321;
constexpr int kLinePos = 337;
constexpr int kLinePrecise = 354;
constexpr int kLinePreciseUtc = 371;
constexpr int kLineTime = 388;
constexpr int kLineDateTime = 405;
constexpr int kLineUtc = 423;
constexpr int kLineGlnsUtc = 439;
// Also reported for a list that has a count but no records.
constexpr int kLineExtSens = 576;
constexpr int kLineSensRaw = 584;
constexpr int kLineFixStatus = 592;
constexpr int kLinePpsTime = 620;
constexpr int kLineRti = 652;
constexpr int kLineSensConfig = 668;
constexpr int kLineStart = 701;
constexpr int kLineStop = 735;
// Not a null pointer: StopRequest reports it for a request that has no index in the proxy's table.
constexpr int kLineForeignRequest = 740;

// The codec's byte transfers take a non-const pointer because the same calls fill a buffer in
// kRead mode. The host's blocks are const, so const is dropped here for the kWrite direction.
uint8_t* Raw(const void* p) {
    return static_cast<uint8_t*>(const_cast<void*>(p));
}

}  // namespace

LxEngineImplStd& LxDebugEngine::Impl() {
    return proxy_->Impl();
}

// The 0 becomes the refusing method's own result, or "no context" for the NMEA calls. Callers
// refuse before BeginRecord, so a refused call leaves no half-written record.
uint32_t LxDebugEngine::Refuse(int line) {
    proxy_->ReportFault(1, kModule, line);
    return 0;
}

// The call record is closed and its line flushed before call() runs. Records written while the
// engine works therefore fall between the call and its reply, and the call is already in the log
// if it never returns. The reply has bit 15 of the id set and the result as its field: 0x062F is
// answered by 0x862F.
template <typename Fields, typename Call>
uint32_t LxDebugEngine::Recorded(uint16_t id, Fields fields, Call call) {
    LxDebugProxy& p = *proxy_;
    p.BeginRecord(id);
    // The Bytes calls serve both directions and go by the mode, which the replay code sets to
    // kRead, so it has to be kWrite before the fields run.
    p.SetMode(LxDebugCodec::kWrite);
    fields(p);
    p.EndWriteRecord(true);
    const uint32_t result = call();
    p.BeginReply(id);
    p.Put(result);
    p.EndWriteRecord(true);
    return result;
}

// Same order as Recorded, but the reply is a bare header with no field. It still marks the point
// where the call returned.
template <typename Fields, typename Call>
void LxDebugEngine::RecordedVoid(uint16_t id, Fields fields, Call call) {
    LxDebugProxy& p = *proxy_;
    p.BeginRecord(id);
    p.SetMode(LxDebugCodec::kWrite);
    fields(p);
    p.EndWriteRecord(true);
    call();
    p.BeginReply(id);
    p.EndWriteRecord(true);
}

namespace {
// For calls that have no argument to log: the record is then only the sequence byte and the id.
auto kNoFields = [](LxDebugProxy&) {};
}  // namespace

// The argument reaches the engine but is not part of the record.
void LxDebugEngine::Shutdown(uint32_t unused) {
    RecordedVoid(0x0604, kNoFields, [&] { Impl().Shutdown(unused); });
}

// Generates a callback setter. The host's function is stored in Host() first, so it is in place by
// the time InstallCallback runs; the engine side is told only the id and whether a function is
// present. The id doubles as record id and as the key for InstallCallback. decltype takes the
// parameter type from the Host() member, so the two cannot drift apart.
#define LXDEBUG_SET_ON(Name, Member, Id)                                                        \
    void LxDebugEngine::Name(decltype(LxDebugProxy::HostCallbacks::Member) callback) {          \
        proxy_->Host().Member = callback;                                                       \
        RecordedVoid(Id, kNoFields, [&] { proxy_->InstallCallback(Id, callback != nullptr); }); \
    }

LXDEBUG_SET_ON(SetOnLoaded, onLoaded, 0x061F)
LXDEBUG_SET_ON(SetOnBinaryOut, onBinaryOut, 0x061A)
LXDEBUG_SET_ON(SetOnGetTimeUs, onGetTimeUs, 0x061E)
LXDEBUG_SET_ON(SetOnTimerSet, onTimerSet, 0x0624)
LXDEBUG_SET_ON(SetOnFreqUpdate, onFreqUpdate, 0x061C)
LXDEBUG_SET_ON(SetOnAsstStatus, onAsstStatus, 0x061B)
LXDEBUG_SET_ON(SetOnFixStatus, onFixStatus, 0x0620)
LXDEBUG_SET_ON(SetOnGetString, onGetString, 0x0621)
LXDEBUG_SET_ON(SetOnPutString, onPutString, 0x0622)
LXDEBUG_SET_ON(SetOnPPSPlatformTime, onPpsPlatformTime, 0x061D)
#undef LXDEBUG_SET_ON

void LxDebugEngine::SetOnSysLogLine(LxOnSysLogLineFn callback) {
    // Written out instead of using the macro because UpdateModes has to come between the two
    // steps: after the new pointer is stored, and before the record is begun.
    proxy_->Host().onSysLogLine = callback;
    // Installing the first log-line callback turns recording on, so that
    // its own record is the first one written.
    proxy_->UpdateModes();
    RecordedVoid(0x0623, kNoFields, [&] { proxy_->InstallCallback(0x0623, callback != nullptr); });
}

void LxDebugEngine::Tick() {
    RecordedVoid(0x0631, kNoFields, [&] { Impl().Tick(); });
}

// The chip's bytes travel with an i16 length: a longer block is recorded
// and handed on as several calls, each within it.
void LxDebugEngine::ChipData(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr) {
        Refuse(kLineChipData);
        return;
    }
    // The body runs at least once, so a block of length 0 is still recorded and forwarded as an
    // empty call. A block of 70000 bytes becomes three calls of 32767, 32767 and 4466 bytes, each
    // with its own call and reply record.
    do {
        const uint32_t piece = length < kMaxBlockPiece ? length : kMaxBlockPiece;
        RecordedVoid(
            0x0602,
            [&](LxDebugProxy& p) {
                // Cannot turn negative, since piece is at most 0x7FFF. A local is needed because
                // Bytes16 takes the length by pointer.
                auto n = static_cast<int16_t>(piece);
                p.Bytes16(Raw(bytes), &n, piece, LxDebugCodec::kLineShortLength);
            },
            [&] { Impl().ChipData(bytes, piece); });
        // Both move by the same piece, which is never larger than length, so the unsigned length
        // ends at exactly 0 and cannot wrap.
        bytes += piece;
        length -= piece;
    } while (length > 0);
}

// Splits its block as ChipData does, under its own id: 32768 bytes go out as 32767 and then 1. The
// engine sees the pieces as separate calls, so the two limits have to stay in step with the i16
// length.
void LxDebugEngine::PassToMe(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr) {
        Refuse(kLinePassToMe);
        return;
    }
    do {
        const uint32_t piece = length < kMaxBlockPiece ? length : kMaxBlockPiece;
        RecordedVoid(
            0x0603,
            [&](LxDebugProxy& p) {
                auto n = static_cast<int16_t>(piece);
                p.Bytes16(Raw(bytes), &n, piece, LxDebugCodec::kLineShortLength);
            },
            [&] { Impl().PassToMe(bytes, piece); });
        bytes += piece;
        length -= piece;
    } while (length > 0);
}

// The record holds the contents of the status; the engine gets the host's own pointer.
void LxDebugEngine::RefFreqStatus(const LxFreqStatus* status) {
    if (status == nullptr) {
        Refuse(kLineRefFreq);
        return;
    }
    RecordedVoid(
        0x060B, [&](LxDebugProxy& p) { p.Write(*status); }, [&] { Impl().RefFreqStatus(status); });
}

void LxDebugEngine::EnablePowerSave(uint8_t on) {
    RecordedVoid(
        0x0605, [&](LxDebugProxy& p) { p.Put(on); }, [&] { Impl().EnablePowerSave(on); });
}

void LxDebugEngine::SetCpuUsage(uint32_t mode) {
    RecordedVoid(
        0x0625, [&](LxDebugProxy& p) { p.E8(mode); }, [&] { Impl().SetCpuUsage(mode); });
}

// Logs a request by its index in the proxy's table, since a pointer would mean nothing in a later
// run. The order is fixed: register, attach the entry, write the index, the presence flags and the
// request, then start it.
uint32_t LxDebugEngine::StartRequest(LxRequest* request) {
    if (request == nullptr) {
        return Refuse(kLineStart);
    }
    LxDebugProxy& p = *proxy_;
    const int32_t index = p.Register(request);
    LxDebugRequest* entry = p.Entry(index);
    // The entry may be null. The request is then still logged and started, with the index Register
    // gave.
    if (entry != nullptr) {
        entry->Attach(request);
    }
    p.BeginRecord(0x062E);
    p.Put(index);
    p.SetMode(LxDebugCodec::kWrite);
    // Starts all false, so without an entry the record still has its kSlots flags and the request
    // data after them stays at the same place.
    bool present[LxDebugRequest::kSlots] = {};
    if (entry != nullptr) {
        entry->PresentFlags(present);
    }
    for (bool& flag : present) {
        p.F(flag);
    }
    p.Write(*request);
    p.EndWriteRecord(true);
    // The engine may finish and release the request inside the call.
    const uint32_t result = Impl().StartRequest(request);
    p.BeginReply(0x062E);
    // Uses the index saved before the call; request must not be touched any more at this point.
    p.Put(index);
    p.Put(result);
    p.EndWriteRecord(true);
    return result;
}

// Accepts only a request that StartRequest has registered. An unknown one is reported and answered
// with 0, and neither a record nor the engine sees it.
uint32_t LxDebugEngine::StopRequest(LxRequest* request) {
    if (request == nullptr) {
        return Refuse(kLineStop);
    }
    LxDebugProxy& p = *proxy_;
    // Looked up before the call and kept for the reply, so the reply does not depend on what the
    // engine does to the request while stopping it.
    const int32_t index = p.IndexOf(request, false);
    if (index < 0) {
        return Refuse(kLineForeignRequest);
    }
    p.BeginRecord(0x0630);
    p.Put(index);
    p.EndWriteRecord(true);
    const uint32_t result = Impl().StopRequest(request);
    p.BeginReply(0x0630);
    p.Put(index);
    p.Put(result);
    p.EndWriteRecord(true);
    return result;
}

uint32_t LxDebugEngine::StopAllRequests(uint8_t immediate) {
    return Recorded(
        0x062F, [&](LxDebugProxy& p) { p.Put(immediate); },
        [&] { return Impl().StopAllRequests(immediate); });
}

// The overloads write different ids, 0x0616 here and 0x0617 for the calendar form, so the id alone
// tells which fields follow.
uint32_t LxDebugEngine::SetAsstTime(const LxAsstTimeRecord* time, uint32_t uncertaintyMs) {
    if (time == nullptr) {
        return Refuse(kLineTime);
    }
    return Recorded(
        0x0616,
        [&](LxDebugProxy& p) {
            p.Write(*time);
            p.Put(uncertaintyMs);
        },
        [&] { return Impl().SetAsstTime(time, uncertaintyMs); });
}

uint32_t LxDebugEngine::SetAsstTime(const LxCalendarTime* date, uint64_t ms,
                                    uint32_t uncertaintyMs) {
    if (date == nullptr) {
        return Refuse(kLineDateTime);
    }
    return Recorded(
        0x0617,
        [&](LxDebugProxy& p) {
            p.Write(*date);
            p.Put(ms);
            p.Put(uncertaintyMs);
        },
        [&] { return Impl().SetAsstTime(date, ms, uncertaintyMs); });
}

uint32_t LxDebugEngine::SetAsstPreciseTime(const LxPreciseTime* gpsTime, uint32_t kind) {
    if (gpsTime == nullptr) {
        return Refuse(kLinePrecise);
    }
    return Recorded(
        0x0614,
        [&](LxDebugProxy& p) {
            p.Write(*gpsTime);
            p.E8(kind);
        },
        [&] { return Impl().SetAsstPreciseTime(gpsTime, kind); });
}

// Differs from SetAsstPreciseTime only in the id and the engine method. The time is logged as
// given, without conversion, and the id alone marks it as UTC.
uint32_t LxDebugEngine::SetAsstPreciseTimeUtc(const LxPreciseTime* utcTime, uint32_t kind) {
    if (utcTime == nullptr) {
        return Refuse(kLinePreciseUtc);
    }
    return Recorded(
        0x0615,
        [&](LxDebugProxy& p) {
            p.Write(*utcTime);
            p.E8(kind);
        },
        [&] { return Impl().SetAsstPreciseTimeUtc(utcTime, kind); });
}

uint32_t LxDebugEngine::SetAsstPos(const LxAsstPosRecord* position, int32_t word) {
    if (position == nullptr) {
        return Refuse(kLinePos);
    }
    return Recorded(
        0x0613,
        [&](LxDebugProxy& p) {
            p.Write(*position);
            p.Put(word);
        },
        [&] { return Impl().SetAsstPos(position, word); });
}

// The records that carry one value and nothing else.
#define LXDEBUG_ONE_RECORD(Name, Type, Id, Line)                                                \
    uint32_t LxDebugEngine::Name(const Type* value) {                                           \
        if (value == nullptr) {                                                                 \
            return Refuse(Line);                                                                \
        }                                                                                       \
        return Recorded(                                                                        \
            Id, [&](LxDebugProxy& p) { p.Write(*value); }, [&] { return Impl().Name(value); }); \
    }

// Overloads that share a name need separate ids, such as 0x0610 and 0x0611 for SetAsstEph, because
// the record does not state its type. On the engine side the type of the pointer picks the
// overload. The last argument is the location reported for a null pointer.
LXDEBUG_ONE_RECORD(SetAsstEph, LxAsstEphRecord, 0x0610, kLineEph)
LXDEBUG_ONE_RECORD(SetAsstEph, LxGlnsEphRecord, 0x0611, kLineGlnsEph)
LXDEBUG_ONE_RECORD(SetAsstAlm, LxAsstAlmRecord, 0x060E, kLineAlm)
LXDEBUG_ONE_RECORD(SetAsstAlm, LxGlnsAlmRecord, 0x060F, kLineGlnsAlm)
LXDEBUG_ONE_RECORD(SetAsstIono, LxIonoRecord, 0x0612, kLineIono)
LXDEBUG_ONE_RECORD(SetAsstUtc, LxUtcRecord, 0x0618, kLineUtc)
LXDEBUG_ONE_RECORD(SetAsstUtc, LxGlnsUtcRecord, 0x0619, kLineGlnsUtc)
LXDEBUG_ONE_RECORD(SetAsstAcq, LxAcqRecord, 0x060D, kLineAcq)
LXDEBUG_ONE_RECORD(SetRealTimeIntegrity, LxRtiRecord, 0x062B, kLineRti)
LXDEBUG_ONE_RECORD(SetSensConfig, LxSensConfig, 0x062C, kLineSensConfig)
LXDEBUG_ONE_RECORD(SetPpsPlatformTime, LxPpsPlatformTime, 0x0629, kLinePpsTime)
#undef LXDEBUG_ONE_RECORD

uint32_t LxDebugEngine::SetSensRawInfo(const LxSensRawInfo* info) {
    // The samples are recorded, not the host's pointer to them.
    if (info == nullptr || info->count < 0 || info->count > info->capacity ||
        (info->count > 0 && info->samples == nullptr)) {
        // Besides null, this turns away a negative count, a count above the capacity (5 samples in
        // room for 4) and a count without samples. An empty info with null samples passes.
        return Refuse(kLineSensRaw);
    }
    return Recorded(
        0x062D,
        [&](LxDebugProxy& p) {
            // The count goes first, so a reader knows how many samples follow.
            p.Put(info->count);
            for (int16_t i = 0; i < info->count; ++i) {
                p.Write(info->samples[i]);
            }
        },
        [&] { return Impl().SetSensRawInfo(info); });
}

// A null records pointer is accepted while the count is 0; the record then holds just the count.
uint32_t LxDebugEngine::SetExtSensInfo(const LxExtSensList* list) {
    if (list == nullptr || (list->count > 0 && list->records == nullptr)) {
        return Refuse(kLineExtSens);
    }
    return Recorded(
        0x0626,
        [&](LxDebugProxy& p) {
            p.Put(list->count);
            for (uint32_t i = 0; i < list->count; ++i) {
                p.Write(list->records[i]);
            }
        },
        [&] { return Impl().SetExtSensInfo(list); });
}

uint32_t LxDebugEngine::SetFixStatus(const LxPeFixReport* report) {
    if (report == nullptr) {
        return Refuse(kLineFixStatus);
    }
    // Any takes a non-const reference, so const is cast off; with the mode at kWrite the report is
    // the source of the transfer.
    return Recorded(
        0x0627, [&](LxDebugProxy& p) { p.Any(*const_cast<LxPeFixReport*>(report)); },
        [&] { return Impl().SetFixStatus(report); });
}

uint32_t LxDebugEngine::SetPpsSettings(uint8_t enable, int32_t offset, uint32_t width,
                                       uint32_t maxUncertainty, uint32_t drift) {
    return Recorded(
        0x062A,
        [&](LxDebugProxy& p) {
            // The order of these values is the record's layout: a reader has to take them in the
            // same order and with the same widths.
            p.Put(enable);
            p.Put(offset);
            p.Put(width);
            p.Put(maxUncertainty);
            p.Put(drift);
        },
        [&] { return Impl().SetPpsSettings(enable, offset, width, maxUncertainty, drift); });
}

uint32_t LxDebugEngine::SetFlightMode(uint8_t on) {
    return Recorded(
        0x0628, [&](LxDebugProxy& p) { p.Put(on); }, [&] { return Impl().SetFlightMode(on); });
}

uint32_t LxDebugEngine::WriteNvMem() {
    return Recorded(0x0632, kNoFields, [&] { return Impl().WriteNvMem(); });
}

uint32_t LxDebugEngine::ForceReadXeoFile() {
    return Recorded(0x0606, kNoFields, [&] { return Impl().ForceReadXeoFile(); });
}

// Goes straight to the engine. Neither this nor GetUserData writes a record, so the user word does
// not appear in the log.
void LxDebugEngine::SetUserData(uint32_t word) {
    Impl().SetUserData(word);
}

uint32_t LxDebugEngine::GetUserData() {
    return Impl().GetUserData();
}

// Gives the host a handle of its own and keeps the engine's handle in the proxy's table. The
// handle is the slot index plus 1, so that 0 can mean failure: slot 0 gives handle 1, slot 2 gives
// handle 3. The call record holds the index, the reply the handle.
int32_t LxDebugEngine::AllocateNmeaContext(const LxPeFixReport* report) {
    if (report == nullptr) {
        return static_cast<int32_t>(Refuse(kLineNmeaAlloc));
    }
    LxDebugProxy& p = *proxy_;
    int32_t index = -1;
    // Takes the lowest free slot, so a freed handle number can be handed out again.
    for (int32_t i = 0; i < static_cast<int32_t>(LxDebugProxy::kNmeaContexts); ++i) {
        if (!p.NmeaUsed(i)) {
            index = i;
            break;
        }
    }
    // With all slots taken the call is reported and answered with 0 before anything is recorded or
    // the engine is asked.
    if (index < 0) {
        p.ReportFault(0, LxDebugCodecBase::kModuleProxy, LxDebugProxy::kLineNmeaFull);
        return 0;
    }
    p.BeginRecord(0x0601);
    p.Put(index);
    p.SetMode(LxDebugCodec::kWrite);
    p.Any(*const_cast<LxPeFixReport*>(report));
    p.EndWriteRecord(true);
    const int32_t real = Impl().AllocateNmeaContext(report);
    int32_t handle = 0;
    // The slot is claimed only once the engine has returned a context. On failure it stays free
    // and the reply carries handle 0.
    if (real != 0) {
        p.NmeaEntry(index) = real;
        p.SetNmeaUsed(index, true);
        handle = index + 1;
    }
    p.BeginReply(0x0601);
    p.Put(handle);
    p.EndWriteRecord(true);
    return handle;
}

int32_t LxDebugEngine::HasNextNmeaSentence(int32_t context) {
    LxDebugProxy& p = *proxy_;
    // Undoes the plus 1 of AllocateNmeaContext, so handle 0 becomes -1 and fails the range check.
    // A handle out of range or already freed gets 0 back, with no fault reported and no record.
    const int32_t index = context - 1;
    if (index < 0 || index >= static_cast<int32_t>(LxDebugProxy::kNmeaContexts) ||
        !p.NmeaUsed(index)) {
        return 0;
    }
    p.BeginRecord(0x0609);
    p.Put(context);
    p.EndWriteRecord(true);
    // The engine gets its own handle from the table, while the records carry the host's.
    const int32_t result = Impl().HasNextNmeaSentence(p.NmeaEntry(index));
    p.BeginReply(0x0609);
    p.Put(context);
    p.Put(result);
    p.EndWriteRecord(true);
    return result;
}

int32_t LxDebugEngine::GetNextNmeaSentence(int32_t context, char* buffer, uint32_t size) {
    if (buffer == nullptr) {
        return static_cast<int32_t>(Refuse(kLineNmeaNext));
    }
    LxDebugProxy& p = *proxy_;
    const int32_t index = context - 1;
    if (index < 0 || index >= static_cast<int32_t>(LxDebugProxy::kNmeaContexts) ||
        !p.NmeaUsed(index)) {
        return 0;
    }
    p.BeginRecord(0x0608);
    p.Put(context);
    p.Put(size);
    p.EndWriteRecord(true);
    const int32_t result = Impl().GetNextNmeaSentence(p.NmeaEntry(index), buffer, size);
    // strnlen stops at size, so a text that fills the buffer without a terminator is not read past
    // its end. The terminator is not counted: a 60-character sentence in an 80-byte buffer gives
    // 60.
    uint32_t length = size > 0 ? static_cast<uint32_t>(strnlen(buffer, size)) : 0;
    p.BeginReply(0x0608);
    p.Put(context);
    p.Put(result);
    // The text exists only after the call, so it belongs to the reply. The mode has not been set
    // in this method yet, and Bytes32 needs kWrite.
    p.SetMode(LxDebugCodec::kWrite);
    p.Bytes32(reinterpret_cast<uint8_t*>(buffer), &length, length, LxDebugCodec::kLineLongLength);
    p.EndWriteRecord(true);
    return result;
}

void LxDebugEngine::FreeNmeaContext(int32_t context) {
    LxDebugProxy& p = *proxy_;
    const int32_t index = context - 1;
    if (index < 0 || index >= static_cast<int32_t>(LxDebugProxy::kNmeaContexts) ||
        !p.NmeaUsed(index)) {
        return;
    }
    p.BeginRecord(0x0607);
    p.Put(context);
    p.EndWriteRecord(true);
    Impl().FreeNmeaContext(p.NmeaEntry(index));
    // Cleared after the engine has released its context, so the slot is not offered again while
    // the engine's handle is still in use.
    p.SetNmeaUsed(index, false);
    p.BeginReply(0x0607);
    p.Put(context);
    p.EndWriteRecord(true);
}

// The length is logged as 32 bits, so the block goes out in one record and one call, unlike
// ChipData.
uint32_t LxDebugEngine::SetAidMask(const uint8_t* block, uint32_t length) {
    if (block == nullptr) {
        return Refuse(kLineAidMask);
    }
    return Recorded(
        0x060C,
        [&](LxDebugProxy& p) {
            uint32_t n = length;
            p.Bytes32(Raw(block), &n, length, LxDebugCodec::kLineLongLength);
        },
        [&] { return Impl().SetAidMask(block, length); });
}

// Configures the proxy and not the engine, so it is neither recorded nor forwarded.
void LxDebugEngine::SetReplayInput(LxReplayReadFn read, uint8_t strict, uint32_t facilityMask,
                                   uint32_t priorityMask) {
    proxy_->StartReplay(read, strict, facilityMask, priorityMask);
}

// Only the label must be non-null; a null probe is valid and passes on as null. The record holds
// the count and the label, not the function pointer.
void LxDebugEngine::SetCpuProbe(LxCpuProbeFn probe, uint32_t count, const char* label) {
    if (label == nullptr) {
        Refuse(kLineCpuProbe);
        return;
    }
    proxy_->Host().cpuProbe = probe;
    RecordedVoid(
        0x060A,
        [&](LxDebugProxy& p) {
            p.Put(count);
            // The label is logged with its length and without its terminator.
            uint32_t n = static_cast<uint32_t>(std::strlen(label));
            p.Bytes32(Raw(label), &n, n, LxDebugCodec::kLineLongLength);
        },
        [&] {
            // The engine is given the trampoline in place of the host's probe, which was stored in
            // Host() before this call.
            Impl().SetCpuProbe(probe != nullptr ? LxDebugProxyCpuProbeTrampoline() : nullptr, count,
                               label);
        });
}
