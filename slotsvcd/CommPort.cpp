/*
 * Opens a modem's serial port, sends AT commands over it and turns the answers into card data such
 * as type, PIN state, ICCID and IMSI. A command goes through at_send_command_timeout, which writes
 * it with SendAt and collects bursts of input with readWindow until OK, ERROR or the time-out; the
 * text is then taken apart, for the GSM queries mostly by AtAnswerParser. Both open functions
 * store their descriptor in m_context.serial_fd, so opening one port closes the other.
 * powerControl opens descriptors of its own and leaves that one alone.
 */
#include "slotsvcd/CommPort.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/PlatformPath.h"
#include "platform/Properties.h"
#include "platform/devshim/DeviceIo.h"
#include "slotsvcd/SlotClock.h"
#include "slotsvcd/SlotLog.h"

namespace slotsvcd {
namespace {

// Ten attempts with nine pauses of 100 ms between them, so a port that stays unavailable costs
// about 0.9 s.
constexpr int kPortOpenAttempts = 10;
constexpr int kPortOpenPauseMs = 100;
// The first pause gives the modem time before each window is read; the step is the gap between
// reads inside a window and between retried writes.
constexpr int kWindowPauseMs = 50;
constexpr int kWindowStepMs = 5;
constexpr int64_t kWriteStallMs = 2000;
constexpr size_t kCardTypeLineMax = 127;
constexpr size_t kCurstrMax = 24;

bool Contains(const char* text, const char* needle) {
    return std::strstr(text, needle) != nullptr;
}

// Retries when a signal interrupts the read, so that the interruption is not taken for the end of
// the data. On a non-blocking port, -1 otherwise usually means that nothing has arrived yet.
ssize_t ReadPort(int fd, char* buffer, size_t size) {
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

}  // namespace

// Places the parser just after the first colon found at or behind the pattern: "+CFUN: 1" leaves "
// 1". The parser keeps a view into the answer, so that buffer must outlive it and stay unchanged
// while values are taken.
bool AtAnswerParser::Start(std::string_view answer, std::string_view pattern) {
    size_t at = answer.find(pattern);
    if (at == std::string_view::npos) {
        return false;
    }
    size_t colon = answer.find(':', at);
    if (colon == std::string_view::npos) {
        return false;
    }
    m_rest = answer.substr(colon + 1);
    return true;
}

void AtAnswerParser::SkipBlanks() {
    while (!m_rest.empty() && (m_rest.front() == ' ' || m_rest.front() == '\t')) {
        m_rest.remove_prefix(1);
    }
}

// Takes the next comma-separated value and the comma behind it. Quotes protect commas, so "a,b" in
// quotes followed by ,5 gives a,b and then 5. An empty value between commas succeeds with an empty
// string. At the end of the line, or when a closing quote is missing, it returns false and leaves
// the output untouched.
bool AtAnswerParser::NextString(char* out, size_t capacity) {
    SkipBlanks();
    if (m_rest.empty() || m_rest.front() == '\r' || m_rest.front() == '\n') {
        return false;
    }
    std::string_view value;
    if (m_rest.front() == '"') {
        size_t close = m_rest.find('"', 1);
        if (close == std::string_view::npos) {
            return false;
        }
        value = m_rest.substr(1, close - 1);
        m_rest.remove_prefix(close + 1);
    } else {
        size_t end = m_rest.find_first_of(",\r\n");
        value = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end);
    }
    if (!m_rest.empty() && m_rest.front() == ',') {
        m_rest.remove_prefix(1);
    }
    if (capacity > 0) {
        // A value too long for the buffer is cut here, but it has been consumed whole, so the next
        // call still starts at the next value.
        size_t length = value.size() < capacity - 1 ? value.size() : capacity - 1;
        std::memcpy(out, value.data(), length);
        out[length] = '\0';
    }
    return true;
}

// The value is consumed even if it turns out not to be a number; the caller's variable then keeps
// what it held, which lets callers preset a default.
bool AtAnswerParser::NextInt(int* value) {
    char text[16];
    SkipBlanks();
    if (!NextString(text, sizeof(text))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(text, &end, 10);
    // long may be wider than 32 bits, so strtol can succeed on numbers that would not survive the
    // cast below.
    if (end == text || errno != 0 || number < INT32_MIN || number > INT32_MAX) {
        return false;
    }
    *value = static_cast<int>(number);
    return true;
}

void atParseGetCurstr(const char* value, char* out, size_t capacity) {
    if (capacity == 0) {
        return;
    }
    size_t length = 0;
    // The limit is the smaller of 24 characters and what the buffer holds beside its terminator: a
    // capacity of 10 allows 9 characters, a capacity of 100 allows 24.
    size_t limit = capacity - 1 < kCurstrMax ? capacity - 1 : kCurstrMax;
    while (value[length] != '\0' && value[length] != '\r' && length < limit) {
        ++length;
    }
    std::memcpy(out, value, length);
    out[length] = '\0';
    SlotLog("[check_card]: atParseGetCurstr, content = %s", out);
}

// Sets 8 data bits, no parity, one stop bit and hardware flow control, with the terminal's line
// handling switched off. Returns 0 or a negative errno value. The port is made non-blocking first,
// because readWindow and SendAt rely on calls that return at once when there is nothing to read or
// no room to write.
int ConfigureModemPort(int fd, int speed) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        return -errno;
    }
    // With ICRNL set, a carriage return from the modem would arrive as a newline, and the search
    // for "\r\n" in GetCdmaCardType would fail.
    tio.c_iflag &= ~(IGNPAR | PARMRK | INPCK | ISTRIP | ICRNL | IXON | IXANY | IXOFF);
    // Output processing must be off so that the carriage return ending each command goes out
    // unchanged.
    tio.c_oflag &= ~(OPOST | OCRNL);
    // Without ICANON, input is available before a newline arrives. Without ECHO, the terminal does
    // not send the modem's own answers back to it.
    tio.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    // Any speed other than 4000000 is set as 115200.
    speed_t baud = speed == 4000000 ? B4000000 : B115200;
    cfsetispeed(&tio, baud);
    cfsetospeed(&tio, baud);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        return -errno;
    }
    // A pseudo-terminal has no modem lines; the port works without them.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIS, &lines) != 0) {
        SlotLog("CP_COMM: modem lines not available (errno %d), going on.", errno);
    }
    return 0;
}

// Returns 1 once the port is open and 0 when every attempt failed. Settings that fail are only
// logged, and the port is used all the same. The stored descriptor is overwritten without being
// closed, so callers run CloseModem first.
int CommPort::openPort(const char* path, const char* tag, const char* retry_text, int speed) {
    std::string resolved = platform::ResolvePath(path);
    int fd = -1;
    for (int attempt = 0; attempt < kPortOpenAttempts; ++attempt) {
        if (attempt > 0) {
            m_context.clock.SleepMs(kPortOpenPauseMs);
        }
        // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_NONBLOCK
        // keeps the open from waiting for a carrier signal.
        fd = open(resolved.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            break;
        }
        SlotLogError("%s", retry_text);
    }
    if (fd < 0) {
        return 0;
    }
    SlotLog("CP_COMM: [%s] physical portNo =%d", tag, fd);
    if (ConfigureModemPort(fd, speed) != 0) {
        SlotLog("CP_COMM: [%s] port settings failed, errno %d", tag, errno);
    }
    m_context.serial_fd = fd;
    return 1;
}

int CommPort::open_serial_device() {
    SlotLog("CP_COMM: [open_serial_device] ++");
    CloseModem();
    return openPort(kCdmaPort, "open_serial_device",
                    "CP_COMM: [open_serial_device] opening /dev/ttyHS1 interface, retrying...",
                    115200);
}

int CommPort::COMMPORT_openGsmSerial() {
    SlotLog("CP_COMM: [COMMPORT_openGsmSerial] ++");
    CloseModem();
    return openPort(kGsmPort, "COMMPORT_openGsmSerial",
                    "CP_COMM: [COMMPORT_openGsmSerial] opening tty interface, retrying...",
                    4000000);
}

void CommPort::CloseModem() {
    if (m_context.serial_fd >= 0) {
        close(m_context.serial_fd);
        // The -1 makes a second call harmless and keeps a descriptor number that may be reused
        // from being closed by mistake.
        m_context.serial_fd = -1;
    }
}

// Sends the command with a carriage return and gives the number of bytes written, so "AT" returns
// 3; -1 means a bad descriptor, a write error or a stall.
int CommPort::SendAt(int fd, std::string_view command, bool secret) {
    if (fd < 0) {
        return -1;
    }
    std::string line(command);
    if (secret) {
        size_t equals = line.find('=');
        // Keeps the part up to and including the equals sign for the log: "AT^DPROF=abc" appears
        // as "AT^DPROF=" with 3 bytes not shown.
        std::string shown = line.substr(0, equals == std::string::npos ? line.size() : equals + 1);
        SlotLog("[check_card]:    AT> %s<%zu bytes not shown>\n", shown.c_str(),
                line.size() - shown.size());
    } else {
        SlotLog("[check_card]:    AT> %s\n", line.c_str());
    }
    line.push_back('\r');
    size_t done = 0;
    int64_t stalled_since = -1;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            // A modem that takes nothing for this long will not answer either.
            int64_t now = m_context.clock.NowMs();
            // The limit applies to one stretch without progress, not to the whole command. The
            // first refused write starts the clock, and a write that takes bytes resets it below.
            if (stalled_since < 0) {
                stalled_since = now;
            } else if (now - stalled_since >= kWriteStallMs) {
                return -1;
            }
            m_context.clock.SleepMs(kWindowStepMs);
            continue;
        }
        stalled_since = -1;
        if (n < 0) {
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

// Collects one burst: it reads until a read brings nothing or the window is full. The buffer needs
// kAtReadWindow + 1 bytes, because the terminator is written behind a full window. Without a valid
// descriptor it gives an empty string.
size_t CommPort::readWindow(int fd, char* buffer) {
    size_t total = 0;
    if (fd < 0) {
        buffer[0] = '\0';
        return 0;
    }
    ssize_t n = ReadPort(fd, buffer, kAtReadWindow);
    while (n > 0) {
        total += static_cast<size_t>(n);
        if (total >= kAtReadWindow) {
            break;
        }
        // Gives bytes still on the line time to arrive. A longer gap ends the window, and the rest
        // of the answer falls into the next one.
        m_context.clock.SleepMs(kWindowStepMs);
        n = ReadPort(fd, buffer + total, kAtReadWindow - total);
    }
    buffer[total] = '\0';
    return total;
}

// Returns 1 when a window holds OK and, if asked for, the pattern; otherwise 0. Windows are judged
// one at a time and not joined, so the pattern must arrive in the same window as the OK. The
// answer is also filled in on ERROR, which lets a caller tell one failure from another; after a
// time-out it is empty.
int CommPort::at_send_command_timeout(int fd, std::string_view command, int timeout_s, char* answer,
                                      size_t answer_size, const char* pattern, bool secret) {
    // Cleared before anything can fail, so a caller that searches the answer whatever the result
    // does not find the previous command's text.
    if (answer != nullptr && answer_size > 0) {
        answer[0] = '\0';
    }
    int sent = SendAt(fd, command, secret);
    if (sent < 0) {
        SlotLog("[check_card]: at_send_command_timeout error, send_len[%d].", sent);
        return 0;
    }
    int64_t start = m_context.clock.NowMs();
    char window[kAtReadWindow + 1];
    bool anything = false;
    for (;;) {
        m_context.clock.SleepMs(kWindowPauseMs);
        size_t got = readWindow(fd, window);
        if (got > 0) {
            anything = true;
            SlotLog("[check_card]:    AT< [%s]", window);
            // OK wins if both words are in the window. Longer forms such as "+CME ERROR: 10" count
            // as errors too, since they contain the word.
            bool ok = Contains(window, "OK");
            bool error = !ok && Contains(window, "ERROR");
            if (ok || error) {
                if (answer != nullptr && answer_size > 0) {
                    size_t length = got < answer_size - 1 ? got : answer_size - 1;
                    std::memcpy(answer, window, length);
                    answer[length] = '\0';
                }
                if (error) {
                    return 0;
                }
                // The pattern counts only when the caller also passed an answer buffer.
                if (answer != nullptr && pattern != nullptr && !Contains(window, pattern)) {
                    return 0;
                }
                return 1;
            }
        }
        // Tested after a read, so even a time-out of 0 looks at one window. Input without OK or
        // ERROR does not extend the time.
        if (m_context.clock.NowMs() - start >= static_cast<int64_t>(timeout_s) * 1000) {
            if (!anything) {
                SlotLog("[check_card]: at_send_command timeout[%d]", timeout_s);
            }
            return 0;
        }
    }
}

// Wants two OK answers in a row, so that a single stray one is not enough. The time-outs grow from
// 2 s by one second per attempt.
int CommPort::IsModemAtNormal() {
    bool previous_ok = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        bool ok = at_send_command_timeout(fd(), "AT", 2 + attempt, nullptr, 0, nullptr) == 1;
        if (ok && previous_ok) {
            // Turns off the modem's echo of commands, so that later answers hold only its own
            // text. The result is not checked.
            at_send_command_timeout(fd(), "ATE0", 2, nullptr, 0, nullptr);
            return 1;
        }
        previous_ok = ok;
        int s = ok ? 1 : 0;
        // Attempts 0 to 2 always lead to another one unless the modem has passed. After attempt 3
        // a failure gives 3 - 0 = 3 and stops, while an OK gives 3 - 1 = 2 and allows the fifth
        // and last attempt. A silent modem therefore costs 2 + 3 + 4 + 5 = 14 s.
        if (!(attempt + 1 < 5 && attempt - s <= 2)) {
            break;
        }
    }
    return 0;
}

// Returns 0 only if the modem answers neither of two queries. A mode already at 0 needs no change;
// otherwise mode 2 is requested, and 1 is returned whether or not the ready notice is seen.
int CommPort::GetCdmaModeCFun() {
    char answer[kAtAnswerSize];
    bool answered = false;
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
        if (at_send_command_timeout(fd(), "AT+CFUN?", 2, answer, sizeof(answer), "+CFUN:") == 1 &&
            Contains(answer, "CFUN:")) {
            answered = true;
        }
    }
    if (!answered) {
        return 0;
    }
    if (Contains(answer, "CFUN: 0")) {
        return 1;
    }
    at_send_command_timeout(fd(), "AT+CFUN=2", 2, nullptr, 0, nullptr);
    m_context.clock.SleepMs(2000);
    int64_t start = m_context.clock.NowMs();
    char window[kAtReadWindow + 1];
    // Reads directly instead of sending a command, because "^AT_READY" is awaited here without an
    // OK. The wait ends after about 3 s at the latest.
    for (;;) {
        if (readWindow(fd(), window) > 0) {
            SlotLog("[check_card]:    AT< [%s]", window);
            if (Contains(window, "^AT_READY")) {
                break;
            }
        }
        if (m_context.clock.NowMs() - start >= 3000) {
            break;
        }
        m_context.clock.SleepMs(300);
    }
    return 1;
}

// Three attempts of 3 s with pauses of 1 s between them, so a silent modem takes about 11 s to
// fail.
int CommPort::SetCheckCard() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            m_context.clock.SleepMs(1000);
        }
        if (at_send_command_timeout(fd(), "AT+CARDTYPE=1", 3, nullptr, 0, nullptr) == 1) {
            return 1;
        }
    }
    return 0;
}

namespace {

// Splits a "+CARDTYPE:" line: type, state, four numbers, ICCID, CDMA IMSI,
// GSM IMSI. An empty CDMA IMSI between two commas is allowed; every value is
// cut to its field.
bool ParseCardTypeLine(std::string_view line, RawCardInfo* card) {
    constexpr std::string_view kPrefix = "+CARDTYPE:";
    if (line.substr(0, kPrefix.size()) != kPrefix) {
        return false;
    }
    line.remove_prefix(kPrefix.size());
    std::string_view fields[9];
    size_t count = 0;
    while (count < 9) {
        // Once eight fields are split off, no further comma is looked for, and the ninth takes the
        // rest of the line. "1,READY,0,0,0,0,A,,B" gives nine fields, the eighth of them empty.
        size_t comma = count < 8 ? line.find(',') : std::string_view::npos;
        fields[count++] = line.substr(0, comma);
        if (comma == std::string_view::npos) {
            break;
        }
        line.remove_prefix(comma + 1);
    }
    auto number = [](std::string_view text, int* out) {
        // strtol needs a terminated string, which a view into the middle of a line is not.
        std::string copy(text);
        char* end = nullptr;
        long value = std::strtol(copy.c_str(), &end, 10);
        if (end == copy.c_str()) {
            return false;
        }
        *out = static_cast<int>(value);
        return true;
    };
    int type = 0;
    // Only the type is required. A field that is missing, or one of the four numbers that cannot
    // be read, leaves the card's value as it was.
    if (count < 1 || !number(fields[0], &type)) {
        return false;
    }
    card->card_type = static_cast<uint8_t>(type);
    if (count >= 2) {
        CopyField(card->pin_puk_state, fields[1]);
    }
    for (size_t i = 0; i < 4 && 2 + i < count; ++i) {
        int value = 0;
        if (number(fields[2 + i], &value)) {
            card->card_answer[i] = static_cast<uint8_t>(value);
        }
    }
    if (count >= 7) {
        CopyField(card->iccid, fields[6]);
    }
    if (count >= 8) {
        CopyField(card->imsi_cdma, fields[7]);
    }
    if (count >= 9) {
        std::string_view gsm = fields[8];
        // Whatever follows a blank after the last value is dropped.
        size_t blank = gsm.find_first_of(" \t");
        CopyField(card->imsi_gsm, gsm.substr(0, blank));
    }
    return true;
}

}  // namespace

// Only a failed command is repeated, up to 8 times with 1.5 s between attempts; an answer that
// cannot be parsed ends the search at once with 0.
int CommPort::GetCdmaCardType(RawCardInfo* card) {
    if (card == nullptr) {
        return 0;
    }
    char answer[kAtAnswerSize];
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (attempt > 0) {
            m_context.clock.SleepMs(1500);
        }
        if (at_send_command_timeout(fd(), "AT+CARDTYPE?", 2, answer, sizeof(answer),
                                    "+CARDTYPE:") != 1) {
            continue;
        }
        const char* start = std::strstr(answer, "+CARDTYPE:");
        if (start == nullptr) {
            return 0;
        }
        const char* end = std::strstr(start, "\r\n");
        // A line without its ending may have been cut short, so it is refused instead of being
        // parsed in part.
        if (end == nullptr) {
            return 0;
        }
        size_t length = static_cast<size_t>(end - start);
        if (length > kCardTypeLineMax) {
            length = kCardTypeLineMax;
        }
        // Parsing into a local copy leaves the caller's card unchanged when the line is refused.
        RawCardInfo parsed;
        if (!ParseCardTypeLine(std::string_view(start, length), &parsed)) {
            return 0;
        }
        *card = parsed;
        return 1;
    }
    SlotLogError("[check_card]: GetCdmaCardType, no card answer after 8 attempts.");
    return 0;
}

// Fills the card step by step, so a return of 0 can leave it partly filled. A return of 1 does not
// mean that a card is present: a missing card or a failed PIN query also gives 1, with card_type
// 0. Failed ^DRAP or ^DCID commands are tolerated and leave their fields as they were.
int CommPort::COMMPORT_getGsmCardType(RawCardInfo* card) {
    if (card == nullptr) {
        return 0;
    }
    constexpr const char* kLeave =
        "[check_card]: COMMPORT_getGsmCardType(): gsm_getcardtype leave.";
    char answer[kAtAnswerSize];
    m_context.clock.SleepMs(500);
    SlotLogError("[check_card]: COMMPORT_getGsmCardType() TD enter");

    // Stays at -1 if the modem gives no usable answer, which is then handled like any mode other
    // than 1.
    int cfun = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            m_context.clock.SleepMs(2000);
        }
        int ret = at_send_command_timeout(fd(), "AT+CFUN?", 6, answer, sizeof(answer), "+CFUN:");
        SlotLog("[check_card]: gsm_getcardtype(), AT+CFUN?, ret = %d", ret);
        if (ret == 1 && Contains(answer, "OK")) {
            AtAnswerParser parser;
            if (parser.Start(answer, "+CFUN:")) {
                parser.NextInt(&cfun);
            }
            break;
        }
    }
    if (cfun != 1) {
        std::string profile =
            "AT^DPROF=" + platform::PropertyGet(kTdProfileProperty, kTdProfileDefault);
        // Marked secret so that the log shows the command name but not the profile.
        at_send_command_timeout(fd(), profile, 3, nullptr, 0, nullptr, /*secret=*/true);
        at_send_command_timeout(fd(), "AT+CFUN=5", 5, nullptr, 0, nullptr);
    }
    // Asks for errors in the numeric "+CME ERROR: n" form, which the check after AT+CPIN? searches
    // for.
    at_send_command_timeout(fd(), "AT+CMEE=1", 10, nullptr, 0, nullptr);

    if (at_send_command_timeout(fd(), "AT^DTOC", 10, answer, sizeof(answer), "^DTOC:") != 1) {
        SlotLog("[check_card]: COMMPORT_getGsmCardType(), get card type failed.");
        card->card_type = 0;
        return 0;
    }
    {
        AtAnswerParser parser;
        int value = 0;
        if (!parser.Start(answer, "^DTOC:") || !parser.NextInt(&value)) {
            SlotLog("%s", kLeave);
            return 0;
        }
        SlotLog("[check_card]gsm cardtype %d", value);
        // The number must be readable for the query to go on, but its value is only logged; the
        // type stored is 2 in each case.
        card->card_type = 2;
    }

    int ret = at_send_command_timeout(fd(), "AT+CPIN?", 40, answer, sizeof(answer), "+CPIN:");
    // Checked before ret, because an error answer also returns 0 and only its text tells a missing
    // card from another failure.
    if (Contains(answer, "SIM ERROR") || Contains(answer, "+CME ERROR: 10")) {
        SlotLog("[check_card]: COMMPORT_getGsmCardType(), no card.");
        card->card_type = 0;
        return 1;
    }
    if (ret != 1) {
        SlotLog("[check_card]: COMMPORT_getGsmCardType(), get card staus failed.");
        card->card_type = 0;
        return 1;
    }
    {
        AtAnswerParser parser;
        char state[sizeof(card->pin_puk_state)];
        if (!parser.Start(answer, "+CPIN:") || !parser.NextString(state, sizeof(state))) {
            SlotLog("%s", kLeave);
            return 0;
        }
        CopyField(card->pin_puk_state, state);
    }

    if (at_send_command_timeout(fd(), "AT^DRAP", 10, answer, sizeof(answer), "^DRAP:") == 1) {
        AtAnswerParser parser;
        if (!parser.Start(answer, "^DRAP:")) {
            SlotLog("%s", kLeave);
            return 0;
        }
        // Reads one number per element of card_answer. If one is missing, the numbers before it
        // are already stored when 0 is returned.
        for (uint8_t& number : card->card_answer) {
            int value = 0;
            if (!parser.NextInt(&value)) {
                SlotLog("%s", kLeave);
                return 0;
            }
            number = static_cast<uint8_t>(value);
        }
    }

    if (at_send_command_timeout(fd(), "AT^DCID", 5, answer, sizeof(answer), "^DCID:") == 1) {
        AtAnswerParser parser;
        char iccid[sizeof(card->iccid)];
        if (!parser.Start(answer, "^DCID:") || !parser.NextString(iccid, sizeof(iccid))) {
            SlotLog("%s", kLeave);
            return 0;
        }
        CopyField(card->iccid, iccid);
    }

    // The IMSI is requested only in the READY state; in any other state the field is left alone.
    if (std::strcmp(card->pin_puk_state, "READY") == 0) {
        m_context.clock.SleepMs(500);
        int cimi = 0;
        for (int attempt = 0; attempt < 16; ++attempt) {
            if (attempt > 0) {
                m_context.clock.SleepMs(200);
            }
            // No pattern is given, because the answer to AT+CIMI is bare digits without a prefix.
            cimi = at_send_command_timeout(fd(), "AT+CIMI", 6, answer, sizeof(answer), nullptr);
            SlotLog("[check_card]: COMMPORT_getGsmCardType() gsm_getcardtype(), AT+CIMI, ret = %d",
                    cimi);
            if (cimi == 1) {
                SlotLog("[Dpram]: AT_CIMI return str len = %zu", std::strlen(answer));
                break;
            }
        }
        if (cimi > 0) {
            const char* p = answer;
            // Skips to the first three digits in a row: "\r\n12345\r\n" stops at the 1. Each test
            // runs only if the one before it found a digit, so nothing behind the terminator is
            // read. Without such a run the length below is 0.
            while (*p != '\0' && !(std::isdigit(static_cast<unsigned char>(p[0])) &&
                                   std::isdigit(static_cast<unsigned char>(p[1])) &&
                                   std::isdigit(static_cast<unsigned char>(p[2])))) {
                ++p;
            }
            size_t length = 0;
            while (std::isdigit(static_cast<unsigned char>(p[length]))) {
                ++length;
            }
            CopyField(card->imsi_gsm, std::string_view(p, length));
        }
    }

    SlotLog(
        "[check_card]: COMMPORT_getGsmCardType() , pinpukstate = %s, IccId = %s, imsicdma = "
        "%s, imsigsm = %s.",
        card->pin_puk_state, card->iccid, card->imsi_cdma, card->imsi_gsm);
    SlotLog("%s", kLeave);
    return 1;
}

// Returns -1 if the device cannot be opened or the modem does not answer AT; otherwise it returns
// the result of the power-off request, even if the status read afterwards never shows the modem
// off.
int CommPort::powerControl() {
    int td = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) {
            m_context.clock.SleepMs(100);
        }
        td = platform::DeviceOpen(kDeviceTd, O_RDWR | O_NONBLOCK | O_NOCTTY);
        if (td >= 0) {
            break;
        }
        SlotLog("CP_COMM: open gsm-modem failed");
    }
    if (td < 0) {
        return -1;
    }
    int32_t zero = 0;
    platform::DeviceIoctl(td, kIoctlTdPowerOffPrepare, &zero);
    zero = 0;
    platform::DeviceIoctl(td, kIoctlTdPortPrepare, &zero);
    m_context.clock.SleepMs(2000);

    std::string resolved = platform::ResolvePath(kGsmPort);
    int port = -1;
    for (int attempt = 0; attempt < kPortOpenAttempts; ++attempt) {
        if (attempt > 0) {
            m_context.clock.SleepMs(kPortOpenPauseMs);
        }
        port = open(resolved.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (port >= 0) {
            break;
        }
    }
    // Serves both exits once the device is open; the port may still be -1 at that point.
    auto close_both = [&] {
        if (port >= 0) {
            close(port);
        }
        platform::DeviceClose(td);
    };
    bool answered = false;
    if (port >= 0) {
        ConfigureModemPort(port, 4000000);
        for (int attempt = 0; attempt < 4 && !answered; ++attempt) {
            m_context.clock.SleepMs(10);
            SlotLog("CP_COMM: [powerControl] ping AT ...");
            answered = at_send_command_timeout(port, "AT", 2, nullptr, 0, nullptr) == 1;
        }
        if (answered) {
            m_context.clock.SleepMs(20);
            // A refusal here is not fatal, since the device is asked to switch the modem off in
            // either case.
            if (at_send_command_timeout(port, "AT^DSOFF", 2, nullptr, 0, nullptr) == 1) {
                SlotLog("CP_COMM: [powerControl] AT PWROFF ok.");
            }
        }
    }
    if (!answered) {
        SlotLog("CP_COMM: [powerControl] AT fail goto error.");
        close_both();
        return -1;
    }
    m_context.clock.SleepMs(5);
    SlotLog("CP_COMM: [powerControl] modem entering software poweroff ");
    int32_t one = 1;
    int result = platform::DeviceIoctl(td, kIoctlSoftwarePowerOff, &one);
    if (result < 0) {
        SlotLog("CP_COMM: [powerControl]  software poweroff failed. ");
    }
    int32_t status = -1;
    for (int attempt = 0; attempt < 9; ++attempt) {
        m_context.clock.SleepMs(500);
        // Reset before each query, so that a failed one does not leave an older status to be
        // logged. Nine rounds of 500 ms give the modem about 4.5 s to go off.
        status = -1;
        if (platform::DeviceIoctl(td, kIoctlPowerStatus, &status) >= 0 && status == kPowerOff) {
            break;
        }
        SlotLog("CP_COMM: [powerControl] get modemstatus after poweroff, retry.. ");
    }
    SlotLog("CP_COMM: [powerControl] modem status=%d.", status);
    close_both();
    return result;
}

}  // namespace slotsvcd
