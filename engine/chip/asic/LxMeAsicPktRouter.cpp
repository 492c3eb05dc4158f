/*
 * Assembles frames from a byte stream that may be cut at any point and turns the good ones into
 * events. ParseChipData() runs a state machine whose state, buffer and running CRC are members, so
 * a frame can span calls; after a bad frame it rewinds and hunts again. A complete frame goes to
 * OnFrame(), which checks its sequence number, has Parse() name it and fill rsp_, and lets Route()
 * signal the acquisition manager or a channel task. Nothing is routed until a start-up report has
 * set ready_, which FlushRxBuffer() clears again.
 */
#include "engine/chip/asic/LxMeAsicPktRouter.h"

#include <cstring>

#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeAsicPcktSender.h"
#include "engine/chip/asic/LxMeChipDefs.h"
#include "engine/chip/asic/LxMeLinkStats.h"
#include "engine/chip/event_router/LxMeEvtRouter.h"
#include "engine/frame/LxCrc8.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxme_asicpktrouter";
constexpr const char* kFn = "ParseChipData:";
constexpr uint8_t kZoneError = 11;
constexpr uint8_t kZoneTrace = 151;
constexpr uint8_t kZoneRewind = 28;
constexpr uint8_t kZoneDump = 31;

// Packet code of a received frame; 0 with malformed set when the word count
// cannot belong to its type.
uint32_t CodeOf(uint8_t t, uint8_t id, uint16_t w, uint8_t firstByte, bool f, bool* malformed) {
    *malformed = false;
    // Id 0xFF leaves the naming to the first payload byte whatever the type, so this test precedes
    // the type tests: a first byte of 0x05 gives 0x2205.
    if (id == 0xFF) {
        return 0x2200u + firstByte;
    }
    // The alternate flag moves two roles: what 0x2F and 0x30 mean without it, 0x3F and 0x3E mean
    // with it. These tests must precede the general 0x20 test below, which would name such packets
    // 0x21xx.
    if ((t == 0x2F && !f) || (t == 0x3F && f)) {
        return 0x2F00u + id;
    }
    if ((t == 0x30 && !f) || (t == 0x3E && f)) {
        // The word count goes into the high byte of the code: 4 words and id 0x07 give 0x3407.
        return ((static_cast<uint32_t>(w | 0x30) << 8) + id) & 0xFFFF;
    }
    if (t == 0x3E && !f) {
        return 0x2100u + id;
    }
    if (t == 0x38) {
        return ((static_cast<uint32_t>(w | 0x50) << 8) + id) & 0xFFFF;
    }
    if ((t & 0x20) != 0) {
        return (t & 0x1F) == 0 ? 0x2000u + id : 0x2100u + id;
    }
    // The word count shares the code's high byte with the type marker: a
    // count that would spill into the marker cannot come from a sound frame.
    if (w >= 64) {
        *malformed = true;
        // 64 | 0x40 is still 0x40, the high byte of a count of zero. The parser accepts up to 67
        // words, so for types below 0x20 the counts 64 to 67 end here.
        return 0;
    }
    // With 5 words and id 0x12, type 0 gives 0x4512 and types 1 to 31 give 0x8512.
    if (t == 0) {
        return (static_cast<uint32_t>(w | 0x40) << 8) + id;
    }
    return (static_cast<uint32_t>(w | 0x80) << 8) + id;
}

}  // namespace

bool LxMeAsicPktRouter::Alternate() const {
    return cfg_ != nullptr && cfg_->alternateType != 0;
}

// Returns to hunting and re-arms the garbage report. It leaves rxLen_, skipped_ and zeroSeen_
// alone, so a caller that needs an empty buffer clears rxLen_ itself.
void LxMeAsicPktRouter::ResetParser() {
    state_ = kHunt;
    garbageReported_ = 0;
}

uint8_t LxMeAsicPktRouter::GetSeqIndex(uint8_t type) const {
    return lxme_SeqIndex(type, Alternate());
}

// Makes OnFrame() drop the packets of this index until one numbered 0 arrives. Indices 0 and 31
// cannot be marked.
void LxMeAsicPktRouter::MarkAlgoChange(uint8_t type) {
    uint8_t index = type & 31;
    if (index >= 1 && index <= 30) {
        algoChange_[index] = 1;
    }
}

int LxMeAsicPktRouter::ParseChipData(const uint8_t* bytes, uint16_t count) {
    if (enabled_ == 0) {
        return 0;
    }
    if (bytes == nullptr) {
        return 0;
    }
    // Taken before anything is appended: on a rewind it tells how many buffered bytes came from
    // earlier calls and so cannot be read again from this chunk.
    const uint16_t bufferedAtEntry = rxLen_;
    const uint16_t awaitedAtEntry = awaited_;
    lxme_Log(kZoneTrace, "%s called with usSize = %hu, ulRemainingBytes = %lu, state = %d.%hd\n",
             kFn, count, static_cast<unsigned long>(bufferedAtEntry), static_cast<int>(state_),
             static_cast<short>(awaited_));
    if (LxUtils::IsLogEnabled(kZoneDump)) {
        Dump("input buffer", bytes, count, false);
        Dump("SEQ", expectedSeq_, kSeqIndices, false);
    }
    // The look-back parses bytes that were counted when they arrived.
    if (stats_ != nullptr && !lookingBack_) {
        stats_->AddRxBytes(count);
    }
    Dump("enter", bytes, count, true);

    int frameEnd = 0;
    bool goodCrcSeen = false;
    // Allows one look-back per call. If the frame it left unfinished fails too, the chunk is
    // simply read again from an empty state, so the restarts come to an end.
    bool lookedBack = false;
    // Where the frame being assembled began in this chunk; -1 when it began in
    // an earlier one.
    int32_t frameStart = -1;

    // The index is signed because a rewind may set it to -1, which the loop's increment turns into
    // 0.
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        bool rewind = false;
        switch (state_) {
            case kHunt:
                if (byte == kLxMeStartByte) {
                    rxLen_ = 0;
                    Append(byte);
                    // The CRC runs from the start byte through the last payload byte; the received
                    // CRC byte is compared with it, not added.
                    lxutl_Crc8Init(&crc_);
                    lxutl_Crc8Update(&crc_, &byte, 1);
                    zeroSeen_ = 0;
                    if (skipped_ >= 2) {
                        lxme_Log(kZoneError, "SIO:RxERR %hu bytes before SOP\n", skipped_);
                    }
                    skipped_ = 0;
                    frameStart = i;
                    state_ = kLength;
                } else if (byte == 0 && zeroTolerance_ != 0 && zeroSeen_ == 0) {
                    // With tolerance on, one zero between two start bytes is neither counted nor
                    // reported; a second one is handled as garbage.
                    zeroSeen_ = 1;
                } else {
                    // The count stops at 65535, since a wrap to 0 could keep a long run out of the
                    // message above.
                    if (skipped_ < 0xFFFF) {
                        ++skipped_;
                    }
                    // A run of garbage is reported once; the flag holds until ResetParser().
                    if (garbageReported_ == 0) {
                        if (stats_ != nullptr) {
                            stats_->OnMalformedPacket("SOP", byte);
                        }
                        garbageReported_ = 1;
                    }
                }
                break;
            case kLength:
                Append(byte);
                lxutl_Crc8Update(&crc_, &byte, 1);
                // The length byte is the word count minus one: 0 means one word, or 4 bytes, and
                // 66 is the largest accepted. With that limit, 6 header bytes, 4 * 67 payload
                // bytes and the CRC make 275 bytes, which fit the 280-byte buffer.
                if (byte + 1 > kMaxWords) {
                    if (stats_ != nullptr) {
                        stats_->OnMalformedPacket("Length", byte);
                    }
                    rewind = true;
                } else {
                    rxWords_ = static_cast<uint16_t>(byte + 1);
                    awaited_ = static_cast<uint16_t>(4 * rxWords_);
                    state_ = kHeaderEnd;
                }
                break;
            case kHeaderEnd:
                Append(byte);
                lxutl_Crc8Update(&crc_, &byte, 1);
                if (byte != kLxMeHeaderEndByte) {
                    if (stats_ != nullptr) {
                        stats_->OnMalformedPacket("EOH", byte);
                    }
                    rewind = true;
                } else {
                    state_ = kType;
                }
                break;
            case kType:
                Append(byte);
                lxutl_Crc8Update(&crc_, &byte, 1);
                // The raw byte is kept for the log lines; the low six bits choose code, sequence
                // index and route.
                rxRawType_ = byte;
                rxType_ = byte & 0x3F;
                state_ = kId;
                break;
            case kId:
                Append(byte);
                lxutl_Crc8Update(&crc_, &byte, 1);
                rxId_ = byte;
                state_ = kSeq;
                break;
            case kSeq:
                Append(byte);
                lxutl_Crc8Update(&crc_, &byte, 1);
                rxSeq_ = byte;
                state_ = kPayload;
                break;
            case kPayload: {
                auto available = static_cast<uint16_t>(count - i);
                // Takes the payload in one run. With 8 bytes awaited and 5 left in the chunk, 5
                // are taken, 3 stay awaited and the state holds until the next call.
                uint16_t n = awaited_ < available ? awaited_ : available;
                for (uint16_t k = 0; k < n; ++k) {
                    Append(bytes[i + k]);
                }
                lxutl_Crc8Update(&crc_, bytes + i, n);
                awaited_ = static_cast<uint16_t>(awaited_ - n);
                // The loop adds the last step itself. A frame has at least one word and i lies
                // inside the chunk, so n is at least 1 and i never moves back.
                i += n - 1;
                if (awaited_ == 0) {
                    state_ = kCrc;
                }
                break;
            }
            case kCrc:
                Append(byte);
                if (byte != crc_) {
                    if (stats_ != nullptr) {
                        stats_->OnRxPacket(false, true);
                    }
                    lxme_Log(kZoneError, "SIO:RxERR: CRC ch %u rx:%02X expected:%02X lost:%hu\n",
                             static_cast<unsigned>(rxRawType_), byte, crc_,
                             static_cast<unsigned short>(goodCrcSeen ? 0 : awaitedAtEntry + 2));
                    rewind = true;
                } else {
                    goodCrcSeen = true;
                    state_ = kEnd;
                }
                break;
            case kEnd:
                if (byte != kLxMeEndByte) {
                    if (stats_ != nullptr) {
                        stats_->OnMalformedPacket("EOP", byte);
                    }
                    rewind = true;
                    break;
                }
                // Reports that a frame ended, not that a packet was delivered: OnFrame() may still
                // drop it.
                frameEnd = 1;
                frameStart = -1;
                OnFrame(bytes + i + 1, static_cast<uint16_t>(count - i - 1));
                break;
            default:
                ResetParser();
                break;
        }
        if (!rewind) {
            continue;
        }

        // A malformed frame loses only itself: resynchronise on the next
        // start byte after the one that began it.
        uint8_t old[kRxBufferSize];
        // Keeps just the bytes from earlier calls, as those of this chunk are still in `bytes`.
        // They are copied out because the nested call below writes to rxBuf_ from its beginning.
        uint16_t oldCount = bufferedAtEntry < rxLen_ ? bufferedAtEntry : rxLen_;
        std::memcpy(old, rxBuf_, oldCount);
        ResetParser();
        rxLen_ = 0;
        lxme_Log(kZoneRewind, "%srewind buffer ulRemainingBytes %lu\n", kFn,
                 static_cast<unsigned long>(bufferedAtEntry));
        if (frameStart >= 0) {
            lxme_Log(kZoneRewind, "%sSkip first SOP at byte %u, usSize = %hu\n", kFn,
                     static_cast<unsigned>(frameStart), count);
            // The loop's increment resumes one byte further: a bad frame that began at 3 is
            // searched again from 4, so a sound frame inside it is still found.
            i = frameStart;
            frameStart = -1;
            lxme_Log(kZoneRewind, "%safter SOP skip loop, usSize = %hu\n", kFn, count);
        } else {
            if (!lookedBack && oldCount > 1) {
                lookedBack = true;
                // Byte 0 is the start byte that has just failed, so the search begins at 1.
                for (uint16_t k = 1; k < oldCount; ++k) {
                    if (old[k] != kLxMeStartByte) {
                        continue;
                    }
                    lxme_Log(kZoneRewind, "%s Uh oh! Recursive call\n", kFn);
                    // The nested call sees an empty buffer, so it never looks
                    // back itself.
                    lookingBack_ = true;
                    // This may leave a newer frame half assembled; reading the chunk again then
                    // continues it.
                    frameEnd |= ParseChipData(old + k, static_cast<uint16_t>(oldCount - k));
                    lookingBack_ = false;
                    break;
                }
            }
            // The rest of the bad frame lay in this chunk: read all of it again.
            i = -1;
        }
        Dump("rewind", bytes, count, true);
    }
    return frameEnd;
}

void LxMeAsicPktRouter::OnFrame(const uint8_t* rest, uint16_t restCount) {
    // Take the payload out of the frame before the buffer is reused.
    for (uint16_t k = 0; k < rxWords_ && k < kMaxWords; ++k) {
        // The payload follows six header bytes, each word with its least significant byte first:
        // 01 02 00 00 becomes 0x00000201.
        const uint8_t* p = rxBuf_ + 6 + 4 * k;
        payload_[k] = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                      (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    // Done ahead of the early returns below, so each way out leaves the parser hunting with an
    // empty buffer.
    rxLen_ = 0;
    ResetParser();

    const uint8_t index = GetSeqIndex(rxType_);
    bool seqOk;
    int drop;
    const uint8_t expected = expectedSeq_[index];
    // Number 0 is a restart: it counts as in sequence whatever was expected and lifts a pending
    // algorithm change, so this packet itself passes the drop below.
    if (rxSeq_ == 0) {
        algoChange_[index] = 0;
        seqOk = true;
        drop = 0;
    } else {
        seqOk = rxSeq_ == expected;
        drop = static_cast<int>(rxSeq_) - static_cast<int>(expected);
    }
    lxme_Log(kZoneTrace,
             "%s got packet, usSize = %hu, seqnum = %u, seqnumIdx = %u, expected seqnum = %u, "
             "seqOk = %u, chan1 = 0x%02X, drop = %d\n",
             kFn, rxWords_, static_cast<unsigned>(rxSeq_), static_cast<unsigned>(index),
             static_cast<unsigned>(expected), seqOk ? 1u : 0u, static_cast<unsigned>(rxRawType_),
             drop);
    // The expectation follows the received number even after a gap, so one gap gives one error: 10
    // received for an expected 8 is a drop of 2, and 11 comes next. 255 is followed by 1 because 0
    // marks a restart.
    expectedSeq_[index] = rxSeq_ == 255 ? 1 : static_cast<uint8_t>(rxSeq_ + 1);

    // Indices 0 and 15 are exempt from the drop, even when marked.
    if (algoChange_[index] != 0 && index != 0 && index != 15) {
        lxme_Log(kZoneTrace, "%s ignoring packets during algo change\n", kFn);
        bool malformed = false;
        uint32_t code = CodeOf(rxType_, rxId_, rxWords_, static_cast<uint8_t>(payload_[0]),
                               Alternate(), &malformed);
        if (code != LX_RSP_ERAM_DUMP) {
            if (!seqOk) {
                lxme_Log(15, "SIO:RxERR: Seq err (algo change) ch %u seq %u (expected %u)\n",
                         static_cast<unsigned>(rxRawType_), static_cast<unsigned>(rxSeq_),
                         static_cast<unsigned>(expected));
            }
            if (stats_ != nullptr) {
                // A dropped packet counts as received and in sequence. Parse() is not reached, so
                // rsp_ still holds the previous packet.
                stats_->OnRxPacket(true, true);
            }
            return;
        }
        lxme_Log(87, "%s Special Case ERAM dump!\n", kFn);
    }

    bool malformed = false;
    int ready = Parse(&malformed);
    if (malformed) {
        if (stats_ != nullptr) {
            // Turns the word count back into the length byte as received: 65 words report 64.
            stats_->OnMalformedPacket("Length", static_cast<uint8_t>(rxWords_ - 1));
        }
        return;
    }
    if (ready == 0) {
        // Before the start-up report a packet is still sequence-checked and counted, but not
        // routed.
        lxme_Log(kZoneTrace, "%s Parse() failed\n", kFn);
    } else {
        lxme_Log(kZoneTrace, "%s Parse() succeeded\n", kFn);
        // Routing decides for heartbeats and kill confirmations that they are
        // in sequence, so the count and the error line follow it.
        Route(seqOk);
    }
    if (stats_ != nullptr) {
        stats_->OnRxPacket(true, seqOk);
    }
    if (!seqOk) {
        lxme_Log(kZoneError, "SIO:RxERR: Sequence error ch %u seq %u (expected %u) dropped %d\n",
                 static_cast<unsigned>(rxRawType_), static_cast<unsigned>(rxSeq_),
                 static_cast<unsigned>(expected), drop);
    }
    Dump("continue", rest, restCount, true);
}

// Fills rsp_ for a well-formed packet even while ready_ is 0. A malformed frame returns early and
// leaves the previous packet in place.
int LxMeAsicPktRouter::Parse(bool* malformed) {
    uint32_t code =
        CodeOf(rxType_, rxId_, rxWords_, static_cast<uint8_t>(payload_[0]), Alternate(), malformed);
    if (*malformed) {
        return 0;
    }
    const uint8_t channelField = rxType_ & 31;
    // Set before the return below, so the start-up report is itself routed.
    if (code == LX_RSP_STARTUP_REPORT) {
        ready_ = 1;
    }
    if (code == LX_RSP_TX_CRC_ERROR || code == LX_RSP_TX_CRC_ERROR_CHANNEL) {
        lxme_Log(kZoneError, "SIO:TxERR: CRC Error: Type 0x%hx  ch %u\n",
                 static_cast<unsigned short>(code), static_cast<unsigned>(rxRawType_));
        if (stats_ != nullptr) {
            stats_->OnTxCrcError();
        }
    } else if (code == LX_RSP_TX_SEQ_ERROR) {
        lxme_Log(kZoneError, "SIO:TxERR: SEQ Error: Type 0x%hx  ch %u\n",
                 static_cast<unsigned short>(code), static_cast<unsigned>(rxRawType_));
        if (stats_ != nullptr) {
            stats_->OnTxSeqError();
        }
    } else if (code == LX_RSP_ACK && channelField != 0 && stats_ != nullptr) {
        // Uses the same slot as StampTx() in the sender, one less than the channel field.
        stats_->OnLatencyReply(channelField - 1u);
    }
    rsp_.Set(code, rxWords_, channelField, payload_);
    return ready_;
}

void LxMeAsicPktRouter::Route(bool& seqOk) {
    const uint8_t t = rxType_;
    const bool f = Alternate();
    const uint32_t code = rsp_.GetCode();
    // Without the alternate flag, types from 0x30 up go to the acquisition manager; with it, 0x30
    // to 0x37 become channel fields 16 to 23. The two channel reports go to the manager from any
    // type.
    const bool toAcqMgr = t == 0 || (t >= 0x30 && !f) || t >= 0x38 || (t == 0x2F && !f) ||
                          code == LX_RSP_CHANNEL_REPORT_A || code == LX_RSP_CHANNEL_REPORT_B;
    LxUtils* utils = LxUtils::Instance();
    if (toAcqMgr) {
        LxProfSection section(18);
        if (utils != nullptr) {
            utils->ProfBegin(&section, "ME_AcqMgr_", utils->GetTimeUs());
        }
        if (code == LX_RSP_ECPU_DEBUG) {
            PrintEcpuDebug();
        }
        uint8_t signal;
        if (code == LX_RSP_HEARTBEAT) {
            signal = AI2AM_HEARTBEAT;
            // Written through the reference, so OnFrame() also counts the heartbeat as in
            // sequence, whatever its number.
            seqOk = true;
        } else if (seqOk) {
            signal = code == LX_RSP_GLOBAL_DUMP ? AI2AM_GLOBAL_DUMP : AI2AM_GOT_PACKET_SEQ_OK;
        } else {
            signal = AI2AM_GOT_PACKET_SEQ_NO;
        }
        lxme_Log(kZoneDump, "%s got 0x%lx[%hu] ch %u\n", kFn, static_cast<unsigned long>(code),
                 rxWords_, static_cast<unsigned>(rxRawType_));
        // The event carries just a signal; the packet itself is in rsp_, which GetRspPacket()
        // hands out and a later frame overwrites.
        LxHsmEvent e = {signal, 0};
        if (events_ != nullptr) {
            events_->DispatchToAcqMgr(&e);
        }
        if (utils != nullptr) {
            utils->ProfEnd(&section, 0);
        }
        return;
    }
    const uint8_t channelField = t & 0x1F;
    // Without this return a channel field of 0 would become task index 255 below.
    if (t == 0x20 || channelField == 0) {
        return;
    }
    LxProfSection section(17);
    if (utils != nullptr) {
        utils->ProfBegin(&section, "ME_Dsp_", utils->GetTimeUs());
    }
    if (code == LX_RSP_KILL_CONFIRMED || code == LX_RSP_KILL_CONFIRMED_ALT) {
        // Later packets of this channel are dropped in OnFrame() until one numbered 0 arrives,
        // apart from its exceptions. The confirmation itself is still dispatched, as in sequence.
        MarkAlgoChange(rxType_);
        seqOk = true;
        if (code == LX_RSP_KILL_CONFIRMED) {
            lxme_Log(159, "%s - got kill for channel %d\n", kFn, static_cast<int>(channelField));
        }
    }
    if (code == LX_RSP_ECPU_DEBUG_CHANNEL) {
        PrintEcpuDebug();
    }
    uint8_t signal;
    if (code == LX_RSP_PACKET_IQ_DUMP) {
        // Chosen whether or not the packet is in sequence; seqOk stays as it is, so OnFrame()
        // still counts a gap.
        signal = AI2DSP_IQ_DUMP;
        lxme_Log(143, "LX_RSP_PACKET_IQ_DUMP received on channel %u\n",
                 static_cast<unsigned>(channelField));
    } else {
        signal = seqOk ? AI2DSP_GOT_PACKET_SEQ_OK : AI2DSP_GOT_PACKET_SEQ_NO;
    }
    // The five-bit field can reach 31, so it is checked before it becomes a task index; field 1 is
    // task 0. Suspension skips just the dispatch, while sequence tracking and the kill mark go on.
    if (channelField > MAX_ECPU_CHANNELS) {
        lxme_Log(147, "%s Packet Ch(%hu) >= MAX_ECPU_CHANNELS(%hu)\n", kFn,
                 static_cast<unsigned short>(channelField),
                 static_cast<unsigned short>(MAX_ECPU_CHANNELS));
    } else if (dspSuspended_ == 0) {
        lxme_Log(kZoneDump, "%s GOT 0X%lX[%hu] CH %u\n", kFn, static_cast<unsigned long>(code),
                 rxWords_, static_cast<unsigned>(rxRawType_));
        LxHsmEvent e = {signal, 0};
        if (events_ != nullptr) {
            events_->DispatchToTask(static_cast<uint8_t>(channelField - 1), &e);
        }
    }
    if (utils != nullptr) {
        utils->ProfEnd(&section, 0);
    }
}

// Pushes a half-received frame through the parser with zeros, at most 1000 feeds of 8 bytes.
// Returns 1 once a start-up report comes out of it, and 0 when the buffer is empty or no report
// appears.
int LxMeAsicPktRouter::FlushRxBuffer() {
    if (enabled_ == 0) {
        lxme_Assert(kModule, __LINE__);
        return 0;
    }
    // Cleared so that an earlier report does not count as a result; routing also stops until a new
    // one is parsed.
    ready_ = 0;
    if (rxLen_ == 0) {
        return 0;
    }
    static const uint8_t kZeros[8] = {};
    for (int feed = 0; feed < 1000; ++feed) {
        // The zeros complete the awaited payload. If the frame then fails its check, the rewind
        // searches the buffered bytes for a real frame behind a false start byte.
        ParseChipData(kZeros, sizeof(kZeros));
        if (ready_ != 0) {
            return 1;
        }
    }
    return 0;
}

void LxMeAsicPktRouter::Dump(const char* label, const uint8_t* bytes, uint16_t count,
                             bool oneLine) const {
    // Testing the zone once here spares a log call per byte when it is off.
    if (bytes == nullptr || count == 0 || !LxUtils::IsLogEnabled(kZoneDump)) {
        return;
    }
    lxme_Log(kZoneDump, "ParseChipData: %s[%hd]\n", label, static_cast<short>(count));
    for (uint16_t i = 0; i < count; ++i) {
        // A one-line dump of 20 bytes shows 16 and then the dots; one of exactly 16 bytes shows no
        // dots.
        if (oneLine && i == 16) {
            lxme_Log(kZoneDump, "...\n");
            return;
        }
        if (i > 0 && i % 16 == 0) {
            lxme_Log(kZoneDump, "\n");
        }
        lxme_Log(kZoneDump, "%02X ", bytes[i]);
    }
    lxme_Log(kZoneDump, "\n");
}

void LxMeAsicPktRouter::PrintEcpuDebug() const {
    const uint16_t n = rxWords_;
    // Words past the packet read as 0. payload_ may still hold words of a longer earlier frame
    // there, and the rows below can ask for indices beyond the array.
    auto word = [&](uint16_t i) -> unsigned long { return i < n ? payload_[i] : 0; };
    const int channel = rxType_ & 31;
    switch (word(0)) {
        case 1:
            lxme_Log(39,
                     "<dbgECPU ch=%02i,len=%02i,id=%02lu(STARTCOP)> <instr=%08lx> <ppcop=%08lx>  "
                     "<smpbit=%08lx>\n",
                     channel, static_cast<int>(n), word(0), word(1), word(2), word(3));
            return;
        case 2:
            lxme_Log(39,
                     "<dbgECPU ch=%02i,len=%02i,id=%02lu(CORDIC)> CdpSum=0x%08lX CcpSum=0x%08lX "
                     "angle=0x%08lX mag=0x%08lX\n",
                     channel, static_cast<int>(n) - 1, word(0), word(1), word(2), word(3), word(4));
            return;
        default:
            break;
    }
    lxme_Log(39, "<dbgECPU ch=%02i,len=%02i,id=%02lu(GENERIC)>\n", channel, static_cast<int>(n) - 1,
             word(0));
    if (n < 2) {
        return;
    }
    // Word 0 is the id, so rows of eight start at word 1: a packet of 10 words prints words 1 to
    // 8, then word 9 and seven zeros.
    for (uint16_t i = 1; i < n; i += 8) {
        lxme_Log(39, "<dbgECPU> %08lX %08lX %08lX %08lX %08lX %08lX %08lX %08lX\n", word(i),
                 word(i + 1), word(i + 2), word(i + 3), word(i + 4), word(i + 5), word(i + 6),
                 word(i + 7));
    }
}
