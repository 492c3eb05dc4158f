#include "testsupport/chipsim/SbasModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace testsupport {
namespace {

constexpr double kPi = 3.1415926535898;
constexpr uint8_t kPreambles[3] = {0x53, 0x9A, 0xC6};
constexpr uint32_t kCrc24qPoly = 0x1864CFB;
constexpr uint32_t kDataBits = 212;
// The cycle of message types, one a second.
constexpr SbasType kCycle[] = {
    SbasType::kPrnMask,          SbasType::kFastCorrections2, SbasType::kFastCorrections3,
    SbasType::kGeoNavigation,    SbasType::kIgpMask,          SbasType::kIonoDelays,
    SbasType::kFastCorrections4, SbasType::kFastCorrections5, SbasType::kFastCorrections2,
    SbasType::kFastCorrections3, SbasType::kDoNotUse,         SbasType::kGeoNavigation,
};
constexpr uint64_t kCycleLength = sizeof(kCycle) / sizeof(kCycle[0]);
// The simulator's own choices: every mask slot's fast correction is zero
// (the simulated pseudoranges carry no satellite error to correct) with its
// UDRE indicator at 5; the slots past the mask say "not monitored" (15).
// The ionospheric grid covers the receiver's region: the grid points from
// 20N to 50N and from 125E to 155E (bands 7 and 8), each with the sky's own
// vertical delay at the message's time, GIVE indicator 7. The bands' masks
// take turns in the cycle's mask second, their blocks of 15 in its delay
// second.
constexpr uint32_t kUdrei = 5;
constexpr uint32_t kUdreiNotMonitored = 15;
constexpr uint32_t kGivei = 7;
constexpr int kGridSouthDeg = 20;
constexpr int kGridNorthDeg = 50;
constexpr int kGridWestDeg = 125;
constexpr int kGridEastDeg = 155;
constexpr uint32_t kGridBands[] = {7, 8};
constexpr uint32_t kIgpsPerBlock = 15;
constexpr uint32_t kMaskBits = 201;
constexpr int64_t kMaxDelayValue = 510;  // 511 says "do not use"

struct Igp {
    int latDeg;
    int lonDeg;
};

// The grid points of a band in the order of its mask bits, as the SBAS
// standard lays them out: eight meridians 5 degrees apart from the band's
// west edge (180W, then 40 degrees a band). A meridian on a 10-degree line
// holds 75S to 75N (5 degrees apart up to 55, 10 beyond), with 85N on the
// four meridians 180W, 90W, 0 and 90E and 85S on 140W, 50W, 40E and 130E;
// the meridians between hold 55S to 55N.
std::vector<Igp> BandIgps(uint32_t band) {
    std::vector<Igp> igps;
    for (int column = 0; column < 8; ++column) {
        int lon = -180 + 40 * static_cast<int>(band) + 5 * column;
        const bool tenDegree = lon % 10 == 0;
        const bool south85 = lon == -140 || lon == -50 || lon == 40 || lon == 130;
        const bool north85 = lon == -180 || lon == -90 || lon == 0 || lon == 90;
        std::vector<int> lats;
        if (tenDegree && south85) {
            lats.push_back(-85);
        }
        if (tenDegree) {
            lats.push_back(-75);
            lats.push_back(-65);
        }
        for (int lat = -55; lat <= 55; lat += 5) {
            lats.push_back(lat);
        }
        if (tenDegree) {
            lats.push_back(65);
            lats.push_back(75);
        }
        if (tenDegree && north85) {
            lats.push_back(85);
        }
        for (int lat : lats) {
            igps.push_back({lat, lon});
        }
    }
    return igps;
}

bool InGrid(const Igp& p) {
    return p.latDeg >= kGridSouthDeg && p.latDeg <= kGridNorthDeg && p.lonDeg >= kGridWestDeg &&
           p.lonDeg <= kGridEastDeg;
}

// The grid points a band broadcasts, in mask order.
std::vector<Igp> BroadcastIgps(uint32_t band) {
    std::vector<Igp> out;
    for (const Igp& p : BandIgps(band)) {
        if (InGrid(p)) {
            out.push_back(p);
        }
    }
    return out;
}

// The (band, block) of the delay message of a cycle.
void DelayBlockOfCycle(uint64_t cycle, uint32_t* band, uint32_t* block) {
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    for (uint32_t b : kGridBands) {
        const size_t n = BroadcastIgps(b).size();
        for (uint32_t k = 0; k * kIgpsPerBlock < n; ++k) {
            blocks.emplace_back(b, k);
        }
    }
    const auto& chosen = blocks[cycle % blocks.size()];
    *band = chosen.first;
    *block = chosen.second;
}

uint8_t Parity(uint8_t v) {
    v ^= static_cast<uint8_t>(v >> 4);
    v ^= static_cast<uint8_t>(v >> 2);
    v ^= static_cast<uint8_t>(v >> 1);
    return v & 1u;
}

// The low width bits of value, most significant first; a field wider than
// the value is filled with zeros in front.
void Put(std::vector<uint8_t>* bits, int64_t value, uint32_t width) {
    for (uint32_t i = width; i-- > 0;) {
        const uint64_t bit = i < 64 ? (static_cast<uint64_t>(value) >> i) & 1u : 0u;
        bits->push_back(static_cast<uint8_t>(bit));
    }
}

int64_t Scaled(double value, double unit) {
    return static_cast<int64_t>(std::llround(value / unit));
}

}  // namespace

void SbasEncoder::Encode(uint8_t bit, uint8_t symbols[2]) {
    register_ = static_cast<uint8_t>(((register_ << 1) | (bit & 1u)) & 0x7F);
    symbols[0] = Parity(register_ & kTaps171);
    symbols[1] = Parity(register_ & kTaps133);
}

std::vector<uint8_t> SbasEncoder::Encode(const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> out;
    out.reserve(bits.size() * 2);
    for (uint8_t b : bits) {
        uint8_t s[2];
        Encode(b, s);
        out.push_back(s[0]);
        out.push_back(s[1]);
    }
    return out;
}

uint32_t SbasCrc24q(const std::vector<uint8_t>& bits, size_t bitCount) {
    uint32_t crc = 0;
    for (size_t i = 0; i < bitCount && i < bits.size(); ++i) {
        crc ^= static_cast<uint32_t>(bits[i] & 1u) << 23;
        crc <<= 1;
        if ((crc & 0x1000000u) != 0) {
            crc ^= kCrc24qPoly;
        }
    }
    return crc & 0xFFFFFFu;
}

SbasModel::SbasModel(const SatModel& gps, std::vector<SbasSatellite> satellites)
    : gps_(gps), satellites_(std::move(satellites)) {}

void SbasModel::Position(uint8_t prn, double pos[3]) const {
    pos[0] = pos[1] = pos[2] = 0.0;
    for (const SbasSatellite& s : satellites_) {
        if (s.prn == prn) {
            const double lon = s.longitudeDeg * kPi / 180.0;
            pos[0] = kGeoRadiusM * std::cos(lon);
            pos[1] = kGeoRadiusM * std::sin(lon);
        }
    }
}

bool SbasModel::View(uint8_t prn, const SimGpsTime& receiveTime, SbasView* out) const {
    bool known = false;
    for (const SbasSatellite& s : satellites_) {
        known = known || s.prn == prn;
    }
    if (!known) {
        return false;
    }
    double sat[3];
    Position(prn, sat);
    const double* rx = gps_.ReceiverEcef();
    double lat = 0.0, lon = 0.0, height = 0.0;
    EcefToLla(rx, &lat, &lon, &height);
    // Fixed over the Earth: the flight time turns nothing.
    const double d[3] = {sat[0] - rx[0], sat[1] - rx[1], sat[2] - rx[2]};
    const double range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double los[3] = {d[0] / range, d[1] / range, d[2] / range};
    const double la = lat * kPi / 180.0;
    const double lo = lon * kPi / 180.0;
    const double east = -std::sin(lo) * los[0] + std::cos(lo) * los[1];
    const double north = -std::sin(la) * std::cos(lo) * los[0] -
                         std::sin(la) * std::sin(lo) * los[1] + std::cos(la) * los[2];
    const double up = std::cos(la) * std::cos(lo) * los[0] + std::cos(la) * std::sin(lo) * los[1] +
                      std::sin(la) * los[2];
    SbasView v;
    v.prn = prn;
    v.elevationDeg = std::asin(up) * 180.0 / kPi;
    v.azimuthDeg = std::atan2(east, north) * 180.0 / kPi;
    if (v.azimuthDeg < 0.0) {
        v.azimuthDeg += 360.0;
    }
    v.rangeM = range;
    double iono = 0.0;
    if (gps_.Nav().hasIono) {
        iono = gps_.IonosphereScale() *
               SatModel::IonoDelayM(gps_.Nav().ionAlpha, gps_.Nav().ionBeta, lat, lon,
                                    v.azimuthDeg, v.elevationDeg, receiveTime.towS);
    }
    v.pseudorangeM = range + iono + SatModel::TropoDelayM(v.elevationDeg, height);
    v.dopplerHz = 0.0;
    v.transmitTime = receiveTime.Plus(-(v.pseudorangeM / SatModel::kSpeedOfLight));
    const double ms = v.transmitTime.towS * 1000.0;
    v.codePhaseChips = (ms - std::floor(ms)) * SatModel::kChipsPerMs;
    v.symbolPhaseMs = std::fmod(ms, kSymbolMs);
    v.messagePhaseMs = std::fmod(ms, 1000.0);
    v.cn0DbHz = SatModel::Cn0ForElevation(v.elevationDeg);
    *out = v;
    return true;
}

SbasType SbasModel::TypeAt(uint64_t second) {
    return kCycle[second % kCycleLength];
}

SbasType SbasModel::SentTypeAt(uint64_t second) const {
    const SbasType type = TypeAt(second);
    return operational_ && type == SbasType::kDoNotUse ? SbasType::kFastCorrections2 : type;
}

void SbasModel::Data(uint8_t prn, SbasType type, uint64_t second,
                     std::vector<uint8_t>* bits) const {
    // The GPS satellites the sky has an ephemeris of, in PRN order: the
    // mask and the fast corrections' slots.
    std::vector<uint8_t> masked;
    for (uint8_t p = 1; p <= 32; ++p) {
        for (const RinexEph& e : gps_.Nav().ephs) {
            if (e.prn == p) {
                masked.push_back(p);
                break;
            }
        }
    }
    const size_t start = bits->size();
    switch (type) {
        case SbasType::kDoNotUse:
            Put(bits, 0, kDataBits);
            break;
        case SbasType::kPrnMask: {
            for (uint32_t slot = 1; slot <= 210; ++slot) {
                bool in = false;
                for (uint8_t p : masked) {
                    in = in || p == slot;
                }
                Put(bits, in ? 1 : 0, 1);
            }
            Put(bits, 0, 2);  // IODP
            break;
        }
        case SbasType::kFastCorrections2:
        case SbasType::kFastCorrections3:
        case SbasType::kFastCorrections4:
        case SbasType::kFastCorrections5: {
            const size_t first = (static_cast<size_t>(type) - 2) * 13;
            Put(bits, static_cast<int64_t>(second % 3), 2);  // IODF
            Put(bits, 0, 2);                                 // IODP
            for (size_t i = 0; i < 13; ++i) {
                Put(bits, 0, 12);
            }
            for (size_t i = 0; i < 13; ++i) {
                Put(bits, first + i < masked.size() ? kUdrei : kUdreiNotMonitored, 4);
            }
            break;
        }
        case SbasType::kGeoNavigation: {
            double pos[3];
            Position(prn, pos);
            Put(bits, 0, 8);                                                       // IODN
            Put(bits, static_cast<int64_t>(std::fmod(second, 86400.0) / 16), 13);  // t0
            Put(bits, 2, 4);                                                       // URA
            Put(bits, Scaled(pos[0], 0.08) & 0x3FFFFFFF, 30);
            Put(bits, Scaled(pos[1], 0.08) & 0x3FFFFFFF, 30);
            Put(bits, Scaled(pos[2], 0.4) & 0x1FFFFFF, 25);
            Put(bits, 0, 17 + 17 + 18 + 10 + 10 + 10 + 12 + 8);
            break;
        }
        case SbasType::kIgpMask: {
            const uint32_t band = kGridBands[(second / kCycleLength) % 2];
            const std::vector<Igp> all = BandIgps(band);
            Put(bits, 2, 4);  // bands broadcast
            Put(bits, band, 4);
            Put(bits, 0, 2);  // IODI
            for (uint32_t i = 0; i < kMaskBits; ++i) {
                Put(bits, i < all.size() && InGrid(all[i]) ? 1 : 0, 1);
            }
            Put(bits, 0, 1);
            break;
        }
        case SbasType::kIonoDelays: {
            uint32_t band = 0;
            uint32_t block = 0;
            DelayBlockOfCycle(second / kCycleLength, &band, &block);
            const std::vector<Igp> igps = BroadcastIgps(band);
            const double towS = std::fmod(static_cast<double>(second), 604800.0);
            Put(bits, band, 4);
            Put(bits, block, 4);
            for (uint32_t i = 0; i < kIgpsPerBlock; ++i) {
                const size_t at = block * kIgpsPerBlock + i;
                if (at >= igps.size()) {
                    Put(bits, 0, 9);
                    Put(bits, 15, 4);  // not monitored
                    continue;
                }
                const double delayM = gps_.VerticalIonoDelayM(igps[at].latDeg, igps[at].lonDeg, towS);
                Put(bits, std::min<int64_t>(Scaled(delayM, 0.125), kMaxDelayValue), 9);
                Put(bits, kGivei, 4);
            }
            Put(bits, 0, 2);  // IODI
            Put(bits, 0, 7);
            break;
        }
    }
    bits->resize(start + kDataBits, 0);
}

std::vector<uint8_t> SbasModel::Message(uint8_t prn, uint64_t second) const {
    std::vector<uint8_t> bits;
    bits.reserve(kMessageBits);
    Put(&bits, kPreambles[second % 3], 8);
    const SbasType type = SentTypeAt(second);
    Put(&bits, static_cast<uint8_t>(type), 6);
    Data(prn, type, second, &bits);
    Put(&bits, SbasCrc24q(bits, bits.size()), 24);
    return bits;
}

std::vector<uint8_t> SbasModel::Symbols(uint8_t prn, uint64_t fromSecond, uint32_t count) const {
    SbasEncoder encoder;
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> s = encoder.Encode(Message(prn, fromSecond + i));
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

}  // namespace testsupport
