/*
 * Turns printf-style formats and single numbers into text in a caller's buffer, with its own digit
 * and rounding code. lxutl_vformatCut parses a format, fills a Spec for a conversion and passes it
 * with the argument to FormatInteger, FormatString or FormatFloat, which write through an Output
 * that keeps the text within the room. lxutl_formatInteger and lxutl_formatFixed write common
 * fields straight into the buffer and otherwise fall back to the same Format functions, so a
 * change to padding, sign or rounding has to be made in both paths.
 */
#include "engine/frame/LxStrFormat.h"

#include <cmath>
#include <cstring>

#include "engine/frame/LxDebugMath.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxutl_str_format";
// Caps a width or precision spelled out in the format; one taken from a '*' argument is not held
// to it.
constexpr uint32_t kMaxWidth = 65535;

// Bounded writer over the caller's buffer. It needs a room of at least 1, which the public
// functions check first; pos_ stays at or below room_ - 1, so Terminate has a byte left. full_
// means that text was dropped, not that the last byte is used: with a room of 4, "abc" leaves it
// false, while "abcd" stores "abc" and sets it.
class Output {
  public:
    Output(char* buffer, uint32_t room) : buffer_(buffer), room_(room) {}

    void Put(char c) {
        if (pos_ + 1 < room_) {
            buffer_[pos_++] = c;
        } else {
            full_ = true;
        }
    }
    // Whole pieces at once: most of a sentence is literal text and digit
    // runs, and a character-by-character copy was the formatter's main cost.
    // What does not fit is dropped and marks the output full, as a character
    // put into a full room does.
    void Put(const char* text, size_t length) {
        length = Claim(length);
        std::memcpy(buffer_ + pos_, text, length);
        pos_ += static_cast<uint32_t>(length);
    }
    void Put(const char* text) { Put(text, std::strlen(text)); }
    void Repeat(char c, int count) {
        const size_t length = Claim(count > 0 ? static_cast<size_t>(count) : 0);
        std::memset(buffer_ + pos_, c, length);
        pos_ += static_cast<uint32_t>(length);
    }
    void Terminate() { buffer_[pos_] = '\0'; }
    bool full() const { return full_; }
    uint32_t pos() const { return pos_; }

  private:
    // How much of a piece of the given length fits; a piece cut short marks
    // the output full. Nothing fits once it is full.
    size_t Claim(size_t length) {
        if (full_) {
            return 0;
        }
        // Cannot wrap, since pos_ does not pass room_ - 1. A length of 0 is accepted even with no
        // space left, so an empty prefix or pad does not mark the output full.
        const size_t space = room_ - 1 - pos_;
        if (length > space) {
            full_ = true;
            return space;
        }
        return length;
    }

    char* buffer_;
    uint32_t room_;
    uint32_t pos_ = 0;
    bool full_ = false;
};

// Flags, width and precision of one conversion. hasPrecision separates "%.0f" from "%f", which
// falls back to six decimals, and "%.0s", which prints nothing, from "%s".
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    bool hasPrecision = false;
    int precision = 0;
};

// The pair for n sits at offset 2n, tens digit first: 34 is read from offsets 68 and 69.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits of value written backwards from end; returns where they start.
// Decimal goes two digits a step from a pair table, with the 32-bit part in
// 32-bit arithmetic: every number of a sentence or log line comes through here.
char* DigitsBefore(char* end, uint64_t value, unsigned base, bool upper) {
    // 1234 takes the pair 34 first and leaves 12, which the last step puts in front of it. A base
    // other than 10 or 16 is treated as octal. The caller provides the space before end, and no
    // terminator is written.
    char* p = end;
    if (base == 10) {
        while (value > 0xFFFFFFFFu) {
            const uint64_t rest = value / 100;
            const auto pair = static_cast<unsigned>(value - rest * 100) * 2;
            *--p = kDigitPairs[pair + 1];
            *--p = kDigitPairs[pair];
            value = rest;
        }
        auto small = static_cast<uint32_t>(value);
        while (small >= 100) {
            const uint32_t rest = small / 100;
            const unsigned pair = (small - rest * 100) * 2;
            *--p = kDigitPairs[pair + 1];
            *--p = kDigitPairs[pair];
            small = rest;
        }
        if (small >= 10) {
            *--p = kDigitPairs[small * 2 + 1];
            *--p = kDigitPairs[small * 2];
        } else {
            *--p = static_cast<char>('0' + small);
        }
        return p;
    }
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned shift = base == 16 ? 4 : 3;
    const uint64_t mask = base == 16 ? 0xF : 0x7;
    do {
        *--p = alphabet[value & mask];
        value >>= shift;
    } while (value != 0);
    return p;
}

// How many digits DigitsBefore writes for a 32-bit value in base 10 or 16.
int DigitCount(uint32_t value, unsigned base) {
    // Starts at 1 because 0 is written as one digit. The count must agree with DigitsBefore:
    // lxutl_formatInteger places the field's end by it, and a digit too few or too many would
    // shift the field.
    int count = 1;
    if (base == 16) {
        for (; value >= 16; value >>= 4) {
            ++count;
        }
        return count;
    }
    static constexpr uint32_t kTens[] = {10u,      100u,      1000u,      10000u,     100000u,
                                         1000000u, 10000000u, 100000000u, 1000000000u};
    // The bound of 10 keeps the index inside the nine entries: 4294967295 passes them all and
    // stops there. 100 passes 10 and 100 and gives 3.
    while (count < 10 && value >= kTens[count - 1]) {
        ++count;
    }
    return count;
}

// Room for the digits of any 64-bit value in base 8 or more.
constexpr int kMaxDigits = 24;

// Digits of value in the given base, most significant first; returns the count.
int UnsignedDigits(uint64_t value, unsigned base, bool upper, char* digits) {
    // The digits grow backwards from an end, so they are built in a scratch array and then moved
    // to the front of the result, which gets no terminator.
    char reversed[kMaxDigits];
    char* end = reversed + kMaxDigits;
    char* start = DigitsBefore(end, value, base, upper);
    const auto count = static_cast<int>(end - start);
    std::memcpy(digits, start, static_cast<size_t>(count));
    return count;
}

// Writes sign, prefix, zeros and digits in that order, with blanks on the side the flags ask for.
// The precision has no effect on integers, and left alignment wins over the zero flag. Example:
// -42 with "%06d" has length 3 and pad 3, giving "-00042".
void FormatInteger(Output& out, const Spec& spec, char conversion, uint32_t raw) {
    char sign = 0;
    uint32_t magnitude = raw;
    unsigned base = 10;
    const char* prefix = "";
    int prefixLength = 0;
    if (conversion == 'd' || conversion == 'i') {
        int32_t value = static_cast<int32_t>(raw);
        if (value < 0) {
            sign = '-';
            // Negated as unsigned so that INT32_MIN works: 0x80000000 gives 2147483648, which an
            // int32_t cannot hold.
            magnitude = 0u - raw;
        } else if (spec.plus) {
            sign = '+';
        } else if (spec.space) {
            sign = ' ';
        }
    } else if (conversion == 'o') {
        base = 8;
    } else if (conversion == 'x' || conversion == 'X') {
        base = 16;
    }
    char buffer[kMaxDigits];
    char* end = buffer + kMaxDigits;
    const char* digits = DigitsBefore(end, magnitude, base, conversion == 'X');
    const auto count = static_cast<int>(end - digits);
    if (spec.alternate) {
        // Hex gets its prefix for zero too, so "%#x" of 0 is "0x0"; octal adds a 0 only when the
        // digits do not already begin with one.
        if (base == 16) {
            prefix = conversion == 'X' ? "0X" : "0x";
            prefixLength = 2;
        } else if (base == 8 && digits[0] != '0') {
            prefix = "0";
            prefixLength = 1;
        }
    }
    int length = (sign ? 1 : 0) + prefixLength + count;
    int pad = spec.width > length ? spec.width - length : 0;
    if (!spec.left && !spec.zero) {
        out.Repeat(' ', pad);
    }
    if (sign) {
        out.Put(sign);
    }
    out.Put(prefix, static_cast<size_t>(prefixLength));
    // Zeros go behind sign and prefix: "%#06x" of 255 is "0x00ff".
    if (!spec.left && spec.zero) {
        out.Repeat('0', pad);
    }
    out.Put(digits, static_cast<size_t>(count));
    if (spec.left) {
        out.Repeat(' ', pad);
    }
}

// Pads with spaces even when the zero flag is set. The precision also shortens the text for a null
// pointer: "%.3s" then prints "(nu".
void FormatString(Output& out, const Spec& spec, const char* text) {
    if (text == nullptr) {
        text = "(null)";
    }
    // With a precision the text need not be terminated within it: look no
    // further than the precision allows.
    size_t length = 0;
    if (spec.hasPrecision) {
        const auto limit = static_cast<size_t>(spec.precision);
        while (length < limit && text[length] != '\0') {
            ++length;
        }
    } else {
        length = std::strlen(text);
    }
    int pad = spec.width > static_cast<int>(length) ? spec.width - static_cast<int>(length) : 0;
    if (!spec.left) {
        out.Repeat(' ', pad);
    }
    out.Put(text, length);
    if (spec.left) {
        out.Repeat(' ', pad);
    }
}

// Decimal digits of a whole number below about 4.29e18, split into two nine-digit
// halves when it does not fit a single 32-bit conversion.
int WholeDigits(double whole, char* digits) {
    // A replay hands back the recorded results of the math calls, which are
    // outside bytes: a value no conversion can hold prints as 0 instead.
    if (!(whole >= 0.0 && whole < 4.0e18)) {
        // The range test is negated so that NaN, which fails both comparisons, ends here as well.
        digits[0] = '0';
        return 1;
    }
    if (whole < 1000000000.0) {
        return UnsignedDigits(static_cast<uint32_t>(whole), 10, false, digits);
    }
    // The product can round across a whole number and leave high one off; low then falls outside 0
    // to 999999999, and the correction below moves a billion between the halves. For 12345678901
    // high is 12 and low is 345678901.
    auto high = static_cast<int64_t>(whole * 1e-9);
    auto low = static_cast<int64_t>(whole - static_cast<double>(high) * 1e9);
    if (low < 0) {
        --high;
        low += 1000000000;
    } else if (low > 999999999) {
        ++high;
        low -= 1000000000;
    }
    if (static_cast<double>(high) * 1e9 + static_cast<double>(low) != std::floor(whole)) {
        LxUtils::Assert(LxUtils::Instance(), kModule, __LINE__);
    }
    int count = UnsignedDigits(static_cast<uint64_t>(high), 10, false, digits);
    char lowDigits[40];
    int lowCount = UnsignedDigits(static_cast<uint64_t>(low), 10, false, lowDigits);
    // The low half has to fill nine places or its leading zeros would vanish: 3000000005 splits
    // into 3 and 5 and needs eight zeros between them.
    for (int i = lowCount; i < 9; ++i) {
        digits[count++] = '0';
    }
    std::memcpy(digits + count, lowDigits, static_cast<size_t>(lowCount));
    return count + lowCount;
}

// Powers of ten of the precisions 0-17, as the math library gives them.
struct PowersOfTen {
    // Covers the precisions up to the 17 that FormatFloat clamps to; raising that clamp needs a
    // larger table.
    static constexpr int kCount = 18;
    PowersOfTen() {
        for (int p = 0; p < kCount; ++p) {
            up[p] = std::pow(10.0, p);
            down[p] = std::pow(10.0, -p);
        }
    }
    double up[kCount];
    double down[kCount];
};

const PowersOfTen& Powers() {
    // Built on the first call and kept; C++ makes the initialisation of a local static
    // thread-safe.
    static const PowersOfTen powers;
    return powers;
}

// Takes the magnitude of x, scales it by a power of ten when an exponent is wanted, rounds the
// fraction to a whole count of decimals and joins both parts as digits. NaN and infinity print as
// fixed texts without sign or padding. Halves round away from zero: "%.0f" of 2.5 gives 3 and of
// -2.5 gives -3.
void FormatFloat(Output& out, const Spec& spec, char conversion, double x) {
    if (std::isnan(x)) {
        out.Put("0.NaN");
        return;
    }
    if (std::isinf(x)) {
        out.Put("1.!FINITE");
        return;
    }
    // An ordinary fixed-point number, far below the size limit, takes its
    // split and powers of ten without a math call each: most numbers of a
    // sentence or log line are of this kind.
    const bool ordinary = conversion == 'f' && std::fabs(x) < 1e16;
    // A fixed-point value above 1e17 is announced by this text and printed as 'g' instead: 2.5e20
    // gives the notice followed by 2.5e+020. Put copies the text as it is, so its percent signs
    // are not parsed.
    if (conversion == 'f' && !ordinary && lxdebug_log10(std::fabs(x)) > 17.0) {
        out.Put("-[%f -> %g as number too big!]-");
        conversion = 'g';
    }
    // Negative zero is not below 0.0 and prints without a sign, while -0.001 with "%.2f" keeps its
    // sign and prints -0.00.
    bool negative = x < 0.0;
    if (negative) {
        x = -x;
    }
    int precision = spec.hasPrecision ? spec.precision : 6;
    // A negative precision can arrive from lxutl_formatFixed; the parser has already turned its
    // own into 0. The two limits keep the index into the tables of Powers in range.
    if (precision < 0) {
        precision = 0;
    }
    if (precision > 17) {
        precision = 17;
    }
    bool exponential = conversion == 'e' || conversion == 'E';
    bool upper = conversion == 'E' || conversion == 'G';
    bool strip = false;
    if (conversion == 'g' || conversion == 'G') {
        strip = true;
        // precision / 3 is an integer division: at the default 6 the lower bound is about 0.01, so
        // 0.05 stays fixed while 0.005 becomes 5e-003. In fixed form the precision counts
        // decimals, not significant digits, so 123.456789 keeps all six.
        bool fixed = x == 0.0 || (x < 1000000.0 && x >= lxdebug_pow(0.1, precision / 3));
        if (!fixed) {
            exponential = true;
            precision = precision > 0 ? precision - 1 : 0;
        }
    }
    int exponent = 0;
    if (exponential && x != 0.0) {
        const double lg = std::floor(lxdebug_log10(x));
        // A result outside this range, NaN included, leaves the exponent at 0 instead of going
        // into a cast that may not be able to hold it.
        exponent = lg > -400.0 && lg < 400.0 ? static_cast<int>(lg) : 0;
        // One power of ten would overflow for the smallest numbers: an exponent of -320 needs
        // 1e320, beyond a double, so the scaling is done by 1e220 and then by 1e100.
        if (exponent <= -300) {
            x *= lxdebug_pow(10.0, -100 - exponent);
            x *= 1e100;
        } else {
            x *= lxdebug_pow(10.0, -exponent);
        }
    }
    double whole = 0.0;
    double fraction = ordinary ? std::modf(x, &whole) : lxdebug_modf(x, &whole);
    const double scale = ordinary ? Powers().up[precision] : lxdebug_pow(10.0, precision);
    const double half = ordinary ? Powers().down[precision] : lxdebug_pow(10.0, -precision);
    // Adds half a unit of the last decimal and truncates: 1.05 with two decimals gives (0.05 +
    // 0.005) * 100 = 5.5, hence 5.
    fraction = std::floor((fraction + 0.5 * half) * scale);
    // The rounding reached the next whole number: 1.999 with two decimals gives 100, which becomes
    // 2 and 00. In exponential form 9.9996 with three decimals carries to 10 and is brought back
    // to 1.000 with the exponent one higher.
    if (fraction >= scale) {
        whole += 1.0;
        fraction = 0.0;
        if (exponential && whole >= 10.0) {
            whole /= 10.0;
            ++exponent;
        }
    }

    // Holds the longest parts together: 19 whole digits, the point, 19 digits from WholeDigits and
    // a five-character exponent.
    char number[96];
    int length = WholeDigits(whole, number);
    if (precision > 0) {
        number[length++] = '.';
        char fractionDigits[40];
        int count = WholeDigits(fraction, fractionDigits);
        // Restores the zeros lost behind the point: a fraction of 5 at precision 2 becomes 05.
        for (int i = count; i < precision; ++i) {
            number[length++] = '0';
        }
        std::memcpy(number + length, fractionDigits, static_cast<size_t>(count));
        length += count;
        // The first loop stops at the point at the latest, so zeros of the whole part stay:
        // 100.000000 becomes 100 and 2.500000 becomes 2.5.
        if (strip) {
            while (number[length - 1] == '0') {
                --length;
            }
            if (number[length - 1] == '.') {
                --length;
            }
        }
    }
    if (exponential) {
        number[length++] = upper ? 'E' : 'e';
        number[length++] = exponent < 0 ? '-' : '+';
        int magnitude = exponent < 0 ? -exponent : exponent;
        number[length++] = static_cast<char>('0' + (magnitude / 100) % 10);
        number[length++] = static_cast<char>('0' + (magnitude / 10) % 10);
        number[length++] = static_cast<char>('0' + magnitude % 10);
    }

    char sign = 0;
    if (negative) {
        sign = '-';
    } else if (spec.plus) {
        sign = '+';
    } else if (spec.space) {
        sign = ' ';
    }
    int total = length + (sign ? 1 : 0);
    int pad = spec.width > total ? spec.width - total : 0;
    if (!spec.left && !spec.zero) {
        out.Repeat(' ', pad);
    }
    if (sign) {
        out.Put(sign);
    }
    if (!spec.left && spec.zero) {
        out.Repeat('0', pad);
    }
    out.Put(number, static_cast<size_t>(length));
    if (spec.left) {
        out.Repeat(' ', pad);
    }
}

// va_arg must name the type that was passed, or later arguments could be misread where long is
// wider than int. The value is then narrowed to 32 bits: with a 64-bit long, "%lu" of 4294967297
// prints 1.
uint32_t TakeInteger(va_list& args, bool longArg) {
    if (longArg) {
        return static_cast<uint32_t>(va_arg(args, long));
    }
    return static_cast<uint32_t>(va_arg(args, int));
}

}  // namespace

// Works through the format one literal run or conversion at a time and stops at its end, once text
// was dropped, or after an unsupported conversion. Text of exactly room - 1 characters does not
// count as cut.
int lxutl_vformatCut(char* buffer, uint32_t room, const char* format, va_list incoming, bool* cut) {
    if (cut != nullptr) {
        *cut = false;
    }
    if (buffer == nullptr || room == 0) {
        return 0;
    }
    Output out(buffer, room);
    if (format == nullptr) {
        out.Terminate();
        return 0;
    }
    va_list args;
    // Reads a copy so that the caller's argument list stays where it was; the copy needs its own
    // va_end on both ways out below.
    va_copy(args, incoming);
    const char* p = format;
    while (*p != '\0' && !out.full()) {
        if (*p != '%') {
            const char* literal = p;
            while (*p != '\0' && *p != '%') {
                ++p;
            }
            out.Put(literal, static_cast<size_t>(p - literal));
            continue;
        }
        const char* start = p++;
        Spec spec;
        // Flags may come in any order and repeat; an apostrophe is accepted without effect. A 0 is
        // taken here as a flag, so "%08d" leaves 8 as the width.
        for (;; ++p) {
            if (*p == '-') {
                spec.left = true;
            } else if (*p == '+') {
                spec.plus = true;
            } else if (*p == ' ') {
                spec.space = true;
            } else if (*p == '#') {
                spec.alternate = true;
            } else if (*p == '0') {
                spec.zero = true;
            } else if (*p != '\'') {
                break;
            }
        }
        if (*p == '*') {
            int width = va_arg(args, int);
            if (width < 0) {
                spec.left = true;
                // INT32_MIN has no positive counterpart, so the largest int takes its place;
                // Output later cuts the padding to the room.
                width = width == INT32_MIN ? INT32_MAX : -width;
            }
            spec.width = width;
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') {
                spec.width = spec.width * 10 + (*p++ - '0');
                // Capping after each digit keeps the next step far from overflow: 65535 * 10 + 9
                // is 655359.
                if (spec.width > static_cast<int>(kMaxWidth)) {
                    spec.width = kMaxWidth;
                }
            }
        }
        if (*p == '.') {
            ++p;
            spec.hasPrecision = true;
            if (*p == '*') {
                int precision = va_arg(args, int);
                // A negative argument counts as 0, not as an absent precision as in the C library:
                // "%.*s" with -1 prints nothing.
                spec.precision = precision < 0 ? 0 : precision;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') {
                    spec.precision = spec.precision * 10 + (*p++ - '0');
                    if (spec.precision > static_cast<int>(kMaxWidth)) {
                        spec.precision = kMaxWidth;
                    }
                }
            }
        }
        int shorts = 0;
        int longs = 0;
        bool unsupported = false;
        // Takes h, hh and l, refuses a third h or a second l, and skips L. On refusal p stays on
        // the offending letter, so "%lld" is reported as '%ll'.
        for (; *p == 'h' || *p == 'l' || *p == 'L'; ++p) {
            if (*p == 'h' && ++shorts > 2) {
                unsupported = true;
                break;
            }
            if (*p == 'l' && ++longs > 1) {
                unsupported = true;
                break;
            }
        }
        char conversion = *p;
        if (!unsupported) {
            switch (conversion) {
                case 'd':
                case 'i':
                case 'u':
                case 'o':
                case 'x':
                case 'X':
                    FormatInteger(out, spec, conversion, TakeInteger(args, longs > 0));
                    break;
                case 'c':
                    // Width and flags have no effect on a character, nor on "%%" below.
                    out.Put(static_cast<char>(va_arg(args, int) & 0xFF));
                    break;
                case 's':
                    FormatString(out, spec, va_arg(args, const char*));
                    break;
                case 'f':
                case 'e':
                case 'E':
                case 'g':
                case 'G':
                    FormatFloat(out, spec, conversion, va_arg(args, double));
                    break;
                case '%':
                    out.Put('%');
                    break;
                default:
                    unsupported = true;
                    break;
            }
        }
        // The argument's type is unknown here, so the arguments behind it could not be read
        // reliably either; the output ends with the offending piece in quotes.
        if (unsupported) {
            out.Put("***Unsupported format***:'");
            // A format that ends inside a conversion leaves p on the terminator, which must not be
            // copied into the text.
            const char* end = *p == '\0' ? p : p + 1;
            out.Put(start, static_cast<size_t>(end - start));
            out.Put("'\n");
            if (out.full() && cut != nullptr) {
                *cut = true;
            }
            out.Terminate();
            va_end(args);
            return static_cast<int>(out.pos());
        }
        ++p;
    }
    va_end(args);
    if (out.full() && cut != nullptr) {
        *cut = true;
    }
    out.Terminate();
    return static_cast<int>(out.pos());
}

// The digits are written backwards from the field's end, then the sign at the front and the zeros
// between. Example: 'd' with -42 and width 6 has count 2 and pad 3, so the field is 6 long and
// reads "-00042".
int lxutl_formatInteger(char* buffer, uint32_t room, char conversion, uint32_t value, int zeroWidth,
                        bool* cut) {
    if (cut != nullptr) {
        *cut = false;
    }
    if (buffer == nullptr || room == 0) {
        return 0;
    }
    // The usual field, fitting its room whole, goes in at once; a field to be
    // cut takes the formatter's own way.
    if (conversion == 'd' || conversion == 'u' || conversion == 'X') {
        uint32_t magnitude = value;
        int sign = 0;
        if (conversion == 'd' && static_cast<int32_t>(value) < 0) {
            sign = 1;
            magnitude = 0u - value;
        }
        const unsigned base = conversion == 'X' ? 16 : 10;
        const int count = DigitCount(magnitude, base);
        const int pad = zeroWidth > sign + count ? zeroWidth - sign - count : 0;
        const int total = sign + pad + count;
        // Strictly less, because the terminator needs a place too. The buffer is untouched up to
        // this test, so the fallback can start from its beginning.
        if (static_cast<uint32_t>(total) < room) {
            // The digits go straight into place, from the field's end.
            DigitsBefore(buffer + total, magnitude, base, true);
            if (sign != 0) {
                buffer[0] = '-';
            }
            for (int i = 0; i < pad; ++i) {
                buffer[sign + i] = '0';
            }
            buffer[total] = '\0';
            return total;
        }
    }
    Output out(buffer, room);
    Spec spec;
    spec.zero = true;
    spec.width = zeroWidth;
    FormatInteger(out, spec, conversion, value);
    if (out.full() && cut != nullptr) {
        *cut = true;
    }
    out.Terminate();
    return static_cast<int>(out.pos());
}

// Example: -3.14159 with precision 2 and width 8 has whole 3 and decimals (0.14159 + 0.005) * 100,
// truncated to 14; the length of 5, minus sign included, leaves pad 3 and the text "-0003.14".
int lxutl_formatFixed(char* buffer, uint32_t room, double value, int precision, int zeroWidth,
                      bool* cut) {
    if (cut != nullptr) {
        *cut = false;
    }
    if (buffer == nullptr || room == 0) {
        return 0;
    }
    // An ordinary number of a sentence, below a billion with at most nine
    // decimals, rounded as the formatter's fixed-point path rounds it and
    // written at once when it fits; anything else takes the formatter's way.
    if (std::isfinite(value) && std::fabs(value) < 1e9 && precision >= 0 && precision <= 9) {
        const bool negative = value < 0.0;
        const double x = negative ? -value : value;
        // Below a billion the whole part and the rounded decimals are exact
        // 32-bit numbers: truncation splits and floors as the math calls do.
        uint32_t whole = static_cast<uint32_t>(x);
        const double fraction = x - static_cast<double>(whole);
        const double scale = Powers().up[precision];
        // Has to match the expression in FormatFloat operation for operation, or the two paths
        // could round the same value differently.
        auto decimals = static_cast<uint32_t>((fraction + 0.5 * Powers().down[precision]) * scale);
        // 0.999 with two decimals gives 100, which carries over as 1.00. whole is at most
        // 999999999 before this, so it cannot overflow.
        if (static_cast<double>(decimals) >= scale) {
            whole += 1;
            decimals = 0;
        }
        char wholeDigits[kMaxDigits];
        char* wholeEnd = wholeDigits + kMaxDigits;
        const char* wholeStart = DigitsBefore(wholeEnd, whole, 10, false);
        const auto wholeCount = static_cast<int>(wholeEnd - wholeStart);
        char fractionDigits[kMaxDigits];
        char* fractionEnd = fractionDigits + kMaxDigits;
        const char* fractionStart = DigitsBefore(fractionEnd, decimals, 10, false);
        const auto fractionCount = static_cast<int>(fractionEnd - fractionStart);
        // Counts precision places, not fractionCount, because missing zeros are filled in: 1.05 at
        // precision 2 has one digit in decimals but takes two places.
        const int length = wholeCount + (precision > 0 ? 1 + precision : 0) + (negative ? 1 : 0);
        const int pad = zeroWidth > length ? zeroWidth - length : 0;
        if (static_cast<uint32_t>(length + pad) < room) {
            char* p = buffer;
            if (negative) {
                *p++ = '-';
            }
            for (int i = 0; i < pad; ++i) {
                *p++ = '0';
            }
            for (int i = 0; i < wholeCount; ++i) {
                *p++ = wholeStart[i];
            }
            if (precision > 0) {
                *p++ = '.';
                for (int i = fractionCount; i < precision; ++i) {
                    *p++ = '0';
                }
                for (int i = 0; i < fractionCount; ++i) {
                    *p++ = fractionStart[i];
                }
            }
            *p = '\0';
            return length + pad;
        }
    }
    // Also the way for NaN, infinity and a precision outside 0 to 9.
    Output out(buffer, room);
    Spec spec;
    spec.zero = true;
    spec.width = zeroWidth;
    spec.hasPrecision = true;
    spec.precision = precision;
    FormatFloat(out, spec, 'f', value);
    if (out.full() && cut != nullptr) {
        *cut = true;
    }
    out.Terminate();
    return static_cast<int>(out.pos());
}

int lxutl_vformat(char* buffer, uint32_t room, const char* format, va_list args) {
    return lxutl_vformatCut(buffer, room, format, args, nullptr);
}

// Unlike the C function, the result counts the characters stored, so comparing it with size does
// not reveal a shortened text; lxutl_vformatCut does.
int lxutl_vsnprintf(char* buffer, uint32_t size, const char* format, va_list args) {
    return lxutl_vformat(buffer, size, format, args);
}

int lxutl_snprintf(char* buffer, uint32_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = lxutl_vformat(buffer, size, format, args);
    va_end(args);
    return written;
}

int lxutl_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = lxutl_vformat(buffer, 65535, format, args);
    va_end(args);
    return written;
}
