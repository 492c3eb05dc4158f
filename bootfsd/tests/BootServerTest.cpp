/*
 * Runs a real BootServer on its own thread against a ScriptedModem that talks to it over a
 * pseudo-terminal, with images, dumps and power files in a temporary directory tree. A test writes
 * the images, adjusts `config` and `state`, calls StartServer, and then plays the modem's side
 * word by word or through ReceiveImage. Results are read from the bytes received, the files left
 * behind and the semaphores in DaemonState. Since the server works concurrently, the tests wait
 * for an answer or a semaphore before looking at shared state.
 */
#include "bootfsd/BootServer.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "bootfsd/DatedFiles.h"
#include "bootfsd/tests/BootTestSupport.h"
#include "platform/Properties.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using bootfsd_test::BuildWrapped;
using bootfsd_test::PatternBytes;
using bootfsd_test::ScriptedModem;
using bootfsd_test::WrappedSpec;

// Replaces the clock of the server, so the names of dated files can be computed in advance with
// DateText(kNow).
constexpr time_t kNow = 1700000000;

// Stands in for the file-system server and records only disconnects. The fields are atomic because
// the server thread changes them while the test thread reads them.
class FakeFsServer : public IFileSystemServer {
  public:
    int FileSystemServerInit(const Config&) override { return 1; }
    void FileSystemServerRun() override {}
    void DisconnectFsServer() override {
        ++disconnects;
        connected = false;
    }
    bool IsConnected() const override { return connected; }
    void DisableService() override {}
    void Stop() override {}

    std::atomic<int> disconnects{0};
    std::atomic<bool> connected{true};
};

// Waits long enough that a slow machine does not run into a timeout, which would turn an exact
// block count into a random failure. Tests about timeouts shorten just the one value they need.
BootTimings PatientTimings() {
    BootTimings timings;
    timings.req_block_timeout_ms = 15000;
    timings.debug_size_timeout_ms = 15000;
    timings.debug_block_timeout_ms = 15000;
    timings.resp_block_stuck = std::chrono::milliseconds(60000);
    return timings;
}

// Holds everything the server refers to. `state`, `util` and `fs` are declared before `server`, so
// they are destroyed after it.
class BootServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The server opens the slave end as if it were the modem's serial device; ScriptedModem
        // works on the same pair from the other side.
        config.primary_channel = pty.slave_path();
        config.root_dir = root.Sub("data/rfs");
        config.coredump_dir = root.Sub("data/rfs/data/debug");
        root.MakeDirs("data/rfs/data/debug");
        root.MakeDirs("data/property");
        // The wake lock files must exist in the temporary tree; the full boot test reads the lock
        // name back from both.
        root.WriteFile("sys/power/wake_lock", "");
        root.WriteFile("sys/power/wake_unlock", "");
        config.bt2_path = root.Sub("data/rfs/app/secondary_boot.wrapped");
        config.app_path = root.Sub("data/rfs/app/modem.wrapped");
        util.ObrinWakeLockRegister("bootfsdLock", false);
    }

    // Also runs after a failed ASSERT, so the server thread is joined even then; destroying a
    // joinable std::thread would end the whole test program.
    void TearDown() override { StopServer(); }

    // `config` is handed over here, so changes made to it or to the image files belong before this
    // call. SerialBoot(0) serves the primary channel until StopServer.
    void StartServer(int hif, BootTimings timings = PatientTimings()) {
        config.hif = hif;
        server = std::make_unique<BootServer>(
            state, util, &fs, nullptr, [] { return kNow; }, timings);
        ASSERT_EQ(0, server->bootfsd_BootServerInit(config));
        thread = std::thread([this] { server->SerialBoot(0); });
    }

    void StopServer() {
        if (server) {
            // Stop has to come before the join, because SerialBoot keeps waiting for further
            // requests and would not return by itself.
            server->Stop();
        }
        if (thread.joinable()) {
            thread.join();
        }
    }

    void WriteBt2(size_t payload_size) {
        WrappedSpec spec;
        spec.id = 1;
        spec.payload = PatternBytes(payload_size, 3);
        // The whole file is kept, so tests compare its first 32 bytes with the header received and
        // the rest with the payload.
        bt2 = BuildWrapped(spec);
        root.WriteFile("data/rfs/app/secondary_boot.wrapped", bt2);
    }

    void WriteApp(size_t payload_size, const std::string& extended) {
        WrappedSpec spec;
        spec.id = 0;
        spec.extended = extended;
        spec.payload = PatternBytes(payload_size, 5);
        // Only the payload is kept, because header and extended part are checked separately.
        app_payload = spec.payload;
        root.WriteFile("data/rfs/app/modem.wrapped", BuildWrapped(spec));
    }

    testsupport::PlatformRootDir root;
    testsupport::PtyPair pty;
    DaemonState state;
    ObrinUtil util;
    FakeFsServer fs;
    StartupConfig config;
    std::unique_ptr<BootServer> server;
    std::thread thread;
    std::string bt2;
    std::string app_payload;
};

// One full boot (BT2 then APP) per host interface and compatibility version:
// the RESPOPEN code, the block-size word, the files buffer and the block
// lengths follow the interface's word width.
struct FullBootCase {
    const char* name;
    int hif;
    // Put into `state` before the start, in place of the version that the file check would have
    // found.
    uint32_t version;
    uint32_t open_code;
    // Block size as sent on the line: 65528 bytes are 65528 / 4 = 16382 words over HSI, but 65528
    // over UART.
    uint32_t block_word;
    std::string files;  // expected files buffer
    // The 100001 payload bytes split into 65528 and 34473; the rest is padded to 34476 for a width
    // of 4 and to 34474 for a width of 2.
    std::vector<size_t> app_blocks;

    // Lets a failing case print its name instead of a dump of the struct's bytes.
    friend void PrintTo(const FullBootCase& c, std::ostream* os) { *os << c.name; }
};

// Builds a type word of 1, a length word and the text, zero-filled to the alignment. "PLAT-A1"
// gives 4 + 4 + 7 = 15 bytes, padded to 16, while the length word stays 7.
std::string TypedFiles(const std::string& text, size_t alignment) {
    std::string out;
    bootfsd_test::PutLe32(&out, 1);
    bootfsd_test::PutLe32(&out, static_cast<uint32_t>(text.size()));
    out += text;
    out.resize((out.size() + alignment - 1) / alignment * alignment, '\0');
    return out;
}

class FullBootTest : public BootServerTest, public ::testing::WithParamInterface<FullBootCase> {};

// Plays a complete boot: 0x7F asks for the secondary boot image, 0x7C for the application. Only
// the second transfer is expected to carry the files buffer, the version and the extended header.
TEST_P(FullBootTest, sends_both_images_in_checksummed_blocks) {
    const FullBootCase& c = GetParam();
    size_t width = c.hif == kHifUart ? 2 : 4;
    WriteBt2(1000);
    WriteApp(100001, "EXT12");  // 5 bytes of extended header
    config.platform_config = "PLAT-A1";
    state.compatibility_version = c.version;
    StartServer(c.hif);
    ScriptedModem modem(pty, width);

    modem.SendCode(0x7F);
    if (c.hif == kHifUart) {
        modem.SendRaw(std::string("\x01\x02\x03\x04", 4));  // product type
    }
    ScriptedModem::Transfer first = modem.ReceiveImage(false, ScriptedModem::AcceptAll());
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(modem.Word(0x73), first.open_word);
    EXPECT_EQ(bt2.substr(0, 32), first.header);
    EXPECT_EQ(bt2.substr(32), first.payload);
    EXPECT_TRUE(first.checksums_ok);
    // The file-system connection has to be dropped at the boot request, before the application is
    // asked for.
    EXPECT_EQ(1, fs.disconnects.load());
    EXPECT_EQ(kModeBootInProgress, state.server_mode.load());

    modem.SendCode(0x7C);
    ScriptedModem::Transfer second = modem.ReceiveImage(true, ScriptedModem::AcceptAll());
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(modem.Word(c.open_code), second.open_word);
    EXPECT_EQ(c.block_word, second.block_word);
    EXPECT_EQ(c.files, second.files);
    // The version word belongs to open code 0x75; with 0x74 there is none and the field stays 0.
    EXPECT_EQ(c.open_code == 0x75 ? c.version : 0u, second.version);
    // The five extended bytes arrive padded, so the size is compared after alignment and the text
    // by its first five characters.
    EXPECT_EQ(modem.Align(5), second.extended.size());
    EXPECT_EQ("EXT12", second.extended.substr(0, 5));
    EXPECT_EQ(app_payload, second.payload);
    EXPECT_EQ(c.app_blocks, second.block_lengths);
    EXPECT_TRUE(second.checksums_ok);

    // The server finishes its work after the modem's last answer, so mode, property and wake locks
    // may be checked only once this semaphore is posted.
    ASSERT_TRUE(state.secondary_go.WaitFor(std::chrono::seconds(20)));
    EXPECT_EQ(kModeFileSystem, state.server_mode.load());
    EXPECT_EQ("enabled", platform::PropertyGet("modem.powercontrol"));
    EXPECT_EQ("bootfsdLock", root.ReadFile("sys/power/wake_lock"));
    EXPECT_EQ("bootfsdLock", root.ReadFile("sys/power/wake_unlock"));
}

// The versions pin where the format changes: 0 gives open code 0x74 and plain files, 0x10000 gives
// 0x75 but still plain files, and 0x10100 and 0x10400 give 0x75 with typed files.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, FullBootTest,
    ::testing::Values(
        // HSI counts the block size in 32-bit words; the last block is rounded up to 4.
        FullBootCase{"hsi_typed_files_with_version",
                     kHifHsi,
                     0x10400,
                     0x75,
                     16382,
                     TypedFiles("PLAT-A1", 4),
                     {65528, 34476}},
        FullBootCase{"hsi_plain_files_without_version",
                     kHifHsi,
                     0,
                     0x74,
                     16382,
                     std::string("PLAT-A1\0", 8),
                     {65528, 34476}},
        // UART counts bytes; the last block is rounded up to even.
        FullBootCase{"uart_plain_files_old_version",
                     kHifUart,
                     0x10000,
                     0x75,
                     65528,
                     std::string("PLAT-A1\0", 8),
                     {65528, 34474}},
        FullBootCase{"uart_typed_files",
                     kHifUart,
                     0x10100,
                     0x75,
                     65528,
                     TypedFiles("PLAT-A1", 2),
                     {65528, 34474}}),
    [](const ::testing::TestParamInfo<FullBootCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, and the names must be
        // unique within the suite.
        return std::string(info.param.name);
    });

// Stops halfway on purpose: the application is never requested, so the boot stays in progress and
// the property must not have returned to "enabled" yet.
TEST_F(BootServerTest, powercontrol_reads_bootfs_disabled_while_booting) {
    WriteBt2(64);
    WriteApp(64, "");
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    modem.SendCode(0x7F);
    ASSERT_TRUE(modem.ReceiveImage(false, ScriptedModem::AcceptAll()).ok);
    EXPECT_EQ("bootfs_disabled", platform::PropertyGet("modem.powercontrol"));
}

// Covers the exception to padding: a last block after others is rounded up to the word width, but
// a payload that fits one block is sent as 10 bytes, not 12.
TEST_F(BootServerTest, payload_not_longer_than_a_block_goes_as_one_block_of_its_size) {
    WriteBt2(64);
    WriteApp(10, "");  // HSI, 10 bytes: not a multiple of 4
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    modem.SendCode(0x7C);
    ScriptedModem::Transfer t = modem.ReceiveImage(true, ScriptedModem::AcceptAll());
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(std::vector<size_t>{10}, t.block_lengths);
    EXPECT_EQ(app_payload, t.payload);
    EXPECT_TRUE(t.checksums_ok);
}

// 70000 bytes make two blocks, 65528 and 4472. Answer 0x09 rejects a block and 0x01 accepts it, so
// one reject brings the count to three while the payload still matches.
TEST_F(BootServerTest, rejected_block_is_resent_with_the_same_bytes) {
    WriteBt2(70000);
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    modem.SendCode(0x7F);
    // Blocks: 0 first payload block, 1 rejected last block, 2 its resend.
    ScriptedModem::Transfer t =
        modem.ReceiveImage(false, [](int index) { return index == 1 ? 0x09u : 0x01u; });
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(3, t.blocks_sent);
    EXPECT_EQ(bt2.substr(32), t.payload);
    EXPECT_TRUE(t.checksums_ok);
}

// All three blocks counted are copies of the first one. After the third reject the server must
// fall silent yet still answer a new request from the beginning.
TEST_F(BootServerTest, three_rejects_fail_the_transfer_and_the_server_waits_for_the_next_request) {
    WriteBt2(70000);
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    modem.SendCode(0x7F);
    ScriptedModem::Transfer t = modem.ReceiveImage(
        false, [](int) { return 0x09u; }, /*stop_after_blocks=*/3);
    EXPECT_EQ(3, t.blocks_sent);
    // No fourth copy follows.
    EXPECT_EQ("", modem.Read(1, std::chrono::milliseconds(300)));
    modem.SendCode(0x7F);
    ScriptedModem::Transfer again = modem.ReceiveImage(false, ScriptedModem::AcceptAll());
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(bt2.substr(32), again.payload);
}

// Reads the transfer by hand, because ReceiveImage would answer the block. Unlike a reject,
// silence must not cause a resend: any further copy would show up in the read that expects
// nothing.
TEST_F(BootServerTest, a_block_left_unanswered_three_times_fails_and_the_server_waits_again) {
    WriteBt2(70000);
    BootTimings timings = PatientTimings();
    // Three waits of 50 ms are over long before the two-second sleep below ends.
    timings.req_block_timeout_ms = 50;
    StartServer(kHifHsi, timings);
    ScriptedModem modem(pty, 4);
    modem.SendCode(0x7F);
    ASSERT_EQ(modem.Word(0x73), modem.ReadWord());
    // The order on the line is open word, block size in 32-bit words, 32-byte header, then per
    // block a 0x00 word, the data and a checksum.
    ASSERT_EQ(65528u / 4, modem.ReadWord());
    ASSERT_EQ(32u, modem.Read(32).size());
    ASSERT_EQ(modem.Word(0x00), modem.ReadWord());
    ASSERT_EQ(65528u, modem.Read(65528).size());
    // Has to be consumed, or its bytes would be mistaken for an unexpected block in the empty read
    // below.
    modem.ReadWord();  // checksum
    // Far longer than three waits for the answer: the transfer is given up,
    // so a late accept is taken as a request and no second block follows.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    modem.SendCode(0x01);
    EXPECT_EQ("", modem.Read(1, std::chrono::milliseconds(300)));
    modem.SendCode(0x7F);
    ScriptedModem::Transfer again = modem.ReceiveImage(false, ScriptedModem::AcceptAll());
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(bt2.substr(32), again.payload);
}

// Uses 0x55, which is neither accept nor reject. On the last block the boot still completes; on an
// earlier one the transfer ends at once, with no resend and no further block.
TEST_F(BootServerTest, unknown_answer_counts_as_accept_only_on_the_last_block) {
    WriteBt2(70000);
    WriteApp(70000, "");
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    // The APP's blocks: 0 extended header, 1 first block, 2 last block.
    modem.SendCode(0x7C);
    ScriptedModem::Transfer last =
        modem.ReceiveImage(true, [](int index) { return index == 2 ? 0x55u : 0x01u; });
    ASSERT_TRUE(last.ok);
    // Takes the post of the first, successful boot, so that the TryWait at the end can prove that
    // the second one posted nothing.
    ASSERT_TRUE(state.secondary_go.WaitFor(std::chrono::seconds(20)));

    modem.SendCode(0x7C);
    ScriptedModem::Transfer middle = modem.ReceiveImage(
        true, [](int index) { return index == 1 ? 0x55u : 0x01u; }, 2);
    EXPECT_EQ(2, middle.blocks_sent);
    EXPECT_EQ("", modem.Read(1, std::chrono::milliseconds(300)));
    EXPECT_FALSE(state.secondary_go.TryWait());
}

// Reading an empty regular file reports the end at once, which stands for a channel that has gone
// away.
TEST_F(BootServerTest, read_error_on_the_primary_channel_is_fatal) {
    root.WriteFile("channel", "");  // a regular file ends at once
    config.primary_channel = root.Sub("channel");
    WriteBt2(64);
    StartServer(kHifHsi);
    EXPECT_TRUE(state.fatal.WaitFor(std::chrono::seconds(20)));
}

// The transfer blocks in the write as soon as the terminal's buffer is full, so only the 200 ms
// stuck limit can end it. The 30 seconds below are just an upper bound for the test.
TEST_F(BootServerTest, stuck_block_write_closes_the_channel_and_is_fatal) {
    WriteBt2(400000);
    BootTimings timings = PatientTimings();
    timings.resp_block_stuck = std::chrono::milliseconds(200);
    StartServer(kHifHsi, timings);
    ScriptedModem modem(pty, 4);
    modem.SendCode(0x7F);
    // The modem never reads: the first 64 KiB block cannot be written.
    EXPECT_TRUE(state.fatal.WaitFor(std::chrono::seconds(30)));
}

TEST_F(BootServerTest, old_crash_archive_is_renamed_with_the_date_at_a_boot_request) {
    WriteBt2(64);
    state.compatibility_version = 0x10100;
    // Two dated archives may stay before the new one is added: of 2019, 2020 and 2021 only 2019
    // goes. It is written last, so age has to be taken from the name and not from the file time.
    config.max_crashdump = 2;
    root.WriteFile("data/rfs/data/debug/crash_dump00001.zip", "ZIP");
    root.WriteFile("data/rfs/data/debug/crash_dump_20200101_000000.zip", "old");
    root.WriteFile("data/rfs/data/debug/crash_dump_20210101_000000.zip", "newer");
    root.WriteFile("data/rfs/data/debug/crash_dump_20190101_120000.zip", "oldest");
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    modem.SendCode(0x7F);
    ASSERT_TRUE(modem.ReceiveImage(false, ScriptedModem::AcceptAll()).ok);
    std::string dated = "data/rfs/data/debug/crash_dump_" + DateText(kNow) + ".zip";
    EXPECT_EQ("ZIP", root.ReadFile(dated));
    EXPECT_FALSE(root.Exists("data/rfs/data/debug/crash_dump00001.zip"));
    EXPECT_FALSE(root.Exists("data/rfs/data/debug/crash_dump_20190101_120000.zip"));
    EXPECT_TRUE(root.Exists("data/rfs/data/debug/crash_dump_20200101_000000.zip"));
}

// The modem's core dump: RESPDEBUG, size, blocks with accept/reject.
class CoredumpTest : public BootServerTest {
  protected:
    // Sends the request and the size, and checks the host's answer.
    void Request(ScriptedModem& modem, uint32_t size, uint32_t expected_answer) {
        // 0x7B asks to deliver a dump; the host answers 0x61 to take it or 0x69 to refuse. The
        // block size follows in both cases, and it counts bytes even over HSI, unlike the one for
        // images.
        modem.SendCode(0x7B);
        ASSERT_EQ(modem.Word(expected_answer), modem.ReadWord());
        ASSERT_EQ(32768u, modem.ReadWord());
        if (expected_answer == 0x61) {
            modem.SendCode(0x76);
            std::string size_bytes;
            bootfsd_test::PutLe32(&size_bytes, size);
            modem.SendRaw(size_bytes);
        }
    }

    // Sends start word 0x02 and the data, then expects 0x51 for accept. The data must already be
    // padded to the word width by the caller.
    void SendBlock(ScriptedModem& modem, const std::string& data, uint32_t expected = 0x51) {
        modem.SendCode(0x02);
        modem.SendRaw(data);
        ASSERT_EQ(modem.Word(expected), modem.ReadWord());
    }

    std::string DumpPath() const {
        return "data/rfs/data/debug/coredump_" + DateText(kNow) + ".bin";
    }
};

// 70002 bytes leave 4466 for the third block, which travels as 4468. The two zero bytes added must
// not reach the file, so the announced size decides where it ends.
TEST_F(CoredumpTest, dump_arrives_as_a_dated_file_with_exactly_the_bytes_sent) {
    WriteBt2(64);
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    std::string dump = PatternBytes(70002, 9);  // blocks 32768, 32768, 4466 (4468 on the line)
    Request(modem, static_cast<uint32_t>(dump.size()), 0x61);
    SendBlock(modem, dump.substr(0, 32768));
    // A wrong start word is rejected and the block is sent again.
    modem.SendCode(0x33);
    // 0x59 asks for the block again. Only the start word was sent, so the server must reject it
    // without waiting for data.
    ASSERT_EQ(modem.Word(0x59), modem.ReadWord());
    SendBlock(modem, dump.substr(32768, 32768));
    SendBlock(modem, dump.substr(65536) + std::string(2, '\0'));
    // The next request is served, so the dump is complete.
    modem.SendCode(0x7F);
    ASSERT_TRUE(modem.ReceiveImage(false, ScriptedModem::AcceptAll()).ok);
    EXPECT_EQ(dump, root.ReadFile(DumpPath()));
}

// Checks two things on one file: the blocks received before the failure are kept, and the longer
// old file is truncated. Without truncation 50000 bytes would remain instead of 32768.
TEST_F(CoredumpTest, three_bad_blocks_in_a_row_end_the_dump_and_the_server_goes_on) {
    WriteBt2(64);
    // A file of the same name from an earlier run holds more than this dump.
    root.WriteFile(DumpPath(), std::string(50000, 'x'));
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    std::string dump = PatternBytes(40000, 7);
    Request(modem, static_cast<uint32_t>(dump.size()), 0x61);
    SendBlock(modem, dump.substr(0, 32768));
    // The good block before these does not count; three failures in a row are needed, each
    // answered with 0x59.
    for (int failure = 0; failure < 3; ++failure) {
        modem.SendCode(0x33);
        ASSERT_EQ(modem.Word(0x59), modem.ReadWord()) << failure;
    }
    // The dump is given up: the next word is a request again.
    modem.SendCode(0x7F);
    ASSERT_TRUE(modem.ReceiveImage(false, ScriptedModem::AcceptAll()).ok);
    EXPECT_EQ(dump.substr(0, 32768), root.ReadFile(DumpPath()));
}

TEST_F(CoredumpTest, oldest_dump_is_removed_before_a_new_one) {
    WriteBt2(64);
    config.max_coredump = 3;
    // Deliberately not in date order, so the oldest, 20191231_235959, has to be found by comparing
    // names.
    const char* old_dumps[] = {"coredump_20200101_000000.bin", "coredump_20200101_000001.bin",
                               "coredump_20191231_235959.bin", "coredump_20200202_101010.bin"};
    for (const char* name : old_dumps) {
        root.WriteFile(std::string("data/rfs/data/debug/") + name, "x");
    }
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    Request(modem, 8, 0x61);
    SendBlock(modem, "ABCDEFGH");
    modem.SendCode(0x7F);
    ASSERT_TRUE(modem.ReceiveImage(false, ScriptedModem::AcceptAll()).ok);
    EXPECT_FALSE(root.Exists("data/rfs/data/debug/coredump_20191231_235959.bin"));
    EXPECT_EQ("ABCDEFGH", root.ReadFile(DumpPath()));
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.Sub("data/rfs/data/debug"))) {
        // rfind with position 0 matches only at the start of the name, so it serves as a prefix
        // test.
        count += entry.path().filename().string().rfind("coredump_", 0) == 0 ? 1 : 0;
    }
    // The limit of 3 is applied before the new dump is written: four old files shrink to three,
    // and the new one makes four.
    EXPECT_EQ(4, count);
}

TEST_F(CoredumpTest, refused_when_disabled) {
    WriteBt2(64);
    config.coredump_enabled = false;
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    // The size 0 is never sent, because Request stops after a refusal.
    Request(modem, 0, 0x69);
    modem.SendCode(0x7F);
    ASSERT_TRUE(modem.ReceiveImage(false, ScriptedModem::AcceptAll()).ok);
    EXPECT_FALSE(root.Exists(DumpPath()));
}

// `coredump_enabled` keeps its default of true here, so the refusal must come from the property
// alone.
TEST_F(CoredumpTest, refused_over_uart_when_the_property_disables_it) {
    WriteBt2(64);
    ASSERT_EQ(0, platform::PropertySet("persist.bootfsd.uartcoredump", "disabled"));
    // The tag is the boot-map tag, so no product type follows a boot request.
    WrappedSpec spec;
    spec.tag = 0x1CE8060A;
    spec.id = 1;
    spec.payload = PatternBytes(64, 1);
    root.WriteFile("data/rfs/app/secondary_boot.wrapped", BuildWrapped(spec));
    StartServer(kHifUart);
    ScriptedModem modem(pty, 2);
    Request(modem, 0, 0x69);
    EXPECT_FALSE(root.Exists(DumpPath()));
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The header announces 1000000 payload bytes while the file holds 100. The server must notice
// before it sends anything, since the modem sees not even an open word.
TEST_F(BootServerTest, image_whose_header_no_longer_fits_the_file_is_refused) {
    WriteBt2(64);
    WrappedSpec spec;
    spec.id = 0;
    spec.payload = PatternBytes(100, 1);
    spec.payload_size = 1000000;  // the file was cut short after the start-up check
    root.WriteFile("data/rfs/app/modem.wrapped", BuildWrapped(spec));
    StartServer(kHifHsi);
    ScriptedModem modem(pty, 4);
    modem.SendCode(0x7C);
    EXPECT_EQ("", modem.Read(1, std::chrono::milliseconds(300)));
    // The server goes on with the next request.
    modem.SendCode(0x7F);
    EXPECT_TRUE(modem.ReceiveImage(false, ScriptedModem::AcceptAll()).ok);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Covers the three-stage boot: with a tertiary image configured, 0x7C on the primary channel gets
// that image, and the application is served on the secondary channel by a second SerialBoot.
TEST_F(BootServerTest, tertiary_image_moves_the_application_to_the_secondary_channel) {
    testsupport::PtyPair secondary_pty;
    WriteBt2(64);
    WriteApp(3000, "");
    WrappedSpec bt3;
    // Id 21 is kFileIdTertiaryBootNew.
    bt3.id = 21;
    bt3.payload = PatternBytes(2000, 8);
    root.WriteFile("data/rfs/app/tertiary_boot.wrapped", BuildWrapped(bt3));
    config.bt3_path = root.Sub("data/rfs/app/tertiary_boot.wrapped");
    config.with_bt3 = true;
    config.secondary_channel = secondary_pty.slave_path();
    config.platform_config = "PLAT";
    state.compatibility_version = 0x10400;
    StartServer(kHifHsi);
    std::thread secondary([this] {
        // Waits for the post that follows the tertiary image, which this thread consumes.
        // `stopping` is checked so that a wake-up during shutdown starts no boot.
        if (state.secondary_go.WaitFor(std::chrono::seconds(60)) && !state.stopping) {
            server->SerialBoot(1);
        }
    });
    ScriptedModem modem(pty, 4);
    modem.SendCode(0x7F);
    ASSERT_TRUE(modem.ReceiveImage(false, ScriptedModem::AcceptAll()).ok);
    modem.SendCode(0x7C);
    ScriptedModem::Transfer third = modem.ReceiveImage(true, ScriptedModem::AcceptAll());
    ASSERT_TRUE(third.ok);
    EXPECT_EQ(bt3.payload, third.payload);
    EXPECT_EQ(modem.Word(0x75), third.open_word);

    ScriptedModem second(secondary_pty, 4);
    second.SendCode(0x7C);
    ScriptedModem::Transfer app = second.ReceiveImage(true, ScriptedModem::AcceptAll());
    ASSERT_TRUE(app.ok);
    EXPECT_EQ(app_payload, app.payload);
    EXPECT_EQ(second.Word(0x73), app.open_word);  // no files buffer outside the first boot stage
    // SerialBoot(1) has to return by itself once the application is delivered, because nothing has
    // called Stop yet.
    secondary.join();
    // The first post went to the secondary thread, so this needs another one, made when the
    // application is complete.
    EXPECT_TRUE(state.secondary_go.WaitFor(std::chrono::seconds(20)));
    EXPECT_EQ(kModeFileSystem, state.server_mode.load());
}

}  // namespace
}  // namespace velmora
