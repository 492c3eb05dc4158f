#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "slotsvcd/ModemControl.h"
#include "slotsvcd/SlotRecords.h"

namespace slotsvcd {

inline constexpr const char* kCdmaPort = "/dev/ttyHS1";
inline constexpr const char* kGsmPort = "/dev/ttyHS0";

// Profile command the GSM/TD modem needs before it can be switched to
// card-reading mode. It may be replaced through kTdProfileProperty; it is sent
// as it is but never written to the log.
inline constexpr const char* kTdProfileProperty = "persist.slotsvcd.td_profile";
inline constexpr const char* kTdProfileDefault =
    "ECAADBDB2F8C66ABDA4657230D12189C486A32619767B5552171459111";

// Largest answer of one read window and the answer buffer callers pass.
inline constexpr size_t kAtReadWindow = 255;
inline constexpr size_t kAtAnswerSize = 256;

// Values of an AT answer: after the pattern, the text behind the next ':' is
// a comma-separated list; a quoted value runs to its closing quote.
class AtAnswerParser {
  public:
    // False when the pattern or the ':' after it is missing.
    bool Start(std::string_view answer, std::string_view pattern);
    bool NextInt(int* value);
    // The next value as text (up to ',' or a line end), cut to `capacity` - 1.
    bool NextString(char* out, size_t capacity);

  private:
    void SkipBlanks();
    std::string_view m_rest;
};

// Copies a value up to a carriage return, at most 24 characters.
void atParseGetCurstr(const char* value, char* out, size_t capacity);

// One modem port. All ports of the process share one serial descriptor (the
// context's), so opening the GSM port closes the CDMA port.
class CommPort {
  public:
    CommPort(SlotContext& context, ModemControl& /*devices*/) : m_context(context) {}
    virtual ~CommPort() = default;
    CommPort(const CommPort&) = delete;
    CommPort& operator=(const CommPort&) = delete;

    // 1 when the port was opened, 0 otherwise.
    int open_serial_device();
    int COMMPORT_openGsmSerial();
    void CloseModem();

    // Sends the command with "\r"; the byte count written or -1. A secret
    // command is written to the log only by its length.
    int SendAt(int fd, std::string_view command, bool secret = false);
    // 1 when the modem answered "OK" within `timeout_s` seconds (and, with an
    // answer buffer, the answer holds `pattern`); 0 otherwise. The last
    // answer is left in the buffer, also when it was an error.
    int at_send_command_timeout(int fd, std::string_view command, int timeout_s, char* answer,
                                size_t answer_size, const char* pattern, bool secret = false);

    int COMMPORT_getGsmCardType(RawCardInfo* card);
    int GetCdmaCardType(RawCardInfo* card);
    int GetCdmaModeCFun();
    int SetCheckCard();
    int IsModemAtNormal();
    // Switches the GSM/TD modem off; the software power-off result, or -1.
    int powerControl();

    int fd() const { return m_context.serial_fd; }

  private:
    int openPort(const char* path, const char* tag, const char* retry_text, int speed);
    // Reads what the port holds within one window; the byte count.
    size_t readWindow(int fd, char* buffer);

    SlotContext& m_context;
};

// Applies the modem port settings (raw 8N1, CREAD, CLOCAL, CRTSCTS, the
// speed, VMIN 1 / VTIME 0) and raises DTR and RTS. Lines a pseudo-terminal
// does not have are tolerated. 0 or -errno of the terminal settings.
int ConfigureModemPort(int fd, int speed);

}  // namespace slotsvcd
