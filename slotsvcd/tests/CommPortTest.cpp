/*
 * Runs CommPort against a pseudo-terminal whose far end answers from a script, so real AT traffic
 * passes through opening, sending, reading and parsing. PortFixture links both modem port names to
 * that one terminal, and a test supplies the function that maps a command to its answer. A typical
 * test opens a port, calls one query and then checks the result, the filled record and the
 * commands the modem saw. Waits run on a stepped clock, so elapsed times are compared in that
 * clock's milliseconds. The parser test at the end needs no port and works on plain strings.
 */
#include "slotsvcd/CommPort.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Properties.h"
#include "slotsvcd/ModemControl.h"
#include "slotsvcd/SlotClock.h"
#include "slotsvcd/tests/ModemRig.h"

namespace slotsvcd {
namespace {

using testing::LogCapture;
using testing::ScriptedModem;

// A port on a scripted CDMA modem, with time running ten times faster.
struct PortFixture {
    // Both links lead to the same terminal, so the CDMA port and the GSM port reach one script and
    // one list of commands.
    explicit PortFixture(ScriptedModem::Responder responder)
        : modem(std::move(responder)), context(clock), devices(clock), port(context, devices) {
        std::filesystem::create_directories(root.Sub("dev"));
        std::filesystem::create_symlink(modem.slave_path(), root.Sub("dev/ttyHS1"));
        std::filesystem::create_symlink(modem.slave_path(), root.Sub("dev/ttyHS0"));
    }

    // Declaration order is construction order: port comes last because it is built from context
    // and devices, which in turn need the clock.
    testsupport::PlatformRootDir root;
    ScriptedModem modem;
    SteppedClock clock{10};
    SlotContext context;
    ModemControl devices;
    CommPort port;
};

// An OK counts as success only if the requested pattern, when one is given, is in the answer too;
// an error verdict gives 0 either way. The answer text is kept in both outcomes, so a caller can
// still read why a command failed.
TEST(CommPort, at_transaction_results_by_answer) {
    struct Case {
        const char* name;
        const char* answer;
        const char* pattern;
        int expected;
        const char* kept;
    } cases[] = {
        {"ok", "\r\nOK\r\n", nullptr, 1, "OK"},
        {"plain error", "\r\nERROR\r\n", nullptr, 0, "ERROR"},
        {"card error", "\r\n+CME ERROR: 10\r\n", "+CPIN:", 0, "+CME ERROR: 10"},
        {"pattern present", "\r\n+CFUN: 1\r\n\r\nOK\r\n", "+CFUN:", 1, "+CFUN: 1"},
        {"pattern missing", "\r\nOK\r\n", "+CFUN:", 0, "OK"},
    };
    for (const Case& c : cases) {
        // The responder runs on the modem's thread, so it captures its own copy of the text.
        std::string answer = c.answer;
        PortFixture f([answer](const std::string&) { return answer; });
        ASSERT_EQ(f.port.open_serial_device(), 1);
        char buffer[kAtAnswerSize];
        // Filled without a terminator, so the search below relies on the call to terminate what it
        // stores.
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(f.port.at_send_command_timeout(f.port.fd(), "AT+TEST", 2, buffer, sizeof(buffer),
                                                 c.pattern),
                  c.expected)
            << c.name;
        EXPECT_NE(std::strstr(buffer, c.kept), nullptr) << c.name << ": " << buffer;
        f.port.CloseModem();
        // Exactly one command is expected: a failed verdict is not retried at this level.
        EXPECT_EQ(f.modem.Commands(), std::vector<std::string>{"AT+TEST"}) << c.name;
    }
}

TEST(CommPort, silent_modem_times_out_after_the_given_seconds) {
    LogCapture log;
    PortFixture f([](const std::string&) { return std::string(); });
    ASSERT_EQ(f.port.open_serial_device(), 1);
    // The limits are in the clock's time: 3000 ms pass in about 300 ms of real time, and the 200
    // ms margin is worth only 20 real ms.
    int64_t start = f.clock.NowMs();
    EXPECT_EQ(f.port.at_send_command_timeout(f.port.fd(), "AT", 3, nullptr, 0, nullptr), 0);
    int64_t waited = f.clock.NowMs() - start;
    EXPECT_GE(waited, 3000);
    EXPECT_LT(waited, 3200);
    EXPECT_TRUE(log.Contains("[check_card]: at_send_command timeout[3]"));
}

// A data line alone does not finish a transaction. Neither OK nor an error follows it, so the call
// spends its full 2 s and returns 0.
TEST(CommPort, answer_without_verdict_reads_on_until_the_time_out) {
    LogCapture log;
    PortFixture f([](const std::string&) { return std::string("\r\n+CFUN: 1\r\n"); });
    ASSERT_EQ(f.port.open_serial_device(), 1);
    int64_t start = f.clock.NowMs();
    EXPECT_EQ(f.port.at_send_command_timeout(f.port.fd(), "AT+CFUN?", 2, nullptr, 0, nullptr), 0);
    EXPECT_GE(f.clock.NowMs() - start, 2000);
    // Something came, so this is not reported as a silent modem.
    EXPECT_FALSE(log.Contains("at_send_command timeout"));
}

// Two consecutive answers are needed within five tries. The fifth try is sent only if the fourth
// was answered: "10100" ends after four, because one more answer could not complete a pair, while
// "00011" uses all five.
TEST(CommPort, modem_is_normal_after_two_answers_in_a_row) {
    struct Case {
        const char* answers;  // per AT attempt: '1' answers, '0' stays silent
        int expected;
        size_t attempts;
    } cases[] = {
        {"11", 1, 2},    {"011", 1, 3},
        {"10000", 0, 4},  // one answer in five tries is not enough
        {"10100", 0, 4}, {"00011", 1, 5},
        {"00000", 0, 4},
    };
    for (const Case& c : cases) {
        std::string answers = c.answers;
        // Incremented on the modem's thread and declared before the fixture, so it outlives the
        // thread that the fixture joins.
        std::atomic<size_t> seen{0};
        PortFixture f([answers, &seen](const std::string& command) {
            // Other commands, such as ATE0, get an OK without using up a digit of the script.
            if (command != "AT") {
                return std::string("\r\nOK\r\n");
            }
            size_t index = seen++;
            return index < answers.size() && answers[index] == '1' ? std::string("\r\nOK\r\n")
                                                                   : std::string();
        });
        ASSERT_EQ(f.port.open_serial_device(), 1);
        EXPECT_EQ(f.port.IsModemAtNormal(), c.expected) << c.answers;
        EXPECT_EQ(f.modem.CountCommand("AT"), c.attempts) << c.answers;
        // Echo is switched off once, and only for a modem that passed the check.
        EXPECT_EQ(f.modem.CountCommand("ATE0"), c.expected == 1 ? 1u : 0u) << c.answers;
    }
}

// Mode 0 needs nothing more, mode 1 leads to one AT+CFUN=2, and an unanswered query is sent a
// second time before the result becomes 0.
TEST(CommPort, cdma_function_mode_query) {
    struct Case {
        const char* name;
        const char* cfun;  // answer to AT+CFUN?, empty for none
        int expected;
        size_t queries;
        size_t mode_changes;
    } cases[] = {
        {"already off", "\r\n+CFUN: 0\r\n\r\nOK\r\n", 1, 1, 0},
        {"on, switched to mode 2", "\r\n+CFUN: 1\r\n\r\nOK\r\n", 1, 1, 1},
        {"no answer", "", 0, 2, 0},
    };
    for (const Case& c : cases) {
        std::string cfun = c.cfun;
        PortFixture f([cfun](const std::string& command) -> std::string {
            if (command == "AT+CFUN?")
                return cfun;
            return "\r\nOK\r\n";
        });
        ASSERT_EQ(f.port.open_serial_device(), 1);
        int64_t start = f.clock.NowMs();
        EXPECT_EQ(f.port.GetCdmaModeCFun(), c.expected) << c.name;
        EXPECT_EQ(f.modem.CountCommand("AT+CFUN?"), c.queries) << c.name;
        EXPECT_EQ(f.modem.CountCommand("AT+CFUN=2"), c.mode_changes) << c.name;
        // The script holds no "^AT_READY", so both waits run to their end, 2000 + 3000 ms, and the
        // result is still 1.
        if (c.mode_changes == 1) {
            // 2 s of settling, then at most 3 s of waiting for "^AT_READY".
            EXPECT_GE(f.clock.NowMs() - start, 5000) << c.name;
            EXPECT_LT(f.clock.NowMs() - start, 6000) << c.name;
        }
    }
}

// An error answer uses up a try just as silence would; 0 is returned after the third.
TEST(CommPort, check_card_mode_is_tried_three_times) {
    PortFixture f([](const std::string&) { return std::string("\r\nERROR\r\n"); });
    ASSERT_EQ(f.port.open_serial_device(), 1);
    EXPECT_EQ(f.port.SetCheckCard(), 0);
    EXPECT_EQ(f.modem.CountCommand("AT+CARDTYPE=1"), 3u);
}

// Values are taken by position: type, PIN/PUK state, four numbers, ICCID, CDMA IMSI, GSM IMSI. An
// empty value keeps its place, so the ",," of the second case leaves the CDMA IMSI empty without
// shifting the GSM one into it. The ICCID field has 24 bytes, so the 30 digits of the third case
// are cut to 23 plus the terminator.
TEST(CommPort, cardtype_line_is_split_into_the_raw_record) {
    struct Case {
        const char* name;
        const char* line;
        int result;
        int type;
        const char* state;
        const char* iccid;
        const char* imsi_cdma;
        const char* imsi_gsm;
    } cases[] = {
        {"all fields",
         "+CARDTYPE: 3,READY,1,2,3,4,89860312345678901234,460031234567890,460991234567890", 1, 3,
         "READY", "89860312345678901234", "460031234567890", "460991234567890"},
        {"empty cdma imsi", "+CARDTYPE: 2,SIM PIN,0,0,0,0,8986001,,460001234567890", 1, 2,
         "SIM PIN", "8986001", "", "460001234567890"},
        {"values cut to their fields",
         "+CARDTYPE: 1,READY,0,0,0,0,123456789012345678901234567890,46003,", 1, 1, "READY",
         "12345678901234567890123", "46003", ""},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        PortFixture f([line](const std::string& command) {
            return command == "AT+CARDTYPE?" ? "\r\n" + line + "\r\n\r\nOK\r\n"
                                             : std::string("\r\nOK\r\n");
        });
        ASSERT_EQ(f.port.open_serial_device(), 1);
        RawCardInfo card;
        ASSERT_EQ(f.port.GetCdmaCardType(&card), c.result) << c.name;
        EXPECT_EQ(card.card_type, c.type) << c.name;
        EXPECT_STREQ(card.pin_puk_state, c.state) << c.name;
        EXPECT_STREQ(card.iccid, c.iccid) << c.name;
        EXPECT_STREQ(card.imsi_cdma, c.imsi_cdma) << c.name;
        EXPECT_STREQ(card.imsi_gsm, c.imsi_gsm) << c.name;
    }
}

// OK and the pattern are both present, but nothing ends the line after the last value. The query
// then gives 0 and is not sent again. A null record also gives 0.
TEST(CommPort, cardtype_query_fails_without_line_end_or_record) {
    PortFixture f(
        [](const std::string&) { return std::string("\r\nOK +CARDTYPE: 1,READY,0,0,0,0,1,2,3"); });
    ASSERT_EQ(f.port.open_serial_device(), 1);
    RawCardInfo card;
    EXPECT_EQ(f.port.GetCdmaCardType(&card), 0);
    EXPECT_EQ(f.modem.CountCommand("AT+CARDTYPE?"), 1u);
    EXPECT_EQ(f.port.GetCdmaCardType(nullptr), 0);
}

// The result says whether the card state could be determined, not whether a card is there: "no
// card" also returns 1, with type 0. A PIN-locked card counts as present and its ICCID is read,
// but its IMSI stays empty although the script would answer AT+CIMI.
TEST(CommPort, gsm_card_query_by_cpin_answer) {
    struct Case {
        const char* name;
        const char* cpin;  // full answer to AT+CPIN?
        int result;
        int type;
        const char* state;
        const char* imsi;
    } cases[] = {
        {"ready", "\r\n+CPIN: READY\r\n\r\nOK\r\n", 1, 2, "READY", "460021234567890"},
        {"pin locked", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", 1, 2, "SIM PIN", ""},
        {"no card", "\r\n+CME ERROR: 10\r\n", 1, 0, "", ""},
        {"sim error", "\r\n+CPIN: SIM ERROR\r\n", 1, 0, "", ""},
    };
    for (const Case& c : cases) {
        std::string cpin = c.cpin;
        PortFixture f([cpin](const std::string& command) -> std::string {
            if (command == "AT+CFUN?")
                return "\r\n+CFUN: 1\r\n\r\nOK\r\n";
            if (command == "AT^DTOC")
                return "\r\n^DTOC: 1\r\n\r\nOK\r\n";
            if (command == "AT+CPIN?")
                return cpin;
            if (command == "AT^DRAP")
                return "\r\n^DRAP: 9,8,7,6\r\n\r\nOK\r\n";
            if (command == "AT^DCID")
                return "\r\n^DCID: \"898600\",1\r\n\r\nOK\r\n";
            if (command == "AT+CIMI")
                return "\r\n460021234567890\r\n\r\nOK\r\n";
            return "\r\nOK\r\n";
        });
        ASSERT_EQ(f.port.COMMPORT_openGsmSerial(), 1);
        RawCardInfo card;
        // A stale type: the cases without a card must overwrite the 9 with 0 instead of leaving it
        // in the record.
        card.card_type = 9;
        EXPECT_EQ(f.port.COMMPORT_getGsmCardType(&card), c.result) << c.name;
        EXPECT_EQ(card.card_type, c.type) << c.name;
        EXPECT_STREQ(card.pin_puk_state, c.state) << c.name;
        EXPECT_STREQ(card.imsi_gsm, c.imsi) << c.name;
        if (c.type == 2) {
            // The quotes around the number are dropped, and the value behind the comma does not
            // end up in the field.
            EXPECT_STREQ(card.iccid, "898600") << c.name;
            EXPECT_EQ(card.card_answer[0], 9) << c.name;
            EXPECT_EQ(card.card_answer[3], 6) << c.name;
        }
        // CFUN already 1: no profile, no mode change.
        EXPECT_EQ(f.modem.CountCommand("AT+CFUN=5"), 0u) << c.name;
    }
}

// An error to AT^DTOC ends the query before AT+CPIN? is sent. The type left by an earlier reading
// is cleared, so the old 2 cannot be mistaken for a present card.
TEST(CommPort, gsm_card_query_without_card_type_fails) {
    PortFixture f([](const std::string& command) -> std::string {
        if (command == "AT^DTOC")
            return "\r\nERROR\r\n";
        return "\r\nOK\r\n";
    });
    ASSERT_EQ(f.port.COMMPORT_openGsmSerial(), 1);
    RawCardInfo card;
    card.card_type = 2;
    EXPECT_EQ(f.port.COMMPORT_getGsmCardType(&card), 0);
    EXPECT_EQ(card.card_type, 0);
    EXPECT_EQ(f.modem.CountCommand("AT+CPIN?"), 0u);
}

// A function mode of 0 makes the query send the profile and AT+CFUN=5, steps that are left out
// when the mode is already 1. The modem has to receive the profile in full, while the log may show
// the command only up to its equals sign.
TEST(CommPort, profile_command_is_sent_but_never_logged) {
    LogCapture log;
    PortFixture f([](const std::string& command) -> std::string {
        if (command == "AT+CFUN?")
            return "\r\n+CFUN: 0\r\n\r\nOK\r\n";
        if (command == "AT^DTOC")
            return "\r\n^DTOC: 1\r\n\r\nOK\r\n";
        return "\r\n+CME ERROR: 10\r\n";
    });
    ASSERT_EQ(f.port.COMMPORT_openGsmSerial(), 1);
    RawCardInfo card;
    f.port.COMMPORT_getGsmCardType(&card);
    std::string sent = std::string("AT^DPROF=") + kTdProfileDefault;
    EXPECT_EQ(f.modem.CountCommand(sent), 1u);
    EXPECT_EQ(f.modem.CountCommand("AT+CFUN=5"), 1u);
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find(kTdProfileDefault), std::string::npos) << line;
    }
    // Proves that the command was logged at all; otherwise the search above would also pass on an
    // empty log.
    EXPECT_TRUE(log.Contains("AT> AT^DPROF="));
}

// A value in kTdProfileProperty takes the place of kTdProfileDefault. Mode 4 calls for the profile
// just as mode 0 does. The errors that follow do not matter here, because only the command that
// was sent is checked.
TEST(CommPort, profile_comes_from_its_setting_when_set) {
    PortFixture f([](const std::string& command) -> std::string {
        if (command == "AT+CFUN?")
            return "\r\n+CFUN: 4\r\n\r\nOK\r\n";
        return "\r\nERROR\r\n";
    });
    ASSERT_EQ(platform::PropertySet(kTdProfileProperty, "00FF"), 0);
    ASSERT_EQ(f.port.COMMPORT_openGsmSerial(), 1);
    RawCardInfo card;
    f.port.COMMPORT_getGsmCardType(&card);
    EXPECT_EQ(f.modem.CountCommand("AT^DPROF=00FF"), 1u);
}

// Opening succeeds although a pseudo-terminal has no modem control lines. Raw mode is essential
// for AT: without ICANON data can be read before a line is complete, without ECHO the terminal
// does not send the modem's answers back to it, and without ICRNL carriage returns arrive
// unchanged.
TEST(CommPort, pty_port_takes_the_settings_without_modem_lines) {
    LogCapture log;
    PortFixture f([](const std::string&) { return std::string("\r\nOK\r\n"); });
    ASSERT_EQ(f.port.COMMPORT_openGsmSerial(), 1);
    termios tio{};
    ASSERT_EQ(tcgetattr(f.port.fd(), &tio), 0);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(tio.c_cflag & PARENB, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B4000000));
    // On Linux this flag overrides VMIN: a read without data returns at once instead of waiting
    // for the first byte.
    EXPECT_NE(fcntl(f.port.fd(), F_GETFL) & O_NONBLOCK, 0);
    // The port still works for AT.
    EXPECT_EQ(f.port.at_send_command_timeout(f.port.fd(), "AT", 2, nullptr, 0, nullptr), 1);
}

// With no reader the terminal's buffer fills up and the 1 MiB command cannot go out in full.
// SendAt reports -1, which the transaction turns into its own error value 0.
TEST(CommPort, modem_that_takes_no_bytes_fails_the_send) {
    LogCapture log;
    testsupport::PlatformRootDir root;
    testsupport::PtyPair pty;  // nobody reads the master side
    std::filesystem::create_directories(root.Sub("dev"));
    std::filesystem::create_symlink(pty.slave_path(), root.Sub("dev/ttyHS1"));
    // Fifty times faster than real time, so waiting on a port that never drains ends sooner.
    SteppedClock clock{50};
    SlotContext context(clock);
    ModemControl devices(clock);
    CommPort port(context, devices);
    ASSERT_EQ(port.open_serial_device(), 1);
    std::string flood(1 << 20, 'A');
    EXPECT_EQ(port.SendAt(port.fd(), flood), -1);
    EXPECT_EQ(port.at_send_command_timeout(port.fd(), flood, 2, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(log.Contains("[check_card]: at_send_command_timeout error, send_len[-1]."));
}

// No device link is created under this root, so each attempt to open fails. After the tenth the
// descriptor is still -1, and a command sent on it returns 0 like any failed transaction.
TEST(CommPort, missing_port_is_reported_after_ten_attempts) {
    LogCapture log;
    testsupport::PlatformRootDir root;
    SteppedClock clock{10};
    SlotContext context(clock);
    ModemControl devices(clock);
    CommPort port(context, devices);
    EXPECT_EQ(port.open_serial_device(), 0);
    EXPECT_EQ(port.fd(), -1);
    EXPECT_EQ(log.Count("opening /dev/ttyHS1 interface, retrying..."), 10u);
    EXPECT_EQ(port.at_send_command_timeout(port.fd(), "AT", 2, nullptr, 0, nullptr), 0);
}

// Two ports on one context share its serial_fd. Opening through the second replaces the descriptor
// that the first one sees, and closing through either leaves -1 in both, so a copy of fd() must
// not be kept across an open or a close.
TEST(CommPort, opening_the_gsm_port_closes_the_shared_cdma_port) {
    PortFixture f([](const std::string&) { return std::string("\r\nOK\r\n"); });
    ASSERT_EQ(f.port.open_serial_device(), 1);
    CommPort other(f.context, f.devices);
    ASSERT_EQ(other.COMMPORT_openGsmSerial(), 1);
    EXPECT_EQ(f.port.fd(), other.fd());
    other.CloseModem();
    EXPECT_EQ(f.port.fd(), -1);
}

// Start moves behind the pattern and each Next call takes one comma-separated value. Quotes
// protect the comma inside a text. The 8-byte buffer holds seven characters, so "two, three"
// becomes "two, th", and the rest of that value is skipped so that -4 comes next.
TEST(AtAnswerParser, values_after_the_pattern) {
    AtAnswerParser parser;
    ASSERT_TRUE(parser.Start("\r\n^DRAP: 1, \"two, three\",-4\r\nOK", "^DRAP:"));
    int value = 0;
    ASSERT_TRUE(parser.NextInt(&value));
    EXPECT_EQ(value, 1);
    char text[8];
    ASSERT_TRUE(parser.NextString(text, sizeof(text)));
    EXPECT_STREQ(text, "two, th");
    ASSERT_TRUE(parser.NextInt(&value));
    EXPECT_EQ(value, -4);
    // The line end after -4 closes the list; the OK behind it is not taken for another value.
    EXPECT_FALSE(parser.NextInt(&value));
    EXPECT_FALSE(parser.Start("\r\nOK\r\n", "^DRAP:"));
    // A text that consists of the pattern alone has nothing to read, so Start refuses it.
    EXPECT_FALSE(parser.Start("^DRAP", "^DRAP"));
    // Start only looks for the pattern; that the value is no number shows when it is read.
    ASSERT_TRUE(parser.Start("+CFUN: x", "+CFUN:"));
    EXPECT_FALSE(parser.NextInt(&value));
}

}  // namespace
}  // namespace slotsvcd
