/*
 * Tests KcSerial on a pseudo terminal: the port opens the slave side while the test plays the
 * remote device on the other end. After Open the tests read the terminal settings back from the
 * port's descriptor, send bytes both ways and time a read on a silent line. SetTotalTimeout needs
 * an open port, so it follows Open.
 */
#include "obrin_log_serial/common/KcSerial.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "testsupport/PtyPair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A rate must match a table entry exactly: 115201 is not rounded to 115200 but fails with EINVAL.
// Rate 0 is in the table and opens.
TEST(KcSerial, only_rates_of_the_table_open) {
    testsupport::PtyPair pty;
    const struct {
        uint32_t rate;
        bool opens;
    } cases[] = {
        {0, true},        {50, true},       {134, true},     {115200, true},  {576000, true},
        {4000000, true},  {115201, false},  {1, false},      {128000, false}, {4000001, false},
    };
    for (const auto& c : cases) {
        KcSerial serial;
        EXPECT_EQ(serial.Open(pty.slave_path().c_str(), c.rate, 5), c.opens) << c.rate;
        EXPECT_EQ(serial.IsOpen(), c.opens) << c.rate;
        if (!c.opens) {
            EXPECT_EQ(serial.m_errno, EINVAL) << c.rate;
        }
    }
}

TEST(KcSerial, open_failure_keeps_the_error_number) {
    KcSerial serial;
    EXPECT_FALSE(serial.Open("/nonexistent/tty", 115200, 5));
    EXPECT_EQ(serial.m_errno, ENOENT);
    EXPECT_FALSE(serial.IsOpen());
    // Starts at a value other than 0 to show that a failed Read still resets the count.
    uint32_t received = 7;
    char buffer[4];
    EXPECT_FALSE(serial.Read(buffer, sizeof(buffer), received));
    EXPECT_EQ(received, 0u);
    EXPECT_FALSE(serial.Write("x", 1));
    EXPECT_FALSE(serial.SetTotalTimeout(100));
}

TEST(KcSerial, line_is_raw_8n1_with_flow_control_only_on_request) {
    testsupport::PtyPair pty;
    // Of these three values only 2 turns on hardware flow control.
    for (uint32_t flags : {1u, 5u, 2u}) {
        KcSerial serial;
        ASSERT_TRUE(serial.Open(pty.slave_path().c_str(), 115200, flags));
        termios tio{};
        ASSERT_EQ(tcgetattr(serial.m_fd, &tio), 0);
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (CSTOPB | PARENB), 0u);
        EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, flags == 2u) << flags;
        EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B115200));
        // With both values at 0, a read returns at once, even without data, until SetTotalTimeout
        // changes the timer.
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
    }
}

TEST(KcSerial, control_bytes_pass_unchanged_both_ways) {
    testsupport::PtyPair pty;
    KcSerial serial;
    ASSERT_TRUE(serial.Open(pty.slave_path().c_str(), 115200, 5));
    ASSERT_TRUE(serial.SetTotalTimeout(2000));
    // These are bytes a terminal would normally act on, such as CR, XON, XOFF and Ctrl-C. The
    // explicit length keeps the zero byte from ending the string.
    const std::string bytes("\x7f\x80\r\n\x11\x13\x03\x04\x00\xff", 10);
    ASSERT_TRUE(pty.Write(bytes));
    std::string got;
    auto deadline = Clock::now() + 10s;
    // A read may deliver only part of the data, so the pieces are collected until complete or the
    // deadline passes.
    while (got.size() < bytes.size() && Clock::now() < deadline) {
        char buffer[64];
        uint32_t received = 0;
        ASSERT_TRUE(serial.Read(buffer, sizeof(buffer), received));
        got.append(buffer, received);
    }
    EXPECT_EQ(got, bytes);
    ASSERT_TRUE(serial.Write(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(pty.Read(bytes.size(), 10s), bytes);
}

// VTIME is one byte counting tenths of a second. 399 ms is cut to 3, 50 ms to 0, and 25500 ms
// gives the maximum of 255. 25600 ms would need 256, so it is refused and the previous 255 stays.
TEST(KcSerial, total_timeout_sets_the_line_timer_in_tenths) {
    testsupport::PtyPair pty;
    KcSerial serial;
    ASSERT_TRUE(serial.Open(pty.slave_path().c_str(), 115200, 5));
    const struct {
        uint32_t ms;
        bool accepted;
        int timer;
    } cases[] = {{50, true, 0}, {300, true, 3}, {399, true, 3}, {25500, true, 255},
                 {25600, false, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(serial.SetTotalTimeout(c.ms), c.accepted) << c.ms;
        termios tio{};
        ASSERT_EQ(tcgetattr(serial.m_fd, &tio), 0);
        EXPECT_EQ(tio.c_cc[VTIME], c.timer) << c.ms;
        EXPECT_EQ(tio.c_cc[VMIN], 0) << c.ms;
    }
}

TEST(KcSerial, read_on_a_silent_line_returns_no_bytes_after_the_timeout) {
    testsupport::PtyPair pty;
    KcSerial serial;
    ASSERT_TRUE(serial.Open(pty.slave_path().c_str(), 115200, 5));
    ASSERT_TRUE(serial.SetTotalTimeout(300));
    char buffer[16];
    uint32_t received = 99;
    auto start = Clock::now();
    // A timeout is not an error: Read succeeds with 0 bytes. The check below allows 20 ms less
    // than the 300 requested.
    EXPECT_TRUE(serial.Read(buffer, sizeof(buffer), received));
    EXPECT_EQ(received, 0u);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              280);
}

}  // namespace
