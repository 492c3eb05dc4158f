/*
 * Carries armoured records over text lines. On the way out, BeginRecord, WriteBytes and
 * EndWriteRecord feed the armour encoder, whose characters come back through PutChar and leave as
 * lines. On the way in, characters pass Recognize and then the decoder in PullByte, and a record
 * is taken with PeekHeader, TakeHeader, ReadBytes and EndReadRecord, in that order. Faults are
 * reported, and reading resumes at a later record.
 */
#include "engine/replay/LxDebugCodecBase.h"

#include <cstring>

namespace {

// The line recognizer: "~^~" opens armour up to the end of the line; a "~"
// inside such a line hides its rest and makes the next line armour.
constexpr char kPatternA[] = "~^~\n";
constexpr uint32_t kNextA[] = {1, 2, 3, 0};
constexpr char kPatternB[] = "~^~~\n";
constexpr uint32_t kNextB[] = {1, 2, 3, 4, 3};
constexpr uint32_t kArmourState = 3;

// Serial-log lines of the host-side tag, passed through during replay.
constexpr char kRelayPattern[] = "@^@hs\n";
constexpr uint32_t kRelayBodyState = 5;

}  // namespace

LxDebugCodecBase::LxDebugCodecBase() = default;

// ---- writing

void LxDebugCodecBase::BeginRecord(uint16_t id) {
    // Sampled once per record: WriteBytes and EndWriteRecord go by writing_, so an opened record
    // still gets its check byte and brace if recording is switched off midway.
    writing_ = IsRecording();
    if (!writing_) {
        return;
    }
    writer_.Open(*this);
    // The header lies inside the armour and is thus covered by the check byte. Id 0x012C goes out
    // as 0x01, 0x2C after the sequence number.
    const uint8_t header[3] = {writeSequence_, static_cast<uint8_t>(id >> 8),
                               static_cast<uint8_t>(id)};
    writer_.Put(header, sizeof(header), *this);
}

void LxDebugCodecBase::WriteBytes(const uint8_t* bytes, uint32_t count) {
    if (writing_ && count > 0) {
        writer_.Put(bytes, count, *this);
    }
}

void LxDebugCodecBase::EndWriteRecord(bool flushLine) {
    if (!writing_) {
        return;
    }
    writer_.Close(*this);
    writing_ = false;
    ++writeSequence_;
    if (flushLine) {
        FlushLine();
    }
}

void LxDebugCodecBase::PutChar(char c) {
    // Armour starts at index 3; the three characters before it are not touched here. A full line
    // is sent at once, so a record may run over several lines.
    line_[3 + lineChars_++] = c;
    if (lineChars_ == kLineArmourChars) {
        FlushLine();
    }
}

void LxDebugCodecBase::FlushLine() {
    line_[3 + lineChars_] = '\n';
    line_[4 + lineChars_] = '\0';
    lineChars_ = 0;
    EmitLine(line_);
}

// ---- reading: characters

bool LxDebugCodecBase::NextArmourChar(char* c) {
    for (;;) {
        if (inputPos_ == inputFill_) {
            if (inputEnded_) {
                return false;
            }
            const int32_t n = ReadInput(input_, kInputChars);
            if (n <= 0) {
                inputEnded_ = true;
                if (n < 0) {
                    ReportFault(0, kModuleProxy, kLineReadError);
                }
                return false;
            }
            inputFill_ =
                static_cast<uint32_t>(n) > kInputChars ? kInputChars : static_cast<uint32_t>(n);
            inputPos_ = 0;
        }
        const char next = input_[inputPos_++];
        if (IsRelaying()) {
            Relay(next);
        }
        if (Recognize(next)) {
            *c = next;
            return true;
        }
    }
}

bool LxDebugCodecBase::Recognize(char c) {
    // States 0 to 2 match the prefix, 3 is armour and 4 is the hidden rest of a line. In
    // "~^~ab~xy\n" only a and b return true, and the newline leads from 4 back to 3; a newline in
    // state 3 leads to 0.
    const uint32_t s = recognizer_;
    if (s < 4 && c == kPatternA[s]) {
        recognizer_ = kNextA[s];
        return false;
    }
    if (c == kPatternB[s]) {
        recognizer_ = kNextB[s];
        return false;
    }
    if (s < kArmourState) {
        recognizer_ = 0;
        return false;
    }
    return s == kArmourState;
}

void LxDebugCodecBase::Relay(char c) {
    // States 0 to 4 match the tag and 5 is the body. A newline in state 5 matches the last pattern
    // character, wraps the state to 0 and hands the line on.
    if (c == kRelayPattern[relayState_]) {
        // One place stays free for the terminating zero.
        if (relayLength_ + 1 < sizeof(relayLine_)) {
            relayLine_[relayLength_++] = c;
        }
        relayState_ = (relayState_ + 1) % (sizeof(kRelayPattern) - 1);
        if (relayState_ == 0) {
            relayLine_[relayLength_] = '\0';
            RelayLine(relayLine_);
            relayLength_ = 0;
        }
        return;
    }
    if (relayState_ < kRelayBodyState) {
        relayState_ = 0;
        relayLength_ = 0;
        return;
    }
    // A longer line is cut to the buffer; its end still closes it.
    if (relayLength_ + 1 < sizeof(relayLine_)) {
        relayLine_[relayLength_++] = c;
    }
}

// ---- reading: records

void LxDebugCodecBase::ResetReader() {
    reader_.Reset();
    readFailed_ = false;
}

bool LxDebugCodecBase::PullByte(uint8_t* byte) {
    for (;;) {
        // The order of these tests matters: an error withholds bytes still in the ring, while a
        // completed record must first give up its remaining bytes.
        if (reader_.IsError()) {
            return false;
        }
        if (reader_.HasByte()) {
            *byte = reader_.Take();
            return true;
        }
        if (reader_.IsComplete()) {
            return false;
        }
        char c = 0;
        if (!NextArmourChar(&c)) {
            return false;
        }
        if (resync_ && !reader_.Started()) {
            // After a broken record the rest of it is not taken for the
            // start of the next one.
            if (c != '{') {
                continue;
            }
            resync_ = false;
        }
        reader_.Feed(c);
        if (reader_.IsError()) {
            ReportFault(0, kModuleProxy, kLineDecodeFailed);
        }
    }
}

bool LxDebugCodecBase::PeekHeader(uint16_t* id) {
    if (recordOpen_) {
        EndReadRecord(false);
    }
    // A header stays pending once found, so repeated calls return the same id until TakeHeader. A
    // record too short for a header is reported and the next one is tried.
    while (!headerPending_) {
        ResetReader();
        uint32_t got = 0;
        while (got < sizeof(headerBytes_) && PullByte(&headerBytes_[got])) {
            ++got;
        }
        if (got == sizeof(headerBytes_)) {
            headerPending_ = true;
            break;
        }
        // The input may end between records without a fault; a record cut off midway is reported
        // below, and the next round then ends here.
        if (!reader_.Started() && inputEnded_) {
            ResetReader();
            return false;
        }
        ReportFault(0, kModuleProxy, kLineBadRecord);
        resync_ = !reader_.IsComplete();
        ResetReader();
    }
    *id = static_cast<uint16_t>((headerBytes_[1] << 8) | headerBytes_[2]);
    return true;
}

void LxDebugCodecBase::TakeHeader(bool checkSequence) {
    if (!headerPending_) {
        return;
    }
    headerPending_ = false;
    recordOpen_ = true;
    const uint8_t sequence = headerBytes_[0];
    if (sequenceKnown_ && sequence != expectedSequence_ && checkSequence && StrictSequence()) {
        ReportFault(0, kModuleCodec, kLineSequence);
    }
    sequenceKnown_ = true;
    // Adopting the number just seen makes a gap cost one fault: if 7 follows 4, it is reported
    // once and 8 is expected next.
    expectedSequence_ = sequence;
}

bool LxDebugCodecBase::ReadBytes(uint8_t* destination, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // readFailed_ sticks until ResetReader, so after the first failure the later fields of the
        // record read as zeros and the field walk can run to its end.
        if (readFailed_ || !recordOpen_ || !PullByte(&destination[i])) {
            readFailed_ = true;
            std::memset(destination + i, 0, count - i);
            return false;
        }
    }
    return true;
}

bool LxDebugCodecBase::SkipBytes(uint32_t count) {
    uint8_t byte = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadBytes(&byte, 1)) {
            return false;
        }
    }
    return true;
}

void LxDebugCodecBase::EndReadRecord(bool lenient) {
    if (!recordOpen_) {
        return;
    }
    recordOpen_ = false;
    bool leftover = false;
    uint8_t byte = 0;
    // Pulls straight from the decoder, as ReadBytes refuses once recordOpen_ is false. This is
    // needed even when every field was read, because the check byte is verified only when "}" is
    // fed.
    while (!readFailed_ && PullByte(&byte)) {
        leftover = true;
    }
    if (leftover && !lenient) {
        ReportFault(0, kModuleBase, kLineUnreadBytes);
    }
    // A record shorter than its fields is as broken as a bad check byte.
    if (readFailed_ || reader_.IsError() || !reader_.IsComplete()) {
        ReportFault(0, kModuleProxy, kLineBadRecord);
        // After an accepted "}" the next armour character belongs to the next record; otherwise
        // PullByte has to skip ahead to a "{".
        resync_ = !reader_.IsComplete();
    }
    ++expectedSequence_;
    ResetReader();
}

bool LxDebugCodecBase::AtEnd() {
    if (headerPending_ || recordOpen_) {
        return false;
    }
    uint16_t id = 0;
    // The search leaves the header it finds pending, so no record is lost; broken records met on
    // the way are reported during this call.
    return !PeekHeader(&id);
}
