// A daemon session on the chip simulator, recorded through the daemon's own
// log (the facility LOG_LXLIO) and replayed by lxreplay: the whole log and
// every per-session file on its own replay strictly to the NMEA the daemon
// wrote on its FIFO and to the same fix statuses; a recording with one fix
// field changed fails the strict replay.

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/replay/LxDebugArmour.h"
#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::Fields;

// Bounds on waits for something that must happen; no measure of speed.
constexpr double kGuardS = 240.0;
constexpr uint16_t kIdOnFixStatus = 0x020F;
// Simulated seconds per second of the machine's clock.
constexpr double kRate = 10.0;

// A cold start and two periodic runs: three engine sessions, so three log
// files besides the first.
constexpr const char* kJob = R"(
  <job Id="replay" Repeat="1">
    <task Id="cold" Repeat="1">
      <startup IgnorePosition="true" IgnoreNav="true" IgnoreTime="true"/>
      <req_pos_single acc="50" Timeout="120"/>
    </task>
    <task Id="track" Repeat="2">
      <req_pos period="1000" acc="20" fixcount="5" Timeout="60"/>
    </task>
  </job>
)";

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One armoured record of a log: its bytes and where its "{" and "}" stand.
struct LoggedRecord {
    std::vector<uint8_t> bytes;
    size_t open = 0;
    size_t close = 0;
};

// The records of a log as the replay's line recognizer finds them: the
// armour after each "~^~" up to the end of its line.
std::vector<LoggedRecord> RecordsOf(const std::string& log) {
    std::vector<LoggedRecord> records;
    LoggedRecord current;
    LxDebugArmour decoder;
    bool inside = false;
    for (size_t at = 0; (at = log.find("~^~", at)) != std::string::npos;) {
        const size_t end = std::min(log.find('\n', at), log.size());
        for (size_t i = at + 3; i < end; ++i) {
            const char c = log[i];
            if (!inside && c == '{') {
                inside = true;
                decoder.Reset();
                current = LoggedRecord{};
                current.open = i;
            }
            if (!inside) {
                continue;
            }
            decoder.Feed(c);
            while (decoder.HasByte()) {
                current.bytes.push_back(decoder.Take());
            }
            if (c == '}') {
                inside = false;
                current.close = i;
                if (decoder.IsComplete()) {
                    records.push_back(current);
                }
            }
        }
        at = end;
    }
    return records;
}

uint16_t IdOf(const LoggedRecord& r) {
    return r.bytes.size() < 3 ? 0 : static_cast<uint16_t>((r.bytes[1] << 8) | r.bytes[2]);
}

class StringSink : public LxDebugArmour::Sink {
  public:
    void PutChar(char c) override { text += c; }
    std::string text;
};

std::string Armour(const std::vector<uint8_t>& bytes) {
    LxDebugArmour encoder;
    StringSink sink;
    encoder.Reset();
    encoder.Open(sink);
    encoder.Put(bytes.data(), static_cast<uint32_t>(bytes.size()), sink);
    encoder.Close(sink);
    return sink.text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The XOR of the characters between '$' and '*' against the two hex digits
// after the '*'.
bool ChecksumValid(const std::string& sentence) {
    const size_t star = sentence.rfind('*');
    if (sentence.size() < 4 || sentence[0] != '$' || star == std::string::npos ||
        star + 3 != sentence.size()) {
        return false;
    }
    uint8_t sum = 0;
    for (size_t i = 1; i < star; ++i) {
        sum ^= static_cast<uint8_t>(sentence[i]);
    }
    char expected[3];
    std::snprintf(expected, sizeof(expected), "%02X", sum);
    return sentence.compare(star + 1, 2, expected) == 0;
}

struct ReplayResult {
    int status = -1;
    std::string nmea;
    std::string fixes;
    std::string errors;
};

class LxReplayScenario : public ::testing::Test {
  protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "%s\n", rig_.Diagnostics().c_str());
        }
    }

    // The daemon with its engine records in its log, on the simulated
    // chip, through the job; the NMEA of its FIFO and its log files, oldest
    // first.
    void RecordSession(const std::vector<std::string>& chipOptions = {}) {
        ASSERT_TRUE(rig_.StartChipsim(kRate, chipOptions)) << rig_.error();
        // The records are debug lines of the facility LOG_LXLIO.
        ASSERT_TRUE(rig_.EditConfig("HalLogLevel=\"LOG_INFO\"", "HalLogLevel=\"LOG_DEBUG\""));
        ASSERT_TRUE(rig_.EditConfig("LogFacMask=\"", "LogFacMask=\"LOG_LXLIO,"));
        ASSERT_TRUE(rig_.EditConfig("</lxgps>", std::string(kJob) + "</lxgps>"));
        ASSERT_TRUE(rig_.StartDaemon({"replay"})) << rig_.error();
        ASSERT_TRUE(rig_.WaitForDaemonEnd(kGuardS)) << rig_.error();
        rig_.FinishNmea();
        for (const std::string& line : rig_.Lines()) {
            fifoText_ += line + "\n";
        }
        for (const auto& entry : std::filesystem::directory_iterator(root_.Sub("data/gps/log"))) {
            if (entry.is_regular_file() && entry.path().extension() == ".txt") {
                logFiles_.push_back(entry.path().string());
            }
        }
        std::sort(logFiles_.begin(), logFiles_.end());
        ASSERT_GE(logFiles_.size(), 3u) << "a file per engine session";
    }

    ReplayResult RunReplay(const std::vector<std::string>& logs, bool strict) {
        const std::string tag = std::to_string(replays_++);
        std::vector<std::string> args = {LXREPLAY_PATH, "--nmea", root_.Sub("replay" + tag + ".nmea"),
                                         "--fixes", root_.Sub("replay" + tag + ".fix")};
        if (!strict) {
            args.push_back("--tolerant");
        }
        args.insert(args.end(), logs.begin(), logs.end());
        ReplayResult result;
        result.status =
            testsupport::RunProgram(args, root_.Sub("replay" + tag + ".stderr"), kGuardS);
        result.nmea = root_.ReadFile("replay" + tag + ".nmea");
        result.fixes = root_.ReadFile("replay" + tag + ".fix");
        result.errors = root_.ReadFile("replay" + tag + ".stderr");
        return result;
    }

    std::string WholeLog() {
        std::string text;
        for (const std::string& file : logFiles_) {
            text += ReadWhole(file);
        }
        return text;
    }

    testsupport::PlatformRootDir root_;
    testsupport::ReceiverRig rig_{{LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG},
                                  root_.path()};
    std::string fifoText_;
    std::vector<std::string> logFiles_;
    int replays_ = 0;
};

TEST_F(LxReplayScenario, a_daemon_session_replays_strictly_whole_and_file_by_file) {
    ASSERT_NO_FATAL_FAILURE(RecordSession());
    const std::string log = WholeLog();
    size_t fixStatuses = 0;
    for (const LoggedRecord& r : RecordsOf(log)) {
        fixStatuses += IdOf(r) == kIdOnFixStatus ? 1 : 0;
    }
    ASSERT_GT(fixStatuses, 10u);

    const ReplayResult whole = RunReplay(logFiles_, true);
    EXPECT_EQ(whole.status, 0) << whole.errors;
    // The daemon's FIFO, sentence by sentence.
    const std::vector<std::string> fifo = Lines(fifoText_);
    ASSERT_GT(fifo.size(), 50u);
    EXPECT_EQ(Lines(whole.nmea), fifo);
    EXPECT_EQ(Lines(whole.fixes).size(), fixStatuses);
    EXPECT_NE(whole.fixes.find(" valid 1 "), std::string::npos) << "the session had fixes";

    // Each file on its own, the first one included; together they make the
    // whole again.
    std::string nmea;
    std::string fixes;
    for (const std::string& file : logFiles_) {
        SCOPED_TRACE(file);
        const ReplayResult one = RunReplay({file}, true);
        EXPECT_EQ(one.status, 0) << one.errors;
        nmea += one.nmea;
        fixes += one.fixes;
    }
    EXPECT_EQ(nmea, whole.nmea);
    EXPECT_EQ(fixes, whole.fixes);
}

// One recorded fix status with its first field, the LMS of the epoch, one
// off: the strict replay finds the u32 that differs (lxdebug_codec line
// 698); the tolerant one takes the recording as it is.
TEST_F(LxReplayScenario, a_changed_fix_field_fails_the_strict_replay) {
    ASSERT_NO_FATAL_FAILURE(RecordSession());
    ASSERT_EQ(RunReplay(logFiles_, true).status, 0);
    std::string log = WholeLog();
    const std::vector<LoggedRecord> records = RecordsOf(log);
    const LoggedRecord* target = nullptr;
    for (const LoggedRecord& r : records) {
        // The record's fields follow its 3 header bytes; the LMS is the
        // first, big-endian.
        if (IdOf(r) != kIdOnFixStatus || r.bytes.size() < 7) {
            continue;
        }
        LoggedRecord changed = r;
        changed.bytes[6] ^= 0x01;
        log.replace(r.open, r.close - r.open + 1, Armour(changed.bytes));
        target = &r;
        break;
    }
    ASSERT_NE(target, nullptr) << "a recorded fix status";
    root_.WriteFile("changed.txt", log);

    const ReplayResult strict = RunReplay({root_.Sub("changed.txt")}, true);
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.errors.find("replay fault: engine/replay/lxdebug_codec:698"),
              std::string::npos)
        << strict.errors;
    const ReplayResult tolerant = RunReplay({root_.Sub("changed.txt")}, false);
    EXPECT_EQ(tolerant.status, 0) << tolerant.errors;
}

}  // namespace

namespace {

// The field counts of the engine's own sentences: a fixed count, or a head
// and then repeated groups of a fixed size.
struct SentenceShape {
    const char* type;
    size_t head;
    size_t group;  // 0: exactly head fields
};
constexpr SentenceShape kShapes[] = {
    {"STA", 30, 0}, {"SAT", 3, 3}, {"SIO", 21, 0}, {"PFM", 23, 0}, {"LSQ", 20, 0},
    {"TVQ", 31, 0}, {"PPS", 12, 0}, {"PWR", 15, 0}, {"FIX", 5, 0},  {"RID", 8, 0},
    {"NEW", 5, 2},  {"FIN", 7, 0},  {"CPU", 3, 2},  {"SVD", 4, 2},
};

TEST_F(LxReplayScenario, the_proprietary_sentences_pass_their_checksum_and_field_counts) {
    ASSERT_NO_FATAL_FAILURE(RecordSession());
    std::map<std::string, int> seen;
    for (const std::string& sentence : Lines(fifoText_)) {
        EXPECT_TRUE(ChecksumValid(sentence)) << sentence;
        if (sentence.rfind("$PLXOR,", 0) != 0) {
            continue;
        }
        const std::vector<std::string> fields = Fields(sentence);
        ASSERT_GE(fields.size(), 3u) << sentence;
        const SentenceShape* shape = nullptr;
        for (const SentenceShape& s : kShapes) {
            shape = fields[2] == s.type ? &s : shape;
        }
        ASSERT_NE(shape, nullptr) << "unknown type: " << sentence;
        ++seen[shape->type];
        if (shape->group == 0) {
            EXPECT_EQ(fields.size(), shape->head) << sentence;
        } else {
            EXPECT_GE(fields.size(), shape->head) << sentence;
            EXPECT_EQ((fields.size() - shape->head) % shape->group, 0u) << sentence;
        }
    }
    // Every fix carries its status, satellites and the link's statistics;
    // the platform statistics come with the first fix output and after each
    // evaluation (the link has no pass status before one).
    EXPECT_GT(seen["STA"], 10);
    EXPECT_EQ(seen["SAT"], seen["STA"]);
    EXPECT_EQ(seen["SIO"], seen["STA"]);
    // The chip reports its power with every epoch.
    EXPECT_EQ(seen["PWR"], seen["STA"]);
    EXPECT_GT(seen["PFM"], 0);
    EXPECT_EQ(seen["RID"], seen["NEW"]);
    EXPECT_GT(seen["FIX"], 0);
}

}  // namespace

namespace {

// A link that corrupts frames: the fix reports carry the link's error
// counters, and the daemon logs the ones that changed.
TEST_F(LxReplayScenario, a_corrupting_link_shows_in_the_daemons_serial_errors_line) {
    ASSERT_NO_FATAL_FAILURE(RecordSession({"--corrupt-crc", "50", "--seed", "7"}));
    const std::string log = WholeLog();
    const size_t at = log.find("Serial_Errors: ");
    ASSERT_NE(at, std::string::npos) << "no Serial_Errors line";
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("RXcrc "), std::string::npos) << line;
}

}  // namespace
