/*
 * Drives a file server that speaks OBEX, mostly over a pseudo-terminal. The fixture runs the
 * server on the slave end in its own thread, while the test sends packets from the other end and
 * checks the response codes, the headers and the files under a temporary root. A session opens
 * with CONNECT; after that GET reads files in steps, and PUT and ACTION change them. Parameterised
 * fixtures repeat one exchange over tables of refused connects, bad requests and unsafe names. The
 * last two tests build their own server on a regular file and on a socket pair to check the end of
 * the stream.
 */
#include "bootfsd/FileSystemServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <ostream>
#include <thread>

#include "bootfsd/tests/BootTestSupport.h"
#include "bootfsd/tests/ObexTestSupport.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace velmora {
namespace {

using bootfsd_test::AppParams;
using bootfsd_test::ByteHeader;
using bootfsd_test::BytesHeader;
using bootfsd_test::ConnectPacket;
using bootfsd_test::FourHeader;
using bootfsd_test::ObexClient;
using bootfsd_test::ObexResponse;
using bootfsd_test::Packet;
using bootfsd_test::PatternBytes;
using bootfsd_test::TextHeader;
using bootfsd_test::UnitsHeader;

// The top two bits of a header id give the form of its value: 00 is text in two-byte units (0x01,
// 0x15), 01 a byte sequence (0x48, 0x49), 10 a single byte (0x94) and 11 a four-byte number
// (0xC3).
constexpr uint8_t kName = 0x01;
constexpr uint8_t kDestName = 0x15;
constexpr uint8_t kBody = 0x48;
constexpr uint8_t kEndOfBody = 0x49;
constexpr uint8_t kActionId = 0x94;
constexpr uint8_t kLength = 0xC3;

class FileSystemServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root.MakeDirs("rfs");
        root.WriteFile("sys/power/wake_lock", "");
        root.WriteFile("sys/power/wake_unlock", "");
        util.ObrinWakeLockRegister("bootfsdLock", false);
        IFileSystemServer::Config config;
        config.channel = pty.slave_path();
        config.root_dir = root.Sub("rfs");
        config.max_frame_size = MaxFrameSize();
        // Success is 1 here, not 0 as in the file helpers. The configuration has to be in place
        // before the thread below enters the run loop.
        ASSERT_EQ(1, server.FileSystemServerInit(config));
        thread = std::thread([this] {
            server.FileSystemServerRun();
            // Set only after the run loop has returned, so a true value proves that the server
            // ended and not just that it was asked to.
            stopped = true;
        });
    }

    // SetUp calls this after construction is complete, so an override in a derived fixture takes
    // effect.
    virtual int MaxFrameSize() const { return -1; }

    void TearDown() override {
        // Many tests end with the server still running, others after it has stopped by itself;
        // this sequence serves both. The join must come last, because the thread uses members that
        // are destroyed after TearDown, and a finished thread needs joining as well.
        state.stopping = true;
        server.Stop();
        thread.join();
    }

    void Connect(uint16_t max = 8192) {
        ObexResponse r = client.Request(ConnectPacket(max));
        // A failed ASSERT leaves only this helper, so the calling test would still go on with its
        // next request.
        ASSERT_EQ(0xA0, r.code);
    }

    bool WaitStopped() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stopped && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The flag is read once more after the loop, so running out of time gives false and a stop
        // at the last moment still counts.
        return stopped;
    }

    // GET of `name` to its end; returns the body bytes and checks the framing.
    std::string GetAll(const std::string& first_request, uint32_t* announced,
                       std::vector<size_t>* pieces) {
        // The first answer holds nothing but the length header. The data starts with the second
        // request, and every further piece has to be asked for with an empty final GET.
        ObexResponse first = client.Request(first_request);
        EXPECT_EQ(0x90, first.code);
        auto headers = first.Headers();
        EXPECT_EQ(1u, headers.size());
        if (headers.empty()) {
            return {};
        }
        EXPECT_EQ(kLength, headers[0].id);
        *announced = headers[0].value;
        std::string body;
        // The bound keeps a server that never sends its last piece from holding the test forever.
        // The bytes gathered so far are then returned for the caller to compare.
        for (int i = 0; i < 100; ++i) {
            ObexResponse r = client.Request(Packet(0x83, ""));
            auto h = r.Headers();
            if (h.size() != 1) {
                // ADD_FAILURE is used because ASSERT macros return without a value and cannot
                // stand in a function that returns a string.
                ADD_FAILURE() << "no body header";
                return body;
            }
            body += h[0].bytes;
            pieces->push_back(h[0].bytes.size());
            // Code and header id have to agree: the last piece comes with 0xA0 and an end-of-body
            // header, each earlier one with 0x90 and a body header.
            if (r.code == 0xA0) {
                EXPECT_EQ(kEndOfBody, h[0].id);
                return body;
            }
            EXPECT_EQ(0x90, r.code);
            EXPECT_EQ(kBody, h[0].id);
        }
        return body;
    }

    // The declaration order matters: the server and the client are built from the members above
    // them, and destruction runs in reverse, so both go before what they were given.
    testsupport::PlatformRootDir root;
    testsupport::PtyPair pty;
    DaemonState state;
    ObrinUtil util;
    FileSystemServer server{state, util, &BootfsdFileOperations(), &BootfsdDirOperations(),
                            std::chrono::milliseconds(10)};
    ObexClient client{pty};
    std::thread thread;
    std::atomic<bool> stopped{false};
};

TEST_F(FileSystemServerTest, connect_answers_with_the_own_maximum_and_refuses_a_second) {
    ObexResponse r = client.Request(ConnectPacket(8192));
    EXPECT_EQ(0xA0, r.code);
    // The four bytes are version 0x10, flags 0 and the server's own maximum in big-endian order,
    // 0x2000 = 8192. The explicit length keeps the zero bytes in the string.
    EXPECT_EQ(std::string("\x10\x00\x20\x00", 4), r.data);
    EXPECT_EQ(8192, server.peer_max_packet());
    // The refusal must not disturb the session already open, which the next two checks confirm.
    EXPECT_EQ(0xCC, client.Request(ConnectPacket(8192)).code);
    EXPECT_TRUE(server.IsConnected());
    // The client's DISCONNECT is answered with OK first and then ends the run loop without a call
    // to Stop.
    EXPECT_EQ(0xA0, client.Request(Packet(0x81, "")).code);
    EXPECT_TRUE(WaitStopped());
    EXPECT_FALSE(server.IsConnected());
}

struct ConnectCase {
    const char* name;
    std::string packet;
    int code;
    // GoogleTest prints parameters through this, so a failure shows the case name instead of raw
    // packet bytes.
    friend void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectRefusedTest : public FileSystemServerTest,
                           public ::testing::WithParamInterface<ConnectCase> {};

// A refused first packet leaves the server unconnected, so it stops.
TEST_P(ConnectRefusedTest, answers_and_stops) {
    // Connect() is not used here, since the packet of the case has to be the very first one the
    // server sees.
    ObexResponse r = client.Request(GetParam().packet);
    EXPECT_EQ(GetParam().code, r.code);
    EXPECT_TRUE(WaitStopped());
}

// The code depends on the kind of fault. 254 is one below the smallest maximum accepted in these
// tests, and 0x11 differs from the accepted version 0x10. The short packet has two of the four
// fixed bytes that follow opcode and length. In the last case the length field says 2, although
// opcode and length alone take three bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectRefusedTest,
    ::testing::Values(ConnectCase{"maximum_254", ConnectPacket(254), 0xC3},
                      ConnectCase{"version_1_1", ConnectPacket(8192, 0x11), 0xD5},
                      ConnectCase{"flags_set", ConnectPacket(8192, 0x10, 1), 0xC3},
                      ConnectCase{"header_behind_the_fixed_bytes",
                                  ConnectPacket(8192, 0x10, 0, ByteHeader(0x94, 1)), 0xC0},
                      ConnectCase{"too_short", Packet(0x80, std::string("\x10\x00", 2)), 0xC0},
                      ConnectCase{"first_packet_not_connect", Packet(0x83, TextHeader(kName, "f")),
                                  0xD3},
                      ConnectCase{"length_field_2", std::string("\x80\x00\x02", 3), 0xD0}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// Together with the refused 254 above, this pins the lower bound of the accepted maximum.
TEST_F(FileSystemServerTest, connect_with_maximum_255) {
    Connect(255);
    EXPECT_EQ(255, server.peer_max_packet());
}

TEST_F(FileSystemServerTest, get_of_a_large_file_comes_in_body_packets) {
    std::string content = PatternBytes(20000, 3);
    root.WriteFile("rfs/big.bin", content);
    Connect(8192);
    uint32_t announced = 0;
    std::vector<size_t> pieces;
    std::string body = GetAll(Packet(0x83, TextHeader(kName, "big.bin")), &announced, &pieces);
    EXPECT_EQ(20000u, announced);
    // Opcode and length take 3 bytes and the body header 3 more, so 8192 - 6 = 8186 bytes fit in
    // one packet. Two full pieces make 16372 and leave 3628 of the 20000.
    EXPECT_EQ((std::vector<size_t>{8186, 8186, 3628}), pieces);
    EXPECT_EQ(content, body);
}

TEST_F(FileSystemServerTest, get_pieces_follow_the_smaller_peer_maximum) {
    root.WriteFile("rfs/f", PatternBytes(500, 1));
    Connect(255);
    uint32_t announced = 0;
    std::vector<size_t> pieces;
    GetAll(Packet(0x83, TextHeader(kName, "f")), &announced, &pieces);
    // Now the peer's limit counts: 255 - 6 = 249, and 500 - 2 * 249 leaves 2.
    EXPECT_EQ((std::vector<size_t>{249, 249, 2}), pieces);
}

TEST_F(FileSystemServerTest, get_of_a_range) {
    std::string content = PatternBytes(1000, 4);
    root.WriteFile("rfs/f", content);
    Connect();
    uint32_t announced = 0;
    std::vector<size_t> pieces;
    // The parameters are start offset and length, so bytes 100 to 149 are sent and the announced
    // length is 50, not the file size. The refused range further down would end at 990 + 11 =
    // 1001, one byte beyond the 1000 in the file.
    std::string body =
        GetAll(Packet(0x83, TextHeader(kName, "f") + AppParams(100, 50)), &announced, &pieces);
    EXPECT_EQ(50u, announced);
    EXPECT_EQ(content.substr(100, 50), body);
    // A range past the end is refused.
    EXPECT_EQ(0xD0, client.Request(Packet(0x83, TextHeader(kName, "f") + AppParams(990, 11))).code);
}

TEST_F(FileSystemServerTest, get_of_a_directory_lists_its_entries) {
    root.WriteFile("rfs/dir/only.txt", "x");
    Connect();
    uint32_t announced = 0;
    std::vector<size_t> pieces;
    std::string listing = GetAll(Packet(0x83, TextHeader(kName, "dir")), &announced, &pieces);
    // Each entry is a fixed record of 140 bytes, and three entries make 420.
    EXPECT_EQ(420u, announced);  // ".", ".." and the file
    EXPECT_EQ(std::vector<size_t>{420}, pieces);
    std::vector<std::string> names;
    for (size_t at = 0; at + 140 <= listing.size(); at += 140) {
        // The name field is 128 bytes wide; going through c_str() cuts the copy at the first zero
        // byte.
        std::string name = listing.substr(at, 128).c_str();
        names.push_back(name);
        // The little-endian number at offset 132 counts the name with its terminator, so
        // "only.txt" gives 9.
        EXPECT_EQ(name.size() + 1, bootfsd_test::GetLe(listing, at + 132, 4));
    }
    // Directory order is not defined, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{".", "..", "only.txt"}), names);
}

TEST_F(FileSystemServerTest, md5_type_announces_16_bytes) {
    root.WriteFile("rfs/f", PatternBytes(10000, 4));
    Connect();
    uint32_t announced = 0;
    std::vector<size_t> pieces;
    std::string digest = GetAll(Packet(0x83, TextHeader(kName, "f") + BytesHeader(0x42, "md5")),
                                &announced, &pieces);
    // The length announced is that of the answer, not the 10000 bytes of the file.
    EXPECT_EQ(16u, announced);
    EXPECT_EQ(std::string(16, '\0'), digest);
}

// A PUT may be spread over packets: 0x02 is answered with 0x90 for "continue", and 0x82 finishes
// it with 0xA0. Only the first packet carries the name, and the length header announces the sum of
// the pieces, 6 + 5 = 11.
TEST_F(FileSystemServerTest, put_creates_and_put_final_without_body_deletes) {
    Connect();
    EXPECT_EQ(0x90,
              client
                  .Request(Packet(0x02, TextHeader(kName, "new.txt") + FourHeader(kLength, 11) +
                                            BytesHeader(kBody, "hello ")))
                  .code);
    EXPECT_EQ(0xA0, client.Request(Packet(0x82, BytesHeader(kEndOfBody, "world"))).code);
    EXPECT_EQ("hello world", root.ReadFile("rfs/new.txt"));

    // What turns this into a deletion is the missing body header; name and opcode are the same as
    // for a final write.
    EXPECT_EQ(0xA0, client.Request(Packet(0x82, TextHeader(kName, "new.txt"))).code);
    EXPECT_FALSE(root.Exists("rfs/new.txt"));
    // Deleting what is not there fails.
    EXPECT_EQ(0xD0, client.Request(Packet(0x82, TextHeader(kName, "new.txt"))).code);
}

TEST_F(FileSystemServerTest, shorter_put_keeps_the_tail_until_resized) {
    root.WriteFile("rfs/f", "0123456789");
    Connect();
    EXPECT_EQ(
        0xA0,
        client.Request(Packet(0x82, TextHeader(kName, "f") + BytesHeader(kEndOfBody, "ab"))).code);
    // Two bytes are written over the first two of ten and the file is not cut, so a client that
    // wants a shorter file has to send the resize action afterwards.
    EXPECT_EQ("ab23456789", root.ReadFile("rfs/f"));
    EXPECT_EQ(0xA0, client
                        .Request(Packet(0x86, TextHeader(kName, "f") + ByteHeader(kActionId, 128) +
                                                  FourHeader(kLength, 2)))
                        .code);
    EXPECT_EQ("ab", root.ReadFile("rfs/f"));
    EXPECT_EQ(0xA0, client
                        .Request(Packet(0x86, TextHeader(kName, "f") + ByteHeader(kActionId, 128) +
                                                  FourHeader(kLength, 9000)))
                        .code);
    // Growing from 2 to 9000 bytes fills the gap with 8998 zero bytes.
    EXPECT_EQ("ab" + std::string(8998, '\0'), root.ReadFile("rfs/f"));
}

TEST_F(FileSystemServerTest, put_at_a_start_offset) {
    root.WriteFile("rfs/f", "0123456789");
    Connect();
    // Only the start offset matters here: with a length parameter of 0, both body bytes are still
    // written, at offsets 4 and 5.
    EXPECT_EQ(0xA0, client
                        .Request(Packet(0x82, TextHeader(kName, "f") + AppParams(4, 0) +
                                                  BytesHeader(kEndOfBody, "XY")))
                        .code);
    EXPECT_EQ("0123XY6789", root.ReadFile("rfs/f"));
    // Offset 11 lies beyond the ten bytes of the file, so the write is refused and the content
    // stays as it was.
    EXPECT_EQ(0xD0, client
                        .Request(Packet(0x82, TextHeader(kName, "f") + AppParams(11, 0) +
                                                  BytesHeader(kEndOfBody, "Z")))
                        .code);
    EXPECT_EQ("0123XY6789", root.ReadFile("rfs/f"));
}

TEST_F(FileSystemServerTest, copy_and_move) {
    root.WriteFile("rfs/a", "content");
    Connect();
    // Action 0 copies and action 1 moves. The move below uses the copy as its source, which must
    // be gone afterwards.
    EXPECT_EQ(0xA0, client
                        .Request(Packet(0x86, TextHeader(kName, "a") + TextHeader(kDestName, "b") +
                                                  ByteHeader(kActionId, 0)))
                        .code);
    EXPECT_EQ("content", root.ReadFile("rfs/b"));
    EXPECT_EQ(0xA0, client
                        .Request(Packet(0x86, TextHeader(kName, "b") + TextHeader(kDestName, "c") +
                                                  ByteHeader(kActionId, 1)))
                        .code);
    EXPECT_FALSE(root.Exists("rfs/b"));
    EXPECT_EQ("content", root.ReadFile("rfs/c"));
}

// Every failed request gets its error answer and the connection goes on.
struct ErrorCase {
    const char* name;
    // Raw bytes, so that a case can contradict its own length fields.
    std::string packet;
    // 0xC0 is expected for the opcode that is not supported, and 0xD0 for all other cases in the
    // table.
    int code;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ErrorAnswerTest : public FileSystemServerTest,
                        public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorAnswerTest, answers_and_serves_the_next_request) {
    // The file exists, so cases that name "a" fail for their form and not for a missing file. It
    // must also survive them, because the request after the error reads it.
    root.WriteFile("rfs/a", "content");
    Connect();
    EXPECT_EQ(GetParam().code, client.Request(GetParam().packet).code);
    EXPECT_TRUE(server.IsConnected());
    // A good request right after the bad one shows that the stream is still in step; bytes left
    // over from the bad packet would be taken for the start of this one.
    ObexResponse next = client.Request(Packet(0x83, TextHeader(kName, "a")));
    EXPECT_EQ(0x90, next.code);
}

// 0x2328 is 9000, above the maximum of 8192, and all 9000 bytes must be read away before the
// answer. The body header claims 0x40 = 64 bytes where 8 are present. A text header has 3 bytes
// before its two-byte units, so a length of 6 leaves half a unit, and 5 holds one letter without
// the closing zero unit. The id 0xD4 equals 0x94 in its low six bits but marks a four-byte value.
// The wrong tags have the right total size of 12 but come in reverse order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorAnswerTest,
    ::testing::Values(
        ErrorCase{"unsupported_opcode", Packet(0x85, ""), 0xC0},
        ErrorCase{"length_field_2", std::string("\x82\x00\x02", 3), 0xD0},
        ErrorCase{"packet_too_big_is_drained",
                  std::string("\x82\x23\x28", 3) + std::string(9000 - 3, 'z'), 0xD0},
        ErrorCase{"header_longer_than_the_packet",
                  Packet(0x82, std::string("\x48\x00\x40", 3) + "short"), 0xD0},
        ErrorCase{"text_header_of_even_length",
                  Packet(0x82, std::string("\x01\x00\x06\x00\x61\x00", 6)), 0xD0},
        ErrorCase{"text_header_not_terminated",
                  Packet(0x82, std::string("\x01\x00\x05\x00\x61", 5)), 0xD0},
        ErrorCase{"unsupported_header_in_put",
                  Packet(0x82, TextHeader(kName, "a") + ByteHeader(0x97, 1)), 0xD0},
        ErrorCase{"body_without_name", Packet(0x82, BytesHeader(kEndOfBody, "x")), 0xD0},
        ErrorCase{"two_names", Packet(0x82, TextHeader(kName, "a") + TextHeader(kName, "b")), 0xD0},
        ErrorCase{"name_not_text", Packet(0x82, BytesHeader(kName, "a")), 0xD0},
        ErrorCase{"put_final_without_name", Packet(0x82, ""), 0xD0},
        ErrorCase{"get_of_a_missing_file", Packet(0x83, TextHeader(kName, "missing")), 0xD0},
        ErrorCase{"get_without_name", Packet(0x83, ""), 0xD0},
        ErrorCase{"type_in_a_non_final_get",
                  Packet(0x03, TextHeader(kName, "a") + BytesHeader(0x42, "md5")), 0xD0},
        ErrorCase{"unsupported_type",
                  Packet(0x83, TextHeader(kName, "a") + BytesHeader(0x42, "sha")), 0xD0},
        ErrorCase{"length_header_in_get",
                  Packet(0x83, TextHeader(kName, "a") + FourHeader(kLength, 1)), 0xD0},
        ErrorCase{"app_params_of_wrong_size",
                  Packet(0x83, TextHeader(kName, "a") + BytesHeader(0x4C, "123")), 0xD0},
        ErrorCase{"app_params_with_wrong_tags",
                  Packet(0x83, TextHeader(kName, "a") +
                                   BytesHeader(0x4C, std::string("\x02\x04\0\0\0\0\x01\x04\0\0\0\0",
                                                                 12))),
                  0xD0},
        ErrorCase{"move_onto_itself",
                  Packet(0x86, TextHeader(kName, "a") + TextHeader(kDestName, "a") +
                                   ByteHeader(kActionId, 1)),
                  0xD0},
        ErrorCase{"copy_without_destination",
                  Packet(0x86, TextHeader(kName, "a") + ByteHeader(kActionId, 0)), 0xD0},
        ErrorCase{"copy_of_a_missing_file",
                  Packet(0x86, TextHeader(kName, "none") + TextHeader(kDestName, "b") +
                                   ByteHeader(kActionId, 0)),
                  0xD0},
        ErrorCase{"resize_without_length",
                  Packet(0x86, TextHeader(kName, "a") + ByteHeader(kActionId, 128)), 0xD0},
        ErrorCase{"resize_with_negative_length",
                  Packet(0x86, TextHeader(kName, "a") + ByteHeader(kActionId, 128) +
                                   FourHeader(kLength, 0x80000000u)),
                  0xD0},
        ErrorCase{"unknown_action", Packet(0x86, TextHeader(kName, "a") + ByteHeader(kActionId, 7)),
                  0xD0},
        ErrorCase{"action_id_not_one_byte",
                  Packet(0x86, TextHeader(kName, "a") + FourHeader(0xD4, 1)), 0xD0},
        ErrorCase{"action_without_name", Packet(0x86, ByteHeader(kActionId, 0)), 0xD0}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(FileSystemServerTest, other_request_while_a_get_continues_is_refused) {
    // The file needs more than one body packet, so the GET is still open after the next piece and
    // that piece is a body, not an end-of-body.
    root.WriteFile("rfs/a", PatternBytes(20000, 1));
    Connect();
    ASSERT_EQ(0x90, client.Request(Packet(0x83, TextHeader(kName, "a"))).code);
    // This would be a deletion of a missing file, which is answered with 0xD0 elsewhere; 0xD3
    // shows that it was turned away before being tried.
    EXPECT_EQ(0xD3, client.Request(Packet(0x82, TextHeader(kName, "b"))).code);
    // The GET is still current and goes on.
    ObexResponse r = client.Request(Packet(0x83, ""));
    EXPECT_EQ(0x90, r.code);
    ASSERT_EQ(1u, r.Headers().size());
    EXPECT_EQ(kBody, r.Headers()[0].id);
    EXPECT_FALSE(root.Exists("rfs/b"));
}

// Names from the modem never reach outside the served root.
struct NameCase {
    const char* name;
    // Kept as 16-bit units, so that a case can hold values that change when they are narrowed to
    // bytes.
    std::vector<uint16_t> units;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<uint16_t> Units(const std::string& text) {
    std::vector<uint16_t> units;
    for (char c : text) {
        // The cast to uint8_t comes first, because a negative char would otherwise be widened to a
        // unit such as 0xFFE9.
        units.push_back(static_cast<uint8_t>(c));
    }
    return units;
}

class UnsafeNameTest : public FileSystemServerTest,
                       public ::testing::WithParamInterface<NameCase> {};

TEST_P(UnsafeNameTest, is_refused_for_every_request) {
    // This file lies beside the served directory, so "../secret" would reach it if the name were
    // simply appended to the root.
    root.WriteFile("secret", "outside");
    root.WriteFile("rfs/a", "inside");
    Connect();
    // The same name is tried as the source of a GET, as the target of a write, as the target of a
    // deletion and as the destination of a copy, since each request uses the name in its own way.
    std::string name = UnitsHeader(kName, GetParam().units);
    EXPECT_EQ(0xD0, client.Request(Packet(0x83, name)).code);
    EXPECT_EQ(0xD0,
              client.Request(Packet(0x82, name + BytesHeader(kEndOfBody, "overwritten"))).code);
    EXPECT_EQ(0xD0, client.Request(Packet(0x82, name)).code);
    EXPECT_EQ(0xD0, client
                        .Request(Packet(0x86, TextHeader(kName, "a") +
                                                  UnitsHeader(kDestName, GetParam().units) +
                                                  ByteHeader(kActionId, 0)))
                        .code);
    EXPECT_EQ("outside", root.ReadFile("secret"));
    EXPECT_TRUE(server.IsConnected());
}

// "sub/../../secret" goes down one level and up two, so looking only at the start of a name is not
// enough. 0x012E and 0x0100 have the low bytes 0x2E ('.') and 0x00, so the check has to hold for
// the converted name, not just for the units received.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeNameTest,
    ::testing::Values(NameCase{"parent", Units("..")},
                      NameCase{"parent_inside_a_path", Units("sub/../../secret")},
                      NameCase{"parent_at_the_start", Units("../secret")},
                      // U+012E drops to '.' when only the low byte is kept.
                      NameCase{"parent_after_unit_conversion",
                               {0x012E, 0x012E, '/', 's', 'e', 'c', 'r', 'e', 't'}},
                      NameCase{"absolute_path", Units("/etc/passwd")},
                      NameCase{"embedded_nul", {'a', 0, 'b'}},
                      NameCase{"nul_after_unit_conversion", {'a', 0x0100, 'b'}},
                      NameCase{"empty", {}}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST_F(FileSystemServerTest, name_must_fit_the_path_limit) {
    size_t root_length = root.Sub("rfs").size();
    // root + "/" + name + terminator: 128 bytes fit, 129 do not.
    std::string fits(128 - root_length - 2, 'n');
    // With a root of 30 characters, the accepted name has 96 (30 + 1 + 96 + 1 = 128) and this one
    // 97. The subtraction is unsigned, so the root path may have at most 126 characters.
    std::string too_long(128 - root_length - 1, 'n');
    Connect();
    EXPECT_EQ(
        0xA0,
        client.Request(Packet(0x82, TextHeader(kName, fits) + BytesHeader(kEndOfBody, "x"))).code);
    EXPECT_TRUE(root.Exists("rfs/" + fits));
    EXPECT_EQ(
        0xD0,
        client.Request(Packet(0x82, TextHeader(kName, too_long) + BytesHeader(kEndOfBody, "x")))
            .code);
    EXPECT_FALSE(root.Exists("rfs/" + too_long));
}

TEST_F(FileSystemServerTest, names_with_dots_inside_stay_allowed) {
    Connect();
    root.MakeDirs("rfs/sub");
    // Only a whole component ".." is refused; this one merely begins with two dots and ends with
    // one.
    EXPECT_EQ(0xA0, client
                        .Request(Packet(
                            0x82, TextHeader(kName, "sub/..name.") + BytesHeader(kEndOfBody, "x")))
                        .code);
    EXPECT_EQ("x", root.ReadFile("rfs/sub/..name."));
}

TEST_F(FileSystemServerTest, disconnect_from_the_boot_side_ends_the_server) {
    Connect();
    // No packet arrives from the client here, so the call itself has to bring the waiting server
    // thread to its end.
    server.DisconnectFsServer();
    EXPECT_TRUE(WaitStopped());
    EXPECT_FALSE(server.IsConnected());
}

// Writes to the channel go in pieces of the maximum frame size.
class SmallFrameTest : public FileSystemServerTest {
  protected:
    // Seven bytes is far below the size of a body packet, so nearly every answer is split.
    int MaxFrameSize() const override { return 7; }
};

TEST_F(SmallFrameTest, packets_arrive_whole_when_written_in_small_frames) {
    std::string content = PatternBytes(5000, 6);
    root.WriteFile("rfs/f", content);
    Connect();
    uint32_t announced = 0;
    std::vector<size_t> pieces;
    // The 5000 bytes fit in one packet of 5006, which takes at least 716 writes of 7 bytes; the
    // client must still receive it as a single packet.
    EXPECT_EQ(content, GetAll(Packet(0x83, TextHeader(kName, "f")), &announced, &pieces));
    EXPECT_EQ(5000u, announced);
}

// A regular file as the channel ends its stream once read; the server closes
// it, opens it again and goes on with the same connection. The test replaces
// the file while the server is at its end, so the reopened channel holds only
// a DISCONNECT, which a connected server answers with OK.
TEST(FileSystemServerChannel, end_of_stream_reopens_the_channel_and_keeps_the_connection) {
    testsupport::PlatformRootDir root;
    root.MakeDirs("rfs");
    root.WriteFile("sys/power/wake_lock", "");
    root.WriteFile("sys/power/wake_unlock", "");
    // The request is in the file before the server opens it, so it is read at once and the end of
    // the stream follows.
    root.WriteFile("fs_channel", ConnectPacket(8192));
    DaemonState state;
    ObrinUtil util;
    util.ObrinWakeLockRegister("bootfsdLock", false);
    FileSystemServer server{state, util, &BootfsdFileOperations(), &BootfsdDirOperations(),
                            std::chrono::milliseconds(10)};
    IFileSystemServer::Config config;
    config.channel = root.Sub("fs_channel");
    config.root_dir = root.Sub("rfs");
    ASSERT_EQ(1, server.FileSystemServerInit(config));
    std::atomic<bool> stopped{false};
    std::thread thread([&] {
        server.FileSystemServerRun();
        stopped = true;
    });
    auto wait_for = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };

    // The answer to CONNECT lands behind it in the same file.
    const size_t connect_size = ConnectPacket(8192).size();
    // Request and answer are 7 bytes each, 3 for opcode and length and 4 fixed ones, so a size of
    // 14 means that the answer is complete.
    const bool answered =
        wait_for([&] { return root.ReadFile("fs_channel").size() >= 2 * connect_size; });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(server.IsConnected());

    const std::string disconnect = Packet(0x81, "");
    // The new content is written under another name and then renamed over the channel. The server
    // therefore finds either the old file or the whole new one, and its open descriptor still
    // refers to the old file until it reopens the path.
    root.WriteFile("fs_channel.next", disconnect);
    ASSERT_EQ(0, rename(root.Sub("fs_channel.next").c_str(), root.Sub("fs_channel").c_str()));
    const bool ended = wait_for([&] { return stopped.load(); });
    EXPECT_TRUE(ended) << "the DISCONNECT in the reopened channel was not served";
    // The file is compared only once the run loop has returned, when the server no longer writes
    // to it.
    if (ended) {
        // Reading and writing share one file position, so the three-byte answer lands directly
        // behind the request instead of over it.
        EXPECT_EQ(disconnect + std::string("\xA0\x00\x03", 3), root.ReadFile("fs_channel"));
        EXPECT_FALSE(server.IsConnected());
    }
    // If the server did not end by itself, this makes it return, so that the join below does not
    // wait forever.
    state.stopping = true;
    server.Stop();
    thread.join();
}

// A descriptor handed in is served as it is: the packets already in it are
// answered on it, and its end ends the session instead of a reopen by path.
TEST(FileSystemServerChannel, handed_in_descriptor_is_served_until_its_end) {
    testsupport::PlatformRootDir root;
    root.MakeDirs("rfs");
    root.WriteFile("rfs/a.txt", "hello");
    DaemonState state;
    ObrinUtil util;
    FileSystemServer server{state, util, &BootfsdFileOperations(), &BootfsdDirOperations(),
                            std::chrono::milliseconds(10)};
    IFileSystemServer::Config config;
    // No such file is created, and Init still succeeds. Its absence after serving shows that the
    // configured path was not used.
    config.channel = root.Sub("never_opened");
    config.root_dir = root.Sub("rfs");
    ASSERT_EQ(1, server.FileSystemServerInit(config));
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    const std::string get = Packet(0x83, TextHeader(kName, "a.txt"));
    // Both packets go out in one write, so the server has to tell them apart by their length
    // fields.
    const std::string packets = ConnectPacket(8192) + get;
    ASSERT_EQ(static_cast<ssize_t>(packets.size()), write(fds[1], packets.data(), packets.size()));
    // Closing only the sending direction gives the server an end of stream behind the two packets,
    // while the answers can still come back.
    ASSERT_EQ(0, shutdown(fds[1], SHUT_WR));

    // This call serves on the test's own thread, which is why all requests are queued beforehand
    // and the answers are read only afterwards.
    EXPECT_EQ(1, server.ServeChannelFd(fds[0])) << "still connected when the stream ended";
    EXPECT_FALSE(root.Exists("never_opened"));
    // This would fail on a closed descriptor. It also ends the stream of answers, without which
    // the read loop below would block after the last byte.
    ASSERT_EQ(0, shutdown(fds[0], SHUT_WR)) << "the caller still owns the descriptor";
    std::string answers;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[1], buffer, sizeof(buffer))) > 0) {
        answers.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_GE(answers.size(), 7u);
    EXPECT_EQ('\xA0', answers[0]) << "CONNECT accepted";
    // The CONNECT answer takes bytes 0 to 6, so the next answer starts at index 7.
    EXPECT_EQ('\x90', answers[7]) << "GET answered with its length first";
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace velmora
