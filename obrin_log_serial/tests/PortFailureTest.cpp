/*
 * Runs the program on pseudo-terminals and takes the log port away while it works, to see how it
 * captures a modem crash and then ends or reconnects. The device list shows the log and AT ports
 * as interfaces of one USB device, so the program, told only the log port, can find the other,
 * where FakeAtModem answers. The tests script the modem, start the program, wait until something
 * arrives on the log port, hang it up, and then check exit code, AT commands and files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "obrin_log_serial/common/KcB64.h"
#include "obrin_log_serial/common/KcCrashZip.h"
#include "obrin_log_serial/common/KcFileUtil.h"
#include "obrin_log_serial/common/tests/FakeAtModem.h"
#include "obrin_log_serial/tests/ProgramRunner.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;
using obrintest::FakeAtModem;
using obrintest::ProgramRunner;

// Puts /dev/null in place of the master side. dup3 closes the old master in the same step, which
// the program sees as a hangup, and the descriptor number stays valid for the PtyPair that still
// owns it.
void HangUp(testsupport::PtyPair& pty) {
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    ASSERT_EQ(dup3(null_fd, pty.master_fd(), O_CLOEXEC), pty.master_fd());
    close(null_fd);
}

std::string Encode(const std::string& bytes) {
    KcAString text;
    KcB64::Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text);
    return text;
}

// One part of the crash text. It has no end mark of its own: the next separator ends it, so a
// complete text needs one more separator after the last part.
std::string Section(const std::string& name, const std::string& bytes) {
    return "--Obrin debug info\r\nContent-Description: " + name +
           "\r\nContent-Transfer-Encoding: x-base64\r\n" + Encode(bytes) + "\r\n";
}

int RunCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    size_t n;
    // Read to the end before pclose, so that a command with much output is neither blocked on a
    // full pipe nor cut off.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The log port and the modem's AT port are two interfaces of one USB modem;
// the test plays both.
class PortFailure : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.WriteFile("devices.txt",
                       "/sys/log|tty|P:DEVNAME=" + log_.slave_path() +
                           "|P:ID_USB_INTERFACE_NUM=02|U:idVendor=1a2b|U:idProduct=0001|"
                           "U:serial=SN1|U:product=Acme Modem\n"
                           "/sys/at|tty|P:DEVNAME=" +
                           at_.slave_path() +
                           "|P:ID_USB_INTERFACE_NUM=00|U:idVendor=1a2b|U:idProduct=0001|"
                           "U:serial=SN1|U:product=Acme Modem\n");
    }
    std::unique_ptr<ProgramRunner> Start(const std::vector<std::string>& args) {
        return std::make_unique<ProgramRunner>(
            args, dir_.path(),
            std::vector<std::string>{"FAKE_UDEV_DEVICES=" + dir_.Sub("devices.txt")});
    }
    // The crash text of a modem whose own archive holds one file.
    std::string CrashText() {
        // Built under seed because the program saves an archive of the same name in dir_ itself,
        // and one already there would blur the checks.
        dir_.WriteFile("seed/info.txt", "modem build 42\n");
        KcZip zip;
        EXPECT_TRUE(zip.Open(dir_.Sub("seed/crash_dump7.zip").c_str(), false));
        EXPECT_TRUE(zip.Add(dir_.Sub("seed/info.txt").c_str(), "info.txt"));
        EXPECT_TRUE(zip.Close());
        return Section("crash_dump7.zip", dir_.ReadFile("seed/crash_dump7.zip")) +
               Section("regs.bin", std::string(400, 'r')) + "--Obrin debug info\r\n";
    }
    // Waits for the initialisation on the log port, then unplugs it.
    void FailLogPort() {
        // Bytes on the log port show that the program is past opening it, so the hangup hits a
        // running session and not the start.
        const std::string got = log_.Read(100, 20s);
        ASSERT_FALSE(got.empty()) << "the modem was never initialised";
        HangUp(log_);
    }
    std::string Archive(const std::string& path) {
        std::string output;
        EXPECT_EQ(RunCommand("unzip -t '" + path + "' 2>&1", output), 0) << output;
        // RunCommand clears the output of the first command, so what is returned is the member
        // names in archive order, separated by spaces and ended by a newline.
        EXPECT_EQ(RunCommand("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                             "assert z.testzip() is None; print(\" \".join(z.namelist()))' '" +
                                 path + "' 2>&1",
                             output),
                  0)
            << output;
        return output;
    }

    testsupport::TempDir dir_;
    testsupport::PtyPair log_;
    testsupport::PtyPair at_;
    // Built from at_, so it has to be declared after it, and is destroyed before it.
    FakeAtModem modem_{at_};
};

TEST_F(PortFailure, plain_mode_captures_the_crash_once_then_ends_with_50) {
    modem_.ScriptCrashed(std::string(1000, 'E'), CrashText(), "crash log\r\n");
    auto program = Start({"-d" + log_.slave_path(), "run.zom"});
    FailLogPort();
    EXPECT_EQ(program->Wait(), 50) << program->Output();
    EXPECT_EQ(modem_.Count("at%debug=?\r"), 1u) << "one crash capture per failure";
    const std::string output = program->Output();
    EXPECT_NE(output.find("TARGET-CRASH: Waiting for device to restart (takes about 10 seconds)."),
              std::string::npos)
        << output;
    EXPECT_NE(
        output.find("TARGET-CRASH: Crash ZIP saved to '" + dir_.Sub("crash_dump7.zip") + "'\n"),
        std::string::npos)
        << output;
    // The modem's own archive is extended: its info.txt comes first and the files captured by the
    // program follow. Their loose copies are then gone, while the crash text stays.
    EXPECT_EQ(Archive(dir_.Sub("crash_dump7.zip")),
              "info.txt regs.bin run-crashlog.txt run-extram.bin\n");
    EXPECT_TRUE(dir_.Exists("run-crash.txt"));
    EXPECT_FALSE(dir_.Exists("run-crashlog.txt"));
    EXPECT_FALSE(dir_.Exists("run-extram.bin"));
    EXPECT_FALSE(dir_.Exists("regs.bin"));
}

TEST_F(PortFailure, without_crash_check_the_modem_sees_no_at_command) {
    modem_.ScriptCrashed(std::string(1000, 'E'), CrashText(), "crash log\r\n");
    auto program = Start({"-t", "-d" + log_.slave_path()});
    FailLogPort();
    EXPECT_EQ(program->Wait(), 50) << program->Output();
    // The check is that nothing arrives, so a late command gets some time to show up. The modem is
    // scripted as crashed, so a capture would have been answered.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(modem_.Commands().empty());
}

TEST_F(PortFailure, daemon_mode_told_to_exit_keeps_the_files_when_decoding_fails) {
    // The encoding is named base64 where Section writes x-base64, and that makes the decoding
    // fail.
    modem_.ScriptCrashed("",
                         "--Obrin debug info\r\nContent-Description: x.bin\r\n"
                         "Content-Transfer-Encoding: base64\r\n" +
                             std::string(300, 'A') + "\r\n--Obrin debug info\r\n",
                         "crash log\r\n");
    modem_.On("at%debug=?\r", "\r\n%DEBUG: (0,1,2)\r\n\r\nOK\r\n");
    auto program = Start({"-d" + log_.slave_path(), "-a" + dir_.Sub("logs"), "-x"});
    FailLogPort();
    EXPECT_EQ(program->Wait(), 50) << program->Output();
    const std::string output = program->Output();
    EXPECT_NE(output.find("TARGET-CRASH: Base64 decoding failed. Crash data encoding 'base64' "
                          "unrecognised on line 2 in '"),
              std::string::npos)
        << output;
    KcAStringList files;
    ASSERT_TRUE(KcFileUtil::GetDirFiles(dir_.Sub("logs").c_str(), files, "daemon_*-crash*", false));
    std::vector<std::string> names;
    for (size_t i = 0; i < files.Count(); ++i) {
        const std::string name = files[i];
        // The names begin with a date and time that change from run to run; the part from the last
        // dash on is fixed.
        names.push_back(name.substr(name.rfind('-')));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"-crash.txt", "-crashlog.txt"}));
    // The pipeline's status is that of grep, where 0 means a match, so false says that neither
    // directory lists a name with zip.
    EXPECT_EQ(
        system(("ls '" + dir_.path() + "' '" + dir_.Sub("logs") + "' | grep -q zip").c_str()) == 0,
        false)
        << "no archive";
}

TEST_F(PortFailure, daemon_mode_captures_the_crash_then_reconnects) {
    testsupport::PtyPair second;
    const std::string link = dir_.Sub("modem");
    ASSERT_EQ(symlink(log_.slave_path().c_str(), link.c_str()), 0);
    dir_.WriteFile("devices.txt", "/sys/log|tty|P:DEVNAME=" + link +
                                      "|P:ID_USB_INTERFACE_NUM=02|U:idVendor=1a2b|U:idProduct=0001|"
                                      "U:serial=SN1|U:product=Acme Modem\n"
                                      "/sys/at|tty|P:DEVNAME=" +
                                      at_.slave_path() +
                                      "|P:ID_USB_INTERFACE_NUM=00|U:idVendor=1a2b|U:idProduct=0001|"
                                      "U:serial=SN1|U:product=Acme Modem\n");
    modem_.ScriptCrashed(std::string(1000, 'E'), CrashText(), "crash log\r\n");
    auto program = Start({"-d" + link, "-a" + dir_.Sub("logs")});
    ASSERT_FALSE(log_.Read(100, 20s).empty());
    // The modem comes back under the same name once it has been reset.
    const std::string next = dir_.Sub("modem.next");
    ASSERT_EQ(symlink(second.slave_path().c_str(), next.c_str()), 0);
    // The name is moved to the second terminal before the hangup, so that a reconnection can't
    // open the old one. rename replaces the link in one step, leaving no moment without it.
    ASSERT_EQ(rename(next.c_str(), link.c_str()), 0);
    HangUp(log_);
    EXPECT_FALSE(second.Read(100, 30s).empty()) << "initialised again\n" << program->Output();
    EXPECT_TRUE(program->Running());
    program->Signal(SIGTERM);
    // 15 is an exit code chosen by the program; had SIGTERM killed it, Wait would give 128 + 15 =
    // 143.
    EXPECT_EQ(program->Wait(), 15) << program->Output();
    EXPECT_EQ(modem_.Count("at%debug=?\r"), 1u);
    KcAStringList archives;
    ASSERT_TRUE(
        KcFileUtil::GetDirFiles(dir_.Sub("logs").c_str(), archives, "crash_dump7.zip", true));
    ASSERT_EQ(archives.Count(), 1u) << program->Output();
    // The first 18 characters are "info.txt regs.bin "; names after them may contain the log's
    // date and time.
    EXPECT_EQ(Archive(archives[0]).substr(0, 18), "info.txt regs.bin ");
}

}  // namespace
