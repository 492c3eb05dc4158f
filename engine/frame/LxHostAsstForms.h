#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/frame/LxEngineRecords.h"

// The field layouts of the byte-image assistance records that the host hands
// to the engine: every field in host byte order, packed without padding, in
// the order given here. The producers (the SUPL and location-service clients)
// and the engine's consumer use these and nothing else.

namespace lxhost {

// A cursor over a record's bytes; reading or writing past the end leaves the
// value zero (write: dropped) and marks the cursor short.
class Cursor {
  public:
    Cursor(const uint8_t* bytes, size_t size) : in_(bytes), size_(size) {}
    Cursor(uint8_t* bytes, size_t size) : in_(bytes), out_(bytes), size_(size) {}
    template <typename T>
    T Get() {
        T value{};
        if (at_ + sizeof(T) <= size_) {
            std::memcpy(&value, in_ + at_, sizeof(T));
        } else {
            shortOf_ = true;
        }
        at_ += sizeof(T);
        return value;
    }
    template <typename T>
    void Put(T value) {
        if (out_ != nullptr && at_ + sizeof(T) <= size_) {
            std::memcpy(out_ + at_, &value, sizeof(T));
        } else {
            shortOf_ = true;
        }
        at_ += sizeof(T);
    }
    size_t Used() const { return at_; }
    bool Short() const { return shortOf_; }

  private:
    const uint8_t* in_;
    uint8_t* out_ = nullptr;
    size_t size_;
    size_t at_ = 0;
    bool shortOf_ = false;
};

// GPS almanac (36-byte record): the satellite index (PRN - 1), then the
// broadcast fields in their scaled integer form.
struct GpsAlm {
    uint8_t svIndex = 0;
    uint16_t e = 0;
    uint8_t toa = 0;
    int16_t deltaI = 0;
    int16_t omegaDot = 0;
    uint32_t sqrtA = 0;
    int32_t omega0 = 0;
    int32_t omega = 0;
    int32_t m0 = 0;
    int16_t af1 = 0;
    int16_t af0 = 0;
    uint16_t week = 0;
    uint16_t health = 0;
};

inline void Pack(const GpsAlm& a, LxAsstAlmRecord* r) {
    std::memset(r->bytes, 0, sizeof(r->bytes));
    Cursor c(r->bytes, sizeof(r->bytes));
    c.Put(a.svIndex);
    c.Put(a.e);
    c.Put(a.toa);
    c.Put(a.deltaI);
    c.Put(a.omegaDot);
    c.Put(a.sqrtA);
    c.Put(a.omega0);
    c.Put(a.omega);
    c.Put(a.m0);
    c.Put(a.af1);
    c.Put(a.af0);
    c.Put(a.week);
    c.Put(a.health);
}

inline GpsAlm Unpack(const LxAsstAlmRecord& r) {
    Cursor c(r.bytes, sizeof(r.bytes));
    GpsAlm a;
    a.svIndex = c.Get<uint8_t>();
    a.e = c.Get<uint16_t>();
    a.toa = c.Get<uint8_t>();
    a.deltaI = c.Get<int16_t>();
    a.omegaDot = c.Get<int16_t>();
    a.sqrtA = c.Get<uint32_t>();
    a.omega0 = c.Get<int32_t>();
    a.omega = c.Get<int32_t>();
    a.m0 = c.Get<int32_t>();
    a.af1 = c.Get<int16_t>();
    a.af0 = c.Get<int16_t>();
    a.week = c.Get<uint16_t>();
    a.health = c.Get<uint16_t>();
    return a;
}

// Acquisition assistance (344-byte record): a u16 count and the u32 GPS time
// of week in ms, then per satellite twelve u16 fields.
struct AcqSat {
    uint16_t satellite = 0;  // PRN - 1
    int16_t doppler0 = 0;    // 2.5 Hz
    uint16_t doppler1 = 0;
    uint16_t dopplerUncertainty = 0;
    uint16_t codePhase = 0;
    uint16_t intCodePhase = 0;
    uint16_t gpsBitNumber = 0;
    uint16_t codePhaseSearchWindow = 0;
    uint16_t azimuth = 0;
    uint16_t elevation = 0;
    uint16_t doppler1Present = 0;
    uint16_t anglesPresent = 0;
};
struct Acq {
    static constexpr uint16_t kMaxSats = 14;
    uint16_t count = 0;
    uint32_t gpsTowMs = 0;
    AcqSat sats[kMaxSats];
};
static_assert(2 + 4 + Acq::kMaxSats * 24 <= sizeof(LxAcqRecord::bytes));

inline void Pack(const Acq& a, LxAcqRecord* r) {
    std::memset(r->bytes, 0, sizeof(r->bytes));
    Cursor c(r->bytes, sizeof(r->bytes));
    const uint16_t count = a.count < Acq::kMaxSats ? a.count : Acq::kMaxSats;
    c.Put(count);
    c.Put(a.gpsTowMs);
    for (uint16_t i = 0; i < count; ++i) {
        const AcqSat& s = a.sats[i];
        c.Put(s.satellite);
        c.Put(s.doppler0);
        c.Put(s.doppler1);
        c.Put(s.dopplerUncertainty);
        c.Put(s.codePhase);
        c.Put(s.intCodePhase);
        c.Put(s.gpsBitNumber);
        c.Put(s.codePhaseSearchWindow);
        c.Put(s.azimuth);
        c.Put(s.elevation);
        c.Put(s.doppler1Present);
        c.Put(s.anglesPresent);
    }
}

// A count above what the record holds is cut to it.
inline Acq Unpack(const LxAcqRecord& r) {
    Cursor c(r.bytes, sizeof(r.bytes));
    Acq a;
    const uint16_t count = c.Get<uint16_t>();
    a.count = count < Acq::kMaxSats ? count : Acq::kMaxSats;
    a.gpsTowMs = c.Get<uint32_t>();
    for (uint16_t i = 0; i < a.count; ++i) {
        AcqSat& s = a.sats[i];
        s.satellite = c.Get<uint16_t>();
        s.doppler0 = c.Get<int16_t>();
        s.doppler1 = c.Get<uint16_t>();
        s.dopplerUncertainty = c.Get<uint16_t>();
        s.codePhase = c.Get<uint16_t>();
        s.intCodePhase = c.Get<uint16_t>();
        s.gpsBitNumber = c.Get<uint16_t>();
        s.codePhaseSearchWindow = c.Get<uint16_t>();
        s.azimuth = c.Get<uint16_t>();
        s.elevation = c.Get<uint16_t>();
        s.doppler1Present = c.Get<uint16_t>();
        s.anglesPresent = c.Get<uint16_t>();
    }
    return a;
}

// GLONASS almanac (32-byte record), natural alignment:
// u16 day N_A, u8 slot n_A, u8 channel H_A, i32 lambda, u32 t_lambda,
// i32 delta-i, i32 delta-T, i8 delta-T-dot, (pad), u16 epsilon, i16 omega,
// i16 tau, u8 C_A, u8 M_A present, u8 M_A.
struct GlnsAlm {
    uint16_t dayNA;
    uint8_t slot;
    uint8_t channel;
    int32_t lambda;
    uint32_t tLambda;
    int32_t deltaI;
    int32_t deltaT;
    int8_t deltaTDot;
    uint16_t epsilon;
    int16_t omega;
    int16_t tau;
    uint8_t healthy;
    uint8_t kindPresent;
    uint8_t kind;
};
static_assert(sizeof(GlnsAlm) == sizeof(LxGlnsAlmRecord::bytes));
static_assert(offsetof(GlnsAlm, slot) == 2);

// GLONASS ephemeris (80-byte record), natural alignment: u32 iod (t_b in its
// low seven bits), u32 M, i32 gamma, i32 tau, i32 x y z, i32 vx vy vz,
// i32 ax ay az, u32 Bn, u32 FT, u8 slot index (0-23, at byte 60), i32
// delta-tau, u32 E_n, u32 P1, u32 P2.
struct GlnsEph {
    uint32_t iod;
    uint32_t M;
    int32_t gamma;
    int32_t tau;
    int32_t pos[3];
    int32_t vel[3];
    int32_t acc[3];
    uint32_t Bn;
    uint32_t FT;
    uint8_t slotIndex;
    int32_t deltaTau;
    uint32_t En;
    uint32_t P1;
    uint32_t P2;
};
static_assert(sizeof(GlnsEph) == sizeof(LxGlnsEphRecord::bytes));
static_assert(offsetof(GlnsEph, slotIndex) == 60);

// GLONASS time parameters (20-byte record), natural alignment: u8 N4, u16
// N_T, i32 tau_c (2^-31 s), i32 tau_GPS (2^-30 s), u8 KP valid, i8 KP.
struct GlnsTime {
    uint8_t N4;
    uint16_t Nt;
    int32_t tauC;
    int32_t tauGps;
    uint8_t kpValid;
    int8_t kp;
};
static_assert(sizeof(GlnsTime) <= sizeof(LxGlnsUtcRecord::bytes));

template <typename Form, typename Record>
inline void PackImage(const Form& form, Record* record) {
    static_assert(sizeof(Form) <= sizeof(record->bytes));
    std::memset(record->bytes, 0, sizeof(record->bytes));
    std::memcpy(record->bytes, &form, sizeof(Form));
}

template <typename Form, typename Record>
inline Form UnpackImage(const Record& record) {
    static_assert(sizeof(Form) <= sizeof(record.bytes));
    Form form;
    std::memcpy(&form, record.bytes, sizeof(Form));
    return form;
}

}  // namespace lxhost
