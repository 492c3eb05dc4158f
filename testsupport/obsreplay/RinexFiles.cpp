/*
 * Turns RINEX 2 observation and navigation text into plain structs, and can then fill missing
 * Dopplers from the carrier phase. Both readers reset their output, pull lines through one
 * counting reader, check the header, and cut the records by fixed columns; the first bad field
 * ends the read with the current line number in the error. What was parsed before a failure stays
 * in the output, so callers must go by the return value. The Doppler step runs on epochs already
 * read and needs them in time order.
 */
#include "testsupport/obsreplay/RinexFiles.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace testsupport {

namespace {

// Counted from 0: header values take columns 0 to 59 and the label the 20 columns after them.
constexpr size_t kLabelColumn = 60;
constexpr size_t kMaxLineLength = 200;

// Reads the file line by line and keeps the number for the error text.
class LineReader {
  public:
    // Only a reference is kept, so the stream must outlive the reader.
    explicit LineReader(std::istream& in) : in_(in) {}
    bool Next(std::string* line) {
        if (!std::getline(in_, *line)) {
            return false;
        }
        ++number_;
        // getline removes only the '\n'. A '\r' left from a CRLF file would keep a blank line from
        // counting as blank and would spoil the last field.
        if (!line->empty() && line->back() == '\r') {
            line->pop_back();
        }
        return true;
    }
    // Returns false in every case so that a caller can report and leave in one statement. A null
    // error is allowed and only drops the text.
    bool Fail(std::string* error, const std::string& what) const {
        if (error != nullptr) {
            *error = "line " + std::to_string(number_) + ": " + what;
        }
        return false;
    }
    int Number() const { return number_; }

  private:
    std::istream& in_;
    int number_ = 0;
};

// The columns [first, first + width) of a line, shorter or empty past its end.
std::string Field(const std::string& line, size_t first, size_t width) {
    // substr throws when the start lies past the end, so this test is what lets callers ask for
    // columns a short line does not have. A field cut by the line's end comes back shorter than
    // width.
    if (first >= line.size()) {
        return std::string();
    }
    return line.substr(first, width);
}

// Empty text counts as blank too, so a field beyond the line's end is treated like one filled with
// spaces.
bool IsBlank(const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos;
}

// A number of a fixed-width field, FORTRAN 'D' exponents allowed; a blank
// field is 0 when blankOk, else an error.
bool ParseNumber(const std::string& text, bool blankOk, double* out) {
    if (IsBlank(text)) {
        *out = 0.0;
        // The output is already 0 here, even when the blank is refused.
        return blankOk;
    }
    // strtod knows only the E exponent, so a copy is changed: "1.5D-03" is parsed as "1.5E-03".
    std::string s = text;
    for (char& c : s) {
        if (c == 'D' || c == 'd') {
            c = 'E';
        }
    }
    const char* begin = s.c_str();
    char* end = nullptr;
    // strtod sets errno on overflow but never clears it; without the reset an older error would
    // reject a good number.
    errno = 0;
    const double v = std::strtod(begin, &end);
    // No digits leave end at begin. The isfinite test is needed because strtod also accepts words
    // such as "nan" and "inf".
    if (end == begin || errno == ERANGE || !std::isfinite(v)) {
        return false;
    }
    // Only spaces may follow the number, so "12 34" is refused instead of being read as 12.
    if (!IsBlank(std::string(end))) {
        return false;
    }
    *out = v;
    return true;
}

// Goes through the floating-point parser, so "3" and "3.0" both give 3 while "3.5" and a blank
// field fail. The range is tested before the cast, which keeps the conversion within long, and out
// is left alone on failure.
bool ParseInt(const std::string& text, long low, long high, long* out) {
    double v = 0.0;
    if (!ParseNumber(text, false, &v) || v != std::floor(v) || v < low || v > high) {
        return false;
    }
    *out = static_cast<long>(v);
    return true;
}

// Trailing blanks are cut so that labels can be compared with ==, whether or not the line is
// padded to 80 columns.
std::string Label(const std::string& line) {
    std::string label = Field(line, kLabelColumn, 20);
    while (!label.empty() && label.back() == ' ') {
        label.pop_back();
    }
    return label;
}

// The pivot is 80: 79 becomes 2079 and 80 becomes 1980. Years from 100 on are taken as full years.
int FullYear(long year) {
    if (year < 100) {
        return static_cast<int>(year < 80 ? 2000 + year : 1900 + year);
    }
    return static_cast<int>(year);
}

// Days since 1970-01-01. The year is counted from March, which puts the leap day last and lets one
// formula give the month offsets. For 1980-01-06, y becomes 1979, era 4, yoe 379, doy 311 and doe
// 138737, so the result is 584388 + 138737 - 719468 = 3657.
long DaysFromCivil(long y, long m, long d) {
    y -= m <= 2 ? 1 : 0;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

// Counts days from 1980-01-06, the start of GPS week 0, and splits them by 7. For 2000-01-01 that
// is 10957 - 3657 = 7300 days, hence week 1042 and day 6, and midnight is second 518400. The
// outputs are written only on success.
bool RinexGpsTime(int year, int month, int day, int hour, int minute, double second, uint32_t* week,
                  double* tow) {
    const int y = FullYear(year);
    // Seconds below 61 are let through so that a leap second written as 60 is accepted.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0.0 || second >= 61.0 || y < 1980) {
        return false;
    }
    const long days = DaysFromCivil(y, month, day) - DaysFromCivil(1980, 1, 6);
    // The first five days of 1980 pass the year test but lie before week 0 and would give a
    // negative time of week.
    if (days < 0) {
        return false;
    }
    *week = static_cast<uint32_t>(days / 7);
    *tow = static_cast<double>(days % 7) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
    return true;
}

// ---- observations

namespace {

// The order of types in the header fixes where each value sits in every satellite's record. The
// indices point into that order, and -1 means the file does not carry the type.
struct ObsHeader {
    std::vector<std::string> types;
    int c1 = -1;
    int d1 = -1;
    int s1 = -1;
    int l1 = -1;
};

// The version line must come first; after it the known labels may come in any order and others are
// passed over. On success the reader stands just before the first epoch line, with at least one
// type and a valid C1 index.
bool ReadObsHeader(LineReader& reader, RinexObsFile* out, ObsHeader* header, std::string* error) {
    std::string line;
    bool sawVersion = false;
    int typesExpected = -1;
    while (reader.Next(&line)) {
        if (line.size() > kMaxLineLength) {
            return reader.Fail(error, "line too long");
        }
        const std::string label = Label(line);
        if (!sawVersion) {
            if (label != "RINEX VERSION / TYPE") {
                return reader.Fail(error, "not a RINEX file (no RINEX VERSION / TYPE)");
            }
            double version = 0.0;
            if (!ParseNumber(Field(line, 0, 9), false, &version) || version < 2.0 ||
                version >= 3.0) {
                return reader.Fail(error, "only RINEX 2 observation files are read");
            }
            if (Field(line, 20, 1) != "O") {
                return reader.Fail(error, "not an observation file");
            }
            const std::string system = Field(line, 40, 1);
            // A blank system is taken as GPS. Mixed files pass because satellites of other systems
            // are dropped record by record later.
            if (!(system.empty() || system == " " || system == "G" || system == "M")) {
                return reader.Fail(error, "satellite system is not GPS");
            }
            sawVersion = true;
            continue;
        }
        if (label == "APPROX POSITION XYZ") {
            for (int i = 0; i < 3; ++i) {
                if (!ParseNumber(Field(line, 14 * static_cast<size_t>(i), 14), false,
                                 &out->approxXyz[i])) {
                    return reader.Fail(error, "bad APPROX POSITION XYZ");
                }
            }
            out->hasApprox = true;
        } else if (label == "# / TYPES OF OBSERV") {
            // Only the first of these lines gives the count. Continuation lines repeat the label
            // with a blank count, which ParseInt would refuse, so the count is read once and kept.
            if (typesExpected < 0) {
                long n = 0;
                if (!ParseInt(Field(line, 0, 6), 1, 30, &n)) {
                    return reader.Fail(error, "bad number of observation types");
                }
                typesExpected = static_cast<int>(n);
            }
            // A line holds up to nine two-character codes, at columns 10, 16, 22 and so on. With
            // 12 types, nine come from the first line and three from the next.
            for (size_t i = 0; i < 9 && static_cast<int>(header->types.size()) < typesExpected;
                 ++i) {
                std::string type = Field(line, 10 + 6 * i, 2);
                if (type.size() != 2 || IsBlank(type)) {
                    return reader.Fail(error, "observation type missing");
                }
                header->types.push_back(type);
            }
        } else if (label == "END OF HEADER") {
            // The count must be met exactly, because it decides how many lines each satellite
            // takes; one type too few would shift everything read after it.
            if (typesExpected < 0 || static_cast<int>(header->types.size()) != typesExpected) {
                return reader.Fail(error, "observation types missing");
            }
            for (size_t i = 0; i < header->types.size(); ++i) {
                const std::string& t = header->types[i];
                if (t == "C1") {
                    header->c1 = static_cast<int>(i);
                } else if (t == "D1") {
                    header->d1 = static_cast<int>(i);
                } else if (t == "S1") {
                    header->s1 = static_cast<int>(i);
                } else if (t == "L1") {
                    header->l1 = static_cast<int>(i);
                }
            }
            // C1 is the one type that must be there. D1, S1 and L1 may stay at -1, and their
            // values are then marked as absent.
            if (header->c1 < 0) {
                return reader.Fail(error, "no C1 observations");
            }
            return true;
        }
    }
    return reader.Fail(error, sawVersion ? "no END OF HEADER" : "empty file");
}

}  // namespace

// Each epoch is one line with time and satellite list, continued if needed, then a fixed number of
// lines for each satellite. Nothing marks where a record begins, so every line must be consumed in
// step, even for satellites that are not kept.
bool ReadRinexObs(std::istream& in, RinexObsFile* out, std::string* error) {
    *out = RinexObsFile();
    LineReader reader(in);
    ObsHeader header;
    if (!ReadObsHeader(reader, out, &header, error)) {
        return false;
    }
    const size_t types = header.types.size();
    // Rounds up to five values a line: 5 types give 9 / 5 = 1 line and 6 types give 10 / 5 = 2.
    const size_t linesPerSat = (types + 4) / 5;
    std::string line;
    while (reader.Next(&line)) {
        if (line.size() > kMaxLineLength) {
            return reader.Fail(error, "line too long");
        }
        if (IsBlank(line)) {
            continue;
        }
        long flag = 0;
        long count = 0;
        // The flag is parsed before the time because it decides whether a time is needed and
        // whether the count means satellites or lines.
        if (!ParseInt(Field(line, 28, 1), 0, 6, &flag) ||
            !ParseInt(Field(line, 29, 3), 0, 999, &count)) {
            return reader.Fail(error, "bad epoch line");
        }
        if (flag >= 2) {
            // An event (its time may be blank): count header or comment
            // lines follow.
            for (long i = 0; i < count; ++i) {
                if (!reader.Next(&line)) {
                    return reader.Fail(error, "event lines missing");
                }
            }
            continue;
        }
        long v[5] = {};
        const size_t starts[5] = {1, 4, 7, 10, 13};
        for (int i = 0; i < 5; ++i) {
            static constexpr long kHigh[5] = {99, 12, 31, 23, 59};
            static constexpr long kLow[5] = {0, 1, 1, 0, 0};
            if (!ParseInt(Field(line, starts[i], 2), kLow[i], kHigh[i], &v[i])) {
                return reader.Fail(error, "bad epoch time");
            }
        }
        double second = 0.0;
        if (!ParseNumber(Field(line, 15, 11), false, &second)) {
            return reader.Fail(error, "bad epoch time");
        }
        RinexEpoch epoch;
        if (!RinexGpsTime(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                          static_cast<int>(v[3]), static_cast<int>(v[4]), second, &epoch.gpsWeek,
                          &epoch.towS)) {
            return reader.Fail(error, "bad epoch time");
        }
        std::vector<std::string> ids;
        std::string satLine = line;
        for (long i = 0; i < count; ++i) {
            // Twelve satellites fit on a line. The 13th (i = 12) needs the next line, where the
            // list starts again at column 32.
            if (i > 0 && i % 12 == 0) {
                if (!reader.Next(&satLine)) {
                    return reader.Fail(error, "satellite list cut short");
                }
            }
            const std::string id = Field(satLine, 32 + 3 * static_cast<size_t>(i % 12), 3);
            // Field returns fewer characters at the line's end, so a list shorter than its count
            // is caught here.
            if (id.size() != 3) {
                return reader.Fail(error, "satellite list cut short");
            }
            ids.push_back(id);
        }
        for (const std::string& id : ids) {
            // A blank letter stands for GPS, so " 5" after a space and "05" after a 'G' both give
            // satellite 5.
            const char system = id[0] == ' ' ? 'G' : id[0];
            long prn = 0;
            if (!ParseInt(id.substr(1), 1, 99, &prn)) {
                return reader.Fail(error, "bad satellite id '" + id + "'");
            }
            std::vector<double> values(types, 0.0);
            std::vector<bool> present(types, false);
            std::vector<bool> lostLock(types, false);
            // All lines are read even when they are empty, since trailing missing values may leave
            // a line with no text.
            for (size_t l = 0; l < linesPerSat; ++l) {
                if (!reader.Next(&line)) {
                    return reader.Fail(error, "observations cut short");
                }
                if (line.size() > kMaxLineLength) {
                    return reader.Fail(error, "line too long");
                }
                // Each value takes 16 columns: 14 for the number, then two one-column flags. With
                // 7 types the second line (l = 1) holds only indices 5 and 6, and the second
                // condition stops there.
                for (size_t k = 0; k < 5 && l * 5 + k < types; ++k) {
                    const std::string f = Field(line, 16 * k, 14);
                    // A blank is a missing value, not a zero: present stays false, and the
                    // loss-of-lock column beside it is not looked at.
                    if (IsBlank(f)) {
                        continue;
                    }
                    if (!ParseNumber(f, false, &values[l * 5 + k])) {
                        return reader.Fail(error, "bad observation value");
                    }
                    present[l * 5 + k] = true;
                    // The loss-of-lock indicator follows the value: a digit
                    // 0-7 whose bit 0 tells of a lost lock.
                    const std::string lli = Field(line, 16 * k + 14, 1);
                    if (!IsBlank(lli)) {
                        if (lli[0] < '0' || lli[0] > '7') {
                            return reader.Fail(error, "bad loss-of-lock indicator");
                        }
                        // Only bit 0 counts: '5' marks a lost lock and '4' does not.
                        lostLock[l * 5 + k] = ((lli[0] - '0') & 1) != 0;
                    }
                }
            }
            // This test has to wait until the satellite's lines have been consumed. Leaving
            // earlier would make the next satellite start in the middle of this one's record.
            if (system != 'G' || prn > 32) {
                continue;
            }
            RinexSatObs sat;
            sat.prn = static_cast<uint8_t>(prn);
            // Copies a value only if the header lists its type and the field was filled; otherwise
            // the struct keeps 0 and a false flag.
            const auto take = [&](int index, double* value, bool* has) {
                if (index >= 0 && present[static_cast<size_t>(index)]) {
                    *value = values[static_cast<size_t>(index)];
                    *has = true;
                }
            };
            take(header.c1, &sat.c1M, &sat.hasC1);
            take(header.d1, &sat.d1Hz, &sat.hasD1);
            take(header.s1, &sat.s1, &sat.hasS1);
            take(header.l1, &sat.l1Cycles, &sat.hasL1);
            if (header.l1 >= 0) {
                sat.l1LostLock = lostLock[static_cast<size_t>(header.l1)];
            }
            epoch.sats.push_back(sat);
        }
        // An epoch is kept even if no GPS satellite was left in it, so callers must be ready for
        // an empty list.
        out->epochs.push_back(std::move(epoch));
    }
    if (out->epochs.empty()) {
        return reader.Fail(error, "no epochs");
    }
    return true;
}

// ---- navigation

namespace {

// Stops at the first bad field, so out may be partly filled when it returns false.
bool ParseFour(const std::string& line, size_t first, size_t width, double out[4]) {
    for (size_t i = 0; i < 4; ++i) {
        if (!ParseNumber(Field(line, first + width * i, width), false, &out[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// After the header, each record is a clock line and seven orbit lines. A record is stored only
// once all eight have parsed and the range checks have passed.
bool ReadRinexNav(std::istream& in, RinexNavFile* out, std::string* error) {
    *out = RinexNavFile();
    LineReader reader(in);
    std::string line;
    bool sawVersion = false;
    bool headerDone = false;
    // headerDone is tested before the read, so the first record line is not swallowed once the
    // header has ended.
    while (!headerDone && reader.Next(&line)) {
        if (line.size() > kMaxLineLength) {
            return reader.Fail(error, "line too long");
        }
        const std::string label = Label(line);
        if (!sawVersion) {
            double version = 0.0;
            if (label != "RINEX VERSION / TYPE" ||
                !ParseNumber(Field(line, 0, 9), false, &version) || version < 2.0 ||
                version >= 3.0 || Field(line, 20, 1) != "N") {
                return reader.Fail(error, "not a RINEX 2 GPS navigation file");
            }
            sawVersion = true;
        } else if (label == "ION ALPHA" || label == "ION BETA") {
            // Either line alone sets hasIono; the coefficients of the one that is absent stay 0.
            double* target = label == "ION ALPHA" ? out->ionAlpha : out->ionBeta;
            if (!ParseFour(line, 2, 12, target)) {
                return reader.Fail(error, "bad " + label);
            }
            out->hasIono = true;
        } else if (label == "DELTA-UTC: A0,A1,T,W") {
            long tot = 0;
            long week = 0;
            if (!ParseNumber(Field(line, 3, 19), false, &out->utcA0) ||
                !ParseNumber(Field(line, 22, 19), false, &out->utcA1) ||
                !ParseInt(Field(line, 41, 9), 0, 604800, &tot) ||
                !ParseInt(Field(line, 50, 9), 0, 9999, &week)) {
                return reader.Fail(error, "bad DELTA-UTC");
            }
            out->utcTot = static_cast<uint32_t>(tot);
            out->utcWeek = static_cast<uint32_t>(week);
            out->hasUtc = true;
        } else if (label == "LEAP SECONDS") {
            long leap = 0;
            if (!ParseInt(Field(line, 0, 6), -100, 100, &leap)) {
                return reader.Fail(error, "bad LEAP SECONDS");
            }
            out->leapSeconds = static_cast<int32_t>(leap);
            out->hasLeap = true;
        } else if (label == "END OF HEADER") {
            headerDone = true;
        }
    }
    if (!headerDone) {
        return reader.Fail(error, sawVersion ? "no END OF HEADER" : "empty file");
    }
    while (reader.Next(&line)) {
        if (line.size() > kMaxLineLength) {
            return reader.Fail(error, "line too long");
        }
        if (IsBlank(line)) {
            continue;
        }
        RinexEph e;
        long prn = 0;
        long t[5] = {};
        double second = 0.0;
        if (!ParseInt(Field(line, 0, 2), 1, 32, &prn)) {
            return reader.Fail(error, "bad satellite number");
        }
        for (size_t i = 0; i < 5; ++i) {
            static constexpr long kLow[5] = {0, 1, 1, 0, 0};
            static constexpr long kHigh[5] = {99, 12, 31, 23, 59};
            // Each field is three columns wide and includes its leading blank, from column 2 for
            // the year to column 14 for the minute.
            if (!ParseInt(Field(line, 2 + 3 * i, 3), kLow[i], kHigh[i], &t[i])) {
                return reader.Fail(error, "bad clock epoch");
            }
        }
        if (!ParseNumber(Field(line, 17, 5), false, &second) ||
            !ParseNumber(Field(line, 22, 19), false, &e.af0) ||
            !ParseNumber(Field(line, 41, 19), false, &e.af1) ||
            !ParseNumber(Field(line, 60, 19), false, &e.af2)) {
            return reader.Fail(error, "bad clock line");
        }
        // Needed only as an output of the call: the stored week comes from the orbit lines, and
        // the clock epoch supplies just its seconds of week.
        uint32_t tocWeek = 0;
        if (!RinexGpsTime(static_cast<int>(t[0]), static_cast<int>(t[1]), static_cast<int>(t[2]),
                          static_cast<int>(t[3]), static_cast<int>(t[4]), second, &tocWeek,
                          &e.toc)) {
            return reader.Fail(error, "bad clock epoch");
        }
        double orbit[7][4] = {};
        for (int row = 0; row < 7; ++row) {
            if (!reader.Next(&line)) {
                return reader.Fail(error, "ephemeris cut short");
            }
            if (line.size() > kMaxLineLength) {
                return reader.Fail(error, "line too long");
            }
            for (size_t k = 0; k < 4; ++k) {
                // The last line may carry only the transmission time and
                // the fit interval.
                const bool optional = row == 6 && k >= 1;
                // Numbers start at columns 3, 22, 41 and 60. A blank optional field becomes 0, so
                // a fitHours of 0 can mean that the file gave none.
                if (!ParseNumber(Field(line, 3 + 19 * k, 19), optional, &orbit[row][k])) {
                    return reader.Fail(error, "bad orbit value");
                }
            }
        }
        e.prn = static_cast<uint8_t>(prn);
        e.iode = orbit[0][0];
        e.crs = orbit[0][1];
        e.deltaN = orbit[0][2];
        e.m0 = orbit[0][3];
        e.cuc = orbit[1][0];
        e.e = orbit[1][1];
        e.cus = orbit[1][2];
        e.sqrtA = orbit[1][3];
        e.toe = orbit[2][0];
        e.cic = orbit[2][1];
        e.omega0 = orbit[2][2];
        e.cis = orbit[2][3];
        e.i0 = orbit[3][0];
        e.crc = orbit[3][1];
        e.omega = orbit[3][2];
        e.omegaDot = orbit[3][3];
        e.idot = orbit[4][0];
        e.codesOnL2 = orbit[4][1];
        e.l2PFlag = orbit[4][3];
        e.accuracyM = orbit[5][0];
        e.health = orbit[5][1];
        e.tgd = orbit[5][2];
        e.iodc = orbit[5][3];
        e.fitHours = orbit[6][1];
        // The week is checked before its cast, since converting a negative double to an unsigned
        // type is undefined. The other limits demand a closed orbit (eccentricity from 0 to below
        // 1) and a toe within one week.
        if (orbit[4][2] < 0.0 || orbit[4][2] > 9999.0 || e.sqrtA <= 0.0 || e.e < 0.0 ||
            e.e >= 1.0 || e.toe < 0.0 || e.toe >= 604800.0) {
            return reader.Fail(error, "orbit value out of range");
        }
        e.week = static_cast<uint32_t>(orbit[4][2]);
        out->ephs.push_back(e);
    }
    if (out->ephs.empty()) {
        return reader.Fail(error, "no ephemerides");
    }
    return true;
}

// Takes the central difference of the phase around each epoch, so the first and last epochs get
// nothing. If the phase rises from 1000 to 61000 cycles over 60 s, the Doppler is -60000 / 60 =
// -1000 Hz.
size_t DopplerFromCarrier(RinexObsFile* obs, double maxSpanS) {
    const auto find = [](const RinexEpoch& epoch, uint8_t prn) -> const RinexSatObs* {
        for (const RinexSatObs& sat : epoch.sats) {
            if (sat.prn == prn) {
                return &sat;
            }
        }
        return nullptr;
    };
    // One running time scale, so that a span across the end of a week comes out right: 604785 s in
    // one week to 15 s in the next is 30 s.
    const auto seconds = [](const RinexEpoch& e) { return e.gpsWeek * 604800.0 + e.towS; };
    // Made from the phases as read, before any epoch gains its Doppler.
    std::vector<std::vector<double>> made(obs->epochs.size());
    size_t count = 0;
    for (size_t i = 1; i + 1 < obs->epochs.size(); ++i) {
        const RinexEpoch& before = obs->epochs[i - 1];
        const RinexEpoch& after = obs->epochs[i + 1];
        const double span = seconds(after) - seconds(before);
        made[i].assign(obs->epochs[i].sats.size(), 0.0);
        // Repeated or backward times would divide by zero or turn the sign. A long span would
        // average the Doppler over too much motion.
        if (!(span > 0.0) || span > maxSpanS) {
            continue;
        }
        for (size_t k = 0; k < obs->epochs[i].sats.size(); ++k) {
            const RinexSatObs& sat = obs->epochs[i].sats[k];
            const RinexSatObs* a = find(before, sat.prn);
            const RinexSatObs* b = find(after, sat.prn);
            // A lost lock here or at the later epoch breaks the phase difference. The flag of the
            // earlier epoch does not matter, as it concerns the time before it. A measured D1 is
            // never replaced.
            if (sat.hasD1 || !sat.hasL1 || sat.l1LostLock || a == nullptr || !a->hasL1 ||
                b == nullptr || !b->hasL1 || b->l1LostLock) {
                continue;
            }
            // The phase grows with the range: the Doppler is its fall rate.
            made[i][k] = -(b->l1Cycles - a->l1Cycles) / span;
            ++count;
        }
    }
    for (size_t i = 1; i + 1 < obs->epochs.size(); ++i) {
        for (size_t k = 0; k < made[i].size(); ++k) {
            // Entries left at 0.0 had no Doppler made, so their satellites stay as they were read.
            if (made[i][k] != 0.0) {
                obs->epochs[i].sats[k].d1Hz = made[i][k];
                obs->epochs[i].sats[k].hasD1 = true;
            }
        }
    }
    return count;
}

}  // namespace testsupport
