#include "engine/frame/LxStrFormat.h"

#include "engine/frame/LxDebugMath.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[256];
    int written = lxutl_snprintf(buffer, sizeof(buffer), format, args...);
    EXPECT_EQ(static_cast<size_t>(written), std::string(buffer).size());
    return buffer;
}

struct Case {
    std::string actual;
    const char* expected;
};

// The engine's own rules, which differ from C's printf in places: exponents
// have three digits, %g counts digits after the point, and anything outside
// the supported set ends the output with an error text.
TEST(LxStrFormat, conversion_table) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {Format("%5d|", -42), "  -42|"},
        {Format("%05d", -42), "-0042"},
        {Format("%-5d|", -42), "-42  |"},
        {Format("%+d", 7), "+7"},
        {Format("% d", 7), " 7"},
        {Format("%d", INT32_MIN), "-2147483648"},
        {Format("%u", 4294967295u), "4294967295"},
        {Format("%08lx", 0xbeefL), "0000beef"},
        {Format("%X", 255), "FF"},
        {Format("%#x", 255), "0xff"},
        {Format("%#o", 8), "010"},
        {Format("%#o", 0), "0"},
        {Format("%o|%x", 4294967295u, 4294967295u), "37777777777|ffffffff"},
        {Format("%hhd %hd %ld", 1, 2, 3L), "1 2 3"},
        {Format("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |"},
        {Format("%*d|", -4, 1), "1   |"},
        {Format("%c%c", 'a', 0x141), "aA"},
        {Format("%5c|", 'z'), "z|"},
        {Format("%s|%6s|%-6s|%.2s", "ab", "ab", "ab", "abcdef"), "ab|    ab|ab    |ab"},
        {Format("100%%"), "100%"},
        {Format("%.2f", 0.125), "0.13"},
        {Format("%.0f", 2.5), "3"},
        {Format("%f", -0.5), "-0.500000"},
        {Format("%.3f", 1.9996), "2.000"},
        {Format("%8.3f|", 3.14159), "   3.142|"},
        {Format("%-8.1f|", 2.25), "2.3     |"},
        {Format("%08.2f", -1.5), "-0001.50"},
        {Format("%+.1f", 1.0), "+1.0"},
        {Format("%.17f", 0.5), "0.50000000000000000"},
        {Format("%.20f", 0.25), "0.25000000000000000"},
        {Format("%f", 12345678901.5), "12345678901.500000"},
        {Format("%e", 12345.678), "1.234568e+004"},
        {Format("%E", 0.0), "0.000000E+000"},
        {Format("%.2e", 9.999), "1.00e+001"},
        {Format("%e", 1.5e-300), "1.500000e-300"},
        {Format("%e", 2.5e-310), "2.500000e-310"},
        {Format("%.0e", 3.0), "3e+000"},
        {Format("%g", 100.0), "100"},
        {Format("%g", 0.5), "0.5"},
        {Format("%g", 0.001234), "1.234e-003"},
        {Format("%g", 1234567.0), "1.23457e+006"},
        {Format("%g", 123456.789), "123456.789"},
        {Format("%g", 0.0), "0"},
        {Format("%G", 1e-5), "1E-005"},
        {Format("%.3g", 3.14159), "3.142"},
        {Format("%f", 1e20), "-[%f -> %g as number too big!]-1e+020"},
        {Format("%8.2f|", inf), "1.!FINITE|"},
        {Format("%f", nan), "0.NaN"},
        {Format("a%pb", static_cast<void*>(nullptr)), "a***Unsupported format***:'%p'\n"},
        {Format("%lld tail", 1LL), "***Unsupported format***:'%ll'\n"},
        {Format("%hhhd", 1), "***Unsupported format***:'%hhh'\n"},
        {Format("%5n", 1), "***Unsupported format***:'%5n'\n"},
        {Format("end%"), "end***Unsupported format***:'%'\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

// Integers follow C's rules exactly, so the C library is the reference for
// every flag, width, precision-free conversion and edge value, both through
// the two-digit decimal path and the shift path of octal and hex.
TEST(LxStrFormat, integers_match_the_c_library) {
    const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+0", "#0", "- "};
    const int widths[] = {-1, 0, 1, 2, 5, 11, 12, 20};
    const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
    const uint32_t values[] = {0u,          1u,          9u,          10u,         99u,
                               100u,        101u,        999u,        1000u,       65535u,
                               99999999u,   100000000u,  999999999u,  1000000000u, 2147483647u,
                               2147483648u, 4294967295u, 4294967206u, 3000000001u, 1234567890u};
    for (const char* flag : flags) {
        for (int width : widths) {
            for (char conversion : conversions) {
                std::string format = std::string("<%") + flag;
                if (width >= 0) {
                    format += std::to_string(width);
                }
                format += conversion;
                format += '>';
                for (uint32_t value : values) {
                    const bool hex = conversion == 'x' || conversion == 'X';
                    if (hex && value == 0 && std::strchr(flag, '#') != nullptr) {
                        continue;  // the engine's own rule, below
                    }
                    char expected[64];
                    if (conversion == 'd' || conversion == 'i') {
                        std::snprintf(expected, sizeof(expected), format.c_str(),
                                      static_cast<int32_t>(value));
                    } else {
                        std::snprintf(expected, sizeof(expected), format.c_str(), value);
                    }
                    EXPECT_EQ(Format(format.c_str(), value), expected) << format << " of " << value;
                }
            }
        }
    }
    // Unlike C, the alternate form of a hex zero keeps its prefix.
    EXPECT_EQ(Format("%#x|%#06X", 0, 0), "0x0|0X0000");
}

// Fixed-point numbers away from a rounding tie, where the engine's rounding
// and C's agree: widths, precisions, signs, zero padding and values up to the
// largest the fixed conversion prints.
TEST(LxStrFormat, fixed_point_away_from_ties_matches_the_c_library) {
    const char* flags[] = {"", "-", "+", " ", "0", "+0", "-+"};
    const char* shapes[] = {"", "9", "14", ".0", ".1", ".3", "12.1", "08.2", ".6", "20.9", ".12"};
    const double values[] = {0.0, 0.3, 1.0, -1.0, 2.71828, -0.04, 9.96, -9.96, 12345.678,
                             -98765.4321, 999999.96, 123456789.37, 4.2949e9, -4294967296.3,
                             1.234567e15, 9.87e16, 0.000123, -0.0000004, 360.0, 59.999999,
                             // either side of where the size check starts
                             9999999999999998.0, 1e16, -1e16, 99999999999999984.0, 1e17};
    for (const char* flag : flags) {
        for (const char* shape : shapes) {
            const std::string format = std::string("[%") + flag + shape + "f]";
            for (double value : values) {
                char expected[96];
                std::snprintf(expected, sizeof(expected), format.c_str(), value);
                EXPECT_EQ(Format(format.c_str(), value), expected) << format << " of " << value;
            }
        }
    }
    // Where the engine keeps its own rules: a negative zero has no sign and a
    // tie rounds away from zero.
    EXPECT_EQ(Format("%.1f|%+.2f|%5.0f|", -0.0, -0.0, -0.0), "0.0|+0.00|    0|");
    EXPECT_EQ(Format("%.1f|%.0f|%.2f", 0.25, -0.5, 0.625), "0.3|-1|0.63");
}

TEST(LxStrFormat, output_is_cut_to_the_room_and_always_terminated) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(lxutl_snprintf(buffer, 4, "%s", "abcde"), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'x');  // nothing written past the room

    EXPECT_EQ(lxutl_snprintf(buffer, 6, "%10d", 5), 5);
    EXPECT_STREQ(buffer, "     ");
    EXPECT_EQ(lxutl_snprintf(buffer, 5, "%f", 3.5), 4);
    EXPECT_STREQ(buffer, "3.50");
    EXPECT_EQ(lxutl_snprintf(buffer, 1, "abc"), 0);
    EXPECT_STREQ(buffer, "");
    buffer[0] = 'q';
    EXPECT_EQ(lxutl_snprintf(buffer, 0, "abc"), 0);
    EXPECT_EQ(buffer[0], 'q');
    EXPECT_EQ(lxutl_snprintf(nullptr, 10, "abc"), 0);
}

int FormatCut(char* out, uint32_t room, bool* cut, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = lxutl_vformatCut(out, room, format, args, cut);
    va_end(args);
    return written;
}

TEST(LxStrFormat, cut_flag_reports_shortened_text) {
    char buffer[8];
    bool cut = true;
    EXPECT_EQ(FormatCut(buffer, 8, &cut, "%s", "1234567"), 7);
    EXPECT_FALSE(cut);
    EXPECT_EQ(FormatCut(buffer, 8, &cut, "%s", "12345678"), 7);
    EXPECT_TRUE(cut);
    EXPECT_EQ(FormatCut(buffer, 8, &cut, "1234567%d", 8), 7);
    EXPECT_TRUE(cut);
}

// A precision bounds a text that has no terminator: the characters sit at the
// very end of a readable page, so a look past them faults.
TEST(LxStrFormat, precision_bounds_an_unterminated_text) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<char*>(map);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    char* text = base + page - 4;
    std::memcpy(text, "abcd", 4);
    EXPECT_EQ(Format("[%.4s]", text), "[abcd]");
    EXPECT_EQ(Format("[%.2s]", text), "[ab]");
    EXPECT_EQ(Format("[%6.*s]", 3, text), "[   abc]");
    EXPECT_EQ(Format("[%.9s]", "ab"), "[ab]");  // a terminator before the precision ends it
    munmap(map, 2 * page);
}

TEST(LxStrFormat, sprintf_writes_the_whole_text) {
    char buffer[64];
    EXPECT_EQ(lxutl_sprintf(buffer, "%s-%d", "id", 12), 5);
    EXPECT_STREQ(buffer, "id-12");
}

// A replay answers every math call with what the recording holds, and a
// damaged recording can hold anything: the formatter then prints something
// of the right shape and never converts an out-of-range value.
class WildMath : public LxDebugMathHook {
  public:
    explicit WildMath(double value) : value_(value) {}
    bool Replay(uint16_t, const double*, uint32_t, double* results, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i) {
            results[i] = value_;
        }
        return true;
    }
    void Record(uint16_t, const double*, uint32_t, const double*, uint32_t) override {}
    void NullModfPointer() override {}

  private:
    double value_;
};

TEST(LxStrFormat, wild_replayed_math_results_print_without_overflow) {
    for (double wild :
         {-2.45796e124, 1e300, -1.0, 5e18, std::numeric_limits<double>::quiet_NaN()}) {
        WildMath math(wild);
        lxdebug_SetMathHook(&math);
        char buffer[256];
        const int g = lxutl_snprintf(buffer, sizeof(buffer), "%g|%e|%.3f", 123.456, 1e-5, 2e17);
        lxdebug_SetMathHook(nullptr);
        EXPECT_GT(g, 0) << wild;
        EXPECT_EQ(static_cast<size_t>(g), std::strlen(buffer)) << wild;
    }
}

}  // namespace
