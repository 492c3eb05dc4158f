#pragma once

#include <cstdint>

#include "engine/replay/LxDebugArmour.h"

// The record stream under the recorder and the replay: records are written
// as "~^~" text lines of at most 251 armour characters, and read back from a
// mixed log in which only the text after "~^~" counts. Every record is
// {sequence u8, message id u16 big-endian, fields}; a reply carries the id
// with bit 15 set. Nothing here allocates: the buffers live in the object.
class LxDebugCodecBase : private LxDebugArmour::Sink {
  public:
    static constexpr uint32_t kLineArmourChars = 251;
    static constexpr uint32_t kInputChars = 256;
    static constexpr uint16_t kReplyBit = 0x8000;

    // Fault locations of the stream.
    static constexpr const char* kModuleBase = "lxdebug_codec_base";
    static constexpr const char* kModuleProxy = "lxdebug_proxy";
    static constexpr const char* kModuleCodec = "lxdebug_codec";
    static constexpr int kLineUnreadBytes = 99;
    static constexpr int kLineReadError = 44;
    static constexpr int kLineDecodeFailed = 127;
    static constexpr int kLineBadRecord = 223;
    static constexpr int kLineSequence = 684;

    LxDebugCodecBase();
    virtual ~LxDebugCodecBase() = default;
    LxDebugCodecBase(const LxDebugCodecBase&) = delete;
    LxDebugCodecBase& operator=(const LxDebugCodecBase&) = delete;

    // ---- host side, supplied by the owner
    virtual bool IsRecording() const = 0;
    // One finished line, "~^~" + armour + "\n".
    virtual void EmitLine(const char* line) = 0;
    // Up to capacity characters of recorded input: the count, 0 at the end of
    // the input, negative on a read error.
    virtual int32_t ReadInput(char* buffer, uint32_t capacity) = 0;
    // Returns value; 1 where the caller then refuses the call.
    virtual int ReportFault(int value, const char* module, int line) = 0;
    // Whether a sequence gap is a fault (strict replay) or is taken as the
    // new sequence (tolerant replay, where records may be missing).
    virtual bool StrictSequence() const { return true; }
    // Each "@^@hs" line met in the input, when relaying is on.
    virtual void RelayLine(const char* line) { (void)line; }
    virtual bool IsRelaying() const { return false; }

    // ---- writing
    void BeginRecord(uint16_t id);
    void BeginReply(uint16_t id) { BeginRecord(static_cast<uint16_t>(id | kReplyBit)); }
    void WriteBytes(const uint8_t* bytes, uint32_t count);
    // Closes the record; with flushLine the text line goes out now, without
    // it the next record continues the line.
    void EndWriteRecord(bool flushLine);
    uint8_t WriteSequence() const { return writeSequence_; }

    // ---- reading
    // The id of the next record without taking it; false at the end of the
    // input. A broken header is reported and the record skipped.
    bool PeekHeader(uint16_t* id);
    // Takes the peeked header and opens its record for reading.
    void TakeHeader(bool checkSequence);
    // Reads n bytes of the open record; false (zeros stored) when the record
    // or the input ends first or the armour is broken.
    bool ReadBytes(uint8_t* destination, uint32_t count);
    // Discards up to count bytes; false when the record ends first.
    bool SkipBytes(uint32_t count);
    // Closes the open record: unread bytes are a fault unless lenient, and a
    // record not closed by a good check byte is always one.
    void EndReadRecord(bool lenient);
    // No further record: nothing peeked or open and the input exhausted.
    bool AtEnd();
    bool RecordOpen() const { return recordOpen_; }
    // A read of the open record ran past its end or the input's.
    bool ReadFailed() const { return readFailed_; }

  private:
    void PutChar(char c) override;
    void FlushLine();
    // The next armour character of the input; false at its end.
    bool NextArmourChar(char* c);
    bool Recognize(char c);
    void Relay(char c);
    bool PullByte(uint8_t* byte);
    void ResetReader();

    // writing
    LxDebugArmour writer_;
    bool writing_ = false;
    uint8_t writeSequence_ = 0;
    char line_[3 + kLineArmourChars + 2] = {'~', '^', '~'};
    uint32_t lineChars_ = 0;

    // reading
    LxDebugArmour reader_;
    bool readFailed_ = false;
    bool recordOpen_ = false;
    bool headerPending_ = false;
    bool resync_ = false;
    uint8_t headerBytes_[3] = {};
    bool sequenceKnown_ = false;
    uint8_t expectedSequence_ = 0;
    char input_[kInputChars] = {};
    uint32_t inputFill_ = 0;
    uint32_t inputPos_ = 0;
    bool inputEnded_ = false;
    uint32_t recognizer_ = 0;
    uint32_t relayState_ = 0;
    char relayLine_[256] = {};
    uint32_t relayLength_ = 0;
};
