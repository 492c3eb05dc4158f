/*
 * Runs the built program as a separate process and compares its exit status and printed text with
 * tables of expected results. Placeholders in arguments and expected texts are replaced by the
 * paths of the current test's pseudo terminal and temporary directory. Port detection works on a
 * made-up device list whose location is passed in the environment, so the results do not depend on
 * the hardware of the machine. The tests cover failures, the usage text and the port check that
 * sends nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "obrin_log_serial/tests/ProgramRunner.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;
using obrintest::ProgramRunner;

// Replaces {PTY} and {DIR} in a text.
std::string Fill(std::string text, const std::string& pty, const std::string& dir) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{PTY}", pty},
                              std::pair<std::string, std::string>{"{DIR}", dir}}) {
        // Each search begins again at the front of the text, so a value must not contain its own
        // key, or the loop would not end.
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

// Gives each test its own directory, pseudo terminal and set of port specification files. The
// device list presents the pseudo terminal as a USB serial port with vendor 1a2b, product 0001 and
// interface 02, which is what the specification files are matched against.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.WriteFile("devices.txt",
                       Fill("/sys/acm0|tty|P:DEVNAME={PTY}|P:ID_USB_INTERFACE_NUM=02|"
                            "U:idVendor=1a2b|U:idProduct=0001|U:serial=SN1|U:manufacturer=Acme|"
                            "U:product=Acme Modem\n",
                            pty_.slave_path(), dir_.path()));
        // A comment line, an empty line, blanks around keys and values and a different order of
        // keys must all be tolerated; this file still matches.
        dir_.WriteFile("good.txt", "# the log port\n\n VID = 1a2b , MI=02,PID= 0001 \n");
        // This file and the next two must match nothing: one has a fourth field, one an unknown
        // key in place of MI, and one writes the vendor in upper case, since values are compared
        // with their case.
        dir_.WriteFile("four.txt", "VID=1a2b,PID=0001,MI=02,X=1\n");
        dir_.WriteFile("nomi.txt", "VID=1a2b,PID=0001,XX=02\n");
        dir_.WriteFile("upper.txt", "VID=1A2B,PID=0001,MI=02\n");
        // The first line fits no device and the second does, so a failed line must not end the
        // search. The lower case keys show that the case of keys, unlike that of values, does not
        // matter.
        dir_.WriteFile("later.txt", "VID=ffff,PID=0001,MI=02\nvid=1a2b,pid=0001,mi=02\n");
        dir_.WriteFile("plain-file", "");
    }

    struct Result {
        int status;
        std::string output;
    };

    // Fills the placeholders and runs the program inside the temporary directory, which is why
    // tests can name files such as good.txt without a path. The output is taken after the wait,
    // when the program has had its chance to print everything.
    Result Run(const std::vector<std::string>& args) {
        std::vector<std::string> filled;
        for (const std::string& arg : args) {
            filled.push_back(Fill(arg, pty_.slave_path(), dir_.path()));
        }
        ProgramRunner program(filled, dir_.path(), {"FAKE_UDEV_DEVICES=" + dir_.Sub("devices.txt")});
        int status = program.Wait(30s);
        return {status, program.Output()};
    }

    testsupport::TempDir dir_;
    testsupport::PtyPair pty_;
};

// One run of the program; both args and text may contain placeholders.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;
};

TEST_F(CommandLine, errors_end_with_their_text_and_a_failure_status) {
    // Each message carries two numbers, the system error and, in parentheses, the program's own
    // code. The exit status is the system error unless that is 0, and then the program's code:
    // "Error 2(19)" ends with 2, "Error 0(14)" with 14. Among the limits shown, port 70000 is over
    // 65535, a total of 4 MB is under the minimum of 8 MB, and a file size of 16 MB does not fit
    // into a total of 8 MB.
    const Case cases[] = {
        {{"-z"}, 14, "Error 0(14):Unknown option `-z'\n"},
        {{"-\x01"}, 14, "Error 0(14):Unknown option `\\x1'\n"},
        {{"-a"}, 14, "Error 0(14):The -a (daemon mode) option requires an argument.\n"},
        {{"-a", " , ,"}, 14, "Error 0(14):The -a (daemon mode) option requires an argument.\n"},
        {{"-c"}, 14, "Error 0(14):The -c (open channel message id) requires an argument.\n"},
        {{"-d"}, 14, "Error 0(14):The -d (serial port) option requires an argument.\n"},
        {{"-d", ","}, 14, "Error 0(14):The -d (serial port) option requires an argument.\n"},
        {{"-e"}, 14, "Error 0(14):The -e (embedded database) requires an argument.\n"},
        {{"-e", "db.bin"}, 14,
         "Error 0(14):The -e (embedded database) argument has an incorrect extension (must be "
         "'.ix').\n"},
        {{"-s"}, 14, "Error 0(14):The -s (input script) option requires an argument.\n"},
        {{"-p70000", "-d{PTY}"}, 14, "Error 0(14):Illegal port argument '70000'\n"},
        {{"-pnot-a-number", "-d{PTY}"}, 14, "Error 0(14):Illegal port argument 'not-a-number'\n"},
        {{"-p300.1.1.1:80", "-d{PTY}"}, 14, "Error 0(14):Illegal port argument '300.1.1.1:80'\n"},
        {{"-d{PTY}", "a.zom", "b.zom", "c.zom"}, 14,
         "Error 0(14):Too many arguments (rather than options) present.\n"},
        {{"-t"}, 14,
         "Error 0(14):No serial port has been specified or detected (-d option to specify a port, "
         "-h for help).\n"},
        {{"-a{DIR}/out,4,1", "-d{PTY}"}, 14,
         "Error 0(14):Invalid daemon options, the total size (4MB) is too small (minimum is "
         "8MB).\n"},
        {{"-a{DIR}/out,8,16", "-d{PTY}"}, 14,
         "Error 0(14):Inconsistent daemon options, file size (16MB) is greater than total size "
         "(8MB).\n"},
        {{"-a{DIR}/missing/out", "-d{PTY}"}, 14,
         "Error 0(14):The output directory '{DIR}/missing/out' given in the -a (daemon mode) "
         "option could not be created.\n"},
        {{"-a{DIR}/out,many", "-d{PTY}"}, 14,
         "Error 0(14):The -a (daemon mode) size 'many' is not a number of MB.\n"},
        {{"four.txt"}, 14, "Error 0(14):No port detected matching spec" "ification (from file).\n"},
        {{"nomi.txt"}, 14, "Error 0(14):No port detected matching spec" "ification (from file).\n"},
        {{"upper.txt"}, 14, "Error 0(14):No port detected matching spec" "ification (from file).\n"},
        {{"missing.txt"}, 14, "Error 0(14):No port detected matching spec" "ification (from file).\n"},
        {{"-d/nonexistent/tty"}, 2,
         "Error 2(19):QRX0: Failed (2) to open the serial port '/nonexistent/tty'.\n"},
        {{"-o", "-d{DIR}/plain-file"}, 25,
         "Error 25(19):QRX0: Failed (25) to open the serial port '{DIR}/plain-file'.\n"},
        {{"-s{DIR}/missing.zos", "-d{PTY}"}, 2,
         "Error 2(12):Failed to open script file '{DIR}/missing.zos'\n"},
        {{"-e", "{DIR}/nodir/db.IX", "-d{PTY}", "-a{DIR}/out", "-p", "-o"}, 12,
         "Error 0(12):Failed to configure target database extraction 'Failed to generate temp ZOM "
         "file name in '{DIR}/nodir' dir.'\n"},
    };
    for (const Case& c : cases) {
        const Result result = Run(c.args);
        const std::string expected = Fill(c.text, pty_.slave_path(), dir_.path());
        EXPECT_EQ(result.status, c.status) << c.args[0] << "\n" << result.output;
        // The whole output is compared, so an extra line before or after the message fails the
        // case too.
        EXPECT_EQ(result.output, expected) << c.args[0];
    }
}

TEST_F(CommandLine, help_and_no_arguments_print_the_usage_and_succeed) {
    // The last set also names a valid port: -h must still win over the work that the other options
    // ask for.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-h"},
          std::vector<std::string>{"-d{PTY}", "-h"}}) {
        const Result result = Run(args);
        EXPECT_EQ(result.status, 0);
        // A prefix test, as the search may match at position 0 only. Together with the samples
        // from the middle and the end it checks the usage text without repeating all of it.
        EXPECT_EQ(result.output.rfind("obrin_log_serial 1.8.1\nThis tool is used to receive a "
                                      "merged OS message stream from a serial port. The \n",
                                      0),
                  0u)
            << result.output;
        EXPECT_NE(result.output.find("               is not specified the default of 53 is used.\n"),
                  std::string::npos);
        EXPECT_NE(result.output.find("listening on socket number n. Defaults\n               to "
                                     "32768.\n"),
                  std::string::npos);
        EXPECT_NE(result.output.find("  -x           When using daemon mode exit when a port "
                                     "failure is detected.\n\n <filename>"),
                  std::string::npos);
        // The closing text is 25 characters and two line feeds, 27 in all, so nothing may be
        // printed after it.
        EXPECT_EQ(result.output.substr(result.output.size() - 27), "merged OS message stream.\n\n");
    }
}

TEST_F(CommandLine, port_check_opens_and_closes_the_port_without_sending) {
    // A port given with -d is opened without a message, while one found through a specification
    // file is announced by name. The second case shows that blanks around a port in the list are
    // dropped; the fifth that a match from the file takes the place of the -d port.
    const Case cases[] = {
        {{"-o", "-d{PTY}"}, 0, ""},
        {{"-o", "-d", " {PTY} , /dev/other"}, 0, ""},
        {{"-o", "good.txt"}, 0, "Using {PTY} (Acme Modem).\n"},
        {{"-o", "later.txt"}, 0, "Using {PTY} (Acme Modem).\n"},
        {{"-o", "-d/dev/elsewhere", "good.txt"}, 0, "Using {PTY} (Acme Modem).\n"},
        {{"-o", "out.zom", "good.txt", "-v1", "-c0x64", "-b", "-f", "-t", "-x"}, 0,
         "Using {PTY} (Acme Modem).\n"},
    };
    for (const Case& c : cases) {
        const Result result = Run(c.args);
        // The first argument is -o in each case, so the second one identifies the failing run.
        EXPECT_EQ(result.status, 0) << c.args[1] << "\n" << result.output;
        EXPECT_EQ(result.output, Fill(c.text, pty_.slave_path(), dir_.path())) << c.args[1];
    }
    // One terminal serves all the cases, so a single read after the loop covers them together. It
    // has to wait a while, because a stray byte could arrive late.
    EXPECT_EQ(pty_.Read(1, 300ms), "") << "the port check sends nothing to the modem";
    // One case names out.zom as output; a port check must not create it.
    EXPECT_FALSE(dir_.Exists("out.zom"));
}

}  // namespace
