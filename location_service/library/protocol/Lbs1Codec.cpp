/*
 * Turns a PDU structure into an unaligned PER frame and back, then enciphers or deciphers what
 * follows the frame's header in place. One set of templated Code functions serves both directions:
 * a Run pairs the runtime's encoder or decoder with the context, and C::kDecoding picks the branch
 * where the directions differ. The order of statements in a Code function is therefore the wire
 * order. Large database lists bypass memory: the codec attaches its encoder or decoder to the
 * context, calls a manager, and the manager can code single elements through the context until
 * Detach. Memory taken while decoding comes from the context and goes back through Release.
 */
#include "location_service/library/protocol/Lbs1Codec.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "location_service/library/LbsOs.h"
#include "location_service/library/managers/LbsRilMgr.h"
#include "location_service/library/managers/LbsWlanMgr.h"
#include "platform/uper/UperDecoder.h"
#include "platform/uper/UperEncoder.h"

using velmora::uper::UperDecoder;
using velmora::uper::UperEncoder;
using velmora::uper::UperError;
using namespace lbs1;

namespace {

// Sixty-four characters (2 signs, 10 digits, 52 letters) in ascending order, so a character's
// index fits in six bits: '-' is 0, '0' is 2, 'A' is 12 and 'a' is 38. Reordering or extending the
// set would change how host names look on the wire.
constexpr std::string_view kFqdnAlphabet =
    "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Octets of one fragment unit of a long open type.
constexpr size_t kFragmentUnit = 16384;
// No extensible type of the module grows by this many additions or alternatives.
constexpr size_t kMaxExtensionNumber = 65535;

// Smallest encodings of list elements, in bits: a decoded count is believed
// only as far as the rest of the frame could hold that many elements.
constexpr size_t kMinNmrBits = 23;
// Three presence bits and nothing else, since each member of a measured-results element is
// optional.
constexpr size_t kMinMeasuredResultsBits = 3;
// A lower bound need not be exact. A TDD element without optional members takes 1 + 1 + 4 + 7 = 13
// bits, and a bound below that merely admits a few more elements before the reads themselves run
// out.
constexpr size_t kMinCellMeasuredBits = 11;
constexpr size_t kMinLearnedCellBits = 100;
constexpr size_t kMinCellRecordBits = 54;
// Extension bit, RSSI presence bit and 48 bits of MAC: 1 + 1 + 48 = 50.
constexpr size_t kMinWlanApBits = 50;
// Extension bit, the 50 bits of the smallest access point and the 50 bits of a location without
// altitude and uncertainty.
constexpr size_t kMinWlanRecordBits = 101;
// Extension bit, 6 bits of satId and 8 bits of iODE.
constexpr size_t kMinSatInfoBits = 15;
// Six bits of satellite number, the extension bit of the status choice and two bits to pick one of
// three alternatives. An alternative without content ends there.
constexpr size_t kMinNavModelBits = 9;
constexpr size_t kMinXeoFrameBits = 28;

// Maps the runtime's error to the status that the codec logs and returns. The switch has no
// default, so a value that matches no enumerator falls through to the final return and is still
// reported as a failure.
int32_t StatusOfError(UperError error) {
    switch (error) {
        case UperError::none:
            return kLbs1StatusOk;
        case UperError::truncated:
            return kLbs1StatusTruncated;
        case UperError::valueOutOfRange:
            return kLbs1StatusValueOutOfRange;
        case UperError::sizeOutOfRange:
            return kLbs1StatusSizeOutOfRange;
        case UperError::badCharacter:
            return kLbs1StatusBadCharacter;
        case UperError::invalidEncoding:
            return kLbs1StatusInvalidEncoding;
        case UperError::unsupported:
            return kLbs1StatusUnsupported;
    }
    return kLbs1StatusInvalidEncoding;
}

// One run of the codec: the runtime's encoder or decoder with the context.
template <class Io>
struct Run {
    // Repeated from Io so that functions which receive the whole Run can branch at compile time
    // without naming the runtime type.
    static constexpr bool kDecoding = Io::kDecoding;
    Io& io;
    Lbs1Context& ctx;
};

// The context's status takes precedence over the runtime's error. Fail stops the runtime with a
// plain invalidEncoding, so without this order a heap exhaustion would be reported as a malformed
// frame.
template <class C>
int32_t StatusOf(const C& c) {
    if (c.io.ok())
        return kLbs1StatusOk;
    return c.ctx.Status() != 0 ? c.ctx.Status() : StatusOfError(c.io.error());
}

// Stops the run for a reason of the context's own.
template <class C>
void Fail(C& c, int32_t status) {
    // The first failure wins. Once the run has stopped, a later reason would hide the cause, and
    // the failed element reported with it would no longer match.
    if (!c.io.ok())
        return;
    c.ctx.SetStatus(status);
    c.io.fail(UperError::invalidEncoding);
}

// Codes one constrained integer in either direction and names it first, so that a failure can be
// reported with the field at fault. It expects locals called io and v in the calling function,
// which is why several functions below rebind v in an inner scope. The do-while form lets it stand
// as the single statement of an unbraced if.
#define LBS1_INT(field, lower, upper)      \
    do {                                   \
        io.element("pvalue->" #field);     \
        io.integer(v.field, lower, upper); \
    } while (0)

// Decoding only adds bits to the mask and clears none, so the mask must be zero beforehand. A
// leftover flag would make the caller read a member that the frame does not hold.
template <class Io>
void Presence(Io& io, uint8_t& mask, uint8_t flag) {
    if constexpr (Io::kDecoding) {
        if (io.readBits(1) != 0)
            mask |= flag;
    } else {
        io.writeBits((mask & flag) ? 1 : 0, 1);
    }
}

// A non-zero value is sent as 1, so a field holding 5 comes back as 1 at the other end.
template <class Io>
void Boolean(Io& io, uint8_t& value) {
    if constexpr (Io::kDecoding) {
        value = static_cast<uint8_t>(io.readBits(1));
    } else {
        io.writeBits(value ? 1 : 0, 1);
    }
}

// The extension bit of a SEQUENCE; an encoder writes `present`.
template <class Io>
bool ExtensionBit(Io& io, bool present = false) {
    bool bit = present;
    io.extensionBit(bit);
    return bit;
}

// The octets of an open type, in fragments of 16K units when long; skipped
// when out is null.
void ReadOpenType(UperDecoder& io, std::vector<uint8_t>* out) {
    // The length form is chosen by leading bits: 0 and 7 bits for up to 127 octets, 10 and 14 bits
    // for up to 16383, 11 and 6 bits for a fragment of one to four 16K units. A content of 20000
    // octets arrives as a one-unit fragment of 16384, followed by a second length of 3616.
    size_t total = 0;
    for (;;) {
        size_t count = 0;
        bool more = false;
        if (io.readBits(1) == 0) {
            count = static_cast<size_t>(io.readBits(7));
        } else if (io.readBits(1) == 0) {
            count = static_cast<size_t>(io.readBits(14));
        } else {
            const auto units = static_cast<size_t>(io.readBits(6));
            // The six bits could express 0 to 63 units, but PER allows one to four. Zero units
            // would also let a frame repeat empty fragments without carrying data.
            if (io.ok() && (units < 1 || units > 4)) {
                io.fail(UperError::invalidEncoding);
            }
            count = units * kFragmentUnit;
            // A fragment is followed by another length, even if its units were the whole content.
            // In that case the closing length is zero.
            more = true;
        }
        if (!io.ok())
            return;
        // Checked before the loop, so that a count larger than the input neither grows the vector
        // nor spins through reads that cannot succeed.
        if (count > io.remainingBits() / 8) {
            io.fail(UperError::truncated);
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            const auto octet = static_cast<uint8_t>(io.readBits(8));
            if (out)
                out->push_back(octet);
        }
        total += count;
        if (!more)
            break;
    }
    // An open type holds at least one octet, so a total of zero is malformed. The test is on the
    // sum because a zero length is legal as the end of a fragmented content.
    if (total == 0)
        io.fail(UperError::invalidEncoding);
}

// Mirrors ReadOpenType. For 40000 octets it writes a fragment of two units (32768 octets), then
// the length 7232 as 0x8000 | 0x1C40 = 0x9C40 and the rest. For exactly 16384 octets it writes one
// unit and then a length of 0, which the reader needs to leave its loop.
void WriteOpenType(UperEncoder& io, const std::vector<uint8_t>& bytes) {
    static const uint8_t kEmpty = 0;
    // PER represents an empty encoding in an open type as a single zero octet, so an empty vector
    // is sent as length 1 with the octet 0.
    const uint8_t* data = bytes.empty() ? &kEmpty : bytes.data();
    size_t remaining = bytes.empty() ? 1 : bytes.size();
    while (remaining >= kFragmentUnit && io.ok()) {
        size_t units = remaining / kFragmentUnit;
        if (units > 4)
            units = 4;
        // The bits 11 that announce a fragment, followed by the number of units.
        io.writeBits(3, 2);
        io.writeBits(units, 6);
        for (size_t i = 0; i < units * kFragmentUnit; ++i) io.writeBits(*data++, 8);
        remaining -= units * kFragmentUnit;
    }
    // Fewer than 16384 octets remain here. Below 128 the top bit of the eight is already 0, which
    // is the short form; otherwise the 0x8000 sets the 10 prefix of the 14-bit form.
    if (remaining < 128) {
        io.writeBits(remaining, 8);
    } else {
        io.writeBits(0x8000u | remaining, 16);
    }
    for (size_t i = 0; i < remaining; ++i) io.writeBits(*data++, 8);
}

// The extension-addition bitmap; the decoder believes its length only as
// far as the input holds the bits.
void ReadAdditionBitmap(UperDecoder& io, std::vector<bool>& present) {
    size_t count = 0;
    io.normallySmallLength(count);
    // The count comes from the frame and sizes the vector below, so it is compared with the
    // remaining bits first. A valid bitmap needs one bit per entry.
    if (io.ok() && count > io.remainingBits())
        io.fail(UperError::truncated);
    if (!io.ok())
        return;
    present.resize(count);
    for (size_t i = 0; i < count; ++i) present[i] = io.readBits(1) != 0;
}

// The additions of a SEQUENCE this client knows none of: skipped.
template <class Io>
void NoAdditions(Io& io, bool extension) {
    // Encoding writes nothing here, which matches the callers' extension bit of 0. While decoding,
    // the contents of the additions marked present are skipped one by one; otherwise the next
    // member would be read from the middle of an addition.
    if constexpr (Io::kDecoding) {
        if (!extension || !io.ok())
            return;
        std::vector<bool> present;
        ReadAdditionBitmap(io, present);
        for (size_t i = 0; i < present.size() && io.ok(); ++i) {
            if (present[i])
                ReadOpenType(io, nullptr);
        }
    }
}

// An ENUMERATED held in 32 bits; a received extension value is kUnknownEnumerated.
template <class Io>
void Enumerated(Io& io, uint32_t& value, uint32_t rootCount, bool extensible) {
    if constexpr (Io::kDecoding) {
        // An extension value is a bare number with no content behind it, so once it has been read
        // the decoder stands at the next member. The number itself is dropped.
        if (extensible && io.readBits(1) != 0) {
            size_t number = 0;
            io.normallySmall(number);
            if (io.ok() && number > kMaxExtensionNumber)
                io.fail(UperError::valueOutOfRange);
            value = kUnknownEnumerated;
            return;
        }
        io.integer(value, 0, rootCount - 1);
    } else {
        // Only root values can be sent. A value received as an unknown extension has lost its
        // number and could not be reproduced.
        if (value >= rootCount) {
            io.fail(UperError::valueOutOfRange);
            return;
        }
        if (extensible)
            io.writeBits(0, 1);
        io.integer(value, 0, rootCount - 1);
    }
}

// The alternative number of a CHOICE (1-based). True when the alternative is
// one of the root whose value follows; an unknown extension alternative is
// numbered after the root and its content skipped.
template <class Io>
bool Choice(Io& io, uint32_t& t, uint32_t rootCount, bool extensible) {
    if constexpr (Io::kDecoding) {
        if (extensible && io.readBits(1) != 0) {
            size_t number = 0;
            io.normallySmall(number);
            if (io.ok() && number > kMaxExtensionNumber)
                io.fail(UperError::valueOutOfRange);
            // With two root alternatives, extension number 0 becomes 3 and number 1 becomes 4.
            // Known alternatives therefore keep their numbers, and the caller can tell that
            // something else was received.
            t = rootCount + 1 + static_cast<uint32_t>(number);
            if (io.ok())
                ReadOpenType(io, nullptr);
            // False covers two cases: a failed run, and a well-formed unknown alternative whose
            // content has been skipped. Callers must not code a value in either, but only the
            // first leaves io in error.
            return false;
        }
        size_t index = 0;
        io.choiceIndex(index, rootCount);
        // The wire index counts from 0 and t from 1. The encoder subtracts the same 1, after its
        // range check has excluded a t of 0, where the subtraction would wrap.
        t = static_cast<uint32_t>(index) + 1;
        return io.ok();
    } else {
        if (t < 1 || t > rootCount) {
            io.fail(UperError::valueOutOfRange);
            return false;
        }
        if (extensible)
            io.writeBits(0, 1);
        size_t index = t - 1;
        io.choiceIndex(index, rootCount);
        return io.ok();
    }
}

template <class Io, uint32_t N>
void Fixed(Io& io, FixedOctets<N>& v) {
    if constexpr (Io::kDecoding) {
        // The whole field must be present before it is touched, so a short frame leaves the old
        // octets and their count as they were.
        if (N * 8 > io.remainingBits()) {
            io.fail(UperError::truncated);
            return;
        }
        v.numocts = N;
        for (uint8_t& octet : v.data) octet = static_cast<uint8_t>(io.readBits(8));
    } else {
        // The size is part of the type and is not sent, so a partly filled field cannot be
        // expressed and is refused.
        if (v.numocts != N) {
            io.fail(UperError::sizeOutOfRange);
            return;
        }
        for (uint8_t octet : v.data) io.writeBits(octet, 8);
    }
}

// OCTET STRING of variable size; a decoded one goes into the heap.
template <class C>
void VariableOctets(C& c, Octets& v, size_t lowerBound, size_t upperBound) {
    auto& io = c.io;
    // The count is an input when encoding and is overwritten when decoding, so the same length
    // call serves both directions.
    size_t count = v.numocts;
    io.length(count, lowerBound, upperBound);
    if (!io.ok())
        return;
    if constexpr (C::kDecoding) {
        // The previous pointer is dropped, not freed. A value that still owns memory must be
        // released before it is decoded into again.
        v = Octets{};
        if (count > io.remainingBits() / 8) {
            io.fail(UperError::truncated);
            return;
        }
        v.data = static_cast<uint8_t*>(c.ctx.Alloc(static_cast<uint32_t>(count)));
        if (!v.data) {
            Fail(c, kLbs1StatusHeapExhausted);
            return;
        }
        // Set once the memory exists, so that a failed allocation leaves a null pointer with a
        // count of 0. If the run fails later, the buffer stays reachable from the value and
        // Release can return it.
        v.numocts = static_cast<uint32_t>(count);
        for (size_t i = 0; i < count; ++i) v.data[i] = static_cast<uint8_t>(io.readBits(8));
    } else {
        if (!v.data) {
            io.fail(UperError::invalidEncoding);
            return;
        }
        for (size_t i = 0; i < count; ++i) io.writeBits(v.data[i], 8);
    }
}

// SEQUENCE OF held in memory: a count and a chain of elements from the heap.
template <class T, class C, class List, class Fn>
void ListOf(C& c, const char* name, List& list, size_t lowerBound, size_t upperBound,
            size_t minimumBits, Fn&& code) {
    auto& io = c.io;
    io.element(name);
    size_t count = list.count;
    io.length(count, lowerBound, upperBound);
    if (!io.ok())
        return;
    if constexpr (C::kDecoding) {
        // The list is emptied before the count is examined, so an early return leaves nothing for
        // Release to walk.
        list.count = 0;
        list.first = nullptr;
        // Each element needs at least minimumBits. With 230 bits left and a minimum of 23, a count
        // above 10 is rejected before anything is allocated.
        if (count > io.remainingBits() / minimumBits) {
            io.fail(UperError::truncated);
            return;
        }
        // tail points at the link to fill next: first the list head, then the next field of the
        // newest element. This keeps wire order without walking the chain or treating the first
        // element separately.
        T** tail = &list.first;
        for (size_t i = 0; i < count; ++i) {
            T* element = c.ctx.template New<T>();
            if (!element) {
                Fail(c, kLbs1StatusHeapExhausted);
                return;
            }
            *tail = element;
            // The element is linked and counted before its members are decoded. If one of them
            // fails, the element and the lists it already owns are still in the chain for Release.
            // Its next field is not written here, so the end of the chain depends on what New
            // returns.
            tail = &element->next;
            ++list.count;
            code(c, *element);
            if (!io.ok())
                return;
        }
    } else {
        T* element = list.first;
        for (size_t i = 0; i < count; ++i) {
            // The count has already been sent, so a chain that ends early would leave the frame
            // short of elements. Elements beyond the count are not sent. The name is set again
            // because coding the previous element replaced it.
            if (!element) {
                io.element(name);
                io.fail(UperError::sizeOutOfRange);
                return;
            }
            code(c, *element);
            if (!io.ok())
                return;
            element = element->next;
        }
    }
}

// ---- Positions and times ----------------------------------------------------

template <class C>
void Code(C& c, Location& v) {
    // The presence bits come first because the decoder must know what follows before it reaches
    // it. A bare location takes 2 + 24 + 24 = 50 bits, and the minimum sizes of the record lists
    // rest on that.
    auto& io = c.io;
    Presence(io, v.present, Location::kAltitudePresent);
    Presence(io, v.present, Location::kUncertaintyPresent);
    LBS1_INT(latitude, -8388608, 8388607);
    LBS1_INT(longitude, -8388608, 8388607);
    if (v.present & Location::kAltitudePresent)
        LBS1_INT(altitude, -32768, 32767);
    if (v.present & Location::kUncertaintyPresent)
        LBS1_INT(uncertainty, 0, 127);
}

// The week has 1024 values and takes 10 bits. The time of week covers the 604800000 milliseconds
// of seven days and takes 30 bits.
template <class C>
void Code(C& c, ReferenceTime& v) {
    auto& io = c.io;
    LBS1_INT(gpsWeekNumber, 0, 1023);
    LBS1_INT(gpsTimeOfWeekMs, 0, 604799999);
}

// Both presence bits precede the mandatory members, although the optional members they announce
// come after the location. Moving either bit next to its member would break the format.
template <class C>
void Code(C& c, PositionRecord& v) {
    auto& io = c.io;
    Presence(io, v.present, PositionRecord::kAvrgFactorPresent);
    Presence(io, v.present, PositionRecord::kUploadStatePresent);
    Code(c, v.time);
    io.element("pvalue->method");
    Enumerated(io, v.method, 6, false);
    Code(c, v.location);
    if (v.present & PositionRecord::kAvrgFactorPresent)
        LBS1_INT(avrgFactor, 0, 63);
    if (v.present & PositionRecord::kUploadStatePresent) {
        io.element("pvalue->uploadState");
        Enumerated(io, v.uploadState, 3, false);
    }
}

// ---- Serving cell -------------------------------------------------------------

template <class C>
void Code(C& c, NMRelement& v) {
    auto& io = c.io;
    // One extension bit and 10 + 6 + 6 bits of values give the 23 bits of kMinNmrBits. A change to
    // a range here must be carried over to that constant.
    const bool extension = ExtensionBit(io);
    LBS1_INT(aRFCN, 0, 1023);
    LBS1_INT(bSIC, 0, 63);
    LBS1_INT(rxLev, 0, 63);
    NoAdditions(io, extension);
}

// The common pattern of an extensible sequence: extension bit, presence bits, mandatory members,
// optional members, then unknown additions. NoAdditions comes last because additions follow the
// root members on the wire.
template <class C>
void Code(C& c, GsmCellInformation& v) {
    auto& io = c.io;
    const bool extension = ExtensionBit(io);
    Presence(io, v.present, GsmCellInformation::kNmrPresent);
    Presence(io, v.present, GsmCellInformation::kTaPresent);
    LBS1_INT(refMCC, 0, 999);
    LBS1_INT(refMNC, 0, 999);
    LBS1_INT(refLAC, 0, 65535);
    LBS1_INT(refCI, 0, 65535);
    // The list is bounded to 1 to 15 elements, so having no neighbour measurements is expressed by
    // a clear flag and not by an empty list.
    if (v.present & GsmCellInformation::kNmrPresent) {
        ListOf<NMRelement>(c, "pvalue->nMR", v.nMR, 1, 15, kMinNmrBits,
                           [](auto& in, NMRelement& e) { Code(in, e); });
    }
    if (v.present & GsmCellInformation::kTaPresent)
        LBS1_INT(tA, 0, 255);
    NoAdditions(io, extension);
}

// Two extensible sequences are nested around an extensible choice, so there are separate extension
// bits for the outer sequence, the choice and the chosen mode.
template <class C>
void Code(C& c, FrequencyInfo& v) {
    auto& io = c.io;
    const bool extension = ExtensionBit(io);
    io.element("pvalue->modeSpecificInfo");
    // An unknown mode has been skipped as a whole, including its own extension bit and additions.
    // The outer additions below must still be read in that case, so this is a condition and not an
    // early return.
    if (Choice(io, v.t, 2, true)) {
        const bool inner = ExtensionBit(io);
        if (v.t == FrequencyInfo::kFdd) {
            Presence(io, v.fddPresent, FrequencyInfo::kUarfcnUlPresent);
            if (v.fddPresent & FrequencyInfo::kUarfcnUlPresent)
                LBS1_INT(uarfcn_UL, 0, 16383);
            LBS1_INT(uarfcn_DL, 0, 16383);
        } else {
            LBS1_INT(uarfcn_Nt, 0, 16383);
        }
        NoAdditions(io, inner);
    }
    NoAdditions(io, extension);
}

template <class C>
void Code(C& c, CellMeasuredResults& v) {
    auto& io = c.io;
    Presence(io, v.present, CellMeasuredResults::kCellIdentityPresent);
    if (v.present & CellMeasuredResults::kCellIdentityPresent)
        LBS1_INT(cellIdentity, 0, 268435455);
    io.element("pvalue->modeSpecificInfo");
    // The choice has no extension, so false means the run has failed and leaving here loses
    // nothing.
    if (!Choice(io, v.mode, 2, false))
        return;
    // modePresent and pathloss serve both modes, but the flags belong to different wire positions.
    // The mode must be known before modePresent can be interpreted.
    if (v.mode == CellMeasuredResults::kFdd) {
        Presence(io, v.modePresent, CellMeasuredResults::kEcN0Present);
        Presence(io, v.modePresent, CellMeasuredResults::kRscpPresent);
        Presence(io, v.modePresent, CellMeasuredResults::kPathlossPresent);
        LBS1_INT(primaryScramblingCode, 0, 511);
        if (v.modePresent & CellMeasuredResults::kEcN0Present)
            LBS1_INT(cpich_Ec_N0, 0, 63);
        if (v.modePresent & CellMeasuredResults::kRscpPresent)
            LBS1_INT(cpich_RSCP, 0, 127);
        if (v.modePresent & CellMeasuredResults::kPathlossPresent)
            LBS1_INT(pathloss, 46, 173);
        return;
    }
    Presence(io, v.modePresent, CellMeasuredResults::kTgsnPresent);
    Presence(io, v.modePresent, CellMeasuredResults::kTddRscpPresent);
    Presence(io, v.modePresent, CellMeasuredResults::kTddPathlossPresent);
    Presence(io, v.modePresent, CellMeasuredResults::kIscpPresent);
    LBS1_INT(cellParametersID, 0, 127);
    if (v.modePresent & CellMeasuredResults::kTgsnPresent)
        LBS1_INT(proposedTGSN, 0, 14);
    if (v.modePresent & CellMeasuredResults::kTddRscpPresent)
        LBS1_INT(primaryCCPCH_RSCP, 0, 127);
    if (v.modePresent & CellMeasuredResults::kTddPathlossPresent)
        LBS1_INT(pathloss, 46, 173);
    if (v.modePresent & CellMeasuredResults::kIscpPresent) {
        io.element("pvalue->timeslotISCP_List");
        size_t count = v.timeslotIscpCount;
        io.length(count, 1, CellMeasuredResults::kMaxIscp);
        // The count is checked against kMaxIscp by the length call, and leaving on failure keeps a
        // bad count from indexing the array in the structure. This list has no heap elements, so
        // ListOf does not apply.
        if (!io.ok())
            return;
        v.timeslotIscpCount = static_cast<uint8_t>(count);
        for (size_t i = 0; i < count; ++i) {
            io.element("value");
            io.integer(v.timeslotIscp[i], 0, 127);
        }
    }
}

// The second of two list levels. One WCDMA cell holds up to 8 of these and each holds up to 32
// measured cells, so a full report has 256 elements hanging below a single cell.
template <class C>
void Code(C& c, MeasuredResults& v) {
    auto& io = c.io;
    Presence(io, v.present, MeasuredResults::kFrequencyInfoPresent);
    Presence(io, v.present, MeasuredResults::kCarrierRssiPresent);
    Presence(io, v.present, MeasuredResults::kCellListPresent);
    if (v.present & MeasuredResults::kFrequencyInfoPresent)
        Code(c, v.frequencyInfo);
    if (v.present & MeasuredResults::kCarrierRssiPresent)
        LBS1_INT(utra_CarrierRSSI, 0, 127);
    if (v.present & MeasuredResults::kCellListPresent) {
        ListOf<CellMeasuredResults>(c, "pvalue->cellMeasuredResultsList", v.cellMeasuredResultsList,
                                    1, 32, kMinCellMeasuredBits,
                                    [](auto& in, CellMeasuredResults& e) { Code(in, e); });
    }
}

template <class C>
void Code(C& c, WcdmaCellInformation& v) {
    auto& io = c.io;
    const bool extension = ExtensionBit(io);
    Presence(io, v.present, WcdmaCellInformation::kFrequencyInfoPresent);
    Presence(io, v.present, WcdmaCellInformation::kPscPresent);
    Presence(io, v.present, WcdmaCellInformation::kMeasuredResultsPresent);
    LBS1_INT(refMCC, 0, 999);
    LBS1_INT(refMNC, 0, 999);
    // The combined cell identity needs 28 bits (0 to 268435455), where the GSM cell sends 16 bits
    // of area code and 16 bits of cell number.
    LBS1_INT(refUC, 0, 268435455);
    if (v.present & WcdmaCellInformation::kFrequencyInfoPresent)
        Code(c, v.frequencyInfo);
    if (v.present & WcdmaCellInformation::kPscPresent)
        LBS1_INT(primaryScramblingCode, 0, 511);
    if (v.present & WcdmaCellInformation::kMeasuredResultsPresent) {
        ListOf<MeasuredResults>(c, "pvalue->measuredResultsList", v.measuredResultsList, 1, 8,
                                kMinMeasuredResultsBits,
                                [](auto& in, MeasuredResults& e) { Code(in, e); });
    }
    NoAdditions(io, extension);
}

template <class C>
void Code(C& c, CellInfo& v) {
    c.io.element("pvalue->cellInfo");
    // Neither end can extend this choice, so a false result is a failed run and not an unknown
    // cell type.
    if (!Choice(c.io, v.t, 2, false))
        return;
    if (v.t == CellInfo::kGsmCell) {
        Code(c, v.gsmCell);
    } else {
        Code(c, v.wcdmaCell);
    }
}

// Has no extension bit of its own. The cell and its position follow each other directly, and new
// members could enter only inside one of them.
template <class C>
void Code(C& c, LearnedCell& v) {
    Code(c, v.cell);
    Code(c, v.position);
}

// ---- Downloaded cells -----------------------------------------------------------

template <class C>
void Code(C& c, AntennaInfo& v) {
    auto& io = c.io;
    const bool extension = ExtensionBit(io);
    // Four presence bits in a row, then the members in the same order. With no flag set, the
    // antenna takes five bits including the extension bit.
    Presence(io, v.present, AntennaInfo::kAzimuthPresent);
    Presence(io, v.present, AntennaInfo::kBeamWidthPresent);
    Presence(io, v.present, AntennaInfo::kAntAglPresent);
    Presence(io, v.present, AntennaInfo::kExtraPresent);
    if (v.present & AntennaInfo::kAzimuthPresent)
        LBS1_INT(azimuth, 0, 179);
    if (v.present & AntennaInfo::kBeamWidthPresent)
        LBS1_INT(beam_width, 0, 179);
    if (v.present & AntennaInfo::kAntAglPresent)
        LBS1_INT(ant_agl, 0, 179);
    if (v.present & AntennaInfo::kExtraPresent)
        LBS1_INT(antennaExtra, 0, 255);
    NoAdditions(io, extension);
}

// The record's own presence bit for the parameters stands before the cell identity, far from the
// parameters it announces, and the location closes the record after both.
template <class C>
void Code(C& c, GsmCellRecord& record) {
    auto& io = c.io;
    Presence(io, record.present, GsmCellRecord::kParamsPresent);
    {
        // The braces limit the names v and extension to the identity, so that the parameters below
        // can bind their own. LBS1_INT works on whatever v is in scope.
        GsmCellId& v = record.cellId;
        const bool extension = ExtensionBit(io);
        Presence(io, v.present, GsmCellId::kGlobalIdPresent);
        Presence(io, v.present, GsmCellId::kRadioPresent);
        // Both parts of the identity are optional, so a record may carry neither, and whoever uses
        // it must look at the flags before reading the codes.
        if (v.present & GsmCellId::kGlobalIdPresent) {
            GsmGlobalCellId& g = v.gsmGlobalId;
            io.element("pvalue->mcc");
            io.integer(g.mcc, 0, 999);
            io.element("pvalue->mnc");
            io.integer(g.mnc, 0, 999);
            io.element("pvalue->lac");
            io.integer(g.lac, 0, 65535);
            io.element("pvalue->ci");
            io.integer(g.ci, 0, 65535);
        }
        if (v.present & GsmCellId::kRadioPresent) {
            io.element("pvalue->aRFCN");
            io.integer(v.gsmRadio.aRFCN, 0, 1023);
            io.element("pvalue->bSIC");
            io.integer(v.gsmRadio.bSIC, 0, 63);
        }
        NoAdditions(io, extension);
    }
    if (record.present & GsmCellRecord::kParamsPresent) {
        GsmCellParams& v = record.gsmCellParams;
        const bool extension = ExtensionBit(io);
        Presence(io, v.present, GsmCellParams::kAntennaPresent);
        Presence(io, v.present, GsmCellParams::kRxLevPresent);
        Presence(io, v.present, GsmCellParams::kTxPowerPresent);
        if (v.present & GsmCellParams::kAntennaPresent)
            Code(c, v.antenna);
        if (v.present & GsmCellParams::kRxLevPresent)
            LBS1_INT(rxLev, 0, 63);
        // A bounded integer is sent as its distance from the lower bound. The 68 values from -10
        // to 57 take seven bits, and a power of 40 travels as 50.
        if (v.present & GsmCellParams::kTxPowerPresent)
            LBS1_INT(txPower, -10, 57);
        NoAdditions(io, extension);
    }
    Code(c, record.location);
}

// Built like the GSM record, with a separate extension bit for the identity and for the
// parameters. An addition to one does not disturb the other, and NoAdditions must be called with
// the bit that belongs to it.
template <class C>
void Code(C& c, WcdmaCellRecord& record) {
    auto& io = c.io;
    Presence(io, record.present, WcdmaCellRecord::kParamsPresent);
    {
        WcdmaCellId& v = record.cellId;
        const bool extension = ExtensionBit(io);
        Presence(io, v.present, WcdmaCellId::kGlobalIdPresent);
        Presence(io, v.present, WcdmaCellId::kPscPresent);
        if (v.present & WcdmaCellId::kGlobalIdPresent) {
            WcdmaGlobalCellId& g = v.wcdmaGlobalId;
            io.element("pvalue->mcc");
            io.integer(g.mcc, 0, 999);
            io.element("pvalue->mnc");
            io.integer(g.mnc, 0, 999);
            io.element("pvalue->refUC");
            io.integer(g.refUC, 0, 268435455);
        }
        if (v.present & WcdmaCellId::kPscPresent)
            LBS1_INT(primaryScramblingCode, 0, 511);
        NoAdditions(io, extension);
    }
    if (record.present & WcdmaCellRecord::kParamsPresent) {
        WcdmaCellParams& v = record.wcdmaCellParams;
        const bool extension = ExtensionBit(io);
        Presence(io, v.present, WcdmaCellParams::kAntennaPresent);
        Presence(io, v.present, WcdmaCellParams::kUarfcnDlPresent);
        Presence(io, v.present, WcdmaCellParams::kRscpPresent);
        Presence(io, v.present, WcdmaCellParams::kTxPowerPresent);
        if (v.present & WcdmaCellParams::kAntennaPresent)
            Code(c, v.antenna);
        if (v.present & WcdmaCellParams::kUarfcnDlPresent)
            LBS1_INT(uarfcn_DL, 0, 16383);
        if (v.present & WcdmaCellParams::kRscpPresent)
            LBS1_INT(rscp, 0, 91);
        if (v.present & WcdmaCellParams::kTxPowerPresent)
            LBS1_INT(txPower, -10, 57);
        NoAdditions(io, extension);
    }
    Code(c, record.location);
}

template <class C>
void Code(C& c, CellRecord& v) {
    c.io.element("pvalue->cellRecord");
    // An unknown record type is skipped without an error. The record then has a t above 2 and no
    // content, so a caller that receives a successful status must still check t.
    if (!Choice(c.io, v.t, 2, true))
        return;
    if (v.t == CellRecord::kGsmCellRecord) {
        Code(c, v.gsmCellRecord);
    } else {
        Code(c, v.wcdmaCellRecord);
    }
}

// ---- WLAN -------------------------------------------------------------------------

template <class C>
void Code(C& c, WlanAp& v) {
    auto& io = c.io;
    const bool extension = ExtensionBit(io);
    Presence(io, v.present, WlanAp::kApRssiPresent);
    io.element("pvalue->mac");
    if constexpr (C::kDecoding) {
        // The MAC is a bit string of fixed size, so its length is not sent. macBits is filled in
        // to let a decoded access point be encoded again.
        if (WlanAp::kMacBits > io.remainingBits())
            io.fail(UperError::truncated);
        v.macBits = WlanAp::kMacBits;
        for (uint8_t& octet : v.mac) octet = static_cast<uint8_t>(io.readBits(8));
    } else {
        if (v.macBits != WlanAp::kMacBits) {
            io.fail(UperError::sizeOutOfRange);
            return;
        }
        for (uint8_t octet : v.mac) io.writeBits(octet, 8);
    }
    // An offset of 127 makes the signed range fit eight bits: -60 is sent as 67.
    if (v.present & WlanAp::kApRssiPresent)
        LBS1_INT(apRssi, -127, 127);
    NoAdditions(io, extension);
}

// The access point and the location each handle their own optional members. The extension bit read
// here belongs to the enclosing record, so its additions come after the location.
template <class C>
void Code(C& c, WlanRecord& v) {
    const bool extension = ExtensionBit(c.io);
    Code(c, v.ap);
    Code(c, v.location);
    NoAdditions(c.io, extension);
}

// ---- Lists that stream to or from the databases -------------------------------------

template <class C>
void CodeCellArray(C& c, CellArray& v) {
    auto& io = c.io;
    io.element("pvalue->cellArray");
    // The directions differ in where the elements live. Received cells are kept in the list, while
    // cells to be sent are streamed from the cell manager and v supplies no more than their count.
    if constexpr (C::kDecoding) {
        ListOf<LearnedCell>(c, "pvalue->cellArray", v, 1, CellArray::kMax, kMinLearnedCellBits,
                            [](auto& in, LearnedCell& e) { Code(in, e); });
    } else {
        size_t count = v.count;
        io.length(count, 1, CellArray::kMax);
        if (!io.ok())
            return;
        // The counter sits in the context and is advanced by EncodeLearnedCell, so it must start
        // from zero for this list.
        c.ctx.ResetStreamedCount();
        // The count has already been written when the manager starts to stream. If 3 were
        // announced and 2 streamed, the decoder would take the bits of the next member for a third
        // cell, so the mismatch fails the whole frame.
        const int32_t status = LbsEncodeLearnedCells(c.ctx.RilMgr(), c.ctx);
        if (status != 0) {
            Fail(c, status);
        } else if (c.ctx.StreamedCount() != count) {
            // Fewer or more elements than the count would make a frame the
            // server cannot read.
            io.element("pvalue->cellArray");
            Fail(c, kLbs1StatusCountMismatch);
        }
        // The list held a count but no chain. Clearing it keeps that count from being taken for
        // elements in memory; encoding the same PDU again requires the count to be set anew.
        v = CellArray{};
    }
}

template <class C>
void CodeWlanArray(C& c, WlanArray& v) {
    auto& io = c.io;
    io.element("pvalue->wlanArray");
    // Both directions stream, unlike the cell array. The count is saved before v is cleared, and
    // no access point of this list remains in the PDU afterwards, which is why Release has nothing
    // to do for it.
    size_t count = v.count;
    io.length(count, 1, WlanArray::kMax);
    if (!io.ok())
        return;
    v = WlanArray{};
    int32_t status = 0;
    if constexpr (C::kDecoding) {
        if (count > io.remainingBits() / kMinWlanRecordBits) {
            io.fail(UperError::truncated);
            return;
        }
        // The manager is given the count and the context whose attached decoder stands at the
        // first record. It must consume exactly that many records through DecodeWlanRecord, or the
        // members behind the list are read from the wrong position.
        status = LbsDecodeDownloadedWlans(c.ctx.WlanMgr(), c.ctx, static_cast<uint32_t>(count));
    } else {
        c.ctx.ResetStreamedCount();
        status = LbsEncodeLearnedWlans(c.ctx.WlanMgr(), c.ctx);
        // An error reported by the manager is kept; the counts are compared only when it claims
        // success.
        if (status == 0 && c.ctx.StreamedCount() != count) {
            io.element("pvalue->wlanArray");
            status = kLbs1StatusCountMismatch;
        }
    }
    // Fail does nothing if the run has already stopped inside a record, so the error of that
    // record remains the reported one.
    if (status != 0)
        Fail(c, status);
}

template <class C>
void CodeCellRecordList(C& c, CellRecordList& v) {
    auto& io = c.io;
    io.element("pvalue->cells");
    // The reverse of the learned cells: downloaded cells are streamed to the cell manager while
    // decoding, and an encoder takes them from a chain in memory.
    if constexpr (C::kDecoding) {
        size_t count = 0;
        io.length(count, 1, CellRecordList::kMax);
        if (!io.ok())
            return;
        // The list is left empty on purpose. The records go to the manager one at a time, so a
        // large download does not need heap for all of them at once.
        v = CellRecordList{};
        if (count > io.remainingBits() / kMinCellRecordBits) {
            io.fail(UperError::truncated);
            return;
        }
        const int32_t status =
            LbsDecodeDownloadedCells(c.ctx.RilMgr(), c.ctx, static_cast<uint32_t>(count));
        if (status != 0)
            Fail(c, status);
    } else {
        ListOf<CellRecord>(c, "pvalue->cells", v, 1, CellRecordList::kMax, kMinCellRecordBits,
                           [](auto& in, CellRecord& e) { Code(in, e); });
    }
}

// ---- Extension additions with one known member ------------------------------------------

// The one known addition of the request and the response: an OCTET STRING
// (SIZE (1..65535)) carried in an open type.
template <class C>
void CodeOneAddition(C& c, bool extension, uint8_t& mask, uint8_t flag, Octets& value) {
    // The member is wrapped twice. It is encoded on its own, and the resulting octets are sent as
    // an open type, so that a receiver without knowledge of it can skip it by length.
    auto& io = c.io;
    if constexpr (C::kDecoding) {
        if (!extension || !io.ok())
            return;
        std::vector<bool> present;
        ReadAdditionBitmap(io, present);
        for (size_t i = 0; i < present.size() && io.ok(); ++i) {
            if (!present[i])
                continue;
            // Position 0 of the bitmap is the known addition. Later positions are skipped by their
            // length so that the decoder ends up behind the last one.
            if (i > 0) {
                ReadOpenType(io, nullptr);
                continue;
            }
            std::vector<uint8_t> bytes;
            ReadOpenType(io, &bytes);
            if (!io.ok())
                return;
            UperDecoder inner(bytes.data(), bytes.size());
            // The inner run reads from a temporary vector but allocates from the same context, so
            // the decoded octets outlive that vector.
            Run<UperDecoder> in{inner, c.ctx};
            inner.element("pvalue->agnss");
            VariableOctets(in, value, 1, 65535);
            if (!inner.ok()) {
                // The inner decoder's failure has to be carried to the outer one, which would
                // otherwise continue as if the addition were good. StatusOf keeps a context status
                // such as heap exhaustion instead of reducing it to the inner runtime error.
                c.ctx.SetStatus(StatusOf(in));
                io.fail(inner.error());
                return;
            }
            // The addition has no presence bit among the root members, so its flag is set here,
            // after the value has been decoded completely.
            mask |= flag;
        }
    } else {
        if (!extension)
            return;
        // The bitmap has one entry, sent as its length followed by a single 1 bit. A caller sets
        // the extension bit only when the addition is present, so an entry of 0 does not arise.
        size_t count = 1;
        io.normallySmallLength(count);
        io.writeBits(1, 1);
        UperEncoder inner;
        Run<UperEncoder> in{inner, c.ctx};
        inner.element("pvalue->agnss");
        VariableOctets(in, value, 1, 65535);
        // Nothing of the open type has been written yet, so an empty or oversized value stops the
        // frame before its length is sent. The outer encoder needs the element name for the error
        // report.
        if (!inner.ok()) {
            io.element("pvalue->agnss");
            io.fail(inner.error());
            return;
        }
        WriteOpenType(io, inner.bytes());
    }
}

// ---- Request ----------------------------------------------------------------------------

template <class C>
void Code(C& c, NeighborsCellsRequest& v) {
    auto& io = c.io;
    const bool extension = ExtensionBit(io);
    // The six presence bits go out from the lowest flag upwards, so the numeric values of the
    // flags fix the wire order. Renumbering a flag would change the format without any change
    // here.
    for (uint8_t bit = 0; bit < 6; ++bit) Presence(io, v.present, static_cast<uint8_t>(1u << bit));
    if (v.present & NeighborsCellsRequest::kLocationPresent)
        Code(c, v.location);
    // The range starts at 1, so 1 is sent as 0 and 65536 as 65535, which fits 16 bits. A zero
    // cannot be sent; leaving the flag clear takes its place.
    if (v.present & NeighborsCellsRequest::kMemoryCellsPresent)
        LBS1_INT(memoryCells, 1, 65536);
    if (v.present & NeighborsCellsRequest::kMemoryWlansPresent)
        LBS1_INT(memoryWlans, 1, 65536);
    if (v.present & NeighborsCellsRequest::kCellArrayPresent)
        CodeCellArray(c, v.cellArray);
    if (v.present & NeighborsCellsRequest::kWlanArrayPresent)
        CodeWlanArray(c, v.wlanArray);
    if (v.present & NeighborsCellsRequest::kWlanMeasurementsPresent) {
        ListOf<WlanAp>(c, "pvalue->wlanMeasurements", v.wlanMeasurements, 1, WlanMeasurements::kMax,
                       kMinWlanApBits, [](auto& in, WlanAp& e) { Code(in, e); });
    }
    NoAdditions(io, extension);
}

template <class C>
void Code(C& c, NavModelParams& v) {
    auto& io = c.io;
    const bool extension = ExtensionBit(io);
    Presence(io, v.present, NavModelParams::kSatInfoPresent);
    LBS1_INT(gpsWeek, 0, 1023);
    LBS1_INT(gpsToe, 0, 167);
    LBS1_INT(nSAT, 0, 31);
    LBS1_INT(toeLimit, 0, 10);
    // nSAT and the length of the list are separate values on the wire, and the code does not
    // compare them.
    if (v.present & NavModelParams::kSatInfoPresent) {
        ListOf<SatInfoElement>(c, "pvalue->satInfo", v.satInfo, 1, 31, kMinSatInfoBits,
                               [](auto& in, SatInfoElement& e) {
                                   // The lambda rebinds io and v because LBS1_INT refers to those
                                   // names. Without the new v it would address the enclosing
                                   // parameters instead of the list element.
                                   auto& io = in.io;
                                   auto& v = e;
                                   const bool more = ExtensionBit(io);
                                   LBS1_INT(satId, 0, 63);
                                   LBS1_INT(iODE, 0, 255);
                                   NoAdditions(io, more);
                               });
    }
    NoAdditions(io, extension);
}

template <class C>
void Code(C& c, LbsAdReq& v) {
    auto& io = c.io;
    // The extension bit is derived from the flag of the one addition, so the bit and the addition
    // written at the end agree. The loop below sends four root flags and leaves this one out.
    const bool extension = ExtensionBit(io, (v.present & LbsAdReq::kAgnssRequestPresent) != 0);
    for (uint8_t bit = 0; bit < 4; ++bit) Presence(io, v.present, static_cast<uint8_t>(1u << bit));
    // The two booleans are mandatory. They sit after the presence bits and before the optional
    // members, though neither has a flag in the mask.
    Boolean(io, v.referenceLocationRequested);
    Boolean(io, v.referenceTimeRequested);
    if (v.present & LbsAdReq::kCellInfoPresent)
        Code(c, v.cellInfo);
    if (v.present & LbsAdReq::kNeighborsPresent)
        Code(c, v.neighborsCellsRequest);
    if (v.present & LbsAdReq::kXeoRequestPresent) {
        XeoRequest& x = v.xeoRequest;
        const bool more = ExtensionBit(io);
        io.element("pvalue->xeoFormat");
        Enumerated(io, x.xeoFormat, 2, false);
        io.element("pvalue->xeoDuration");
        // The duration is extensible and the format is not, so a newer duration decodes to
        // kUnknownEnumerated, while the format has no bit that could announce a new value.
        Enumerated(io, x.xeoDuration, 3, true);
        NoAdditions(io, more);
    }
    if (v.present & LbsAdReq::kNavigationModelPresent) {
        io.element("pvalue->satelliteSelection");
        // The selection and the parameters follow directly with no extension bit around them; the
        // parameters bring their own.
        Enumerated(io, v.navigationModelRequest.satelliteSelection, 2, true);
        Code(c, v.navigationModelRequest.navModelParams);
    }
    CodeOneAddition(c, extension, v.present, LbsAdReq::kAgnssRequestPresent, v.agnssRequest);
}

// ---- Response ---------------------------------------------------------------------------

template <class C>
void Code(C& c, UncompressedEphemeris& v) {
    // There are no optional members and no extension bit, so the block has a fixed size: the
    // ranges add up to 544 bits, or 68 octets. The order of the lines and each pair of bounds
    // define the layout, and a change to one shifts what follows it.
    auto& io = c.io;
    LBS1_INT(ephemCodeOnL2, 0, 3);
    LBS1_INT(ephemURA, 0, 15);
    LBS1_INT(ephemSVhealth, 0, 63);
    LBS1_INT(ephemIODC, 0, 1023);
    LBS1_INT(ephemL2Pflag, 0, 1);
    LBS1_INT(ephemSF1Rsvd.reserved1, 0, 8388607);
    LBS1_INT(ephemSF1Rsvd.reserved2, 0, 16777215);
    LBS1_INT(ephemSF1Rsvd.reserved3, 0, 16777215);
    LBS1_INT(ephemSF1Rsvd.reserved4, 0, 65535);
    LBS1_INT(ephemTgd, -128, 127);
    LBS1_INT(ephemToc, 0, 37799);
    LBS1_INT(ephemAF2, -128, 127);
    LBS1_INT(ephemAF1, -32768, 32767);
    LBS1_INT(ephemAF0, -2097152, 2097151);
    LBS1_INT(ephemCrs, -32768, 32767);
    LBS1_INT(ephemDeltaN, -32768, 32767);
    // The full 32-bit range: the lower bound is subtracted as for other integers, so INT32_MIN is
    // sent as 0 and 0 as 0x80000000.
    LBS1_INT(ephemM0, INT32_MIN, INT32_MAX);
    LBS1_INT(ephemCuc, -32768, 32767);
    LBS1_INT(ephemE, 0, 4294967295);
    LBS1_INT(ephemCus, -32768, 32767);
    LBS1_INT(ephemAPowerHalf, 0, 4294967295);
    LBS1_INT(ephemToe, 0, 37799);
    LBS1_INT(ephemFitFlag, 0, 1);
    LBS1_INT(ephemAODA, 0, 31);
    LBS1_INT(ephemCic, -32768, 32767);
    LBS1_INT(ephemOmegaA0, INT32_MIN, INT32_MAX);
    LBS1_INT(ephemCis, -32768, 32767);
    LBS1_INT(ephemI0, INT32_MIN, INT32_MAX);
    LBS1_INT(ephemCrc, -32768, 32767);
    LBS1_INT(ephemW, INT32_MIN, INT32_MAX);
    LBS1_INT(ephemOmegaADot, -8388608, 8388607);
    LBS1_INT(ephemIDot, -8192, 8191);
}

// Two of the three root alternatives carry an ephemeris. The remaining one is complete with its
// number, so neither branch below runs for it. An unknown status is skipped by Choice and leaves
// the satellite number readable.
template <class C>
void Code(C& c, NavModelElement& v) {
    auto& io = c.io;
    LBS1_INT(satelliteID, 0, 63);
    io.element("pvalue->satStatus");
    if (!Choice(io, v.satStatus.t, 3, true))
        return;
    if (v.satStatus.t == SatStatus::kNewSatelliteAndModelUC) {
        Code(c, v.satStatus.newSatelliteAndModelUC);
    } else if (v.satStatus.t == SatStatus::kNewNaviModelUC) {
        Code(c, v.satStatus.newNaviModelUC);
    }
}

template <class C>
void Code(C& c, XeoFrame& v) {
    auto& io = c.io;
    LBS1_INT(xeoFrame, 0, 127);
    io.element("pvalue->xeoFrameData");
    size_t count = v.numocts;
    io.length(count, 1, XeoFrame::kMaxData);
    // The frame data lies inside the element itself, with no separate allocation. Its length must
    // have passed the kMaxData bound before it is used as an index in either direction.
    if (!io.ok())
        return;
    if constexpr (C::kDecoding) {
        if (count > io.remainingBits() / 8) {
            io.fail(UperError::truncated);
            return;
        }
        v.numocts = static_cast<uint32_t>(count);
        for (size_t i = 0; i < count; ++i) v.data[i] = static_cast<uint8_t>(io.readBits(8));
    } else {
        for (size_t i = 0; i < count; ++i) io.writeBits(v.data[i], 8);
    }
}

template <class C>
void Code(C& c, LbsAdRsp& v) {
    auto& io = c.io;
    // As in the request, the extension bit follows the flag of the one addition, and the loop
    // covers the five root flags from the lowest upwards.
    const bool extension = ExtensionBit(io, (v.present & LbsAdRsp::kAgnssResponsePresent) != 0);
    for (uint8_t bit = 0; bit < 5; ++bit) Presence(io, v.present, static_cast<uint8_t>(1u << bit));
    Boolean(io, v.more);
    if (v.present & LbsAdRsp::kNeighborsPresent) {
        Neighbors& n = v.neighbors;
        const bool more = ExtensionBit(io);
        // Cells and access points have their own flags inside the neighbours, so a part may bring
        // just one of the lists. During decoding both go to their managers and leave the lists
        // here empty.
        Presence(io, n.present, Neighbors::kCellsPresent);
        Presence(io, n.present, Neighbors::kWlansPresent);
        if (n.present & Neighbors::kCellsPresent)
            CodeCellRecordList(c, n.cells);
        if (n.present & Neighbors::kWlansPresent)
            CodeWlanArray(c, n.wlans);
        NoAdditions(io, more);
    }
    if (v.present & LbsAdRsp::kReferenceLocationPresent)
        Code(c, v.referenceLocation);
    if (v.present & LbsAdRsp::kReferenceTimePresent)
        Code(c, v.referenceTime);
    if (v.present & LbsAdRsp::kNavigationModelPresent) {
        NavigationModelData& m = v.navigationModel;
        io.element("pvalue->navSystem");
        // A navigation system outside the two known ones decodes to an unknown value without
        // failing the frame, and the model list behind it is still read. Consumers must check
        // navSystem before they use the models.
        Enumerated(io, m.navSystem, 2, true);
        ListOf<NavModelElement>(c, "pvalue->navModelList", m.navModelList, 1, NavModelList::kMax,
                                kMinNavModelBits,
                                [](auto& in, NavModelElement& e) { Code(in, e); });
    }
    if (v.present & LbsAdRsp::kXeoDataPresent) {
        XeoData& x = v.xeoData;
        // The total is coded apart from the number of frames in this message, and no relation
        // between the two is enforced here.
        io.element("pvalue->xeoTotalFrames");
        io.integer(x.xeoTotalFrames, 1, XeoData::kMaxTotalFrames);
        ListOf<XeoFrame>(c, "pvalue->xeoFrames", x.xeoFrames, 1, XeoFrameList::kMax,
                         kMinXeoFrameBits, [](auto& in, XeoFrame& e) { Code(in, e); });
    }
    CodeOneAddition(c, extension, v.present, LbsAdRsp::kAgnssResponsePresent, v.agnssResponse);
}

// ---- Envelope -----------------------------------------------------------------------------

template <class C>
void Code(C& c, LbsHeader& v) {
    auto& io = c.io;
    const bool extension = ExtensionBit(io);
    Presence(io, v.present, LbsHeader::kDeviceIdPresent);
    Presence(io, v.present, LbsHeader::kSessionIdPresent);
    if (v.present & LbsHeader::kDeviceIdPresent) {
        // The device identity has its own extension bit, separate from the header's, and its
        // additions end before the session starts.
        const bool more = ExtensionBit(io);
        io.element("pvalue->imsi");
        Fixed(io, v.deviceId.imsi);
        io.element("pvalue->imei");
        Fixed(io, v.deviceId.imei);
        NoAdditions(io, more);
    }
    if (v.present & LbsHeader::kSessionIdPresent) {
        SessionId& s = v.sessionId;
        // The session has two presence bits but no extension bit. The sequence on the device side
        // has an extension bit, and the one on the server side has none.
        Presence(io, s.present, SessionId::kSetSessionIdPresent);
        Presence(io, s.present, SessionId::kServerSessionIdPresent);
        if (s.present & SessionId::kSetSessionIdPresent) {
            SetSessionId& set = s.setSessionId;
            const bool more = ExtensionBit(io);
            Presence(io, set.present, SetSessionId::kSetIdPresent);
            io.element("pvalue->sessionNumber");
            io.integer(set.sessionNumber, 0, 255);
            if (set.present & SetSessionId::kSetIdPresent) {
                io.element("pvalue->setId");
                Fixed(io, set.setId);
            }
            NoAdditions(io, more);
        }
        if (s.present & SessionId::kServerSessionIdPresent) {
            ServerSessionId& server = s.serverSessionId;
            io.element("pvalue->sessionId");
            Fixed(io, server.sessionId);
            ServerAddress& address = server.serverAddress;
            io.element("pvalue->serverAddress");
            // An unknown address type is skipped and leaves the header valid, with a t above 2 and
            // no address behind it.
            if (Choice(io, address.t, 2, true)) {
                if (address.t == ServerAddress::kIpAddress) {
                    IpAddress& ip = address.ipAddress;
                    io.element("pvalue->ipAddress");
                    if (Choice(io, ip.t, 2, false)) {
                        if (ip.t == IpAddress::kIpv4) {
                            Fixed(io, ip.ipv4Address);
                        } else {
                            Fixed(io, ip.ipv6Address);
                        }
                    }
                } else {
                    io.element("pvalue->fqdn");
                    std::string name;
                    if constexpr (C::kDecoding) {
                        io.visibleString(name, 1, 255, kFqdnAlphabet);
                        if (io.ok()) {
                            // The runtime delivers a std::string that ends with this block, so the
                            // name is copied to the context's heap together with its terminator. A
                            // name of 255 characters takes 256 bytes. Release gives them back.
                            auto* copy = static_cast<char*>(
                                c.ctx.Alloc(static_cast<uint32_t>(name.size() + 1)));
                            if (!copy) {
                                Fail(c, kLbs1StatusHeapExhausted);
                            } else {
                                std::memcpy(copy, name.c_str(), name.size() + 1);
                                address.fqdn = copy;
                            }
                        }
                    } else {
                        if (!address.fqdn) {
                            io.fail(UperError::invalidEncoding);
                        } else {
                            name = address.fqdn;
                            io.visibleString(name, 1, 255, kFqdnAlphabet);
                        }
                    }
                }
            }
        }
    }
    NoAdditions(io, extension);
}

template <class C>
void Code(C& c, LbsMessage& v) {
    auto& io = c.io;
    io.element("pvalue->message");
    // An unknown message type has been skipped and decoding still succeeds, so a receiver has to
    // test t before it touches a member.
    if (!Choice(io, v.t, 5, true))
        return;
    switch (v.t) {
        case LbsMessage::kLbsCells:
            CodeCellArray(c, v.lbsCells);
            break;
        case LbsMessage::kLbsAdReq:
            Code(c, v.lbsAdReq);
            break;
        case LbsMessage::kLbsAdRsp:
            Code(c, v.lbsAdRsp);
            break;
        case LbsMessage::kLbsEnd: {
            LbsEnd& end = v.lbsEnd;
            const bool extension = ExtensionBit(io);
            Presence(io, end.present, LbsEnd::kErrorCodePresent);
            if (end.present & LbsEnd::kErrorCodePresent) {
                io.element("pvalue->errorCode");
                Enumerated(io, end.errorCode, 6, true);
            }
            NoAdditions(io, extension);
            break;
        }
        // Reached by the root alternative that has no case above and carries no content. Unknown
        // numbers do not get here because Choice has returned false for them.
        default:
            break;
    }
}

template <class C>
void Code(C& c, LbsPdu& v) {
    auto& io = c.io;
    // The length fills the first 16 bits, and there is no extension bit before it, so length and
    // version lie on byte boundaries. Encode relies on this when it patches bytes 0 and 1, and
    // Decode when it reads the major version from byte 2.
    LBS1_INT(length, 0, 65535);
    io.element("pvalue->version");
    io.integer(v.version.major, 0, 255);
    io.integer(v.version.minor, 0, 255);
    io.integer(v.version.micro, 0, 255);
    Code(c, v.header);
    Code(c, v.message);
}

#undef LBS1_INT

// ---- Release ------------------------------------------------------------------------------

template <class List, class Fn>
void FreeList(Lbs1Context& ctx, List& list, Fn&& inner) {
    auto* element = list.first;
    while (element) {
        // The link is read before the element is freed, and inner runs before that as well, since
        // it needs the element to reach the lists hanging below it.
        auto* next = element->next;
        inner(*element);
        ctx.Free(element);
        element = next;
    }
    // The emptied head makes a second pass over the same list find nothing.
    list.first = nullptr;
    list.count = 0;
}

void ReleaseMeasuredResults(Lbs1Context& ctx, MeasuredResults& m) {
    FreeList(ctx, m.cellMeasuredResultsList, [](CellMeasuredResults&) {});
}

// Both lists are walked whatever t says, so the side that is not in use must have a null head. A
// structure filled by hand has to be initialised accordingly.
void ReleaseCellInfo(Lbs1Context& ctx, CellInfo& cell) {
    FreeList(ctx, cell.gsmCell.nMR, [](NMRelement&) {});
    FreeList(ctx, cell.wcdmaCell.measuredResultsList,
             [&](MeasuredResults& m) { ReleaseMeasuredResults(ctx, m); });
}

// Clearing the value after the release keeps a repeated Release from handing the same pointer back
// twice.
void ReleaseOctets(Lbs1Context& ctx, Octets& octets) {
    ctx.Free(octets.data);
    octets = Octets{};
}

// A learned cell owns measurement lists, so these go first. Freeing just the chain would lose
// them.
void ReleaseCellArray(Lbs1Context& ctx, CellArray& cells) {
    FreeList(ctx, cells, [&](LearnedCell& e) { ReleaseCellInfo(ctx, e.cell); });
}

}  // namespace

// ---- Per-type routines of the context ---------------------------------------------------------

int32_t Lbs1Context::EncodeLearnedCell(const LearnedCell& value) {
    // An encoder is attached only while Encode runs. A call outside that span has no frame to
    // write to and is answered with a status.
    if (!m_encoder)
        return kLbs1StatusNotAttached;
    Run<UperEncoder> c{*m_encoder, *this};
    // Code takes a modifiable reference because it also decodes. The copy is shallow: its list
    // pointers still refer to the caller's elements, which encoding reads and does not free.
    LearnedCell copy = value;
    Code(c, copy);
    const int32_t status = StatusOf(c);
    // Only complete cells are counted, and CodeCellArray compares the sum with the count it has
    // already sent.
    if (status == 0)
        ++m_streamed;
    return status;
}

// Frees the measurement lists below the cell but not the cell object, which stays the caller's.
// The lists must have come from this context.
void Lbs1Context::ReleaseLearnedCell(LearnedCell& value) {
    ReleaseCellInfo(*this, value.cell);
}

int32_t Lbs1Context::EncodeWlanRecord(const WlanRecord& value) {
    if (!m_encoder)
        return kLbs1StatusNotAttached;
    // Uses the encoder attached by Encode, so the record is appended directly behind what the
    // frame holds so far.
    Run<UperEncoder> c{*m_encoder, *this};
    WlanRecord copy = value;
    Code(c, copy);
    const int32_t status = StatusOf(c);
    if (status == 0)
        ++m_streamed;
    return status;
}

int32_t Lbs1Context::DecodeCellRecord(CellRecord& value) {
    if (!m_decoder)
        return kLbs1StatusNotAttached;
    Run<UperDecoder> c{*m_decoder, *this};
    // The reset is required because presence bits are only added to a mask. A record object reused
    // in a loop would otherwise inherit members from the one before it.
    value = CellRecord{};
    Code(c, value);
    return StatusOf(c);
}

int32_t Lbs1Context::DecodeWlanRecord(WlanRecord& value) {
    if (!m_decoder)
        return kLbs1StatusNotAttached;
    Run<UperDecoder> c{*m_decoder, *this};
    // Like a cell record, this value owns no heap memory, so a caller may overwrite or drop it
    // without a release.
    value = WlanRecord{};
    Code(c, value);
    return StatusOf(c);
}

// ---- The codec ----------------------------------------------------------------------------------

void Lbs1CipherBody(uint8_t* frame, uint32_t length, const LbsDbKey& key, bool encipher) {
    // The length is reduced to 16 bits, as in the frame's length field: 65546 counts as 10. A
    // frame with no bytes beyond the header is left alone, and the subtraction below cannot wrap.
    const uint32_t length16 = length & 0xFFFFu;
    if (!frame || length16 <= Lbs1Codec::kHeaderBytes)
        return;
    // Words are taken from the body's bytes in place, little-endian; the
    // bytes after the last whole word stay plain.
    const uint32_t bodyBytes = length16 - Lbs1Codec::kHeaderBytes;
    // The header stays readable on both sides, because Decode checks the version before it
    // deciphers.
    if (encipher) {
        LbsXxteaEncipherImage(frame + Lbs1Codec::kHeaderBytes, bodyBytes, key);
    } else {
        LbsXxteaDecipherImage(frame + Lbs1Codec::kHeaderBytes, bodyBytes, key);
    }
}

// Returns the number of bytes written, or -1. The frame is built in the encoder's own storage and
// reaches the caller's buffer after success is established, so a failure leaves the buffer
// untouched.
int32_t Lbs1Codec::Encode(Lbs1Context& context, LbsPdu& pdu, uint8_t* buffer, uint32_t capacity) {
    if (!buffer)
        return -1;
    UperEncoder encoder;
    context.ClearErrors();
    // Attaching lets the managers' callbacks find this encoder. It is a local object, so Detach
    // must come before the function ends, and it runs on failure too because the Code functions
    // report through io and return normally.
    context.Attach(&encoder, nullptr);
    Run<UperEncoder> c{encoder, context};
    Code(c, pdu);
    int32_t status = StatusOf(c);
    context.Detach();
    const std::vector<uint8_t>& bytes = encoder.bytes();
    // Two limits apply: the caller's buffer and the 16-bit length field, which cannot express a
    // frame above 65535 bytes.
    if (status == 0 && (bytes.size() > capacity || bytes.size() > 65535)) {
        status = kLbs1StatusBufferFull;
    }
    if (status != 0) {
        // A frame that is too long was coded without error, so the encoder has no failed element
        // to name and "buffer" is reported in its place.
        context.AddError(
            status, status == kLbs1StatusBufferFull ? "buffer" : encoder.failedElement().c_str(),
            0);
        LbsDebugPrint(kLbsLevelError, "Encoding failed: stat=%d offset %d\n", status,
                      static_cast<int32_t>(static_cast<int16_t>(encoder.bitCount())));
        const size_t written = bytes.size() < capacity ? bytes.size() : capacity;
        LbsHexDump(kLbsLevelError, bytes.data(), static_cast<uint32_t>(written));
        context.PrintErrors();
        return -1;
    }
    const auto length = static_cast<uint32_t>(bytes.size());
    context.SetEncodedBits(static_cast<uint32_t>(encoder.bitCount()));
    // The length coded at the start was whatever pdu.length held, since the size was not yet
    // known. It is now overwritten high byte first: a frame of 300 bytes gets 0x01 and 0x2C. The
    // caller's structure receives the same value.
    std::memcpy(buffer, bytes.data(), length);
    buffer[0] = static_cast<uint8_t>(length >> 8);
    buffer[1] = static_cast<uint8_t>(length);
    pdu.length = static_cast<uint16_t>(length);
    // Enciphering comes last and changes the caller's buffer, not the encoder's bytes. The dump
    // below therefore shows the frame as it will be sent.
    Lbs1CipherBody(buffer, length, context.MessageKey(), true);
    LbsDebugPrint(kLbsLevelDebug, "BIN: Encode: %d bytes\n", static_cast<int32_t>(length));
    LbsHexDump(kLbsLevelDebug, buffer, length);
    return static_cast<int32_t>(length);
}

// Returns 1 on success and 0 on failure. On success the PDU may own heap memory from the context,
// and after a failure it may hold the part decoded so far, so Release applies to both.
int32_t Lbs1Codec::Decode(Lbs1Context& context, uint8_t* buffer, int32_t length, LbsPdu& pdu) {
    LbsDebugPrint(kLbsLevelDebug, "BIN: Decode: %d bytes\n", length);
    // The version is tested on the plain header before anything is deciphered, so a frame of
    // another major version leaves the buffer unchanged.
    if (!buffer || length < 6 || buffer[2] != kMajorVersion) {
        // A frame too short to hold its version byte is reported with -1
        // instead of a byte that was never handed over.
        const int32_t version = (buffer && length >= 3) ? buffer[2] : -1;
        LbsDebugPrint(kLbsLevelError, "LBS Protocol version error: %d != %d\n", version,
                      kMajorVersion);
        return 0;
    }
    LbsHexDump(kLbsLevelDebug, buffer, static_cast<uint32_t>(length));
    // The buffer is deciphered in place. Passing the same buffer to Decode again would decipher it
    // a second time and yield garbage.
    Lbs1CipherBody(buffer, static_cast<uint32_t>(length), context.MessageKey(), false);
    // The decoder is bounded by the length argument. The length field inside the frame is decoded
    // into pdu.length but not compared with it.
    UperDecoder decoder(buffer, static_cast<size_t>(length));
    context.ClearErrors();
    context.Attach(nullptr, &decoder);
    // Presence masks, list heads and pointers start clean here, which the Code functions rely on.
    // Memory still owned by the PDU is forgotten, so an earlier result must be released first.
    pdu = LbsPdu{};
    Run<UperDecoder> c{decoder, context};
    Code(c, pdu);
    const int32_t status = StatusOf(c);
    context.Detach();
    if (status != 0) {
        context.AddError(status, decoder.failedElement().c_str(), 0);
        LbsDebugPrint(kLbsLevelError, "Decoding failed\n");
        context.PrintErrors();
        return 0;
    }
    return 1;
}

// Returns the memory hanging below a PDU to the context, but not the PDU itself. The same context
// must be used that supplied the memory. In a PDU filled by the caller, the host name must also
// come from that context, since it is freed like a decoded one.
void Lbs1Codec::Release(Lbs1Context& context, LbsPdu& pdu) {
    ServerAddress& address = pdu.header.sessionId.serverSessionId.serverAddress;
    context.Free(const_cast<char*>(address.fqdn));
    address.fqdn = nullptr;
    LbsMessage& m = pdu.message;
    switch (m.t) {
        case LbsMessage::kLbsCells:
            ReleaseCellArray(context, m.lbsCells);
            break;
        case LbsMessage::kLbsAdReq: {
            LbsAdReq& r = m.lbsAdReq;
            ReleaseCellInfo(context, r.cellInfo);
            // The request's wlanArray is not listed because CodeWlanArray leaves no elements in
            // the PDU. The measurements next to it are a normal list and have to be freed.
            ReleaseCellArray(context, r.neighborsCellsRequest.cellArray);
            FreeList(context, r.neighborsCellsRequest.wlanMeasurements, [](WlanAp&) {});
            FreeList(context, r.navigationModelRequest.navModelParams.satInfo,
                     [](SatInfoElement&) {});
            ReleaseOctets(context, r.agnssRequest);
            break;
        }
        case LbsMessage::kLbsAdRsp: {
            LbsAdRsp& r = m.lbsAdRsp;
            // Empty after a decode, because the cells went to the manager. It holds elements when
            // the response was built in memory for encoding.
            FreeList(context, r.neighbors.cells, [](CellRecord&) {});
            FreeList(context, r.navigationModel.navModelList, [](NavModelElement&) {});
            FreeList(context, r.xeoData.xeoFrames, [](XeoFrame&) {});
            ReleaseOctets(context, r.agnssResponse);
            break;
        }
        default:
            break;
    }
}

// The texts follow the numbering of the six root values of the end message's error code. Index 3
// gives "protocolError", and a value of 6 or more gets the fallback text, so the result can be
// printed without a null check.
const char* Lbs1ErrorCodeText(uint32_t value) {
    static const char* const kTexts[] = {"unspecified",   "systemFailure", "unexpectedMessage",
                                         "protocolError", "dataMissing",   "unexpectedDataValue"};
    return value < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[value] : "_UNKNOWN_";
}
