/*
 * Converts RRLP messages to and from unaligned PER with a single set of templates. Each code(io,
 * value) lays out one type; with an encoder as Io the value is read, with a decoder it is filled
 * in. Control enters at encodeRrlpPdu or decodeRrlpPdu and goes through PDU and RRLPComponent down
 * into the nested types. PER carries no tags, so the order of the calls is the wire format:
 * extension bit, presence bits, root fields, extension additions. Position and error state live in
 * io, and the two entry points ask for the error at the end.
 */
#include "supl/asn/RrlpCodec.h"

#include <tuple>
#include <type_traits>

#include "platform/uper/UperCodec.h"
#include "platform/uper/UperDecoder.h"
#include "platform/uper/UperEncoder.h"

namespace velmora::rrlp {

using uper::ExtensionAdditions;
using uper::UperDecoder;
using uper::UperEncoder;
using uper::UperError;

// An overloaded template such as code cannot be passed as an argument by name, so this lambda
// wraps it for sequenceOf and addition. The overload is looked up when the lambda is instantiated,
// which lets it find element types whose code is defined further down.
constexpr auto kEach = [](auto& io, auto& value) { code(io, value); };

// The extension additions of a sequence that this build does not model: none
// are sent, and those received are skipped.
template <class Io>
void skipAdditions(Io& io, bool extension) {
    // The 0 says that no addition is known. Call this after the last root field, because the
    // additions follow the root on the wire; skipping them earlier would consume root bits.
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Codes the extension bit of a type without modelled additions. When encoding, false is written;
// when decoding, the received bit replaces it. The result is true if additions do follow, and the
// caller has to keep it until the root fields are done and then hand it to skipAdditions.
template <class Io>
bool noAdditions(Io& io) {
    bool extension = false;
    io.extensionBit(extension);
    return extension;
}

// The shape is carried as opaque octets and not interpreted here. A size of 1 to 20 takes a 5-bit
// count starting at 1, so 7 octets are announced as 6.
template <class Io>
void codeGeographical(Io& io, ExtGeographicalInformation& v) {
    io.octetString(v, 1, 20);
}

// Equal bounds make the size fixed, and PER then writes no length: with bits = 2 exactly two bits
// go on the wire. A variable bit string calls io.bitString directly with two different bounds.
template <class Io>
void codeBits(Io& io, BitString& v, size_t bits) {
    io.bitString(v, bits, bits);
}

// ---------------------------------------------------------------- common

template <class Io>
void code(Io& io, PrivateExtension& v) {
    // The presence bit comes first although extType is coded last, since PER collects the presence
    // bits of a sequence in front of its fields.
    io.optional(v.extType);
    // With no upper bound the length is written as a general PER length and not as a fixed-width
    // count.
    io.octetString(v.extId, 0, uper::kUnbounded);  // OBJECT IDENTIFIER contents octets
    if (v.extType) {
        // An open type has its own length, so the content can be carried as bytes without knowing
        // its type.
        io.openTypeBytes(*v.extType);
    }
}

template <class Io>
void code(Io& io, ExtensionContainer& v) {
    const bool extension = noAdditions(io);
    io.optional(v.privateExtensionList);
    // A plain flag: the element has no modelled content, so its presence is all there is to keep.
    io.presence(v.pcsExtensions);
    if (v.privateExtensionList) {
        uper::sequenceOf(io, *v.privateExtensionList, 1, 10, kEach);
    }
    if (v.pcsExtensions) {
        // This element is itself an extensible sequence with no root fields. The inner call takes
        // its extension bit first, then the outer one skips what the bit announced.
        skipAdditions(io, noAdditions(io));
    }
    // Uses the bit read at the very start. The additions of the container come after the whole
    // root, pcsExtensions included.
    skipAdditions(io, extension);
}

// 0 to 63 takes 6 bits and 0 to 262143 takes 18, so the reference is always 24 bits long.
template <class Io>
void code(Io& io, ExtendedReference& v) {
    io.integer(v.smlcCode, 0, 63);
    io.integer(v.transactionID, 0, 262143);
}

// ---------------------------------------------------------------- E-OTD

template <class Io>
void code(Io& io, ReferenceAssistData& v) {
    io.optional(v.btsPosition);
    io.integer(v.bcchCarrier, 0, 1023);
    io.integer(v.bsic, 0, 63);
    // Two values and no extension marker: a single bit.
    io.enumerated(v.timeSlotScheme, 2, false);
    if (v.btsPosition) {
        codeGeographical(io, *v.btsPosition);
    }
}

// referenceWGS84 is a nested sequence written inline. Its presence bit therefore follows fineRTD
// instead of leading the whole type. The range of -200000 to 200000 has 400001 values and takes 19
// bits; the value is sent as its distance from the lower bound, so 0 goes out as 200000.
template <class Io>
void code(Io& io, CalcAssistanceBTS& v) {
    io.integer(v.fineRTD, 0, 255);
    io.optional(v.referenceWGS84.relativeAlt);
    io.integer(v.referenceWGS84.relativeNorth, -200000, 200000);
    io.integer(v.referenceWGS84.relativeEast, -200000, 200000);
    if (v.referenceWGS84.relativeAlt) {
        io.integer(*v.referenceWGS84.relativeAlt, -4000, 4000);
    }
}

// 0 to 51 needs 6 bits and 0 to 1250 needs 11, so both fields have bit patterns left over that lie
// outside the allowed range.
template <class Io>
void code(Io& io, MsrAssistBTS& v) {
    io.optional(v.calcAssistanceBTS);
    io.integer(v.bcchCarrier, 0, 1023);
    io.integer(v.bsic, 0, 63);
    io.integer(v.multiFrameOffset, 0, 51);
    io.enumerated(v.timeSlotScheme, 2, false);
    io.integer(v.roughRTD, 0, 1250);
    if (v.calcAssistanceBTS) {
        code(io, *v.calcAssistanceBTS);
    }
}

template <class Io>
void code(Io& io, SystemInfoAssistBTS& v) {
    // A choice of two where index 0 means not present and has no content. It is kept as a flag,
    // translated to an index for the wire and back again below.
    size_t index = v.present ? 1 : 0;
    io.choiceIndex(index, 2);
    v.present = index == 1;
    // Leaving early matters in both directions: after index 0 the next element of the list begins
    // at once.
    if (!v.present) {
        return;
    }
    auto& d = v.data;
    io.optional(d.calcAssistanceBTS);
    io.integer(d.bsic, 0, 63);
    io.integer(d.multiFrameOffset, 0, 51);
    io.enumerated(d.timeSlotScheme, 2, false);
    io.integer(d.roughRTD, 0, 1250);
    if (d.calcAssistanceBTS) {
        code(io, *d.calcAssistanceBTS);
    }
}

template <class Io>
void code(Io& io, BSICAndCarrier& v) {
    io.integer(v.carrier, 0, 1023);
    io.integer(v.bsic, 0, 63);
}

// Two 16-bit values with the area code first. Both are plain integers, so swapping the lines would
// still compile and quietly exchange them on the wire.
template <class Io>
void code(Io& io, CellIDAndLAC& v) {
    io.integer(v.referenceLAC, 0, 65535);
    io.integer(v.referenceCI, 0, 65535);
}

// The kind doubles as the choice index, so the enumerators must stay in wire order. Six
// alternatives take 3 bits, which leaves 6 and 7 without a meaning. The index is cast back before
// the switch because a decoder learns the kind only from choiceIndex; for an encoder the
// assignment changes nothing.
template <class Io>
void code(Io& io, NeighborIdentity& v) {
    auto index = static_cast<size_t>(v.kind);
    io.choiceIndex(index, 6);
    v.kind = static_cast<NeighborIdentity::Kind>(index);
    switch (v.kind) {
        case NeighborIdentity::Kind::bsicAndCarrier:
            code(io, v.bsicAndCarrier);
            break;
        case NeighborIdentity::Kind::ci:
            io.integer(v.ci, 0, 65535);
            break;
        case NeighborIdentity::Kind::multiFrameCarrier:
            io.integer(v.multiFrameCarrierBcchCarrier, 0, 1023);
            io.integer(v.multiFrameCarrierMultiFrameOffset, 0, 51);
            break;
        case NeighborIdentity::Kind::requestIndex:
            // Ranges that start at 1 are sent minus 1: index 16 goes out as 15 in 4 bits.
            io.integer(v.requestIndex, 1, 16);
            break;
        case NeighborIdentity::Kind::systemInfoIndex:
            io.integer(v.systemInfoIndex, 1, 32);
            break;
        case NeighborIdentity::Kind::ciAndLAC:
            code(io, v.ciAndLAC);
            break;
    }
}

template <class Io>
void code(Io& io, EOTDQuality& v) {
    io.integer(v.nbrOfMeasurements, 0, 7);
    io.integer(v.stdOfEOTD, 0, 31);
}

// The choice in neighborIdentity makes the element vary in length. The fields after it do not: 2
// bits, 3 + 5 bits of quality, and 16 bits for the 40000 values of otdValue.
template <class Io>
void code(Io& io, OTDMeasurementWithID& v) {
    code(io, v.neighborIdentity);
    io.integer(v.nborTimeSlot, 0, 3);
    code(io, v.eotdQuality);
    io.integer(v.otdValue, 0, 39999);
}

// On the wire this is a choice between a measurement with an identity (index 1) and one without
// (index 0). The two differ only in the leading identity, so the remaining fields are shared below
// instead of being repeated for each alternative.
template <class Io>
void code(Io& io, OTDMsrsOfOtherSets& v) {
    size_t index = v.identityPresent ? 1 : 0;
    io.choiceIndex(index, 2);
    v.identityPresent = index == 1;
    if (v.identityPresent) {
        code(io, v.neighborIdentity);
    }
    io.integer(v.nborTimeSlot, 0, 3);
    code(io, v.eotdQuality);
    io.integer(v.otdValue, 0, 39999);
}

template <class Io>
void code(Io& io, TOAMeasurementsOfRef& v) {
    io.integer(v.refQuality, 0, 31);
    io.integer(v.numOfMeasurements, 0, 7);
}

// Three presence bits lead, in the order of the fields they announce. stdResolution is mandatory
// but sits between two optional fields, so the optional blocks cannot be gathered together without
// changing the format.
template <class Io>
void code(Io& io, OTDMsrElementFirst& v) {
    io.optional(v.toaMeasurementsOfRef);
    io.optional(v.taCorrection);
    io.optional(v.otdFirstSetMsrs);
    io.integer(v.refFrameNumber, 0, 42431);
    io.integer(v.referenceTimeSlot, 0, 3);
    if (v.toaMeasurementsOfRef) {
        code(io, *v.toaMeasurementsOfRef);
    }
    io.integer(v.stdResolution, 0, 3);
    if (v.taCorrection) {
        io.integer(*v.taCorrection, 0, 960);
    }
    if (v.otdFirstSetMsrs) {
        // The count of 1 to 10 takes 4 bits and is sent minus 1; an empty list cannot be expressed
        // and has to be sent as an absent one.
        uper::sequenceOf(io, *v.otdFirstSetMsrs, 1, 10, kEach);
    }
}

// Same layout as OTDMsrElementFirst except for the list at the end, whose elements may leave out
// the identity. A change to the common fields has to be made in both.
template <class Io>
void code(Io& io, OTDMsrElementRest& v) {
    io.optional(v.toaMeasurementsOfRef);
    io.optional(v.taCorrection);
    io.optional(v.otdMsrsOfOtherSets);
    io.integer(v.refFrameNumber, 0, 42431);
    io.integer(v.referenceTimeSlot, 0, 3);
    if (v.toaMeasurementsOfRef) {
        code(io, *v.toaMeasurementsOfRef);
    }
    io.integer(v.stdResolution, 0, 3);
    if (v.taCorrection) {
        io.integer(*v.taCorrection, 0, 960);
    }
    if (v.otdMsrsOfOtherSets) {
        uper::sequenceOf(io, *v.otdMsrsOfOtherSets, 1, 10, kEach);
    }
}

// The first set is mandatory and up to two more may follow, so a message holds at most three. The
// count of the rest is a single bit: 0 for one set, 1 for two.
template <class Io>
void code(Io& io, OTDMeasureInfo& v) {
    io.optional(v.otdMsrRestSets);
    code(io, v.otdMsrFirstSets);
    if (v.otdMsrRestSets) {
        uper::sequenceOf(io, *v.otdMsrRestSets, 1, 2, kEach);
    }
}

// nbrOfSets is 2 or 3 and takes one bit, 3 being sent as 1. nbrOfReferenceBTSs has three values
// and takes two bits. The optional relation is announced first and coded last.
template <class Io>
void code(Io& io, MultipleSets& v) {
    io.optional(v.referenceRelation);
    io.integer(v.nbrOfSets, 2, 3);
    io.integer(v.nbrOfReferenceBTSs, 1, 3);
    if (v.referenceRelation) {
        io.enumerated(*v.referenceRelation, 3, false);
    }
}

// Works like NeighborIdentity but has five alternatives instead of six. The two enumerations are
// separate, and a number must not be carried from one to the other, since it need not name the
// same alternative.
template <class Io>
void code(Io& io, ReferenceIdentityType& v) {
    auto index = static_cast<size_t>(v.kind);
    io.choiceIndex(index, 5);
    v.kind = static_cast<ReferenceIdentityType::Kind>(index);
    switch (v.kind) {
        case ReferenceIdentityType::Kind::bsicAndCarrier:
            code(io, v.bsicAndCarrier);
            break;
        case ReferenceIdentityType::Kind::ci:
            io.integer(v.ci, 0, 65535);
            break;
        case ReferenceIdentityType::Kind::requestIndex:
            io.integer(v.requestIndex, 1, 16);
            break;
        case ReferenceIdentityType::Kind::systemInfoIndex:
            io.integer(v.systemInfoIndex, 1, 32);
            break;
        case ReferenceIdentityType::Kind::ciAndLAC:
            code(io, v.ciAndLAC);
            break;
    }
}

// ---------------------------------------------------------------- GPS assistance

template <class Io>
void code(Io& io, GSMTime& v) {
    // The fields take 10, 6, 21, 3 and 8 bits, 48 in total. 0 to 156 has 157 values, so bitNumber
    // needs a full 8 bits.
    io.integer(v.bcchCarrier, 0, 1023);
    io.integer(v.bsic, 0, 63);
    io.integer(v.frameNumber, 0, 2097151);
    io.integer(v.timeSlot, 0, 7);
    io.integer(v.bitNumber, 0, 156);
}

// The widths are 6, 14, 1, 1 and 2, so an element is exactly 24 bits; none of the fields is
// optional.
template <class Io>
void code(Io& io, GPSTOWAssistElement& v) {
    io.integer(v.satelliteID, 0, 63);
    io.integer(v.tlmWord, 0, 16383);
    io.integer(v.antiSpoof, 0, 1);
    io.integer(v.alert, 0, 1);
    io.integer(v.tlmRsvdBits, 0, 3);
}

// The two mandatory numbers stand between the presence bits and the optional parts. 0 to 7559999
// fits in 23 bits, and the week in 10.
template <class Io>
void code(Io& io, ReferenceTime& v) {
    io.optional(v.gsmTime);
    io.optional(v.gpsTowAssist);
    io.integer(v.gpsTOW23b, 0, 7559999);
    io.integer(v.gpsWeek, 0, 1023);
    if (v.gsmTime) {
        code(io, *v.gsmTime);
    }
    if (v.gpsTowAssist) {
        uper::sequenceOf(io, *v.gpsTowAssist, 1, 12, kEach);
    }
}

// The corrections have symmetric ranges: -2047 to 2047 has 4095 values in 12 bits, with -2047 sent
// as 0 and 0 as 2047. This is not two's complement, so the raw bits cannot be read as a signed
// number. An element is 60 bits long.
template <class Io>
void code(Io& io, SatElement& v) {
    io.integer(v.satelliteID, 0, 63);
    io.integer(v.iode, 0, 239);
    io.integer(v.udre, 0, 3);
    io.integer(v.pseudoRangeCor, -2047, 2047);
    io.integer(v.rangeRateCor, -127, 127);
    io.integer(v.deltaPseudoRangeCor2, -127, 127);
    io.integer(v.deltaRangeRateCor2, -7, 7);
    io.integer(v.deltaPseudoRangeCor3, -127, 127);
    io.integer(v.deltaRangeRateCor3, -7, 7);
}

// satList has no presence bit and its count starts at 1, so at least one satellite must be there
// whenever the corrections are sent.
template <class Io>
void code(Io& io, DGPSCorrections& v) {
    io.integer(v.gpsTOW, 0, 604799);
    io.integer(v.status, 0, 7);
    uper::sequenceOf(io, v.satList, 1, 16, kEach);
}

// Nothing in here is optional or variable in size, so an ephemeris is always 544 bits, which is 68
// octets. Ranges and order both belong to the format: widening one range shifts all fields after
// it, and a decoder gets no hint that this has happened.
template <class Io>
void code(Io& io, UncompressedEphemeris& v) {
    io.integer(v.ephemCodeOnL2, 0, 3);
    io.integer(v.ephemURA, 0, 15);
    io.integer(v.ephemSVhealth, 0, 63);
    io.integer(v.ephemIODC, 0, 1023);
    io.integer(v.ephemL2Pflag, 0, 1);
    // The four reserved fields are carried as they are, 23, 24, 24 and 16 bits wide, so a decoded
    // ephemeris can be encoded again without loss.
    io.integer(v.ephemSF1Rsvd.reserved1, 0, 8388607);
    io.integer(v.ephemSF1Rsvd.reserved2, 0, 16777215);
    io.integer(v.ephemSF1Rsvd.reserved3, 0, 16777215);
    io.integer(v.ephemSF1Rsvd.reserved4, 0, 65535);
    io.integer(v.ephemTgd, -128, 127);
    // 37800 values need 16 bits, though only a little more than half of the patterns are in range.
    io.integer(v.ephemToc, 0, 37799);
    io.integer(v.ephemAF2, -128, 127);
    io.integer(v.ephemAF1, -32768, 32767);
    io.integer(v.ephemAF0, -2097152, 2097151);
    io.integer(v.ephemCrs, -32768, 32767);
    io.integer(v.ephemDeltaN, -32768, 32767);
    // The full signed range takes 32 bits and is offset by INT32_MIN, so -1 goes out as 2147483647
    // and not as all ones.
    io.integer(v.ephemM0, INT32_MIN, INT32_MAX);
    io.integer(v.ephemCuc, -32768, 32767);
    // Also 32 bits, but unsigned: the lower bound is 0, so the value is sent unchanged.
    io.integer(v.ephemE, 0, 4294967295);
    io.integer(v.ephemCus, -32768, 32767);
    io.integer(v.ephemAPowerHalf, 0, 4294967295);
    io.integer(v.ephemToe, 0, 37799);
    io.integer(v.ephemFitFlag, 0, 1);
    io.integer(v.ephemAODA, 0, 31);
    io.integer(v.ephemCic, -32768, 32767);
    io.integer(v.ephemOmegaA0, INT32_MIN, INT32_MAX);
    io.integer(v.ephemCis, -32768, 32767);
    io.integer(v.ephemI0, INT32_MIN, INT32_MAX);
    io.integer(v.ephemCrc, -32768, 32767);
    io.integer(v.ephemW, INT32_MIN, INT32_MAX);
    io.integer(v.ephemOmegaADot, -8388608, 8388607);
    io.integer(v.ephemIDot, -8192, 8191);
}

template <class Io>
void code(Io& io, NavModelElement& v) {
    io.integer(v.satelliteID, 0, 63);
    auto& status = v.satStatus;
    auto index = static_cast<size_t>(status.kind);
    // Three root alternatives, extensible, with no known extension alternative; content of any
    // later one ends up in status.unknown. The lambda holds index by reference because, when
    // decoding, its value is known only once choice has read it.
    uper::choice(io, index, 3, true, 0, status.unknown, [&](auto& in) {
        // Alternatives 0 and 2 carry an ephemeris, alternative 1 has no content.
        if (index == 0 || index == 2) {
            code(in, status.ephemeris);
        }
    });
    status.kind = static_cast<SatStatus::Kind>(index);
}

// Eight values of 8 bits each, the four alfa terms before the four beta terms. The list holds
// pointers so that a decoder can write to the fields through the same loop.
template <class Io>
void code(Io& io, IonosphericModel& v) {
    for (int* value :
         {&v.alfa0, &v.alfa1, &v.alfa2, &v.alfa3, &v.beta0, &v.beta1, &v.beta2, &v.beta3}) {
        io.integer(*value, -128, 127);
    }
}

// A1 comes before A0, against the numbering. The fields take 24, 32 and six times 8 bits, together
// 104.
template <class Io>
void code(Io& io, UTCModel& v) {
    io.integer(v.utcA1, -8388608, 8388607);
    io.integer(v.utcA0, INT32_MIN, INT32_MAX);
    io.integer(v.utcTot, 0, 255);
    io.integer(v.utcWNt, 0, 255);
    io.integer(v.utcDeltaTls, -128, 127);
    io.integer(v.utcWNlsf, 0, 255);
    io.integer(v.utcDN, -128, 127);
    io.integer(v.utcDeltaTlsf, -128, 127);
}

// A fixed 188 bits per satellite. The two clock terms at the end are 11-bit signed values, unlike
// the 24-bit angles before them, although the members are coded by the same call.
template <class Io>
void code(Io& io, AlmanacElement& v) {
    io.integer(v.satelliteID, 0, 63);
    io.integer(v.almanacE, 0, 65535);
    io.integer(v.alamanacToa, 0, 255);
    io.integer(v.almanacKsii, -32768, 32767);
    io.integer(v.almanacOmegaDot, -32768, 32767);
    io.integer(v.almanacSVhealth, 0, 255);
    io.integer(v.almanacAPowerHalf, 0, 16777215);
    io.integer(v.almanacOmega0, -8388608, 8388607);
    io.integer(v.almanacW, -8388608, 8388607);
    io.integer(v.almanacM0, -8388608, 8388607);
    io.integer(v.almanacAF0, -1024, 1023);
    io.integer(v.almanacAF1, -1024, 1023);
}

// The two presence bits come first, but the optional groups sit at different places: the Doppler
// group directly after doppler0 and the angles at the end. codePhase runs to 1022, so the pattern
// 1023 of its 10 bits is not a valid value.
template <class Io>
void code(Io& io, AcquisElement& v) {
    io.optional(v.addionalDoppler);
    io.optional(v.addionalAngle);
    io.integer(v.svid, 0, 63);
    io.integer(v.doppler0, -2048, 2047);
    if (v.addionalDoppler) {
        io.integer(v.addionalDoppler->doppler1, 0, 63);
        io.integer(v.addionalDoppler->dopplerUncertainty, 0, 7);
    }
    io.integer(v.codePhase, 0, 1022);
    io.integer(v.intCodePhase, 0, 19);
    io.integer(v.gpsBitNumber, 0, 3);
    io.integer(v.codePhaseSearchWindow, 0, 15);
    if (v.addionalAngle) {
        io.integer(v.addionalAngle->azimuth, 0, 31);
        io.integer(v.addionalAngle->elevation, 0, 7);
    }
}

// timeRelation is a nested sequence and stands first, so its presence bit is also the first bit of
// the whole type.
template <class Io>
void code(Io& io, AcquisAssist& v) {
    io.optional(v.timeRelation.gsmTime);
    io.integer(v.timeRelation.gpsTOW, 0, 7559999);
    if (v.timeRelation.gsmTime) {
        code(io, *v.timeRelation.gsmTime);
    }
    uper::sequenceOf(io, v.acquisList, 1, 16, kEach);
}

template <class Io>
void code(Io& io, ControlHeader& v) {
    // Nine presence bits, one for each kind of assistance, all ahead of the first body. The blocks
    // below have to follow the same order.
    io.optional(v.referenceTime);
    io.optional(v.refLocation);
    io.optional(v.dgpsCorrections);
    io.optional(v.navigationModel);
    io.optional(v.ionosphericModel);
    io.optional(v.utcModel);
    io.optional(v.almanac);
    io.optional(v.acquisAssist);
    io.optional(v.realTimeIntegrity);
    if (v.referenceTime) {
        // io.element names the part being coded; the entry points hand the name out as
        // failedElement. It does not put any bits on the wire.
        io.element("referenceTime");
        code(io, *v.referenceTime);
    }
    if (v.refLocation) {
        io.element("refLocation");
        codeGeographical(io, v.refLocation->threeDLocation);
    }
    if (v.dgpsCorrections) {
        code(io, *v.dgpsCorrections);
    }
    if (v.navigationModel) {
        io.element("navigationModel");
        // 1 to 16 satellites, counted in 4 bits.
        uper::sequenceOf(io, v.navigationModel->navModelList, 1, 16, kEach);
    }
    if (v.ionosphericModel) {
        code(io, *v.ionosphericModel);
    }
    if (v.utcModel) {
        code(io, *v.utcModel);
    }
    if (v.almanac) {
        io.element("almanac");
        // The week stands once in front of the list and holds for all of its satellites, up to 64
        // of them.
        io.integer(v.almanac->alamanacWNa, 0, 255);
        uper::sequenceOf(io, v.almanac->almanacList, 1, 64, kEach);
    }
    if (v.acquisAssist) {
        io.element("acquisAssist");
        code(io, *v.acquisAssist);
    }
    if (v.realTimeIntegrity) {
        // The elements are plain integers, for which there is no code overload, so kEach cannot be
        // used and the range is given here.
        uper::sequenceOf(io, *v.realTimeIntegrity, 1, 16,
                         [](auto& in, int& satellite) { in.integer(satellite, 0, 63); });
    }
}

// ---------------------------------------------------------------- release 98 and 5

template <class Io>
void code(Io& io, Rel98ExtExpOTD& v) {
    // Two independent lists, of up to 15 and up to 32 elements. The counts take 4 and 5 bits, each
    // sent minus 1.
    io.optional(v.msrAssistDataR98ExpOTD);
    io.optional(v.systemInfoAssistDataR98ExpOTD);
    if (v.msrAssistDataR98ExpOTD) {
        uper::sequenceOf(io, *v.msrAssistDataR98ExpOTD, 1, 15,
                         [](auto& in, MsrAssistBTSR98ExpOTD& e) {
                             in.integer(e.expectedOTD, 0, 1250);
                             in.integer(e.expOTDUncertainty, 0, 7);
                         });
    }
    if (v.systemInfoAssistDataR98ExpOTD) {
        uper::sequenceOf(io, *v.systemInfoAssistDataR98ExpOTD, 1, 32,
                         [](auto& in, SystemInfoAssistBTSR98ExpOTD& e) {
                             // The same two-way choice as in SystemInfoAssistBTS: index 0 has no
                             // content, index 1 brings the two numbers. An element that is not
                             // present still takes up its place in the list as one bit.
                             size_t index = e.present ? 1 : 0;
                             in.choiceIndex(index, 2);
                             e.present = index == 1;
                             if (e.present) {
                                 in.integer(e.data.expectedOTD, 0, 1250);
                                 in.integer(e.data.expOTDUncertainty, 0, 7);
                             }
                         });
    }
}

template <class Io>
void code(Io& io, Rel98MsrPositionReqExtension& v) {
    // On the wire the request is an addition without content, where presence alone carries the
    // meaning. The addition interface works on optionals, so the flag of the struct is turned into
    // one and back again at the end.
    std::optional<bool> request;
    if (v.gpsTimeAssistanceMeasurementRequest) {
        request = true;
    }
    // The bit has to be set exactly when an addition will follow; a decoder overwrites it with the
    // received one.
    bool extension = request.has_value() || v.gpsReferenceTimeUncertainty.has_value();
    io.extensionBit(extension);
    io.optional(v.rel98ExtExpOTD);
    if (v.rel98ExtExpOTD) {
        code(io, *v.rel98ExtExpOTD);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 2);
        // The body is empty because there is nothing to code beyond the presence of the addition.
        additions.addition(request, [](auto&, bool&) {});
        additions.addition(v.gpsReferenceTimeUncertainty,
                           [](auto& in, int& u) { in.integer(u, 0, 127); });
        additions.finish();
    }
    // For a decoder this is where the request reaches the struct. If the extension bit was 0 the
    // optional is still empty and the flag becomes false; for an encoder the value stays as it
    // was.
    v.gpsTimeAssistanceMeasurementRequest = request.has_value();
}

// Used for a release 5 extension whose root is only the extended reference, which is mandatory
// here and has no presence bit.
template <class Io>
void code(Io& io, Rel5Extension& v) {
    const bool extension = noAdditions(io);
    io.element("extended-reference");
    code(io, v.extendedReference);
    skipAdditions(io, extension);
}

// ---------------------------------------------------------------- GANSS

template <class Io>
void code(Io& io, GANSSReferenceTime& v) {
    // ganssRefTimeInfo is a nested sequence and the first field, so its three presence bits follow
    // the one of the outer sequence directly. The bodies separate again: all of the time info
    // comes first, then the association.
    auto& info = v.ganssRefTimeInfo;
    io.optional(v.ganssTODGSMTimeAssociation);
    io.optional(info.ganssDay);
    io.optional(info.ganssTODUncertainty);
    io.optional(info.ganssTimeID);
    if (info.ganssDay) {
        io.integer(*info.ganssDay, 0, 8191);
    }
    // 86400 values, the seconds of one day, need 17 bits.
    io.integer(info.ganssTOD, 0, 86399);
    if (info.ganssTODUncertainty) {
        io.integer(*info.ganssTODUncertainty, 0, 127);
    }
    if (info.ganssTimeID) {
        io.integer(*info.ganssTimeID, 0, 7);
    }
    if (v.ganssTODGSMTimeAssociation) {
        auto& a = *v.ganssTODGSMTimeAssociation;
        // This presence bit belongs to the association itself and exists only if the association
        // does, so it is coded in here and not with the four above.
        io.optional(a.frameDrift);
        io.integer(a.bcchCarrier, 0, 1023);
        io.integer(a.bsic, 0, 63);
        io.integer(a.frameNumber, 0, 2097151);
        io.integer(a.timeSlot, 0, 7);
        io.integer(a.bitNumber, 0, 156);
        if (a.frameDrift) {
            io.integer(*a.frameDrift, -64, 63);
        }
    }
}

// ai0 is unsigned while ai1 has the same 11 bits but is signed; ai2 has 14 bits.
template <class Io>
void code(Io& io, GANSSIonosphericModel& v) {
    const bool extension = noAdditions(io);
    io.optional(v.ganssIonoStormFlags);
    io.integer(v.ganssIonoModel.ai0, 0, 2047);
    io.integer(v.ganssIonoModel.ai1, -1024, 1023);
    io.integer(v.ganssIonoModel.ai2, -8192, 8191);
    if (v.ganssIonoStormFlags) {
        // No count is written, so the number of flags follows from the container alone and must be
        // the same on both sides.
        for (int& flag : *v.ganssIonoStormFlags) {
            io.integer(flag, 0, 1);
        }
    }
    skipAdditions(io, extension);
}

// A 2-bit identifier of fixed size goes in front of the model, which is coded by the overload for
// its own type.
template <class Io>
void code(Io& io, GANSSAddIonosphericModel& v) {
    codeBits(io, v.dataID, 2);
    code(io, v.ionoModel);
}

// Fixed at 138 bits. deltaUT1 has 2 to the power of 31 values and takes 31 bits, and its rate
// takes 19; none of the fields ends on an octet boundary, which unaligned PER permits.
template <class Io>
void code(Io& io, GANSSEarthOrientParam& v) {
    io.integer(v.teop, 0, 65535);
    io.integer(v.pmX, -1048576, 1048575);
    io.integer(v.pmXdot, -16384, 16383);
    io.integer(v.pmY, -1048576, 1048575);
    io.integer(v.pmYdot, -16384, 16383);
    io.integer(v.deltaUT1, -1073741824, 1073741823);
    io.integer(v.deltaUT1dot, -262144, 262143);
}

template <class Io>
void code(Io& io, GANSSCommonAssistData& v) {
    // An encoder sets the extension bit only if one of the two additions is present, as the bit
    // promises that additions follow.
    bool extension = uper::anyPresent(v.ganssAddIonosphericModel, v.ganssEarthOrientParam);
    io.extensionBit(extension);
    io.optional(v.ganssReferenceTime);
    io.optional(v.ganssRefLocation);
    io.optional(v.ganssIonosphericModel);
    if (v.ganssReferenceTime) {
        code(io, *v.ganssReferenceTime);
    }
    if (v.ganssRefLocation) {
        codeGeographical(io, *v.ganssRefLocation);
    }
    if (v.ganssIonosphericModel) {
        code(io, *v.ganssIonosphericModel);
    }
    if constexpr (Io::kDecoding) {
        // If the extension bit is 0 the block below is not entered, so the additions are cleared
        // here; otherwise a struct that is decoded into again would keep values from an earlier
        // message. An encoder must not do this, hence the compile-time test.
        v.ganssAddIonosphericModel.reset();
        v.ganssEarthOrientParam.reset();
    }
    if (extension) {
        // Release 8 adds two; later releases' additions are skipped.
        ExtensionAdditions<Io> additions(io, 2);
        additions.addition(v.ganssAddIonosphericModel, [](auto& in, auto& f) { code(in, f); });
        additions.addition(v.ganssEarthOrientParam, [](auto& in, auto& f) { code(in, f); });
        additions.finish();
    }
}

// The order of the fields is not that of the presence bits: the mandatory gnssTOID stands between
// tA2 and weekNumber. tA0 has the full 32 bits, tA1 24 and tA2 7.
template <class Io>
void code(Io& io, GANSSTimeModelElement& v) {
    io.optional(v.tA1);
    io.optional(v.tA2);
    io.optional(v.weekNumber);
    io.integer(v.ganssTimeModelRefTime, 0, 65535);
    io.integer(v.tA0, INT32_MIN, INT32_MAX);
    if (v.tA1) {
        io.integer(*v.tA1, -8388608, 8388607);
    }
    if (v.tA2) {
        io.integer(*v.tA2, -64, 63);
    }
    io.integer(v.gnssTOID, 0, 7);
    if (v.weekNumber) {
        io.integer(*v.weekNumber, 0, 8191);
    }
}

// 38 bits per satellite. The correction ranges are symmetric like those in SatElement, but the
// second-order deltas found there do not exist here.
template <class Io>
void code(Io& io, DGANSSSgnElement& v) {
    io.integer(v.svID, 0, 63);
    io.integer(v.iod, 0, 1023);
    io.integer(v.udre, 0, 3);
    io.integer(v.pseudoRangeCor, -2047, 2047);
    io.integer(v.rangeRateCor, -127, 127);
}

// Signal and health take 3 bits each and are followed by 1 to 16 satellites for that signal.
template <class Io>
void code(Io& io, SgnTypeElement& v) {
    io.integer(v.ganssSignalID, 0, 7);
    io.integer(v.ganssStatusHealth, 0, 7);
    uper::sequenceOf(io, v.dganssSgnList, 1, 16, kEach);
}

// The clock terms get wider from AF2 to AF0: 6, 21 and 31 bits. Their order is highest term first,
// and the optional Tgd and model number come after them.
template <class Io>
void code(Io& io, StandardClockModelElement& v) {
    const bool extension = noAdditions(io);
    io.optional(v.stanClockTgd);
    io.optional(v.stanModelID);
    io.integer(v.stanClockToc, 0, 16383);
    io.integer(v.stanClockAF2, -32, 31);
    io.integer(v.stanClockAF1, -1048576, 1048575);
    io.integer(v.stanClockAF0, -1073741824, 1073741823);
    if (v.stanClockTgd) {
        io.integer(*v.stanClockTgd, -512, 511);
    }
    if (v.stanModelID) {
        io.integer(*v.stanModelID, 0, 1);
    }
    skipAdditions(io, extension);
}

template <class Io>
void code(Io& io, CNAVclockModel& v) {
    // Six presence bits. The loop near the end of the function walks the same fields and must keep
    // the same order, otherwise a value would be stored under the wrong signal.
    for (std::optional<int>* isc : {&v.cnavISCl1cp, &v.cnavISCl1cd, &v.cnavISCl1ca, &v.cnavISCl2c,
                                    &v.cnavISCl5i5, &v.cnavISCl5q5}) {
        io.optional(*isc);
    }
    io.integer(v.cnavToc, 0, 2015);
    io.integer(v.cnavTop, 0, 2015);
    // The first of the three accuracy terms is signed, -16 to 15 in 5 bits; the other two are
    // unsigned with 3 bits.
    io.integer(v.cnavURA0, -16, 15);
    io.integer(v.cnavURA1, 0, 7);
    io.integer(v.cnavURA2, 0, 7);
    io.integer(v.cnavAf2, -512, 511);
    io.integer(v.cnavAf1, -524288, 524287);
    io.integer(v.cnavAf0, -33554432, 33554431);
    io.integer(v.cnavTgd, -4096, 4095);
    for (std::optional<int>* isc : {&v.cnavISCl1cp, &v.cnavISCl1cd, &v.cnavISCl1ca, &v.cnavISCl2c,
                                    &v.cnavISCl5i5, &v.cnavISCl5q5}) {
        // The mandatory values have been coded in between, so the corrections could not be handled
        // in the first loop. Each one present takes 13 bits.
        if (*isc) {
            io.integer(**isc, -4096, 4095);
        }
    }
}

template <class Io>
void code(Io& io, GANSSClockModel& v) {
    auto index = static_cast<size_t>(v.kind);
    // One root alternative and three known extension alternatives, numbered through as 0 to 3.
    // With a single root alternative PER writes no index, so a standard model costs one extension
    // bit of 0. Alternatives beyond these land in v.unknown.
    uper::choice(io, index, 1, true, 3, v.unknown, [&](auto& in) {
        switch (static_cast<GANSSClockModel::Kind>(index)) {
            case GANSSClockModel::Kind::standardClockModelList:
                uper::sequenceOf(in, v.standardClockModelList, 1, 2, kEach);
                break;
            case GANSSClockModel::Kind::navClockModel: {
                auto& c = v.navClockModel;
                // Coded in place, as this model is used nowhere else. The ranges are those of the
                // GPS clock: 16, 8, 16, 22 and 8 bits.
                in.integer(c.navToc, 0, 37799);
                in.integer(c.navaf2, -128, 127);
                in.integer(c.navaf1, -32768, 32767);
                in.integer(c.navaf0, -2097152, 2097151);
                in.integer(c.navTgd, -128, 127);
                break;
            }
            case GANSSClockModel::Kind::cnavClockModel:
                code(in, v.cnavClockModel);
                break;
            case GANSSClockModel::Kind::glonassClockModel: {
                auto& c = v.glonassClockModel;
                // The presence bit leads even though the value is coded last.
                in.optional(c.gloDeltaTau);
                in.integer(c.gloTau, -2097152, 2097151);
                in.integer(c.gloGamma, -1024, 1023);
                if (c.gloDeltaTau) {
                    in.integer(*c.gloDeltaTau, -16, 15);
                }
                break;
            }
            // No fields to code: the content of an unknown alternative is handled by choice
            // through v.unknown.
            case GANSSClockModel::Kind::unknown:
                break;
        }
    });
    // Written back after the call, because for a decoder index is settled inside choice.
    v.kind = static_cast<GANSSClockModel::Kind>(index);
}

// The part common to two Keplerian sets. They differ in the range of toe alone, which is why its
// maximum is a parameter. Many arguments are of type int&, so two swapped ones would compile and
// silently change the layout; callers have to pass them in this order. Without toe the fields take
// 342 bits.
template <class Io>
void codeKepler(Io& io, int& toe, int toeMax, int& w, int& deltaN, int& m0, int& omegaDot,
                uint32_t& e, int& iDot, uint32_t& aPowerHalf, int& i0, int& omega0,
                std::array<int*, 6> harmonics) {
    io.integer(toe, 0, toeMax);
    io.integer(w, INT32_MIN, INT32_MAX);
    io.integer(deltaN, -32768, 32767);
    io.integer(m0, INT32_MIN, INT32_MAX);
    io.integer(omegaDot, -8388608, 8388607);
    io.integer(e, 0, 4294967295);
    io.integer(iDot, -8192, 8191);
    io.integer(aPowerHalf, 0, 4294967295);
    io.integer(i0, INT32_MIN, INT32_MAX);
    io.integer(omega0, INT32_MIN, INT32_MAX);
    // The harmonics arrive as pointers in wire order, which both callers spell out as Crs, Cis,
    // Cus, Crc, Cic, Cuc.
    for (int* harmonic : harmonics) {
        io.integer(*harmonic, -32768, 32767);
    }
}

// toe up to 16383 takes 14 bits here, which makes a set of 356 bits.
template <class Io>
void code(Io& io, NavModelKeplerianSet& k) {
    codeKepler(
        io, k.keplerToe, 16383, k.keplerW, k.keplerDeltaN, k.keplerM0, k.keplerOmegaDot, k.keplerE,
        k.keplerIDot, k.keplerAPowerHalf, k.keplerI0, k.keplerOmega0,
        {&k.keplerCrs, &k.keplerCis, &k.keplerCus, &k.keplerCrc, &k.keplerCic, &k.keplerCuc});
}

// The same members as above but with toe up to 37799 in 16 bits, so 358 bits. Decoding one set
// with the code of the other would put everything after toe two bits off.
template <class Io>
void code(Io& io, ReferenceNavModel& k) {
    codeKepler(
        io, k.keplerToe, 37799, k.keplerW, k.keplerDeltaN, k.keplerM0, k.keplerOmegaDot, k.keplerE,
        k.keplerIDot, k.keplerAPowerHalf, k.keplerI0, k.keplerOmega0,
        {&k.keplerCrs, &k.keplerCis, &k.keplerCus, &k.keplerCrc, &k.keplerCic, &k.keplerCuc});
}

// Accuracy and fit flag come first, and then the order of codeKepler from toe to the harmonics. It
// differs from the order in UncompressedEphemeris, so the two cannot share code even though most
// ranges agree. In total 363 bits.
template <class Io>
void code(Io& io, NavModelNAVKeplerianSet& n) {
    io.integer(n.navURA, 0, 15);
    io.integer(n.navFitFlag, 0, 1);
    io.integer(n.navToe, 0, 37799);
    io.integer(n.navOmega, INT32_MIN, INT32_MAX);
    io.integer(n.navDeltaN, -32768, 32767);
    io.integer(n.navM0, INT32_MIN, INT32_MAX);
    io.integer(n.navOmegaADot, -8388608, 8388607);
    io.integer(n.navE, 0, 4294967295);
    io.integer(n.navIDot, -8192, 8191);
    io.integer(n.navAPowerHalf, 0, 4294967295);
    io.integer(n.navI0, INT32_MIN, INT32_MAX);
    io.integer(n.navOmegaA0, INT32_MIN, INT32_MAX);
    for (int* harmonic : {&n.navCrs, &n.navCis, &n.navCus, &n.navCrc, &n.navCic, &n.navCuc}) {
        io.integer(*harmonic, -32768, 32767);
    }
}

template <class Io>
void code(Io& io, NavModelCNAVKeplerianSet& c) {
    io.integer(c.cnavTop, 0, 2015);
    io.integer(c.cnavURAindex, -16, 15);
    io.integer(c.cnavDeltaA, -33554432, 33554431);
    io.integer(c.cnavAdot, -16777216, 16777215);
    io.integer(c.cnavDeltaNo, -65536, 65535);
    io.integer(c.cnavDeltaNoDot, -4194304, 4194303);
    // This range has 2 to the power of 33 values. The member has to be wider than 32 bits, and the
    // same goes for cnavE, cnavOmega, cnavOMEGA0 and cnavIo.
    io.integer(c.cnavMo, -4294967296, 4294967295);
    // Also 33 bits, but unsigned, so the upper bound is twice that of its signed neighbours.
    io.integer(c.cnavE, 0, 8589934591);
    io.integer(c.cnavOmega, -4294967296, 4294967295);
    io.integer(c.cnavOMEGA0, -4294967296, 4294967295);
    io.integer(c.cnavDeltaOmegaDot, -65536, 65535);
    io.integer(c.cnavIo, -4294967296, 4294967295);
    io.integer(c.cnavIoDot, -16384, 16383);
    io.integer(c.cnavCis, -32768, 32767);
    io.integer(c.cnavCic, -32768, 32767);
    // The radius corrections get 24 bits, the inclination ones above 16 and the latitude ones
    // below 21, so these pairs cannot be handled in one loop as in the other sets.
    io.integer(c.cnavCrs, -8388608, 8388607);
    io.integer(c.cnavCrc, -8388608, 8388607);
    io.integer(c.cnavCus, -1048576, 1048575);
    io.integer(c.cnavCuc, -1048576, 1048575);
}

template <class Io>
void code(Io& io, NavModelGLONASSecef& g) {
    io.integer(g.gloEn, 0, 31);
    codeBits(io, g.gloP1, 2);
    io.boolean(g.gloP2);
    io.integer(g.gloM, 0, 3);
    // The wire goes axis by axis: position, velocity and acceleration of X, then of Y, then of Z,
    // at 27 + 24 + 5 = 56 bits per axis. The tuples hold pointers, so copying them in the loop
    // still lets a decoder reach the fields.
    for (auto [position, velocity, acceleration] :
         {std::tuple{&g.gloX, &g.gloXdot, &g.gloXdotdot},
          std::tuple{&g.gloY, &g.gloYdot, &g.gloYdotdot},
          std::tuple{&g.gloZ, &g.gloZdot, &g.gloZdotdot}}) {
        io.integer(*position, -67108864, 67108863);
        io.integer(*velocity, -8388608, 8388607);
        io.integer(*acceleration, -16, 15);
    }
}

// Built like GANSSClockModel: one root alternative, three known additions, the rest kept as
// unknown. The orbit kind is independent of the clock kind on the wire, and nothing here compares
// the two.
template <class Io>
void code(Io& io, GANSSOrbitModel& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 1, true, 3, v.unknown, [&](auto& in) {
        switch (static_cast<GANSSOrbitModel::Kind>(index)) {
            case GANSSOrbitModel::Kind::keplerianSet:
                code(in, v.keplerianSet);
                break;
            case GANSSOrbitModel::Kind::navKeplerianSet:
                code(in, v.navKeplerianSet);
                break;
            case GANSSOrbitModel::Kind::cnavKeplerianSet:
                code(in, v.cnavKeplerianSet);
                break;
            case GANSSOrbitModel::Kind::glonassECEF:
                code(in, v.glonassECEF);
                break;
            case GANSSOrbitModel::Kind::unknown:
                break;
        }
    });
    v.kind = static_cast<GANSSOrbitModel::Kind>(index);
}

// Clock before orbit, while GANSSReferenceOrbit has them the other way round. Both parts are
// extensible choices, so a satellite with a later model can still be decoded and its neighbours
// stay readable.
template <class Io>
void code(Io& io, GANSSSatelliteElement& v) {
    const bool extension = noAdditions(io);
    io.integer(v.svID, 0, 63);
    codeBits(io, v.svHealth, 5);
    io.integer(v.iod, 0, 1023);
    code(io, v.ganssClockModel);
    code(io, v.ganssOrbitModel);
    skipAdditions(io, extension);
}

template <class Io>
void code(Io& io, BadSignalElement& v) {
    io.optional(v.badSignalID);
    io.integer(v.badSVID, 0, 63);
    if (v.badSignalID) {
        // Between 1 and 8 bits, so a 3-bit length goes in front: a string of 8 bits is announced
        // as 7.
        io.bitString(*v.badSignalID, 1, 8);
    }
}

// The data bits are held as one int per bit and sent as 1-bit integers after a 10-bit count. 100
// bits thus take 110 on the wire, with 99 in the count.
template <class Io>
void code(Io& io, GANSSDataBitsSgnElement& v) {
    const bool extension = noAdditions(io);
    io.integer(v.ganssSignalType, 0, 7);
    uper::sequenceOf(io, v.ganssDataBits, 1, 1024,
                     [](auto& in, int& bit) { in.integer(bit, 0, 1); });
    skipAdditions(io, extension);
}

// The middle level of the data bits: one satellite with a list of 1 to 8 signals, each of which
// holds its own bit list.
template <class Io>
void code(Io& io, GanssDataBitsElement& v) {
    const bool extension = noAdditions(io);
    io.integer(v.svID, 0, 63);
    uper::sequenceOf(io, v.ganssDataBitsSgnList, 1, 8, kEach);
    skipAdditions(io, extension);
}

// The outer level, with up to 32 satellites under one time of 0 to 59. Each of the three levels
// has an extension bit of its own, and its additions are skipped at the end of that level.
template <class Io>
void code(Io& io, GANSSDataBitAssist& v) {
    const bool extension = noAdditions(io);
    io.integer(v.ganssTOD, 0, 59);
    uper::sequenceOf(io, v.ganssDataBitsSatList, 1, 32, kEach);
    skipAdditions(io, extension);
}

// Close to AcquisElement but not interchangeable with it: dopplerUncertainty stops at 4,
// intCodePhase has 7 bits instead of 5, the search window 5 instead of 4, there is no
// gpsBitNumber, and the type is extensible.
template <class Io>
void code(Io& io, GANSSRefMeasurementElement& v) {
    const bool extension = noAdditions(io);
    io.optional(v.additionalDoppler);
    io.optional(v.additionalAngle);
    io.integer(v.svID, 0, 63);
    io.integer(v.doppler0, -2048, 2047);
    if (v.additionalDoppler) {
        io.integer(v.additionalDoppler->doppler1, 0, 63);
        io.integer(v.additionalDoppler->dopplerUncertainty, 0, 4);
    }
    io.integer(v.codePhase, 0, 1022);
    io.integer(v.intCodePhase, 0, 127);
    io.integer(v.codePhaseSearchWindow, 0, 31);
    if (v.additionalAngle) {
        io.integer(v.additionalAngle->azimuth, 0, 31);
        io.integer(v.additionalAngle->elevation, 0, 7);
    }
    skipAdditions(io, extension);
}

template <class Io>
void code(Io& io, GANSSAlmanacElement& v) {
    auto index = static_cast<size_t>(v.kind);
    // One root alternative and four known additions, numbered 0 to 4.
    uper::choice(io, index, 1, true, 4, v.unknown, [&](auto& in) {
        switch (static_cast<GANSSAlmanacElement::Kind>(index)) {
            case GANSSAlmanacElement::Kind::keplerianAlmanacSet: {
                auto& k = v.keplerianAlmanacSet;
                // Announced here, while the 2 bits themselves come after kepSVStatusINAV.
                in.optional(k.kepSVStatusFNAV);
                in.integer(k.svID, 0, 63);
                in.integer(k.kepAlmanacE, 0, 2047);
                in.integer(k.kepAlmanacDeltaI, -1024, 1023);
                in.integer(k.kepAlmanacOmegaDot, -1024, 1023);
                codeBits(in, k.kepSVStatusINAV, 4);
                if (k.kepSVStatusFNAV) {
                    codeBits(in, *k.kepSVStatusFNAV, 2);
                }
                in.integer(k.kepAlmanacAPowerHalf, -4096, 4095);
                in.integer(k.kepAlmanacOmega0, -32768, 32767);
                in.integer(k.kepAlmanacW, -32768, 32767);
                in.integer(k.kepAlmanacM0, -32768, 32767);
                in.integer(k.kepAlmanacAF0, -32768, 32767);
                in.integer(k.kepAlmanacAF1, -4096, 4095);
                break;
            }
            // The same angles and clock terms as in the GPS almanac, but in an order of its own,
            // so AlmanacElement cannot be reused.
            case GANSSAlmanacElement::Kind::keplerianNAVAlmanac: {
                auto& n = v.keplerianNAVAlmanac;
                in.integer(n.svID, 0, 63);
                in.integer(n.navAlmE, 0, 65535);
                in.integer(n.navAlmDeltaI, -32768, 32767);
                in.integer(n.navAlmOMEGADOT, -32768, 32767);
                in.integer(n.navAlmSVHealth, 0, 255);
                in.integer(n.navAlmSqrtA, 0, 16777215);
                in.integer(n.navAlmOMEGAo, -8388608, 8388607);
                in.integer(n.navAlmOmega, -8388608, 8388607);
                in.integer(n.navAlmMo, -8388608, 8388607);
                in.integer(n.navAlmaf0, -1024, 1023);
                in.integer(n.navAlmaf1, -1024, 1023);
                break;
            }
            case GANSSAlmanacElement::Kind::keplerianReducedAlmanac: {
                auto& r = v.keplerianReducedAlmanac;
                in.integer(r.svID, 0, 63);
                // A reduced almanac is short: 6 + 8 + 7 + 7 bits and three health flags make 31
                // bits.
                in.integer(r.redAlmDeltaA, -128, 127);
                in.integer(r.redAlmOmega0, -64, 63);
                in.integer(r.redAlmPhi0, -64, 63);
                in.boolean(r.redAlmL1Health);
                in.boolean(r.redAlmL2Health);
                in.boolean(r.redAlmL5Health);
                break;
            }
            case GANSSAlmanacElement::Kind::keplerianMidiAlmanac: {
                auto& m = v.keplerianMidiAlmanac;
                in.integer(m.svID, 0, 63);
                in.integer(m.midiAlmE, 0, 2047);
                in.integer(m.midiAlmDeltaI, -1024, 1023);
                in.integer(m.midiAlmOmegaDot, -1024, 1023);
                in.integer(m.midiAlmSqrtA, 0, 131071);
                in.integer(m.midiAlmOmega0, -32768, 32767);
                in.integer(m.midiAlmOmega, -32768, 32767);
                in.integer(m.midiAlmMo, -32768, 32767);
                in.integer(m.midiAlmaf0, -1024, 1023);
                // One bit narrower than midiAlmaf0 on the line before.
                in.integer(m.midiAlmaf1, -512, 511);
                in.boolean(m.midiAlmL1Health);
                in.boolean(m.midiAlmL2Health);
                in.boolean(m.midiAlmL5Health);
                break;
            }
            case GANSSAlmanacElement::Kind::keplerianGLONASS: {
                auto& g = v.keplerianGLONASS;
                in.optional(g.gloAlmMA);
                // Counted from 1, so day 1 is sent as 0 and 1461 as 1460, in 11 bits. gloAlmnA
                // below is offset in the same way and takes 5 bits.
                in.integer(g.gloAlmNA, 1, 1461);
                in.integer(g.gloAlmnA, 1, 24);
                in.integer(g.gloAlmHA, 0, 31);
                in.integer(g.gloAlmLambdaA, -1048576, 1048575);
                in.integer(g.gloAlmtlambdaA, 0, 2097151);
                in.integer(g.gloAlmDeltaIa, -131072, 131071);
                in.integer(g.gloAlmDeltaTA, -2097152, 2097151);
                in.integer(g.gloAlmDeltaTdotA, -64, 63);
                in.integer(g.gloAlmEpsilonA, 0, 32767);
                in.integer(g.gloAlmOmegaA, -32768, 32767);
                in.integer(g.gloAlmTauA, -512, 511);
                in.integer(g.gloAlmCA, 0, 1);
                // gloAlmMA is the last field, though its presence bit is the first one of this
                // alternative.
                if (g.gloAlmMA) {
                    codeBits(in, *g.gloAlmMA, 2);
                }
                break;
            }
            case GANSSAlmanacElement::Kind::unknown:
                break;
        }
    });
    v.kind = static_cast<GANSSAlmanacElement::Kind>(index);
}

// The week stands before the optional toa and ioda. Up to 36 elements follow, counted in 6 bits;
// each of them chooses its own almanac kind, so one list may mix them.
template <class Io>
void code(Io& io, GANSSAlmanacModel& v) {
    io.optional(v.toa);
    io.optional(v.ioda);
    io.integer(v.weekNumber, 0, 255);
    if (v.toa) {
        io.integer(*v.toa, 0, 255);
    }
    if (v.ioda) {
        io.integer(*v.ioda, 0, 3);
    }
    uper::sequenceOf(io, v.ganssAlmanacList, 1, 36, kEach);
}

// Same ranges and order as UTCModel, 104 bits, but a struct of its own.
template <class Io>
void code(Io& io, GANSSUTCModel& v) {
    io.integer(v.ganssUtcA1, -8388608, 8388607);
    io.integer(v.ganssUtcA0, INT32_MIN, INT32_MAX);
    io.integer(v.ganssUtcTot, 0, 255);
    io.integer(v.ganssUtcWNt, 0, 255);
    io.integer(v.ganssUtcDeltaTls, -128, 127);
    io.integer(v.ganssUtcWNlsf, 0, 255);
    io.integer(v.ganssUtcDN, -128, 127);
    io.integer(v.ganssUtcDeltaTlsf, -128, 127);
}

// The ephemeris extension types of GANSS and of GPS differ only in ranges and
// in the number of delta fields.
struct EphemerisExtensionForm {
    // The upper bound of the coarse time field and that of the finer one: days with seconds of a
    // day for GANSS, weeks with seconds of a week for GPS.
    int dayOrWeekMax;
    int timeMax;
    // Number of entries in the delta size and scale lists. It is not sent, so both sides have to
    // agree on it through this constant.
    size_t deltaFields;
    // The longest packed delta of one satellite; a longer string has no valid encoding.
    size_t deltaOctetsMax;
    size_t eventBits;
};
constexpr EphemerisExtensionForm kGanssForm{8191, 86399, 17, 49, 64};
constexpr EphemerisExtensionForm kGpsForm{1023, 604799, 16, 47, 32};
// The largest size allowed for each delta field, by field index. The bound also sets the width on
// the wire: sizes up to 32 or 24 take 5 bits, those up to 16, 14 or 10 take 4.
constexpr int kDeltaSizeMax[17] = {32, 16, 32, 24, 32, 14, 32, 32, 32,
                                   16, 16, 16, 16, 16, 16, 10, 10};

// For GANSS the fields take 13 + 17 bits, for GPS 10 + 20. Both make 30, so decoding with the
// wrong form would not lose its place in the stream but would give wrong times.
template <class Io>
void code(Io& io, EphemerisExtensionTime& v, const EphemerisExtensionForm& form) {
    const bool extension = noAdditions(io);
    io.integer(v.dayOrWeek, 0, form.dayOrWeekMax);
    io.integer(v.timeOfDayOrWeek, 0, form.timeMax);
    skipAdditions(io, extension);
}

// The form is passed on for the time alone; the period of 1 to 8 and the duration of 1 to 512 are
// the same for both systems and take 3 and 9 bits.
template <class Io>
void code(Io& io, EphemerisExtensionHeader& v, const EphemerisExtensionForm& form) {
    const bool extension = noAdditions(io);
    code(io, v.timeAtEstimation, form);
    io.integer(v.validityPeriod, 1, 8);
    io.integer(v.ephemerisExtensionDuration, 1, 512);
    skipAdditions(io, extension);
}

template <class Io>
void code(Io& io, EphemerisDeltaEpoch& v, const EphemerisExtensionForm& form) {
    const bool extension = noAdditions(io);
    io.optional(v.deltaEpochHeader);
    if (v.deltaEpochHeader) {
        auto& h = *v.deltaEpochHeader;
        // The header is an extensible sequence of its own, written inline. Its extension bit
        // exists only when the header is present, and it is separate from the one of the epoch
        // above.
        const bool headerExtension = noAdditions(io);
        io.optional(h.validityPeriod);
        io.optional(h.ephemerisDeltaSizes);
        io.optional(h.ephemerisDeltaScales);
        if (h.validityPeriod) {
            io.integer(*h.validityPeriod, 1, 8);
        }
        // Sizes and scales have the same structure and differ in their ranges, which the flag
        // selects.
        auto fields = [&](std::vector<int>& values, bool sizes) {
            if constexpr (Io::kDecoding) {
                // The number of entries is fixed by the form, so the vector gets its full length
                // before the loop writes to it.
                values.assign(form.deltaFields, 0);
            } else if (values.size() != form.deltaFields) {
                // The length is not on the wire, so a vector with a wrong number of entries cannot
                // be encoded. Returning here also keeps the loop from indexing past its end.
                io.fail(UperError::sizeOutOfRange);
                return;
            }
            const bool inner = noAdditions(io);
            for (size_t i = 0; i < form.deltaFields; ++i) {
                // GPS has one group delay where GANSS has two; its size bound is the last one.
                const size_t bound = i + 1 == form.deltaFields ? 16 : i;
                if (sizes) {
                    io.integer(values[i], 1, kDeltaSizeMax[bound]);
                } else {
                    // Scales have one common range for all fields, 5 bits each.
                    io.integer(values[i], -16, 15);
                }
            }
            skipAdditions(io, inner);
        };
        if (h.ephemerisDeltaSizes) {
            fields(*h.ephemerisDeltaSizes, true);
        }
        if (h.ephemerisDeltaScales) {
            fields(*h.ephemerisDeltaScales, false);
        }
        skipAdditions(io, headerExtension);
    }
    // Each delta is carried as packed octets. The sizes and scales above describe how to unpack
    // it, but that is left to the user of the struct. The count of 1 to 32 takes 5 bits.
    uper::sequenceOf(io, v.deltaElementList, 1, 32, [&](auto& in, std::vector<uint8_t>& octets) {
        in.octetString(octets, 1, form.deltaOctetsMax);
    });
    skipAdditions(io, extension);
}

// Begin and end of the checked interval come first, followed by the events.
template <class Io>
void code(Io& io, EphemerisExtensionCheck& v, const EphemerisExtensionForm& form) {
    const bool extension = noAdditions(io);
    code(io, v.beginTime, form);
    code(io, v.endTime, form);
    // The events form a nested extensible sequence that is coded inline, which is why a second
    // extension bit is taken here and settled before the outer one.
    const bool eventsExtension = noAdditions(io);
    // Both strings have the same fixed size, 64 bits for GANSS and 32 for GPS, and no length is
    // written.
    codeBits(io, v.eventOccured, form.eventBits);
    codeBits(io, v.futureEventNoted, form.eventBits);
    skipAdditions(io, eventsExtension);
    skipAdditions(io, extension);
}

// Orbit before clock, the reverse of GANSSSatelliteElement, so the two calls must not be reordered
// to match it.
template <class Io>
void code(Io& io, GANSSReferenceOrbit& v) {
    const bool extension = noAdditions(io);
    io.integer(v.svID, 0, 63);
    code(io, v.ganssOrbitModel);
    code(io, v.ganssClockModel);
    skipAdditions(io, extension);
}

// The GPS clock has one fixed form, so it is coded in place without a choice. It has no reference
// time of its own, just the three polynomial terms and tgd.
template <class Io>
void code(Io& io, GPSReferenceOrbit& v) {
    const bool extension = noAdditions(io);
    io.integer(v.svID, 0, 63);
    code(io, v.gpsOrbitModel);
    io.integer(v.gpsClockModel.af2, -128, 127);
    io.integer(v.gpsClockModel.af1, -32768, 32767);
    io.integer(v.gpsClockModel.af0, -2097152, 2097151);
    io.integer(v.gpsClockModel.tgd, -128, 127);
    skipAdditions(io, extension);
}

// Serves GANSS and GPS, whose containers are different structs with the same three parts. The
// caller passes the parts one by one; Orbit selects the matching code overload through kEach.
template <class Io, class Orbit>
void codeEphemerisExtension(Io& io, std::optional<EphemerisExtensionHeader>& header,
                            std::optional<std::vector<Orbit>>& orbits,
                            std::optional<std::vector<EphemerisDeltaEpoch>>& deltas,
                            const EphemerisExtensionForm& form) {
    const bool extension = noAdditions(io);
    io.optional(header);
    io.optional(orbits);
    io.optional(deltas);
    if (header) {
        code(io, *header, form);
    }
    if (orbits) {
        uper::sequenceOf(io, *orbits, 1, 32, kEach);
    }
    if (deltas) {
        // kEach calls code with two arguments, but an epoch also needs the form, so this lambda
        // adds it. Up to 128 epochs are counted in 7 bits.
        uper::sequenceOf(io, *deltas, 1, 128,
                         [&](auto& in, EphemerisDeltaEpoch& epoch) { code(in, epoch, form); });
    }
    skipAdditions(io, extension);
}

// Has a second-order term and wider reference fields than the other UTC sets. utcDN is a string of
// 4 bits here, while UTCmodelSet4 treats it as a signed number.
template <class Io>
void code(Io& io, UTCmodelSet2& v) {
    io.integer(v.utcA0, -32768, 32767);
    io.integer(v.utcA1, -4096, 4095);
    io.integer(v.utcA2, -64, 63);
    io.integer(v.utcDeltaTls, -128, 127);
    io.integer(v.utcTot, 0, 65535);
    io.integer(v.utcWNot, 0, 8191);
    io.integer(v.utcWNlsf, 0, 255);
    codeBits(io, v.utcDN, 4);
    io.integer(v.utcDeltaTlsf, -128, 127);
}

// The three presence bits lead, but nA and tauC are coded before the optional values. nA counts
// from 1 and takes 11 bits.
template <class Io>
void code(Io& io, UTCmodelSet3& v) {
    io.optional(v.b1);
    io.optional(v.b2);
    io.optional(v.kp);
    io.integer(v.nA, 1, 1461);
    io.integer(v.tauC, INT32_MIN, INT32_MAX);
    if (v.b1) {
        io.integer(*v.b1, -1024, 1023);
    }
    if (v.b2) {
        io.integer(*v.b2, -512, 511);
    }
    if (v.kp) {
        codeBits(io, *v.kp, 2);
    }
}

// The fields of GANSSUTCModel followed by a 3-bit number for the time standard, 107 bits in all.
template <class Io>
void code(Io& io, UTCmodelSet4& v) {
    io.integer(v.utcA1wnt, -8388608, 8388607);
    io.integer(v.utcA0wnt, INT32_MIN, INT32_MAX);
    io.integer(v.utcTot, 0, 255);
    io.integer(v.utcWNt, 0, 255);
    io.integer(v.utcDeltaTls, -128, 127);
    io.integer(v.utcWNlsf, 0, 255);
    io.integer(v.utcDN, -128, 127);
    io.integer(v.utcDeltaTlsf, -128, 127);
    io.integer(v.utcStandardID, 0, 7);
}

template <class Io>
void code(Io& io, GANSSAddUTCModel& v) {
    auto index = static_cast<size_t>(v.kind);
    // Three root alternatives; the later release's addition is kept unknown.
    uper::choice(io, index, 3, true, 0, v.unknown, [&](auto& in) {
        // The default branch stands for the unknown kind, whose content choice has already dealt
        // with.
        switch (static_cast<GANSSAddUTCModel::Kind>(index)) {
            case GANSSAddUTCModel::Kind::utcModel2:
                code(in, v.utcModel2);
                break;
            case GANSSAddUTCModel::Kind::utcModel3:
                code(in, v.utcModel3);
                break;
            case GANSSAddUTCModel::Kind::utcModel4:
                code(in, v.utcModel4);
                break;
            default:
                break;
        }
    });
    v.kind = static_cast<GANSSAddUTCModel::Kind>(index);
}

template <class Io>
void code(Io& io, GANSSAuxiliaryInformation& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 2, true, 0, v.unknown, [&](auto& in) {
        // The element layout depends on the alternative, so this is worked out inside the
        // callback, when a decoder has already read the index.
        const bool glonass = static_cast<GANSSAuxiliaryInformation::Kind>(index) ==
                             GANSSAuxiliaryInformation::Kind::ganssID3;
        uper::sequenceOf(in, v.elements, 1, 64, [glonass](auto& each, GANSSAuxiliaryElement& e) {
            bool extension = false;
            each.extensionBit(extension);
            each.integer(e.svID, 0, 63);
            each.bitString(e.signalsAvailable, 1, 8);
            // Elements of the other alternative have no channel number on the wire, and the member
            // is left untouched. -7 to 13 has 21 values in 5 bits: -7 goes out as 0 and 13 as 20.
            if (glonass) {
                each.integer(e.channelNumber, -7, 13);
            }
            skipAdditions(each, extension);
        });
    });
    v.kind = static_cast<GANSSAuxiliaryInformation::Kind>(index);
}

template <class Io>
void code(Io& io, GANSSGenericAssistDataElement& v) {
    // The additions decide the extension bit, which is the first bit of the element; the eleven
    // presence bits for the root fields follow it.
    bool extension = uper::anyPresent(v.sbasID, v.ganssAddUTCModel, v.ganssAuxiliaryInfo);
    io.extensionBit(extension);
    io.optional(v.ganssID);
    io.optional(v.ganssTimeModel);
    io.optional(v.ganssDiffCorrections);
    io.optional(v.ganssNavigationModel);
    io.optional(v.ganssRealTimeIntegrity);
    io.optional(v.ganssDataBitAssist);
    io.optional(v.ganssRefMeasurementAssist);
    io.optional(v.ganssAlmanacModel);
    io.optional(v.ganssUTCModel);
    io.optional(v.ganssEphemerisExtension);
    io.optional(v.ganssEphemerisExtCheck);
    // The blocks from here on must keep the order of the presence bits above. A missing ganssID is
    // not an error, it simply leaves the field empty for the reader to interpret.
    if (v.ganssID) {
        io.integer(*v.ganssID, 0, 7);
    }
    if (v.ganssTimeModel) {
        uper::sequenceOf(io, *v.ganssTimeModel, 1, 7, kEach);
    }
    if (v.ganssDiffCorrections) {
        // 0 to 119 takes 7 bits. The time stands once, in front of the corrections for one to
        // three signals.
        io.integer(v.ganssDiffCorrections->dganssRefTime, 0, 119);
        uper::sequenceOf(io, v.ganssDiffCorrections->sgnTypeList, 1, 3, kEach);
    }
    if (v.ganssNavigationModel) {
        io.element("ganssNavigationModel");
        io.integer(v.ganssNavigationModel->nonBroadcastIndFlag, 0, 1);
        uper::sequenceOf(io, v.ganssNavigationModel->ganssSatelliteList, 1, 32, kEach);
    }
    if (v.ganssRealTimeIntegrity) {
        uper::sequenceOf(io, *v.ganssRealTimeIntegrity, 1, 16, kEach);
    }
    if (v.ganssDataBitAssist) {
        code(io, *v.ganssDataBitAssist);
    }
    if (v.ganssRefMeasurementAssist) {
        io.integer(v.ganssRefMeasurementAssist->ganssSignalID, 0, 7);
        uper::sequenceOf(io, v.ganssRefMeasurementAssist->ganssRefMeasAssistList, 1, 16, kEach);
    }
    if (v.ganssAlmanacModel) {
        io.element("ganssAlmanacModel");
        code(io, *v.ganssAlmanacModel);
    }
    if (v.ganssUTCModel) {
        code(io, *v.ganssUTCModel);
    }
    if (v.ganssEphemerisExtension) {
        auto& e = *v.ganssEphemerisExtension;
        // The GANSS form has to be used both here and for the check below; it supplies the time
        // ranges and the number of delta fields that the stream does not announce.
        codeEphemerisExtension(io, e.ganssEphemerisHeader, e.ganssReferenceSet,
                               e.ganssephemerisDeltasMatrix, kGanssForm);
    }
    if (v.ganssEphemerisExtCheck) {
        code(io, *v.ganssEphemerisExtCheck, kGanssForm);
    }
    if constexpr (Io::kDecoding) {
        // Cleared for the case that the message has no additions, as in GANSSCommonAssistData.
        v.sbasID.reset();
        v.ganssAddUTCModel.reset();
        v.ganssAuxiliaryInfo.reset();
    }
    if (extension) {
        // Release 8 adds three; later releases' additions are skipped.
        ExtensionAdditions<Io> additions(io, 3);
        // An integer has no code overload, so its range is stated in the lambda; the other two go
        // to their own overloads.
        additions.addition(v.sbasID, [](auto& in, int& id) { in.integer(id, 0, 7); });
        additions.addition(v.ganssAddUTCModel, [](auto& in, auto& f) { code(in, f); });
        additions.addition(v.ganssAuxiliaryInfo, [](auto& in, auto& f) { code(in, f); });
        additions.finish();
    }
}

// Both parts are optional and the type has no extension bit, so an empty one is just two 0 bits.
// The generic list has up to 8 elements, counted in 3 bits.
template <class Io>
void code(Io& io, GANSSAssistData& v) {
    io.optional(v.ganssCommonAssistData);
    io.optional(v.ganssGenericAssistDataList);
    if (v.ganssCommonAssistData) {
        code(io, *v.ganssCommonAssistData);
    }
    if (v.ganssGenericAssistDataList) {
        uper::sequenceOf(io, *v.ganssGenericAssistDataList, 1, 8, kEach);
    }
}

// The GPS counterpart of the ephemeris parts in GANSSGenericAssistDataElement: the same functions,
// but called with kGpsForm.
template <class Io>
void code(Io& io, AddGPSAssistData& v) {
    const bool extension = noAdditions(io);
    io.optional(v.gpsEphemerisExtension);
    io.optional(v.gpsEphemerisExtensionCheck);
    if (v.gpsEphemerisExtension) {
        auto& e = *v.gpsEphemerisExtension;
        codeEphemerisExtension(io, e.gpsEphemerisHeader, e.gpsReferenceSet,
                               e.gpsephemerisDeltaMatrix, kGpsForm);
    }
    if (v.gpsEphemerisExtensionCheck) {
        code(io, *v.gpsEphemerisExtensionCheck, kGpsForm);
    }
    skipAdditions(io, extension);
}

// Eight presence bits follow the extension bit. Four of them are plain requests without a body, so
// they do not show up again further down.
template <class Io>
void code(Io& io, Rel7MsrPositionReqExtension& v) {
    const bool extension = noAdditions(io);
    io.presence(v.velocityRequested);
    io.optional(v.ganssPositionMethod);
    io.optional(v.ganssAssistData);
    io.presence(v.ganssCarrierPhaseMeasurementRequest);
    io.presence(v.ganssTODGSMTimeAssociationMeasurementRequest);
    io.optional(v.requiredResponseTime);
    io.optional(v.addGPSAssistData);
    io.presence(v.ganssMultiFreqMeasurementRequest);
    if (v.ganssPositionMethod) {
        // At least 2 and at most 16 bits. The 15 possible lengths take 4 bits, with 2 sent as 0.
        io.bitString(*v.ganssPositionMethod, 2, 16);
    }
    if (v.ganssAssistData) {
        io.element("ganss-AssistData");
        code(io, *v.ganssAssistData);
    }
    if (v.requiredResponseTime) {
        // 1 to 128 in 7 bits, sent minus 1.
        io.integer(*v.requiredResponseTime, 1, 128);
    }
    if (v.addGPSAssistData) {
        code(io, *v.addGPSAssistData);
    }
    skipAdditions(io, extension);
}

// A subset of Rel7MsrPositionReqExtension with four presence bits instead of eight. The layouts do
// not match bit for bit, so the two cannot share one function.
template <class Io>
void code(Io& io, Rel7AssistanceDataExtension& v) {
    const bool extension = noAdditions(io);
    io.optional(v.ganssAssistData);
    io.presence(v.ganssCarrierPhaseMeasurementRequest);
    io.presence(v.ganssTODGSMTimeAssociationMeasurementRequest);
    io.optional(v.addGPSAssistData);
    if (v.ganssAssistData) {
        io.element("ganss-AssistData");
        code(io, *v.ganssAssistData);
    }
    if (v.addGPSAssistData) {
        code(io, *v.addGPSAssistData);
    }
    skipAdditions(io, extension);
}

// ---------------------------------------------------------------- components

template <class Io>
void code(Io& io, PositionInstruct& v) {
    // Announced first and coded as the last field of the type.
    io.optional(v.environmentCharacter);
    auto& method = v.methodType;
    auto index = static_cast<size_t>(method.kind);
    io.choiceIndex(index, 4);
    method.kind = static_cast<MethodType::Kind>(index);
    // For this method the accuracy is optional, so a presence bit follows the choice index. The
    // other three alternatives always carry it, and it is kept in a separate member for them.
    if (method.kind == MethodType::Kind::msAssisted) {
        io.optional(method.msAssistedAccuracy);
        if (method.msAssistedAccuracy) {
            io.integer(*method.msAssistedAccuracy, 0, 127);
        }
    } else {
        io.integer(method.accuracy, 0, 127);
    }
    io.enumerated(v.positionMethod, 3, false);
    io.integer(v.measureResponseTime, 0, 7);
    io.enumerated(v.useMultipleSets, 2, false);
    if (v.environmentCharacter) {
        // This enumeration is extensible, so an extension bit comes before the 2 bits for its
        // three root values. positionMethod above also has three values but is not extensible and
        // takes just the 2 bits.
        io.enumerated(*v.environmentCharacter, 3, true);
    }
}

// The bodies shared by MsrPositionReq and AssistanceData. The presence bits are not coded here:
// they belong among the other presence bits of the caller, which must have coded them before this
// call so that a decoder knows which optionals are filled.
template <class Io>
void codeEotdAssistance(Io& io, std::optional<ReferenceAssistData>& reference,
                        std::optional<MsrAssistData>& measurement,
                        std::optional<SystemInfoAssistData>& system) {
    if (reference) {
        code(io, *reference);
    }
    if (measurement) {
        uper::sequenceOf(io, measurement->msrAssistList, 1, 15, kEach);
    }
    if (system) {
        uper::sequenceOf(io, system->systemInfoAssistList, 1, 32, kEach);
    }
}

template <class Io>
void code(Io& io, MsrPositionReq& v) {
    // Any one of the three release extensions sets the bit. A decoder finds them empty and then
    // takes the value from the stream.
    bool extension = uper::anyPresent(v.rel98MsrPositionReqExtension, v.rel5MsrPositionReqExtension,
                                      v.rel7MsrPositionReqExtension);
    io.extensionBit(extension);
    io.optional(v.referenceAssistData);
    io.optional(v.msrAssistData);
    io.optional(v.systemInfoAssistData);
    io.optional(v.gpsAssistData);
    io.optional(v.extensionContainer);
    // Mandatory, so it has no presence bit, and it is coded ahead of all the optional assistance
    // data.
    io.element("positionInstruct");
    code(io, v.positionInstruct);
    codeEotdAssistance(io, v.referenceAssistData, v.msrAssistData, v.systemInfoAssistData);
    if (v.gpsAssistData) {
        io.element("gps-AssistData");
        code(io, v.gpsAssistData->controlHeader);
    }
    if (v.extensionContainer) {
        code(io, *v.extensionContainer);
    }
    if (extension) {
        // The additions are identified by position, in the order of the calls. PER sends a bitmap
        // for them, so release 7 alone is marked as 0, 0, 1; each one present is wrapped with its
        // length, which lets an older receiver step over it.
        ExtensionAdditions<Io> additions(io, 3);
        additions.addition(v.rel98MsrPositionReqExtension, kEach);
        additions.addition(v.rel5MsrPositionReqExtension, kEach);
        additions.addition(v.rel7MsrPositionReqExtension, kEach);
        additions.finish();
    }
}

// refFrame is mandatory and comes before the optional time. 0 to 14399999 takes 24 bits.
template <class Io>
void code(Io& io, LocationInfo& v) {
    io.optional(v.gpsTOW);
    io.integer(v.refFrame, 0, 65535);
    if (v.gpsTOW) {
        io.integer(*v.gpsTOW, 0, 14399999);
    }
    io.integer(v.fixType, 0, 1);
    io.element("posEstimate");
    codeGeographical(io, v.posEstimate);
}

// A fixed 57 bits per satellite. fracChips includes 1024 and so has 1025 values, which costs an
// 11th bit.
template <class Io>
void code(Io& io, GPSMsrElement& v) {
    io.integer(v.satelliteID, 0, 63);
    io.integer(v.cNo, 0, 63);
    io.integer(v.doppler, -32768, 32767);
    io.integer(v.wholeChips, 0, 1022);
    io.integer(v.fracChips, 0, 1024);
    io.enumerated(v.mpathIndic, 4, false);
    io.integer(v.pseuRangeRMSErr, 0, 63);
}

// refFrame is optional and stands before the mandatory time, so a set starts with one presence bit
// and then either 16 bits of frame number or the time itself.
template <class Io>
void code(Io& io, GPSMsrSetElement& v) {
    io.optional(v.refFrame);
    if (v.refFrame) {
        io.integer(*v.refFrame, 0, 65535);
    }
    io.integer(v.gpsTOW, 0, 14399999);
    uper::sequenceOf(io, v.gpsMsrList, 1, 16, kEach);
}

template <class Io>
void code(Io& io, AdditionalAssistanceData& v) {
    // anyPresent is used with a single addition to set the extension bit in the same way as for
    // the larger types.
    bool extension = uper::anyPresent(v.ganssAssistanceData);
    io.extensionBit(extension);
    io.optional(v.gpsAssistanceData);
    io.optional(v.extensionContainer);
    if (v.gpsAssistanceData) {
        // The octets are passed through unread, with a 6-bit count for 1 to 40 of them.
        io.octetString(*v.gpsAssistanceData, 1, 40);
    }
    if (v.extensionContainer) {
        code(io, *v.extensionContainer);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        additions.addition(v.ganssAssistanceData, [](auto& in, std::vector<uint8_t>& octets) {
            in.octetString(octets, 1, 40);
        });
        additions.finish();
    }
}

template <class Io>
void code(Io& io, LocationError& v) {
    const bool extension = noAdditions(io);
    io.optional(v.additionalAssistanceData);
    // Eleven root reasons take 4 bits, after an extension bit that later releases use for further
    // reasons.
    io.enumerated(v.locErrorReason, 11, true);
    if (v.additionalAssistanceData) {
        code(io, *v.additionalAssistanceData);
    }
    skipAdditions(io, extension);
}

// Four independent optionals and no mandatory field, so the shortest form is four 0 bits. 0 to
// 9999 takes 14 bits.
template <class Io>
void code(Io& io, GPSTimeAssistanceMeasurements& v) {
    io.optional(v.referenceFrameMSB);
    io.optional(v.gpsTowSubms);
    io.optional(v.deltaTow);
    io.optional(v.gpsReferenceTimeUncertainty);
    if (v.referenceFrameMSB) {
        io.integer(*v.referenceFrameMSB, 0, 63);
    }
    if (v.gpsTowSubms) {
        io.integer(*v.gpsTowSubms, 0, 9999);
    }
    if (v.deltaTow) {
        io.integer(*v.deltaTow, 0, 127);
    }
    if (v.gpsReferenceTimeUncertainty) {
        io.integer(*v.gpsReferenceTimeUncertainty, 0, 127);
    }
}

template <class Io>
void code(Io& io, Rel98MsrPositionRspExtension& v) {
    bool extension = uper::anyPresent(v.timeAssistanceMeasurements);
    io.extensionBit(extension);
    io.presence(v.hasOtdMeasureInfoR98Ext);
    // Two levels of presence: the outer sequence may be there without the list in it. The flag
    // keeps that case apart from an absent sequence, so it is encoded again as it was received.
    if (v.hasOtdMeasureInfoR98Ext) {
        io.optional(v.otdFirstSetMsrsR98Ext);
        if (v.otdFirstSetMsrsR98Ext) {
            uper::sequenceOf(io, *v.otdFirstSetMsrsR98Ext, 1, 5, kEach);
        }
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        additions.addition(v.timeAssistanceMeasurements, kEach);
        additions.finish();
    }
}

// Carries the extended reference as an optional here, whereas Rel5Extension has it as a mandatory
// field.
template <class Io>
void code(Io& io, Rel5MsrPositionRspExtension& v) {
    const bool extension = noAdditions(io);
    io.optional(v.extendedReference);
    io.optional(v.otdMeasureInfo5Ext);
    io.optional(v.ulPseudoSegInd);
    if (v.extendedReference) {
        code(io, *v.extendedReference);
    }
    if (v.otdMeasureInfo5Ext) {
        // One or two elements, told apart by a single bit.
        uper::sequenceOf(io, *v.otdMeasureInfo5Ext, 1, 2, kEach);
    }
    if (v.ulPseudoSegInd) {
        io.enumerated(*v.ulPseudoSegInd, 2, false);
    }
    skipAdditions(io, extension);
}

// The answer may hold a position, measurements or an error, each announced by its own presence
// bit. The format does not exclude combinations, and nothing here checks for them; that is up to
// the user of the struct.
template <class Io>
void code(Io& io, MsrPositionRsp& v) {
    bool extension =
        uper::anyPresent(v.rel98MsrPositionRspExtension, v.rel5MsrPositionRspExtension);
    io.extensionBit(extension);
    io.optional(v.multipleSets);
    io.optional(v.referenceIdentity);
    io.optional(v.otdMeasureInfo);
    io.optional(v.locationInfo);
    io.optional(v.gpsMeasureInfo);
    io.optional(v.locationError);
    io.optional(v.extensionContainer);
    if (v.multipleSets) {
        code(io, *v.multipleSets);
    }
    if (v.referenceIdentity) {
        uper::sequenceOf(io, v.referenceIdentity->refBTSList, 1, 3, kEach);
    }
    if (v.otdMeasureInfo) {
        code(io, *v.otdMeasureInfo);
    }
    if (v.locationInfo) {
        io.element("locationInfo");
        code(io, *v.locationInfo);
    }
    if (v.gpsMeasureInfo) {
        io.element("gps-MeasureInfo");
        // One to three measurement sets, counted in 2 bits, each with its own satellite list.
        uper::sequenceOf(io, v.gpsMeasureInfo->gpsMsrSetList, 1, 3, kEach);
    }
    if (v.locationError) {
        io.element("locationError");
        code(io, *v.locationError);
    }
    if (v.extensionContainer) {
        code(io, *v.extensionContainer);
    }
    if (extension) {
        // The release 7 addition (GANSS measurements) is never sent and skipped when received.
        ExtensionAdditions<Io> additions(io, 2);
        additions.addition(v.rel98MsrPositionRspExtension, kEach);
        additions.addition(v.rel5MsrPositionRspExtension, kEach);
        additions.finish();
    }
}

// The same assistance as in MsrPositionReq but without the position instruction. Nothing in the
// root is mandatory, so an empty message is seven 0 bits: the extension bit and six presence bits.
template <class Io>
void code(Io& io, AssistanceData& v) {
    bool extension = uper::anyPresent(v.rel98AssistanceDataExtension, v.rel5AssistanceDataExtension,
                                      v.rel7AssistanceDataExtension);
    io.extensionBit(extension);
    io.optional(v.referenceAssistData);
    io.optional(v.msrAssistData);
    io.optional(v.systemInfoAssistData);
    io.optional(v.gpsAssistData);
    io.optional(v.moreAssDataToBeSent);
    io.optional(v.extensionContainer);
    codeEotdAssistance(io, v.referenceAssistData, v.msrAssistData, v.systemInfoAssistData);
    if (v.gpsAssistData) {
        io.element("gps-AssistData");
        code(io, v.gpsAssistData->controlHeader);
    }
    if (v.moreAssDataToBeSent) {
        // One bit for two values. It stands between the GPS data and the extension container, as
        // in the list of presence bits.
        io.enumerated(*v.moreAssDataToBeSent, 2, false);
    }
    if (v.extensionContainer) {
        code(io, *v.extensionContainer);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 3);
        additions.addition(v.rel98AssistanceDataExtension, kEach);
        additions.addition(v.rel5AssistanceDataExtension, kEach);
        additions.addition(v.rel7AssistanceDataExtension, kEach);
        additions.finish();
    }
}

template <class Io>
void code(Io& io, ProtocolError& v) {
    bool extension = uper::anyPresent(v.rel5ProtocolErrorExtension);
    io.extensionBit(extension);
    io.optional(v.extensionContainer);
    // Six root causes in 3 bits behind an extension bit. The cause is mandatory, so an error
    // always states one.
    io.enumerated(v.errorCause, 6, true);
    if (v.extensionContainer) {
        code(io, *v.extensionContainer);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        additions.addition(v.rel5ProtocolErrorExtension,
                           [](auto& in, Rel5ProtocolErrorExtension& e) {
                               // The addition is an extensible sequence itself; its bit is kept
                               // apart from the outer one and settled before the addition ends.
                               const bool inner = noAdditions(in);
                               in.optional(e.extendedReference);
                               if (e.extendedReference) {
                                   code(in, *e.extendedReference);
                               }
                               skipAdditions(in, inner);
                           });
        additions.finish();
    }
}

// gANSSSignals is the one mandatory field and comes last. Both bit strings have 1 to 8 bits and so
// a 3-bit length.
template <class Io>
void code(Io& io, GANSSPositionMethod& v) {
    const bool extension = noAdditions(io);
    io.optional(v.ganssID);
    io.optional(v.gANSSPositioningMethodTypes);
    if (v.ganssID) {
        io.integer(*v.ganssID, 0, 7);
    }
    if (v.gANSSPositioningMethodTypes) {
        io.bitString(*v.gANSSPositioningMethodTypes, 1, 8);
    }
    io.bitString(v.gANSSSignals, 1, 8);
    skipAdditions(io, extension);
}

template <class Io>
void code(Io& io, PosCapabilityReq& v) {
    const bool extension = noAdditions(io);
    io.optional(v.gANSSPositionMethods);
    io.optional(v.extensionContainer);
    // Mandatory, and coded before the optional parts even though their presence bits are already
    // on the wire.
    io.element("extended-reference");
    code(io, v.extendedReference);
    if (v.gANSSPositionMethods) {
        uper::sequenceOf(io, *v.gANSSPositionMethods, 1, 16, kEach);
    }
    if (v.extensionContainer) {
        code(io, *v.extensionContainer);
    }
    skipAdditions(io, extension);
}

// All three parts are optional. The first string may have up to 16 bits and a 4-bit length, the
// last one up to 8 bits and a 3-bit length.
template <class Io>
void code(Io& io, PosCapabilities& v) {
    const bool extension = noAdditions(io);
    io.optional(v.nonGANSSpositionMethods);
    io.optional(v.gANSSPositionMethods);
    io.optional(v.multipleMeasurementSets);
    if (v.nonGANSSpositionMethods) {
        io.bitString(*v.nonGANSSpositionMethods, 1, 16);
    }
    if (v.gANSSPositionMethods) {
        uper::sequenceOf(io, *v.gANSSPositionMethods, 1, 16, kEach);
    }
    if (v.multipleMeasurementSets) {
        io.bitString(*v.multipleMeasurementSets, 1, 8);
    }
    skipAdditions(io, extension);
}

// One entry of the specific assistance list, with an optional system number and 1 to 16 bits of
// assistance.
template <class Io>
void code(Io& io, GANSSAssistanceForOneGANSS& v) {
    const bool extension = noAdditions(io);
    io.optional(v.ganssID);
    if (v.ganssID) {
        io.integer(*v.ganssID, 0, 7);
    }
    io.bitString(v.gANSSAssistance, 1, 16);
    skipAdditions(io, extension);
}

template <class Io>
void code(Io& io, AssistanceSupported& v) {
    const bool extension = noAdditions(io);
    io.optional(v.gpsAssistance);
    io.optional(v.gANSSAssistanceSet);
    if (v.gpsAssistance) {
        io.bitString(*v.gpsAssistance, 1, 16);
    }
    if (v.gANSSAssistanceSet) {
        // The set is a nested extensible sequence written inline, so it takes its own extension
        // bit after the GPS string and skips its own additions before the outer ones.
        const bool setExtension = noAdditions(io);
        io.bitString(v.gANSSAssistanceSet->commonGANSSAssistance, 1, 8);
        uper::sequenceOf(io, v.gANSSAssistanceSet->specificGANSSAssistance, 1, 16, kEach);
        skipAdditions(io, setExtension);
    }
    skipAdditions(io, extension);
}

// Both parts are opaque strings of 1 to 40 octets and are not taken apart here.
template <class Io>
void code(Io& io, AssistanceNeeded& v) {
    const bool extension = noAdditions(io);
    io.optional(v.gpsAssistanceData);
    io.optional(v.ganssAssistanceData);
    if (v.gpsAssistanceData) {
        io.octetString(*v.gpsAssistanceData, 1, 40);
    }
    if (v.ganssAssistanceData) {
        io.octetString(*v.ganssAssistanceData, 1, 40);
    }
    skipAdditions(io, extension);
}

// Reference and capabilities are mandatory and come before the optional parts. The presence bits
// of those parts have already been coded by then.
template <class Io>
void code(Io& io, PosCapabilityRsp& v) {
    const bool extension = noAdditions(io);
    io.optional(v.assistanceSupported);
    io.optional(v.assistanceNeeded);
    io.optional(v.extensionContainer);
    code(io, v.extendedReference);
    code(io, v.posCapabilities);
    if (v.assistanceSupported) {
        code(io, *v.assistanceSupported);
    }
    if (v.assistanceNeeded) {
        code(io, *v.assistanceNeeded);
    }
    if (v.extensionContainer) {
        code(io, *v.extensionContainer);
    }
    skipAdditions(io, extension);
}

template <class Io>
void code(Io& io, RRLPComponent& v) {
    auto index = static_cast<size_t>(v.kind);
    // Five root alternatives and two known additions, numbered 0 to 6. A root alternative costs an
    // extension bit of 0 and 3 index bits; the capability messages are sent as extension
    // alternatives, and later ones are kept in v.unknown.
    uper::choice(io, index, 5, true, 2, v.unknown, [&](auto& in) {
        switch (static_cast<RRLPComponent::Kind>(index)) {
            case RRLPComponent::Kind::msrPositionReq:
                code(in, v.msrPositionReq);
                break;
            case RRLPComponent::Kind::msrPositionRsp:
                code(in, v.msrPositionRsp);
                break;
            case RRLPComponent::Kind::assistanceData:
                code(in, v.assistanceData);
                break;
            // An acknowledgement has no content: the choice index is the whole message.
            case RRLPComponent::Kind::assistanceDataAck:
                break;
            case RRLPComponent::Kind::protocolError:
                code(in, v.protocolError);
                break;
            case RRLPComponent::Kind::posCapabilityReq:
                code(in, v.posCapabilityReq);
                break;
            case RRLPComponent::Kind::posCapabilityRsp:
                code(in, v.posCapabilityRsp);
                break;
            case RRLPComponent::Kind::unknown:
                break;
        }
    });
    v.kind = static_cast<RRLPComponent::Kind>(index);
}

// Worked example: an acknowledgement, index 3, with reference number 5 is 101 for the number, 0
// for the extension bit and 011 for the index. Padded with one 0 bit this is the single octet
// 0xA6.
template <class Io>
void code(Io& io, PDU& v) {
    io.element("referenceNumber");
    io.integer(v.referenceNumber, 0, 7);
    io.element("component");
    code(io, v.component);
}

// Encodes into out and returns the error state of the encoder. failedElement may be null if the
// caller does not want the name.
UperError encodeRrlpPdu(const PDU& pdu, std::vector<uint8_t>& out, std::string* failedElement) {
    UperEncoder encoder;
    // The encoder only reads; one template serves both directions.
    code(encoder, const_cast<PDU&>(pdu));
    // Cleared first and filled only on success, so a caller never finds a partial message or the
    // previous content after an error.
    out.clear();
    if (encoder.ok()) {
        out = encoder.bytes();
    }
    if (failedElement != nullptr) {
        *failedElement = encoder.failedElement();
    }
    return encoder.error();
}

// Decodes size octets at data into pdu. failedElement may be null, as for encoding.
UperError decodeRrlpPdu(const uint8_t* data, size_t size, PDU& pdu, std::string* failedElement) {
    UperDecoder decoder(data, size);
    // Starts from an empty message, so fields that are absent from the input do not keep earlier
    // values. This also holds on failure: the old content is gone and pdu holds whatever was read
    // up to then, so check the result before using it.
    pdu = PDU{};
    code(decoder, pdu);
    if (failedElement != nullptr) {
        *failedElement = decoder.failedElement();
    }
    return decoder.error();
}

}  // namespace velmora::rrlp
