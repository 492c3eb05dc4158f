/*
 * Drives the control FIFO, the NMEA FIFOs, the lock file, the serial error report and the ring
 * buffer inside a temporary platform root. For the control pipe a test plays both sides in one
 * thread: it opens the FIFO as a writer, puts bytes in, and calls GpsHalCtrlPipeRead itself, so no
 * poll loop or timing is involved. Results are read back from RecordingActions, from the log lines
 * held by the recording back end, and from the settings. GpsHalCtrlPipeOpen has to come before the
 * first write, because a non-blocking open for writing needs a reader on the FIFO.
 */
#include "gpsd/GpsHalCtrlPipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gpsd/GpsHalFile.h"
#include "gpsd/GpsHalLog.h"
#include "gpsd/GpsHalNmea.h"
#include "gpsd/GpsHalRingBuffer.h"
#include "gpsd/HalPlatf.h"
#include "gpsd/HalPlatfConfig.h"
#include "gpsd/tests/GpsdTestSupport.h"
#include "platform/PlatformLog.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

// Records what the control lines ask of the daemon.
class RecordingActions : public IGpsHalCtrlPipeActions {
  public:
    // The parts are joined as file, job, text, which is not the parameter order:
    // "/vendor/etc/jobs.xml|TTFF|<brm/>".
    void StartBrmJob(const char* file, const char* text, const char* job) override {
        brm.push_back(std::string(file) + "|" + job + "|" + text);
    }
    void StopBrmJob() override { ++stops; }
    void Irm(const char* line) override { irm.push_back(line); }

    std::vector<std::string> brm;
    std::vector<std::string> irm;
    int stops = 0;
};

// The back end, the actions, the sink and the settings are reached through process-wide state, so
// the fixture installs them before a test and takes them out again afterwards. Without that, one
// test would see the settings or the objects of another.
class PlatformLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The reset comes before the two assignments, which it would otherwise undo.
        HalPlatf::ResetConfig();
        HalPlatf::Instance().cLogEnabled = true;
        // Level 5 lets the most detailed lines used in these tests through, so a missing line
        // means it was not logged rather than filtered out.
        HalPlatfConfig::Instance().HalLogLevel = 5;
        GpsHalSetLogBackend(&backend_);
        // An empty sink swallows the platform log lines, which these tests do not look at.
        platform::SetLogSink([](platform::LogPriority, std::string_view, std::string_view) {});
        root_.MakeDirs("cache");
        GpsHalSetCtrlPipeActions(&actions_);
        // The hint about a missing reader is remembered across calls. It is forgotten here so that
        // a test can expect it exactly once, whatever ran before.
        GpsHalResetFifoHintForTest();
    }
    void TearDown() override {
        // The pipe is closed first, while the actions, the back end and the temporary root are
        // still in place. The pointers to fixture members are cleared below, before those members
        // are destroyed.
        GpsHalCtrlPipeClose();
        // Streams that a test left open must not take up entries, since a later test expects
        // handle 0 from its first open.
        GpsHalNmeaInit();
        GpsHalSetCtrlPipeActions(nullptr);
        platform::SetLogSink(nullptr);
        GpsHalSetLogBackend(nullptr);
        HalPlatf::ResetConfig();
    }
    // Writes to the control FIFO and lets the reader take it.
    void Send(const std::string& bytes) {
        // With O_NONBLOCK this open fails at once when nobody reads the FIFO, instead of hanging
        // the test. The check below therefore also proves that the control pipe is open. A failed
        // ASSERT leaves Send, not the test that called it.
        const int fd = open(root_.Sub("cache/lxgpsctrl").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The read happens before the close, so the reader finds data and not an end of file.
        GpsHalCtrlPipeRead();
        close(fd);
    }
    // lstat describes a link itself and not its target. The result still holds the file type bits,
    // so callers mask it with 07777 to compare permissions or pass it to S_ISFIFO.
    static mode_t Mode(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
        return info.st_mode;
    }

    testsupport::PlatformRootDir root_;
    testing::RecordingBackend backend_;
    RecordingActions actions_;
};

TEST_F(PlatformLayerTest, two_lines_in_one_write_both_run_in_order) {
    GpsHalCtrlPipeOpen();
    ASSERT_GE(GpsHalCtrlPipeFd(), 0);
    // One read has to split the bytes at the line feeds. The line feed stays part of the text
    // handed to Irm.
    Send("$plxirm,startup,cold\n$plxirm,request,single\n");
    ASSERT_EQ(actions_.irm.size(), 2u);
    EXPECT_EQ(actions_.irm[0], "$plxirm,startup,cold\n");
    EXPECT_EQ(actions_.irm[1], "$plxirm,request,single\n");
    EXPECT_EQ(backend_.Count("IRM: $plxirm,startup,cold"), 1);
}

TEST_F(PlatformLayerTest, a_line_split_over_two_writes_runs_once) {
    GpsHalCtrlPipeOpen();
    const int fd = open(root_.Sub("cache/lxgpsctrl").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // These 11 bytes hold no line feed, so nothing may run yet and the reader has to keep them.
    // The writer stays open until both halves are read, so no end of file falls between them.
    ASSERT_EQ(write(fd, "$plxirm,sto", 11), 11);
    GpsHalCtrlPipeRead();
    EXPECT_TRUE(actions_.irm.empty());
    ASSERT_EQ(write(fd, "p_all\n", 6), 6);
    GpsHalCtrlPipeRead();
    close(fd);
    ASSERT_EQ(actions_.irm.size(), 1u);
    EXPECT_EQ(actions_.irm[0], "$plxirm,stop_all\n");
}

TEST_F(PlatformLayerTest, a_full_buffer_without_line_feed_is_dropped) {
    GpsHalCtrlPipeOpen();
    // A full buffer has no room left for the line feed that would end the line. If the bytes were
    // kept, no later command could get through.
    Send(std::string(kGpsHalCtrlPipeBuffer, 'x'));
    EXPECT_EQ(backend_.Count("IRM: too big cmd message, max allowed size is 268"), 1);
    // The next line starts in an empty buffer.
    Send("$plxirm,after\n");
    ASSERT_EQ(actions_.irm.size(), 1u);
    EXPECT_EQ(actions_.irm[0], "$plxirm,after\n");
}

TEST_F(PlatformLayerTest, the_writer_closing_makes_a_fresh_fifo) {
    GpsHalCtrlPipeOpen();
    Send("$plxirm,one\n");
    GpsHalCtrlPipeRead();  // end of file: the writer went away
    // The pipe must recover without another GpsHalCtrlPipeOpen: a descriptor is there, and the
    // next Send finds a reader under the same path.
    ASSERT_GE(GpsHalCtrlPipeFd(), 0);
    Send("$plxirm,two\n");
    ASSERT_EQ(actions_.irm.size(), 2u);
    EXPECT_EQ(actions_.irm[1], "$plxirm,two\n");
}

TEST_F(PlatformLayerTest, built_in_commands) {
    // A null log means that the case is judged by its effect after the loop. The first line
    // separates its fields with blanks and the others with commas, so both forms are covered.
    const struct {
        const char* line;
        const char* log;
    } cases[] = {
        {"$plxirm set_config HalLogLevel LOG_DEBUG\n", nullptr},
        {"$plxirm,set_config,NoSuchKey,1\n",
         "IRM: Unsupported configuration parameter: \"NoSuchKey\""},
        {"$plxirm,set_config\n", "IRM Parse error: empty parameter name"},
        {"$gpirm,set_config,HalLogLevel,1\n", "IRM: Wrong NMEA address field: \"$gpirm\""},
        {"$plxirm,asic,skip,read,7\n", "IRM: asic skip read 7"},
        {"$plxirm,asic,damage,write,3\n", "IRM: asic damage write 3"},
        {"$plxirm,asic,bend,read,3\n", "IRM Parse error: unsupported asic command name [bend]"},
        {"$plxirm,start_brm\n", "IRM Parse error in start_brm: empty BRM file name"},
        {"$plxirm,start_brm,jobs.xml\n", "IRM Parse error in start_brm: empty BRM job name"},
        {"$plxirm,stop_brm\n", "IRM: Stop BRM"},
    };
    GpsHalCtrlPipeOpen();
    for (const auto& c : cases) {
        Send(c.line);
        if (c.log != nullptr) {
            // The count covers the whole test so far, so a message may belong to one case only.
            // The first case has already lowered the level from 5 to 4, which means these messages
            // must be logged at level 4 or below.
            EXPECT_EQ(backend_.Count(c.log), 1) << c.line;
        }
    }
    // LOG_DEBUG was stored as 4. A value of 1 here would mean that the line with the wrong address
    // had been obeyed.
    EXPECT_EQ(HalPlatfConfig::Instance().HalLogLevel.load(), 4);
    EXPECT_TRUE(HalPlatf::HasSavedState());
    // The words after asic pick the counter and the number sets it: "skip,read,7" gives skipRead 7
    // and "damage,write,3" gives damageWrite 3.
    EXPECT_EQ(GpsHalGetChipLinkTestCounters().skipRead, 7);
    EXPECT_EQ(GpsHalGetChipLinkTestCounters().damageWrite, 3);
    EXPECT_EQ(actions_.stops, 1);
    EXPECT_TRUE(actions_.irm.empty()) << "every line above was a built-in command";
    // The first line is a built-in command without a parameter name and stays out of irm. The
    // second has no command word at all, so it is the one entry expected.
    Send("$plxirm,set_config\n$plxirm\n");
    ASSERT_EQ(actions_.irm.size(), 1u) << "the address alone goes to the interpreter";
}

TEST_F(PlatformLayerTest, garbage_on_the_control_fifo_is_survived) {
    GpsHalCtrlPipeOpen();
    // The fixed seed makes each run send the same bytes, so a failure can be repeated.
    uint32_t state = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string bytes;
        // Lengths run from 1 to 300. In the first round 12345 >> 8 is 48, which gives 49 bytes.
        const size_t length = 1 + (state >> 8) % 300;
        for (size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            const char byte = static_cast<char>(state >> 16);
            // Mostly text, with line feeds, separators and NUL bytes in between.
            bytes.push_back(i % 37 == 0 ? '\n' : i % 11 == 0 ? ',' : byte);
        }
        // Byte 0 of a round is a line feed, because 0 % 37 is 0. With the prefix in front, every
        // third round therefore starts with "$plxirm," and ends that line at once.
        if (round % 3 == 0) {
            bytes = "$plxirm," + bytes;
        }
        const int fd = open(root_.Sub("cache/lxgpsctrl").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_GT(write(fd, bytes.data(), bytes.size()), 0);
        GpsHalCtrlPipeRead();
        close(fd);
    }
    // The pipe must still be open after 200 rounds. Some lines must also have reached the
    // interpreter, which shows that the input was taken apart and not simply thrown away.
    EXPECT_GE(GpsHalCtrlPipeFd(), 0);
    EXPECT_FALSE(actions_.irm.empty());
}

TEST_F(PlatformLayerTest, a_control_line_cannot_repoint_the_chip_devices) {
    // An empty path is a known starting value, so any change made by the commands below would
    // show.
    HalPlatfConfig::Instance().gpioNStdbyPath[0] = '\0';
    GpsHalCtrlPipeOpen();
    for (const char* key : {"gpioNStdbyPath", "gpioNResetPath", "rfkillNStdby", "ioctlNStdby",
                            "acPortName", "ctrlPipe", "acNmeaOutName"}) {
        // The keys cover device paths, the port name and both FIFO names. Each must be refused
        // with a line that names it in quotes.
        Send(std::string("$plxirm,set_config,") + key + ",/etc/passwd\n");
        EXPECT_EQ(
            backend_.Count(std::string("\"") + key + "\" cannot be set from the control pipe"), 1)
            << key;
    }
    EXPECT_STREQ(HalPlatfConfig::Instance().gpioNStdbyPath, "");
    EXPECT_STREQ(HalPlatf::Instance().acPortName, "UART");
    // The port name, this -1 and the pipe path are the values in force since the reset in SetUp,
    // so they prove that no key got through.
    EXPECT_EQ(HalPlatfConfig::Instance().ioctlNStdby.load(), -1);
    EXPECT_STREQ(HalPlatfConfig::Instance().ctrlPipe, "/cache/lxgpsctrl");
}

TEST_F(PlatformLayerTest, closing_removes_only_the_fifo_that_was_opened) {
    root_.WriteFile("cache/keep.txt", "kept");
    GpsHalCtrlPipeOpen();
    // A configuration change after the open does not move what is removed.
    HalCopyText(HalPlatfConfig::Instance().ctrlPipe, 256, "/cache/keep.txt");
    GpsHalCtrlPipeClose();
    // If the close read the setting again, it would delete keep.txt and leave the FIFO behind.
    EXPECT_EQ(root_.ReadFile("cache/keep.txt"), "kept");
    EXPECT_FALSE(root_.Exists("cache/lxgpsctrl"));
}

TEST_F(PlatformLayerTest, a_brm_file_must_lie_beside_the_configuration) {
    root_.WriteFile("vendor/etc/gps.xml", "<config/>");
    root_.WriteFile("vendor/etc/jobs.xml", "<brm/>");
    root_.WriteFile("secret.txt", "private");
    // The directory of this path, /vendor/etc, is the place from which job files are accepted.
    HalCopyText(HalPlatfConfig::Instance().GpsConfigPath, 256, "/vendor/etc/gps.xml");
    GpsHalCtrlPipeOpen();
    // The three refused names climb out of the directory, give an absolute path elsewhere, and
    // start with a dot. The count of 3 below covers them together.
    Send("$plxirm,start_brm,../../secret.txt,JOB\n");
    Send("$plxirm,start_brm," + root_.Sub("secret.txt") + ",JOB\n");
    Send("$plxirm,start_brm,.hidden,JOB\n");
    EXPECT_EQ(backend_.Count("is not beside the configuration file"), 3);
    // A bare name is looked up beside the configuration, so jobs.xml becomes /vendor/etc/jobs.xml.
    // An absolute path in that same directory is taken as it stands. The path reported to the
    // action does not contain the temporary root.
    Send("$plxirm,start_brm,jobs.xml,TTFF\n");
    Send("$plxirm,start_brm,/vendor/etc/gps.xml,OTHER\n");
    ASSERT_EQ(actions_.brm.size(), 2u);
    EXPECT_EQ(actions_.brm[0], "/vendor/etc/jobs.xml|TTFF|<brm/>");
    EXPECT_EQ(actions_.brm[1], "/vendor/etc/gps.xml|OTHER|<config/>");
}

TEST_F(PlatformLayerTest, an_unreadable_brm_file_is_refused_and_the_daemon_goes_on) {
    // This test writes no gps.xml: the setting alone is enough to find the directory.
    HalCopyText(HalPlatfConfig::Instance().GpsConfigPath, 256, "/vendor/etc/gps.xml");
    root_.WriteFile("vendor/etc/jobs.xml", "<brm/>");
    GpsHalCtrlPipeOpen();
    Send("$plxirm,start_brm,missing.xml,JOB\n");
    EXPECT_EQ(backend_.Count("Failed to read BRM file"), 1);
    EXPECT_TRUE(actions_.brm.empty());
    // The failed request must not disturb the pipe, so a correct one straight after it has to run.
    Send("$plxirm,start_brm,jobs.xml,TTFF\n");
    ASSERT_EQ(actions_.brm.size(), 1u);
    EXPECT_EQ(actions_.brm[0], "/vendor/etc/jobs.xml|TTFF|<brm/>");
}

TEST_F(PlatformLayerTest, created_files_are_not_writable_by_everybody) {
    GpsHalCtrlPipeOpen();
    // The mask 07777 drops the file type and keeps the permission, set-id and sticky bits. The
    // comparison is exact, so a mode narrowed by the umask would fail it as well.
    EXPECT_EQ(Mode(root_.Sub("cache/lxgpsctrl")) & 07777, kGpsHalCtrlFifoMode);
    EXPECT_TRUE(S_ISFIFO(Mode(root_.Sub("cache/lxgpsctrl"))));
    const int handle = GpsHalNmeaOpen();
    // Nobody reads this FIFO yet, so the byte is not delivered. The same write returns 1 once the
    // reader below is open.
    GpsHalNmeaWrite(handle, "x", 1);
    EXPECT_EQ(Mode(root_.Sub("cache/gpspipe")) & 07777, kGpsHalNmeaFifoMode);
    const int reader = open(root_.Sub("cache/gpspipe").c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(GpsHalNmeaWrite(handle, "x", 1), 1) << "a reader clears the hint again";
    close(reader);
    ASSERT_EQ(GpsHalLockFile(root_.Sub("lock").c_str()), 0);
    EXPECT_EQ(Mode(root_.Sub("lock")) & 07777, kGpsHalLockFileMode);
    // The constants are checked on their own too. Otherwise a constant widened by mistake would
    // still match the file created with it.
    for (mode_t mode : {kGpsHalCtrlFifoMode, kGpsHalNmeaFifoMode, kGpsHalLockFileMode}) {
        EXPECT_EQ(mode & S_IWOTH, 0u);
    }
}

TEST_F(PlatformLayerTest, open_fifo_refuses_what_is_not_a_fifo) {
    root_.WriteFile("cache/plain", "");
    // The link points to a name that does not exist. An open that followed it and created the file
    // would leave cache/target behind, which is checked below.
    ASSERT_EQ(symlink(root_.Sub("cache/target").c_str(), root_.Sub("cache/link").c_str()), 0);
    EXPECT_EQ(OpenFifo(root_.Sub("cache/plain").c_str(), O_RDONLY | O_NONBLOCK, 0600), -1);
    EXPECT_EQ(OpenFifo(root_.Sub("cache/link").c_str(), O_RDONLY | O_NONBLOCK, 0600), -1);
    EXPECT_FALSE(root_.Exists("cache/target")) << "a link is not followed";
    EXPECT_EQ(backend_.Count("is not fifo"), 2);
}

TEST_F(PlatformLayerTest, the_lock_is_refused_to_a_second_process) {
    const std::string lock = root_.Sub("gpsd.lock");
    ASSERT_EQ(GpsHalLockFile(lock.c_str()), 0);
    // The child leaves with 7 only when its lock is refused. A lock that was granted gives 0, and
    // a crash is not a normal exit, so neither passes for a refusal.
    const testing::ChildResult child =
        testing::RunInChild([&lock] { _exit(GpsHalLockFile(lock.c_str()) == -1 ? 7 : 0); });
    EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 7);
    EXPECT_EQ(GpsHalLockFile(root_.Sub("no/such/dir/lock").c_str()), -1);
    // Descriptor 0 serves as a witness: a call with -1 must fail without changing the flags of a
    // real descriptor.
    const int flags = fcntl(0, F_GETFD);
    EXPECT_EQ(GpsHalSetCloexec(-1), -1);
    EXPECT_EQ(fcntl(0, F_GETFD), flags);
}

TEST_F(PlatformLayerTest, a_reader_on_the_nmea_fifo_receives_sentences) {
    const int handle = GpsHalNmeaOpen();
    ASSERT_EQ(handle, 0);
    const std::string sentence = "$GPGGA,,,,,,0,00,,,M,,M,,*66\r\n";
    // A dropped sentence returns 0, while a bad handle returns -1 further down, so a caller can
    // tell the two apart.
    EXPECT_EQ(GpsHalNmeaWrite(handle, sentence.data(), static_cast<int>(sentence.size())), 0)
        << "without a reader the sentence is dropped";
    EXPECT_EQ(backend_.Count("[cat "), 1);
    const int reader = open(root_.Sub("cache/gpspipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(GpsHalNmeaWrite(handle, sentence.data(), static_cast<int>(sentence.size())),
              static_cast<int>(sentence.size()));
    // The buffer is zero-filled and longer than the sentence, so what read puts there is a
    // terminated string.
    char buffer[128] = {};
    EXPECT_EQ(read(reader, buffer, sizeof(buffer)), static_cast<ssize_t>(sentence.size()));
    EXPECT_EQ(std::string(buffer), sentence);
    close(reader);
    GpsHalNmeaClose(handle);
    EXPECT_EQ(backend_.Count("GpsHalNmeaClose : closed fd="), 1);
    // A second close of the same handle logs a line and does nothing else that could count as
    // another "closed fd".
    GpsHalNmeaClose(handle);
    EXPECT_EQ(backend_.Count("Attempt to close not opened NMEA fifo"), 1);
    EXPECT_EQ(GpsHalNmeaWrite(-1, "x", 1), -1);
    EXPECT_EQ(backend_.Count("Attempt to write to not opened NMEA fifo"), 1);
}

TEST_F(PlatformLayerTest, nmea_streams_are_limited) {
    for (int i = 0; i < kGpsHalNmeaFifos; ++i) {
        EXPECT_EQ(GpsHalNmeaOpen(), i);
    }
    EXPECT_EQ(GpsHalNmeaOpen(), -1);
    EXPECT_EQ(backend_.Count("GpsHalNmeaOpen: NMEA capacity exceeded"), 1);
    // Handles are indexes into a table of fixed size. Freeing entry 3 while the others stay open
    // leaves exactly one place for the next open.
    GpsHalNmeaClose(3);
    EXPECT_EQ(GpsHalNmeaOpen(), 3) << "the first free entry is taken";
}

TEST_F(PlatformLayerTest, serial_errors_report_what_changed) {
    GpsHalSerialErrorRecord record;
    record.txCount = 10;
    record.rxCount = 20;
    record.txTotal = 100;
    record.rxTotal = 200;
    // Only the error counters decide whether a line is written, and they are still zero here.
    GpsHalSerialErrors(record);
    EXPECT_EQ(backend_.Count("Serial_Errors"), 0) << "totals alone are no change";
    record.rxCrc = 2;
    GpsHalSerialErrors(record);
    EXPECT_EQ(backend_.Count("Serial_Errors: RXcrc 2 TX10[100]  RX20[200]\n"), 1);
    // rxCrc keeps its value of 2 and is missing from the next line, because the report names just
    // the counters that differ from the previous call. Passing the same record once more writes
    // nothing.
    record.txSeq = 1;
    record.rxMalformed = 4;
    GpsHalSerialErrors(record);
    EXPECT_EQ(backend_.Count("Serial_Errors: TXseq 1, RXmal 4 TX10[100]  RX20[200]\n"), 1);
    GpsHalSerialErrors(record);
    EXPECT_EQ(backend_.Count("Serial_Errors"), 2);
}

// After 6 bytes in and 5 out, one byte is left near the end of the 8-byte storage, so the next 5
// bytes have to wrap to the front.
TEST(GpsHalRingBuffer, wraps_and_keeps_bytes_until_consumed) {
    uint8_t storage[8];
    GpsHalRingBuffer ring;
    ring.Init(storage, sizeof(storage));
    const uint8_t first[] = {1, 2, 3, 4, 5, 6};
    ring.Write(first, 6);
    ring.Consume(5);
    const uint8_t second[] = {7, 8, 9, 10, 11};
    ring.Write(second, 5);
    EXPECT_EQ(ring.Used(), 6u);
    // Six used and one free make 7: one of the 8 bytes is not available for data.
    EXPECT_EQ(ring.Free(), 1u);
    uint8_t out[16] = {};
    EXPECT_EQ(ring.Peek(out, sizeof(out)), 6u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(ring.Peek(out, 2), 2u) << "a peek consumes nothing";
    ring.Consume(6);
    EXPECT_EQ(ring.Used(), 0u);
    EXPECT_EQ(ring.Peek(out, sizeof(out)), 0u);
}

}  // namespace
}  // namespace velmora
