#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "gpsd/HalCfgValue.h"
#include "gpsd/tools/LxToolsConfig.h"

namespace lxtools {

class LxToolsCallbacks;

// A name of a keyword table (elements or one element's attributes) and the
// identity it stands for; tables list two spellings of one attribute as two
// names with one identity.
struct LxXmlName {
    const char* name;
    int id;
};

// Elements, by their index in the element table.
enum LxXmlElement : int {
    kXmlDeclaration = 0,
    kXmlLxgps = 1,
    kXmlJob = 2,
    kXmlHal = 3,
    kXmlDbg = 4,
    kXmlLxl = 5,
    kXmlPos = 6,
    kXmlPosition = 7,
    kXmlGpsTime = 8,
    kXmlFreq = 9,
    kXmlFrequency = 10,
    kXmlTime = 11,
    kXmlAsst = 12,
    kXmlAssistance = 13,
    kXmlStartup = 14,
    kXmlFeatures = 15,
    kXmlFarStart = 16,
    kXmlTask = 17,
    kXmlStopAfter = 18,
    kXmlReqPosSingle = 19,
    kXmlReqPos = 20,
    kXmlReqMeasSingle = 21,
    kXmlReqMeas = 22,
    kXmlReqAsst = 23,
    kXmlReqFtest = 24,
    kXmlReqCntin = 25,
    kXmlReqBench = 26,
    kXmlLxlFeatures = 27,
    kXmlPeriodicHorAccRemap = 28,
    kXmlRemap = 29,
    kXmlReqLxlData = 30,
    kXmlReqFreqScan = 31,
    kXmlReqGeofence = 32,
    kXmlReqBreadcrumb = 33,
    kXmlAidMask = 34,
    kXmlNotchFilter = 35,
    kXmlAgcFreeze = 36,
    kXmlReqPlatformTest = 37,
    kXmlElementCount = 38,
};

// Segment kinds handed to the element handlers.
inline constexpr int kXmlEndTag = 0;
inline constexpr int kXmlStartTag = 1;
inline constexpr int kXmlCharData = 2;

// The result of a value that could not be converted.
inline constexpr int kXmlValueFailed = 13;

// The fields of the platform record that `hal` attributes fill, in the
// order of the attribute table's pairs.
struct LxXmlHalField {
    char* text = nullptr;
    velmora::HalCfgValue<int32_t>* number = nullptr;
    velmora::HalCfgValue<bool>* flag = nullptr;
    uint32_t size = 0;
};
inline constexpr size_t kXmlHalFields = 15;
struct LxXmlHalTarget {
    LxXmlHalField fields[kXmlHalFields];
};

// Receives name and value of every other `hal` attribute; 0 when some owner
// took the key.
using LxXmlKeyCallback = int (*)(void* context, const char* name, const char* value);

class TSynLevel;

// Handles the attributes of one element while the parser reads them.
class ILxXmlAttributes {
  public:
    virtual ~ILxXmlAttributes() = default;
    // An attribute of the table: 0 to read on, non-zero to stop reading.
    virtual int Attribute(TSynLevel& parser, int id, const char* name, const char* value) = 0;
    // A word that is not in the table (only where the element allows such
    // attributes): 0 taken, 1 not taken, negative to stop reading.
    virtual int Additional(TSynLevel& /*parser*/, const char* /*name*/, const char* /*value*/) {
        return 1;
    }
};

// The job being loaded: the selected job's record and the elements inside it.
class ILxXmlJob {
  public:
    virtual ~ILxXmlJob() = default;
    // The selected job starts: its record is initialised.
    virtual void Init() = 0;
    // The handler of the job element's own attributes.
    virtual ILxXmlAttributes& JobAttributes() = 0;
    // An element inside the selected job (task, startup, requests, ...);
    // a negative result ends the parse.
    virtual int Element(TSynLevel& parser, int element, int kind) = 0;
    // The feature words that `lxl_features` fills once a task is open, or null.
    virtual int32_t* TaskFeatures() = 0;
};

// The parser's nesting and token state; one static instance serves every
// parse, and parses never overlap.
class TSynLevel {
  public:
    static constexpr size_t kBufferSize = 2048;

    enum Token : int {
        kSeparator = 1,
        kWord = 2,
        kFloat = 3,
        kInteger = 4,
        kKeyword = 5,
        kString = 6,
        kNewline = 7,
        kEnd = 8,
        kSkipped = 9,
    };

    struct Targets {
        const char* path = "";
        const LxXmlHalTarget* hal = nullptr;
        LxXmlKeyCallback key = nullptr;
        void* key_context = nullptr;
        LxToolsConfig* config = nullptr;
        LxToolsCallbacks* callbacks = nullptr;
        const char* job_name = nullptr;
        ILxXmlJob* job = nullptr;
    };

    // Reads the attributes of the current tag with `table` as the keywords.
    // `additional`: words outside the table are offered to the handler.
    int ReadAttributes(const LxXmlName* table, size_t count, const char* missedText,
                       ILxXmlAttributes& handler, bool additional);
    // A report of the parser: negative levels are errors and are written.
    void Report(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The tools assertion, from the parser's source.
    void Assert(int line, const char* text);

    const Targets& targets() const { return targets_; }
    int LastStatus() const { return lastStatus_; }
    unsigned Line() const { return tokenLine_; }

    // Runs one parse over `length` bytes of `text`.
    void Run(const Targets& targets, const char* text, size_t length);

  private:
    int NextToken();
    int NextSignificant();
    bool ReadValue(char* value);
    void Consume();
    int HandleSegment(int kind, const char* start, size_t length, unsigned line, unsigned column);
    int Dispatch(int element, int kind);
    int JobStart();
    bool MatchKeyword(const char* word, size_t length);

    Targets targets_;
    char segment_[kBufferSize] = {};
    size_t segmentLength_ = 0;
    size_t position_ = 0;
    unsigned line_ = 1;
    unsigned column_ = 1;
    // Where the last token began: reports point there.
    unsigned tokenLine_ = 1;
    unsigned tokenColumn_ = 1;
    int tokenCode_ = 0;
    int tokenIndex_ = 0;
    char tokenText_[kBufferSize] = {};
    const LxXmlName* keywords_ = nullptr;
    size_t keywordCount_ = 0;
    bool open_[kXmlElementCount] = {};
    bool jobOpen_ = false;
    bool remapIn_ = false;
    bool remapOut_ = false;
    int32_t remapPair_[2] = {0, 0};
    int lastStatus_ = 0;
};

// The daemon's parse at start: `hal` attributes fill `hal`, every other one
// goes to `key`; the `lxl` element and its auxiliary elements fill `config`.
// Jobs are skipped. Result 0, or -1 when a parse is already running; errors
// in the file are reported as messages and leave values unset.
int LxXmlParseConfig(const char* path, const char* text, size_t length, const LxXmlHalTarget* hal,
                     LxXmlKeyCallback key, void* keyContext, LxToolsConfig* config,
                     LxToolsCallbacks& callbacks);

// Loads one job of the file into `job`; `hal` attributes are skipped and
// `lxl` values are checked but stored nowhere.
int LxXmlLoadJob(const char* path, const char* text, size_t length, const char* jobName,
                 ILxXmlJob* job, LxToolsCallbacks& callbacks);

// The last report level of the last parse (0 when nothing was reported).
int LxXmlLastStatus();

// Where error reports are echoed besides the tools log (standard output by
// default; null for none).
void LxXmlSetConsole(FILE* console);

// Value conversions shared by the attribute handlers.
// "true"/"1" and "false"/"0"; false for anything else.
bool LxXmlParseBool(const char* text, bool* out);
// Reads the feature names of the current tag into `features` (13 words).
int LxXmlReadFeatures(TSynLevel& parser, int32_t* features, const char* missedText);
// A whole decimal (or 0x hexadecimal) number within 32 bits.
bool LxXmlParseInt32(const char* text, int32_t* out);
// The number at the start of the text, as atol reads it (0x hexadecimal
// too), held to 32 bits; 0 when there is none.
int32_t LxXmlLeadingInt32(const char* text);

}  // namespace lxtools
