/*
 * Translates between the RRLP structures and the plain records that the positioning engine works
 * with. Outgoing positions, measurements and assistance requests become RRLP fields or octets,
 * while decoded assistance is copied into records with fixed-size arrays. Positions travel as GAD
 * shapes, which EncodeGad writes and DecodeGad reads. Assistance values keep the integer scaling
 * they arrive with; only their types are narrowed. No state is kept between calls, and the methods
 * that copy assistance lists clear the target first and drop entries beyond its capacity.
 */
#include "supl/engine/LxRrlpConv.h"

#include <cmath>

namespace velmora {

using namespace rrlp;

// Reads n octets with the most significant first, so 0x12, 0x34, 0x56 gives 0x123456. Up to four
// octets fit the result. Indexing is unchecked, so the caller must have verified the length.
static uint32_t be(const std::vector<uint8_t>& g, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        v = v << 8 | g[at + i];
    }
    return v;
}

// Resets out before any check, so a string that is too short or has an unsupported shape leaves a
// default record with no uncertainty, confidence or altitude taken from the input. No error is
// returned.
void LxRrlpConv::DecodeGad(const std::vector<uint8_t>& g, LxSuplPosition& out) {
    out = LxSuplPosition{};
    if (g.size() < 7) {
        return;
    }
    // The shape code is in the upper four bits of the first octet. The table gives the octets each
    // shape needs, and 0 marks a shape that is not handled. Checking the full size here lets the
    // cases below index without further tests.
    int shape = g[0] >> 4;
    static const size_t kSizes[16] = {7, 8, 0, 11, 0, 0, 0, 0, 9, 14};
    if (shape > 9 || kSizes[shape] == 0 || g.size() < kSizes[shape]) {
        return;
    }
    uint32_t lat = be(g, 1, 3);
    // Latitude is sign and magnitude: 23 bits cover 90 degrees and the top bit means south. For
    // example 0x400000 gives 45 degrees and 0xC00000 gives -45.
    double latitude = (lat & 0x7FFFFF) * 90.0 / 8388608.0;
    if (lat & 0x800000) {
        latitude = -latitude;
    }
    // Longitude is 24-bit two's complement. Shifting up by 8 puts its sign bit at the top of the
    // 32-bit word, and the shift back copies the sign down: 0xC00000 becomes -4194304, which is
    // -90 degrees.
    int32_t lon = static_cast<int32_t>(be(g, 4, 3) << 8) >> 8;
    double longitude = lon * 360.0 / 16777216.0;
    // Altitude uses its top bit for depth and the other 15 bits for the magnitude, so 0x8064 gives
    // -100.
    auto altitude = [&](size_t at) {
        int v = static_cast<int>(be(g, at, 2) & 0x7FFF);
        return static_cast<int16_t>((g[at] & 0x80) ? -v : v);
    };
    switch (shape) {
        case 0:
            break;
        case 1:
            out.flags = LxSuplPosition::kUncertainty;
            // A circle has a single radius, so both axes get the same value. Shape 1 carries no
            // confidence, and that flag stays clear.
            out.uncertaintySemiMajor = out.uncertaintySemiMinor = g[7] & 0x7F;
            break;
        case 3:
            out.flags = LxSuplPosition::kUncertainty | LxSuplPosition::kConfidence;
            out.uncertaintySemiMajor = g[7] & 0x7F;
            out.uncertaintySemiMinor = g[8] & 0x7F;
            out.orientationMajorAxis = g[9];
            out.confidence = g[10] & 0x7F;
            break;
        case 8:
            out.flags = LxSuplPosition::kAltitude;
            out.altitude = altitude(7);
            break;
        case 9:
            out.flags = LxSuplPosition::kUncertainty | LxSuplPosition::kConfidence |
                        LxSuplPosition::kAltitude;
            out.altitude = altitude(7);
            out.uncertaintySemiMajor = g[9] & 0x7F;
            out.uncertaintySemiMinor = g[10] & 0x7F;
            out.orientationMajorAxis = g[11];
            out.uncertaintyAltitude = g[12] & 0x7F;
            // Bit 0 marks the altitude uncertainty as given. EncodeGad tests the same bit and
            // derives a value when it is clear.
            out.altitudeFlags = 1;
            out.confidence = g[13] & 0x7F;
            break;
    }
    out.latitude = latitude;
    out.longitude = longitude;
}

// Writes 14, 11 or 7 octets depending on the flags, matching the sizes DecodeGad expects for
// shapes 9, 3 and 0.
std::vector<uint8_t> LxRrlpConv::EncodeGad(const LxSuplPosition& p) {
    uint32_t n = static_cast<uint32_t>(std::lround(std::fabs(p.latitude) * 8388608.0 / 90.0));
    // 90 degrees scales to 8388608, one more than 23 bits hold. Without the limit it would run
    // into the sign bit and read back as zero latitude in the south.
    if (n > 8388607u) {
        n = 8388607u;
    }
    if (p.latitude < 0) {
        n |= 0x800000u;
    }
    // The mask keeps the low 24 bits, which is the two's complement form DecodeGad extends again.
    // 180 degrees becomes 0x800000 and reads back as -180, the same meridian.
    uint32_t lon =
        static_cast<uint32_t>(static_cast<int32_t>(p.longitude * 16777216.0 / 360.0 + 0.5)) &
        0xFFFFFFu;
    bool uncertainty = (p.flags & LxSuplPosition::kUncertainty) != 0;
    bool altitude = (p.flags & LxSuplPosition::kAltitude) != 0;
    // The shapes with uncertainty have a mandatory confidence octet, so 67 is sent when the record
    // gives none.
    uint8_t confidence = (p.flags & LxSuplPosition::kConfidence) ? p.confidence : 67;
    std::vector<uint8_t> g;
    // The shape follows the flags: both give 9, uncertainty alone gives 3, and anything else gives
    // a bare point. Altitude is thus written only together with an uncertainty.
    g.push_back(uncertainty && altitude ? 0x90 : uncertainty ? 0x30 : 0x00);
    g.push_back(static_cast<uint8_t>(n >> 16));
    g.push_back(static_cast<uint8_t>(n >> 8));
    g.push_back(static_cast<uint8_t>(n));
    g.push_back(static_cast<uint8_t>(lon >> 16));
    g.push_back(static_cast<uint8_t>(lon >> 8));
    g.push_back(static_cast<uint8_t>(lon));
    if (uncertainty && altitude) {
        int magnitude = std::abs(static_cast<int>(p.altitude));
        // Bit 15 holds the direction, so a magnitude of 32768, possible for the lowest 16-bit
        // altitude, has to be limited to 32767. Widening to int first keeps abs from overflowing.
        if (magnitude > 0x7FFF) {
            magnitude = 0x7FFF;
        }
        g.push_back(static_cast<uint8_t>((p.altitude < 0 ? 0x80 : 0) | (magnitude >> 8)));
        g.push_back(static_cast<uint8_t>(magnitude));
        g.push_back(p.uncertaintySemiMajor);
        g.push_back(p.uncertaintySemiMinor);
        g.push_back(p.orientationMajorAxis);
        uint8_t altUnc = p.uncertaintyAltitude;
        if (!(p.altitudeFlags & 1)) {
            // Derived from the horizontal radius: half as much again, in the altitude code.
            double k = p.uncertaintySemiMajor;
            long code =
                std::lround(std::log(1.5 * (std::pow(1.025, k) - 1.0) + 1.0) / std::log(1.025));
            // The result must fit in 7 bits. A radius code of 0 gives 0, while 127 would come out
            // at 143 and is cut to 127.
            altUnc = static_cast<uint8_t>(code < 0 ? 0 : code > 127 ? 127 : code);
        }
        g.push_back(altUnc);
        g.push_back(confidence);
    } else if (uncertainty) {
        g.push_back(p.uncertaintySemiMajor);
        g.push_back(p.uncertaintySemiMinor);
        g.push_back(p.orientationMajorAxis);
        g.push_back(confidence);
    }
    return g;
}

// The time of week is copied only when bit 0 of the flags is set; otherwise the field stays as the
// reset left it. The position always goes out, encoded by EncodeGad.
void LxRrlpConv::ToLocationInfo(const LxSuplLocationInfo& r, LocationInfo& out) {
    out = LocationInfo{};
    out.refFrame = r.refFrame;
    if (r.flags & 1) {
        out.gpsTOW = static_cast<int>(r.gpsTOW);
    }
    out.fixType = static_cast<int>(r.fixType);
    out.posEstimate = EncodeGad(r.position);
}

// Does not reset out, so other parts the caller has filled survive. At most three sets of 16
// satellites are taken and larger counts are cut. With no sets, an empty measurement list is still
// attached.
void LxRrlpConv::ToMeasureInfo(const LxSuplGpsMeasurements& r, MsrPositionRsp& out) {
    GPSMeasureInfo info;
    for (size_t s = 0; s < r.setCount && s < 3; ++s) {
        const auto& set = r.sets[s];
        GPSMsrSetElement e;
        // Bit 0 says that the set has its own reference frame; the frame's upper part is signalled
        // by bit 1 and handled after the loop.
        if (set.flags & 1) {
            e.refFrame = set.refFrame;
        }
        e.gpsTOW = static_cast<int>(set.gpsTOW);
        for (size_t k = 0; k < set.satCount && k < 16; ++k) {
            const auto& sat = set.sats[k];
            GPSMsrElement m;
            m.satelliteID = sat.satelliteID;
            m.cNo = sat.cNo;
            m.doppler = sat.doppler;
            m.wholeChips = sat.wholeChips;
            m.fracChips = sat.fracChips;
            // The mask limits the indicator to 0 to 3 before the cast, so a stray upper bit cannot
            // yield a value beyond the enumeration.
            m.mpathIndic = static_cast<MpathIndic>(sat.mpathIndic & 3);
            m.pseuRangeRMSErr = static_cast<int>(sat.pseuRangeRMSErr);
            e.gpsMsrList.push_back(m);
        }
        info.gpsMsrSetList.push_back(std::move(e));
    }
    out.gpsMeasureInfo = std::move(info);
    // The upper part of the frame number goes into the Rel-98 extension, once for the whole
    // response, so only the first set is consulted. The count is tested first, so an unused set is
    // not read.
    if (r.setCount > 0 && (r.sets[0].flags & 2)) {
        Rel98MsrPositionRspExtension ext;
        GPSTimeAssistanceMeasurements t;
        t.referenceFrameMSB = r.sets[0].referenceFrameMSB;
        ext.timeAssistanceMeasurements = t;
        out.rel98MsrPositionRspExtension = ext;
    }
}

// Builds the octets of an assistance request: two octets of request bits, the second zero here,
// then navigation model details if that model is requested and its data is present. Otherwise the
// result is two octets long.
std::vector<uint8_t> LxRrlpConv::ToAdditionalAssistance(const LxSuplRequestedAssist& r) {
    uint8_t first = 0;
    first |= r.almanacRequested ? 0x01 : 0;
    first |= r.utcModelRequested ? 0x02 : 0;
    first |= r.ionosphericModelRequested ? 0x04 : 0;
    first |= r.navigationModelRequested ? 0x08 : 0;
    first |= r.dgpsCorrectionsRequested ? 0x10 : 0;
    first |= r.referenceLocationRequested ? 0x20 : 0;
    first |= r.referenceTimeRequested ? 0x40 : 0;
    first |= r.acquisitionAssistanceRequested ? 0x80 : 0;
    std::vector<uint8_t> out{first, 0};
    if (r.navigationModelRequested && (r.flags & LxSuplRequestedAssist::kNavigationModelData)) {
        const auto& n = r.navigationModelData;
        // The week is split over two octets: its bits 9 and 8 go to the top of the first and the
        // low eight bits form the second. Week 600, or 0x258, becomes 0x80, 0x58.
        out.push_back(static_cast<uint8_t>((n.gpsWeek >> 8 & 0x03) << 6));
        out.push_back(static_cast<uint8_t>(n.gpsWeek));
        out.push_back(n.gpsToe);
        // Two 4-bit values share this octet, nSAT in the upper half: 5 and 2 give 0x52. nSAT is
        // taken from the record, not counted from the pairs written below.
        out.push_back(static_cast<uint8_t>((n.nSAT & 0x0F) << 4 | (n.toeLimit & 0x0F)));
        if (n.satInfoPresent) {
            // The octets are bounded at 40: room for 17 satellites after the header.
            for (size_t i = 0; i < n.satCount && out.size() + 2 <= 40; ++i) {
                out.push_back(n.sats[i].satId & 0x3F);
                out.push_back(n.sats[i].iODE);
            }
        }
    }
    return out;
}

// The GSM time and the TOW assistance are optional, each with its own present marker. The reset
// clears those markers for absent parts, so a reused record does not keep old data.
void LxRrlpConv::FromReferenceTime(const ReferenceTime& in, LxSuplReferenceTime& out) {
    out = LxSuplReferenceTime{};
    out.gpsTOW = static_cast<uint32_t>(in.gpsTOW23b);
    out.gpsWeek = static_cast<uint16_t>(in.gpsWeek);
    if (in.gsmTime) {
        out.gsmTimePresent = 1;
        out.bcchCarrier = static_cast<uint16_t>(in.gsmTime->bcchCarrier);
        out.bsic = static_cast<uint8_t>(in.gsmTime->bsic);
        out.frameNumber = static_cast<uint32_t>(in.gsmTime->frameNumber);
        out.timeSlot = static_cast<uint8_t>(in.gsmTime->timeSlot);
        out.bitNumber = static_cast<uint8_t>(in.gsmTime->bitNumber);
    }
    if (in.gpsTowAssist) {
        // Set as soon as the list is present, even if it is empty, so readers have to consult the
        // count too. Entries after the twelfth are dropped.
        out.towAssistPresent = 1;
        for (const auto& t : *in.gpsTowAssist) {
            if (out.towAssistCount >= 12) {
                break;
            }
            out.towAssist[out.towAssistCount++] = {
                static_cast<uint8_t>(t.satelliteID), static_cast<uint16_t>(t.tlmWord),
                static_cast<uint8_t>(t.antiSpoof), static_cast<uint8_t>(t.alert),
                static_cast<uint8_t>(t.tlmRsvdBits)};
        }
    }
}

void LxRrlpConv::FromIonosphericModel(const IonosphericModel& in, LxSuplIonosphericModel& out) {
    // The cast is spelled out because brace initialisation does not accept an int variable
    // narrowed to int8_t. The values follow the member order of the record, alfa before beta.
    auto s8 = [](int v) { return static_cast<int8_t>(v); };
    out = {s8(in.alfa0), s8(in.alfa1), s8(in.alfa2), s8(in.alfa3),
           s8(in.beta0), s8(in.beta1), s8(in.beta2), s8(in.beta3)};
}

// Writes the eight fields singly and does not reset the record first. The two polynomial terms
// keep their full width, while the rest are narrowed to 8 bits.
void LxRrlpConv::FromUtcModel(const UTCModel& in, LxSuplUtcModel& out) {
    out.utcA1 = in.utcA1;
    out.utcA0 = in.utcA0;
    out.utcTot = static_cast<uint8_t>(in.utcTot);
    out.utcWNt = static_cast<uint8_t>(in.utcWNt);
    out.utcDeltaTls = static_cast<int8_t>(in.utcDeltaTls);
    out.utcWNlsf = static_cast<uint8_t>(in.utcWNlsf);
    out.utcDN = static_cast<int8_t>(in.utcDN);
    out.utcDeltaTlsf = static_cast<int8_t>(in.utcDeltaTlsf);
}

// Shorthand for the narrowing casts below. It does no range check: a value too large for T loses
// its upper bits, so 300 as uint8_t becomes 44.
template <typename T>
static T n(int v) {
    return static_cast<T>(v);
}

void LxRrlpConv::FromDgpsCorrections(const DGPSCorrections& in, LxSuplDgpsCorrections& out) {
    out = LxSuplDgpsCorrections{};
    out.gpsTOW = n<uint32_t>(in.gpsTOW);
    out.status = n<uint8_t>(in.status);
    for (const SatElement& e : in.satList) {
        // Further satellites are dropped once the array is full, so the index below stays within
        // the 16 entries.
        if (out.count >= 16) {
            break;
        }
        // The braces fill the record by position, so this order has to follow the member order of
        // the satellite record; two swapped members of like type would still compile.
        out.sats[out.count++] = {n<uint8_t>(e.satelliteID),
                                 n<uint8_t>(e.iode),
                                 n<uint8_t>(e.udre),
                                 n<int16_t>(e.pseudoRangeCor),
                                 n<int8_t>(e.rangeRateCor),
                                 n<int8_t>(e.deltaPseudoRangeCor2),
                                 n<int8_t>(e.deltaRangeRateCor2),
                                 n<int8_t>(e.deltaPseudoRangeCor3),
                                 n<int8_t>(e.deltaRangeRateCor3)};
    }
}

// Copies the raw broadcast integers without scaling. Signed and unsigned targets matter here,
// since the same bits in the wrong type would turn a negative correction into a large positive
// one.
static void copyEphemeris(const UncompressedEphemeris& e, LxSuplEphemeris& o) {
    o.ephemCodeOnL2 = n<uint8_t>(e.ephemCodeOnL2);
    o.ephemURA = n<uint8_t>(e.ephemURA);
    o.ephemSVhealth = n<uint8_t>(e.ephemSVhealth);
    o.ephemIODC = n<uint16_t>(e.ephemIODC);
    o.ephemL2Pflag = n<uint8_t>(e.ephemL2Pflag);
    o.reserved1 = n<uint32_t>(e.ephemSF1Rsvd.reserved1);
    o.reserved2 = n<uint32_t>(e.ephemSF1Rsvd.reserved2);
    o.reserved3 = n<uint32_t>(e.ephemSF1Rsvd.reserved3);
    o.reserved4 = n<uint16_t>(e.ephemSF1Rsvd.reserved4);
    o.ephemTgd = n<int8_t>(e.ephemTgd);
    o.ephemToc = n<uint16_t>(e.ephemToc);
    o.ephemAF2 = n<int8_t>(e.ephemAF2);
    o.ephemAF1 = n<int16_t>(e.ephemAF1);
    o.ephemAF0 = e.ephemAF0;
    o.ephemCrs = n<int16_t>(e.ephemCrs);
    o.ephemDeltaN = n<int16_t>(e.ephemDeltaN);
    o.ephemM0 = e.ephemM0;
    o.ephemCuc = n<int16_t>(e.ephemCuc);
    o.ephemE = e.ephemE;
    o.ephemCus = n<int16_t>(e.ephemCus);
    o.ephemAPowerHalf = e.ephemAPowerHalf;
    o.ephemToe = n<uint16_t>(e.ephemToe);
    o.ephemFitFlag = n<uint8_t>(e.ephemFitFlag);
    o.ephemAODA = n<uint8_t>(e.ephemAODA);
    o.ephemCic = n<int16_t>(e.ephemCic);
    o.ephemOmegaA0 = e.ephemOmegaA0;
    o.ephemCis = n<int16_t>(e.ephemCis);
    o.ephemI0 = e.ephemI0;
    o.ephemCrc = n<int16_t>(e.ephemCrc);
    o.ephemW = e.ephemW;
    o.ephemOmegaADot = e.ephemOmegaADot;
    o.ephemIDot = n<int16_t>(e.ephemIDot);
}

// Satellites are kept in the order received, at most 16. The status tells the engine whether an
// ephemeris came with the entry: 1 and 3 have one, 2 and 0 do not.
void LxRrlpConv::FromNavigationModel(const NavigationModel& in, LxSuplNavigationModel& out) {
    out = LxSuplNavigationModel{};
    for (const NavModelElement& e : in.navModelList) {
        if (out.count >= 16) {
            break;
        }
        LxSuplNavigationModel::Sat& sat = out.sats[out.count++];
        sat.satelliteID = n<uint32_t>(e.satelliteID);
        switch (e.satStatus.kind) {
            case SatStatus::Kind::newSatelliteAndModelUC:
                sat.satStatus = 1;
                copyEphemeris(e.satStatus.ephemeris, sat.ephemeris);
                break;
            case SatStatus::Kind::oldSatelliteAndModel:
                // The satellite keeps the model already held, so there is nothing to copy and the
                // ephemeris stays as the reset left it.
                sat.satStatus = 2;
                break;
            case SatStatus::Kind::newNaviModelUC:
                sat.satStatus = 3;
                copyEphemeris(e.satStatus.ephemeris, sat.ephemeris);
                break;
            default:
                // A status not listed above still takes up an entry, marked 0, so the satellite is
                // recorded without an ephemeris.
                sat.satStatus = 0;
                break;
        }
    }
}

// Holds up to 64 satellites, and the one week number applies to the whole list. The braces below
// depend on the member order of the record.
void LxRrlpConv::FromAlmanac(const Almanac& in, LxSuplAlmanac& out) {
    out = LxSuplAlmanac{};
    out.alamanacWNa = n<uint32_t>(in.alamanacWNa);
    for (const AlmanacElement& e : in.almanacList) {
        if (out.count >= 64) {
            break;
        }
        out.sats[out.count++] = {n<uint8_t>(e.satelliteID),
                                 n<uint16_t>(e.almanacE),
                                 n<uint8_t>(e.alamanacToa),
                                 n<int16_t>(e.almanacKsii),
                                 n<int16_t>(e.almanacOmegaDot),
                                 n<uint8_t>(e.almanacSVhealth),
                                 n<uint32_t>(e.almanacAPowerHalf),
                                 e.almanacOmega0,
                                 e.almanacW,
                                 e.almanacM0,
                                 n<int16_t>(e.almanacAF0),
                                 n<int16_t>(e.almanacAF1)};
    }
}

// Optional parts are marked in two ways: the GSM time has its own present field, while each
// satellite uses flag bits.
void LxRrlpConv::FromAcquisAssist(const AcquisAssist& in, LxSuplAcquisitionAssist& out) {
    out = LxSuplAcquisitionAssist{};
    out.gpsTOW = n<uint32_t>(in.timeRelation.gpsTOW);
    if (in.timeRelation.gsmTime) {
        const GSMTime& t = *in.timeRelation.gsmTime;
        out.gsmTimePresent = 1;
        out.bcchCarrier = n<uint16_t>(t.bcchCarrier);
        out.bsic = n<uint8_t>(t.bsic);
        out.frameNumber = n<uint32_t>(t.frameNumber);
        out.timeSlot = n<uint8_t>(t.timeSlot);
        out.bitNumber = n<uint8_t>(t.bitNumber);
    }
    for (const AcquisElement& e : in.acquisList) {
        if (out.count >= 16) {
            break;
        }
        LxSuplAcquisitionAssist::Sat& s = out.sats[out.count++];
        s.svid = n<uint8_t>(e.svid);
        s.doppler0 = n<int16_t>(e.doppler0);
        if (e.addionalDoppler) {
            // Bit 0 announces the additional Doppler pair and bit 1 further down announces the
            // angles. Both are or-ed in, which relies on the reset at the top having cleared the
            // flags. An entry with both ends up with 3.
            s.flags |= 1;
            s.doppler1 = n<uint8_t>(e.addionalDoppler->doppler1);
            s.dopplerUncertainty = n<uint8_t>(e.addionalDoppler->dopplerUncertainty);
        }
        s.codePhase = n<uint16_t>(e.codePhase);
        s.intCodePhase = n<uint8_t>(e.intCodePhase);
        s.gpsBitNumber = n<uint8_t>(e.gpsBitNumber);
        s.codePhaseSearchWindow = n<uint32_t>(e.codePhaseSearchWindow);
        if (e.addionalAngle) {
            s.flags |= 2;
            s.azimuth = n<uint8_t>(e.addionalAngle->azimuth);
            s.elevation = n<uint8_t>(e.addionalAngle->elevation);
        }
    }
}

}  // namespace velmora
