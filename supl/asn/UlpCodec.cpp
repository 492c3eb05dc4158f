/*
 * Converts SUPL ULP messages to and from unaligned PER, with one template per ASN.1 type that runs
 * with either the encoder or the decoder as Io. encodeUlpPdu and decodeUlpPdu start at the UlpPdu
 * template, which descends through the version, the session id and the message choice into the
 * nested types. The order of the io calls is the wire format: extension bit, presence bits,
 * fields, then extension additions. The templates do not return errors; the codec object holds
 * them and the two entry points read them at the end. setUlpLength fills in the length field once
 * the encoded size is known.
 */
#include "supl/asn/UlpCodec.h"

#include <string_view>

#include "platform/uper/UperCodec.h"
#include "platform/uper/UperEncoder.h"

namespace velmora::ulp {

using uper::ExtensionAdditions;
using uper::UperDecoder;
using uper::UperEncoder;
using uper::UperError;

namespace {

// Permitted characters stand in ascending order, which is how PER numbers them. These 64
// characters take 6 bits each and are sent as their index: '-' is 0, '0' is 2, 'A' is 12 and 'z'
// is 63. Adding, dropping or moving a character changes how host names are encoded.
constexpr std::string_view kFqdnAlphabet =
    "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// These 69 characters need 7 bits each. Since the highest one, '~' (126), fits in 7 bits, PER
// sends each character with its own code and not as an index.
constexpr std::string_view kUriAlphabet =
    "#%-./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~";
// The URI set plus ':', '?' and '@': 72 characters, still 7 bits each.
constexpr std::string_view kSipAlphabet =
    "#%-./0123456789:?@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~";

// The status numbers have gaps, and PER sends a root value as its position in ascending order, not
// as its number. With 20 entries the position takes 5 bits: 17 goes out as 17, but 100 as 18 and
// 101 as 19. Order and length of this list are therefore part of the wire format.
constexpr int kStatusCodeRoot[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   9,
                                   10, 11, 12, 13, 14, 15, 16, 17, 100, 101};
// Values behind the extension marker are numbered separately from 0, so 18 is addition 0 and 102
// is addition 4. A later value has to be appended, since a peer recognises additions by position.
constexpr int kStatusCodeAdditions[] = {18, 19, 20, 21, 102, 103};
// The numbering starts at 1, so position 0 on the wire means value 1. A plain count, as used for
// enumerations that start at 0, would shift the values by one.
constexpr int kRepModeeRoot[] = {1, 2, 3};
// Seven values starting at 1, sent as positions 0 to 6 in 3 bits.
constexpr int kResultCodeRoot[] = {1, 2, 3, 4, 5, 6, 7};

}  // namespace

// Codes every element of a list with its own codec.
constexpr auto kEach = [](auto& io, auto& value) { code(io, value); };

// Equal lower and upper bounds make this a fixed-size bit string, for which PER sends no length.
// The number of bits must match the type definition exactly, because a mismatch shifts everything
// that follows.
template <class Io>
void codeBits(Io& io, BitString& value, size_t bits) {
    io.bitString(value, bits, bits);
}

// The length takes 8 bits and holds the size minus one, then each character takes 6 bits: "a.b"
// costs 8 + 18 = 26 bits. An empty name is outside the range.
template <class Io>
void codeFqdn(Io& io, std::string& value) {
    io.visibleString(value, 1, 255, kFqdnAlphabet);
}

// The final true marks the type as extensible, which puts one bit ahead of the position to tell
// root values from additions. Status 103 is sent with that bit set, followed by addition position
// 5.
template <class Io>
void code(Io& io, StatusCode& v) {
    io.enumerated(v, kStatusCodeRoot, kStatusCodeAdditions, true);
}

// The count form suits enumerations whose values run from 0 without gaps. Ten root values take 4
// bits after the extension bit.
template <class Io>
void code(Io& io, PosMethod& v) {
    io.enumerated(v, 10, true);
}

// ---------------------------------------------------------------- version 1

template <class Io>
void code(Io& io, Version& v) {
    // Three whole octets without an extension bit. With the 16-bit length in front, the part of
    // the PDU before the session id always takes 40 bits.
    io.integer(v.maj, 0, 255);
    io.integer(v.min, 0, 255);
    io.integer(v.servind, 0, 255);
}

// index is both input and output of the choice: the encoder takes the alternative from it, and
// after decoding it holds the alternative that was read, which is then cast back to kind. The
// enumerators of Kind must therefore equal the choice indices. The other choices below follow the
// same pattern.
template <class Io>
void code(Io& io, IPAddress& v) {
    auto index = static_cast<size_t>(v.kind);
    // choice wants a place for an unrecognised alternative. A choice without an extension marker
    // cannot have one, so a throwaway object is enough.
    uper::UnknownAlternative none;
    uper::choice(io, index, 2, false, 0, none, [&](auto& in) {
        if (index == 0) {
            in.octetString(v.ipv4Address);
        } else {
            in.octetString(v.ipv6Address);
        }
    });
    v.kind = static_cast<IPAddress::Kind>(index);
}

// Extensible, so one more bit precedes the index, and an alternative that is neither of the two
// goes to v.unknown.
template <class Io>
void code(Io& io, SLPAddress& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 2, true, 0, v.unknown, [&](auto& in) {
        if (index == 0) {
            code(in, v.iPAddress);
        } else {
            codeFqdn(in, v.fqdn);
        }
    });
    v.kind = static_cast<SLPAddress::Kind>(index);
}

// Six root alternatives, with their index in 3 bits, plus one addition. PER wraps an added
// alternative in an open type with its own length, so a peer that does not know it can step over
// it. Contents must be coded through in, the codec the choice hands over, and not through the
// outer io.
template <class Io>
void code(Io& io, SETId& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 6, true, 1, v.unknown, [&](auto& in) {
        switch (static_cast<SETId::Kind>(index)) {
            case SETId::Kind::msisdn:
                in.octetString(v.msisdn);
                break;
            case SETId::Kind::mdn:
                in.octetString(v.mdn);
                break;
            case SETId::Kind::min:
                codeBits(in, v.min, 34);
                break;
            case SETId::Kind::imsi:
                in.octetString(v.imsi);
                break;
            case SETId::Kind::nai:
                in.ia5String(v.nai, 1, 1000);
                break;
            case SETId::Kind::iPAddress:
                code(in, v.iPAddress);
                break;
            case SETId::Kind::ver2Imei:
                in.octetString(v.ver2Imei);
                break;
            // No member belongs to this kind; the choice itself was given v.unknown for it.
            case SETId::Kind::unknown:
                break;
        }
    });
    v.kind = static_cast<SETId::Kind>(index);
}

template <class Io>
void code(Io& io, SetSessionID& v) {
    // Labels the field coded next, for the failed element name and for the observer. Labels add no
    // bits, but they must stand directly before their field or a failure is reported under the
    // wrong name.
    io.element("sessionId");
    io.integer(v.sessionId, 0, 65535);
    io.element("setId");
    code(io, v.setId);
}

template <class Io>
void code(Io& io, SlpSessionID& v) {
    io.octetString(v.sessionID);
    code(io, v.slpId);
}

// PER gathers the presence bits of a sequence in front of its fields, so both optional calls must
// come before either body. When decoding, optional also creates the empty value that the later if
// finds and fills. With only setSessionID present, the bits are 1 0. There is no extension marker
// here.
template <class Io>
void code(Io& io, SessionID& v) {
    io.optional(v.setSessionID);
    io.optional(v.slpSessionID);
    if (v.setSessionID) {
        io.element("setSessionID");
        code(io, *v.setSessionID);
    }
    if (v.slpSessionID) {
        io.element("slpSessionID");
        code(io, *v.slpSessionID);
    }
}

// The pattern for types whose additions are not used: extension starts false, so the encoder sends
// 0, while the decoder overwrites it with the received bit. If that bit is set, ExtensionAdditions
// with no known additions steps over what the peer added. Without finish, the next list element
// would be read from the wrong position.
template <class Io>
void code(Io& io, NMRelement& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.integer(v.arfcn, 0, 1023);
    io.integer(v.bsic, 0, 63);
    io.integer(v.rxLev, 0, 63);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Mandatory fields come before the bodies of nmr and ta, though the presence bits of those two are
// sent first. A cell with neither takes 1 + 2 + 10 + 10 + 16 + 16 = 55 bits.
template <class Io>
void code(Io& io, GsmCellInformation& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.nmr);
    io.optional(v.ta);
    // A thousand values need 10 bits, so the patterns for 1000 to 1023 exist on the wire but are
    // out of range.
    io.integer(v.refMCC, 0, 999);
    io.integer(v.refMNC, 0, 999);
    io.integer(v.refLAC, 0, 65535);
    io.integer(v.refCI, 0, 65535);
    if (v.nmr) {
        // The count of 1 to 15 is sent as size minus one in 4 bits; an empty list cannot be
        // expressed, so leave the optional unset instead. kEach finds the matching code overload
        // through the namespace of the element type, even if it is declared further down.
        uper::sequenceOf(io, *v.nmr, 1, 15, kEach);
    }
    if (v.ta) {
        io.integer(*v.ta, 0, 255);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The optional uarfcnUL is sent before the mandatory uarfcnDL: fields follow the order of the type
// definition, not mandatory ones first.
template <class Io>
void code(Io& io, FrequencyInfoFDD& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.uarfcnUL);
    if (v.uarfcnUL) {
        io.integer(*v.uarfcnUL, 0, 16383);
    }
    io.integer(v.uarfcnDL, 0, 16383);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, FrequencyInfoTDD& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.integer(v.uarfcnNt, 0, 16383);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Two markers are in play: the sequence has its own extension bit, and the choice inside it has
// another. Additions of the sequence come after the complete choice.
template <class Io>
void code(Io& io, FrequencyInfo& v) {
    bool extension = false;
    io.extensionBit(extension);
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 2, true, 0, v.unknown, [&](auto& in) {
        if (index == 0) {
            code(in, v.fdd);
        } else {
            code(in, v.tdd);
        }
    });
    v.kind = static_cast<FrequencyInfo::Kind>(index);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The 28-bit cellIdentity stands ahead of the mode choice. Each alternative is a sequence of its
// own, so its presence bits are coded inside the lambda, after the choice index.
template <class Io>
void code(Io& io, CellMeasuredResults& v) {
    io.optional(v.cellIdentity);
    if (v.cellIdentity) {
        io.integer(*v.cellIdentity, 0, 268435455);
    }
    auto index = static_cast<size_t>(v.kind);
    uper::UnknownAlternative none;
    uper::choice(io, index, 2, false, 0, none, [&](auto& in) {
        if (index == 0) {
            auto& f = v.fdd;
            in.optional(f.cpichEcN0);
            in.optional(f.cpichRSCP);
            in.optional(f.pathloss);
            in.integer(f.primaryScramblingCode, 0, 511);
            if (f.cpichEcN0) {
                in.integer(*f.cpichEcN0, 0, 63);
            }
            if (f.cpichRSCP) {
                in.integer(*f.cpichRSCP, 0, 127);
            }
            if (f.pathloss) {
                // The range has 128 values and takes 7 bits, sent as the distance from 46: a value
                // of 100 goes out as 54.
                in.integer(*f.pathloss, 46, 173);
            }
            // Leaves only the lambda; kind is still updated after the choice.
            return;
        }
        auto& t = v.tdd;
        in.optional(t.proposedTGSN);
        in.optional(t.primaryCCPCHRSCP);
        in.optional(t.pathloss);
        in.optional(t.timeslotISCPList);
        in.integer(t.cellParametersID, 0, 127);
        if (t.proposedTGSN) {
            in.integer(*t.proposedTGSN, 0, 14);
        }
        if (t.primaryCCPCHRSCP) {
            in.integer(*t.primaryCCPCHRSCP, 0, 127);
        }
        if (t.pathloss) {
            in.integer(*t.pathloss, 46, 173);
        }
        if (t.timeslotISCPList) {
            // The elements are plain ints with a range of their own, for which there is no code
            // overload, so the list needs its own lambda instead of kEach.
            uper::sequenceOf(in, *t.timeslotISCPList, 1, 14,
                             [](auto& each, int& iscp) { each.integer(iscp, 0, 127); });
        }
    });
    v.kind = static_cast<CellMeasuredResults::Kind>(index);
}

template <class Io>
void code(Io& io, MeasuredResults& v) {
    io.optional(v.frequencyInfo);
    io.optional(v.utraCarrierRSSI);
    io.optional(v.cellMeasuredResultsList);
    if (v.frequencyInfo) {
        code(io, *v.frequencyInfo);
    }
    if (v.utraCarrierRSSI) {
        io.integer(*v.utraCarrierRSSI, 0, 127);
    }
    if (v.cellMeasuredResultsList) {
        uper::sequenceOf(io, *v.cellMeasuredResultsList, 1, 32, kEach);
    }
}

template <class Io>
void code(Io& io, TimingAdvance& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.tAResolution);
    io.optional(v.chipRate);
    io.integer(v.ta, 0, 8191);
    if (v.tAResolution) {
        io.enumerated(*v.tAResolution, 3, true);
    }
    if (v.chipRate) {
        io.enumerated(*v.chipRate, 3, true);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// When encoding, anyPresent sets the extension bit only if an addition has a value; otherwise the
// bit is 0 and the whole additions part is left out. When decoding, the optionals are still empty,
// so it starts false and the received bit replaces it.
template <class Io>
void code(Io& io, WcdmaCellInformation& v) {
    bool extension = uper::anyPresent(v.cellParametersId, v.timingAdvance);
    io.extensionBit(extension);
    io.optional(v.frequencyInfo);
    io.optional(v.primaryScramblingCode);
    io.optional(v.measuredResultsList);
    io.integer(v.refMCC, 0, 999);
    io.integer(v.refMNC, 0, 999);
    io.integer(v.refUC, 0, 268435455);
    if (v.frequencyInfo) {
        code(io, *v.frequencyInfo);
    }
    if (v.primaryScramblingCode) {
        io.integer(*v.primaryScramblingCode, 0, 511);
    }
    if (v.measuredResultsList) {
        uper::sequenceOf(io, *v.measuredResultsList, 1, 8, kEach);
    }
    if (extension) {
        // The 2 is the number of additions known here. Their presence is a bitmap by position, so
        // the calls must keep the order of the definition: with only timingAdvance set, the bitmap
        // is 0 1. finish must come last, because it completes the part and passes over further
        // additions of a newer peer.
        ExtensionAdditions<Io> additions(io, 2);
        additions.addition(v.cellParametersId, [](auto& in, int& id) { in.integer(id, 0, 127); });
        additions.addition(v.timingAdvance, kEach);
        additions.finish();
    }
}

// Every field is mandatory and each range is a power of two, so without additions the cell always
// takes 140 bits, including the extension bit.
template <class Io>
void code(Io& io, CdmaCellInformation& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.integer(v.refNID, 0, 65535);
    io.integer(v.refSID, 0, 32767);
    io.integer(v.refBASEID, 0, 65535);
    io.integer(v.refBASELAT, 0, 4194303);
    io.integer(v.reBASELONG, 0, 8388607);
    io.integer(v.refREFPN, 0, 511);
    io.integer(v.refWeekNumber, 0, 65535);
    io.integer(v.refSeconds, 0, 4194303);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// ---------------------------------------------------------------- version 2 cells

template <class Io>
void code(Io& io, HrpdCellInformation& v) {
    bool extension = false;
    io.extensionBit(extension);
    // The sector id is optional here but mandatory in UmbCellInformation. Without it the cell
    // takes 1 + 1 + 22 + 23 + 16 + 22 = 85 bits, with it 128 more.
    io.optional(v.refSECTORID);
    if (v.refSECTORID) {
        codeBits(io, *v.refSECTORID, 128);
    }
    io.integer(v.refBASELAT, 0, 4194303);
    io.integer(v.reBASELONG, 0, 8388607);
    io.integer(v.refWeekNumber, 0, 65535);
    io.integer(v.refSeconds, 0, 4194303);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, UmbCellInformation& v) {
    bool extension = false;
    io.extensionBit(extension);
    codeBits(io, v.refSECTORID, 128);
    io.integer(v.refMCC, 0, 999);
    io.integer(v.refMNC, 0, 999);
    io.integer(v.refBASELAT, 0, 4194303);
    io.integer(v.reBASELONG, 0, 8388607);
    io.integer(v.refWeekNumber, 0, 65535);
    io.integer(v.refSeconds, 0, 4194303);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Each digit takes 4 bits. Equal bounds leave out the count altogether; bounds of 2 and 3 leave a
// single count bit.
template <class Io>
void codeDigits(Io& io, std::vector<int>& digits, size_t lowerBound, size_t upperBound) {
    uper::sequenceOf(io, digits, lowerBound, upperBound,
                     [](auto& in, int& digit) { in.integer(digit, 0, 9); });
}

// Network codes are kept as digits, so that 01 and 001 stay distinct. For 262 and 01 the encoding
// is a presence bit, 12 bits for 2 6 2, a count bit of 0 for two digits, and 8 bits for 0 1, which
// makes 22 bits.
template <class Io>
void code(Io& io, PLMNIdentity& v) {
    io.optional(v.mcc);
    if (v.mcc) {
        codeDigits(io, *v.mcc, 3, 3);
    }
    codeDigits(io, v.mnc, 2, 3);
}

template <class Io>
void code(Io& io, CellGlobalIdEUTRA& v) {
    bool extension = false;
    io.extensionBit(extension);
    code(io, v.plmnIdentity);
    codeBits(io, v.cellIdentity, 28);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// cgiInfo and measResult are nested sequences coded in place. cgiInfo has neither presence bits
// nor a marker in front of its two fields, while measResult starts with an extension bit and two
// presence bits. The extension variable belongs to measResult; the outer sequence has no marker.
template <class Io>
void code(Io& io, MeasResultEUTRA& v) {
    io.optional(v.cgiInfo);
    io.integer(v.physCellId, 0, 503);
    if (v.cgiInfo) {
        code(io, v.cgiInfo->cellGlobalId);
        codeBits(io, v.cgiInfo->trackingAreaCode, 16);
    }
    auto& m = v.measResult;
    bool extension = false;
    io.extensionBit(extension);
    io.optional(m.rsrpResult);
    io.optional(m.rsrqResult);
    if (m.rsrpResult) {
        io.integer(*m.rsrpResult, 0, 97);
    }
    if (m.rsrqResult) {
        io.integer(*m.rsrqResult, 0, 34);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The four presence bits are sent before the cell identity, but their values follow only after
// trackingAreaCode and in the same order as the bits. The result ranges of 98 and 35 values take 7
// and 6 bits.
template <class Io>
void code(Io& io, LteCellInformation& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.rsrpResult);
    io.optional(v.rsrqResult);
    io.optional(v.ta);
    io.optional(v.measResultListEUTRA);
    code(io, v.cellGlobalIdEUTRA);
    io.integer(v.physCellId, 0, 503);
    codeBits(io, v.trackingAreaCode, 16);
    if (v.rsrpResult) {
        io.integer(*v.rsrpResult, 0, 97);
    }
    if (v.rsrqResult) {
        io.integer(*v.rsrqResult, 0, 34);
    }
    if (v.ta) {
        // There are 1283 possible values, so this takes 11 bits.
        io.integer(*v.ta, 0, 1282);
    }
    if (v.measResultListEUTRA) {
        uper::sequenceOf(io, *v.measResultListEUTRA, 1, 8, kEach);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, RTD& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.rTDAccuracy);
    // The upper bound is 2^24 itself, one value more than 24 bits can tell apart, so the field
    // takes 25 bits. Lowering the bound by one would shift all later fields.
    io.integer(v.rTDValue, 0, 16777216);
    io.enumerated(v.rTDUnits, 5, true);
    if (v.rTDAccuracy) {
        io.integer(*v.rTDAccuracy, 0, 255);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, LocationData& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.locationAccuracy);
    if (v.locationAccuracy) {
        // Covers the full unsigned 32-bit range, which a 32-bit signed int cannot hold.
        io.integer(*v.locationAccuracy, 0, 4294967295);
    }
    // Between 1 and 128 octets, with a 7-bit length that holds the size minus one. The octets pass
    // through uninterpreted.
    io.octetString(v.locationValue, 1, 128);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, ReportedLocation& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.enumerated(v.locationEncodingDescriptor, 2, true);
    code(io, v.locationData);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Codes only the value; the caller must already have coded the presence bit in the preamble of its
// sequence. The 256 values take 8 bits, offset by 127: 20 is sent as 147 and -127 as 0.
template <class Io>
void codePower(Io& io, std::optional<int>& value) {
    if (value) {
        io.integer(*value, -127, 128);
    }
}

// Twelve presence bits follow the extension bit, in the same order as the values after
// apMACAddress. Several of these values have the same range, so swapping two of them would decode
// without an error into the wrong members.
template <class Io>
void code(Io& io, WlanAPInformation& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.apTransmitPower);
    io.optional(v.apAntennaGain);
    io.optional(v.apSignaltoNoise);
    io.optional(v.apDeviceType);
    io.optional(v.apSignalStrength);
    io.optional(v.apChannelFrequency);
    io.optional(v.apRoundTripDelay);
    io.optional(v.setTransmitPower);
    io.optional(v.setAntennaGain);
    io.optional(v.setSignaltoNoise);
    io.optional(v.setSignalStrength);
    io.optional(v.apReportedLocation);
    codeBits(io, v.apMACAddress, 48);
    codePower(io, v.apTransmitPower);
    codePower(io, v.apAntennaGain);
    codePower(io, v.apSignaltoNoise);
    if (v.apDeviceType) {
        io.enumerated(*v.apDeviceType, 3, true);
    }
    codePower(io, v.apSignalStrength);
    if (v.apChannelFrequency) {
        // With 256 included there are 257 values, which take 9 bits and not 8.
        io.integer(*v.apChannelFrequency, 0, 256);
    }
    if (v.apRoundTripDelay) {
        code(io, *v.apRoundTripDelay);
    }
    codePower(io, v.setTransmitPower);
    codePower(io, v.setAntennaGain);
    codePower(io, v.setSignaltoNoise);
    codePower(io, v.setSignalStrength);
    if (v.apReportedLocation) {
        code(io, *v.apReportedLocation);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Only the lower half of the base station id is mandatory. The type takes 26 bits without bsIDMSB
// and 50 with it.
template <class Io>
void code(Io& io, WimaxBsID& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.bsIDMSB);
    if (v.bsIDMSB) {
        codeBits(io, *v.bsIDMSB, 24);
    }
    codeBits(io, v.bsIDLSB, 24);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, WimaxRTD& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.rTDstd);
    io.integer(v.rtd, 0, 65535);
    if (v.rTDstd) {
        io.integer(*v.rTDstd, 0, 1023);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Eight presence bits, then the base station id, then the values in the order of the bits.
// relDelay is signed and sent with an offset of 32768, so a delay of 0 appears as 32768.
template <class Io>
void code(Io& io, WimaxNMR& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.relDelay);
    io.optional(v.relDelaystd);
    io.optional(v.rssi);
    io.optional(v.rSSIstd);
    io.optional(v.bSTxPower);
    io.optional(v.cinr);
    io.optional(v.cINRstd);
    io.optional(v.bSLocation);
    code(io, v.wimaxBsID);
    if (v.relDelay) {
        io.integer(*v.relDelay, -32768, 32767);
    }
    if (v.relDelaystd) {
        io.integer(*v.relDelaystd, 0, 1023);
    }
    if (v.rssi) {
        io.integer(*v.rssi, 0, 255);
    }
    if (v.rSSIstd) {
        io.integer(*v.rSSIstd, 0, 63);
    }
    if (v.bSTxPower) {
        io.integer(*v.bSTxPower, 0, 255);
    }
    if (v.cinr) {
        io.integer(*v.cinr, 0, 255);
    }
    if (v.cINRstd) {
        io.integer(*v.cINRstd, 0, 63);
    }
    if (v.bSLocation) {
        code(io, *v.bSLocation);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, WimaxBSInformation& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.wimaxRTD);
    io.optional(v.wimaxNMRList);
    code(io, v.wimaxBsID);
    if (v.wimaxRTD) {
        code(io, *v.wimaxRTD);
    }
    if (v.wimaxNMRList) {
        uper::sequenceOf(io, *v.wimaxNMRList, 1, 32, kEach);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// An extensible choice that is itself the one addition of CellInfo. Newer cell types therefore
// pass through two choices, first the addition in CellInfo and then a 3-bit index here.
template <class Io>
void code(Io& io, Ver2CellInfoExtension& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 5, true, 0, v.unknown, [&](auto& in) {
        switch (static_cast<Ver2CellInfoExtension::Kind>(index)) {
            case Ver2CellInfoExtension::Kind::hrpdCell:
                code(in, v.hrpdCell);
                break;
            case Ver2CellInfoExtension::Kind::umbCell:
                code(in, v.umbCell);
                break;
            case Ver2CellInfoExtension::Kind::lteCell:
                code(in, v.lteCell);
                break;
            case Ver2CellInfoExtension::Kind::wlanAP:
                code(in, v.wlanAP);
                break;
            case Ver2CellInfoExtension::Kind::wimaxBS:
                code(in, v.wimaxBS);
                break;
            case Ver2CellInfoExtension::Kind::unknown:
                break;
        }
    });
    v.kind = static_cast<Ver2CellInfoExtension::Kind>(index);
}

// Three root cell types with a 2-bit index, plus one addition. A peer that knows only the root can
// skip the addition by its open-type length, since the additions count of 1 places it behind the
// extension marker.
template <class Io>
void code(Io& io, CellInfo& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 3, true, 1, v.unknown, [&](auto& in) {
        switch (static_cast<CellInfo::Kind>(index)) {
            case CellInfo::Kind::gsmCell:
                code(in, v.gsmCell);
                break;
            case CellInfo::Kind::wcdmaCell:
                code(in, v.wcdmaCell);
                break;
            case CellInfo::Kind::cdmaCell:
                code(in, v.cdmaCell);
                break;
            case CellInfo::Kind::ver2CellInfoExtension:
                code(in, v.ver2CellInfoExtension);
                break;
            case CellInfo::Kind::unknown:
                break;
        }
    });
    v.kind = static_cast<CellInfo::Kind>(index);
}

template <class Io>
void code(Io& io, LocationId& v) {
    bool extension = false;
    io.extensionBit(extension);
    code(io, v.cellInfo);
    io.enumerated(v.status, 3, true);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The presence bit of relativetimestamp comes first, but its value stands between locationId and
// servingFlag.
template <class Io>
void code(Io& io, LocationIdData& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.relativetimestamp);
    code(io, v.locationId);
    if (v.relativetimestamp) {
        io.integer(*v.relativetimestamp, 0, 65535);
    }
    io.boolean(v.servingFlag);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Gives the message types that carry this list one shared definition. The 1 to 64 entries use a
// 6-bit count that holds the size minus one, so an empty list cannot be sent; callers leave the
// optional unset instead.
template <class Io>
void codeMultipleLocationIds(Io& io, MultipleLocationIds& v) {
    uper::sequenceOf(io, v, 1, 64, kEach);
}

// ---------------------------------------------------------------- positions

template <class Io>
void code(Io& io, Horvel& v) {
    // The velocity fields are fixed bit strings and not integers, so no numeric range is applied
    // to them here. This form takes 1 + 9 + 16 = 26 bits.
    bool extension = false;
    io.extensionBit(extension);
    codeBits(io, v.bearing, 9);
    codeBits(io, v.horspeed, 16);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The vertical direction is a separate bit ahead of the bearing, and the vertical speed comes
// last. Without additions this takes 35 bits.
template <class Io>
void code(Io& io, Horandvervel& v) {
    bool extension = false;
    io.extensionBit(extension);
    codeBits(io, v.verdirect, 1);
    codeBits(io, v.bearing, 9);
    codeBits(io, v.horspeed, 16);
    codeBits(io, v.verspeed, 8);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, Horveluncert& v) {
    bool extension = false;
    io.extensionBit(extension);
    codeBits(io, v.bearing, 9);
    codeBits(io, v.horspeed, 16);
    codeBits(io, v.uncertspeed, 8);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Starts with the same fields as Horandvervel and appends two 8-bit uncertainties, 51 bits in all.
// It is still a separate choice alternative and not an extension of the shorter form.
template <class Io>
void code(Io& io, Horandveruncert& v) {
    bool extension = false;
    io.extensionBit(extension);
    codeBits(io, v.verdirect, 1);
    codeBits(io, v.bearing, 9);
    codeBits(io, v.horspeed, 16);
    codeBits(io, v.verspeed, 8);
    codeBits(io, v.horuncertspeed, 8);
    codeBits(io, v.veruncertspeed, 8);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, Velocity& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 4, true, 0, v.unknown, [&](auto& in) {
        switch (static_cast<Velocity::Kind>(index)) {
            case Velocity::Kind::horvel:
                code(in, v.horvel);
                break;
            case Velocity::Kind::horandvervel:
                code(in, v.horandvervel);
                break;
            case Velocity::Kind::horveluncert:
                code(in, v.horveluncert);
                break;
            case Velocity::Kind::horandveruncert:
                code(in, v.horandveruncert);
                break;
            case Velocity::Kind::unknown:
                break;
        }
    });
    v.kind = static_cast<Velocity::Kind>(index);
}

// altitude is a magnitude; whether it is up or down is told only by altitudeDirection, a single
// bit since that enumeration is not extensible. The type takes 24 bits.
template <class Io>
void code(Io& io, AltitudeInfo& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.enumerated(v.altitudeDirection, 2, false);
    io.integer(v.altitude, 0, 32767);
    io.integer(v.altUncertainty, 0, 127);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Latitude is a 23-bit magnitude with a separate sign, while longitude is one signed number sent
// with an offset of 8388608: a longitude of 0 appears as 8388608 and -1 as 8388607. Treating both
// the same way would lose the hemisphere of one of them.
template <class Io>
void code(Io& io, PositionEstimate& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.uncertainty);
    io.optional(v.confidence);
    io.optional(v.altitudeInfo);
    io.enumerated(v.latitudeSign, 2, false);
    io.integer(v.latitude, 0, 8388607);
    io.integer(v.longitude, -8388608, 8388607);
    // The three ellipse values share one presence bit, so they are sent together or not at all.
    if (v.uncertainty) {
        io.integer(v.uncertainty->uncertaintySemiMajor, 0, 127);
        io.integer(v.uncertainty->uncertaintySemiMinor, 0, 127);
        io.integer(v.uncertainty->orientationMajorAxis, 0, 180);
    }
    if (v.confidence) {
        io.integer(*v.confidence, 0, 100);
    }
    if (v.altitudeInfo) {
        code(io, *v.altitudeInfo);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, Position& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.velocity);
    io.element("timestamp");
    io.utcTime(v.timestamp);
    io.element("positionEstimate");
    code(io, v.positionEstimate);
    if (v.velocity) {
        code(io, *v.velocity);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// ver2ResponseTime is the only known addition. Without it the extension bit stays 0 and nothing in
// the encoding hints at the newer field.
template <class Io>
void code(Io& io, QoP& v) {
    bool extension = uper::anyPresent(v.ver2ResponseTime);
    io.extensionBit(extension);
    io.optional(v.veracc);
    io.optional(v.maxLocAge);
    io.optional(v.delay);
    io.integer(v.horacc, 0, 127);
    if (v.veracc) {
        io.integer(*v.veracc, 0, 127);
    }
    if (v.maxLocAge) {
        io.integer(*v.maxLocAge, 0, 65535);
    }
    if (v.delay) {
        io.integer(*v.delay, 0, 7);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        // The 128 values take 7 bits, sent as the value minus one. As an addition the field is an
        // open type, which PER pads to whole octets, so it occupies one octet behind its length.
        additions.addition(v.ver2ResponseTime, [](auto& in, int& t) { in.integer(t, 1, 128); });
        additions.finish();
    }
}

// ---------------------------------------------------------------- version 2 services

template <class Io>
void code(Io& io, SupportedWLANInfo& v) {
    bool extension = false;
    io.extensionBit(extension);
    // The order in this list, not the layout of the struct, decides which bit belongs to which
    // flag. New or sorted entries would silently change the meaning of later bits.
    for (bool* flag : {&v.apTP, &v.apAG, &v.apSN, &v.apDevType, &v.apRSSI, &v.apChanFreq, &v.apRTD,
                       &v.setTP, &v.setAG, &v.setSN, &v.setRSSI, &v.apRepLoc}) {
        io.boolean(*flag);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, SupportedWLANApData& v) {
    bool extension = false;
    io.extensionBit(extension);
    codeBits(io, v.apMACAddress, 48);
    io.enumerated(v.apDevType, 3, true);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// No count is sent. The number of flags comes from the array type, so changing the size of such an
// array changes the wire format.
template <class Io, size_t N>
void codeFlags(Io& io, std::array<bool, N>& flags) {
    for (bool& flag : flags) {
        io.boolean(flag);
    }
}

// The access point list is mandatory and needs 1 to 128 entries. It precedes the channel flags,
// though the presence bits of those are coded before it.
template <class Io>
void code(Io& io, SupportedWLANApsList& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.supportedWLANapsChannel11a);
    io.optional(v.supportedWLANapsChannel11bg);
    uper::sequenceOf(io, v.supportedWLANApDataList, 1, 128, kEach);
    if (v.supportedWLANapsChannel11a) {
        codeFlags(io, *v.supportedWLANapsChannel11a);
    }
    if (v.supportedWLANapsChannel11bg) {
        codeFlags(io, *v.supportedWLANapsChannel11bg);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The optional details stand between the mandatory flags: wlan with its two details, gsm, wcdma
// with its detail, and then nine more flags. Gathering all the flags into one loop would break
// this layout.
template <class Io>
void code(Io& io, SupportedNetworkInformation& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.supportedWLANInfo);
    io.optional(v.supportedWLANApsList);
    io.optional(v.supportedWCDMAInfo);
    io.boolean(v.wlan);
    if (v.supportedWLANInfo) {
        code(io, *v.supportedWLANInfo);
    }
    if (v.supportedWLANApsList) {
        code(io, *v.supportedWLANApsList);
    }
    io.boolean(v.gsm);
    io.boolean(v.wcdma);
    if (v.supportedWCDMAInfo) {
        // The detail is a sequence with its own extension bit. It needs a variable of its own
        // because the outer extension is evaluated only at the end of the function.
        bool wcdmaExtension = false;
        io.extensionBit(wcdmaExtension);
        io.boolean(v.supportedWCDMAInfo->mrl);
        if (wcdmaExtension) {
            ExtensionAdditions<Io>(io, 0).finish();
        }
    }
    for (bool* flag : {&v.cdma, &v.hrdp, &v.umb, &v.lte, &v.wimax, &v.historic, &v.nonServing,
                       &v.uTRANGPSReferenceTime, &v.uTRANGANSSReferenceTime}) {
        io.boolean(*flag);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, GNSSPosTechnology& v) {
    bool extension = false;
    io.extensionBit(extension);
    for (bool* flag : {&v.gps, &v.galileo, &v.sbas, &v.modernizedGps, &v.qzss, &v.glonass}) {
        io.boolean(*flag);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, SPCTID& v) {
    bool extension = false;
    io.extensionBit(extension);
    codeBits(io, v.rand, 128);
    codeFqdn(io, v.slpFQDN);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Several kinds share a member: five use text and two use octets, so the members mean nothing
// without kind. The same text is also coded differently per kind, as IA5 with up to 1000
// characters or from a restricted alphabet with up to 255. Changing kind alone can thus make a
// valid text invalid.
template <class Io>
void code(Io& io, ThirdPartyID& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 8, true, 0, v.unknown, [&](auto& in) {
        switch (static_cast<ThirdPartyID::Kind>(index)) {
            case ThirdPartyID::Kind::logicalName:
            case ThirdPartyID::Kind::emailaddr:
                in.ia5String(v.text, 1, 1000);
                break;
            case ThirdPartyID::Kind::sipUri:
            case ThirdPartyID::Kind::imsPublicIdentity:
                in.visibleString(v.text, 1, 255, kSipAlphabet);
                break;
            case ThirdPartyID::Kind::uri:
                in.visibleString(v.text, 1, 255, kUriAlphabet);
                break;
            case ThirdPartyID::Kind::msisdn:
            case ThirdPartyID::Kind::mdn:
                in.octetString(v.octets);
                break;
            case ThirdPartyID::Kind::min:
                codeBits(in, v.min, 34);
                break;
            case ThirdPartyID::Kind::unknown:
                break;
        }
    });
    v.kind = static_cast<ThirdPartyID::Kind>(index);
}

// Provider, name and version have 5, 5 and 3 length bits, followed by 7 bits per IA5 character.
// None of them may be empty; a missing version is expressed by the optional.
template <class Io>
void code(Io& io, ApplicationID& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.appVersion);
    io.ia5String(v.appProvider, 1, 24);
    io.ia5String(v.appName, 1, 32);
    if (v.appVersion) {
        io.ia5String(*v.appVersion, 1, 8);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, RepMode& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.boolean(v.realtime);
    io.boolean(v.quasirealtime);
    io.boolean(v.batch);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, BatchRepCap& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.maxNumPositions);
    io.optional(v.maxNumMeasurements);
    io.boolean(v.reportPosition);
    io.boolean(v.reportMeasurements);
    if (v.maxNumPositions) {
        io.integer(*v.maxNumPositions, 1, 1024);
    }
    if (v.maxNumMeasurements) {
        io.integer(*v.maxNumMeasurements, 1, 1024);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The optional maxInt stands between minInt and repMode on the wire. The two intervals have
// different ranges, 12 bits for minInt and 11 for maxInt, and no relation between them is enforced
// here.
template <class Io>
void code(Io& io, ReportingCap& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.maxInt);
    io.optional(v.batchRepCap);
    io.integer(v.minInt, 1, 3600);
    if (v.maxInt) {
        io.integer(*v.maxInt, 1, 1440);
    }
    code(io, v.repMode);
    if (v.batchRepCap) {
        code(io, *v.batchRepCap);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The same three ranges as at the start of PositionEstimate, but as a sequence without marker or
// presence bits, so it always takes 48 bits.
template <class Io>
void code(Io& io, Coordinate& v) {
    io.enumerated(v.latitudeSign, 2, false);
    io.integer(v.latitude, 0, 8388607);
    io.integer(v.longitude, -8388608, 8388607);
}

// The mandatory radius precedes its optional limits. radiusMax may go up to 1500000 and takes 21
// bits, while the other two stop at 1000000 and take 20. Each is only checked against its own
// range, so keeping the limits consistent with radius is up to the caller.
template <class Io>
void code(Io& io, CircularArea& v) {
    io.optional(v.radiusMin);
    io.optional(v.radiusMax);
    code(io, v.coordinate);
    io.integer(v.radius, 1, 1000000);
    if (v.radiusMin) {
        io.integer(*v.radiusMin, 1, 1000000);
    }
    if (v.radiusMax) {
        io.integer(*v.radiusMax, 1, 1500000);
    }
}

// Each axis is directly followed by its own minimum and maximum, and the angle comes last. The
// four presence bits use that order too. The angle stops at 179, because turning an ellipse by 180
// degrees gives the same ellipse.
template <class Io>
void code(Io& io, EllipticalArea& v) {
    io.optional(v.semiMajorMin);
    io.optional(v.semiMajorMax);
    io.optional(v.semiMinorMin);
    io.optional(v.semiMinorMax);
    code(io, v.coordinate);
    io.integer(v.semiMajor, 1, 1000000);
    if (v.semiMajorMin) {
        io.integer(*v.semiMajorMin, 1, 1000000);
    }
    if (v.semiMajorMax) {
        io.integer(*v.semiMajorMax, 1, 1500000);
    }
    io.integer(v.semiMinor, 1, 1000000);
    if (v.semiMinorMin) {
        io.integer(*v.semiMinorMin, 1, 1000000);
    }
    if (v.semiMinorMax) {
        io.integer(*v.semiMinorMax, 1, 1500000);
    }
    io.integer(v.angle, 0, 179);
}

// Needs at least three corners. The 4-bit count holds the size minus 3, so a triangle is sent as 0
// and 15 corners as 12.
template <class Io>
void code(Io& io, PolygonArea& v) {
    io.optional(v.polygonHysteresis);
    uper::sequenceOf(io, v.polygonDescription, 3, 15, kEach);
    if (v.polygonHysteresis) {
        io.integer(*v.polygonHysteresis, 1, 100000);
    }
}

// ---------------------------------------------------------------- SUPL INIT

template <class Io>
void code(Io& io, Notification& v) {
    bool extension = uper::anyPresent(v.ver2NotificationExtension);
    io.extensionBit(extension);
    // The five presence bits are independent: nothing here requires requestorIdType along with
    // requestorId, or clientNameType along with clientName.
    io.optional(v.encodingType);
    io.optional(v.requestorId);
    io.optional(v.requestorIdType);
    io.optional(v.clientName);
    io.optional(v.clientNameType);
    io.enumerated(v.notificationType, 5, true);
    if (v.encodingType) {
        io.enumerated(*v.encodingType, 3, true);
    }
    if (v.requestorId) {
        // Carried as raw octets; encodingType only travels beside them and no character conversion
        // takes place here.
        io.octetString(*v.requestorId, 1, 50);
    }
    if (v.requestorIdType) {
        io.enumerated(*v.requestorIdType, 8, true);
    }
    if (v.clientName) {
        io.octetString(*v.clientName, 1, 50);
    }
    if (v.clientNameType) {
        io.enumerated(*v.clientNameType, 8, true);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        additions.addition(v.ver2NotificationExtension, [](auto& in, Ver2NotificationExtension& e) {
            bool inner = false;
            in.extensionBit(inner);
            // An ASN.1 NULL has no content, so the presence bit is all there is and no value is
            // coded after it.
            in.presence(e.emergencyCallLocation);
            if (inner) {
                // The codec type is known here only by deduction, and decltype(in) is a reference,
                // which has to be stripped before it can serve as a template argument.
                ExtensionAdditions<std::remove_reference_t<decltype(in)>>(in, 0).finish();
            }
        });
        additions.finish();
    }
}

template <class Io>
void code(Io& io, ReportingCriteria& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.timeWindow);
    io.optional(v.maxNumberofReports);
    io.optional(v.minTimeInterval);
    if (v.timeWindow) {
        // Both ends are offsets that do not go above zero, and each range has 525600 values in 20
        // bits. A start of -60 is sent as 525540 and a stop of 0 as 525599.
        io.integer(v.timeWindow->startTime, -525600, -1);
        io.integer(v.timeWindow->stopTime, -525599, 0);
    }
    if (v.maxNumberofReports) {
        // The 65536 values fit 16 bits only because the value is sent minus one.
        io.integer(*v.maxNumberofReports, 1, 65536);
    }
    if (v.minTimeInterval) {
        io.integer(*v.minTimeInterval, 1, 86400);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, HistoricReporting& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.reportingCriteria);
    io.enumerated(v.allowedReportingType, 3, true);
    if (v.reportingCriteria) {
        code(io, *v.reportingCriteria);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Only transports the key identifier, the counter and the 32-bit MAC. Nothing is computed or
// compared here, so checking them is the job of the code that receives the decoded message.
template <class Io>
void code(Io& io, BasicProtectionParams& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.octetString(v.keyIdentifier);
    io.integer(v.basicReplayCounter, 0, 65535);
    codeBits(io, v.basicMAC, 32);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, ProtectionLevel& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.basicProtectionParams);
    io.enumerated(v.protlevel, 2, true);
    if (v.basicProtectionParams) {
        code(io, *v.basicProtectionParams);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Travels as the single addition of SuplInit and has an extension marker of its own, so two levels
// of additions can occur. All eight fields are optional, and an empty extension is just nine zero
// bits.
template <class Io>
void code(Io& io, Ver2SuplInitExtension& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.notificationMode);
    io.optional(v.supportedNetworkInformation);
    io.optional(v.triggerType);
    io.optional(v.eSLPAddress);
    io.optional(v.historicReporting);
    io.optional(v.protectionLevel);
    io.optional(v.gnssPosTechnology);
    io.optional(v.minimumMajorVersion);
    if (v.notificationMode) {
        io.enumerated(*v.notificationMode, 2, true);
    }
    if (v.supportedNetworkInformation) {
        code(io, *v.supportedNetworkInformation);
    }
    if (v.triggerType) {
        io.enumerated(*v.triggerType, 2, true);
    }
    if (v.eSLPAddress) {
        code(io, *v.eSLPAddress);
    }
    if (v.historicReporting) {
        code(io, *v.historicReporting);
    }
    if (v.protectionLevel) {
        code(io, *v.protectionLevel);
    }
    if (v.gnssPosTechnology) {
        code(io, *v.gnssPosTechnology);
    }
    if (v.minimumMajorVersion) {
        // The only field of this extension with a label, so a failure or an observer can name it.
        io.element("minimumMajorVersion");
        io.integer(*v.minimumMajorVersion, 0, 255);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Five presence bits follow the extension bit. With only sLPAddress present and no version 2
// extension, the message starts with 0 01000. posMethod comes directly after them, and sLPMode
// stands between the optional fields, so neither can move to the end.
template <class Io>
void code(Io& io, SuplInit& v) {
    bool extension = uper::anyPresent(v.ver2SuplInitExtension);
    io.extensionBit(extension);
    io.optional(v.notification);
    io.optional(v.sLPAddress);
    io.optional(v.qoP);
    io.optional(v.mac);
    io.optional(v.keyIdentity);
    io.element("posMethod");
    code(io, v.posMethod);
    if (v.notification) {
        io.element("notification");
        code(io, *v.notification);
    }
    if (v.sLPAddress) {
        io.element("sLPAddress");
        code(io, *v.sLPAddress);
    }
    if (v.qoP) {
        io.element("qoP");
        code(io, *v.qoP);
    }
    io.element("sLPMode");
    // Two values and not extensible, so the mode is a single bit.
    io.enumerated(v.sLPMode, 2, false);
    if (v.mac) {
        codeBits(io, *v.mac, 64);
    }
    if (v.keyIdentity) {
        codeBits(io, *v.keyIdentity, 128);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        // The whole version 2 part is one addition in an open type with a length, so a receiver
        // can skip it without understanding any of its fields.
        additions.addition(v.ver2SuplInitExtension, kEach);
        additions.finish();
    }
}

// ---------------------------------------------------------------- SET capabilities

template <class Io>
void code(Io& io, GANSSPositionMethod& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.ganssSBASid);
    io.integer(v.ganssId, 0, 15);
    if (v.ganssSBASid) {
        codeBits(io, *v.ganssSBASid, 3);
    }
    // A mandatory nested sequence, coded in place. Its additions must be finished before
    // gANSSSignals is coded, since they belong to its own part of the stream.
    auto& types = v.gANSSPositioningMethodTypes;
    bool typesExtension = false;
    io.extensionBit(typesExtension);
    io.boolean(types.setAssisted);
    io.boolean(types.setBased);
    io.boolean(types.autonomous);
    if (typesExtension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
    // Unlike the fixed bit strings, this one varies from 1 to 8 bits, so a 3-bit length with the
    // size minus one precedes it. The length is information too: 10 and 1 are different values.
    io.bitString(v.gANSSSignals, 1, 8);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, Ver2PosTechnologyExtension& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.gANSSPositionMethods);
    if (v.gANSSPositionMethods) {
        uper::sequenceOf(io, *v.gANSSPositionMethods, 1, 16, kEach);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Seven flags after the extension bit make one octet of bits when there is no extension. The
// methods for other satellite systems are only in the addition.
template <class Io>
void code(Io& io, PosTechnology& v) {
    bool extension = uper::anyPresent(v.ver2PosTechnologyExtension);
    io.extensionBit(extension);
    for (bool* flag : {&v.agpsSETassisted, &v.agpsSETBased, &v.autonomousGPS, &v.aflt, &v.ecid,
                       &v.eotd, &v.otdoa}) {
        io.boolean(*flag);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        additions.addition(v.ver2PosTechnologyExtension, kEach);
        additions.finish();
    }
}

template <class Io>
void code(Io& io, PosProtocolVersion3GPP& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.integer(v.majorVersionField, 0, 255);
    io.integer(v.technicalVersionField, 0, 255);
    io.integer(v.editorialVersionField, 0, 255);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, Supported3GPP2PosProtocolVersion& v) {
    bool extension = false;
    io.extensionBit(extension);
    codeBits(io, v.revisionNumber, 6);
    io.integer(v.pointReleaseNumber, 0, 255);
    io.integer(v.internalEditLevel, 0, 255);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// lpp is sent before the four optional versions. The versions are independent of the protocol
// flags, so a version can be present for a protocol whose flag is false. Only the TIA-801 version
// is a list, of 1 to 8 entries.
template <class Io>
void code(Io& io, Ver2PosProtocolExtension& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.posProtocolVersionRRLP);
    io.optional(v.posProtocolVersionRRC);
    io.optional(v.posProtocolVersionTIA801);
    io.optional(v.posProtocolVersionLPP);
    io.boolean(v.lpp);
    if (v.posProtocolVersionRRLP) {
        code(io, *v.posProtocolVersionRRLP);
    }
    if (v.posProtocolVersionRRC) {
        code(io, *v.posProtocolVersionRRC);
    }
    if (v.posProtocolVersionTIA801) {
        uper::sequenceOf(io, *v.posProtocolVersionTIA801, 1, 8, kEach);
    }
    if (v.posProtocolVersionLPP) {
        code(io, *v.posProtocolVersionLPP);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The root holds only the three older protocol flags. lpp is part of the addition, so a peer that
// skips additions learns only about tia801, rrlp and rrc.
template <class Io>
void code(Io& io, PosProtocol& v) {
    bool extension = uper::anyPresent(v.ver2PosProtocolExtension);
    io.extensionBit(extension);
    io.boolean(v.tia801);
    io.boolean(v.rrlp);
    io.boolean(v.rrc);
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        additions.addition(v.ver2PosProtocolExtension, kEach);
        additions.finish();
    }
}

template <class Io>
void code(Io& io, EventTriggerCapabilities& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.maxNumGeoAreaSupported);
    io.optional(v.maxAreaIdListSupported);
    io.optional(v.maxAreaIdSupportedPerList);
    // The shapes are a mandatory nested sequence, so they come directly after the presence bits
    // and ahead of the three optional limits, with an extension bit of their own.
    bool shapesExtension = false;
    io.extensionBit(shapesExtension);
    io.boolean(v.geoAreaShapesSupported.ellipticalArea);
    io.boolean(v.geoAreaShapesSupported.polygonArea);
    if (shapesExtension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
    if (v.maxNumGeoAreaSupported) {
        // Zero is allowed, so 0 to 32 has 33 values and takes 6 bits; 0 to 256 below takes 9 bits
        // for the same reason.
        io.integer(*v.maxNumGeoAreaSupported, 0, 32);
    }
    if (v.maxAreaIdListSupported) {
        io.integer(*v.maxAreaIdListSupported, 0, 32);
    }
    if (v.maxAreaIdSupportedPerList) {
        io.integer(*v.maxAreaIdSupportedPerList, 0, 256);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Up to three extension bits are read at different places: for the outer sequence, the supported
// services and the session limits. Each has its own variable, and the additions of a nested
// sequence are finished before the next field starts.
template <class Io>
void code(Io& io, ServiceCapabilities& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.reportingCapabilities);
    io.optional(v.eventTriggerCapabilities);
    bool servicesExtension = false;
    io.extensionBit(servicesExtension);
    io.boolean(v.servicesSupported.periodicTrigger);
    io.boolean(v.servicesSupported.areaEventTrigger);
    if (servicesExtension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
    if (v.reportingCapabilities) {
        code(io, *v.reportingCapabilities);
    }
    if (v.eventTriggerCapabilities) {
        code(io, *v.eventTriggerCapabilities);
    }
    bool sessionsExtension = false;
    io.extensionBit(sessionsExtension);
    // The session limits start at 1 and are sent minus one: 7 bits for the total and 5 bits for
    // each of the other two.
    io.integer(v.sessionCapabilities.maxNumberTotalSessions, 1, 128);
    io.integer(v.sessionCapabilities.maxNumberPeriodicSessions, 1, 32);
    io.integer(v.sessionCapabilities.maxNumberTriggeredSessions, 1, 32);
    if (sessionsExtension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, Ver2SETCapabilitiesExtension& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.serviceCapabilities);
    if (v.serviceCapabilities) {
        code(io, *v.serviceCapabilities);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Shared by START, POS INIT, AUTH REQ, TRIGGERED START and REPORT, and by the END extension, so a
// change here alters all of them. prefMethod is not extensible; its three values take 2 bits
// between the two nested types.
template <class Io>
void code(Io& io, SETCapabilities& v) {
    bool extension = uper::anyPresent(v.ver2SETCapabilitiesExtension);
    io.extensionBit(extension);
    code(io, v.posTechnology);
    io.enumerated(v.prefMethod, 3, false);
    code(io, v.posProtocol);
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        additions.addition(v.ver2SETCapabilitiesExtension, kEach);
        additions.finish();
    }
}

// ---------------------------------------------------------------- SUPL START, RESPONSE

template <class Io>
void code(Io& io, Ver2SuplStartExtension& v) {
    // Carried as the only addition of SuplStart. thirdParty and multipleLocationIds each hold 1 to
    // 64 entries when present.
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.multipleLocationIds);
    io.optional(v.thirdParty);
    io.optional(v.applicationID);
    io.optional(v.position);
    if (v.multipleLocationIds) {
        codeMultipleLocationIds(io, *v.multipleLocationIds);
    }
    if (v.thirdParty) {
        uper::sequenceOf(io, *v.thirdParty, 1, 64, kEach);
    }
    if (v.applicationID) {
        code(io, *v.applicationID);
    }
    if (v.position) {
        code(io, *v.position);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// qoP has its presence bit at the very start but its body only after both mandatory parts. The
// labels follow the body order.
template <class Io>
void code(Io& io, SuplStart& v) {
    bool extension = uper::anyPresent(v.ver2SuplStartExtension);
    io.extensionBit(extension);
    io.optional(v.qoP);
    io.element("sETCapabilities");
    code(io, v.sETCapabilities);
    io.element("locationId");
    code(io, v.locationId);
    if (v.qoP) {
        io.element("qoP");
        code(io, *v.qoP);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        additions.addition(v.ver2SuplStartExtension, kEach);
        additions.finish();
    }
}

// The two key sizes are told apart only by the choice index; no length is sent. The member that
// matches kind must therefore hold exactly 128 or 256 bits.
template <class Io>
void code(Io& io, SETAuthKey& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 2, true, 0, v.unknown, [&](auto& in) {
        if (index == 0) {
            codeBits(in, v.shortKey, 128);
        } else {
            codeBits(in, v.longKey, 256);
        }
    });
    v.kind = static_cast<SETAuthKey::Kind>(index);
}

template <class Io>
void code(Io& io, Ver2SuplResponseExtension& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.supportedNetworkInformation);
    io.optional(v.sPCSETKey);
    io.optional(v.spctid);
    io.optional(v.sPCSETKeylifetime);
    io.optional(v.initialApproximateposition);
    io.optional(v.gnssPosTechnology);
    if (v.supportedNetworkInformation) {
        code(io, *v.supportedNetworkInformation);
    }
    if (v.sPCSETKey) {
        codeBits(io, *v.sPCSETKey, 128);
    }
    if (v.spctid) {
        code(io, *v.spctid);
    }
    if (v.sPCSETKeylifetime) {
        // Twenty-four values in 5 bits, sent minus one, so a lifetime of 24 appears as 23. Zero is
        // not a valid lifetime; leave the optional unset instead.
        io.integer(*v.sPCSETKeylifetime, 1, 24);
    }
    if (v.initialApproximateposition) {
        code(io, *v.initialApproximateposition);
    }
    if (v.gnssPosTechnology) {
        code(io, *v.gnssPosTechnology);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The session key material and the server address are independent options after posMethod, and
// everything from version 2 goes into the single addition.
template <class Io>
void code(Io& io, SuplResponse& v) {
    bool extension = uper::anyPresent(v.ver2SuplResponseExtension);
    io.extensionBit(extension);
    io.optional(v.sLPAddress);
    io.optional(v.sETAuthKey);
    io.optional(v.keyIdentity4);
    io.element("posMethod");
    code(io, v.posMethod);
    if (v.sLPAddress) {
        code(io, *v.sLPAddress);
    }
    if (v.sETAuthKey) {
        code(io, *v.sETAuthKey);
    }
    if (v.keyIdentity4) {
        codeBits(io, *v.keyIdentity4, 128);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        additions.addition(v.ver2SuplResponseExtension, kEach);
        additions.finish();
    }
}

// ---------------------------------------------------------------- SUPL POS INIT, POS

template <class Io>
void code(Io& io, SatelliteInfoElement& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.integer(v.satId, 0, 63);
    io.integer(v.iode, 0, 255);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, NavigationModel& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.satInfo);
    // Ten bits hold the GPS week modulo 1024, so a full week number must be reduced before it is
    // stored here: 2300 becomes 252.
    io.integer(v.gpsWeek, 0, 1023);
    io.integer(v.gpsToe, 0, 167);
    // A separate number that is not tied to the size of satInfo. It may be 0, but satInfo may not
    // be empty, so no satellites means an absent list.
    io.integer(v.nsat, 0, 31);
    io.integer(v.toeLimit, 0, 10);
    if (v.satInfo) {
        uper::sequenceOf(io, *v.satInfo, 1, 31, kEach);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, GanssRequestedCommonAssistanceDataList& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.boolean(v.ganssReferenceTime);
    io.boolean(v.ganssIonosphericModel);
    io.boolean(v.ganssAdditionalIonosphericModelForDataID00);
    io.boolean(v.ganssAdditionalIonosphericModelForDataID11);
    io.boolean(v.ganssEarthOrientationParameters);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, SatellitesListRelatedData& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.integer(v.satId, 0, 63);
    io.integer(v.iod, 0, 1023);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, GanssNavigationModelData& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.satellitesListRelatedDataList);
    io.integer(v.ganssWeek, 0, 4095);
    io.integer(v.ganssToe, 0, 167);
    io.integer(v.tToeLimit, 0, 15);
    if (v.satellitesListRelatedDataList) {
        // Unlike the other lists here this one may be empty: a lower bound of 0 gives 33 possible
        // sizes, so the 6-bit count holds the size itself. Present but empty is thus a state of
        // its own.
        uper::sequenceOf(io, *v.satellitesListRelatedDataList, 0, 32, kEach);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, GanssDataBits& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.integer(v.ganssTODmin, 0, 59);
    // The list is a nested sequence with its own extension bit and its own presence bit, which
    // come after ganssTODmin and not in the preamble of the outer type.
    auto& list = v.reqDataBitAssistanceList;
    bool listExtension = false;
    io.extensionBit(listExtension);
    io.optional(list.ganssDataBitSatList);
    io.bitString(list.gnssSignals, 1, 8);
    io.integer(list.ganssDataBitInterval, 0, 15);
    if (list.ganssDataBitSatList) {
        uper::sequenceOf(io, *list.ganssDataBitSatList, 1, 32,
                         [](auto& in, int& satellite) { in.integer(satellite, 0, 63); });
    }
    // The inner additions stand before the outer ones in the stream, so these two blocks must stay
    // in this order.
    if (listExtension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, GanssAdditionalDataChoices& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.orbitModelID);
    io.optional(v.clockModelID);
    io.optional(v.utcModelID);
    io.optional(v.almanacModelID);
    // The loop works on pointers to optionals: *id tests for presence and **id is the number. The
    // list must keep the order of the presence bits above. Each id takes 3 bits.
    for (std::optional<int>* id :
         {&v.orbitModelID, &v.clockModelID, &v.utcModelID, &v.almanacModelID}) {
        if (*id) {
            io.integer(**id, 0, 7);
        }
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, ExtendedEphemeris& v) {
    bool extension = false;
    io.extensionBit(extension);
    // Sent minus one, so the 256 values from 1 to 256 just fit 8 bits.
    io.integer(v.validity, 1, 256);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, GPSTime& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.integer(v.gPSWeek, 0, 1023);
    io.integer(v.gPSTOWhour, 0, 167);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Two complete GPSTime values, each with its own extension bit. Nothing here checks that the begin
// precedes the end.
template <class Io>
void code(Io& io, ExtendedEphCheck& v) {
    bool extension = false;
    io.extensionBit(extension);
    code(io, v.beginTime);
    code(io, v.endTime);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, GANSSextEphTime& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.integer(v.gANSSday, 0, 8191);
    // The hour runs over one day only, next to a separate day number, whereas GPSTime counts the
    // hours of a whole week.
    io.integer(v.gANSSTODhour, 0, 23);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, GanssExtendedEphCheck& v) {
    bool extension = false;
    io.extensionBit(extension);
    code(io, v.beginTime);
    code(io, v.endTime);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The eight presence bits are sent together at the start, but the bodies are interleaved with five
// mandatory flags. ganssRealTimeIntegrity, for instance, lies between ganssSBASid and
// ganssDifferentialCorrection. Moving a flag next to another one changes the wire format.
template <class Io>
void code(Io& io, GanssReqGenericData& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.ganssSBASid);
    io.optional(v.ganssDifferentialCorrection);
    io.optional(v.ganssNavigationModelData);
    io.optional(v.ganssTimeModels);
    io.optional(v.ganssDataBits);
    io.optional(v.ganssAdditionalDataChoices);
    io.optional(v.ganssExtendedEphemeris);
    io.optional(v.ganssExtendedEphemerisCheck);
    io.integer(v.ganssId, 0, 15);
    if (v.ganssSBASid) {
        codeBits(io, *v.ganssSBASid, 3);
    }
    io.boolean(v.ganssRealTimeIntegrity);
    if (v.ganssDifferentialCorrection) {
        codeBits(io, *v.ganssDifferentialCorrection, 8);
    }
    io.boolean(v.ganssAlmanac);
    if (v.ganssNavigationModelData) {
        code(io, *v.ganssNavigationModelData);
    }
    if (v.ganssTimeModels) {
        codeBits(io, *v.ganssTimeModels, 16);
    }
    io.boolean(v.ganssReferenceMeasurementInfo);
    if (v.ganssDataBits) {
        code(io, *v.ganssDataBits);
    }
    io.boolean(v.ganssUTCModel);
    if (v.ganssAdditionalDataChoices) {
        code(io, *v.ganssAdditionalDataChoices);
    }
    io.boolean(v.ganssAuxiliaryInformation);
    if (v.ganssExtendedEphemeris) {
        code(io, *v.ganssExtendedEphemeris);
    }
    if (v.ganssExtendedEphemerisCheck) {
        code(io, *v.ganssExtendedEphemerisCheck);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, Ver2RequestedAssistDataExtension& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.ganssRequestedCommonAssistanceDataList);
    io.optional(v.ganssRequestedGenericAssistanceDataList);
    io.optional(v.extendedEphemeris);
    io.optional(v.extendedEphemerisCheck);
    if (v.ganssRequestedCommonAssistanceDataList) {
        code(io, *v.ganssRequestedCommonAssistanceDataList);
    }
    if (v.ganssRequestedGenericAssistanceDataList) {
        uper::sequenceOf(io, *v.ganssRequestedGenericAssistanceDataList, 1, 16, kEach);
    }
    if (v.extendedEphemeris) {
        code(io, *v.extendedEphemeris);
    }
    if (v.extendedEphemerisCheck) {
        code(io, *v.extendedEphemerisCheck);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Nine request flags follow the preamble, and navigationModelData comes after all of them. The
// codec does not tie that data to navigationModelRequested, so the caller has to set both
// consistently.
template <class Io>
void code(Io& io, RequestedAssistData& v) {
    bool extension = uper::anyPresent(v.ver2RequestedAssistDataExtension);
    io.extensionBit(extension);
    io.optional(v.navigationModelData);
    for (bool* flag : {&v.almanacRequested, &v.utcModelRequested, &v.ionosphericModelRequested,
                       &v.dgpsCorrectionsRequested, &v.referenceLocationRequested,
                       &v.referenceTimeRequested, &v.acquisitionAssistanceRequested,
                       &v.realTimeIntegrityRequested, &v.navigationModelRequested}) {
        io.boolean(*flag);
    }
    if (v.navigationModelData) {
        code(io, *v.navigationModelData);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        additions.addition(v.ver2RequestedAssistDataExtension, kEach);
        additions.finish();
    }
}

template <class Io>
void code(Io& io, Ver2PosPayLoadExtension& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.lPPPayload);
    io.optional(v.tia801Payload);
    // Both lists have the same layout, so one local lambda serves them. A list holds 1 to 3
    // payloads with a 2-bit count, and each payload has a 16-bit length. Since the limit of 60000
    // is below 65536, PER never splits a payload into fragments.
    auto payloads = [](auto& in, std::vector<std::vector<uint8_t>>& list) {
        uper::sequenceOf(in, list, 1, 3, [](auto& each, std::vector<uint8_t>& octets) {
            each.octetString(octets, 1, 60000);
        });
    };
    if (v.lPPPayload) {
        payloads(io, *v.lPPPayload);
    }
    if (v.tia801Payload) {
        payloads(io, *v.tia801Payload);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The three root alternatives share the member payload, so only kind tells which positioning
// protocol the octets belong to. The octets are not interpreted at this level.
template <class Io>
void code(Io& io, PosPayLoad& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 3, true, 1, v.unknown, [&](auto& in) {
        if (index < 3) {
            in.octetString(v.payload, 1, 8192);
        } else if (index == 3) {
            code(in, v.ver2PosPayLoadExtension);
        }
    });
    v.kind = static_cast<PosPayLoad::Kind>(index);
}

// The payload comes before the optional velocity. This type is used both as a message of its own
// and embedded in SuplPosInit.
template <class Io>
void code(Io& io, SuplPos& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.velocity);
    io.element("posPayLoad");
    code(io, v.posPayLoad);
    if (v.velocity) {
        code(io, *v.velocity);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// requestedAssistData is sent between the two mandatory parts, sETCapabilities and locationId. A
// complete SuplPos can be embedded, so a first positioning payload can travel with this message.
template <class Io>
void code(Io& io, SuplPosInit& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.requestedAssistData);
    io.optional(v.position);
    io.optional(v.suplpos);
    io.optional(v.ver);
    io.element("sETCapabilities");
    code(io, v.sETCapabilities);
    if (v.requestedAssistData) {
        io.element("requestedAssistData");
        code(io, *v.requestedAssistData);
    }
    io.element("locationId");
    code(io, v.locationId);
    if (v.position) {
        io.element("position");
        code(io, *v.position);
    }
    if (v.suplpos) {
        code(io, *v.suplpos);
    }
    if (v.ver) {
        codeBits(io, *v.ver, 64);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// ---------------------------------------------------------------- END, AUTH, NOTIFY, SET INIT

template <class Io>
void code(Io& io, SuplEnd& v) {
    // Every field is optional, so the shortest END is four zero bits: the extension bit and three
    // presence bits.
    bool extension = uper::anyPresent(v.ver2SuplEndExtension);
    io.extensionBit(extension);
    io.optional(v.position);
    io.optional(v.statusCode);
    io.optional(v.ver);
    if (v.position) {
        io.element("position");
        code(io, *v.position);
    }
    if (v.statusCode) {
        io.element("statusCode");
        code(io, *v.statusCode);
    }
    if (v.ver) {
        codeBits(io, *v.ver, 64);
    }
    if (extension) {
        ExtensionAdditions<Io> additions(io, 1);
        // The extension type has a single optional field, so it is coded in place. It still has an
        // extension bit of its own, which goes through in because the addition is wrapped as an
        // open type.
        additions.addition(v.ver2SuplEndExtension, [](auto& in, Ver2SuplEndExtension& e) {
            bool inner = false;
            in.extensionBit(inner);
            in.optional(e.sETCapabilities);
            if (e.sETCapabilities) {
                code(in, *e.sETCapabilities);
            }
            if (inner) {
                ExtensionAdditions<std::remove_reference_t<decltype(in)>>(in, 0).finish();
            }
        });
        additions.finish();
    }
}

template <class Io>
void code(Io& io, SuplAuthReq& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.ver);
    io.optional(v.sETCapabilities);
    if (v.ver) {
        codeBits(io, *v.ver, 64);
    }
    if (v.sETCapabilities) {
        code(io, *v.sETCapabilities);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The key and its transaction id are mandatory here, while in SuplResponse they are optional parts
// of the extension. The lifetime is sent last.
template <class Io>
void code(Io& io, SuplAuthResp& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.sPCSETKeylifetime);
    codeBits(io, v.sPCSETKey, 128);
    code(io, v.spctid);
    if (v.sPCSETKeylifetime) {
        io.integer(*v.sPCSETKeylifetime, 1, 24);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, SuplNotify& v) {
    bool extension = false;
    io.extensionBit(extension);
    // Uses the same notification codec as SUPL INIT, so changing that type affects both messages.
    code(io, v.notification);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, SuplNotifyResponse& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.notificationResponse);
    if (v.notificationResponse) {
        io.enumerated(*v.notificationResponse, 2, true);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The target is mandatory and sent first, with the same identity choice as in the session id.
template <class Io>
void code(Io& io, SuplSetInit& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.qoP);
    io.optional(v.applicationID);
    code(io, v.targetSETID);
    if (v.qoP) {
        code(io, *v.qoP);
    }
    if (v.applicationID) {
        code(io, *v.applicationID);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// ---------------------------------------------------------------- triggered sessions

template <class Io>
void code(Io& io, PeriodicParams& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.startTime);
    // Both numbers have 8639999 possible values, slightly more than 2^23, and take 24 bits each.
    // The optional startTime follows them with 22 bits.
    io.integer(v.numberOfFixes, 1, 8639999);
    io.integer(v.intervalBetweenFixes, 1, 8639999);
    if (v.startTime) {
        io.integer(*v.startTime, 0, 2678400);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, GeographicTargetArea& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 3, true, 0, v.unknown, [&](auto& in) {
        switch (static_cast<GeographicTargetArea::Kind>(index)) {
            case GeographicTargetArea::Kind::circularArea:
                code(in, v.circularArea);
                break;
            case GeographicTargetArea::Kind::ellipticalArea:
                code(in, v.ellipticalArea);
                break;
            case GeographicTargetArea::Kind::polygonArea:
                code(in, v.polygonArea);
                break;
            case GeographicTargetArea::Kind::unknown:
                break;
        }
    });
    v.kind = static_cast<GeographicTargetArea::Kind>(index);
}

// Codes the values only; the caller has coded both presence bits in its own preamble. These codes
// are plain numbers, unlike the digit lists of PLMNIdentity, so 01 and 1 cannot be told apart.
template <class Io>
void codeMccMnc(Io& io, std::optional<int>& mcc, std::optional<int>& mnc) {
    if (mcc) {
        io.integer(*mcc, 0, 999);
    }
    if (mnc) {
        io.integer(*mnc, 0, 999);
    }
}

// One extension variable serves all alternatives. Each alternative with a marker reads its bit
// into it, and the shared block after the switch steps over the additions, while alternatives
// without a marker leave it false. A new case must code its extension bit first if its type has a
// marker.
template <class Io>
void code(Io& io, AreaId& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 8, true, 0, v.unknown, [&](auto& in) {
        using InIo = std::remove_reference_t<decltype(in)>;
        bool extension = false;
        switch (static_cast<AreaId::Kind>(index)) {
            case AreaId::Kind::gSMAreaId: {
                auto& a = v.gSMAreaId;
                in.extensionBit(extension);
                in.optional(a.refMCC);
                in.optional(a.refMNC);
                in.optional(a.refLAC);
                in.optional(a.refCI);
                codeMccMnc(in, a.refMCC, a.refMNC);
                if (a.refLAC) {
                    in.integer(*a.refLAC, 0, 65535);
                }
                if (a.refCI) {
                    in.integer(*a.refCI, 0, 65535);
                }
                break;
            }
            case AreaId::Kind::wCDMAAreaId: {
                auto& a = v.wCDMAAreaId;
                in.extensionBit(extension);
                in.optional(a.refMCC);
                in.optional(a.refMNC);
                in.optional(a.refLAC);
                in.optional(a.refUC);
                codeMccMnc(in, a.refMCC, a.refMNC);
                if (a.refLAC) {
                    in.integer(*a.refLAC, 0, 65535);
                }
                if (a.refUC) {
                    in.integer(*a.refUC, 0, 268435455);
                }
                break;
            }
            case AreaId::Kind::cDMAAreaId: {
                auto& a = v.cDMAAreaId;
                in.extensionBit(extension);
                in.optional(a.refSID);
                in.optional(a.refNID);
                in.optional(a.refBASEID);
                if (a.refSID) {
                    in.integer(*a.refSID, 0, 65535);
                }
                if (a.refNID) {
                    in.integer(*a.refNID, 0, 32767);
                }
                if (a.refBASEID) {
                    in.integer(*a.refBASEID, 0, 65535);
                }
                break;
            }
            case AreaId::Kind::hRPDAreaId:
                in.extensionBit(extension);
                codeBits(in, v.hRPDAreaId.refSECTORID, 128);
                break;
            case AreaId::Kind::uMBAreaId: {
                auto& a = v.uMBAreaId;
                in.extensionBit(extension);
                in.optional(a.refMCC);
                in.optional(a.refMNC);
                in.optional(a.refSECTORID);
                codeMccMnc(in, a.refMCC, a.refMNC);
                if (a.refSECTORID) {
                    codeBits(in, *a.refSECTORID, 128);
                }
                break;
            }
            case AreaId::Kind::lTEAreaId: {
                auto& a = v.lTEAreaId;
                in.extensionBit(extension);
                in.optional(a.refMCC);
                in.optional(a.refMNC);
                in.optional(a.refCI);
                codeMccMnc(in, a.refMCC, a.refMNC);
                if (a.refCI) {
                    codeBits(in, *a.refCI, 29);
                }
                break;
            }
            case AreaId::Kind::wLANAreaId:
                in.extensionBit(extension);
                codeBits(in, v.wLANAreaId.apMACAddress, 48);
                break;
            case AreaId::Kind::wiMAXAreaId:
                // the only area id without an extension marker
                in.optional(v.wiMAXAreaId.bsIDMSB);
                if (v.wiMAXAreaId.bsIDMSB) {
                    codeBits(in, *v.wiMAXAreaId.bsIDMSB, 24);
                }
                codeBits(in, v.wiMAXAreaId.bsIDLSB, 24);
                break;
            case AreaId::Kind::unknown:
                break;
        }
        if (extension) {
            // Uses in and its type, since the additions belong to the selected alternative and not
            // to the surrounding sequence.
            ExtensionAdditions<InIo>(in, 0).finish();
        }
    });
    v.kind = static_cast<AreaId::Kind>(index);
}

// The set of 1 to 256 areas is sent first and is mandatory; its type and the mapping follow.
template <class Io>
void code(Io& io, AreaIdList& v) {
    io.optional(v.areaIdSetType);
    io.optional(v.geoAreaMappingList);
    uper::sequenceOf(io, v.areaIdSet, 1, 256, kEach);
    if (v.areaIdSetType) {
        io.enumerated(*v.areaIdSetType, 2, true);
    }
    if (v.geoAreaMappingList) {
        uper::sequenceOf(io, *v.geoAreaMappingList, 1, 32,
                         [](auto& in, int& index) { in.integer(index, 1, 32); });
    }
}

template <class Io>
void code(Io& io, AreaEventParams& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.repeatedReportingParams);
    io.optional(v.startTime);
    io.optional(v.stopTime);
    io.optional(v.geographicTargetAreaList);
    io.optional(v.areaIdLists);
    io.enumerated(v.areaEventType, 4, true);
    io.boolean(v.locationEstimate);
    if (v.repeatedReportingParams) {
        // The repetition settings are a nested sequence with their own marker; the outer extension
        // is still needed at the end.
        bool inner = false;
        io.extensionBit(inner);
        io.integer(v.repeatedReportingParams->minimumIntervalTime, 1, 604800);
        io.integer(v.repeatedReportingParams->maximumNumberOfReports, 1, 1024);
        if (inner) {
            ExtensionAdditions<Io>(io, 0).finish();
        }
    }
    if (v.startTime) {
        io.integer(*v.startTime, 0, 2678400);
    }
    if (v.stopTime) {
        // The stop time has a wider range than the start time, 24 bits against 22, so the two
        // cannot share one helper with fixed bounds.
        io.integer(*v.stopTime, 0, 11318399);
    }
    if (v.geographicTargetAreaList) {
        uper::sequenceOf(io, *v.geographicTargetAreaList, 1, 32, kEach);
    }
    if (v.areaIdLists) {
        uper::sequenceOf(io, *v.areaIdLists, 1, 32, kEach);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, TriggerParams& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 2, true, 0, v.unknown, [&](auto& in) {
        if (index == 0) {
            code(in, v.periodicParams);
        } else if (index == 1) {
            code(in, v.areaEventParams);
        }
    });
    v.kind = static_cast<TriggerParams::Kind>(index);
}

// Ten presence bits come first, then the two mandatory parts, then the bodies in the order of the
// bits. A new field cannot be inserted into this root without breaking existing peers; it would
// have to become an addition.
template <class Io>
void code(Io& io, SuplTriggeredStart& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.ver);
    io.optional(v.qoP);
    io.optional(v.multipleLocationIds);
    io.optional(v.thirdParty);
    io.optional(v.applicationID);
    io.optional(v.triggerType);
    io.optional(v.triggerParams);
    io.optional(v.position);
    io.optional(v.reportingCap);
    io.optional(v.causeCode);
    io.element("sETCapabilities");
    code(io, v.sETCapabilities);
    io.element("locationId");
    code(io, v.locationId);
    if (v.ver) {
        codeBits(io, *v.ver, 64);
    }
    if (v.qoP) {
        code(io, *v.qoP);
    }
    if (v.multipleLocationIds) {
        codeMultipleLocationIds(io, *v.multipleLocationIds);
    }
    if (v.thirdParty) {
        uper::sequenceOf(io, *v.thirdParty, 1, 64, kEach);
    }
    if (v.applicationID) {
        code(io, *v.applicationID);
    }
    // The type and the parameters are separate fields and each carries its own selection. Nothing
    // here checks that they agree, so the caller has to set both to match.
    if (v.triggerType) {
        io.enumerated(*v.triggerType, 2, true);
    }
    if (v.triggerParams) {
        code(io, *v.triggerParams);
    }
    if (v.position) {
        code(io, *v.position);
    }
    if (v.reportingCap) {
        code(io, *v.reportingCap);
    }
    if (v.causeCode) {
        io.enumerated(*v.causeCode, 3, true);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The third root alternative has no branch because it carries no content; its index is the whole
// message. The other two hold a number sent minus one, in 10 and 11 bits.
template <class Io>
void code(Io& io, BatchRepConditions& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::choice(io, index, 3, true, 0, v.unknown, [&](auto& in) {
        if (index == 0) {
            in.integer(v.numInterval, 1, 1024);
        } else if (index == 1) {
            in.integer(v.numMinutes, 1, 2048);
        }
    });
    v.kind = static_cast<BatchRepConditions::Kind>(index);
}

template <class Io>
void code(Io& io, ReportingMode& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.batchRepConditions);
    io.optional(v.batchRepType);
    // Needs the explicit list because the values start at 1; the empty braces mean that no
    // additions are known, though the type is extensible.
    io.enumerated(v.repMode, kRepModeeRoot, {}, true);
    if (v.batchRepConditions) {
        code(io, *v.batchRepConditions);
    }
    if (v.batchRepType) {
        auto& t = *v.batchRepType;
        bool inner = false;
        io.extensionBit(inner);
        io.optional(t.discardOldest);
        io.boolean(t.reportPosition);
        io.boolean(t.reportMeasurements);
        io.boolean(t.intermediateReports);
        // Tests for presence, not for the value. An optional boolean has three states, absent,
        // false and true, and the value takes one more bit in addition to its presence bit.
        if (t.discardOldest) {
            io.boolean(*t.discardOldest);
        }
        if (inner) {
            ExtensionAdditions<Io>(io, 0).finish();
        }
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// Eight presence bits precede posMethod, the one mandatory field. The key, its transaction id and
// its lifetime are independent here, so a receiver has to check each for presence.
template <class Io>
void code(Io& io, SuplTriggeredResponse& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.triggerParams);
    io.optional(v.sLPAddress);
    io.optional(v.supportedNetworkInformation);
    io.optional(v.reportingMode);
    io.optional(v.sPCSETKey);
    io.optional(v.spctid);
    io.optional(v.sPCSETKeylifetime);
    io.optional(v.gnssPosTechnology);
    io.element("posMethod");
    code(io, v.posMethod);
    if (v.triggerParams) {
        io.element("triggerParams");
        code(io, *v.triggerParams);
    }
    if (v.sLPAddress) {
        code(io, *v.sLPAddress);
    }
    if (v.supportedNetworkInformation) {
        code(io, *v.supportedNetworkInformation);
    }
    if (v.reportingMode) {
        code(io, *v.reportingMode);
    }
    if (v.sPCSETKey) {
        codeBits(io, *v.sPCSETKey, 128);
    }
    if (v.spctid) {
        code(io, *v.spctid);
    }
    if (v.sPCSETKeylifetime) {
        io.integer(*v.sPCSETKeylifetime, 1, 24);
    }
    if (v.gnssPosTechnology) {
        code(io, *v.gnssPosTechnology);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// A stop without a status code is valid and takes two zero bits.
template <class Io>
void code(Io& io, SuplTriggeredStop& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.statusCode);
    if (v.statusCode) {
        code(io, *v.statusCode);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// ---------------------------------------------------------------- SUPL REPORT

template <class Io>
void code(Io& io, SessionInformation& v) {
    bool extension = false;
    io.extensionBit(extension);
    code(io, v.sessionID);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, GANSSSignalsDescription& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.integer(v.ganssId, 0, 15);
    io.bitString(v.gANSSSignals, 1, 8);
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// The position is mandatory and sent first; the method and the satellite systems behind it are
// optional and follow in the order of their bits.
template <class Io>
void code(Io& io, PositionData& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.posMethod);
    io.optional(v.gnssPosTechnology);
    io.optional(v.ganssSignalsInfo);
    code(io, v.position);
    if (v.posMethod) {
        code(io, *v.posMethod);
    }
    if (v.gnssPosTechnology) {
        code(io, *v.gnssPosTechnology);
    }
    if (v.ganssSignalsInfo) {
        uper::sequenceOf(io, *v.ganssSignalsInfo, 1, 16, kEach);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// One index bit selects between a UTC time and a relative number. The relative range has 31536001
// values and takes 25 bits. No extension marker exists, so no unknown alternative can appear.
template <class Io>
void code(Io& io, TimeStamp& v) {
    auto index = static_cast<size_t>(v.kind);
    uper::UnknownAlternative none;
    uper::choice(io, index, 2, false, 0, none, [&](auto& in) {
        if (index == 0) {
            in.utcTime(v.absoluteTime);
        } else {
            in.integer(v.relativeTime, 0, 31536000);
        }
    });
    v.kind = static_cast<TimeStamp::Kind>(index);
}

// All four parts are optional, so an entry may report a result code or a time stamp without any
// position.
template <class Io>
void code(Io& io, ReportData& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.positionData);
    io.optional(v.multipleLocationIds);
    io.optional(v.resultCode);
    io.optional(v.timestamp);
    if (v.positionData) {
        code(io, *v.positionData);
    }
    if (v.multipleLocationIds) {
        codeMultipleLocationIds(io, *v.multipleLocationIds);
    }
    if (v.resultCode) {
        io.enumerated(*v.resultCode, kResultCodeRoot, {}, true);
    }
    if (v.timestamp) {
        code(io, *v.timestamp);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

template <class Io>
void code(Io& io, SuplReport& v) {
    bool extension = false;
    io.extensionBit(extension);
    io.optional(v.sessionList);
    io.optional(v.sETCapabilities);
    io.optional(v.reportDataList);
    io.optional(v.ver);
    // A NULL again: this bit is the fifth and last of the preamble and has no body. It must stay
    // among the presence bits and not move to the end.
    io.presence(v.moreComponents);
    if (v.sessionList) {
        uper::sequenceOf(io, *v.sessionList, 1, 64, kEach);
    }
    if (v.sETCapabilities) {
        code(io, *v.sETCapabilities);
    }
    if (v.reportDataList) {
        io.element("reportDataList");
        // Up to 1024 entries with a 10-bit count that holds the size minus one.
        uper::sequenceOf(io, *v.reportDataList, 1, 1024, kEach);
    }
    if (v.ver) {
        codeBits(io, *v.ver, 64);
    }
    if (extension) {
        ExtensionAdditions<Io>(io, 0).finish();
    }
}

// ---------------------------------------------------------------- the PDU

template <class Io>
void code(Io& io, UlpMessage& v) {
    auto index = static_cast<size_t>(v.kind);
    // The eight root messages use a 3-bit index. The seven additions are numbered after them, from
    // 8 to 14 in index, and travel as open types with a length, so an older peer can tell that it
    // got a message it does not know. Root and addition counts must be changed together with Kind.
    uper::choice(io, index, 8, true, 7, v.unknown, [&](auto& in) {
        switch (static_cast<UlpMessage::Kind>(index)) {
            case UlpMessage::Kind::msSUPLINIT:
                code(in, v.msSUPLINIT);
                break;
            case UlpMessage::Kind::msSUPLSTART:
                code(in, v.msSUPLSTART);
                break;
            case UlpMessage::Kind::msSUPLRESPONSE:
                code(in, v.msSUPLRESPONSE);
                break;
            case UlpMessage::Kind::msSUPLPOSINIT:
                code(in, v.msSUPLPOSINIT);
                break;
            case UlpMessage::Kind::msSUPLPOS:
                code(in, v.msSUPLPOS);
                break;
            case UlpMessage::Kind::msSUPLEND:
                code(in, v.msSUPLEND);
                break;
            case UlpMessage::Kind::msSUPLAUTHREQ:
                code(in, v.msSUPLAUTHREQ);
                break;
            case UlpMessage::Kind::msSUPLAUTHRESP:
                code(in, v.msSUPLAUTHRESP);
                break;
            case UlpMessage::Kind::msSUPLTRIGGEREDSTART:
                code(in, v.msSUPLTRIGGEREDSTART);
                break;
            case UlpMessage::Kind::msSUPLTRIGGEREDRESPONSE:
                code(in, v.msSUPLTRIGGEREDRESPONSE);
                break;
            case UlpMessage::Kind::msSUPLTRIGGEREDSTOP:
                code(in, v.msSUPLTRIGGEREDSTOP);
                break;
            case UlpMessage::Kind::msSUPLNOTIFY:
                code(in, v.msSUPLNOTIFY);
                break;
            case UlpMessage::Kind::msSUPLNOTIFYRESPONSE:
                code(in, v.msSUPLNOTIFYRESPONSE);
                break;
            case UlpMessage::Kind::msSUPLSETINIT:
                code(in, v.msSUPLSETINIT);
                break;
            case UlpMessage::Kind::msSUPLREPORT:
                code(in, v.msSUPLREPORT);
                break;
            case UlpMessage::Kind::unknown:
                break;
        }
    });
    v.kind = static_cast<UlpMessage::Kind>(index);
}

// The length comes first and takes exactly 16 bits, so it fills the first two octets of the
// result, which setUlpLength relies on. The version is read before the session id and the message,
// but it does not alter how they are coded.
template <class Io>
void code(Io& io, UlpPdu& v) {
    io.element("length");
    io.integer(v.length, 0, 65535);
    io.element("version");
    code(io, v.version);
    io.element("sessionID");
    code(io, v.sessionID);
    io.element("message");
    code(io, v.message);
}

// Writes pdu.length as it stands and does not derive it from the size; call setUlpLength on the
// result to set the real one. On failure out is empty, the returned error says why, and
// failedElement, if given, receives the label held by the encoder.
UperError encodeUlpPdu(const UlpPdu& pdu, std::vector<uint8_t>& out, std::string* failedElement) {
    UperEncoder encoder;
    // The encoder only reads the value; the codec takes it by reference so that
    // one template serves both directions.
    code(encoder, const_cast<UlpPdu&>(pdu));
    // Cleared before the check, so that old content of a reused buffer cannot pass for a new
    // message after a failure.
    out.clear();
    if (encoder.ok()) {
        out = encoder.bytes();
    }
    if (failedElement != nullptr) {
        *failedElement = encoder.failedElement();
    }
    return encoder.error();
}

// Patches the total size, including the two length octets themselves, into an encoded PDU, high
// octet first: 300 octets give 0x01 and 0x2C. This works afterwards because the field has a fixed
// size, so the patch moves nothing.
void setUlpLength(std::vector<uint8_t>& encoded) {
    // A buffer too short for the field or too long for 16 bits is left as it is, and the caller
    // gets no notice of it.
    if (encoded.size() < 2 || encoded.size() > 65535) {
        return;
    }
    encoded[0] = static_cast<uint8_t>(encoded.size() >> 8);
    encoded[1] = static_cast<uint8_t>(encoded.size() & 0xFF);
}

// Runs the same templates with the decoder. The size bounds the input, and the length field is
// stored in pdu as received. Check the returned error before using pdu, since after a failure it
// can hold a partly filled message.
UperError decodeUlpPdu(const uint8_t* data, size_t size, UlpPdu& pdu,
                       const UperDecoder::ElementObserver& observer, std::string* failedElement) {
    UperDecoder decoder(data, size);
    // The observer is optional; an empty one is not installed. It has to be set before decoding
    // starts, or the first labels would be missed.
    if (observer) {
        decoder.setElementObserver(observer);
    }
    // Resets a reused object. The templates take optionals and choice kinds from it before
    // reading, so values of an earlier message must not remain.
    pdu = UlpPdu{};
    code(decoder, pdu);
    if (failedElement != nullptr) {
        *failedElement = decoder.failedElement();
    }
    return decoder.error();
}

}  // namespace velmora::ulp
