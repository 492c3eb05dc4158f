#pragma once

#include <cstdint>

// Broadcast GPS and QZSS ephemerides in the three forms the engine keeps:
// the raw integers of the navigation message as assistance hands them in,
// the bit-packed record that is stored (eighteen words, record 30), and the
// unpacked record in SI units that the orbit code evaluates.

enum LxPeEphSource : uint32_t {
    LX_EPH_SOURCE_NONE = 0,
    LX_EPH_SOURCE_BROADCAST = 1,  // decoded from the satellite
    LX_EPH_SOURCE_ASSIST = 2,     // assistance through the engine interface
    LX_EPH_SOURCE_XEO = 3,        // derived from long-term orbits
};

// Status codes shared by the GPS, QZSS and GLONASS ephemeris managers.
enum LxPeEphStatus : int {
    LX_EPH_STATUS_USABLE = 0,
    LX_EPH_STATUS_OUTSIDE_FIT = 1,
    LX_EPH_STATUS_NONE = 2,
    LX_EPH_STATUS_NO_TIME = 3,
    LX_EPH_STATUS_BAD_ID = 5,
    LX_EPH_STATUS_UNHEALTHY = 6,
};

// Origin of a stored record.
enum LxPeEphOrigin : uint8_t {
    LX_EPH_ORIGIN_NONE = 0,
    LX_EPH_ORIGIN_DECODED = 1,
    LX_EPH_ORIGIN_ASSIST = 2,
    LX_EPH_ORIGIN_XEO = 3,
    LX_EPH_ORIGIN_NV_VERIFIED = 4,
    LX_EPH_ORIGIN_NV = 5,
};

// The fields of the packed record, in record order.
enum class LxPeEphField : uint8_t {
    kSvId,
    kCodesOnL2,
    kUra,
    kHealth,
    kIodc,
    kTgd,
    kToc,
    kAf2,
    kAf1,
    kAf0,
    kCrs,
    kDeltaN,
    kM0,
    kCuc,
    kE,
    kCus,
    kSqrtA,
    kToe,
    kFitFlag,
    kCic,
    kOmega0,
    kCis,
    kI0,
    kCrc,
    kOmega,
    kOmegaDot,
    kIdot,
    kWeekValid,
    kWeek,
    kSourceMinus1,
    kAodo,
    kL2PData,
    kReserved1,
    kReserved2,
    kReserved3,
    kReserved4,
    kVerified,
    kSameSlotPlane,
    kCount,
};

// 576 bits, most significant bit of word 0 first.
struct LxPeEphPacked {
    static constexpr uint32_t kWords = 18;
    static constexpr uint32_t kBits = 576;

    uint32_t words[kWords] = {};

    // Raw field value; signed fields come back sign-extended.
    int64_t Get(LxPeEphField field) const;
    void Set(LxPeEphField field, int64_t value);
    uint32_t GetBits(uint32_t first, uint32_t width) const;
    void SetBits(uint32_t first, uint32_t width, uint32_t value);
    // The whole string one bit towards the front; the last bit becomes 0.
    void ShiftLeftOne();
    // Every memo of a decoded record compares its key on each use: inline,
    // and without a branch per word.
    bool operator==(const LxPeEphPacked& other) const {
        uint32_t diff = 0;
        for (uint32_t i = 0; i < kWords; ++i) {
            diff |= words[i] ^ other.words[i];
        }
        return diff == 0;
    }
};

// The raw assistance ephemeris, fields as the navigation message has them.
struct LxGpsEphRaw {
    uint32_t svIndex = 0;  // 0-31, id minus 1
    uint32_t fromXeo = 0;
    uint32_t unused = 0;
    uint32_t codesOnL2 = 0;
    uint32_t ura = 0;
    uint32_t health = 0;
    uint32_t iodc = 0;
    uint32_t l2PData = 0;
    uint32_t reserved[4] = {};
    int32_t tgd = 0;
    uint32_t toc = 0;
    int32_t af2 = 0;
    int32_t af1 = 0;
    int32_t af0 = 0;
    int32_t crs = 0;
    int32_t deltaN = 0;
    int32_t m0 = 0;
    int32_t cuc = 0;
    uint32_t e = 0;
    int32_t cus = 0;
    uint32_t sqrtA = 0;
    uint32_t toe = 0;
    uint32_t fitFlag = 0;
    uint32_t aodo = 0;
    int32_t cic = 0;
    int32_t omega0 = 0;
    int32_t cis = 0;
    int32_t i0 = 0;
    int32_t crc = 0;
    int32_t omega = 0;
    int32_t omegaDot = 0;
    int32_t idot = 0;
};

// The unpacked ephemeris: SI units, angles in radians, times in s of week.
struct LxPeEph {
    uint32_t constellation = 5;
    uint32_t svId = 0;
    uint32_t fitFlag = 0;
    uint32_t ura = 0;
    uint32_t health = 0;
    double tgd = 0.0;
    uint32_t iodc = 0;
    uint32_t toc = 0;
    double af2 = 0.0;
    double af1 = 0.0;
    double af0 = 0.0;
    uint8_t iode = 0;
    double crs = 0.0;
    double deltaN = 0.0;
    double m0 = 0.0;
    double cuc = 0.0;
    double e = 0.0;
    double cus = 0.0;
    double sqrtA = 0.0;
    uint32_t toe = 0;
    double cic = 0.0;
    double omega0 = 0.0;
    double cis = 0.0;
    double i0 = 0.0;
    double crc = 0.0;
    double omega = 0.0;
    double omegaDot = 0.0;
    double idot = 0.0;
    double codesOnL2 = 0.0;
    bool weekValid = false;
    uint32_t week = 0;  // modulo 1024
    uint32_t source = LX_EPH_SOURCE_NONE;
    bool verified = false;
    bool sameSlotPlane = false;
};

// Packs the raw fields; week valid, verified and same-slot bits are 0 and the
// source and week are the caller's.
void lxpe_PackEph(const LxGpsEphRaw& raw, uint32_t source, uint32_t week, LxPeEphPacked* out);
// Raw fields of a packed record (the week is not part of the raw record).
void lxpe_PackedToRaw(const LxPeEphPacked& packed, LxGpsEphRaw* out);
// Scales every field; the week is taken as stored.
void lxpe_UnpackEph(const LxPeEphPacked& packed, uint32_t constellation, LxPeEph* out);
// Only the fields a status check reads (ids, health, accuracy, issue of
// data, times, week, source); the orbit and clock terms stay zero.
void lxpe_UnpackEphStatus(const LxPeEphPacked& packed, uint32_t constellation, LxPeEph* out);

// Metres of a user range accuracy index; indexes above 14 give 6144.
float UraIndexToMeters(uint32_t uraIndex);

// Fit interval (ms) of a record of the given constellation.
uint32_t lxpe_EphFitIntervalMs(uint32_t constellation, uint32_t source, uint32_t fitFlag,
                               uint32_t iodc);
