// The replay driver: outbound records (calls into the engine from outside)
// are re-issued on the embedded engine and their recorded results checked;
// inbound records (the engine's own calls out) are answered where the engine
// makes them, by the trampolines, readers and the math recorder.

#include <cstring>
#include <new>

#include "engine/frame/LxDebugPool.h"
#include "engine/frame/LxRequest.h"
#include "engine/replay/LxDebugLayouts.h"
#include "engine/replay/LxDebugProxy.h"
#include "engine/requests/LxEngineImplStd.h"
#include "engine/requests/LxPeFixReport.h"

namespace {

// Bounds the local array for record 0x0626. Entries past it are still read, into a spare, so a
// count of 6 delivers the first 4 and discards 2.
constexpr uint32_t kExtSensReplayRecords = 4;
constexpr int kLineExtSensCount = 3318;
// Bounds the stack array for record 0x062D. Unlike the 0x0626 list, samples past this bound are
// not read at all.
constexpr int16_t kSensRawReplaySamples = 100;
constexpr int kLineSensRawCount = 3339;
constexpr uint16_t kIdStopReply = 0x8211;

enum class Outcome { kHandled, kNoHandler, kShutdown };

// The engine keeps the SV ids and slots of pending assistance in sets of 96
// members; a recorded record naming one beyond them would stop the engine
// inside the host call, so the replay refuses it.
constexpr uint32_t kAsstSetMembers = 96;

// Fallback for record types that have no limit of their own. The plain overloads below win over
// this template for their exact type, so a record type replayed through the macro in Dispatch is
// accepted whatever its values until an overload is added for it.
template <typename T>
bool InRange(const T&) {
    return true;
}
bool InRange(const LxAsstEphRecord& r) {
    // Only the low 16 bits count, and one is added before the comparison, so 94 passes (95 < 96)
    // and 95 is refused (96 < 96 fails). The sum is wider than 16 bits, so 0xFFFF becomes 65536
    // and is refused instead of wrapping to 0.
    return (r.words[0] & 0xFFFFu) + 1u < kAsstSetMembers;
}
bool InRange(const LxAsstAlmRecord& r) {
    // No one is added here, so this byte may go up to 95, one higher than the ephemeris overload
    // above allows.
    return r.bytes[0] < kAsstSetMembers;
}
bool InRange(const LxGlnsEphRecord& r) {
    return r.bytes[60] < kAsstSetMembers;
}
// The sentence builders take a listed satellite's constellation as an
// index of the report's masks.
bool InRange(const LxPeFixReport& r) {
    // The second bound keeps the scan inside svs when the recorded count is larger than the array.
    // A zero or negative count skips the loop, and the report is accepted.
    for (int16_t i = 0; i < r.svCount && i < LxPeFixReport::kMaxSvs; ++i) {
        if (r.svs[i].constellation > LX_PE_GNSS_QZSS) {
            return false;
        }
    }
    return true;
}
bool InRange(const LxGlnsAlmRecord& r) {
    return r.bytes[2] < kAsstSetMembers;
}

}  // namespace

// Runs the whole replay before it returns: it sets the modes, steps over an optional preamble,
// lets RunUntil re-issue the records, and shuts the engine down if the recording did not do so.
void LxDebugProxy::StartReplay(LxReplayReadFn read, uint8_t strict, uint32_t facilityMask,
                               uint32_t priorityMask) {
    replayRead_ = read;
    strict_ = strict;
    SetMasks(facilityMask, priorityMask);
    // With no reader the strictness and masks given still take effect, but no replay begins.
    if (read == nullptr) {
        return;
    }
    replaying_ = true;
    // Must follow the change of replaying_, because the hook is chosen from the current modes and
    // the first replayed call may already need recorded math results.
    UpdateMathHook();
    uint16_t id = 0;
    if (PeekHeader(&id) && id == kIdStopReply) {
        // A recording that starts right after an engine stop.
        TakeHeader(true);
        // Ids expected after the opening record, in this order, each paired with its own fault
        // line below so that a report tells which one was missing.
        const uint16_t preamble[3] = {0x0214, 0x8214, 0x8602};
        const int lines[3] = {kLinePreamble1, kLinePreamble2, kLinePreamble3};
        for (uint32_t i = 0; i < 3; ++i) {
            EndReadRecord(true);
            if (!PeekHeader(&id)) {
                break;
            }
            if (id != preamble[i]) {
                ReportFault(0, kModuleProxy, lines[i]);
                // The header was only peeked, so the same record is compared with the next
                // expected id. If 0x0214 is absent and 0x8214 comes first, the first pass reports
                // kLinePreamble1 and the second pass accepts the record.
                continue;
            }
            TakeHeader(true);
        }
        EndReadRecord(true);
    }
    // A result of 1 means the input ran out with no shutdown replayed, so the engine is stopped
    // here. A recorded 0x0604 has already stopped it inside Dispatch and yields 0, which avoids a
    // second Shutdown.
    if (RunUntil(kIdNone) == 1) {
        impl_->Shutdown(0);
        RunUntil(0x8604);
    }
    EndReadRecord(true);
}

// Moves forward through inbound records until the wanted one is next, then leaves it open for the
// caller to read. Other inbound records on the way are consumed by HandleMet. An outbound record
// is never consumed here; its header stays in place so that RunUntil can dispatch it.
int LxDebugProxy::ServeInbound(uint16_t id, bool required) {
    EndReadRecord(false);
    for (;;) {
        uint16_t got = 0;
        if (!PeekHeader(&got)) {
            ReportFault(0, kModuleProxy, kLineInputEnded);
            return 0;
        }
        if (got == id) {
            TakeHeader(true);
            return 1;
        }
        if (!IsInboundId(got)) {
            // Meeting an outbound record is a fault only when the caller requires an id that is
            // not itself inbound. In the other cases the caller just gets 0 and decides what the
            // absence means.
            if (!required || IsInboundId(id)) {
                return 0;
            }
            ReportFault(0, kModuleProxy, kLineOutOfOrder);
            return 0;
        }
        // The refused record is still unread, so returning lets the delivery in progress pick it
        // up. Looping again would peek the same header forever.
        if (!HandleMet(got)) {
            return 0;
        }
    }
}

bool LxDebugProxy::HandleMet(uint16_t id) {
    // A reply id is its call id with kReplyBit set, so clearing the bit gives the call to ask
    // about. This test has to come before TakeHeader, since the delivery needs the header still in
    // the stream.
    if ((id & kReplyBit) != 0 && peIf_.Delivering(static_cast<uint16_t>(id & ~kReplyBit))) {
        // The delivery in progress takes this reply itself.
        return false;
    }
    TakeHeader(false);
    if (id == 0x8213) {
        // Keeps the recorded time even though no call was waiting for it, so CachedTimeMs follows
        // the recording.
        cachedTimeMs_ = Get<uint32_t>();
    } else if (id == kIdHeader) {
        ReadHeaderRecord(false);
    } else {
        peIf_.ReplayMet(id);
    }
    EndReadRecord(true);
    return true;
}

int LxDebugProxy::RunUntil(uint16_t id) {
    EndReadRecord(false);
    for (;;) {
        // Tested before ServeInbound, which reports kLineInputEnded when it finds no header.
        // Without this check every recording that simply ends would raise that fault.
        if (AtEnd()) {
            return 1;
        }
        if (ServeInbound(id, false) == 1) {
            return 1;
        }
        uint16_t got = 0;
        if (!PeekHeader(&got)) {
            return 1;
        }
        TakeHeader(true);
        const bool shutdown = got == 0x0604;
        if (!Dispatch(got)) {
            ReportFault(0, kModuleProxy, kLineNoHandler);
            EndReadRecord(true);
            return 0;
        }
        EndReadRecord(false);
        // Nothing after a replayed shutdown is dispatched, because those records would be calls
        // into a stopped engine.
        if (shutdown) {
            return 0;
        }
    }
}

// Re-issues one recorded call and checks its recorded reply. Each case reads the fields in record
// order, makes the call, then waits for the reply. True means that the id has a handler, not that
// the call succeeded: cases that report a fault or refuse a value also return true, so the replay
// goes on. False makes RunUntil end it.
bool LxDebugProxy::Dispatch(uint16_t id) {
    LxEngineImplStd& e = *impl_;
    // The live result is an argument, so the engine call has finished before AwaitReply runs. That
    // order matters: callbacks the engine makes during the call consume their own inbound records,
    // which lie between the call record and its reply.
    auto checked = [&](uint16_t call, uint32_t live) {
        if (AwaitReply(call)) {
            Check(live);
        }
    };
    if (LxDebugMathRecorder::IsMathId(id)) {
        // Math records the engine has not asked for yet wait in the cache.
        math_.Store(id);
        return true;
    }
    // The high byte picks the object that owns the call: 0x0E03 & 0xFF00 is 0x0E00 and goes to the
    // settings. The tests for 0x0A00, 0x0800 and 0x0400 below pass calls to the three file readers
    // in the same way.
    if ((id & 0xFF00) == 0x0E00) {
        return settings_.Replay(id);
    }
    uint32_t setter = 0;
    if (LxDebugRequest::SetterOfId(id, &setter)) {
        const auto index = Get<int32_t>();
        LxDebugRequest* entry = Entry(index);
        LxRequest* request = entry != nullptr ? entry->Request() : nullptr;
        // Reported but not fatal: the fields below are still read and the reply still awaited, so
        // the stream stays in step even though no setter is called.
        if (request == nullptr) {
            ReportFault(0, LxDebugRequest::kModule, LxDebugRequest::kLineNotRegistered);
        }
        if (setter == LxRequest::kStopAfter) {
            const auto valid = Get<int32_t>();
            const auto due = Get<int32_t>();
            const auto duration = Get<int32_t>();
            const auto third = Get<uint16_t>();
            if (request != nullptr) {
                request->StopAfter(valid, due, duration, third);
            }
        } else if (setter == LxRequest::kSetGsvRate) {
            const auto divider = Get<uint16_t>();
            if (request != nullptr) {
                request->SetGsvRate(divider);
            }
        } else if (entry != nullptr) {
            // The remaining setters are replayed by marking their slot as present on the entry; no
            // function is taken from the record.
            entry->MarkPresent(LxDebugRequest::SetterSlot(setter));
        }
        if (AwaitReply(id)) {
            Check(index);
        }
        return true;
    }
    if ((id & 0xFF00) == 0x0A00) {
        return nvReader_.Replay(id);
    }
    if ((id & 0xFF00) == 0x0800) {
        return xeoReader_.Replay(id);
    }
    if ((id & 0xFF00) == 0x0400) {
        return eeReader_.Replay(id);
    }
    switch (id) {
        case 0x0604:
            e.Shutdown(0);
            AwaitReply(id);
            return true;
        case 0x061F:
        case 0x061A:
        case 0x061E:
        case 0x0623:
        case 0x0624:
        case 0x061C:
        case 0x061B:
        case 0x0620:
        case 0x0621:
        case 0x0622:
        case 0x061D:
            // The slot gets the proxy's trampoline, so later engine calls through it reach the
            // proxy, which answers them from the recording.
            InstallCallback(id, true);
            AwaitReply(id);
            return true;
        case 0x0631:
            e.Tick();
            AwaitReply(id);
            return true;
        case 0x0602:
        case 0x0603: {
            uint8_t block[kReplayBlockBytes];
            int16_t length = 0;
            // The byte-block helpers work in whichever mode was set last, so reading is selected
            // explicitly first. The same helper with kCheck compares instead, as the sentence
            // reply further down does.
            SetMode(kRead);
            Bytes16(block, &length, sizeof(block), kLineShortLength);
            if (id == 0x0602) {
                e.ChipData(block, length);
            } else {
                e.PassToMe(block, length);
            }
            AwaitReply(id);
            return true;
        }
        case 0x060B: {
            LxFreqStatus status{};
            Read(status);
            e.RefFreqStatus(&status);
            AwaitReply(id);
            return true;
        }
        case 0x0605: {
            const auto on = Get<uint8_t>();
            e.EnablePowerSave(on);
            AwaitReply(id);
            return true;
        }
        case 0x0625: {
            uint32_t mode = 0;
            SetMode(kRead);
            E8(mode);
            e.SetCpuUsage(mode);
            AwaitReply(id);
            return true;
        }
        case 0x062E: {
            const auto index = Get<int32_t>();
            bool present[LxDebugRequest::kSlots] = {};
            // These flags stand before the request's own fields in the record, so they must be
            // read first. They say which callback slots the host had filled.
            for (bool& flag : present) {
                flag = Get<bool>();
            }
            void* block = lxdebug_RequestAlloc(nullptr, sizeof(LxRequest));
            if (block == nullptr) {
                ReportFault(0, LxDebugRequest::kModule, LxDebugRequest::kLineNotRegistered);
                return true;
            }
            // Constructed with neutral arguments only to obtain a valid object; the Read that
            // follows fills in the recorded fields.
            auto* request =
                new (block) LxRequest(LX_REQ_SINGLE_SHOT, nullptr, nullptr, 0,
                                      LxRequest::kNoTimeout, LxRequest::kNoAccuracy, 0, 0, 0);
            Read(*request);
            if (request->kind >= kLxRequestKinds) {
                // A kind the engine does not know would only be refused.
                request->kind = LX_REQ_SINGLE_SHOT;
                ReportFault(0, kModuleCodec, kLineU8);
            }
            const int32_t live = Register(request);
            // Later setter and stop records name a request by this index. If the recording says 3
            // and Register returns 2, a later stop for 3 looks up a different entry, so the
            // divergence is reported at once. The replay itself continues with the live index.
            if (live != index) {
                ReportFault(0, kModuleCodec, kLineI32);
            }
            if (LxDebugRequest* entry = Entry(live)) {
                // Done before StartRequest, so the entry already holds the request and its
                // callback flags if the engine calls back while starting it.
                entry->AttachReplayed(request, present);
            }
            const uint32_t result = e.StartRequest(request);
            if (AwaitReply(id)) {
                Check(index);
                Check(result);
            }
            return true;
        }
        case 0x0630: {
            const auto index = Get<int32_t>();
            LxDebugRequest* entry = Entry(index);
            uint32_t result = 0;
            // Only an entry in use is stopped. Otherwise the fault is reported and the reply is
            // compared with a result of 0.
            if (entry != nullptr && entry->InUse()) {
                result = e.StopRequest(entry->Request());
            } else {
                ReportFault(0, LxDebugRequest::kModule, LxDebugRequest::kLineNotRegistered);
            }
            if (AwaitReply(id)) {
                Check(index);
                Check(result);
            }
            return true;
        }
        case 0x062F: {
            const auto immediate = Get<uint8_t>();
            checked(id, e.StopAllRequests(immediate));
            return true;
        }
        case 0x0616: {
            LxAsstTimeRecord time{};
            Read(time);
            const auto uncertainty = Get<uint32_t>();
            checked(id, e.SetAsstTime(&time, uncertainty));
            return true;
        }
        case 0x0617: {
            LxCalendarTime date{};
            Read(date);
            const auto ms = Get<uint64_t>();
            const auto uncertainty = Get<uint32_t>();
            checked(id, e.SetAsstTime(&date, ms, uncertainty));
            return true;
        }
        case 0x0614:
        case 0x0615: {
            LxPreciseTime time{};
            Read(time);
            uint32_t kind = 0;
            SetMode(kRead);
            E8(kind);
            // Both ids share one record layout and differ only in the engine method called.
            checked(id, id == 0x0614 ? e.SetAsstPreciseTime(&time, kind)
                                     : e.SetAsstPreciseTimeUtc(&time, kind));
            return true;
        }
        case 0x0613: {
            LxAsstPosRecord position{};
            Read(position);
            const auto word = Get<int32_t>();
            checked(id, e.SetAsstPos(&position, word));
            return true;
        }
// Replays a call that takes one record and returns one word. For a refused value no live result
// exists, so the recorded one is read and dropped without a comparison, which still moves the
// stream past the reply.
#define LXDEBUG_REPLAY_ONE(Id, Type, Call) \
    case Id: {                             \
        Type value{};                      \
        Read(value);                       \
        if (!InRange(value)) {             \
            RefuseValue(id);               \
            if (AwaitReply(id)) {          \
                Get<uint32_t>();           \
            }                              \
            return true;                   \
        }                                  \
        checked(id, e.Call(&value));       \
        return true;                       \
    }
            LXDEBUG_REPLAY_ONE(0x0610, LxAsstEphRecord, SetAsstEph)
            LXDEBUG_REPLAY_ONE(0x0611, LxGlnsEphRecord, SetAsstEph)
            LXDEBUG_REPLAY_ONE(0x060E, LxAsstAlmRecord, SetAsstAlm)
            LXDEBUG_REPLAY_ONE(0x060F, LxGlnsAlmRecord, SetAsstAlm)
            LXDEBUG_REPLAY_ONE(0x0612, LxIonoRecord, SetAsstIono)
            LXDEBUG_REPLAY_ONE(0x0618, LxUtcRecord, SetAsstUtc)
            LXDEBUG_REPLAY_ONE(0x0619, LxGlnsUtcRecord, SetAsstUtc)
            LXDEBUG_REPLAY_ONE(0x060D, LxAcqRecord, SetAsstAcq)
            LXDEBUG_REPLAY_ONE(0x062B, LxRtiRecord, SetRealTimeIntegrity)
            LXDEBUG_REPLAY_ONE(0x062C, LxSensConfig, SetSensConfig)
            LXDEBUG_REPLAY_ONE(0x0629, LxPpsPlatformTime, SetPpsPlatformTime)
#undef LXDEBUG_REPLAY_ONE
        case 0x062D: {
            LxSensRawSample samples[kSensRawReplaySamples] = {};
            int16_t count = Get<int16_t>();
            if (count < 0 || count > kSensRawReplaySamples) {
                ReportFault(0, kModuleCodec, kLineSensRawCount);
                // Brings the count into the array's range: -1 becomes 0 and 130 becomes 100.
                count = count < 0 ? 0 : kSensRawReplaySamples;
            }
            for (int16_t i = 0; i < count; ++i) {
                Read(samples[i]);
                if (!RecordOpen() || ReadFailed()) {
                    // Drops the sample whose read failed and keeps those before it. A failure at
                    // index 7 leaves a count of 7, samples 0 to 6.
                    count = i;
                    break;
                }
            }
            const LxSensRawInfo info{count, count, samples};
            checked(id, e.SetSensRawInfo(&info));
            return true;
        }
        case 0x0626: {
            LxExtSensData records[kExtSensReplayRecords];
            uint32_t count = Get<uint32_t>();
            if (count > kExtSensReplayRecords) {
                ReportFault(0, kModuleCodec, kLineExtSensCount);
            }
            for (uint32_t i = 0; i < count; ++i) {
                if (i < kExtSensReplayRecords) {
                    Read(records[i]);
                } else {
                    LxExtSensData spare{};
                    Read(spare);
                }
                // A count the record's bytes do not hold ends at the first
                // read past them instead of faulting once per count.
                if (!RecordOpen() || ReadFailed()) {
                    break;
                }
            }
            // The list's count is capped separately, because the loop above runs to the recorded
            // count, which may exceed the array.
            const LxExtSensList list{count < kExtSensReplayRecords ? count : kExtSensReplayRecords,
                                     records};
            checked(id, e.SetExtSensInfo(&list));
            return true;
        }
        case 0x0627: {
            LxPeFixReport report{};
            Read(report);
            if (!InRange(report)) {
                RefuseValue(id);
                if (AwaitReply(id)) {
                    Get<uint32_t>();
                }
                return true;
            }
            checked(id, e.SetFixStatus(&report));
            return true;
        }
        case 0x062A: {
            const auto enable = Get<uint8_t>();
            const auto offset = Get<int32_t>();
            const auto width = Get<uint32_t>();
            const auto maxUncertainty = Get<uint32_t>();
            const auto drift = Get<uint32_t>();
            checked(id, e.SetPpsSettings(enable, offset, width, maxUncertainty, drift));
            return true;
        }
        case 0x0628: {
            const auto on = Get<uint8_t>();
            checked(id, e.SetFlightMode(on));
            return true;
        }
        case 0x0632:
            checked(id, e.WriteNvMem());
            return true;
        case 0x0606:
            checked(id, e.ForceReadXeoFile());
            return true;
        case 0x0601: {
            const auto index = Get<int32_t>();
            LxPeFixReport report{};
            Read(report);
            if (!InRange(report)) {
                RefuseValue(id);
                if (AwaitReply(id)) {
                    Get<int32_t>();
                }
                return true;
            }
            // The recorded index chooses the slot, so it must lie within the table (0 or 1) and be
            // free. Overwriting a used slot would lose the engine handle needed to free that
            // context.
            if (index < 0 || index >= static_cast<int32_t>(kNmeaContexts) || nmeaUsed_[index]) {
                ReportFault(0, kModuleProxy, kLineNmeaFull);
                if (AwaitReply(id)) {
                    Get<int32_t>();
                }
                return true;
            }
            // Two handles exist for a context. The engine's own goes into nmea_ and may differ
            // from run to run; the one in the records is the slot index plus one, so slot 1 is
            // handle 2 and 0 means that allocation failed.
            const int32_t real = e.AllocateNmeaContext(&report);
            int32_t handle = 0;
            if (real != 0) {
                nmea_[index] = real;
                nmeaUsed_[index] = true;
                handle = index + 1;
            }
            if (AwaitReply(id)) {
                Check(handle);
            }
            return true;
        }
        case 0x0609:
        case 0x0608:
        case 0x0607: {
            const auto handle = Get<int32_t>();
            const int32_t index = handle - 1;
            // Handle 0 gives index -1 and is rejected here, as is a slot already freed. No engine
            // call is made then, and the reply is compared with a result of 0 and an empty
            // sentence.
            const bool valid =
                index >= 0 && index < static_cast<int32_t>(kNmeaContexts) && nmeaUsed_[index];
            // Only 0x0608 carries a buffer size; reading one for the other two ids would run into
            // fields they do not have.
            uint32_t size = id == 0x0608 ? Get<uint32_t>() : 0;
            if (size > kReplaySentenceBytes) {
                ReportFault(0, kModuleProxy, kLineSentenceSize);
                size = kReplaySentenceBytes;
            }
            int32_t result = 0;
            char sentence[kReplaySentenceBytes] = {};
            if (valid && id == 0x0609) {
                result = e.HasNextNmeaSentence(nmea_[index]);
            } else if (valid && id == 0x0608) {
                result = e.GetNextNmeaSentence(nmea_[index], sentence, size);
                // The bounded length keeps the scan inside the buffer even if the sentence fills
                // it with no terminator.
                const auto made = static_cast<uint32_t>(strnlen(sentence, sizeof(sentence)));
                if (echo_.sentence != nullptr && made > 0) {
                    echo_.sentence(echo_.user, sentence, made);
                }
            } else if (valid) {
                e.FreeNmeaContext(nmea_[index]);
                // Frees the slot for a later 0x0601. The old handle left in nmea_ is not used
                // again, since the flag is tested first.
                nmeaUsed_[index] = false;
            }
            if (AwaitReply(id)) {
                Check(handle);
                // Freeing a context returns nothing, so its reply holds only the handle.
                if (id != 0x0607) {
                    Check(result);
                }
                if (id == 0x0608) {
                    // Measured against the size the host passed, so a size of 0 compares as an
                    // empty text.
                    uint32_t length = size > 0 ? static_cast<uint32_t>(strnlen(sentence, size)) : 0;
                    SetMode(kCheck);
                    Bytes32(reinterpret_cast<uint8_t*>(sentence), &length, kReplaySentenceBytes,
                            kLineLongLength);
                }
            }
            return true;
        }
        case 0x060C: {
            uint8_t block[LxSettings::kAidMaskBytes];
            uint32_t length = 0;
            SetMode(kRead);
            Bytes32(block, &length, sizeof(block), kLineLongLength);
            checked(id, e.SetAidMask(block, length));
            return true;
        }
        case 0x060A: {
            const auto count = Get<uint32_t>();
            char label[LxSettings::kCpuProbeLabelChars + 1] = {};
            uint32_t length = 0;
            SetMode(kRead);
            // The limit is one below the array size, leaving room for the terminator written at
            // label[length] when the label has its full length.
            Bytes32(reinterpret_cast<uint8_t*>(label), &length, sizeof(label) - 1, kLineLongLength);
            label[length] = '\0';
            // The engine is given the proxy's trampoline as its probe, so its probe calls come
            // back through the proxy.
            e.SetCpuProbe(LxDebugProxyCpuProbeTrampoline(), count, label);
            AwaitReply(id);
            return true;
        }
        default:
            return false;
    }
}
