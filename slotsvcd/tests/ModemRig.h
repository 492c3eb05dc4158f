#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devshim/FakeDevice.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempDir.h"

namespace slotsvcd::testing {

// Collects the service's log lines while it lives.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
    size_t Count(const std::string& text) const;
    // Called for each line as it is written (on the writer's thread).
    void OnLine(std::function<void(const std::string&)> hook);

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::function<void(const std::string&)> m_hook;
};

// A modem played on the master side of a pty: each command (up to "\r") is
// handed to the responder, whose answer is written back at once.
class ScriptedModem {
  public:
    using Responder = std::function<std::string(const std::string& command)>;
    explicit ScriptedModem(Responder responder);
    ~ScriptedModem();
    const std::string& slave_path() const { return m_pty.slave_path(); }
    std::vector<std::string> Commands() const;
    size_t CountCommand(const std::string& command) const;

  private:
    void Run();
    testsupport::PtyPair m_pty;
    Responder m_responder;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The four modem control devices with a small model of the hardware behind
// them: power of the three modems, the slot switch and the battery.
class ModemHardware {
  public:
    ModemHardware();
    ~ModemHardware();

    void SetPower(int modem, int on);
    int Power(int modem) const;
    void SetMode(int mode);
    int Mode() const;
    void SetBattery(int millivolts);
    // Number of slot-switch writes.
    int SwitchWrites() const;

    platform::FakeDevice evdo{"/dev/modem-evdo"};
    platform::FakeDevice gsm{"/dev/modem-gsm"};
    platform::FakeDevice td{"/dev/modem-td"};
    platform::FakeDevice card{"/dev/modem-card"};

  private:
    int PowerIoctl(int modem, uint32_t code, std::vector<uint8_t>& arg);

    mutable std::mutex m_mutex;
    int m_power[3] = {1, 0, 0};
    int m_mode = 0;
    int m_battery = 4000;
    int m_switch_writes = 0;
};

// What the two modems report for the card in one slot.
struct SlotCard {
    // The CDMA modem's "+CARDTYPE:" line for this card.
    std::string cdma_line = "+CARDTYPE: 0,,0,0,0,0,,,";
    // The GSM/TD modem's answer to "AT+CPIN?" (an error answer carries no OK).
    std::string gsm_cpin = "+CME ERROR: 10";
    std::string gsm_imsi;
    std::string gsm_iccid = "89860000000000000000";
};

// Both modems on ptys behind "/dev/ttyHS1" and "/dev/ttyHS0", the control
// devices and two slots with cards, under a fresh platform root.
class SlotRig {
  public:
    SlotRig();
    ~SlotRig();

    void SetCard(int slot, SlotCard card);
    void SetCdmaAnswers(bool answers) { m_cdma_answers = answers; }
    void SetGsmAnswers(bool answers) { m_gsm_answers = answers; }

    testsupport::PlatformRootDir root;
    ModemHardware hardware;
    std::unique_ptr<ScriptedModem> cdma;
    std::unique_ptr<ScriptedModem> gsm;

  private:
    std::string CdmaAnswer(const std::string& command);
    std::string GsmAnswer(const std::string& command);
    SlotCard Card(int slot) const;

    mutable std::mutex m_mutex;
    SlotCard m_cards[2];
    std::atomic<bool> m_cdma_answers{true};
    std::atomic<bool> m_gsm_answers{true};
};

}  // namespace slotsvcd::testing
