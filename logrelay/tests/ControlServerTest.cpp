/*
 * Checks the control protocol from the raw request to the reply bytes: splitting into words,
 * parsing the allowed user ids, framing, and the limits on paths that a client may name. The pure
 * parsers are called directly, while the other tests build a ControlServer over a LogCapture
 * configured in a temporary root. Capturing is disabled there and StartRedirect is never called,
 * so the commands work on files alone.
 */
#include "logrelay/ControlServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logrelay/LogCapture.h"
#include "logrelay/tests/RelayFixture.h"

namespace logrelay {
namespace {

struct SplitCase {
    std::string request;
    std::vector<std::string> words;
    bool too_many;
};

// Eight words are the limit. A separator at the end adds an empty word, so eight letters with a
// trailing blank count as nine and are refused, just like nine letters.
TEST(ControlServer, splits_requests_as_the_clients_expect) {
    const SplitCase cases[] = {
        {"test", {"test"}, false},
        {"test x", {"test", "x"}, false},
        // The character behind a separator is never examined.
        {"test  x", {"test", " x"}, false},
        {"a\tb\nc\vd\fe\rf", {"a", "b", "c", "d", "e", "f"}, false},
        {"test x ", {"test", "x", ""}, false},
        {"test ", {"test", ""}, false},
        {" test", {"", "test"}, false},
        {"a b c d e f g h", {"a", "b", "c", "d", "e", "f", "g", "h"}, false},
        {"a b c d e f g h i", {}, true},
        {"a b c d e f g h ", {}, true},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.request);
        const SplitRequest split = SplitArguments(c.request);
        EXPECT_EQ(split.too_many, c.too_many);
        // For a refused request only the flag matters; the words are left unchecked.
        if (!c.too_many) {
            EXPECT_EQ(split.words, c.words);
        }
    }
}

TEST(ControlServer, allowed_clients_are_plain_user_ids) {
    EXPECT_EQ(ParseAllowedClients("0,1000"), (std::vector<uid_t>{0, 1000}));
    // Blanks around a number are dropped, and entries that are not plain decimal numbers are
    // skipped without spoiling the rest. 4294967295 is the largest 32-bit value and is kept; one
    // more no longer fits and is skipped.
    EXPECT_EQ(ParseAllowedClients(" 2000 , x, -1,,1e3,4294967295,4294967296"),
              (std::vector<uid_t>{2000, 4294967295u}));
    EXPECT_TRUE(ParseAllowedClients("").empty());
}

// Runs one request through ExecuteCommand over a socket pair and returns the
// raw bytes that came back.
std::string RawReply(ControlServer& server, const std::string& request) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(server.ExecuteCommand(fds[0], request));
    // Closing the server's end first lets the read loop below finish at end of file; with it open,
    // the last read would block.
    close(fds[0]);
    std::string bytes;
    char buffer[2048];
    ssize_t n;
    while ((n = read(fds[1], buffer, sizeof(buffer))) > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fds[1]);
    return bytes;
}

std::string Framed(const std::string& text) {
    // The length is two bytes in the machine's own byte order and does not count itself: "0 1 7"
    // gives a length of 5 and 7 bytes in all.
    const uint16_t length = static_cast<uint16_t>(text.size());
    return std::string(reinterpret_cast<const char*>(&length), 2) + text;
}

TEST(ControlServer, replies_travel_as_length_and_text_without_terminator) {
    testing::RelayRoot root;
    root.Configure(false, 63);
    root.WriteFile("sdcard/log/d/a.txt", std::string(7, 'a'));
    LogCapture capture("logrelay");
    capture.ReadConfiguration();
    ControlServer server(capture);
    EXPECT_EQ(RawReply(server, "test x"), Framed("0"));
    EXPECT_EQ(RawReply(server, "nosuch"), Framed("-1"));
    // The directory holds one file of 7 bytes, which gives the 1 and the 7 after the result 0.
    EXPECT_EQ(RawReply(server, "get_log_info /sdcard/log/d"), Framed("0 1 7"));
}

TEST(ControlServer, socket_paths_must_stay_in_the_log_directory) {
    testing::RelayRoot root;
    root.Configure(false, 63);
    root.WriteFile("sdcard/log/in/a.txt", "1234");
    root.WriteFile("sdcard/logs-other/b.txt", "12");
    root.WriteFile("outside/c.txt", "1");
    // The link lies inside the log directory by name but leads out of it, so comparing path text
    // alone would let it through.
    ASSERT_EQ(symlink(root.Sub("outside").c_str(), root.Sub("sdcard/log/link").c_str()), 0);
    LogCapture capture("logrelay");
    capture.ReadConfiguration();
    ControlServer server(capture);
    const struct {
        const char* request;
        int result;
    } cases[] = {
        {"get_log_info /sdcard/log/in", 0},
        {"get_log_info /sdcard/log//in/", 0},
        {"get_log_info /sdcard/log", 0},
        {"get_log_info /sdcard/logs-other", -1},
        {"get_log_info /sdcard/log/../logs-other", -1},
        {"get_log_info sdcard/log/in", -1},
        {"get_log_info /sdcard/log/link", -1},
        {"rm_all_log_file /sdcard/log/link", -1},
        {"rm_all_log_file /outside", -1},
        {"get_avail_space /outside/new", -1},
        // Not there yet: what decides is where it would be made.
        {"get_avail_space /sdcard/log/link/new", -1},
        {"get_avail_space /sdcard/log/made", 0},
    };
    // The rows include "logs-other", which shares the beginning of its name with the log
    // directory, and a path that leaves through "..". A doubled or trailing slash does no harm.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::string reply;
        EXPECT_EQ(server.Dispatch(c.request, &reply), c.result);
    }
    // The result code is not enough: a refusal must come before anything is deleted or created,
    // while the accepted request does create its directory.
    EXPECT_TRUE(root.Exists("outside/c.txt"));
    EXPECT_FALSE(root.Exists("outside/new"));
    EXPECT_TRUE(root.Exists("sdcard/log/made"));
}

}  // namespace
}  // namespace logrelay
