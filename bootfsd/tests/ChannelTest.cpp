/*
 * Checks the serial channel helpers on a pseudo-terminal pair: the code under test works on the
 * slave end, while the test plays the remote side through the pair object. One test reads the
 * terminal settings back after each configuration, the others move bytes and compare them.
 */
#include "bootfsd/Channel.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "testsupport/PtyPair.h"

namespace velmora {
namespace {

TEST(Channel, serial_configuration_sets_raw_mode_rate_and_flow_control) {
    testsupport::PtyPair pty;
    int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ConfigureSerialChannel(fd, 115200, true));
    termios tio;
    ASSERT_EQ(0, tcgetattr(fd, &tio));
    EXPECT_EQ(B115200, cfgetospeed(&tio));
    EXPECT_NE(0u, tio.c_cflag & CRTSCTS);
    EXPECT_EQ(static_cast<tcflag_t>(CS8), tio.c_cflag & CSIZE);
    EXPECT_EQ(0u, tio.c_cflag & PARENB);
    EXPECT_EQ(0u, tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(0u, tio.c_iflag & (ICRNL | IXON | ISTRIP));
    EXPECT_EQ(0u, tio.c_oflag & OPOST);

    // The same descriptor is configured again, so the flow control bit set by the first call has
    // to be cleared here.
    ASSERT_EQ(0, ConfigureSerialChannel(fd, 3500000, false));
    ASSERT_EQ(0, tcgetattr(fd, &tio));
    EXPECT_EQ(B3500000, cfgetospeed(&tio));
    EXPECT_EQ(0u, tio.c_cflag & CRTSCTS);

    // A refused rate comes back as a negative errno value, whereas the poll helpers below return
    // -1 and set errno.
    EXPECT_EQ(-EINVAL, ConfigureSerialChannel(fd, 12345, false));
    close(fd);
}

TEST(Channel, poll_times_out_reads_and_is_cancelled) {
    testsupport::PtyPair pty;
    int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char buffer[8];
    EXPECT_EQ(-1, bootfsd_Poll(fd, buffer, sizeof(buffer), 10));
    ASSERT_TRUE(pty.Write("abc"));
    EXPECT_EQ(3, bootfsd_PollFull(fd, buffer, 3, 20000));
    EXPECT_EQ(std::string("abc"), std::string(buffer, 3));

    CancelPipe cancel;
    // The raise may come before or after the poll starts waiting; the result must be the same in
    // both orders.
    std::thread canceller([&] { cancel.Raise(); });
    EXPECT_EQ(-1, bootfsd_PollFull(fd, buffer, 1, -1, cancel.fd()));
    EXPECT_EQ(ECANCELED, errno);
    canceller.join();
    close(fd);
}

TEST(Channel, write_delivers_everything_in_order) {
    testsupport::PtyPair pty;
    int fd = open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string data;
    for (int i = 0; i < 10000; ++i) {
        data.push_back(static_cast<char>('a' + i % 26));
    }
    std::string received;
    // The reader drains during the write, because a terminal buffers only part of 10000 bytes.
    std::thread reader([&] { received = pty.Read(data.size(), std::chrono::seconds(20)); });
    EXPECT_EQ(static_cast<ssize_t>(data.size()),
              bootfsd_WriteOnChannel(fd, data.data(), data.size()));
    reader.join();
    EXPECT_EQ(data, received);
    close(fd);
}

}  // namespace
}  // namespace velmora
