/*
 * Tests the extraction of a database that a modem sends in pieces, first on the class alone and
 * then through the whole program on a pseudo terminal. Configuring opens the target file and a
 * temporary copy, incoming bytes are fed in as blocks, and accepted pieces are appended until one
 * is marked as the last. The tests build the modem's records themselves and then look at the
 * resulting file, the reported state and whether the temporary copy is gone. The program runs add
 * the bytes sent to the modem and the exit status.
 */
#include "obrin_log_serial/KlTgtDb.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "obrin_log_serial/common/KcFileUtil.h"
#include "obrin_log_serial/tests/ProgramRunner.h"
#include "obrin_log_serial/tests/ZolTestBytes.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;
using zoltest::Gen1;

// Lowest byte first, whatever the byte order of the host: 1 becomes 01 00 00 00.
std::string Word(uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    }
    return bytes;
}

// A file data response record of the default channel ids.
std::string Response(uint32_t status, uint32_t more, const std::string& piece, uint32_t id = 63) {
    // The body begins with two words, the status and the more flag, and the piece follows. A
    // status other than 0 gets the record ignored, and more = 0 marks the last piece.
    return Gen1(id, 1, 0, Word(status) + Word(more) + piece);
}

// Counts the temporary copies by their name pattern, so tests can tell whether one was created or
// left behind.
size_t TempFiles(const testsupport::TempDir& dir) {
    KcAStringList files;
    KcFileUtil::GetDirFiles(dir.path().c_str(), files, "kc-db*", false);
    return files.Count();
}

// Cuts the stream into blocks as reads from a serial port might, without regard to record borders;
// the last block may be shorter. The block size must be at least 1, or the loop would not advance.
void Feed(KlTgtDb& db, const std::string& bytes, size_t block) {
    for (size_t i = 0; i < bytes.size(); i += block) {
        const std::string part = bytes.substr(i, block);
        db.OnNewData(reinterpret_cast<const uint8_t*>(part.data()),
                     static_cast<uint32_t>(part.size()));
    }
}

TEST(KlTgtDb, one_last_record_gives_its_body_after_the_two_words) {
    testsupport::TempDir dir;
    KlTgtDb db;
    ASSERT_TRUE(db.Configure(dir.Sub("modem.ix").c_str(), 53)) << db.GetLastError();
    EXPECT_TRUE(db.IsConfigured());
    EXPECT_EQ(TempFiles(dir), 1u);
    uint8_t request[16];
    ASSERT_EQ(db.EncodeFileDataReq(request, sizeof(request)), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(request), 12), Gen1(62, 1, 0, ""));
    // The request takes 12 bytes, yet a buffer of 15 is refused while 16 is accepted: the encoder
    // asks for more room than the finished record fills.
    EXPECT_EQ(db.EncodeFileDataReq(request, 15), 0u);

    Feed(db, Response(0, 0, "DATABASE"), 1000);
    EXPECT_TRUE(db.IsFinished());
    // Once finished, the extraction no longer counts as waiting for the modem.
    EXPECT_FALSE(db.CheckForTimeout());
    EXPECT_EQ(dir.ReadFile("modem.ix"), "DATABASE");
    EXPECT_EQ(TempFiles(dir), 0u) << "the temporary copy goes with the end";
}

TEST(KlTgtDb, only_accepted_pieces_reach_the_file_whatever_the_block_size) {
    // The long pieces are bigger than the 4096 byte block, so they are spread over several blocks,
    // while the short one can share a block with its neighbours.
    const std::string pieces[] = {std::string(5000, 'a'), "bcd", std::string(13000, 'e')};
    // Between the good pieces lie things that must leave no trace in the file: bytes outside a
    // record, a log record, a foreign id, a bad status, a body of 5 bytes that cannot hold the two
    // words, and a response after the last piece.
    const std::string stream = "garbage" + Gen1(5, 0, 1, "log line") + Response(0, 1, pieces[0]) +
                               Response(0, 1, "other id", 64) + Response(7, 1, "bad status") +
                               Gen1(63, 1, 0, "short") + Response(0, 1, pieces[1]) + "\x7f\x80" +
                               Response(0, 0, pieces[2]) + Response(0, 0, "after the end");
    // From single bytes, where each record is split, up to a block that holds the whole stream.
    for (size_t block : {1u, 7u, 4096u, 100000u}) {
        testsupport::TempDir dir;
        KlTgtDb db;
        ASSERT_TRUE(db.Configure(dir.Sub("modem.ix").c_str(), 53));
        Feed(db, stream, block);
        EXPECT_TRUE(db.IsFinished()) << block;
        // Comparing inside EXPECT_TRUE keeps a failure from printing about 18000 characters twice.
        EXPECT_TRUE(dir.ReadFile("modem.ix") == pieces[0] + pieces[1] + pieces[2]) << block;
    }
}

// Makes every later write to the open file at `path` fail, as a full disk
// would, by putting a read-only descriptor in its place.
bool BreakWritesTo(const std::string& path) {
    // Linux lists the open descriptors of the process here as links to their files. The path must
    // be spelled as the kernel reports it, or no entry matches.
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) {
        return false;
    }
    bool broken = false;
    while (dirent* entry = readdir(fds)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        // readlink adds no terminating zero, so the string is built from the returned length.
        if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path) {
            continue;
        }
        int read_only = open("/dev/null", O_RDONLY);
        // dup2 puts the read-only descriptor under the same number. The owner keeps using its
        // number without noticing, and its next write fails because the descriptor is not open for
        // writing.
        broken = read_only >= 0 && dup2(read_only, atoi(entry->d_name)) >= 0;
        // The duplicate stays open on its own, so the spare descriptor can go.
        close(read_only);
    }
    closedir(fds);
    return broken;
}

TEST(KlTgtDb, a_failed_write_of_the_database_is_reported_not_taken_for_success) {
    testsupport::TempDir dir;
    KlTgtDb db;
    ASSERT_TRUE(db.Configure(dir.Sub("modem.ix").c_str(), 53));
    EXPECT_EQ(db.GetWriteErrno(), 0);
    ASSERT_TRUE(BreakWritesTo(dir.Sub("modem.ix")));
    Feed(db, Response(0, 0, "DATABASE"), 1000);
    // The extraction finishes even though the write failed, so IsFinished alone does not mean
    // success; callers also have to look at GetWriteErrno.
    EXPECT_TRUE(db.IsFinished());
    EXPECT_NE(db.GetWriteErrno(), 0);
    EXPECT_EQ(db.GetLastError(), "Failed to write to '" + dir.Sub("modem.ix") + "' file.");
}

TEST(KlTgtDb, open_channel_id_moves_the_response_id) {
    testsupport::TempDir dir;
    KlTgtDb db;
    ASSERT_TRUE(db.Configure(dir.Sub("modem.ix").c_str(), 100));
    // Ids are offsets from the open channel id. The response lies 10 above it: 63 for 53, and 110
    // for 100, where a record with id 63 is now foreign and skipped.
    Feed(db, Response(0, 0, "old ids") + Response(0, 0, "new ids", 110), 64);
    EXPECT_EQ(dir.ReadFile("modem.ix"), "new ids");
}

TEST(KlTgtDb, waiting_times_out_and_a_closed_extraction_removes_its_copy) {
    testsupport::TempDir dir;
    KlTgtDb db;
    ASSERT_TRUE(db.Configure(dir.Sub("modem.ix").c_str(), 53));
    Feed(db, Response(0, 1, "part"), 64);
    EXPECT_EQ(db.GetState(), KlTgtDb::kReceiving);
    // Longer than the extraction waits for the next piece after the last one came in.
    std::this_thread::sleep_for(1100ms);
    EXPECT_TRUE(db.CheckForTimeout());
    // Closing before the end removes the temporary copy but leaves the target with what had
    // arrived.
    db.Close();
    EXPECT_EQ(TempFiles(dir), 0u);
    EXPECT_EQ(dir.ReadFile("modem.ix"), "part") << "the partial file stays";
}

TEST(KlTgtDb, configuration_failures_name_their_cause) {
    testsupport::TempDir dir;
    // Makes busy.ix a directory with a file in it, which cannot be deleted like an ordinary file.
    dir.WriteFile("busy.ix/inside", "x");
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.Sub("busy.ix"), "Failed to delete existing '" + dir.Sub("busy.ix") + "' file."},
        {dir.Sub("missing/db.ix"),
         "Failed to generate temp ZOM file name in '" + dir.Sub("missing") + "' dir."},
    };
    for (const auto& c : cases) {
        KlTgtDb db;
        EXPECT_FALSE(db.Configure(c.path.c_str(), 53));
        EXPECT_EQ(db.GetLastError(), c.error);
        EXPECT_FALSE(db.IsConfigured());
    }
    EXPECT_EQ(TempFiles(dir), 0u);
}

class Extraction : public ::testing::Test {
protected:
    // No test here writes none.txt, so detection finds no device and the port comes from -d alone.
    std::unique_ptr<obrintest::ProgramRunner> Start(const std::vector<std::string>& args) {
        return std::make_unique<obrintest::ProgramRunner>(
            args, dir_.path(),
            std::vector<std::string>{"FAKE_UDEV_DEVICES=" + dir_.Sub("none.txt")});
    }
    // The channel close to both processors, then the file data request.
    static std::string Request() {
        // With the default channel id 53, the close is 54 and the request 62. The order counts,
        // because the tests compare the bytes as one string.
        return Gen1(54, 0, 0, "") + Gen1(54, 1, 0, "") + Gen1(62, 1, 0, "");
    }

    testsupport::TempDir dir_;
    testsupport::PtyPair pty_;
};

TEST_F(Extraction, modem_that_sends_the_database_ends_the_program_with_0) {
    auto program = Start({"-d" + pty_.slave_path(), "-e", "target.ix"});
    // Reading the whole request first makes sure that the program has asked before the answer is
    // written.
    EXPECT_EQ(pty_.Read(Request().size(), 20s), Request());
    // The log record ahead of the pieces must not end up in the database file.
    ASSERT_TRUE(
        pty_.Write(Gen1(7, 0, 0, "log") + Response(0, 1, "first|") + Response(0, 0, "last")));
    EXPECT_EQ(program->Wait(), 0) << program->Output();
    EXPECT_EQ(dir_.ReadFile("target.ix"), "first|last");
    EXPECT_NE(program->Output().find("Target database extraction finished. "), std::string::npos);
    EXPECT_EQ(pty_.Read(1, 300ms), "") << "no channel close after an extraction";
    EXPECT_EQ(TempFiles(dir_), 0u);
}

TEST_F(Extraction, silent_modem_ends_the_program_with_51) {
    auto program = Start({"-d" + pty_.slave_path(), "-e", "target.ix"});
    EXPECT_EQ(pty_.Read(Request().size(), 20s), Request());
    // Nothing is answered, so the program has to give up by itself. This status sets a silent
    // modem apart from a failed configuration, which ends with 12, and the temporary copy is
    // removed here too.
    EXPECT_EQ(program->Wait(), 51) << program->Output();
    EXPECT_EQ(TempFiles(dir_), 0u);
}

TEST_F(Extraction, undeletable_database_file_stops_before_anything_is_sent) {
    dir_.WriteFile("target.ix/keep", "x");
    auto program = Start({"-d" + pty_.slave_path(), "-e", "target.ix"});
    EXPECT_EQ(program->Wait(), 12) << program->Output();
    EXPECT_NE(program->Output().find("Failed to configure target database extraction 'Failed to "
                                     "delete existing 'target.ix' file.'"),
              std::string::npos)
        << program->Output();
    // The target is prepared before the first byte goes out, so a failure there leaves the modem
    // untouched.
    EXPECT_EQ(pty_.Read(1, 300ms), "");
}

}  // namespace
