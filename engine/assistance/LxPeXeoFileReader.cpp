/*
 * Reads an assistance file that arrives in chunks of any size and hands its contents to the
 * managers once the whole file has proved intact. FeedBytes hashes everything after the header and
 * moves the bytes through a fixed buffer, over which Run steps a state machine from one tagged
 * block to the next. Decoded records wait in per-satellite tables, and of the dated orbit sets the
 * one nearest to now_ is the one kept. Apply, called by the destructor at the latest, compares the
 * digest with the header's, runs a pending reset command or else stores the tables. Epoch bounds
 * and the SRP set id are the exception: they go to xeo_ during reading.
 */
#include "engine/assistance/LxPeXeoFileReader.h"

#include <cstring>

#include "engine/assistance/LxAsstStatus.h"
#include "engine/assistance/LxNvMem.h"
#include "engine/assistance/LxPeAssistLog.h"
#include "engine/assistance/LxPeAsstMgr.h"
#include "engine/assistance/LxPeClkCalibrateMgr.h"
#include "engine/assistance/LxPeGlnEphMgr.h"
#include "engine/assistance/LxPeRangeAidGen.h"
#include "engine/assistance/LxPeSvHealthMgr.h"
#include "engine/assistance/LxPeTimeManager.h"
#include "engine/assistance/LxPeXeoMgr.h"
#include "engine/frame/LxGpsWeek.h"
#include "engine/frame/LxPeCallbacks.h"

namespace {

constexpr uint8_t kZoneInfo = 14;
constexpr uint8_t kZoneReset = 119;
// Block tags as Le32 returns them, so they stand in the file low byte first: kTagSrp is the byte
// sequence 67 20 EC 0D.
constexpr uint32_t kTagGenTime = 0xFFCCFFCC;
constexpr uint32_t kTagGpsOrbits = 0x00BBCC00;
constexpr uint32_t kTagGlnsOrbits = 0x00BBDD00;
constexpr uint32_t kTagGpsAlm = 0xAA11AACC;
constexpr uint32_t kTagGlnsAlm = 0xA1ACA1AC;
constexpr uint32_t kTagSbasOrbits = 0x5BA55BA5;
constexpr uint32_t kTagSbasLongitudes = 0x55BBAA55;
constexpr uint32_t kTagGlnsTime = 0x11114444;
constexpr uint32_t kTagUtc = 0x11113333;
constexpr uint32_t kTagSrp = 0x0DEC2067;
constexpr uint32_t kTagReset = 0xDE100A11;
constexpr uint32_t kWeekS = 604800;
// 182 days of 86400 s. Apply compares it with the file's age when no orbit set lies within the
// orbit limit.
constexpr uint32_t kExtraAgeLimitS = 15724800;
// One second less than a week; a file older than this, so a week or more, has its GPS offset of
// GLNS time replaced by 0 in Apply.
constexpr uint32_t kGlnsTauAgeS = 604799;

// Error codes logged with the reader state.
constexpr uint32_t kErrHeader = 735;
constexpr uint32_t kErrExpired = 1075;
constexpr uint32_t kErrOrbitDelta = 1183;
constexpr uint32_t kErrOrbitSet = 1192;
constexpr uint32_t kErrSbasExpired = 1366;
constexpr uint32_t kErrSbasDelta = 1425;
constexpr uint32_t kErrSbasSet = 1434;
constexpr uint32_t kErrSrp = 1840;
// Refusals of units the reader cannot hold or that do not fit their block.
constexpr uint32_t kErrTooLarge = 1900;
constexpr uint32_t kErrOutsideBlock = 1901;
constexpr uint32_t kErrBadContent = 1902;

// Field widths of an orbit record (the GPS broadcast ephemeris layout) and
// of an SBAS record; negative widths are two's complement fields.
constexpr int8_t kOrbitWidths[LxPeXeoFileReader::kOrbitFields] = {
    6,   1,   2,   2,  4,   6,  10, 1, 23, 24,  24,  16,  -8,  16,  -8,  -16, -22, -16,
    -16, -32, -16, 32, -16, 32, 16, 1, 5,  -16, -32, -16, -32, -16, -32, -24, -14, 10};
// The widths add up to 223 bits, so a format 1 record, padded to whole words, takes 224 bits or 7
// words. The order must agree with the indices used in ToGeo.
constexpr int8_t kSbasWidths[LxPeXeoFileReader::kSbasFields] = {
    6, 10, 16, 4, -30, -30, -25, -17, -17, -18, -10, -10, -10, -12, -8};

// A bit stream over one unit held in the buffer: 32-bit words, little- or
// big-endian, most significant bit first. Reading past the unit fails and
// returns 0 from then on.
class BitStream {
  public:
    // Keeps the pointer without copying, so the unit must stay in place in the buffer while the
    // stream is in use. The length is widened before the multiplication so that the bit count
    // cannot overflow 32 bits.
    BitStream(const uint8_t* data, uint32_t length, bool littleEndian)
        : data_(data), bits_(static_cast<uint64_t>(length) * 8), little_(littleEndian) {}

    uint32_t Read(uint32_t n) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < n; ++i) {
            value = value << 1 | Bit();
        }
        return value;
    }
    // Sign extension by flipping the sign bit and subtracting it again: for n = 8 and raw 0xFF,
    // 0xFF ^ 0x80 = 0x7F, and 0x7F - 0x80 gives -1. Widths 0 and 32 leave early because the shift
    // by n - 1 would be undefined for 0 and 32 bits need no extension.
    int32_t ReadSigned(uint32_t n) {
        const uint32_t raw = Read(n);
        if (n == 0 || n >= 32) {
            return static_cast<int32_t>(raw);
        }
        const uint32_t sign = 1u << (n - 1);
        return static_cast<int32_t>((raw ^ sign) - sign);
    }
    // Takes a width from the tables, where the sign of the width tells the kind of field. The
    // 64-bit result holds both a full unsigned 32-bit value and a negative one, so one table type
    // serves all fields.
    int64_t Field(int width) {
        return width < 0 ? static_cast<int64_t>(ReadSigned(static_cast<uint32_t>(-width)))
                         : static_cast<int64_t>(Read(static_cast<uint32_t>(width)));
    }
    // Moves to the next 32-bit word boundary and stays put when already on one: 5 becomes 32, 32
    // stays 32, 33 becomes 64.
    void Align() { position_ = (position_ + 31) / 32 * 32; }
    bool Failed() const { return failed_; }

  private:
    uint32_t Bit() {
        // The failure flag is not cleared again, so a caller may read a whole record first and ask
        // Failed() once before using any of it.
        if (position_ >= bits_) {
            failed_ = true;
            return 0;
        }
        const uint64_t word = position_ / 32;
        const uint32_t inWord = static_cast<uint32_t>(position_ % 32);
        // The byte of the word that holds this bit, by word order.
        const uint32_t byteInWord = little_ ? 3 - inWord / 8 : inWord / 8;
        const uint64_t byteIndex = word * 4 + byteInWord;
        ++position_;
        // A second check is needed when the unit does not end on a word. With 5 bytes in
        // little-endian order, bit 32 passes the first check (32 < 40) but lives in byte 7, beyond
        // the data.
        if (byteIndex * 8 >= bits_) {
            failed_ = true;
            return 0;
        }
        return (data_[byteIndex] >> (7 - inWord % 8)) & 1u;
    }

    const uint8_t* data_;
    uint64_t bits_;
    uint64_t position_ = 0;
    bool little_;
    bool failed_ = false;
};

// Builds the value byte by byte, so p needs no alignment and the result does not depend on the
// processor's byte order. The caller must have made sure that four bytes are there.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Absolute difference of two unsigned times, without the wrap a plain subtraction would give. The
// sign is lost: an epoch an hour ahead counts as being as near as one an hour behind.
uint32_t Distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

// Names the fields in the order of kOrbitWidths; changing one means changing the other. Additive
// deltas were summed in 64 bits, and the casts keep the low 32 bits. Field 35 has no place in the
// record and is passed separately by Apply.
LxGpsEphRaw ToRaw(const int64_t f[LxPeXeoFileReader::kOrbitFields]) {
    auto u = [&](int i) { return static_cast<uint32_t>(f[i]); };
    auto s = [&](int i) { return static_cast<int32_t>(f[i]); };
    LxGpsEphRaw r;
    r.svIndex = u(0);
    r.fromXeo = u(1);
    r.unused = u(2);
    r.codesOnL2 = u(3);
    r.ura = u(4);
    r.health = u(5);
    r.iodc = u(6);
    r.l2PData = u(7);
    for (int i = 0; i < 4; ++i) {
        r.reserved[i] = u(8 + i);
    }
    r.tgd = s(12);
    r.toc = u(13);
    r.af2 = s(14);
    r.af1 = s(15);
    r.af0 = s(16);
    r.crs = s(17);
    r.deltaN = s(18);
    r.m0 = s(19);
    r.cuc = s(20);
    r.e = u(21);
    r.cus = s(22);
    r.sqrtA = u(23);
    r.toe = u(24);
    r.fitFlag = u(25);
    r.aodo = u(26);
    r.cic = s(27);
    r.omega0 = s(28);
    r.cis = s(29);
    r.i0 = s(30);
    r.crc = s(31);
    r.omega = s(32);
    r.omegaDot = s(33);
    r.idot = s(34);
    return r;
}

// The file's SBAS week may come in 10 bits; the time of the reading places
// it (a reader started without a time falls back on the build pivot).
LxPeGeoEphRaw ToGeo(const int64_t f[LxPeXeoFileReader::kSbasFields], uint32_t nowGpsS) {
    LxPeGeoEphRaw r;
    r.svId = static_cast<uint8_t>(f[0]);
    const auto week = static_cast<uint16_t>(f[1]);
    r.week = static_cast<uint16_t>(lxtime_FullWeek(week, kLxGpsWeekModulus10, nowGpsS / kWeekS));
    r.t0 = static_cast<uint32_t>(f[2]);
    r.uraIndex = static_cast<uint8_t>(f[3]);
    // The file stores the three vectors one after another, positions in fields 4-6, velocities in
    // 7-9 and accelerations in 10-12, not axis by axis.
    for (int i = 0; i < 3; ++i) {
        r.position[i] = static_cast<int32_t>(f[4 + i]);
        r.velocity[i] = static_cast<int32_t>(f[7 + i]);
        r.acceleration[i] = static_cast<int32_t>(f[10 + i]);
    }
    r.af0 = static_cast<int32_t>(f[13]);
    r.af1 = static_cast<int32_t>(f[14]);
    return r;
}

}  // namespace

LxPeXeoFileReader::LxPeXeoFileReader(LxPeXeoMgr* xeo, uint32_t nowGpsS, LxPeClkCalibrateMgr* clkCal,
                                     LxPeAsstMgr* hub, LxPeCallbacks* callbacks,
                                     const LxPeXeoResetLinks& resetLinks)
    : xeo_(xeo),
      hub_(hub),
      clkCal_(clkCal),
      callbacks_(callbacks),
      resetLinks_(resetLinks),
      now_(nowGpsS) {
    // Field 0 doubles as the mark of a free slot. Here it holds a satellite index for which 0 is
    // valid, hence the separate value kEmpty; the SBAS table below can use 0, as its ids start at
    // 33.
    for (auto& slot : gps_) {
        slot[0] = kEmpty;
    }
    for (auto& slot : glns_) {
        slot[0] = kEmpty;
    }
    for (auto& slot : sbas_) {
        slot[0] = 0;
    }
    // Must precede the first FeedBytes, which adds to this hash. Without xeo_ the reader starts in
    // kFailed, where FeedBytes parses nothing and Apply returns at once, so the pointer is not
    // used unchecked later.
    lxutl_Md5Init(&md5_);
    if (xeo_ == nullptr) {
        lxpe_Log(kZoneInfo, "Xeo error in initialization\n");
        state_ = kFailed;
    }
}

LxPeXeoFileReader::~LxPeXeoFileReader() {
    // Destroying the reader is what delivers the data if nobody called Apply before, so the
    // managers passed to the constructor must outlive it. After an earlier call this one does
    // nothing.
    Apply();
}

// Logs the current state along with the code, so call it before changing state_. It clears ok_ but
// does not stop the reading.
void LxPeXeoFileReader::LogError(uint32_t code, const char* text) {
    lxpe_Log(kZoneInfo, "Xeo error code %d.%d (%s)\n", static_cast<int>(state_),
             static_cast<int>(code), text);
    ok_ = 0;
}

// Gives up one block, not the file: kSkip uses up what is left of the block's stated length, and
// reading resumes at the next tag. Blocks read before or after it can still be applied.
void LxPeXeoFileReader::Refuse(uint32_t code) {
    LogError(code, "internal");
    state_ = kSkip;
}

// A block may be longer than the part understood here; the surplus is skipped so that the next tag
// is read from the right place.
void LxPeXeoFileReader::EndBlock() {
    state_ = BlockLeft() == 0 ? kBlock : kSkip;
}

void LxPeXeoFileReader::FeedBytes(const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr) {
        return;
    }
    // The digest covers the bytes behind the header, since the header carries the digest itself. A
    // chunk that straddles the boundary contributes just its tail, and chunks within the header
    // add nothing. The test uses fed_ as it was before this chunk, so fed_ is advanced afterwards.
    if (fed_ + length > kHeaderSize) {
        const uint32_t skip = fed_ >= kHeaderSize ? 0 : kHeaderSize - fed_;
        lxutl_Md5Update(&md5_, bytes + skip, length - skip);
    }
    fed_ += length;
    uint32_t used = 0;
    // Each pass moves the unread bytes to the front, tops up the buffer and lets Run use what it
    // can. Bytes of an unfinished unit stay in the buffer for the next call, so a unit may be
    // split at any point. Once the state is kFailed the rest of the input is hashed but not
    // parsed.
    while (used < length && state_ != kFailed) {
        if (pos_ > 0) {
            std::memmove(buffer_, buffer_ + pos_, fill_ - pos_);
            fill_ -= pos_;
            pos_ = 0;
        }
        // Can be 0 when the buffer is full of unread bytes; the pass then copies nothing and
        // relies on Run to free some.
        const uint32_t room = kBufferSize - fill_;
        const uint32_t n = length - used < room ? length - used : room;
        std::memcpy(buffer_ + fill_, bytes + used, n);
        fill_ += n;
        used += n;
        const uint32_t before = pos_;
        const uint32_t stateBefore = state_;
        Run();
        // Every state that waits needs less than a full buffer, so a full
        // buffer that moved nothing cannot happen; it would be a reader
        // fault, and reading stops rather than spin.
        if (n == 0 && pos_ == before && state_ == stateBefore) {
            LogError(kErrTooLarge, "internal");
            state_ = kFailed;
        }
    }
}

// States ask for a whole unit and return when it is not there, without having moved past any of
// it, so the same state can start over on the next Run.
bool LxPeXeoFileReader::Need(uint32_t n) {
    return Available() >= n;
}

// The caller must have checked Need(4). It advances through Consume, not pos_ directly, because
// the content read has to be counted against the block as well.
uint32_t LxPeXeoFileReader::TakeU32() {
    const uint32_t v = Le32(buffer_ + pos_);
    Consume(4);
    return v;
}

// Steps through as many states as the buffered bytes allow and returns when one of them lacks
// input. A case that breaks out of the switch has changed state or used up a unit, which is what
// keeps this endless loop moving.
void LxPeXeoFileReader::Run() {
    for (;;) {
        switch (state_) {
            case kFailed:
                return;
            case kHeader: {
                if (!Need(kHeaderSize)) {
                    return;
                }
                const uint8_t* h = buffer_ + pos_;
                // The words at offsets 0 and 8 must match; the word at offset 4 is not looked at.
                // Without a valid header the block boundaries mean nothing, so this is fatal and
                // not a skip.
                if (Le32(h) != kMagic || Le32(h + 8) != 1) {
                    LogError(kErrHeader, "header");
                    state_ = kFailed;
                    return;
                }
                // Kept until Apply, as the hash to compare it with is complete only after the last
                // byte.
                std::memcpy(headerDigest_, h + 12, sizeof(headerDigest_));
                pos_ += kHeaderSize;
                state_ = kBlock;
                break;
            }
            case kBlock: {
                if (!Need(8)) {
                    return;
                }
                // The tag and length are taken with pos_ alone and consumed_ restarts at 0 after
                // them, so blockLength_ and all offsets in the block count from the first content
                // byte.
                blockTag_ = Le32(buffer_ + pos_);
                blockLength_ = Le32(buffer_ + pos_ + 4);
                pos_ += 8;
                consumed_ = 0;
                StartBlock(blockTag_);
                break;
            }
            case kSkip: {
                // Discards whatever is at hand and comes back for the rest, so a skipped block may
                // be far larger than the buffer. With nothing left to skip it passes straight on
                // to the next block.
                const uint32_t left = BlockLeft();
                const uint32_t n = Available() < left ? Available() : left;
                Consume(n);
                if (BlockLeft() != 0) {
                    return;
                }
                state_ = kBlock;
                break;
            }
            case kGenTime: {
                if (!Need(4)) {
                    return;
                }
                genTime_ = TakeU32();
                // A distance, so a file dated after now_ also gets a positive age.
                fileAgeS_ = Distance(now_, genTime_);
                EndBlock();
                break;
            }
            case kOrbitHeader:
            case kSbasHeader: {
                const uint32_t size = set_.sbas ? 8 : 16;
                if (!Need(size)) {
                    return;
                }
                set_.format = TakeU32();
                if (!set_.sbas) {
                    Consume(8);  // two reserved words
                }
                // The count is checked by dividing the space left by 8, the size of an epoch
                // entry, since count * 8 could overflow. An orbit block of 96 bytes has 80 left
                // after its 16-byte header and can hold at most 10 epochs.
                set_.count = TakeU32();
                set_.index = 0;
                set_.nearestS = kNoTime;
                set_.nearestOffset = 0;
                set_.skipLeft = 0;
                // The epoch table must fit the block before any of it is used.
                if ((set_.format != 1 && set_.format != 2) || set_.count == 0 ||
                    set_.count > BlockLeft() / 8) {
                    Refuse(kErrOutsideBlock);
                    break;
                }
                state_ = set_.sbas ? kSbasEpochs : kOrbitEpochs;
                break;
            }
            case kOrbitEpochs:
            case kSbasEpochs:
                RunEpochs();
                // Still being in an epoch state means that RunEpochs ran out of bytes; otherwise
                // it has chosen the next state and the loop goes on.
                if (state_ == kOrbitEpochs || state_ == kSbasEpochs) {
                    return;
                }
                break;
            case kOrbitSets:
            case kSbasSets:
                // It returns in its own state only to wait for more bytes.
                RunSets();
                if (state_ == kOrbitSets || state_ == kSbasSets) {
                    return;
                }
                break;
            case kGpsAlm:
            case kGlnsAlm:
            case kGlnsTime:
            case kUtc:
            case kReset:
            case kSrpSet:
            case kSbasLongitudes: {
                // These contents are read whole.
                if (!Need(blockLength_)) {
                    return;
                }
                const uint8_t* data = buffer_ + pos_;
                bool good = true;
                switch (state_) {
                    case kGpsAlm:
                        good = ReadGpsAlmBlock(data, blockLength_);
                        break;
                    case kGlnsAlm:
                        good = ReadGlnsAlmBlock(data, blockLength_);
                        break;
                    case kGlnsTime:
                        ReadGlnsTime(data, blockLength_);
                        break;
                    case kUtc:
                        ReadUtc(data, blockLength_);
                        break;
                    case kReset:
                        ReadReset(data, blockLength_);
                        break;
                    case kSrpSet:
                        good = ReadSrpSet(data, blockLength_);
                        break;
                    default: {
                        // The count sits in the upper half of the first word, followed by one word
                        // per longitude: n = 3 needs 4 + 12 = 16 bytes. Testing n against
                        // kMaxLongitudes guards the array.
                        const uint32_t n = Le32(data) >> 16;
                        if (n > kMaxLongitudes || 4 + 4 * n > blockLength_) {
                            good = false;
                            break;
                        }
                        for (uint32_t i = 0; i < n; ++i) {
                            longitudes_[i] = Le32(data + 4 + 4 * i);
                        }
                        longitudeCount_ = n;
                        break;
                    }
                }
                // Bad content costs no resynchronising here, as the whole block is in the buffer
                // and is consumed either way. Records stored before the fault was met stay in
                // their tables. The log comes before the state change because the error code
                // depends on state_.
                if (!good) {
                    LogError(state_ == kSrpSet ? kErrSrp : kErrBadContent, "internal");
                }
                Consume(blockLength_);
                state_ = kBlock;
                break;
            }
            default:
                state_ = kFailed;
                return;
        }
    }
}

// Maps a tag to its state and the least length that state relies on. The block readers do
// unchecked reads and subtractions such as length - 12 on the strength of this minimum, so a
// reader that needs more must raise it here.
void LxPeXeoFileReader::StartBlock(uint32_t tag) {
    State next = kSkip;
    uint32_t minimum = 0;
    bool whole = false;
    switch (tag) {
        case kTagGenTime:
            next = kGenTime;
            minimum = 4;
            break;
        case kTagGpsOrbits:
        case kTagGlnsOrbits:
            next = kOrbitHeader;
            minimum = 16;
            constellation_ = tag == kTagGpsOrbits ? 0 : 2;
            // Starts each orbit or SBAS block with fresh progress data, so that no nearest epoch
            // or leftover skip from an earlier block carries over.
            set_ = SetBlock();
            break;
        case kTagSbasOrbits:
            next = kSbasHeader;
            minimum = 8;
            set_ = SetBlock();
            set_.sbas = true;
            break;
        case kTagGpsAlm:
            next = kGpsAlm;
            minimum = 4;
            whole = true;
            break;
        case kTagGlnsAlm:
            next = kGlnsAlm;
            minimum = 1;
            whole = true;
            break;
        case kTagSbasLongitudes:
            next = kSbasLongitudes;
            minimum = 4;
            whole = true;
            break;
        case kTagGlnsTime:
            next = kGlnsTime;
            minimum = 5;
            whole = true;
            break;
        case kTagUtc:
            next = kUtc;
            // The UTC fields take 24 + 32 + 6 * 8 = 104 bits, exactly 13 bytes.
            minimum = 13;
            whole = true;
            break;
        case kTagSrp:
            next = kSrpSet;
            minimum = 12;
            whole = true;
            break;
        case kTagReset:
            next = kReset;
            minimum = 12;
            whole = true;
            break;
        default:
            // Unknown tags are passed over without an error, so a file may carry blocks this
            // reader does not know.
            state_ = kSkip;
            return;
    }
    // Set before the checks so that a refusal logs the state of the block concerned; Refuse then
    // replaces it with kSkip.
    state_ = next;
    if (blockLength_ < minimum) {
        Refuse(kErrOutsideBlock);
        return;
    }
    if (whole && blockLength_ > kBufferSize) {
        Refuse(kErrTooLarge);
    }
}

// Walks the table of (time, offset) pairs and remembers the entry nearest to now_. Progress is
// kept in set_, so the walk can stop after any entry and resume with the next chunk.
void LxPeXeoFileReader::RunEpochs() {
    const bool sbas = set_.sbas;
    while (set_.index < set_.count) {
        if (!Need(8)) {
            return;
        }
        const uint32_t time = TakeU32();
        const uint32_t offset = TakeU32();
        const uint32_t distance = Distance(time, now_);
        LxPeXeoMgr::Block& block = xeo_->GetBlock(sbas ? 1 : constellation_);
        if (set_.index == 0) {
            if (!sbas) {
                // Rounds to tenths of a day, 8640 s each: 200000 s gives (200000 + 4320) / 8640 =
                // 23, logged as 2.3d. The age logged is that of the block's first epoch, not of
                // the nearest.
                const uint32_t tenths = (distance + 4320) / 8640;
                lxpe_Log(kZoneInfo, "%s Xeo age %d.%dd (%lus)\n",
                         constellation_ == 0 ? "GPS" : "GLNS", static_cast<int>(tenths / 10),
                         static_cast<int>(tenths % 10), static_cast<unsigned long>(distance));
            }
            block.firstEpoch = time;
        }
        if (time > block.lastEpoch) {
            block.lastEpoch = time;
        }
        // The strict comparison keeps the earlier entry of a tie: with epochs 7200 s before and
        // after now_, the first one listed wins.
        if (distance < set_.nearestS) {
            set_.nearestS = distance;
            set_.nearestOffset = offset;
        }
        ++set_.index;
    }
    const uint32_t limit = sbas ? kSbasLimitS : kOrbitLimitS;
    if (!sbas) {
        // The smallest distance over the GPS and GLNS blocks together. It is taken before the
        // expiry test, so an expired block counts too; Apply uses it to decide about the almanacs.
        nearestOrbitS_ = set_.nearestS < nearestOrbitS_ ? set_.nearestS : nearestOrbitS_;
    }
    // A nearest epoch exactly at the limit is still accepted. Beyond it no set of the block is
    // read, and its records do not reach the tables.
    if (set_.nearestS > limit) {
        LogError(sbas ? kErrSbasExpired : kErrExpired, "expired");
        state_ = kSkip;
        return;
    }
    // From here on index counts sets instead of epochs, so it starts again at 0.
    set_.index = 0;
    state_ = sbas ? kSbasSets : kOrbitSets;
}

// Goes through the length-prefixed sets and decodes at most two: the nearest one and, in format 2,
// the first, which is the base for the deltas. The others are skipped without being buffered
// whole, so their size does not matter.
void LxPeXeoFileReader::RunSets() {
    const bool sbas = set_.sbas;
    while (set_.index < set_.count) {
        if (set_.skipLeft != 0) {
            const uint32_t n = Available() < set_.skipLeft ? Available() : set_.skipLeft;
            Consume(n);
            set_.skipLeft -= n;
            if (set_.skipLeft != 0) {
                return;
            }
            // A skipped set counts as done when its last byte is gone, which may be several calls
            // after the skip began.
            ++set_.index;
            continue;
        }
        if (!Need(4)) {
            return;
        }
        // The length is looked at but not consumed. If the set is not complete yet, the next call
        // must find the same position, both to read the length again and to compare consumed_ with
        // the offset.
        const uint32_t length = Le32(buffer_ + pos_);
        // Testing for four bytes first keeps the subtraction from wrapping to a huge value.
        if (BlockLeft() < 4 || length > BlockLeft() - 4) {
            Refuse(kErrOutsideBlock);
            return;
        }
        const bool first = set_.index == 0;
        const bool base = first && set_.format == 2;
        // Offsets in the epoch table count from the start of the block's content, as consumed_
        // does. In an orbit block with 10 epochs the first set lies at 16 + 80 = 96.
        const bool nearest = consumed_ == set_.nearestOffset;
        if (!base && !nearest) {
            Consume(4);
            set_.skipLeft = length;
            // An empty set leaves skipLeft at 0, so the branch at the top of the loop would not
            // count it; it has to be counted here.
            if (length == 0) {
                ++set_.index;
            }
            continue;
        }
        // A set to be decoded must fit in the buffer together with its length word, or the wait
        // below could not end.
        if (length > kBufferSize - 4) {
            Refuse(kErrTooLarge);
            return;
        }
        if (!Need(4 + length)) {
            return;
        }
        const uint8_t* data = buffer_ + pos_ + 4;
        // The field descriptors behind the base set serve to decode a delta set. When the base is
        // itself the nearest no delta follows, and they are left unread.
        const bool descriptors = base && !nearest;
        bool good = false;
        if (base || set_.format == 1) {
            good = sbas ? ReadSbasSet(data, length, descriptors)
                        : ReadOrbitSet(data, length, descriptors);
        } else {
            good = sbas ? ReadSbasDeltaSet(data, length) : ReadOrbitDeltaSet(data, length);
        }
        Consume(4 + length);
        ++set_.index;
        if (!good) {
            const uint32_t code = base || set_.format == 1
                                      ? (sbas ? kErrSbasSet : kErrOrbitSet)
                                      : (sbas ? kErrSbasDelta : kErrOrbitDelta);
            Refuse(code);
            return;
        }
    }
    EndBlock();
}

// Stores one full set in the table of the current constellation. A satellite index out of range
// makes the result false, but the remaining records are still read and stored.
bool LxPeXeoFileReader::ReadOrbitSet(const uint8_t* data, uint32_t length, bool withDescriptors) {
    BitStream bits(data, length, true);
    // Five bits hold the count less one, so a set has 1 to 32 records.
    const uint32_t count = bits.Read(5) + 1;
    bits.Align();
    bool failed = false;
    const uint32_t slots = constellation_ == 0 ? kGpsSlots : kGlnsSlots;
    for (uint32_t r = 0; r < count; ++r) {
        int64_t fields[kOrbitFields];
        for (uint32_t i = 0; i < kOrbitFields; ++i) {
            fields[i] = bits.Field(kOrbitWidths[i]);
        }
        // Format 1 pads each record to whole words, 563 bits to 576; format 2 packs the records
        // without gaps.
        if (set_.format == 1) {
            bits.Align();
        }
        if (bits.Failed()) {
            return false;
        }
        const auto index = static_cast<uint32_t>(fields[0]);
        if (index >= slots) {
            failed = true;
            continue;
        }
        const AidMask& mask = xeo_->GetAidMask();
        // A valid mask drops the satellites it does not select. Its numbers start at 1, the
        // table's at 0. A dropped satellite's slot is not written, so a later delta finds no base
        // for it and is passed over as well.
        if (mask.IsValid() && mask.Check(constellation_, index + 1) == 0) {
            continue;
        }
        // Copying field 0 along with the others is also what marks the slot as filled.
        std::memcpy(constellation_ == 0 ? gps_[index] : glns_[index], fields, sizeof(fields));
    }
    if (withDescriptors) {
        bits.Align();
        // One byte per field: three flags and the width less one in five bits, so widths run from
        // 1 to 32.
        for (Descriptor& d : orbitDesc_) {
            d.present = static_cast<uint8_t>(bits.Read(1));
            d.additive = static_cast<uint8_t>(bits.Read(1));
            d.isSigned = static_cast<uint8_t>(bits.Read(1));
            d.width = static_cast<uint8_t>(bits.Read(5) + 1);
        }
    }
    return !failed && !bits.Failed();
}

// Brings the base records in the table forward to the nearest epoch, in place. It may run once per
// base set, since a second run would add its differences to values already changed.
bool LxPeXeoFileReader::ReadOrbitDeltaSet(const uint8_t* data, uint32_t length) {
    BitStream bits(data, length, true);
    const uint32_t count = bits.Read(5) + 1;
    bits.Align();
    const uint32_t slots = constellation_ == 0 ? kGpsSlots : kGlnsSlots;
    int64_t(*table)[kOrbitFields] = constellation_ == 0 ? gps_ : glns_;
    // Serves both constellations, so it relies on kGlnsSlots not exceeding kGpsSlots.
    bool updated[kGpsSlots] = {};
    if (orbitDesc_[0].present == 0) {
        return false;  // no record could name its satellite
    }
    for (uint32_t r = 0; r < count; ++r) {
        int64_t values[kOrbitFields] = {};
        for (uint32_t i = 0; i < kOrbitFields; ++i) {
            const Descriptor& d = orbitDesc_[i];
            if (d.present != 0) {
                values[i] = bits.Field(d.isSigned != 0 ? -static_cast<int>(d.width) : d.width);
            }
        }
        if (bits.Failed()) {
            return false;
        }
        const auto index = static_cast<uint32_t>(values[0]);
        if (index >= slots) {
            return false;
        }
        if (table[index][0] == kEmpty) {
            continue;
        }
        // Field 0 names the satellite and is left alone. An additive field is a difference, so a
        // base of 450 and a delta of -3 give 447; any other present field replaces the base value,
        // and an absent one keeps it.
        for (uint32_t i = 1; i < kOrbitFields; ++i) {
            const Descriptor& d = orbitDesc_[i];
            if (d.present != 0) {
                table[index][i] = d.additive != 0 ? table[index][i] + values[i] : values[i];
            }
        }
        updated[index] = true;
    }
    // A satellite that the delta set does not mention still holds the values of the base epoch,
    // not of the nearest one, so its slot is emptied.
    for (uint32_t s = 0; s < slots; ++s) {
        if (!updated[s]) {
            table[s][0] = kEmpty;
        }
    }
    return true;
}

// Counterpart of ReadOrbitSet for SBAS, without an aiding mask. The record carries the satellite
// id itself, and ids 33 to 51 map to slots 0 to 18.
bool LxPeXeoFileReader::ReadSbasSet(const uint8_t* data, uint32_t length, bool withDescriptors) {
    BitStream bits(data, length, true);
    const uint32_t count = bits.Read(5) + 1;
    bits.Align();
    bool failed = false;
    for (uint32_t r = 0; r < count; ++r) {
        int64_t fields[kSbasFields];
        for (uint32_t i = 0; i < kSbasFields; ++i) {
            fields[i] = bits.Field(kSbasWidths[i]);
        }
        if (set_.format == 1) {
            bits.Align();
        }
        if (bits.Failed()) {
            return false;
        }
        if (fields[0] < 33 || fields[0] > 51) {
            failed = true;
            continue;
        }
        std::memcpy(sbas_[fields[0] - 33], fields, sizeof(fields));
    }
    if (withDescriptors) {
        bits.Align();
        for (Descriptor& d : sbasDesc_) {
            d.present = static_cast<uint8_t>(bits.Read(1));
            d.additive = static_cast<uint8_t>(bits.Read(1));
            d.isSigned = static_cast<uint8_t>(bits.Read(1));
            d.width = static_cast<uint8_t>(bits.Read(5) + 1);
        }
    }
    return !failed && !bits.Failed();
}

// Works like ReadOrbitDeltaSet: the base is changed in place and satellites without a delta are
// dropped. An id outside 33 to 51 ends the set at once, while ReadSbasSet goes on to the next
// record.
bool LxPeXeoFileReader::ReadSbasDeltaSet(const uint8_t* data, uint32_t length) {
    BitStream bits(data, length, true);
    const uint32_t count = bits.Read(5) + 1;
    bits.Align();
    bool updated[kSbasSlots] = {};
    if (sbasDesc_[0].present == 0) {
        return false;
    }
    for (uint32_t r = 0; r < count; ++r) {
        int64_t values[kSbasFields] = {};
        for (uint32_t i = 0; i < kSbasFields; ++i) {
            const Descriptor& d = sbasDesc_[i];
            if (d.present != 0) {
                values[i] = bits.Field(d.isSigned != 0 ? -static_cast<int>(d.width) : d.width);
            }
        }
        if (bits.Failed() || values[0] < 33 || values[0] > 51) {
            return false;
        }
        int64_t* slot = sbas_[values[0] - 33];
        if (slot[0] == 0) {
            continue;
        }
        for (uint32_t i = 1; i < kSbasFields; ++i) {
            const Descriptor& d = sbasDesc_[i];
            if (d.present != 0) {
                slot[i] = d.additive != 0 ? slot[i] + values[i] : values[i];
            }
        }
        updated[values[0] - 33] = true;
    }
    for (uint32_t s = 0; s < kSbasSlots; ++s) {
        if (!updated[s]) {
            sbas_[s][0] = 0;
        }
    }
    return true;
}

bool LxPeXeoFileReader::ReadGpsAlmBlock(const uint8_t* data, uint32_t length) {
    BitStream bits(data, length, false);
    const uint32_t m = bits.Read(32);
    // The first word gives the bytes that follow it. StartBlock guarantees at least four, so
    // length - 4 cannot wrap, and passing this test also means that 4 + m cannot overflow.
    if (m > length - 4) {
        return false;
    }
    // A second stream limited to the stated size, so that records cannot run on into surplus bytes
    // of the block.
    BitStream body(data, 4 + m, false);
    body.Read(32);
    if (body.Read(16) != 4) {
        return false;
    }
    body.Align();
    const auto week = static_cast<uint16_t>(body.Read(8));
    const uint32_t count = body.Read(6) + 1;
    body.Align();
    if (count > kGpsSlots) {
        return false;
    }
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t index = body.Read(6);
        LxGpsAlmRaw a;
        a.e = static_cast<uint16_t>(body.Read(16));
        a.toa = static_cast<uint8_t>(body.Read(8));
        a.deltaI = static_cast<int16_t>(body.ReadSigned(16));
        a.omegaDot = static_cast<int16_t>(body.ReadSigned(16));
        a.health = static_cast<uint16_t>(body.Read(8));
        a.sqrtA = body.Read(24);
        a.omega0 = body.ReadSigned(24);
        a.omega = body.ReadSigned(24);
        a.m0 = body.ReadSigned(24);
        a.af0 = static_cast<int16_t>(body.ReadSigned(11));
        a.af1 = static_cast<int16_t>(body.ReadSigned(11));
        // A record has 188 bits and is padded to 192, six words.
        body.Align();
        if (body.Failed() || index >= kGpsSlots) {
            return false;
        }
        a.prn = static_cast<uint8_t>(index);  // the almanac manager takes the index
        // The block's week has 8 bits; the almanac manager reads a week in
        // 10 bits or whole, so it is placed against the reading's time.
        a.week = static_cast<uint16_t>(
            lxtime_ResolveWeek(week, 256, now_ != 0 ? now_ / kWeekS : kLxNoReferenceWeek));
        // Held back until Apply, which hands it on together with an orbit of the same satellite.
        gpsAlm_[index] = a;
        gpsAlmHeld_[index] = 1;
    }
    return true;
}

bool LxPeXeoFileReader::ReadGlnsAlmBlock(const uint8_t* data, uint32_t length) {
    BitStream bits(data, length, false);
    const uint32_t count = bits.Read(8);
    for (uint32_t r = 0; r < count; ++r) {
        // Records are packed at 155 bits each with no padding, so even unused fields have to be
        // read to keep the following ones in place.
        bits.Read(11);  // day number: the almanac is placed on today's date
        LxGlnsAlmRaw a;
        a.slot = static_cast<uint8_t>(bits.Read(5));
        a.channel = static_cast<uint8_t>(bits.Read(5));
        a.lambda = bits.ReadSigned(21);
        a.tLambda = bits.Read(21);
        // Sign and magnitude as broadcast, not two's complement.
        const uint32_t deltaI = bits.Read(18);
        // Bit 17 is the sign and the lower 17 bits the size: 0x20001 is -1, where two's complement
        // would give -131071.
        a.deltaI = (deltaI & 0x20000u) != 0 ? -static_cast<int32_t>(deltaI & 0x1FFFFu)
                                             : static_cast<int32_t>(deltaI);
        a.deltaT = bits.ReadSigned(22);
        a.deltaTDot = bits.ReadSigned(7);
        a.epsilon = bits.Read(15);
        a.omega = bits.ReadSigned(16);
        a.kind = static_cast<uint8_t>(bits.Read(2));
        a.tau = bits.ReadSigned(10);
        a.healthy = static_cast<uint8_t>(bits.Read(1));
        bits.Read(1);
        if (bits.Failed()) {
            return false;
        }
        // Five bits can hold 0 to 31, so the slot is checked before it serves as an index. A bad
        // one is passed over and the rest of the block still read. The tables are indexed by the
        // slot number itself, from 1, unlike the orbit table.
        if (a.slot < 1 || a.slot > kGlnsSlots) {
            continue;
        }
        glnsAlm_[a.slot] = a;
        glnsAlmHeld_[a.slot] = 1;
    }
    return true;
}

bool LxPeXeoFileReader::ReadSrpSet(const uint8_t* data, uint32_t length) {
    const uint32_t setId = Le32(data + 4);
    const uint32_t payload = Le32(data + 8);
    xeo_->SetSrpSetId(setId);
    // The 12 bytes before the payload are guaranteed by StartBlock, so the subtraction cannot
    // wrap. The stream then covers the payload alone.
    if (payload > length - 12) {
        return false;
    }
    BitStream bits(data + 12, payload, true);
    const uint32_t count = bits.Read(5) + 1;
    bits.Align();
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t sv = bits.Read(7);
        int32_t p[4];
        p[0] = bits.ReadSigned(12);
        p[1] = bits.ReadSigned(20);
        p[2] = bits.ReadSigned(20);
        p[3] = bits.ReadSigned(20);
        // Each record is 7 + 12 + 3 * 20 = 79 bits, padded to three words.
        bits.Align();
        if (bits.Failed() || sv < 1 || sv > kGpsSlots) {
            return false;
        }
        // The number is kept in its slot, with 0 standing for no parameters; Apply tests it for
        // that.
        srpSv_[sv - 1] = static_cast<uint8_t>(sv);
        std::memcpy(srpParams_[sv - 1], p, sizeof(p));
    }
    return true;
}

void LxPeXeoFileReader::ReadGlnsTime(const uint8_t* data, uint32_t length) {
    BitStream bits(data, length, false);
    glnsN4_ = static_cast<uint8_t>(bits.Read(5));
    glnsNt_ = static_cast<uint16_t>(bits.Read(11));
    tauGps_ = bits.ReadSigned(22);
    leapNotice_ = static_cast<int8_t>(bits.ReadSigned(2));
    // The first four fields fill exactly 5 bytes, and tauC is an optional 32-bit addition. A block
    // of 6 to 8 bytes has room for just part of it, so the read fails and the whole time set
    // counts as absent.
    tauC_ = length > 5 ? bits.ReadSigned(32) : 0;
    glnsTimePresent_ = bits.Failed() ? 0 : 1;
}

void LxPeXeoFileReader::ReadUtc(const uint8_t* data, uint32_t length) {
    BitStream bits(data, length, false);
    utc_.A1 = bits.ReadSigned(24);
    utc_.A0 = bits.ReadSigned(32);
    utc_.deltaTls = static_cast<uint8_t>(bits.ReadSigned(8));
    utc_.tot = static_cast<uint8_t>(bits.Read(8));
    utc_.WNt = static_cast<uint8_t>(bits.Read(8));
    utc_.WNlsf = static_cast<uint8_t>(bits.Read(8));
    utc_.DN = static_cast<uint8_t>(bits.ReadSigned(8));
    utc_.deltaTlsf = static_cast<int8_t>(bits.ReadSigned(8));
    utcPresent_ = bits.Failed() ? 0 : 1;
}

// Three whole words, covered by the minimum of 12 bytes. Nothing is reset here; the command waits
// until CheckExpiration runs after the digest check.
void LxPeXeoFileReader::ReadReset(const uint8_t* data, uint32_t length) {
    BitStream bits(data, length, false);
    resetTime_ = bits.Read(32);
    resetMask_ = bits.Read(32);
    requestMask_ = bits.ReadSigned(32);
}

// ---------------------------------------------------------------- applying

bool LxPeXeoFileReader::CheckExpiration() {
    lxpe_Log(kZoneReset, "CheckExpiration this = %lu last = %lu now = %lu\n",
             static_cast<unsigned long>(resetTime_),
             static_cast<unsigned long>(xeo_->GetLastCommandTime()),
             static_cast<unsigned long>(now_));
    // True means that there is no command to run and the data may be stored. That is so when this
    // command time was already handled or does not lie before now_; with now_ at 0 the second test
    // holds for any time.
    if (resetTime_ == xeo_->GetLastCommandTime() || resetTime_ >= now_) {
        return true;
    }
    uint32_t processed = 0;
    for (uint32_t bit = 0; bit < 16; ++bit) {
        if ((resetMask_ & (1u << bit)) == 0) {
            continue;
        }
        // Collects the requested bits for the non-volatile store, including those without an
        // action of their own below, such as 9 to 11. Bit 15 stays out of this mask.
        if (bit < 15) {
            processed |= 1u << bit;
        }
        // All actions but 5 and 12 go through the hub, so without one they are passed over,
        // although their bits are already in processed.
        if (hub_ == nullptr && bit != 5 && bit != 12) {
            continue;
        }
        switch (bit) {
            case 0:
                hub_->GetPosMgr().Clear(true);
                break;
            case 1:
                hub_->ClearEph();
                break;
            case 2:
                if (hub_->GetTimeManager() != nullptr) {
                    hub_->GetTimeManager()->ClearGlnsTime();
                }
                break;
            case 3:
            case 6:
                hub_->GetAlmMgr().Clear();
                break;
            case 4:
                hub_->GetOscMgr().Reset();
                break;
            case 5:
                xeo_->ClearFlags(true);
                break;
            case 7:
                hub_->GetIonoMgr().Invalidate();
                break;
            case 8:
                hub_->GetUtcMgr().Invalidate();
                break;
            case 12:
                if (clkCal_ != nullptr) {
                    clkCal_->Reset();
                }
                break;
            case 13:
                if (hub_->Links().health != nullptr) {
                    hub_->Links().health->Reset();
                }
                break;
            case 14:
                if (resetLinks_.integrity != nullptr) {
                    resetLinks_.integrity->Reset();
                }
                break;
            case 15:
                if (hub_->Links().rangeAid != nullptr) {
                    hub_->Links().rangeAid->Reset(true);
                }
                break;
            default:
                break;
        }
        if (bit == 15) {
            break;
        }
    }
    if (resetLinks_.nv != nullptr) {
        // The mask has to be set first, as Erase and Write take no argument that would tell them
        // what was reset.
        resetLinks_.nv->SetDataToIgnore(processed, false);
        resetLinks_.nv->Erase();
        resetLinks_.nv->Write();
    }
    // Remembered so that the same command, met again in a later file, is taken as handled and does
    // not clear everything once more.
    xeo_->SetLastCommandTime(resetTime_);
    static constexpr struct {
        uint32_t bit;
        uint32_t word;
    } kRequestMap[] = {{0, 2}, {1, 4}, {2, 8}, {3, 16}, {14, 32}, {15, 1}};
    uint32_t request = 0;
    // Translates the file's request bits into the status flags: a mask with bits 0 and 15 set
    // gives 2 | 1 = 3. Bits not in the table are dropped.
    for (const auto& m : kRequestMap) {
        if ((static_cast<uint32_t>(requestMask_) & (1u << m.bit)) != 0) {
            request |= m.word;
        }
    }
    if (callbacks_ != nullptr) {
        LxAsstStatus status;
        std::memset(static_cast<void*>(&status), 0, sizeof(status));
        status.flags = request;
        callbacks_->OnAsstStatus(&status);
    }
    lxpe_Log(kZoneReset, "CheckExpiration ignore %08lx request %08lx\n",
             static_cast<unsigned long>(processed), static_cast<unsigned long>(request));
    // Tells Apply to stop, so the data of a file whose command was just carried out is not stored
    // in this reading.
    return false;
}

// The point where the tables reach the managers. It works once: applied_ is set before any check,
// so a refused file is not tried again when the destructor calls.
void LxPeXeoFileReader::Apply() {
    if (applied_ != 0) {
        return;
    }
    applied_ = 1;
    if (state_ == kFailed || xeo_ == nullptr) {
        return;
    }
    lxutl_Md5Final(&md5_);
    // Also catches a file cut short, since the hash then lacks the missing bytes. Nothing in the
    // tables has been passed on at this point, so returning is enough to drop them.
    if (std::memcmp(md5_.digest, headerDigest_, sizeof(headerDigest_)) != 0 || fed_ == 0) {
        lxpe_Log(kZoneInfo, fed_ != 0 ? "Xeo ignored (integrity)\n" : "Xeo not read (no data)\n");
        ok_ = 0;
        return;
    }
    xeo_->WriteNv(nullptr, false);
    xeo_->SetFileDigest(headerDigest_);
    // Has to come before any storing, because the reset would otherwise wipe out what was just
    // stored.
    if (!CheckExpiration()) {
        return;
    }
    if (utcPresent_ != 0 && hub_ != nullptr) {
        LxPeGpsTimeMs t;
        // Splits the generation time into week and milliseconds: 1300000000 s is week 2149 with
        // 284800 s left, or 284800000 ms. The largest value, 604799000, fits 32 bits.
        t.week = static_cast<uint16_t>(genTime_ / kWeekS);
        t.msOfWeek = genTime_ % kWeekS * 1000;
        hub_->GetUtcMgr().SetAsstUtc(utc_, &t);
    }
    // Almanacs are taken along when some orbit epoch was within the limit; failing that, the file
    // must be younger than 182 days.
    const bool extra = nearestOrbitS_ > kOrbitLimitS ? fileAgeS_ < kExtraAgeLimitS : true;
    uint32_t gpsFirst = 0;
    xeo_->GetDataStartGpsSec(0, &gpsFirst);
    for (uint32_t s = 0; s < kGpsSlots; ++s) {
        if (gps_[s][0] == kEmpty) {
            continue;
        }
        LxGpsEphRaw raw = ToRaw(gps_[s]);
        // Calibration changes the raw record, so it must come before the record is stored. The
        // time since the data's start is held at 0 when now_ is not past it, where the subtraction
        // would wrap.
        if (clkCal_ != nullptr) {
            clkCal_->ApplyCalibrationParameters(0, &raw, now_,
                                                now_ > gpsFirst ? now_ - gpsFirst : 0);
        }
        xeo_->StoreOrbit(0, raw, static_cast<uint32_t>(gps_[s][35]));
        // Almanac and SRP parameters are passed on for satellites that have an orbit in this file;
        // those of the others are dropped with the reader.
        if (extra && gpsAlmHeld_[s] != 0) {
            xeo_->StoreGpsAlm(gpsAlm_[s]);
        }
        if (srpSv_[s] != 0) {
            xeo_->SetSrpFromFile(srpSv_[s], srpParams_[s]);
        }
    }
    uint32_t glnsStored = 0;
    for (uint32_t s = 0; s < kGlnsSlots; ++s) {
        if (glns_[s][0] == kEmpty) {
            continue;
        }
        xeo_->StoreOrbit(2, ToRaw(glns_[s]), static_cast<uint32_t>(glns_[s][35]));
        ++glnsStored;
        // The almanac tables count slots from 1 and the orbit table from 0, hence s + 1.
        if (extra && glnsAlmHeld_[s + 1] != 0) {
            xeo_->StoreGlnsAlm(glnsAlm_[s + 1]);
        }
    }
    // GLNS time is set only when at least one GLNS orbit was stored, so the time parameters do not
    // arrive without orbits to go with them.
    if (glnsTimePresent_ != 0 && glnsStored > 0 && hub_ != nullptr &&
        hub_->GetTimeManager() != nullptr) {
        const int32_t tau = fileAgeS_ > kGlnsTauAgeS ? 0 : tauGps_;
        hub_->GetTimeManager()->SetGlnsTimeParams(glnsN4_, glnsNt_, tauC_, tau, 1, leapNotice_);
    }
    if (longitudeCount_ != 0) {
        // The longitudes carry no date of their own, so they are given the week in which the file
        // was generated.
        xeo_->SetSbasGeoAlmanacs(static_cast<uint16_t>(genTime_ / kWeekS), longitudes_,
                                 longitudeCount_);
    }
    // Stored whatever the GPS and GLNS tables hold. The slots in use are those with a satellite
    // id, as 0 marks a free one.
    for (const auto& slot : sbas_) {
        if (slot[0] != 0) {
            xeo_->StoreSbasEph(ToGeo(slot, now_));
        }
    }
}
