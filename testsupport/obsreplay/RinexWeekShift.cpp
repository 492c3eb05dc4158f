/*
 * Copies a RINEX 2 navigation file line by line while moving its dates on by whole GPS week
 * rollovers. Three places change: the UTC reference week in the header, the calendar date on each
 * record's first line, and the week number in its fifth orbit line. Seconds of week stay valid
 * because the shift is a whole number of weeks. A line counter tells which line of a record is at
 * hand, so each record must have all its lines. Output is written as it goes, so a failure leaves
 * a partial copy.
 */
#include "testsupport/obsreplay/RinexWeekShift.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace testsupport {

namespace {

constexpr size_t kLabelColumn = 60;
// GPS satellites broadcast the week in ten bits, so the number starts again after 1024 weeks, or
// 7168 days.
constexpr int kWeeksPerRollover = 1024;
// RINEX 2 numbers: 3 columns of indent on orbit lines, then 19 columns each.
constexpr size_t kOrbitIndent = 3;
constexpr size_t kNumberWidth = 19;
constexpr int kOrbitLinesPerRecord = 7;
constexpr int kWeekOrbitLine = 4;  // broadcast orbit 5, counting from 0
constexpr size_t kWeekField = 2;

// Writes through error without a test, so callers must pass a valid pointer.
bool Fail(std::string* error, size_t lineNumber, const std::string& what) {
    *error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
}

// Accepts blanks around the digits and nothing else, so "12.0" fails at the point. errno catches
// values too large for long, and out is set only on success.
bool ParseInteger(const std::string& text, long low, long high, long* out) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str() + first, &end, 10);
    if (errno != 0 || end == text.c_str() + first || v < low || v > high) {
        return false;
    }
    for (const char* p = end; *p != '\0'; ++p) {
        if (*p != ' ') {
            return false;
        }
    }
    *out = v;
    return true;
}

// A RINEX number: Fortran's D exponent or C's E.
bool ParseRinexNumber(std::string text, double* out) {
    for (char& c : text) {
        if (c == 'D' || c == 'd') {
            c = 'E';
        }
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str() + first, &end);
    if (errno != 0 || end == text.c_str() + first || !std::isfinite(v)) {
        return false;
    }
    *out = v;
    return true;
}

// 19 columns as RINEX writes them: " 2.340000000000D+03".
std::string FormatRinexNumber(double value) {
    // Sign or blank, digit, point, 12 decimals and a four-character exponent fill exactly 19
    // columns, so the fields behind a replaced number stay in place.
    char text[64];
    std::snprintf(text, sizeof(text), "%19.12E", value);
    std::string s = text;
    const size_t e = s.find('E');
    if (e != std::string::npos) {
        s[e] = 'D';
    }
    return s;
}

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian).
long DaysFromCivil(long y, long m, long d) {
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Undoes DaysFromCivil, again with years that start in March. For z = 3657, era is 4, doe 138737,
// yoe 379, doy 311 and mp 10, which gives day 6, month 1 and, with the step back to January, year
// 1980.
void CivilFromDays(long z, long* y, long* m, long* d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp + (mp < 10 ? 3 : -9);
    *y = yoe + era * 400 + (*m <= 2 ? 1 : 0);
}

// The record's first line with its clock epoch (columns 3-17: yy mm dd hh
// mm) moved on by `days`.
bool ShiftEpochLine(std::string* line, long days) {
    if (line->size() < 17) {
        return false;
    }
    long year = 0, month = 0, day = 0;
    if (!ParseInteger(line->substr(2, 3), 0, 99, &year) ||
        !ParseInteger(line->substr(5, 3), 1, 12, &month) ||
        !ParseInteger(line->substr(8, 3), 1, 31, &day)) {
        return false;
    }
    year += year >= 80 ? 1900 : 2000;
    long y = 0, m = 0, d = 0;
    CivilFromDays(DaysFromCivil(year, month, day) + days, &y, &m, &d);
    // Outside 1980 to 2079 a two-digit year would be read back as another century.
    if (y < 1980 || y > 2079) {
        return false;
    }
    char text[64];
    // Nine characters replace nine, so hour, minute and the clock terms keep their columns. A
    // shift of 7168 days turns " 80  1  6" into " 99  8 22".
    std::snprintf(text, sizeof(text), " %02ld%3ld%3ld", y % 100, m, d);
    line->replace(2, 9, text);
    return true;
}

}  // namespace

bool WriteWeekShiftedNav(std::istream& in, std::ostream& out, uint32_t rollovers,
                         std::string* error) {
    // Days and weeks must describe the same span, or the clock date and the week number of a
    // record would drift apart.
    const long days = static_cast<long>(rollovers) * kRinexDaysPerRollover;
    const long weeks = static_cast<long>(rollovers) * kWeeksPerRollover;
    std::string line;
    size_t lineNumber = 0;
    bool header = true;
    int orbitLine = -1;  // -1: the next line starts a record
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (header) {
            const std::string label = line.size() > kLabelColumn ? line.substr(kLabelColumn) : "";
            // Compared as a prefix, since the label may have blanks behind it.
            if (label.rfind("DELTA-UTC: A0,A1,T,W", 0) == 0) {
                long week = 0;
                // The length test makes sure that columns 50 to 58 exist in full before they are
                // replaced.
                if (line.size() < 59 || !ParseInteger(line.substr(50, 9), 0, 9999, &week) ||
                    week + weeks > 9999) {
                    return Fail(error, lineNumber, "bad DELTA-UTC week");
                }
                char text[64];
                std::snprintf(text, sizeof(text), "%9ld", week + weeks);
                line.replace(50, 9, text);
            } else if (label.rfind("END OF HEADER", 0) == 0) {
                header = false;
            }
            out << line << '\n';
            continue;
        }
        if (orbitLine < 0) {
            // Blank lines are passed through only between records; inside a record they count as
            // orbit lines.
            if (line.find_first_not_of(' ') == std::string::npos) {
                out << line << '\n';
                continue;
            }
            if (!ShiftEpochLine(&line, days)) {
                return Fail(error, lineNumber, "bad clock epoch");
            }
            orbitLine = 0;
            out << line << '\n';
            continue;
        }
        if (orbitLine == kWeekOrbitLine) {
            // 3 + 19 * 2 = 41, so the week takes columns 41 to 59.
            const size_t at = kOrbitIndent + kNumberWidth * kWeekField;
            double week = 0.0;
            if (line.size() < at + kNumberWidth ||
                !ParseRinexNumber(line.substr(at, kNumberWidth), &week) || week < 0.0 ||
                week + static_cast<double>(weeks) > 9999.0) {
                return Fail(error, lineNumber, "bad GPS week");
            }
            line.replace(at, kNumberWidth, FormatRinexNumber(week + static_cast<double>(weeks)));
        }
        // Runs from 0 to 6 and then returns to -1, which makes the next line that is not blank the
        // start of a record.
        orbitLine = orbitLine + 1 == kOrbitLinesPerRecord ? -1 : orbitLine + 1;
        out << line << '\n';
    }
    if (header) {
        return Fail(error, lineNumber, "no END OF HEADER");
    }
    if (orbitLine >= 0) {
        return Fail(error, lineNumber, "ephemeris cut short");
    }
    // Stream errors are sticky, so one test at the end covers all the writes before it.
    return static_cast<bool>(out);
}

bool WriteWeekShiftedNavFile(const std::string& fromPath, const std::string& toPath,
                             uint32_t rollovers, std::string* error) {
    std::ifstream in(fromPath);
    if (!in) {
        *error = "cannot read " + fromPath;
        return false;
    }
    // Opened only after the input, so a missing source leaves the target alone. The paths must
    // differ, because the target is emptied before the first line is read.
    std::ofstream out(toPath, std::ios::trunc);
    if (!out) {
        *error = "cannot write " + toPath;
        return false;
    }
    if (!WriteWeekShiftedNav(in, out, rollovers, error)) {
        return false;
    }
    // Pushes out buffered text so that a full disk shows up here; the destructor could not report
    // it.
    out.flush();
    if (!out) {
        *error = "cannot write " + toPath;
        return false;
    }
    return true;
}

}  // namespace testsupport
