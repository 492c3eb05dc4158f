// The real logrelay process, driven as the phone drives it: through the
// socket handed over by the service starter, properties and signals.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logrelay/tests/RelayFixture.h"
#include "platform/service_socket/ServiceSocketTesting.h"

namespace logrelay {
namespace {

using testing::ControlClient;
using testing::DaemonProcess;
using testing::RelayRoot;

// The socket is declared first because the daemon's constructor takes a pointer to it. Members are
// destroyed in reverse order, so the daemon is killed before the listening socket goes away.
struct SocketDaemon {
    explicit SocketDaemon(const RelayRoot& root)
        : socket("logrelay", root.Sub("ctl")), daemon(root, {"-s"}, &socket) {}
    bool Ready() const { return daemon.WaitForLog("waiting for control command"); }
    platform::ListeningServiceSocket socket;
    DaemonProcess daemon;
};

struct Exchange {
    std::string request;
    std::string reply;  // a trailing '#' stands for one or more digits
};

// Empty text is rejected, so the '#' of a pattern needs at least one digit.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// For the pattern "0 #", fixed is 2: the reply must begin with "0 " and the rest must be digits,
// so "0 4096" matches, while "-1" and "0 " do not. The substr call can't run past the end, because
// a reply shorter than the fixed part already fails the comparison.
bool ReplyMatches(const std::string& pattern, const std::string& reply) {
    if (pattern.empty() || pattern.back() != '#') {
        return reply == pattern;
    }
    const size_t fixed = pattern.size() - 1;
    return reply.compare(0, fixed, pattern, 0, fixed) == 0 && AllDigits(reply.substr(fixed));
}

// All requests go over one connection and in table order, so the later ones also show that a
// refused command leaves the connection usable. The files made here give get_log_info its expected
// "0 2 150": a.main.txt with 100 bytes and b.net.pcap with 50 are counted, while c.bin and the
// directory d.txt are not.
TEST(LogRelayProcess, answers_every_command_of_the_table) {
    RelayRoot root;
    root.Configure(false, 63);
    root.WriteFile("sdcard/log/info/a.main.txt", std::string(100, 'a'));
    root.WriteFile("sdcard/log/info/b.net.pcap", std::string(50, 'b'));
    root.WriteFile("sdcard/log/info/c.bin", std::string(70, 'c'));
    root.MakeDirs("sdcard/log/info/d.txt");
    root.WriteFile("sdcard/log/old/x.txt", "x");
    SocketDaemon relay(root);
    ASSERT_TRUE(relay.Ready()) << relay.daemon.Log();
    ControlClient client(relay.socket);
    ASSERT_TRUE(client.connected());

    // Logging is configured off, so start and restart must answer -1, while stop still answers 0
    // with nothing to stop. The doubled blank in "test  x" must not count as an extra argument.
    // The final "test x" must still be served after the overlong commands.
    const Exchange exchanges[] = {
        {"test x", "0"},
        {"test", "-1"},
        {"test x y", "-1"},
        {"test  x", "0"},
        {"no_such_command", "-1"},
        {"get_log_info /sdcard/log/info", "0 2 150"},
        {"get_log_info /sdcard/log/missing", "-1"},
        {"get_log_info", "-1"},
        {"get_avail_space /sdcard/log/fresh", "0 #"},
        {"is_logging_to_file", "0"},
        {"start", "-1"},
        {"restart", "-1"},
        {"stop", "0"},
        {"is_logging_to_file", "0"},
        {"mv", "0 0"},
        {"tar", "0 0"},
        {"cp", "0 0"},
        {"clr_buffer", "0"},
        {"rm_all_log_file /sdcard/log/old", "0"},
        {"rm_all_log_file /sdcard", "-1"},
        {"stop a b c d e f g h", "-1"},
        {"clr_buffer a b c d e f g h", "-1"},
        {"a\tb\nc d e f g h i", "-1"},
        {"test x", "0"},
    };
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.request);
        // A missing reply ends the test here, since the following requests share the same
        // connection.
        const std::optional<std::string> reply = client.Request(exchange.request);
        ASSERT_TRUE(reply.has_value()) << relay.daemon.Log();
        EXPECT_TRUE(ReplyMatches(exchange.reply, *reply)) << *reply;
    }
    // These checks look at side effects: asking for the space of a directory that was not there
    // creates it, and removing the old log directory must leave the files in info alone.
    EXPECT_TRUE(root.Exists("sdcard/log/fresh"));
    EXPECT_FALSE(root.Exists("sdcard/log/old"));
    EXPECT_TRUE(root.Exists("sdcard/log/info/c.bin"));
    // With the captures off, the four logcat calls are put down to the one accepted clr_buffer.
    // The clr_buffer with eight arguments must not add more.
    EXPECT_EQ(root.Calls("logcat").size(), 4u);
    EXPECT_NE(relay.daemon.Log().find("too many arguments"), std::string::npos);
    EXPECT_NE(relay.daemon.Log().find("unsupported command 'no_such_command'"), std::string::npos);
}

TEST(LogRelayProcess, bad_lengths_close_the_connection_without_reply) {
    RelayRoot root;
    root.Configure(false, 63);
    SocketDaemon relay(root);
    ASSERT_TRUE(relay.Ready()) << relay.daemon.Log();
    // The length is two bytes, low byte first: "\x01\x04" announces 0x0401 = 1025 bytes, one above
    // the largest request. The explicit sizes keep the zero bytes, at which a plain C string would
    // end.
    const std::string bad_frames[] = {
        std::string("\0\0", 2), std::string("\x01\x04", 2) + std::string(1025, 't'),
        std::string("\x05\x00te", 4),  // ends before the announced bytes
        std::string("\x07", 1),        // ends inside the length
    };
    for (const std::string& frame : bad_frames) {
        SCOPED_TRACE(frame.size());
        ControlClient client(relay.socket);
        ASSERT_TRUE(client.connected());
        // A served request comes first, so that the close seen below is due to the bad frame and
        // not to a refused connection.
        ASSERT_TRUE(client.Request("test x").has_value());
        ASSERT_TRUE(client.SendRaw(frame));
        // The frames are 2, 1027, 4 and 1 bytes long, so these two sizes pick out exactly the
        // incomplete ones.
        if (frame.size() == 4 || frame.size() == 1) {
            // The daemon waits for the rest until the client gives up.
            client.ShutdownWrite();
        }
        EXPECT_TRUE(client.ClosedWithoutReply());
    }
    // A request of exactly the largest size is still served.
    ControlClient client(relay.socket);
    ASSERT_TRUE(client.connected());
    // "test " has 5 characters, and 1019 more make 1024.
    EXPECT_EQ(client.Request("test " + std::string(1019, 'x')), "0");
}

TEST(LogRelayProcess, refuses_clients_that_are_not_allowed) {
    RelayRoot root;
    root.Configure(false, 63);
    const std::string own_uid = std::to_string(getuid());
    // The list names only a uid one above that of the test, so the test's own connection must be
    // turned away.
    root.SetProperty("persist.service.logr.clients", std::to_string(getuid() + 1));
    SocketDaemon relay(root);
    ASSERT_TRUE(relay.Ready()) << relay.daemon.Log();
    {
        ControlClient client(relay.socket);
        ASSERT_TRUE(client.connected());
        // The daemon may close a refused client before its request is
        // written, so the write itself can fail; no reply comes either way.
        (void)client.SendRequest("test x");
        EXPECT_TRUE(client.ClosedWithoutReply());
    }
    EXPECT_TRUE(relay.daemon.WaitForLog("refused client uid " + own_uid));
    // The daemon is not restarted here, so the new list has to take effect for the next
    // connection. The own uid stands second to show that the whole list is searched.
    root.SetProperty("persist.service.logr.clients", "1000," + own_uid);
    ControlClient client(relay.socket);
    EXPECT_EQ(client.Request("test x"), "0");
}

// No socket is handed over, and DaemonProcess drops inherited socket entries, so the daemon sees
// just the entry of each case. In the last case, descriptor 1 is the daemon's standard output,
// which the fixture sends to a regular file: the number is valid, but listen fails on it.
TEST(LogRelayProcess, socket_mode_without_a_usable_socket_exits_with_1) {
    const struct {
        const char* name;
        std::vector<std::string> env;
        const char* line;
    } cases[] = {
        {"missing", {}, "can not open logrelay socket"},
        {"not a number", {"ANDROID_SOCKET_logrelay=abc"}, "can not open logrelay socket"},
        {"negative", {"ANDROID_SOCKET_logrelay=-4"}, "can not open logrelay socket"},
        {"not a socket", {"ANDROID_SOCKET_logrelay=1"}, "listen failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelayRoot root;
        root.Configure(false, 63);
        DaemonProcess daemon(root, {"-s"}, nullptr, c.env);
        EXPECT_EQ(daemon.WaitExit(), 1);
        EXPECT_NE(daemon.Log().find(c.line), std::string::npos) << daemon.Log();
    }
}

// A file that can't be examined gives false, so a missing file fails the check too.
bool NotWorldReadable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) == 0;
}

TEST(LogRelayProcess, start_and_stop_run_and_reap_the_capture_tools) {
    RelayRoot root;
    root.Configure(true, 63);
    SocketDaemon relay(root);
    ASSERT_TRUE(relay.Ready()) << relay.daemon.Log();
    // Start-up already started the six captures of mask 63.
    ASSERT_TRUE(root.WaitForCalls("logcat", 4));
    // The log line that Ready waits for does not prove that the tools have run. Their notes appear
    // after their output is written, so the files can be read once these waits succeed.
    ASSERT_TRUE(root.WaitForCalls("tcpdump", 1));
    ASSERT_TRUE(root.WaitForCalls("toolbox", 1));
    EXPECT_TRUE(root.Calls("mdm_diaglog").empty());
    EXPECT_TRUE(root.Calls("diagcmd").empty());
    ControlClient client(relay.socket);
    // Mask 63 has six bits set: four logcat buffers, one tcpdump and one toolbox.
    EXPECT_EQ(client.Request("is_logging_to_file"), "6");

    const std::string dir = root.LogDir() + "/";
    std::set<std::string> buffers;
    std::string stamp;
    for (const auto& call : root.Calls("logcat")) {
        ASSERT_EQ(call.args.size(), 7u);
        EXPECT_EQ(call.args[0], "-v");
        EXPECT_EQ(call.args[1], "time");
        EXPECT_EQ(call.args[2], "-b");
        EXPECT_EQ(call.args[4], "-f");
        EXPECT_EQ(call.args[6], "*:Verbose");
        buffers.insert(call.args[3]);
        // This has to be an ASSERT, because the substr below relies on the path starting with the
        // log directory.
        ASSERT_EQ(call.args[5].compare(0, dir.size(), dir), 0) << call.args[5];
        const std::string name = call.args[5].substr(dir.size());
        // A name is ten digits, a dot and a suffix, such as "1234567890.main.txt". The length
        // check keeps the substr calls within the name.
        ASSERT_GT(name.size(), 11u) << name;
        EXPECT_TRUE(AllDigits(name.substr(0, 10))) << name;
        EXPECT_EQ(name.substr(10), "." + call.args[3] + ".txt");
        stamp = name.substr(0, 10);
    }
    // Four calls and four different names mean that each buffer is captured exactly once.
    EXPECT_EQ(buffers, (std::set<std::string>{"main", "radio", "events", "system"}));
    EXPECT_EQ(root.Calls("tcpdump")[0].args,
              (std::vector<std::string>{"-i", "any", "-p", "-vv", "-s 0", "-w",
                                        dir + stamp + ".net.pcap"}));
    EXPECT_EQ(root.Calls("toolbox")[0].args,
              (std::vector<std::string>{"cat", root.Sub("proc/kmsg")}));
    const std::string kernel_file = "sdcard/log/" + stamp + ".kernel.txt";
    EXPECT_EQ(root.ReadFile(kernel_file), "<6>kernel says hello\n");
    for (const char* part : {".main.txt", ".net.pcap", ".kernel.txt"}) {
        EXPECT_TRUE(NotWorldReadable(dir + stamp + part)) << part;
    }

    std::vector<pid_t> children;
    for (const char* tool : {"logcat", "tcpdump", "toolbox"}) {
        for (const auto& call : root.Calls(tool)) {
            children.push_back(call.pid);
        }
    }
    ASSERT_EQ(children.size(), 6u);
    // No tool holds the control socket.
    for (const pid_t pid : children) {
        char target[256] = {};
        const std::string fd_path =
            "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(relay.socket.fd());
        // A failing readlink means that the descriptor is not open in the tool. The same number
        // may also belong to another file, so only a socket behind it counts as a leak. One byte
        // of the buffer is kept back for the terminating zero.
        const ssize_t n = readlink(fd_path.c_str(), target, sizeof(target) - 1);
        EXPECT_TRUE(n < 0 || std::string(target).rfind("socket:", 0) != 0) << pid;
    }
    EXPECT_EQ(client.Request("stop"), "0");
    // ProcessGone looks just once, and a child that has ended but was not waited for still counts
    // as present. The daemon must therefore have reaped all six before it answers stop.
    for (const pid_t pid : children) {
        EXPECT_TRUE(testing::ProcessGone(pid)) << pid;
    }
    EXPECT_EQ(client.Request("is_logging_to_file"), "0");

    // The finished files move into a backup directory named after their stamp, and tar then leaves
    // an archive of the same name beside it.
    EXPECT_EQ(client.Request("mv"), "0 0");
    EXPECT_FALSE(root.Exists("sdcard/log/" + stamp + ".main.txt"));
    EXPECT_TRUE(root.Exists("sdcard/log/logbak/" + stamp + "/" + stamp + ".main.txt"));
    EXPECT_EQ(client.Request("tar"), "0 0");
    EXPECT_TRUE(root.Exists("sdcard/log/logbak/" + stamp + ".tar.gz"));

    EXPECT_EQ(client.Request("start"), "0");
    EXPECT_EQ(client.Request("is_logging_to_file"), "6");
    // The notes of the first four logcat runs are still there, so the second start brings the
    // count to 8. Pids not seen before tell the new runs apart.
    ASSERT_TRUE(root.WaitForCalls("logcat", 8));
    std::vector<pid_t> second;
    for (const auto& call : root.Calls("logcat")) {
        if (std::find(children.begin(), children.end(), call.pid) == children.end()) {
            second.push_back(call.pid);
        }
    }
    ASSERT_EQ(second.size(), 4u);

    relay.daemon.Terminate();
    EXPECT_EQ(relay.daemon.WaitExit(), 0) << relay.daemon.Log();
    // Again there is no waiting: the tools must be gone by the time the daemon has exited.
    for (const pid_t pid : second) {
        EXPECT_TRUE(testing::ProcessGone(pid)) << pid;
    }
    EXPECT_NE(relay.daemon.Log().find("catch signal 15"), std::string::npos);
}

TEST(LogRelayProcess, restart_replaces_the_running_captures) {
    RelayRoot root;
    root.Configure(true, 1);
    SocketDaemon relay(root);
    ASSERT_TRUE(relay.Ready()) << relay.daemon.Log();
    ASSERT_TRUE(root.WaitForCalls("logcat", 1));
    const pid_t first = root.Calls("logcat")[0].pid;
    ControlClient client(relay.socket);
    EXPECT_EQ(client.Request("restart"), "0");
    // The old capture must be gone when the reply arrives, not some time later.
    EXPECT_TRUE(testing::ProcessGone(first));
    ASSERT_TRUE(root.WaitForCalls("logcat", 2));
    EXPECT_EQ(client.Request("is_logging_to_file"), "1");
    // With logging switched off, restart fails to start anything but still ends the running
    // capture, so the count drops from 1 to 0.
    root.SetProperty("persist.service.logr.enable", "0");
    EXPECT_EQ(client.Request("restart"), "-1");
    EXPECT_EQ(client.Request("is_logging_to_file"), "0");
}

TEST(LogRelayProcess, plain_mode_waits_for_its_children_and_ends_gracefully) {
    RelayRoot root;
    root.Configure(true, 63);
    // With this file the tools end at once. Otherwise they would sleep for 120 seconds, longer
    // than the 30 seconds WaitExit allows.
    root.WriteFile("tools_exit", "");
    DaemonProcess daemon(root, {}, nullptr);
    EXPECT_EQ(daemon.WaitExit(), 0) << daemon.Log();
    EXPECT_EQ(root.Calls("logcat").size(), 4u);
    const std::string log = daemon.Log();
    const size_t waiting = log.find("enter daemon mode to wait all children finish.");
    ASSERT_NE(waiting, std::string::npos) << log;
    // The search starts at the waiting message, which also proves the order of the two lines.
    EXPECT_NE(log.find("end logrelay gracefully.", waiting), std::string::npos);
    EXPECT_NE(log.find("start logrelay daemon (v4.86_1228_02)"), std::string::npos);
    // Outside the phone the oom file is not there; the daemon says so and goes on.
    EXPECT_NE(daemon.Output().find("unable to set adj:" + root.Sub("proc/")), std::string::npos);
}

TEST(LogRelayProcess, plain_mode_without_captures_ends_at_once) {
    RelayRoot root;
    root.Configure(false, 63);
    // An argument other than "-s" must not lead to socket mode.
    DaemonProcess daemon(root, {"-x"}, nullptr);
    EXPECT_EQ(daemon.WaitExit(), 0);
    const std::string log = daemon.Log();
    EXPECT_EQ(log.find("enter daemon mode"), std::string::npos);
    EXPECT_NE(log.find("end logrelay gracefully."), std::string::npos);
    EXPECT_EQ(log.find("run in socket daemon mode."), std::string::npos);
}

TEST(LogRelayProcess, sigterm_in_plain_mode_stops_the_captures) {
    RelayRoot root;
    // 0x21 sets bits 0 and 5, which give one logcat and the toolbox capture of the kernel log.
    root.Configure(true, 0x21);
    DaemonProcess daemon(root, {}, nullptr);
    ASSERT_TRUE(daemon.WaitForLog("enter daemon mode to wait all children finish."));
    ASSERT_TRUE(root.WaitForCalls("logcat", 1));
    ASSERT_TRUE(root.WaitForCalls("toolbox", 1));
    const pid_t logcat = root.Calls("logcat")[0].pid;
    const pid_t toolbox = root.Calls("toolbox")[0].pid;
    daemon.Terminate();
    EXPECT_EQ(daemon.WaitExit(), 0) << daemon.Log();
    // Unlike the socket mode tests, this one polls, so the tools may outlive the daemon for a
    // moment.
    EXPECT_TRUE(testing::WaitGone(logcat));
    EXPECT_TRUE(testing::WaitGone(toolbox));
    EXPECT_NE(daemon.Log().find("catch signal 15"), std::string::npos);
}

}  // namespace
}  // namespace logrelay
