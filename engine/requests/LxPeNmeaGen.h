#pragma once

#include <cstdint>
#include <cstring>

#include "engine/frame/LxRequest.h"
#include "engine/frame/LxSettings.h"
#include "engine/requests/LxPeFactTestResult.h"
#include "engine/requests/LxPeFixReport.h"
#include "engine/requests/LxPePfmStats.h"

class LxPeNmeaWriter;

// Turns one fix report into the standard sentences GGA, GSV, GSA and RMC, one
// sentence per call: GGA, all GSV pages, all GSA groups, RMC. One generator
// per user; it writes only into the caller's buffer.
class LxPeNmeaGen {
  public:
    // Type bits of the standard sentences.
    static constexpr uint32_t kGga = 1;
    static constexpr uint32_t kGsv = 2;
    static constexpr uint32_t kGsa = 4;
    static constexpr uint32_t kRmc = 8;
    // Room kept at a buffer's end for "*HH", CR, LF and NUL.
    static constexpr uint32_t kTailRoom = 6;

    // The settings tell which constellations are enabled (read at every
    // sentence); null enables none.
    explicit LxPeNmeaGen(const LxSettings* settings);

    void Reset();
    void SetUtcField(const LxPeFixReport& report);
    // Writes the next sentence (NUL-terminated) and returns its type bit, or 0
    // once the sequence is over (nothing written then).
    uint32_t NextStandardSentence(const LxPeFixReport& report, char* buffer, uint32_t size);
    // Takes the same step as NextStandardSentence, and returns the same type,
    // without writing the sentence: for sentences no one will receive.
    uint32_t SkipStandardSentence(const LxPeFixReport& report);
    bool IsDone() const { return done_ != 0; }
    const char* UtcText() const { return utcText_; }

    // Appends '*', the checksum in two upper-case hex digits, CR and LF to the
    // NUL-terminated sentence; returns 5. The caller terminates the text.
    static uint32_t AppendChecksum(char* sentence);
    static uint8_t NmeaSvNumber(uint8_t constellation, uint8_t number);

    void BuildGga(const LxPeFixReport& report, char* buffer, uint32_t size);
    void BuildRmc(const LxPeFixReport& report, char* buffer, uint32_t size);
    int BuildGsv(const LxPeFixReport& report, char* buffer, uint32_t size);
    int BuildGsa(const LxPeFixReport& report, char* buffer, uint32_t size);

    bool IsEnabled(uint8_t constellation) const;

    // The engine's own $PLXOR sentences; each writes one finished sentence.
    void BuildFix(uint32_t requestElapsedMs, uint32_t lmsElapsedMs, char* buffer, uint32_t size);
    void BuildGfc(uint32_t elapsedMs, bool inside, double latitudeDeg, double longitudeDeg,
                  double radiusM, uint32_t eventCode, const uint16_t values[6], char* buffer,
                  uint32_t size);
    void BuildRid(char* buffer, uint32_t size);
    void BuildSio(const LxPePfmStats& stats, char* buffer, uint32_t size);
    void BuildPfm(const LxPePfmStats& stats, char* buffer, uint32_t size);
    // The satellite list of the measurement engine's status block.
    void BuildSvd(const uint16_t* svIds, const int16_t* values, int16_t count, char* buffer,
                  uint32_t size);
    // channelCount: the measurement engine's channels, 0 until known.
    void BuildSta(const LxPeFixReport& report, uint32_t channelCount, char* buffer, uint32_t size);
    // Leaves the buffer empty when the report carries no least-squares block.
    void BuildLsq(const LxPeFixReport& report, char* buffer, uint32_t size);
    static bool HasLsq(const LxPeFixReport& report) { return report.lsq.status >= 0; }
    void BuildSat(const LxPeFixReport& report, char* buffer, uint32_t size);
    void BuildTvq(const LxPeFixReport& report, char* buffer, uint32_t size);
    void BuildFin(uint32_t kind, uint16_t handlerId, uint32_t fixesReported,
                  uint32_t bestClassFixes, char* buffer, uint32_t size);
    void BuildNew(const LxRequest& request, uint16_t handlerId, char* buffer, uint32_t size);
    void BuildPps(const LxPeFixReport& report, char* buffer, uint32_t size);
    // Returns the checksum length.
    uint32_t BuildSpa(const LxPeFactTestResult& result, char* buffer, uint32_t size);
    // label: comma-separated names of the values.
    void BuildCpu(const char* label, const uint32_t* values, uint32_t count, char* buffer,
                  uint32_t size);
    // The power-mode manager's statistics: times in the order RF, run,
    // oscillator, sleep, measurement, and the average power.
    void BuildPwr(const int16_t times[5], float averagePower, char* buffer, uint32_t size);
    void BuildFts(const LxPeFactTestResult& result, char* buffer, uint32_t size);

  private:
    // One step of the standard sequence; the sentence is written only with a
    // writer.
    uint32_t Step(const LxPeFixReport& report, char* buffer, uint32_t size, bool write);
    int GsvStep(const LxPeFixReport& report, LxPeNmeaWriter* w);
    int GsaStep(const LxPeFixReport& report, LxPeNmeaWriter* w);
    bool GsvGroupEnabled(int group) const;
    bool GsaGroupEnabled(int group) const;
    // The coordinates with their hemispheres and commas, as GGA and RMC
    // carry them; the text of the last coordinates is kept, both sentences
    // of a fix writing the same.
    void PutPosition(LxPeNmeaWriter& w, double latitudeDeg, double longitudeDeg);

    uint32_t sentenceBit_;
    int32_t gsvPage_;
    int32_t glonassCount_;
    int32_t gpsSbasCount_;
    int32_t qzssCount_;
    int32_t gsaGroup_;
    uint8_t done_;
    char utcText_[32];
    uint32_t utcLength_;
    const LxSettings* settings_;
    // The last coordinates written and their text (none while the length
    // is 0).
    double positionLat_ = 0.0;
    double positionLon_ = 0.0;
    char positionText_[64] = {};
    uint32_t positionLength_ = 0;
};

// Builds one sentence into a caller's buffer: every piece is appended with
// the engine formatter within the room before the buffer's last 6 bytes.
class LxPeNmeaWriter {
  public:
    LxPeNmeaWriter(char* buffer, uint32_t size);
    void Append(const char* format, ...);
    // Single fields, byte for byte as Append writes them with the format
    // named, without a format string to parse: the sentences of every epoch
    // are made of these.
    // "%s" of length characters.
    void Text(const char* text, uint32_t length) {
        // Most pieces fit whole; one to be cut takes the careful way.
        if (buffer_ != nullptr && size_ >= length_ + length + LxPeNmeaGen::kTailRoom + 1) {
            std::memcpy(buffer_ + length_, text, length);
            length_ += length;
            buffer_[length_] = '\0';
        } else {
            CutText(text, length);
        }
    }
    template <uint32_t N>
    void Literal(const char (&text)[N]) {
        Text(text, N - 1);
    }
    void Char(char c) { Text(&c, 1); }  // "%c"
    // "%0<width>d"
    void Int(int32_t value, int width = 0) {
        if (value < 0 || !SmallNumber(static_cast<uint32_t>(value), width, 10)) {
            Integer('d', static_cast<uint32_t>(value), width);
        }
    }
    // "%0<width>u"
    void UInt(uint32_t value, int width = 0) {
        if (!SmallNumber(value, width, 10)) {
            Integer('u', value, width);
        }
    }
    // "%0<width>X"
    void Hex(uint32_t value, int width = 0) {
        if (!SmallNumber(value, width, 16)) {
            Integer('X', value, width);
        }
    }
    void Fixed(double value, int precision, int width = 0);  // "%0<width>.<precision>f"
    // True when a piece of the length is appended whole, not cut.
    bool Fits(uint32_t length) const {
        return buffer_ != nullptr && size_ >= length_ + length + LxPeNmeaGen::kTailRoom + 1;
    }
    // Appends the checksum and the terminator; raises the engine assertion
    // with the module and line when the sentence had to be cut to fit.
    void Finish(const char* module, int line);
    uint32_t Length() const { return length_; }
    // True once a piece had to be cut or dropped.
    bool IsCut() const { return cut_; }

  private:
    // The room left for the next piece, terminator included; 0 marks the
    // sentence cut, as a piece appended to a full sentence does.
    uint32_t Room();
    // Most numbers of a sentence have at most six digits (the coordinates'
    // millionths of a minute, four-digit words) and fit whole: written here
    // without a call; false leaves the number to the caller.
    bool SmallNumber(uint32_t value, int width, uint32_t base) {
        const uint32_t cube = base * base * base;
        if (value >= cube * cube || width < 0 || width > 6 || buffer_ == nullptr) {
            return false;
        }
        uint32_t digits = 1;
        for (uint32_t rest = value; rest >= base; rest /= base) {
            ++digits;
        }
        const uint32_t count = digits > static_cast<uint32_t>(width) ? digits : width;
        if (size_ < length_ + count + LxPeNmeaGen::kTailRoom + 1) {
            return false;
        }
        char* p = buffer_ + length_ + count;
        *p = '\0';
        for (uint32_t i = 0; i < count; ++i) {
            *--p = "0123456789ABCDEF"[value % base];
            value /= base;
        }
        length_ += count;
        return true;
    }
    void CutText(const char* text, uint32_t length);
    void Integer(char conversion, uint32_t value, int width);

    char* buffer_;
    uint32_t size_;
    uint32_t length_ = 0;
    bool cut_ = false;
};
