/*
 * Turns engine data into text sentences of two kinds: the standard NMEA run, produced one sentence
 * a call, and single $PLXOR sentences. Step walks the standard run through GGA, RMC, GSA and GSV
 * and keeps its place in members, so one run must see the same report throughout. SetUtcField has
 * to come first, since several sentences print the time text it stores. Apart from BuildSpa, the
 * builders write through LxPeNmeaWriter, which holds back room for the checksum tail, and close
 * with Finish, which appends it.
 */
#include "engine/requests/LxPeNmeaGen.h"

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "engine/frame/LxStrFormat.h"
#include "engine/frame/LxUtils.h"

namespace {

constexpr const char* kModule = "lxposeng/req_mgr/lxpe_nmeagen";
constexpr int kMaxListSvs = LxPeFixReport::kMaxSvs;
constexpr int kSvsPerGsvPage = 4;
constexpr int kGsaFields = 12;
constexpr int kGsvGroups = 3;
constexpr int kGsaGroups = 4;
// Indexed by the group number that GsvGroupOf returns; the counters and page counts in GsvStep use
// the same order, so a new group has to be added in all of them.
constexpr const char* kGsvTalkers[kGsvGroups] = {"GP", "GL", "QZ"};
// Groups 0 and 1 list the same GPS and SBAS satellites, once under GP and once under GN; group 2
// adds GLONASS under GN. The order must match kGroupConstellations in GsaStep and the cases of
// GsaGroupEnabled.
constexpr const char* kGsaTalkers[kGsaGroups] = {"GP", "GN", "GN", "QZ"};
// Indexed by constellation value: the highest satellite number that GSA looks for in a used mask.
// Mask bits above it are ignored.
constexpr uint8_t kMaxSvNumber[LxPeFixReport::kConstellations] = {32, 19, 24, 5};
constexpr const char kHexDigits[] = "0123456789ABCDEF";

void AssertAt(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

// The number of entries of svs that may be read. The report's count is signed and serves as a loop
// bound, so a negative one becomes 0 and one above the array size is held to that size.
int ListCount(const LxPeFixReport& report) {
    if (report.svCount < 0) {
        return 0;
    }
    return report.svCount > kMaxListSvs ? kMaxListSvs : report.svCount;
}

// SBAS shares the GPS group. The -1 for an unknown constellation must never be used as an index:
// the counting loop in GsvStep avoids that by skipping satellites whose NMEA number is 0, which is
// what NmeaSvNumber returns for the same constellations.
int GsvGroupOf(uint8_t constellation) {
    switch (constellation) {
        case LX_PE_GNSS_GPS:
        case LX_PE_GNSS_SBAS:
            return 0;
        case LX_PE_GNSS_GLONASS:
            return 1;
        case LX_PE_GNSS_QZSS:
            return 2;
        default:
            return -1;
    }
}

// Degrees as whole degrees, whole minutes and millionths of a minute, all
// truncated toward zero.
struct DegreesMinutes {
    int32_t degrees;
    int32_t minutes;
    int32_t microMinutes;
};

// Works on the magnitude, so the caller has to print the hemisphere from the sign. Truncating at
// every stage keeps the minutes below 60 and the fraction below 1000000, so no carry is ever
// needed. For example 48.515625 gives 48, 30 and 937500, written as 4830.937500.
DegreesMinutes SplitDegrees(double value) {
    const double magnitude = std::fabs(value);
    const double d = std::trunc(magnitude);
    const double f = (magnitude - d) * 60.0;
    const double m = std::trunc(f);
    const double u = std::trunc((f - m) * 1000000.0);
    return {static_cast<int32_t>(d), static_cast<int32_t>(m), static_cast<int32_t>(u)};
}

// One coordinate as "%0<w>ld%02ld.%06ld" writes it, w being the width of the
// whole degrees.
void PutDegrees(LxPeNmeaWriter& w, const DegreesMinutes& v, int degreeWidth) {
    w.Int(v.degrees, degreeWidth);
    w.Int(v.minutes, 2);
    w.Char('.');
    w.Int(v.microMinutes, 6);
}

// Latitude and longitude with their hemispheres, each field followed by its
// comma, as GGA and RMC carry them.
void PutLatLon(LxPeNmeaWriter& w, double latitudeDeg, double longitudeDeg) {
    PutDegrees(w, SplitDegrees(latitudeDeg), 2);
    w.Char(',');
    // The digits come from the magnitude, so this letter is the only trace of the sign. Exactly
    // 0.0 counts as north here and as east below.
    w.Char(latitudeDeg >= 0.0 ? 'N' : 'S');
    w.Char(',');
    PutDegrees(w, SplitDegrees(longitudeDeg), 3);
    w.Char(',');
    w.Char(longitudeDeg >= 0.0 ? 'E' : 'W');
    w.Char(',');
}

// A number below 1000 as "%0<width>d" writes it (width at most 3), at
// entry[at]; returns the length after it.
uint32_t PutSmallDecimal(char* entry, uint32_t at, uint32_t value, uint32_t width) {
    const uint32_t digits = value >= 100 ? 3u : value >= 10 ? 2u : 1u;
    // The width is a minimum, not a limit: 7 with width 2 takes two places, 123 with width 2 takes
    // three.
    const uint32_t count = digits > width ? digits : width;
    char* p = entry + at + count;
    // Division yields the lowest digit first, so the digits are laid down from the end backwards;
    // 7 with width 2 writes '7', then '0', giving 07. No terminator follows, and the caller must
    // have room for the digits.
    for (uint32_t i = 0; i < count; ++i) {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + count;
}

// A fix that is valid but flagged as withheld counts as no position, so GGA and RMC leave their
// coordinates empty. GSA does not ask here: its mode digit follows fixValid alone.
bool HasPosition(const LxPeFixReport& report) {
    return report.fixValid != 0 && (report.fixFlags & LX_PE_FIX_FLAG_WITHHELD) == 0;
}

// Both values give quality 7 in GGA and mode M in RMC, whatever number of satellites was used.
bool IsManualFixType(uint32_t fixType) {
    return fixType == 4 || fixType == 7;
}

}  // namespace

// The buffer is terminated at once, so a step that ends without writing, such as GSV without
// pages, leaves an empty string and not the previous sentence.
LxPeNmeaWriter::LxPeNmeaWriter(char* buffer, uint32_t size) : buffer_(buffer), size_(size) {
    if (buffer_ != nullptr && size_ > 0) {
        buffer_[0] = '\0';
    }
}

// The printf-style way in, for sentences whose format is parsed at run time. It keeps the same
// limit as Room, and cut_ stays set once any piece was shortened, so Finish can report it at the
// end.
void LxPeNmeaWriter::Append(const char* format, ...) {
    // Compared as a sum because the sizes are unsigned: subtracting first would wrap to a huge
    // room when the buffer is smaller than the tail or already full.
    if (buffer_ == nullptr || size_ <= LxPeNmeaGen::kTailRoom + length_) {
        cut_ = true;
        return;
    }
    const uint32_t room = size_ - LxPeNmeaGen::kTailRoom - length_;
    va_list args;
    va_start(args, format);
    bool cut = false;
    const int written = lxutl_vformatCut(buffer_ + length_, room, format, args, &cut);
    va_end(args);
    // Only a positive count moves the end of the text; an error or an empty result leaves length_
    // where it was.
    if (written > 0) {
        length_ += static_cast<uint32_t>(written);
    }
    cut_ = cut_ || cut;
}

// Bytes open for text and its terminator in front of the reserved tail. A result of 0 also marks
// the sentence as cut, so a piece that is dropped whole is still reported by Finish.
uint32_t LxPeNmeaWriter::Room() {
    if (buffer_ == nullptr || size_ <= LxPeNmeaGen::kTailRoom + length_) {
        cut_ = true;
        return 0;
    }
    return size_ - LxPeNmeaGen::kTailRoom - length_;
}

void LxPeNmeaWriter::CutText(const char* text, uint32_t length) {
    const uint32_t room = Room();
    if (room == 0) {
        return;
    }
    // One byte of the room belongs to the terminator: a room of 5 takes at most 4 characters. What
    // does not fit is dropped and the front part kept, so the text stays a prefix of the full
    // sentence.
    if (length > room - 1) {
        length = room - 1;
        cut_ = true;
    }
    std::memcpy(buffer_ + length_, text, length);
    length_ += length;
    buffer_[length_] = '\0';
}

// The formatter gets the room as its limit and reports a shortened number through its own flag,
// which is merged into cut_ and never clears it. The value is passed as 32 bits, and the
// conversion character says how to read them.
void LxPeNmeaWriter::Integer(char conversion, uint32_t value, int width) {
    const uint32_t room = Room();
    if (room == 0) {
        return;
    }
    bool cut = false;
    const int written =
        lxutl_formatInteger(buffer_ + length_, room, conversion, value, width, &cut);
    length_ += static_cast<uint32_t>(written);
    cut_ = cut_ || cut;
}

void LxPeNmeaWriter::Fixed(double value, int precision, int width) {
    const uint32_t room = Room();
    if (room == 0) {
        return;
    }
    bool cut = false;
    const int written = lxutl_formatFixed(buffer_ + length_, room, value, precision, width, &cut);
    length_ += static_cast<uint32_t>(written);
    cut_ = cut_ || cut;
}

// Closes a sentence and must be the last call on a writer. The module and line name the builder in
// the assert. A sentence that was cut still gets a checksum, which matches the shortened text, so
// a receiver accepts it as well formed; the assert is the only sign of the loss.
void LxPeNmeaWriter::Finish(const char* module, int line) {
    if (buffer_ == nullptr || size_ == 0) {
        LxUtils::Assert(LxUtils::Instance(), module, line);
        return;
    }
    // A buffer too small for the checksum tail keeps the cut text only; the
    // sentence is never written past the buffer.
    if (length_ + LxPeNmeaGen::kTailRoom > size_) {
        buffer_[length_ < size_ ? length_ : size_ - 1] = '\0';
        LxUtils::Assert(LxUtils::Instance(), module, line);
        return;
    }
    // AppendChecksum finds the end with strlen, so the text must be terminated exactly at length_
    // up to here. It writes no terminator of its own, hence the next line.
    length_ += LxPeNmeaGen::AppendChecksum(buffer_);
    buffer_[length_] = '\0';
    // The text ran into the room kept for the tail: the sentence is cut.
    if (cut_) {
        LxUtils::Assert(LxUtils::Instance(), module, line);
    }
}

// The time text starts empty, so sentences built before the first SetUtcField carry an empty time
// field.
LxPeNmeaGen::LxPeNmeaGen(const LxSettings* settings)
    : sentenceBit_(kGga),
      gsvPage_(0),
      glonassCount_(0),
      gpsSbasCount_(0),
      qzssCount_(0),
      gsaGroup_(0),
      done_(0),
      utcText_{},
      utcLength_(0),
      settings_(settings) {}

// Rewinds to GGA and to the first GSA group and GSV page. The time text stays, so a new report
// needs SetUtcField as well. The satellite counts need no clearing, because GsvStep counts afresh
// at page 0.
void LxPeNmeaGen::Reset() {
    sentenceBit_ = kGga;
    gsvPage_ = 0;
    gsaGroup_ = 0;
    done_ = 0;
}

bool LxPeNmeaGen::IsEnabled(uint8_t constellation) const {
    // Without settings no constellation is enabled: GSV then has no pages, and GSA ends after its
    // first group, which GsaStep writes without asking.
    if (settings_ == nullptr) {
        return false;
    }
    switch (constellation) {
        case LX_PE_GNSS_GPS:
            return settings_->HasGps() != 0;
        case LX_PE_GNSS_SBAS:
            return settings_->HasSbas() != 0;
        case LX_PE_GNSS_GLONASS:
            return settings_->HasGlonass() != 0;
        case LX_PE_GNSS_QZSS:
            return settings_->HasQzss() != 0;
        default:
            return false;
    }
}

// One enabled constellation is enough to open a shared group. The test is for the group as a
// whole, so with only GPS enabled, SBAS satellites of the report are still counted and listed.
bool LxPeNmeaGen::GsvGroupEnabled(int group) const {
    switch (group) {
        case 0:
            return IsEnabled(LX_PE_GNSS_GPS) || IsEnabled(LX_PE_GNSS_SBAS);
        case 1:
            return IsEnabled(LX_PE_GNSS_GLONASS);
        case 2:
            return IsEnabled(LX_PE_GNSS_QZSS);
        default:
            return false;
    }
}

// GsaStep asks only about groups 1 to 3, as it moves on from group 0 before the first test.
bool LxPeNmeaGen::GsaGroupEnabled(int group) const {
    switch (group) {
        case 0:
        case 1:
            return IsEnabled(LX_PE_GNSS_GPS) || IsEnabled(LX_PE_GNSS_SBAS);
        case 2:
            return IsEnabled(LX_PE_GNSS_GLONASS);
        case 3:
            return IsEnabled(LX_PE_GNSS_QZSS);
        default:
            return false;
    }
}

// Maps a number within its constellation to the one NMEA prints: SBAS 1 becomes 33, GLONASS 5
// becomes 69, GPS and QZSS stay as they are. A result of 0 means there is nothing to list, and
// GsvStep skips such a satellite both when counting and when writing.
uint8_t LxPeNmeaGen::NmeaSvNumber(uint8_t constellation, uint8_t number) {
    switch (constellation) {
        case LX_PE_GNSS_GPS:
        case LX_PE_GNSS_QZSS:
            return number;
        case LX_PE_GNSS_SBAS:
            return static_cast<uint8_t>(number + 32);
        case LX_PE_GNSS_GLONASS:
            return static_cast<uint8_t>(number + 64);
        default:
            AssertAt(__LINE__);
            return 0;
    }
}

// Stores the time as hhmmss.cc for the sentences that follow. Milliseconds are rounded to
// hundredths, so 12:34:59.996 gives 100 hundredths and carries through seconds and minutes to
// 123500.00, while .994 stays .99. A leap second given as second 60 comes out as second 00 of the
// next minute.
void LxPeNmeaGen::SetUtcField(const LxPeFixReport& report) {
    int cs = (report.utc.millisecond + 5) / 10;
    int s = report.utc.second;
    int m = report.utc.minute;
    int h = report.utc.hour;
    // Carry the rounded centiseconds upward; the date is never rolled
    // forward here, so a carry past midnight shows the last instant of the day.
    if (cs >= 100) {
        cs -= 100;
        s += 1;
    }
    if (s >= 60) {
        s -= 60;
        m += 1;
    }
    if (m >= 60) {
        m -= 60;
        h += 1;
    }
    if (h >= 24) {
        utcLength_ = static_cast<uint32_t>(lxutl_snprintf(utcText_, sizeof(utcText_), "235959.99"));
        return;
    }
    // As "%02d%02d%02d.%02d" writes it, without the format parsed each fix.
    const int32_t fields[4] = {h, m, s, cs};
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == 3 && length + 1 < sizeof(utcText_)) {
            utcText_[length++] = '.';
        }
        // The bound keeps a byte for the terminator after the two digits.
        if (fields[i] >= 0 && fields[i] <= 99 && length + 2 < sizeof(utcText_)) {
            // The usual field: its two digits at once.
            utcText_[length++] = static_cast<char>('0' + fields[i] / 10);
            utcText_[length++] = static_cast<char>('0' + fields[i] % 10);
            continue;
        }
        // Reached for a field outside 0 to 99 or when space runs short. The formatter is bounded
        // by what is left of utcText_, and the null flag means that a cut is not reported.
        length += static_cast<uint32_t>(
            lxutl_formatInteger(utcText_ + length, sizeof(utcText_) - length, 'd',
                                static_cast<uint32_t>(fields[i]), 2, nullptr));
    }
    utcText_[length] = '\0';
    utcLength_ = length;
}

// XORs the characters after the leading '$' and appends '*', two hex digits, CR and LF. The
// sentence must be terminated and have at least five free bytes from its terminator on; the new
// end is left unterminated. For "$AB" the sum is 0x41 ^ 0x42 = 0x03, so "*03" is appended.
uint32_t LxPeNmeaGen::AppendChecksum(char* sentence) {
    const size_t length = std::strlen(sentence);
    // Eight bytes a step, folded at the end: XOR keeps every byte's lane.
    uint64_t lanes = 0;
    // The '$' is not part of the sum. An empty text starts at 0, so neither loop runs and the sum
    // is 00.
    size_t i = length > 0 ? 1 : 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        // Copied rather than read through a cast pointer, because the text from the second
        // character on is usually not aligned for a 64-bit read.
        std::memcpy(&word, sentence + i, sizeof(word));
        lanes ^= word;
    }
    // The last one to seven characters go into the lowest byte lane, which is as good as any other
    // since all lanes are folded together.
    for (; i < length; ++i) {
        lanes ^= static_cast<uint8_t>(sentence[i]);
    }
    // Each step folds the upper half onto the lower, from 64 to 32, 16 and 8 bits, until the
    // lowest byte is the XOR of all eight lanes. Byte order therefore does not matter.
    lanes ^= lanes >> 32;
    lanes ^= lanes >> 16;
    lanes ^= lanes >> 8;
    const auto checksum = static_cast<uint8_t>(lanes);
    char* end = sentence + length;
    end[0] = '*';
    end[1] = kHexDigits[checksum >> 4];
    end[2] = kHexDigits[checksum & 0xF];
    end[3] = '\r';
    end[4] = '\n';
    return 5;
}

// Returns the type bit of the sentence this step belongs to, also when a GSV step had no page to
// write and left the buffer empty.
uint32_t LxPeNmeaGen::NextStandardSentence(const LxPeFixReport& report, char* buffer,
                                           uint32_t size) {
    return Step(report, buffer, size, true);
}

// Moves the sequence on exactly as writing would, but formats nothing. Writing and skipping can be
// mixed freely within one run, since both go through Step.
uint32_t LxPeNmeaGen::SkipStandardSentence(const LxPeFixReport& report) {
    return Step(report, nullptr, 0, false);
}

// One step of the run. sentenceBit_ holds a single bit, and doubling it moves on to the next type,
// so the values of the type constants must follow the order of these tests. GGA and RMC take one
// step each; GSA and GSV keep their bit until their own step reports that the last group or page
// is done.
uint32_t LxPeNmeaGen::Step(const LxPeFixReport& report, char* buffer, uint32_t size, bool write) {
    uint32_t type = 0;
    if ((sentenceBit_ & kGga) != 0) {
        if (write) {
            BuildGga(report, buffer, size);
        }
        sentenceBit_ *= 2;
        type = kGga;
    } else if ((sentenceBit_ & kRmc) != 0) {
        if (write) {
            BuildRmc(report, buffer, size);
        }
        sentenceBit_ *= 2;
        type = kRmc;
    } else if ((sentenceBit_ & kGsa) != 0) {
        // Both branches end in GsaStep; the null writer makes it advance the group without
        // producing text. GSV below works the same way.
        const int finished = write ? BuildGsa(report, buffer, size) : GsaStep(report, nullptr);
        if (finished != 0) {
            sentenceBit_ *= 2;
        }
        type = kGsa;
    } else if ((sentenceBit_ & kGsv) != 0) {
        const int finished = write ? BuildGsv(report, buffer, size) : GsvStep(report, nullptr);
        if (finished != 0) {
            sentenceBit_ *= 2;
        }
        type = kGsv;
    } else {
        sentenceBit_ *= 2;
    }
    // The run is over once the bit has been doubled out of the lowest four. Further calls then
    // write nothing, return 0 and leave done_ set.
    done_ = (sentenceBit_ & 15u) == 0 ? 1 : 0;
    return type;
}

// GGA and RMC print the same coordinates, so the text is formatted once and kept, including its
// trailing comma. A positionLength_ of 0 marks the kept text as unusable. Comparing bits and not
// values also lets a NaN match itself, where == would not.
void LxPeNmeaGen::PutPosition(LxPeNmeaWriter& w, double latitudeDeg, double longitudeDeg) {
    // The same bits give the same text; any other value is written anew.
    if (positionLength_ == 0 || std::memcmp(&latitudeDeg, &positionLat_, sizeof(double)) != 0 ||
        std::memcmp(&longitudeDeg, &positionLon_, sizeof(double)) != 0) {
        // Cleared before the text is overwritten, so that a failed attempt cannot leave the old
        // coordinates paired with new characters.
        positionLength_ = 0;
        // This writer holds back its tail room too, although Finish is never called on it, so
        // positionText_ must be larger than the longest text by that much or the text is never
        // kept.
        LxPeNmeaWriter text(positionText_, sizeof(positionText_));
        PutLatLon(text, latitudeDeg, longitudeDeg);
        if (!text.IsCut()) {
            positionLat_ = latitudeDeg;
            positionLon_ = longitudeDeg;
            positionLength_ = text.Length();
        }
    }
    if (positionLength_ != 0 && w.Fits(positionLength_)) {
        w.Text(positionText_, positionLength_);
    } else {
        // Near the buffer's end the pieces are cut one by one, as before.
        PutLatLon(w, latitudeDeg, longitudeDeg);
    }
}

void LxPeNmeaGen::BuildGga(const LxPeFixReport& report, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    // The dilution field of GGA is derived from the accuracy estimate, not from the report's hdop,
    // which GSA prints: 12 m gives 1.2. The two sentences can therefore disagree.
    const double hdopField = report.estimatedAccuracyM / 10.0;
    w.Literal("$GPGGA,");
    w.Text(utcText_, utcLength_);
    w.Char(',');
    if (!HasPosition(report)) {
        // Four empty fields for the coordinates and hemispheres, then quality 0. The satellite
        // count and the dilution field are still filled in.
        w.Literal(",,,,0,");
        w.Int(report.svsUsed, 2);
        w.Char(',');
        w.Fixed(hdopField, 1);
        w.Literal(",,M,,M,,");
        w.Finish(kModule, __LINE__);
        return;
    }
    // Quality 6 stands when no satellite was used. The manual types are tested first, so they win
    // even over a fix with satellites.
    int quality = 6;
    if (IsManualFixType(report.fixType)) {
        quality = 7;
    } else if (report.svsUsed > 0) {
        quality = 1;
    }
    PutPosition(w, report.latitudeDeg, report.longitudeDeg);
    w.Int(quality);
    w.Char(',');
    w.Int(report.svsUsed, 2);
    w.Char(',');
    w.Fixed(hdopField, 1);
    w.Char(',');
    w.Fixed(report.seaLevelAltitudeM, 1);
    w.Literal(",M,");
    w.Fixed(static_cast<double>(report.geoidSeparationM), 1);
    w.Literal(",M,,");
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildRmc(const LxPeFixReport& report, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    const int day = report.utc.day;
    const int month = report.utc.month;
    const int year = report.utc.year % 100;
    const bool manual = IsManualFixType(report.fixType);
    // Shared by both forms of RMC. The three commas close the date and leave the two magnetic
    // variation fields empty, so the mode letter must follow directly.
    auto putDate = [&w, day, month, year]() {
        w.Int(day, 2);
        w.Int(month, 2);
        w.Int(year, 2);
        w.Literal(",,,");
    };
    w.Literal("$GPRMC,");
    w.Text(utcText_, utcLength_);
    w.Char(',');
    if (!HasPosition(report)) {
        // The status V, then six empty fields: latitude, longitude, their hemispheres, speed and
        // course.
        w.Literal("V,,,,,,,");
        putDate();
        w.Char(manual ? 'M' : 'N');
        w.Finish(kModule, __LINE__);
        return;
    }
    w.Literal("A,");
    PutPosition(w, report.latitudeDeg, report.longitudeDeg);
    // An invalid speed or course leaves its field empty, but its comma is written all the same, or
    // every later field would shift.
    if (report.speedValid != 0) {
        w.Fixed(report.speedKnots, 1, 5);
    }
    w.Char(',');
    if (report.courseValid != 0) {
        w.Fixed(report.courseDeg, 1, 5);
    }
    w.Char(',');
    // E stands for a position reached without any satellite; the manual types override both
    // letters.
    char mode = report.svsUsed >= 1 ? 'A' : 'E';
    if (manual) {
        mode = 'M';
    }
    putDate();
    w.Char(mode);
    w.Finish(kModule, __LINE__);
}

int LxPeNmeaGen::BuildGsv(const LxPeFixReport& report, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    return GsvStep(report, &w);
}

// Writes one GSV page, or only advances when w is null, and returns 1 after the last page.
// gsvPage_ runs through the pages of all groups in a row. The counts are taken once at page 0 and
// kept in members, so a report that changes between pages would no longer match them.
int LxPeNmeaGen::GsvStep(const LxPeFixReport& report, LxPeNmeaWriter* w) {
    const int listCount = ListCount(report);
    if (gsvPage_ == 0) {
        gpsSbasCount_ = 0;
        glonassCount_ = 0;
        qzssCount_ = 0;
        int32_t* counters[kGsvGroups] = {&gpsSbasCount_, &glonassCount_, &qzssCount_};
        for (int i = 0; i < listCount; ++i) {
            const LxPeFixSv& sv = report.svs[i];
            if (NmeaSvNumber(sv.constellation, sv.svNumber) == 0) {
                continue;
            }
            ++*counters[GsvGroupOf(sv.constellation)];
        }
    }
    const int32_t counts[kGsvGroups] = {gpsSbasCount_, glonassCount_, qzssCount_};
    int32_t pages[kGsvGroups] = {};
    int32_t total = 0;
    for (int g = 0; g < kGsvGroups; ++g) {
        // Rounded up: 9 satellites need (9 + 3) / 4 = 3 pages, none needs 0. A disabled group is
        // counted but gets no pages.
        pages[g] = GsvGroupEnabled(g) ? (counts[g] + kSvsPerGsvPage - 1) / kSvsPerGsvPage : 0;
        total += pages[g];
    }
    // No group has a page: the step finishes at once and leaves the buffer as the writer's
    // constructor made it, an empty string.
    if (gsvPage_ >= total) {
        gsvPage_ = 0;
        return 1;
    }
    if (w != nullptr) {
        int group = 0;
        int32_t before = 0;
        // Finds the group that the running page falls in. With pages {3, 2, 0} and gsvPage_ 3, the
        // first group is passed, before becomes 3, and this is page 1 of the second group. Groups
        // without pages are stepped over.
        while (group < kGsvGroups - 1 && gsvPage_ >= before + pages[group]) {
            before += pages[group];
            ++group;
        }
        const int32_t pageNumber = gsvPage_ - before + 1;
        w->Char('$');
        w->Text(kGsvTalkers[group], 2);
        w->Literal("GSV,");
        w->Int(pages[group], 1);
        w->Char(',');
        w->Int(pageNumber, 1);
        w->Char(',');
        w->Int(counts[group], 2);
        // Satellites of this group that earlier pages have shown; page 2 passes over the first 4.
        // The tests below must select the same satellites as the counting loop, or the pages would
        // repeat or lose some.
        int toSkip = (pageNumber - 1) * kSvsPerGsvPage;
        int written = 0;
        for (int i = 0; i < listCount && written < kSvsPerGsvPage; ++i) {
            const LxPeFixSv& sv = report.svs[i];
            if (sv.constellation > LX_PE_GNSS_QZSS || GsvGroupOf(sv.constellation) != group) {
                continue;
            }
            const uint8_t number = NmeaSvNumber(sv.constellation, sv.svNumber);
            if (number == 0) {
                continue;
            }
            if (toSkip > 0) {
                --toSkip;
                continue;
            }
            w->Char(',');
            w->Int(number, 2);
            w->Char(',');
            // Elevation and azimuth both 0 are taken as not known, and both fields stay empty. A
            // satellite with just one of them at 0 is printed in full.
            if (sv.elevationDeg != 0 || sv.azimuthDeg != 0) {
                w->Int(sv.elevationDeg, 2);
                w->Char(',');
                w->Int(sv.azimuthDeg, 3);
            } else {
                w->Char(',');
            }
            w->Char(',');
            // The signal field stays empty for a satellite in view that is not tracked.
            if (sv.tracked != 0) {
                w->Int(sv.snrDbHz, 2);
            }
            ++written;
        }
        w->Finish(kModule, __LINE__);
    }
    ++gsvPage_;
    // Pages remain, so Step keeps the GSV bit. After the last one the page goes back to 0, which
    // makes the next run count again.
    if (gsvPage_ < total) {
        return 0;
    }
    gsvPage_ = 0;
    return 1;
}

int LxPeNmeaGen::BuildGsa(const LxPeFixReport& report, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    return GsaStep(report, &w);
}

// Writes one GSA sentence, or only advances when w is null, then looks for the next enabled group
// and returns 1 when there is none. Group 0 is written whatever the settings say, so a run always
// has at least one GSA sentence.
int LxPeNmeaGen::GsaStep(const LxPeFixReport& report, LxPeNmeaWriter* w) {
    if (gsaGroup_ < 0 || gsaGroup_ >= kGsaGroups) {
        AssertAt(__LINE__);
        gsaGroup_ = 0;
        return 1;
    }
    if (w != nullptr) {
        static constexpr uint8_t kGroupConstellations[kGsaGroups][2] = {
            {LX_PE_GNSS_GPS, LX_PE_GNSS_SBAS},
            {LX_PE_GNSS_GPS, LX_PE_GNSS_SBAS},
            {LX_PE_GNSS_GLONASS, LX_PE_GNSS_GLONASS},
            {LX_PE_GNSS_QZSS, LX_PE_GNSS_QZSS},
        };
        static constexpr int kGroupConstellationCount[kGsaGroups] = {2, 2, 1, 1};
        w->Char('$');
        w->Text(kGsaTalkers[gsaGroup_], 2);
        w->Literal("GSA,A,");
        w->Char(report.fixValid == 0 ? '1' : '3');
        int listed = 0;
        for (int k = 0; k < kGroupConstellationCount[gsaGroup_]; ++k) {
            const uint8_t constellation = kGroupConstellations[gsaGroup_][k];
            // Only the used numbers are visited, lowest first.
            const uint8_t last = kMaxSvNumber[constellation];
            // A shift by 32 is undefined for a 32-bit value, hence the separate case for a full
            // mask. For a highest number of 5 the mask is (1 << 5) - 1 = 0x1F.
            uint32_t used =
                report.usedMasks[constellation] & (last >= 32 ? ~0u : (1u << last) - 1u);
            // used & (used - 1) clears the lowest set bit, so a mask of 0x15 visits 1, 3 and 5.
            // Bit 0 is satellite number 1.
            for (; used != 0; used &= used - 1) {
                const auto n = static_cast<uint8_t>(std::countr_zero(used) + 1);
                w->Char(',');
                w->Int(NmeaSvNumber(constellation, n), 2);
                ++listed;
            }
        }
        static constexpr char kEmptyFields[] = ",,,,,,,,,,,,";
        static_assert(sizeof(kEmptyFields) - 1 == kGsaFields);
        // Fills up to twelve satellite fields: with 9 listed, three commas follow. More than
        // twelve are all listed without filling, so the fields after them then move to the right.
        if (listed < kGsaFields) {
            w->Text(kEmptyFields, static_cast<uint32_t>(kGsaFields - listed));
        }
        // The report has no position dilution of its own, so it is combined from the two parts:
        // 0.9 and 1.2 give 1.5.
        const double pdop = std::sqrt(report.hdop * report.hdop + report.vdop * report.vdop);
        w->Char(',');
        w->Fixed(pdop, 1, 2);
        w->Char(',');
        w->Fixed(report.hdop, 1, 2);
        w->Char(',');
        w->Fixed(report.vdop, 1, 2);
        w->Finish(kModule, __LINE__);
    }

    ++gsaGroup_;
    // Disabled groups are passed over here and not in the next step, so that the return value
    // already tells Step whether another sentence follows.
    while (gsaGroup_ < kGsaGroups && !GsaGroupEnabled(gsaGroup_)) {
        ++gsaGroup_;
    }
    if (gsaGroup_ < kGsaGroups) {
        return 0;
    }
    gsaGroup_ = 0;
    return 1;
}

// ---- the engine's own $PLXOR sentences

namespace {

// Layout versions, printed as the first field after $PLXOR. Each belongs to one sentence type, so
// a receiver can tell its field layout.
constexpr int kFixVersion = 1;
constexpr int kGfcVersion = 1;
constexpr int kRidVersion = 0;
constexpr int kSioVersion = 1;
constexpr int kPfmVersion = 1;
constexpr int kFtsVersion = 3;
constexpr int kSvdVersion = 0;
constexpr int kStaVersion = 4;
constexpr int kLsqVersion = 0;
constexpr int kSatVersion = 1;
constexpr int kTvqVersion = 0;
constexpr int kFinVersion = 2;
constexpr int kNewVersion = 0;
constexpr int kPpsVersion = 0;
constexpr int kSpaVersion = 0;
constexpr int kCpuVersion = 0;
constexpr int kPwrVersion = 1;

// Engine version 6.19.6, build 156647.
constexpr int kEngineVersion[3] = {6, 19, 6};
constexpr int kEngineBuild = 156647;

// Indexed by constellation value, so the letters have to stay in the order of those values;
// BuildSat checks the range before it reads them.
constexpr const char kConstellationLetters[] = "GSRQ";
constexpr const char kDirectionLetters[] = "DIV";
constexpr int kDirections = 3;
constexpr const char* kFixStateTexts[] = {"D", "F", "S", "G", "SG"};
constexpr const char* kCntinStatusTexts[] = {"NU", "OK", "NI", "UD", "UC"};
constexpr uint32_t kCpuLabelChars = 79;
constexpr double kGpsCarrierHz = 1.57542e9;
constexpr double kGlonassCarrierHz = 1.602e9;
constexpr double kGlonassChannelStepHz = 562500.0;
// At or above this level FTS prints a tone's power alone; below it the frequency and its
// uncertainty are printed too.
constexpr double kCwWeakDbm = -118.5;

// 0 prints '-', 1 prints P and 2 prints F; a status beyond the table prints '-' as well.
char StatusChar(uint32_t status) {
    static constexpr char kLetters[] = {'-', 'P', 'F'};
    return status < sizeof(kLetters) ? kLetters[status] : '-';
}

// Engine SV ids put all constellations in one range: 1 to 32 GPS, 33 to 51 SBAS, 52 to 65 GLONASS,
// 66 to 70 QZSS.
bool IsSbasSvId(uint32_t svId) {
    return svId >= 33 && svId <= 51;
}

// These 14 ids stand for frequency channels, not satellite slots: id - 59 gives channels -7 to 6,
// as BuildSpa and BuildFts use them.
bool IsGlonassSvId(uint32_t svId) {
    return svId >= 52 && svId <= 65;
}

bool DirectionValid(int32_t index) {
    return index >= 0 && index < kDirections;
}

// The satellite number that SVD prints for an engine SV id.
int SvdNumber(uint16_t svId) {
    if (svId >= 1 && svId <= 32) {
        return svId;
    }
    if (IsSbasSvId(svId)) {
        return svId + 87;
    }
    if (svId >= 66 && svId <= 70) {
        return svId + 127;
    }
    return 255;
}

struct NewField {
    const char* name;
    int32_t value;
};

}  // namespace

void LxPeNmeaGen::BuildFix(uint32_t requestElapsedMs, uint32_t lmsElapsedMs, char* buffer,
                           uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    // Only the request's age gets the extra 10 ms: 1945 ms prints as 2.0 for the request but as
    // 1.9 for the second field.
    const float request = static_cast<float>(requestElapsedMs + 10) * 0.001f;
    const float lms = static_cast<float>(lmsElapsedMs) * 0.001f;
    w.Literal("$PLXOR,");
    w.Int(kFixVersion);
    w.Literal(",FIX,");
    w.Fixed(static_cast<double>(request), 1);
    w.Char(',');
    w.Fixed(static_cast<double>(lms), 1);
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildGfc(uint32_t elapsedMs, bool inside, double latitudeDeg, double longitudeDeg,
                           double radiusM, uint32_t eventCode, const uint16_t values[6],
                           char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    const double elapsed = (elapsedMs + 10.0) * 0.001;
    // Narrowed to single precision before formatting, so the last of the printed decimals reflect
    // a float, not the double that was passed in.
    const auto lat = static_cast<double>(static_cast<float>(latitudeDeg));
    const auto lon = static_cast<double>(static_cast<float>(longitudeDeg));
    const auto radius = static_cast<double>(static_cast<float>(radiusM));
    // The form for a crossing, with IN or OUT and the six values; values must point at six
    // entries. The other form has no such fields, and there code 1 prints ADD.
    if (eventCode == 0 && values != nullptr) {
        w.Append("$PLXOR,%d,GFC,%.1f,%s,%2.4f,%3.4f,%.1f,%hu,%hu,%hu,%hu,%hu,%hu", kGfcVersion,
                 elapsed, inside ? "IN" : "OUT", lat, lon, radius, values[0], values[1], values[2],
                 values[3], values[4], values[5]);
    } else {
        w.Append("$PLXOR,%d,GFC,%.1f,%s,%2.4f,%3.4f,%.1f", kGfcVersion, elapsed,
                 eventCode == 1 ? "ADD" : "DELETE", lat, lon, radius);
    }
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildRid(char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    const uint32_t model = settings_ != nullptr ? settings_->GetAsicModel() : 0;
    w.Append("$PLXOR,%d,RID,%lu,%d,%d,%d,%d", kRidVersion, model, kEngineVersion[0],
             kEngineVersion[1], kEngineVersion[2], kEngineBuild);
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildSio(const LxPePfmStats& s, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    w.Append(
        "$PLXOR,%d,SIO,TxERR,%d,RxERR,%d,TxCNT,%lu,RxCNT,%lu,DTMS,%lu,DTIN,%lu,%lu,DTOUT,%lu,%lu,"
        "HATMD,%ld",
        kSioVersion, s.TxErrors(), s.RxErrors(), s.TxCount(), s.RxCount(), s.DtMs(), s.DtInMax(),
        s.DtInSum(), s.DtOutMax(), s.DtOutSum(), s.Hatmd());
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildPfm(const LxPePfmStats& s, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    // Every status goes through StatusChar, so an unknown one shows as '-' and never as a stray
    // character. The clock value is scaled by a million before printing.
    w.Append("$PLXOR,%d,PFM,HAL,%c,%d,%d,%d,%d,RF,%c,%d,%.1f,%.0f,RTC,%.1f,%c,STO,%c,XEO,%c,SW,%c",
             kPfmVersion, StatusChar(s.HalStatus()), s.TxErrors(), s.RxErrors(),
             s.LowLatencyPercent(), s.HighLatencyPercent(), StatusChar(s.RfStatus()),
             s.StrongestSignalDbm(), static_cast<double>(s.WordErrorPercent()),
             static_cast<double>(s.OscStabilityPpb()), static_cast<double>(s.RtcValue()) * 1e6,
             StatusChar(s.RtcStatus()), StatusChar(s.StoStatus()), StatusChar(s.XeoStatus()),
             StatusChar(s.SwStatus()));
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildSvd(const uint16_t* svIds, const int16_t* values, int16_t count,
                           char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    // The count goes out before the pairs are known to fit. A long list is cut by the writer, and
    // the assert in Finish reports it.
    w.Append("$PLXOR,%d,SVD,%d", kSvdVersion, count);
    for (int16_t i = 0; i < count && svIds != nullptr && values != nullptr; ++i) {
        w.Append(",%02d,%d", SvdNumber(svIds[i]), values[i]);
    }
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildSta(const LxPeFixReport& r, uint32_t channelCount, char* buffer,
                           uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    const int count = ListCount(r);
    // The count of aided satellites without SBAS: each listed SBAS satellite that has ephemeris is
    // taken off again. The id test also keeps the index into ephAvailability within 32 to 50.
    int32_t k = static_cast<int32_t>(r.aidedSvCount);
    for (int i = 0; i < count; ++i) {
        const uint16_t svId = r.svs[i].svId;
        if (IsSbasSvId(svId) && r.ephAvailability[svId - 1] != 0) {
            --k;
        }
    }
    k = k < 0 ? 0 : k;
    const uint32_t svs = r.svCount > 10 ? static_cast<uint32_t>(r.svCount) : 10u;
    // Nine tenths of the satellites that could be tracked, at least 10 being assumed and the
    // channels setting the limit. With 12 satellites and 16 channels this is 12 * 9 / 10 = 10, so
    // E needs 10 aided satellites and 9 give e.
    const uint32_t expected = (svs < channelCount ? svs : channelCount) * 9 / 10;
    const char ephLetter = static_cast<int32_t>(expected) > k ? 'e' : 'E';
    const char* fixState = r.fixState < 5 ? kFixStateTexts[r.fixState] : "";
    // The fields of "$PLXOR,%d,STA,%s,%4.3f,%4.3f,%hd,%hu,%ld,%d,P,%s,L,%lu,C,%1d,
    // S,%04X,%ld,%hd,R,%04X,%c%c%c%c,%d,%lu," one by one; the widths of 4 and 1
    // never pad, three decimals and one digit being at least that long.
    w.Literal("$PLXOR,");
    w.Int(kStaVersion);
    w.Literal(",STA,");
    w.Text(utcText_, utcLength_);
    w.Char(',');
    // Milliseconds here and microseconds below are both printed in seconds.
    w.Fixed(r.timeOffsetMs * 0.001, 3);
    w.Char(',');
    w.Fixed(r.timeUncertaintyUs * 1e-6, 3);
    w.Char(',');
    w.Int(static_cast<int16_t>(r.oscOffsetPpb));
    w.Char(',');
    w.UInt(r.oscUncertaintyPpb);
    w.Char(',');
    w.Int(static_cast<int32_t>(std::trunc(r.estimatedAccuracyM)));
    w.Char(',');
    w.Int(static_cast<int32_t>(r.fixFlags & 0x3u));
    w.Literal(",P,");
    w.Text(fixState, static_cast<uint32_t>(std::strlen(fixState)));
    w.Literal(",L,");
    w.UInt((r.fixFlags >> 2) & 1u);
    w.Literal(",C,");
    w.Int(static_cast<int32_t>(r.confidence));
    w.Literal(",S,");
    w.Hex(r.tavoPosSrc, 4);
    w.Char(',');
    w.Int(static_cast<int32_t>(std::trunc(r.travelledDistanceM)));
    w.Char(',');
    w.Int(static_cast<int16_t>(r.timeSource));
    w.Literal(",R,");
    w.Hex(r.positionSourceWord, 4);
    w.Char(',');
    // Four letters, upper case when the item is there and lower case when it is not. The flags are
    // read from index 2 down to 0, with the ephemeris letter worked out above in third place.
    w.Char(r.assistanceFlags[2] != 0 ? 'T' : 't');
    w.Char(r.assistanceFlags[1] != 0 ? 'P' : 'p');
    w.Char(ephLetter);
    w.Char(r.assistanceFlags[0] != 0 ? 'F' : 'f');
    w.Char(',');
    w.Int(static_cast<int32_t>(r.aidedSvCount));
    w.Char(',');
    // Rounded to whole seconds: 12500 ms gives 13, 12499 ms gives 12.
    w.UInt((r.lms + 500) / 1000);
    w.Char(',');
    if (r.windowComplete != 0) {
        w.Literal("OSC,");
        w.UInt(r.firstWindowRangePpb);
        w.Char(',');
        w.Char(r.firstWindowStable != 0 ? 'P' : 'F');
        w.Char(',');
        w.UInt(r.windowRangePpb);
        w.Char(',');
        w.Char(r.windowStable != 0 ? 'P' : 'F');
    } else {
        // As many commas as the full form, so that the four fields are there but empty.
        w.Literal("OSC,,,,");
    }
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildLsq(const LxPeFixReport& r, char* buffer, uint32_t size) {
    const LxPeLsqBlock& b = r.lsq;
    // Without such a block the result is an empty string, without a checksum and without an
    // assert, so callers have to expect an empty text.
    if (!HasLsq(r)) {
        if (buffer != nullptr && size > 0) {
            buffer[0] = '\0';
        }
        return;
    }
    LxPeNmeaWriter w(buffer, size);
    w.Append("$PLXOR,%d,LSQ,%s,", kLsqVersion, utcText_);
    if (b.status == 0) {
        // Nine empty fields: coordinates with hemispheres, the two values of the first block and
        // the three of the second. The second block has its own status below, because it can be
        // missing while the position is there.
        w.Append(",,,,,,,,,");
    } else {
        const DegreesMinutes lat = SplitDegrees(b.latitudeDeg);
        const DegreesMinutes lon = SplitDegrees(b.longitudeDeg);
        w.Append("%02ld%02ld.%06ld,%c,", lat.degrees, lat.minutes, lat.microMinutes,
                 b.latitudeDeg < 0.0 ? 'S' : 'N');
        w.Append("%03ld%02ld.%06ld,%c,%.1f,%.1f,", lon.degrees, lon.minutes, lon.microMinutes,
                 b.longitudeDeg < 0.0 ? 'W' : 'E', static_cast<double>(b.values1[0]),
                 static_cast<double>(b.values1[1]));
        if (b.status2 == 0) {
            w.Append(",,,");
        } else {
            w.Append("%.1f,%.1f,%.1f,", static_cast<double>(b.values2[0]),
                     static_cast<double>(b.values2[1]), static_cast<double>(b.values2[2]));
        }
    }
    const struct {
        int8_t status;
        const float* values;
    } pairs[] = {{b.status4, b.values4}, {b.status5, b.values5}, {b.status3, b.values3}};
    // The blocks are printed in the order 4, 5, 3, as the table above lists them. A missing block
    // still leaves its two commas.
    for (const auto& p : pairs) {
        if (p.status != 0) {
            w.Append("%.1f,%.1f,", static_cast<double>(p.values[0]),
                     static_cast<double>(p.values[1]));
        } else {
            w.Append(",,");
        }
    }
    w.Append("%02d", b.count);
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildSat(const LxPeFixReport& r, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    w.Literal("$PLXOR,");
    w.Int(kSatVersion);
    w.Literal(",SAT");
    const int count = ListCount(r);
    for (int i = 0; i < count; ++i) {
        const LxPeFixSv& sv = r.svs[i];
        // -130 dBm becomes 44. A level that gives 0 or less is treated as no signal, and the
        // satellite is left out.
        const int cn0 = sv.currentLevelDbm + 174;
        if (cn0 <= 0) {
            continue;
        }
        // Tested before the constellation is used as an index into the masks and the letter table.
        if (sv.constellation > LX_PE_GNSS_QZSS) {
            AssertAt(__LINE__);
            continue;
        }
        // A number outside 1 to 32 has no bit in the masks. The satellite is still listed, with
        // the four mask flags at 0.
        const uint32_t bit = sv.svNumber >= 1 && sv.svNumber <= 32 ? 1u << (sv.svNumber - 1) : 0u;
        const uint8_t c = sv.constellation;
        // Four mask flags in the low digit and two ephemeris bits above them. Measured (1),
        // pseudorange used (4) and an ephemeris value of 1 (0x10) give 0x15, printed as 15. The
        // sum never exceeds 0x3F, so two hex digits are enough.
        uint32_t flags = 0;
        flags |= (r.measuredMasks[c] & bit) != 0 ? 0x1u : 0u;
        flags |= (r.fineTimeMasks[c] & bit) != 0 ? 0x2u : 0u;
        flags |= (r.usedPrMasks[c] & bit) != 0 ? 0x4u : 0u;
        flags |= (r.secondMasks[c] & bit) != 0 ? 0x8u : 0u;
        if (sv.svId >= 1 && sv.svId <= LxPeFixReport::kSvIds) {
            flags |= (r.ephAvailability[sv.svId - 1] & 0x3u) << 4;
        }
        // At most 14 characters for any number and flags: the entry is never
        // cut in its own buffer.
        char entry[32];
        uint32_t n = 0;
        if (cn0 < 1000) {
            // The usual entry, as the writer formats it, without a writer:
            // ",<letter>%02d,%03d,%X", the flags below 0x40.
            entry[n++] = ',';
            entry[n++] = kConstellationLetters[c];
            n = PutSmallDecimal(entry, n, sv.svNumber, 2);
            entry[n++] = ',';
            n = PutSmallDecimal(entry, n, static_cast<uint32_t>(cn0), 3);
            entry[n++] = ',';
            if (flags >= 16) {
                entry[n++] = kHexDigits[flags >> 4];
            }
            entry[n++] = kHexDigits[flags & 0xFu];
        } else {
            LxPeNmeaWriter e(entry, sizeof(entry));
            e.Char(',');
            e.Char(kConstellationLetters[c]);
            e.Int(sv.svNumber, 2);
            e.Char(',');
            e.Int(cn0, 3);
            e.Char(',');
            e.Hex(flags);
            n = e.Length();
        }
        // A full list of measured satellites is longer than the sentence:
        // those that fit are listed, and the sentence is never cut.
        if (w.Length() + n + kTailRoom + 1 > size) {
            break;
        }
        w.Text(entry, n);
    }
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildTvq(const LxPeFixReport& r, char* buffer, uint32_t size) {
    const LxPeQualityBlock& q = r.qualityBlock;
    // Each field group has its own validity bit. An invalid one still prints its label and commas,
    // so the sentence keeps the same number of fields in every case.
    auto valid = [&q](int bit) { return (q.validity & (1u << bit)) != 0; };
    LxPeNmeaWriter w(buffer, size);
    w.Append("$PLXOR,%d,TVQ,%s,", kTvqVersion, utcText_);
    // Bit 2 covers both the location result and the altitude; a valid result can still come
    // without an altitude.
    if (!valid(2)) {
        w.Append("L,,Al,,");
    } else if (q.altitudePresent != 0) {
        w.Append("L,%1d,Al,%d,", q.locationResult, q.altitudeM);
    } else {
        w.Append("L,%1d,Al,,", q.locationResult);
    }
    valid(4) ? w.Append("A,%d,", q.externalAltitudeM) : w.Append("A,,");
    // A direction index outside the letter table is shown as not valid.
    if (valid(5) && DirectionValid(q.headingDirection)) {
        w.Append("H,%d,%c,", q.headingDeg, kDirectionLetters[q.headingDirection]);
    } else {
        w.Append("H,,,");
    }
    valid(6) ? w.Append("M,%1d,", q.motionState) : w.Append("M,,");
    valid(7) ? w.Append("Ac,%1d,", q.accuracyResult) : w.Append("Ac,,");
    valid(8) ? w.Append("Gr,%1d,", q.groundResult) : w.Append("Gr,,");
    if (valid(9) && DirectionValid(q.speedDirection)) {
        w.Append("S,%.1f,%c,", static_cast<double>(q.alongTrackSpeed),
                 kDirectionLetters[q.speedDirection]);
    } else {
        w.Append("S,,,");
    }
    if (valid(10) && DirectionValid(q.verticalDirection)) {
        w.Append("Sx,%.1f,%c,", static_cast<double>(q.verticalValue),
                 kDirectionLetters[q.verticalDirection]);
    } else {
        w.Append("Sx,,,");
    }
    valid(12) ? w.Append("T,%1d,", q.sensorType18) : w.Append("T,,");
    valid(13) ? w.Append("Tr,%d,", q.attitudeDeg) : w.Append("Tr,,");
    valid(14) ? w.Append("Mn,%1d", q.sensorType19) : w.Append("Mn,");
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildFin(uint32_t kind, uint16_t handlerId, uint32_t fixesReported,
                           uint32_t bestClassFixes, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    // With no fixes reported there is no share to work out, and the division below would be by
    // zero, so both fields stay empty.
    if (fixesReported == 0) {
        w.Append("$PLXOR,%d,FIN,%d,%hu,,", kFinVersion, kind, handlerId);
    } else {
        // Multiplied as float, so a large count cannot overflow. 2 of 3 fixes give 66.67, and
        // adding 0.5 before truncating prints 67.
        const float share =
            static_cast<float>(bestClassFixes) * 100.0f / static_cast<float>(fixesReported);
        const auto percent = static_cast<uint16_t>(std::trunc(share + 0.5f));
        w.Append("$PLXOR,%d,FIN,%d,%hu,%lu,%hu", kFinVersion, kind, handlerId, fixesReported,
                 percent);
    }
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildNew(const LxRequest& q, uint16_t handlerId, char* buffer, uint32_t size) {
    const char* kindName = "UNKNOWN";
    // Six entries match the frequency scan, the kind with the most fields. add does not check the
    // limit, so a kind with more fields needs a larger array.
    NewField fields[6] = {};
    int count = 0;
    auto add = [&fields, &count](const char* name, int32_t value) {
        fields[count++] = {name, value};
    };
    switch (q.kind) {
        case LX_REQ_PERIODIC:
            kindName = "PERFIX";
            add("PER", static_cast<int32_t>(q.periodMs));
            add("QOP", q.accuracyM);
            break;
        case LX_REQ_SINGLE_SHOT:
            kindName = "SSFIX";
            add("TO", q.timeoutSec);
            add("QOP", q.accuracyM);
            break;
        case LX_REQ_MEAS_SINGLE_SHOT:
            kindName = "SSMEAS";
            add("TO", q.timeoutSec);
            break;
        case LX_REQ_MEAS_PERIODIC:
            kindName = "PERMEAS";
            add("PER", static_cast<int32_t>(q.periodMs));
            break;
        case LX_REQ_COLLECT_EPH:
            kindName = "CEPH";
            break;
        case LX_REQ_QUERY_CNTIN:
            kindName = "QCNTIN";
            break;
        case LX_REQ_QUERY_SYNCIN:
            kindName = "QSYNC";
            add("TO", q.timeoutSec);
            break;
        case LX_REQ_TIMER:
            kindName = "TIMER";
            // A timer's TO is its period in milliseconds, while the other kinds print a timeout in
            // seconds under the same name.
            add("TO", static_cast<int32_t>(q.periodMs));
            add("NUM", static_cast<int32_t>(q.itemCount));
            break;
        case LX_REQ_FACTORY_TEST:
            // A frequency scan carries no test set (item count 0).
            if (q.itemCount != 0) {
                kindName = "FACTORY";
                add("PER", q.durationSec);
                add("FTS", static_cast<int32_t>(q.itemCount));
                add("MODE", static_cast<int32_t>(q.mode));
            } else {
                kindName = "FRQSCAN";
                add("FI", static_cast<int32_t>(q.freqScan.first));
                add("FE", static_cast<int32_t>(q.freqScan.values[0]));
                add("STEP", static_cast<int32_t>(q.freqScan.values[1]));
                add("US", static_cast<int32_t>(q.freqScan.values[2]));
                add("BAND", q.freqScan.byteB);
                add("MODE", static_cast<int32_t>(q.mode));
            }
            break;
        case LX_REQ_QUERY_RQD_ASST_DATA:
            kindName = "QRQASST";
            break;
        case LX_REQ_QUERY_GPS_DATA:
            kindName = "QGPS";
            add("MASK", static_cast<int32_t>(q.dataMask));
            break;
        case LX_REQ_PLATFORM_TEST:
            kindName = "PLATFT";
            add("PT", static_cast<int32_t>(q.platformTest.testNumber));
            add("P0", q.platformTest.p[0]);
            break;
        default:
            // A kind not handled above is still reported, as UNKNOWN with its number.
            add("TYPE", static_cast<int32_t>(q.kind));
            break;
    }
    LxPeNmeaWriter w(buffer, size);
    w.Append("$PLXOR,%d,NEW", kNewVersion);
    w.Append(",%s,%d", kindName, handlerId);
    for (int i = 0; i < count; ++i) {
        w.Append(",%s,%d", fields[i].name, fields[i].value);
    }
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildPps(const LxPeFixReport& r, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    const LxPeUtcDate& u = r.utc;
    w.Append("$PLXOR,%d,PPS,%02d%02d%02d,%02d%02d%02d.%03d,", kPpsVersion, u.day, u.month,
             u.year % 100, u.hour, u.minute, u.second, u.millisecond);
    const LxPeUtcDate& p = r.ppsPlatformTime;
    // A year of 0 marks a platform time that was never set; its date and time stay empty.
    if (p.year != 0) {
        w.Append("%02d%02d%02d,%02d%02d%02d.%03d,", p.day, p.month, p.year % 100, p.hour, p.minute,
                 p.second, static_cast<int16_t>(p.millisecond));
    } else {
        w.Append(",,");
    }
    const LxPePpsState& s = r.ppsState;
    // The largest signed 32-bit value means that the uncertainty is unknown. The three flags after
    // it are then left out too, leaving four empty fields.
    if (s.uncertaintyNs != 0x7FFFFFFFu) {
        // Nanoseconds as milliseconds with three truncated decimals: 1234567 ns prints as 001.234.
        w.Append("%03d.%03d,%c,%c,%c,", s.uncertaintyNs / 1000000,
                 (s.uncertaintyNs % 1000000) / 1000, s.timeFromFix != 0 ? '1' : '0',
                 s.timeFromSv != 0 ? '1' : '0', s.platformTimeRequested != 0 ? '1' : '0');
    } else {
        w.Append(",,,,");
    }
    w.Finish(kModule, __LINE__);
}

// Formats straight into the buffer without a writer, so the room for the tail is checked only
// afterwards. The return value is the length of the checksum tail, 5, or 0 on failure, and not the
// length of the sentence.
uint32_t LxPeNmeaGen::BuildSpa(const LxPeFactTestResult& t, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) {
        AssertAt(__LINE__);
        return 0;
    }
    // The body may use the whole buffer here; the tail must still fit.
    const double carrierHz = IsGlonassSvId(static_cast<uint32_t>(t.svId))
                                 ? kGlonassCarrierHz + (t.svId - 59) * kGlonassChannelStepHz
                                 : kGpsCarrierHz;
    // The frequency is a fraction of the carrier and is turned into Hz here: 1e-6 on the GPS
    // carrier prints 1575. For GLONASS the carrier depends on the channel; id 60 is channel 1, at
    // 1602.5625 MHz.
    const int written = lxutl_snprintf(buffer, size, "$PLXOR,%d,SPA,%c,%.3f,dBm,%.0f,Hz",
                                       kSpaVersion, t.svId >= 1 && t.svId <= 32 ? 'G' : 'R',
                                       t.cwPowerDbm, t.cwFrequency * carrierHz);
    const uint32_t length = written > 0 ? static_cast<uint32_t>(written) : 0;
    if (size - length < kTailRoom) {
        // No room for the checksum: the text stays as cut, never past the buffer.
        AssertAt(__LINE__);
        return 0;
    }
    const uint32_t tail = AppendChecksum(buffer);
    buffer[length + tail] = '\0';
    return tail;
}

void LxPeNmeaGen::BuildCpu(const char* label, const uint32_t* values, uint32_t count, char* buffer,
                           uint32_t size) {
    char names[kCpuLabelChars + 1] = {};
    if (label != nullptr) {
        // Copied because the loop below overwrites the commas with terminators and must not touch
        // the caller's text. The array starts zeroed and one byte longer than the limit, so a
        // label that is cut at 79 characters is still terminated.
        std::strncpy(names, label, kCpuLabelChars);
    }
    LxPeNmeaWriter w(buffer, size);
    w.Append("$PLXOR,%d,CPU", kCpuVersion);
    char* next = names;
    // Pairs each value with the next name of the comma-separated label. Once the names run out the
    // remaining values get empty names: "A,B" with the values 1, 2 and 3 prints ",A,1,B,2,,3".
    for (uint32_t i = 0; i < count && values != nullptr; ++i) {
        const char* name = "";
        if (next != nullptr) {
            name = next;
            char* comma = std::strchr(next, ',');
            if (comma != nullptr) {
                *comma = '\0';
                next = comma + 1;
            } else {
                next = nullptr;
            }
        }
        w.Append(",%s,%lu", name, values[i]);
    }
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildPwr(const int16_t times[5], float averagePower, char* buffer,
                           uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    // The five times are printed in array order, so the caller has to fill them in the order of
    // these labels.
    w.Append("$PLXOR,%d,PWR,AvgP,%f,RFTm,%d,RunT,%d,OscTm,%d,SlpTm,%d,MeasTm,%d", kPwrVersion,
             static_cast<double>(averagePower), times[0], times[1], times[2], times[3], times[4]);
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildFts(const LxPeFactTestResult& t, char* buffer, uint32_t size) {
    const auto svId = static_cast<uint32_t>(t.svId);
    // Ids that match none of the ranges below keep the letter G, not only those of GPS.
    char c = 'G';
    if (IsSbasSvId(svId)) {
        c = 'S';
    } else if (IsGlonassSvId(svId)) {
        c = 'R';
    } else if (svId >= 66 && svId <= 70) {
        c = 'Q';
    }
    LxPeNmeaWriter w(buffer, size);
    w.Append("$PLXOR,%d,FTS,", kFtsVersion);
    // A tone result has a short form of its own and ends here; the rest of the sentence is about a
    // satellite signal.
    if (t.resultKind == LxPeFactTestResult::kKindCw) {
        if (t.cwPresent == 0) {
            w.Append("CW,,dBm,,,ppb,%c", c);
        } else if (t.cwPowerDbm >= kCwWeakDbm) {
            w.Append("CW,%.1lf,dBm,,,ppb,%c", t.cwPowerDbm, c);
        } else {
            w.Append("CW,%.1lf,dBm,%.0lf,%.1lf,ppb,%c", t.cwPowerDbm + 0.05,
                     t.cwFrequency * 1e9 + 0.5, t.cwFrequencyUncertainty * 1e9 + 0.05, c);
        }
        w.Finish(kModule, __LINE__);
        return;
    }
    // GLONASS is shown by its channel, so id 52 prints -7; other constellations print the engine
    // id.
    w.Append("%d,", IsGlonassSvId(svId) ? t.svId - 59 : t.svId);
    // Three forms with the same number of fields: no signal, current and averaged values, or
    // current values alone while the average is not ready. The levels are relative to levelBase
    // and are added to it for the dBm fields.
    if (t.signalPresent == 0) {
        w.Append(",,dBm,,,,,dBHz,");
    } else if (t.averageReady != 0) {
        w.Append("%.1lf,%.1lf,dBm,%.1lf,%.1lf,%.1lf,%.1lf,dBHz,", t.levelBase + t.currentLevel,
                 t.levelBase + t.averageLevel, t.levelBase + t.currentCn0,
                 t.levelBase + t.averageCn0, t.currentCn0, t.averageCn0);
    } else {
        w.Append("%.1lf,,dBm,%.1lf,,%.1lf,,dBHz,", t.levelBase + t.currentLevel,
                 t.levelBase + t.currentCn0, t.currentCn0);
    }
    t.frequencyValid != 0
        ? w.Append("%.1lf,%.1lf,", t.frequencyOffset * 1e9, t.frequencyUncertainty * 1e9)
        : w.Append(",,");
    t.statusByteFlag != 0 ? w.Append("%.1lf,", t.rtcValue * 1e6) : w.Append(",");
    if (t.cntinStatus >= 0 && t.cntinStatus < 5) {
        w.Append("%s,", kCntinStatusTexts[t.cntinStatus]);
    } else {
        w.Append(",");
    }
    t.cntinOk != 0 ? w.Append("%.1lf,", t.cntinOffset * 1e9) : w.Append(",");
    // The test for words also guards the division: 3 wrong words of 200 print 98.50, the share
    // that was right.
    if (t.words != 0 && t.signalPresent != 0) {
        w.Append("%ld,%ld,%.2lf,", t.wordErrors, t.words, 100.0 - t.wordErrors * 100.0 / t.words);
    } else {
        w.Append(",,,");
    }
    // The whole count and its fractional part are added up; a negative sum is shown as 0.
    float counted = static_cast<float>(t.countByte) + t.countValue;
    counted = counted < 0.0f ? 0.0f : counted;
    w.Append("%.1f,%lu,%u,%c", static_cast<double>(counted), t.lostEpochs, t.countByte, c);
    w.Finish(kModule, __LINE__);
}
