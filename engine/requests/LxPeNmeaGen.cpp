#include "engine/requests/LxPeNmeaGen.h"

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
constexpr const char* kGsvTalkers[kGsvGroups] = {"GP", "GL", "QZ"};
constexpr const char* kGsaTalkers[kGsaGroups] = {"GP", "GN", "GN", "QZ"};
constexpr uint8_t kMaxSvNumber[LxPeFixReport::kConstellations] = {32, 19, 24, 5};
constexpr const char kHexDigits[] = "0123456789ABCDEF";

void AssertAt(int line) {
    LxUtils::Assert(LxUtils::Instance(), kModule, line);
}

int ListCount(const LxPeFixReport& report) {
    if (report.svCount < 0) {
        return 0;
    }
    return report.svCount > kMaxListSvs ? kMaxListSvs : report.svCount;
}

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

DegreesMinutes SplitDegrees(double value) {
    const double magnitude = std::fabs(value);
    const double d = std::trunc(magnitude);
    const double f = (magnitude - d) * 60.0;
    const double m = std::trunc(f);
    const double u = std::trunc((f - m) * 1000000.0);
    return {static_cast<int32_t>(d), static_cast<int32_t>(m), static_cast<int32_t>(u)};
}

bool HasPosition(const LxPeFixReport& report) {
    return report.fixValid != 0 && (report.fixFlags & LX_PE_FIX_FLAG_WITHHELD) == 0;
}

bool IsManualFixType(uint32_t fixType) {
    return fixType == 4 || fixType == 7;
}

}  // namespace

LxPeNmeaWriter::LxPeNmeaWriter(char* buffer, uint32_t size) : buffer_(buffer), size_(size) {
    if (buffer_ != nullptr && size_ > 0) {
        buffer_[0] = '\0';
    }
}

void LxPeNmeaWriter::Append(const char* format, ...) {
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
    if (written > 0) {
        length_ += static_cast<uint32_t>(written);
    }
    cut_ = cut_ || cut;
}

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
    length_ += LxPeNmeaGen::AppendChecksum(buffer_);
    buffer_[length_] = '\0';
    // The text ran into the room kept for the tail: the sentence is cut.
    if (cut_) {
        LxUtils::Assert(LxUtils::Instance(), module, line);
    }
}

LxPeNmeaGen::LxPeNmeaGen(const LxSettings* settings)
    : sentenceBit_(kGga),
      gsvPage_(0),
      glonassCount_(0),
      gpsSbasCount_(0),
      qzssCount_(0),
      gsaGroup_(0),
      done_(0),
      utcText_{},
      settings_(settings) {}

void LxPeNmeaGen::Reset() {
    sentenceBit_ = kGga;
    gsvPage_ = 0;
    gsaGroup_ = 0;
    done_ = 0;
}

bool LxPeNmeaGen::IsEnabled(uint8_t constellation) const {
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
        lxutl_snprintf(utcText_, sizeof(utcText_), "235959.99");
        return;
    }
    lxutl_snprintf(utcText_, sizeof(utcText_), "%02hd%02hd%02hd.%02hd", h, m, s, cs);
}

uint32_t LxPeNmeaGen::AppendChecksum(char* sentence) {
    const size_t length = std::strlen(sentence);
    uint8_t checksum = 0;
    for (size_t i = 1; i < length; ++i) {
        checksum ^= static_cast<uint8_t>(sentence[i]);
    }
    char* end = sentence + length;
    end[0] = '*';
    end[1] = kHexDigits[checksum >> 4];
    end[2] = kHexDigits[checksum & 0xF];
    end[3] = '\r';
    end[4] = '\n';
    return 5;
}

uint32_t LxPeNmeaGen::NextStandardSentence(const LxPeFixReport& report, char* buffer,
                                           uint32_t size) {
    uint32_t type = 0;
    if ((sentenceBit_ & kGga) != 0) {
        BuildGga(report, buffer, size);
        sentenceBit_ *= 2;
        type = kGga;
    } else if ((sentenceBit_ & kRmc) != 0) {
        BuildRmc(report, buffer, size);
        sentenceBit_ *= 2;
        type = kRmc;
    } else if ((sentenceBit_ & kGsa) != 0) {
        if (BuildGsa(report, buffer, size) != 0) {
            sentenceBit_ *= 2;
        }
        type = kGsa;
    } else if ((sentenceBit_ & kGsv) != 0) {
        if (BuildGsv(report, buffer, size) != 0) {
            sentenceBit_ *= 2;
        }
        type = kGsv;
    } else {
        sentenceBit_ *= 2;
    }
    done_ = (sentenceBit_ & 15u) == 0 ? 1 : 0;
    return type;
}

void LxPeNmeaGen::BuildGga(const LxPeFixReport& report, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    const double hdopField = report.estimatedAccuracyM / 10.0;
    if (!HasPosition(report)) {
        w.Append("$GPGGA,%s,", utcText_);
        w.Append(",,,,%d,%02d,%.1f,,M,,M,,", 0, report.svsUsed, hdopField);
        w.Finish(kModule, __LINE__);
        return;
    }
    int quality = 6;
    if (IsManualFixType(report.fixType)) {
        quality = 7;
    } else if (report.svsUsed > 0) {
        quality = 1;
    }
    const DegreesMinutes lat = SplitDegrees(report.latitudeDeg);
    const DegreesMinutes lon = SplitDegrees(report.longitudeDeg);
    w.Append("$GPGGA,%s,%02ld%02ld.%06ld,%c,", utcText_, lat.degrees, lat.minutes, lat.microMinutes,
             report.latitudeDeg >= 0.0 ? 'N' : 'S');
    w.Append("%03ld%02ld.%06ld,%c,%d,%02d,", lon.degrees, lon.minutes, lon.microMinutes,
             report.longitudeDeg >= 0.0 ? 'E' : 'W', quality, report.svsUsed);
    w.Append("%.1f,%.1f,M,%.1f,M,,", hdopField, report.seaLevelAltitudeM,
             static_cast<double>(report.geoidSeparationM));
    w.Finish(kModule, __LINE__);
}

void LxPeNmeaGen::BuildRmc(const LxPeFixReport& report, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    const int day = report.utc.day;
    const int month = report.utc.month;
    const int year = report.utc.year % 100;
    const bool manual = IsManualFixType(report.fixType);
    w.Append("$GPRMC,%s,", utcText_);
    if (!HasPosition(report)) {
        w.Append("V,,,,,,,%02d%02d%02d,,,%c", day, month, year, manual ? 'M' : 'N');
        w.Finish(kModule, __LINE__);
        return;
    }
    const DegreesMinutes lat = SplitDegrees(report.latitudeDeg);
    const DegreesMinutes lon = SplitDegrees(report.longitudeDeg);
    w.Append("A,%02ld%02ld.%06ld,%c,%03ld%02ld.%06ld,%c,", lat.degrees, lat.minutes,
             lat.microMinutes, report.latitudeDeg >= 0.0 ? 'N' : 'S', lon.degrees, lon.minutes,
             lon.microMinutes, report.longitudeDeg >= 0.0 ? 'E' : 'W');
    if (report.speedValid != 0) {
        w.Append("%05.1f,", report.speedKnots);
    } else {
        w.Append(",");
    }
    if (report.courseValid != 0) {
        w.Append("%05.1f,", report.courseDeg);
    } else {
        w.Append(",");
    }
    char mode = report.svsUsed >= 1 ? 'A' : 'E';
    if (manual) {
        mode = 'M';
    }
    w.Append("%02d%02d%02d,,,%c", day, month, year, mode);
    w.Finish(kModule, __LINE__);
}

int LxPeNmeaGen::BuildGsv(const LxPeFixReport& report, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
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
        pages[g] = GsvGroupEnabled(g) ? (counts[g] + kSvsPerGsvPage - 1) / kSvsPerGsvPage : 0;
        total += pages[g];
    }
    if (gsvPage_ >= total) {
        gsvPage_ = 0;
        return 1;
    }
    int group = 0;
    int32_t before = 0;
    while (group < kGsvGroups - 1 && gsvPage_ >= before + pages[group]) {
        before += pages[group];
        ++group;
    }
    const int32_t pageNumber = gsvPage_ - before + 1;
    w.Append("$%sGSV,%01d,%01d,%02d", kGsvTalkers[group], pages[group], pageNumber, counts[group]);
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
        w.Append(",%02d", number);
        if (sv.elevationDeg == 0 && sv.azimuthDeg == 0) {
            w.Append(",,");
        } else {
            w.Append(",%02d,%03d", sv.elevationDeg, sv.azimuthDeg);
        }
        if (sv.tracked != 0) {
            w.Append(",%02d", sv.snrDbHz);
        } else {
            w.Append(",");
        }
        ++written;
    }
    w.Finish(kModule, __LINE__);
    ++gsvPage_;
    if (gsvPage_ < total) {
        return 0;
    }
    gsvPage_ = 0;
    return 1;
}

int LxPeNmeaGen::BuildGsa(const LxPeFixReport& report, char* buffer, uint32_t size) {
    LxPeNmeaWriter w(buffer, size);
    if (gsaGroup_ < 0 || gsaGroup_ >= kGsaGroups) {
        AssertAt(__LINE__);
        gsaGroup_ = 0;
        return 1;
    }
    static constexpr uint8_t kGroupConstellations[kGsaGroups][2] = {
        {LX_PE_GNSS_GPS, LX_PE_GNSS_SBAS},
        {LX_PE_GNSS_GPS, LX_PE_GNSS_SBAS},
        {LX_PE_GNSS_GLONASS, LX_PE_GNSS_GLONASS},
        {LX_PE_GNSS_QZSS, LX_PE_GNSS_QZSS},
    };
    static constexpr int kGroupConstellationCount[kGsaGroups] = {2, 2, 1, 1};
    w.Append("$%sGSA,A,%d", kGsaTalkers[gsaGroup_], report.fixValid == 0 ? 1 : 3);
    int listed = 0;
    for (int k = 0; k < kGroupConstellationCount[gsaGroup_]; ++k) {
        const uint8_t constellation = kGroupConstellations[gsaGroup_][k];
        const uint32_t mask = report.usedMasks[constellation];
        for (uint8_t n = 1; n <= kMaxSvNumber[constellation]; ++n) {
            if ((mask & (1u << (n - 1))) == 0) {
                continue;
            }
            w.Append(",%02d", NmeaSvNumber(constellation, n));
            ++listed;
        }
    }
    for (; listed < kGsaFields; ++listed) {
        w.Append(",");
    }
    const double pdop = std::sqrt(report.hdop * report.hdop + report.vdop * report.vdop);
    w.Append(",%02.1lf,%02.1lf,%02.1lf", pdop, report.hdop, report.vdop);
    w.Finish(kModule, __LINE__);

    ++gsaGroup_;
    while (gsaGroup_ < kGsaGroups && !GsaGroupEnabled(gsaGroup_)) {
        ++gsaGroup_;
    }
    if (gsaGroup_ < kGsaGroups) {
        return 0;
    }
    gsaGroup_ = 0;
    return 1;
}
