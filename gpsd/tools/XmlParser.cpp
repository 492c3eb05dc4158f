#include "gpsd/tools/XmlParser.h"

#include <strings.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "gpsd/tools/LxToolsCallbacks.h"
#include "gpsd/tools/LxToolsFlags.h"
#include "gpsd/tools/LxToolsLxl.h"

namespace lxtools {
namespace {

// The parser's own name in its assertions.
constexpr const char* kSourceName = "xml_parser";

constexpr LxXmlName kElements[kXmlElementCount] = {
    {"?xml", 0},
    {"lxgps", 1},
    {"job", 2},
    {"hal", 3},
    {"dbg", 4},
    {"lxl", 5},
    {"pos", 6},
    {"position", 7},
    {"gps_time", 8},
    {"freq", 9},
    {"frequency", 10},
    {"time", 11},
    {"asst", 12},
    {"assistance", 13},
    {"startup", 14},
    {"features", 15},
    {"far_start", 16},
    {"task", 17},
    {"stop_after", 18},
    {"req_pos_single", 19},
    {"req_pos", 20},
    {"req_meas_single", 21},
    {"req_meas", 22},
    {"req_asst", 23},
    {"req_ftest", 24},
    {"req_cntin", 25},
    {"req_bench", 26},
    {"lxl_features", 27},
    {"periodic_hor_acc_remap", 28},
    {"remap", 29},
    {"req_lxl_data", 30},
    {"req_freq_scan", 31},
    {"req_geofence", 32},
    {"req_breadcrumb", 33},
    {"aid_mask", 34},
    {"notch_filter", 35},
    {"agc_freeze", 36},
    {"req_platform_test", 37},
};

// `hal` attributes: both spellings of one field share its index.
constexpr LxXmlName kHalAttributes[] = {
    {"AcPortName", 0},
    {"acPortName", 0},
    {"AcBaudRate", 1},
    {"lBaudRate", 1},
    {"AcNmeaOutName", 2},
    {"acNmeaOutName", 2},
    {"AcLogEnabled", 3},
    {"cLogEnabled", 3},
    {"AcLogDirectory", 4},
    {"acLogDirectory", 4},
    {"AcLogFileName", 5},
    {"acLogFileName", 5},
    {"AcXeoDir", 6},
    {"acXeoDir", 6},
    {"XeoFileName", 7},
    {"xeoFileName", 7},
    {"AcNvStoDir", 8},
    {"acNvStoDir", 8},
    {"AcNvStoName", 9},
    {"acNvStoName", 9},
    {"AcEEDir", 10},
    {"acEEDir", 10},
    {"AcEEFileName", 11},
    {"acEEFileName", 11},
    {"AcAlmFile", 12},
    {"acAlmFile", 12},
    {"SuplLogFullName", 13},
    {"acSuplLogFullName", 13},
    {"AcSuppressNvmemWrite", 14},
    {"cSuppressNvmemWrite", 14},
};

constexpr LxXmlName kJobAttributes[] = {{"Id", 0}, {"id", 0}, {"Repeat", 1}, {"repeat", 1}};

constexpr LxXmlName kFeatureNames[] = {
    {"EnableLowPowerPmm", 0},
    {"enable_low_power", 0},
    {"EnableLowPowerEls", 1},
    {"EnableStitching", 2},
    {"enable_stitching", 2},
    {"EnableFalseAlarms", 3},
    {"enable_false_alarms", 3},
    {"EnableHahmMode", 4},
    {"enable_hahm_mode", 4},
    {"EnablePropagate1s", 5},
    {"enable_propagate1s", 5},
    {"EnableLowPowerExt", 6},
    {"enable_low_power_ext", 6},
    {"HighestElevation", 7},
    {"highest_elevation", 7},
    {"EnableLowPowerTestMode", 8},
    {"enable_low_power_test_mode", 8},
    {"EnableFlightMode", 9},
    {"enable_flight_mode", 9},
    {"EnableXeoUpdateCalibration", 10},
    {"enable_xeo_update_calibration", 10},
    {"EnableLowPowerGlolp", 11},
    {"EnableLowPowerDriving", 12},
    {"EnableLowPowerPedestrian", 12},
};

constexpr LxXmlName kRemapAttributes[] = {{"In", 0}, {"Out", 1}};
constexpr LxXmlName kNotchAttributes[] = {{"Freq", 0}, {"Mode", 1}, {"LoopCoefficient", 2}};
constexpr LxXmlName kAgcAttributes[] = {{"Value", 0}};

template <size_t N>
constexpr size_t CountOf(const LxXmlName (&)[N]) {
    return N;
}

FILE* g_console = stdout;

// The single parser instance and its in-use flag.
struct ParserMemory {
    TSynLevel parser;
    bool in_use = false;
};
ParserMemory& Memory() {
    static ParserMemory memory;
    return memory;
}
int g_last_status = 0;

bool EndsWord(char c) {
    return c == ' ' || c == '=' || c == '\n';
}

// --- element handlers --------------------------------------------------

class HalAttributes : public ILxXmlAttributes {
  public:
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        const LxXmlHalField& field = parser.targets().hal->fields[id];
        if (value[0] == '\0') {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        if (field.text != nullptr) {
            // Cut at the field and always terminated.
            velmora::HalCopyText(field.text, field.size, value);
            return 0;
        }
        if (field.number != nullptr) {
            int32_t number = 0;
            if (!LxXmlParseInt32(value, &number)) {
                parser.Report(-3, "token parameter %s failed\n", name);
                return kXmlValueFailed;
            }
            *field.number = number;
            return 0;
        }
        bool flag = false;
        if (field.flag == nullptr || !LxXmlParseBool(value, &flag)) {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        *field.flag = flag;
        return 0;
    }
    int Additional(TSynLevel& parser, const char* name, const char* value) override {
        const TSynLevel::Targets& targets = parser.targets();
        if (targets.key == nullptr) {
            return 1;
        }
        return targets.key(targets.key_context, name, value) == 0 ? 0 : 1;
    }
};

class DbgAttributes : public ILxXmlAttributes {
  public:
    int Attribute(TSynLevel&, int, const char*, const char*) override { return 0; }
    int Additional(TSynLevel& parser, const char* name, const char* value) override {
        LxToolsConfig* config = parser.targets().config;
        if (config == nullptr) {
            return 0;
        }
        if (config->dbgCount >= LX_MAX_DBG_NAME_VALUE_PAIRS) {
            parser.Assert(__LINE__,
                          "ASSERT(pLxlConfig->iDbgParam < LX_MAX_DBG_NAME_VALUE_PAIRS) failed\n");
            return 0;
        }
        if (strlen(name) >= LX_MAX_DBG_NAME_LEN) {
            parser.Assert(__LINE__, "ASSERT(strlen(szName) < LX_MAX_DBG_NAME_LEN) failed\n");
            return 0;
        }
        if (strlen(value) >= LX_MAX_DBG_VALUE_LEN) {
            parser.Assert(__LINE__, "ASSERT(strlen(szValue) < LX_MAX_DBG_VALUE_LEN) failed\n");
            return 0;
        }
        LxToolsDbgPair& pair = config->dbg[config->dbgCount];
        velmora::HalCopyText(pair.name, sizeof(pair.name), name);
        velmora::HalCopyText(pair.value, sizeof(pair.value), value);
        ++config->dbgCount;
        return 0;
    }
};

class FeatureAttributes : public ILxXmlAttributes {
  public:
    explicit FeatureAttributes(int32_t* features) : features_(features) {}
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        bool on = false;
        if (!LxXmlParseBool(value, &on)) {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        if (features_ != nullptr) {
            features_[id] = on ? kLxToolsFeatureOn : kLxToolsFeatureOff;
        }
        return 0;
    }

  private:
    int32_t* features_;
};

class RemapAttributes : public ILxXmlAttributes {
  public:
    RemapAttributes(bool& in, bool& out, int32_t* pair) : in_(in), out_(out), pair_(pair) {}
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        int32_t number = 0;
        if (!LxXmlParseInt32(value, &number)) {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        pair_[id] = number;
        (id == 0 ? in_ : out_) = true;
        return 0;
    }

  private:
    bool& in_;
    bool& out_;
    int32_t* pair_;
};

class NotchAttributes : public ILxXmlAttributes {
  public:
    explicit NotchAttributes(LxToolsNotch* entry) : entry_(entry) {}
    int Attribute(TSynLevel& parser, int id, const char* name, const char* value) override {
        if (id == 1) {
            if (strcmp(value, "gps") == 0) {
                Store(1, 0);
            } else if (strcmp(value, "glonass") == 0) {
                Store(1, 1);
            } else if (strcmp(value, "disabled") == 0) {
                Store(0, 0);
            } else {
                parser.Report(-3, "token parameter %s failed\n", name);
                return kXmlValueFailed;
            }
            return 0;
        }
        int32_t number = 0;
        if (!LxXmlParseInt32(value, &number)) {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        if (entry_ != nullptr) {
            (id == 0 ? entry_->frequency : entry_->loopCoefficient) = static_cast<uint32_t>(number);
        }
        return 0;
    }

  private:
    void Store(uint8_t on, uint8_t glonass) {
        if (entry_ != nullptr) {
            entry_->kind = on;
            entry_->glonass = glonass;
        }
    }
    LxToolsNotch* entry_;
};

class AgcAttributes : public ILxXmlAttributes {
  public:
    explicit AgcAttributes(LxToolsConfig* config) : config_(config) {}
    int Attribute(TSynLevel& parser, int, const char* name, const char* value) override {
        int32_t number = 0;
        if (!LxXmlParseInt32(value, &number)) {
            parser.Report(-3, "token parameter %s failed\n", name);
            return kXmlValueFailed;
        }
        if (config_ != nullptr) {
            config_->agcFreezeEnable = 1;
            config_->agcFreezeEnableAgain = 1;
            config_->agcFreezeValue = static_cast<uint32_t>(number);
        }
        return 0;
    }

  private:
    LxToolsConfig* config_;
};

int RunParse(const TSynLevel::Targets& targets, const char* text, size_t length) {
    ParserMemory& memory = Memory();
    if (memory.in_use) {
        targets.callbacks->AssertAt(
            kSourceName, __LINE__,
            "Couldn't allocate memory for TSynLevel. The static memory is already in use.");
        return -1;
    }
    memory.in_use = true;
    memory.parser.Run(targets, text, length);
    g_last_status = memory.parser.LastStatus();
    if (!memory.in_use) {
        targets.callbacks->AssertAt(
            kSourceName, __LINE__,
            "Couldn't deallocate memory for TSynLevel. The static memory is not in use.");
    }
    memory.in_use = false;
    return 0;
}

}  // namespace

// --- value conversions ---------------------------------------------------

int LxXmlReadFeatures(TSynLevel& parser, int32_t* features, const char* missedText) {
    FeatureAttributes handler(features);
    return parser.ReadAttributes(kFeatureNames, CountOf(kFeatureNames), missedText, handler, false);
}

bool LxXmlParseBool(const char* text, bool* out) {
    if (strcmp(text, "true") == 0 || strcmp(text, "1") == 0) {
        *out = true;
        return true;
    }
    if (strcmp(text, "false") == 0 || strcmp(text, "0") == 0) {
        *out = false;
        return true;
    }
    return false;
}

bool LxXmlParseInt32(const char* text, int32_t* out) {
    const char* p = text;
    while (*p == ' ') {
        ++p;
    }
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (*p == '\0' || (hex && !isxdigit(static_cast<unsigned char>(p[2])))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long value =
        hex ? static_cast<long long>(strtoull(p + 2, &end, 16)) : strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) {
        return false;
    }
    while (*end == ' ') {
        ++end;
    }
    if (*end != '\0' || value < INT32_MIN || value > (hex ? UINT32_MAX : INT32_MAX)) {
        return false;
    }
    *out = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

int32_t LxXmlLeadingInt32(const char* text) {
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    errno = 0;
    long long value = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        value = static_cast<long long>(strtoull(p + 2, nullptr, 16) & 0xFFFFFFFFull);
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    value = strtoll(p, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

void LxXmlSetConsole(FILE* console) {
    g_console = console;
}

int LxXmlLastStatus() {
    return g_last_status;
}

// --- reports -------------------------------------------------------------

void TSynLevel::Report(int level, const char* format, ...) {
    lastStatus_ = level;
    if (level >= 0) {
        return;
    }
    char text[kBufferSize + 256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    const size_t length = strlen(text);
    if (length > 0 && text[length - 1] == '\n') {
        text[length - 1] = '\0';
    }
    static constexpr const char* kFormat = "*** SYNPARSER: E=%d in file %s line(%u) col(%u) %s\n";
    if (targets_.callbacks != nullptr) {
        LxToolsLogTo(*targets_.callbacks, kFormat, level, targets_.path, tokenLine_, tokenColumn_,
                     text);
    }
    if (g_console != nullptr) {
        fprintf(g_console, kFormat, level, targets_.path, tokenLine_, tokenColumn_, text);
        // A bad configuration usually ends the daemon at once; a line left
        // in a pipe's buffer would die with it.
        fflush(g_console);
    }
}

void TSynLevel::Assert(int line, const char* text) {
    if (targets_.callbacks == nullptr) {
        return;
    }
    char message[500];
    snprintf(message, sizeof(message), "LxTools %s:%d %s\n", kSourceName, line, text);
    targets_.callbacks->Assert(message);
}

// --- tokenizer -----------------------------------------------------------

void TSynLevel::Consume() {
    if (segment_[position_] == '\n') {
        ++line_;
        column_ = 1;
    } else {
        ++column_;
    }
    ++position_;
}

bool TSynLevel::MatchKeyword(const char* word, size_t length) {
    for (size_t i = 0; i < keywordCount_; ++i) {
        const char* name = keywords_[i].name;
        if (strlen(name) == length && strncasecmp(name, word, length) == 0) {
            tokenIndex_ = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

int TSynLevel::NextToken() {
    tokenText_[0] = '\0';
    while (position_ < segmentLength_ && segment_[position_] == ' ') {
        Consume();
    }
    tokenLine_ = line_;
    tokenColumn_ = column_;
    if (position_ >= segmentLength_) {
        return tokenCode_ = kEnd;
    }
    const char c = segment_[position_];
    const size_t start = position_;
    if (c == '!') {
        while (position_ < segmentLength_) {
            Consume();
        }
        return tokenCode_ = kSkipped;
    }
    if (c == '=' || c == '\n') {
        tokenText_[0] = c;
        tokenText_[1] = '\0';
        Consume();
        return tokenCode_ = c == '\n' ? kNewline : kSeparator;
    }
    if (c == '"') {
        Consume();
        const size_t begin = position_;
        while (position_ < segmentLength_ && segment_[position_] != '"') {
            Consume();
        }
        const size_t length = position_ - begin;
        if (position_ >= segmentLength_) {
            Report(-2, "%s", "");
        } else {
            Consume();
        }
        memcpy(tokenText_, segment_ + begin, length);
        tokenText_[length] = '\0';
        return tokenCode_ = kString;
    }
    if (c == '0' && position_ + 2 < segmentLength_ &&
        (segment_[position_ + 1] == 'x' || segment_[position_ + 1] == 'X') &&
        isxdigit(static_cast<unsigned char>(segment_[position_ + 2]))) {
        Consume();
        Consume();
        unsigned long long value = 0;
        while (position_ < segmentLength_ &&
               isxdigit(static_cast<unsigned char>(segment_[position_]))) {
            const char digit = segment_[position_];
            const unsigned nibble = isdigit(static_cast<unsigned char>(digit))
                                        ? static_cast<unsigned>(digit - '0')
                                        : static_cast<unsigned>(tolower(digit) - 'a' + 10);
            value = value > (ULLONG_MAX >> 4) ? ULLONG_MAX : (value << 4) | nibble;
            Consume();
        }
        snprintf(tokenText_, sizeof(tokenText_), "%llu", value);
        return tokenCode_ = kInteger;
    }
    if (isdigit(static_cast<unsigned char>(c))) {
        int points = 0;
        bool bad = false;
        while (position_ < segmentLength_ &&
               (isdigit(static_cast<unsigned char>(segment_[position_])) ||
                segment_[position_] == '.')) {
            if (segment_[position_] == '.' && ++points > 1) {
                bad = true;
            }
            Consume();
        }
        if (bad) {
            Report(-2, "%s", "");
            return tokenCode_ = kFloat;
        }
        const size_t length = position_ - start;
        memcpy(tokenText_, segment_ + start, length);
        tokenText_[length] = '\0';
        return tokenCode_ = points == 0 ? kInteger : kFloat;
    }
    while (position_ < segmentLength_ && !EndsWord(segment_[position_])) {
        Consume();
    }
    const size_t length = position_ - start;
    memcpy(tokenText_, segment_ + start, length);
    tokenText_[length] = '\0';
    return tokenCode_ = MatchKeyword(tokenText_, length) ? kKeyword : kWord;
}

// The next token that is not a blank or a newline (an equals sign counts).
int TSynLevel::NextSignificant() {
    for (;;) {
        const int token = NextToken();
        if (token == kNewline) {
            continue;
        }
        return token;
    }
}

// An equals sign and a quoted value; false (with the token left for the
// caller) when the form is not met.
bool TSynLevel::ReadValue(char* value) {
    int token = NextSignificant();
    if (token != kSeparator || tokenText_[0] != '=') {
        return false;
    }
    token = NextSignificant();
    if (token != kString) {
        return false;
    }
    memcpy(value, tokenText_, strlen(tokenText_) + 1);
    return true;
}

int TSynLevel::ReadAttributes(const LxXmlName* table, size_t count, const char* missedText,
                              ILxXmlAttributes& handler, bool additional) {
    keywords_ = table;
    keywordCount_ = count;
    static char name[kBufferSize];
    static char value[kBufferSize];
    for (;;) {
        const int token = NextToken();
        if (token == kEnd || token == kSkipped) {
            return 0;
        }
        if (token == kNewline || token == kSeparator) {
            continue;
        }
        if (token == kKeyword) {
            const int id = table[tokenIndex_].id;
            memcpy(name, tokenText_, strlen(tokenText_) + 1);
            if (!ReadValue(value)) {
                Report(-5, "%s", missedText);
                if (tokenCode_ == kEnd || tokenCode_ == kSkipped) {
                    return 0;
                }
                continue;
            }
            const int result = handler.Attribute(*this, id, name, value);
            if (result != 0) {
                return result;
            }
            continue;
        }
        if (token == kWord && additional) {
            memcpy(name, tokenText_, strlen(tokenText_) + 1);
            if (!ReadValue(value)) {
                Report(-5, "%s", "Addtl missed attribute");
                if (tokenCode_ == kEnd || tokenCode_ == kSkipped) {
                    return 0;
                }
                continue;
            }
            const int result = handler.Additional(*this, name, value);
            if (result < 0) {
                return result;
            }
            if (result > 0) {
                Report(-5, "unexpected attribute (2) \"%s\"", name);
            }
            continue;
        }
        Report(-5, "unexpected attribute (1) \"%s\"", tokenText_);
    }
}

// --- segments and elements ----------------------------------------------

int TSynLevel::HandleSegment(int kind, const char* start, size_t length, unsigned line,
                             unsigned column) {
    line_ = tokenLine_ = line;
    column_ = tokenColumn_ = column;
    if (length >= kBufferSize) {
        Report(-15, "parse string is too long.Increase internal buf");
        return -15;
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(start[i]);
        segment_[i] = (c < 0x20 && c != '\n') || c == 0x7F ? ' ' : static_cast<char>(c);
    }
    segment_[length] = '\0';
    segmentLength_ = length;
    position_ = 0;
    keywords_ = kElements;
    keywordCount_ = kXmlElementCount;
    int token = NextToken();
    while (token == kSeparator || token == kNewline) {
        token = NextToken();
    }
    if (token == kEnd || token == kSkipped) {
        return 0;
    }
    if (token != kKeyword || kind == kXmlCharData) {
        Report(-4, "unexpected token");
        return -4;
    }
    return Dispatch(tokenIndex_, kind);
}

int TSynLevel::JobStart() {
    // The job's name, found in the tag's own text.
    const char* text = segment_ + position_;
    const char* found = nullptr;
    for (const char* key : {"id=\"", "Id=\""}) {
        const char* at = strstr(text, key);
        if (at != nullptr && (found == nullptr || at < found)) {
            found = at;
        }
    }
    char id[kBufferSize] = "";
    if (found != nullptr) {
        const char* begin = found + 4;
        const char* end = strchr(begin, '"');
        const size_t length = end != nullptr ? static_cast<size_t>(end - begin) : strlen(begin);
        memcpy(id, begin, length);
        id[length] = '\0';
    }
    const char* wanted = targets_.job_name;
    if (wanted != nullptr && targets_.job != nullptr && wanted[0] != '\0' &&
        strcmp(id, wanted) == 0) {
        targets_.job->Init();
        jobOpen_ = true;
        const int result =
            ReadAttributes(kJobAttributes, CountOf(kJobAttributes), "Job missed attrib value",
                           targets_.job->JobAttributes(), false);
        return result < 0 ? result : 0;
    }
    jobOpen_ = false;
    Report(13, "%s token %s=\"%s\" is skipped\n", "job", "id", id);
    return 0;
}

int TSynLevel::Dispatch(int element, int kind) {
    if (element != kXmlDeclaration && element != kXmlLxgps && !open_[kXmlLxgps]) {
        Report(-3, "missed lxgps token");
        return -3;
    }
    int result = 0;
    LxToolsConfig* config = targets_.config;
    switch (element) {
        case kXmlDeclaration:
        case kXmlLxgps:
        case kXmlStopAfter:
            break;
        case kXmlJob:
            if (kind == kXmlStartTag) {
                result = JobStart();
            } else {
                jobOpen_ = false;
            }
            break;
        case kXmlHal:
            if (kind == kXmlEndTag && targets_.hal != nullptr) {
                HalAttributes handler;
                ReadAttributes(kHalAttributes, CountOf(kHalAttributes), "HAL missed attrib value",
                               handler, true);
            }
            break;
        case kXmlDbg:
            if (kind == kXmlEndTag) {
                DbgAttributes handler;
                ReadAttributes(nullptr, 0, "", handler, true);
            }
            break;
        case kXmlLxl: {
            LxToolsLxlHandler handler(config);
            size_t count = 0;
            const LxXmlName* table = LxToolsLxlTable(&count);
            ReadAttributes(table, count, "LXL missed attrib value", handler, true);
            break;
        }
        case kXmlLxlFeatures:
            if (kind == kXmlEndTag) {
                int32_t* features = config != nullptr ? config->features : nullptr;
                if (targets_.job != nullptr && targets_.job->TaskFeatures() != nullptr) {
                    features = targets_.job->TaskFeatures();
                }
                FeatureAttributes handler(features);
                result = ReadAttributes(kFeatureNames, CountOf(kFeatureNames),
                                        "TaskFeature missed attrib value", handler, false);
                result = result < 0 ? result : 0;
            }
            break;
        case kXmlRemap:
            if (!open_[kXmlPeriodicHorAccRemap]) {
                break;
            }
            if (kind == kXmlStartTag) {
                remapIn_ = remapOut_ = false;
                break;
            }
            {
                RemapAttributes handler(remapIn_, remapOut_, remapPair_);
                ReadAttributes(kRemapAttributes, CountOf(kRemapAttributes),
                               "LXL HA REMAP missed attrib value", handler, false);
            }
            if (!remapIn_ || !remapOut_) {
                Report(13, "<remap> attribute \"%s\" missing\n",
                       !remapIn_ && !remapOut_ ? "in\" and \"out" : (!remapIn_ ? "in" : "out"));
                break;
            }
            if (config != nullptr) {
                if (config->remapCount >= kLxToolsRemapMax) {
                    Report(13, "Too many <remap> entries\n");
                    break;
                }
                config->remap[config->remapCount++] = {remapPair_[0], remapPair_[1]};
            }
            break;
        case kXmlNotchFilter:
            if (kind != kXmlEndTag) {
                break;
            }
            {
                LxToolsNotch* entry = nullptr;
                if (config != nullptr) {
                    if (config->notchCount >= kLxToolsNotchMax) {
                        Report(13, "%s token \"%s\" appeared too many times.\n", "notch_filter",
                               "notch_filter");
                        result = -1;
                        break;
                    }
                    entry = &config->notch[config->notchCount];
                }
                NotchAttributes handler(entry);
                if (ReadAttributes(kNotchAttributes, CountOf(kNotchAttributes),
                                   "LXL notch filter missed attrib value", handler, false) == 0 &&
                    config != nullptr) {
                    ++config->notchCount;
                }
            }
            break;
        case kXmlAgcFreeze:
            if (kind == kXmlEndTag) {
                AgcAttributes handler(config);
                ReadAttributes(kAgcAttributes, CountOf(kAgcAttributes),
                               "LXL freeze agc missed attrib value", handler, false);
            }
            break;
        default:
            if (jobOpen_ && targets_.job != nullptr) {
                result = targets_.job->Element(*this, element, kind);
            }
            break;
    }
    open_[element] = kind == kXmlStartTag;
    keywords_ = kElements;
    keywordCount_ = kXmlElementCount;
    return result;
}

void TSynLevel::Run(const Targets& targets, const char* text, size_t length) {
    targets_ = targets;
    memset(open_, 0, sizeof(open_));
    jobOpen_ = false;
    remapIn_ = remapOut_ = false;
    lastStatus_ = 0;
    line_ = 1;
    column_ = 1;
    keywords_ = kElements;
    keywordCount_ = kXmlElementCount;

    enum class State { kText, kTag, kComment, kCdata };
    State state = State::kText;
    bool error = false;
    size_t runStart = 0;
    size_t tagStart = 0;
    unsigned line = 1;
    unsigned column = 1;
    unsigned runLine = 1;
    unsigned runColumn = 1;
    unsigned tagLine = 1;
    unsigned tagColumn = 1;
    int result = 0;
    for (size_t i = 0; i < length && result >= 0; ++i) {
        const char c = text[i];
        switch (state) {
            case State::kText:
                if (c == '<') {
                    if (i > runStart) {
                        result = HandleSegment(kXmlCharData, text + runStart, i - runStart, runLine,
                                               runColumn);
                    }
                    state = State::kTag;
                    tagStart = i + 1;
                    tagLine = line;
                    tagColumn = column + 1;
                } else if (c == '>') {
                    error = true;
                }
                break;
            case State::kTag: {
                const size_t tagLength = i - tagStart;
                if (c == '<') {
                    error = true;
                } else if (c == '-' && tagLength == 2 && strncmp(text + tagStart, "!-", 2) == 0) {
                    state = State::kComment;
                } else if (c == '[' && tagLength == 7 &&
                           strncmp(text + tagStart, "![CDATA", 7) == 0) {
                    state = State::kCdata;
                } else if (c == '>') {
                    if (error) {
                        tokenLine_ = line;
                        tokenColumn_ = column;
                        Report(-4, "error in XML token");
                        result = -4;
                        break;
                    }
                    const char* tag = text + tagStart;
                    if (tagLength > 0 && tag[tagLength - 1] == '/') {
                        result =
                            HandleSegment(kXmlStartTag, tag, tagLength - 1, tagLine, tagColumn);
                        if (result >= 0) {
                            result =
                                HandleSegment(kXmlEndTag, tag, tagLength - 1, tagLine, tagColumn);
                        }
                    } else if (tagLength > 0 && tag[0] == '/') {
                        result = HandleSegment(kXmlEndTag, tag + 1, tagLength - 1, tagLine,
                                               tagColumn + 1);
                    } else {
                        result = HandleSegment(kXmlStartTag, tag, tagLength, tagLine, tagColumn);
                    }
                    state = State::kText;
                    runStart = i + 1;
                    runLine = line;
                    runColumn = column + 1;
                }
                break;
            }
            case State::kComment:
                // A comment never reaches the tokenizer: whatever its length,
                // it only moves the line count on.
                if (c == '>' && i - tagStart + 1 > 5 && text[i - 1] == '-' && text[i - 2] == '-') {
                    state = State::kText;
                    runStart = i + 1;
                    runLine = line;
                    runColumn = column + 1;
                }
                break;
            case State::kCdata:
                if (c == '>' && i >= tagStart + 10 && text[i - 1] == ']' && text[i - 2] == ']') {
                    const size_t contentStart = tagStart + 8;
                    if (i - 2 > contentStart) {
                        result = HandleSegment(kXmlCharData, text + contentStart,
                                               i - 2 - contentStart, tagLine, tagColumn + 8);
                    }
                    state = State::kText;
                    runStart = i + 1;
                    runLine = line;
                    runColumn = column + 1;
                }
                break;
        }
        if (c == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    if (result < 0) {
        return;
    }
    if (state != State::kText) {
        // A tag, comment or CDATA section that the file never closes.
        tokenLine_ = tagLine;
        tokenColumn_ = tagColumn;
        Report(-4, "error in XML token");
        return;
    }
    if (length > runStart) {
        HandleSegment(kXmlCharData, text + runStart, length - runStart, runLine, runColumn);
    }
}

int LxXmlParseConfig(const char* path, const char* text, size_t length, const LxXmlHalTarget* hal,
                     LxXmlKeyCallback key, void* keyContext, LxToolsConfig* config,
                     LxToolsCallbacks& callbacks) {
    TSynLevel::Targets targets;
    targets.path = path;
    targets.hal = hal;
    targets.key = key;
    targets.key_context = keyContext;
    targets.config = config;
    targets.callbacks = &callbacks;
    return RunParse(targets, text, length);
}

int LxXmlLoadJob(const char* path, const char* text, size_t length, const char* jobName,
                 ILxXmlJob* job, LxToolsCallbacks& callbacks) {
    TSynLevel::Targets targets;
    targets.path = path;
    targets.callbacks = &callbacks;
    targets.job_name = jobName;
    targets.job = job;
    return RunParse(targets, text, length);
}

}  // namespace lxtools
