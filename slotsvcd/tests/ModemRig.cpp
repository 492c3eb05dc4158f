/*
 * Plays the hardware for the tests: it captures log lines, answers AT commands over a
 * pseudo-terminal and emulates the modem and card devices at ioctl level. ScriptedModem cuts the
 * incoming bytes into commands on its own thread and asks a responder for each answer. SlotRig
 * joins the parts: its responders read the slot mode from ModemHardware for each card query, so a
 * switch made through the card device changes which card the next answer describes. Tests change
 * cards and modes while those threads read them, hence the mutexes.
 */
#include "slotsvcd/tests/ModemRig.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/PlatformLog.h"
#include "slotsvcd/ModemControl.h"

namespace slotsvcd::testing {

LogCapture::LogCapture() {
    platform::SetLogSink([this](platform::LogPriority, std::string_view, std::string_view text) {
        // The hook is copied under the lock but called after its release, so it may itself call
        // Contains or OnLine without locking the mutex twice. The line is stored first, so the
        // hook already finds it in the list.
        std::function<void(const std::string&)> hook;
        std::string line(text);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
            hook = m_hook;
        }
        if (hook) {
            hook(line);
        }
    });
}

// The sink captures this object, so it has to be removed before the members are destroyed.
LogCapture::~LogCapture() {
    platform::SetLogSink(nullptr);
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool LogCapture::Contains(const std::string& text) const {
    return Count(text) > 0;
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
size_t LogCapture::Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const std::string& line : m_lines) {
        if (line.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

void LogCapture::OnLine(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

// Started in the body, when the members are initialised, because Run uses them at once.
ScriptedModem::ScriptedModem(Responder responder) : m_responder(std::move(responder)) {
    m_thread = std::thread([this] { Run(); });
}

// An idle thread looks at m_stop about every 10 ms, so the join is short. A responder may still
// run until it returns, so whatever it captures must live that long.
ScriptedModem::~ScriptedModem() {
    m_stop = true;
    m_thread.join();
}

std::vector<std::string> ScriptedModem::Commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

// Compares whole commands, so ATE0 does not count as AT. Commands() takes the lock, which must
// therefore not be held here.
size_t ScriptedModem::CountCommand(const std::string& command) const {
    size_t count = 0;
    for (const std::string& seen : Commands()) {
        count += seen == command ? 1 : 0;
    }
    return count;
}

// A read may hold part of a command or several, so bytes collect until a carriage return arrives.
// From "AT\rATE" the command AT is taken, and "ATE" waits for the next read.
void ScriptedModem::Run() {
    std::string pending;
    while (!m_stop) {
        pollfd pfd{m_pty.master_fd(), POLLIN, 0};
        if (poll(&pfd, 1, 10) <= 0 || (pfd.revents & POLLIN) == 0) {
            continue;
        }
        char buffer[512];
        ssize_t n = read(m_pty.master_fd(), buffer, sizeof(buffer));
        // A failed read does not end the thread, since a test may close the port and open it
        // again.
        if (n <= 0) {
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\r')) != std::string::npos) {
            std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            {
                // Recorded before the answer goes out, so a test that has received the answer also
                // finds the command. The lock is released before the responder runs.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_commands.push_back(command);
            }
            std::string answer = m_responder(command);
            if (!answer.empty()) {
                m_pty.Write(answer);
            }
        }
    }
}

// The modem devices share one handler and differ only in the index passed to it. Handlers are set
// before Start, so no request meets a device without one.
ModemHardware::ModemHardware() {
    evdo.OnIoctl([this](uint32_t code, uint64_t, std::vector<uint8_t>& arg) {
        return PowerIoctl(kModemCdma, code, arg);
    });
    gsm.OnIoctl([this](uint32_t code, uint64_t, std::vector<uint8_t>& arg) {
        return PowerIoctl(kModemGsm, code, arg);
    });
    td.OnIoctl([this](uint32_t code, uint64_t, std::vector<uint8_t>& arg) {
        return PowerIoctl(kModemTd, code, arg);
    });
    card.OnIoctl([this](uint32_t code, uint64_t, std::vector<uint8_t>& arg) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (code == kIoctlBatteryVoltage) {
            platform::WriteArgument(arg, static_cast<int32_t>(m_battery));
            return 0;
        }
        if (code != kIoctlSlotMode || arg.size() != 8) {
            return -ENOTTY;
        }
        // The argument is two 32-bit words, the request and the result. kSlotModeRead in the first
        // returns the mode in the second, while {1, 0} switches to mode 1.
        int32_t words[2];
        std::memcpy(words, arg.data(), sizeof(words));
        if (words[0] == kSlotModeRead) {
            words[1] = m_mode;
        } else if (words[0] == 0 || words[0] == 1) {
            m_mode = words[0];
            // Counts requests, including those that set the mode already in force.
            ++m_switch_writes;
        } else {
            return -EINVAL;
        }
        std::memcpy(arg.data(), words, sizeof(words));
        return 0;
    });
    for (platform::FakeDevice* device : {&evdo, &gsm, &td, &card}) {
        device->Start();
    }
}

// The handlers capture this object, so the devices stop before its members are destroyed.
ModemHardware::~ModemHardware() {
    for (platform::FakeDevice* device : {&evdo, &gsm, &td, &card}) {
        device->Stop();
    }
}

// Both status codes work on each modem, but the TD requests fail with -ENOTTY elsewhere, so one
// sent to the wrong device shows up as an error.
int ModemHardware::PowerIoctl(int modem, uint32_t code, std::vector<uint8_t>& arg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (code) {
        case kIoctlPowerOn:
            m_power[modem] = 1;
            return 0;
        case kIoctlPowerOff:
            m_power[modem] = 0;
            return 0;
        case kIoctlPowerStatus:
        case kIoctlGsmPowerStatus:
            platform::WriteArgument(arg, static_cast<int32_t>(m_power[modem]));
            return 0;
        case kIoctlSoftwarePowerOff:
            if (modem != kModemTd) {
                return -ENOTTY;
            }
            m_power[modem] = 0;
            return 0;
        case kIoctlTdPortPrepare:
        case kIoctlTdPowerOffPrepare:
        case kIoctlTdReset:
            return modem == kModemTd ? 0 : -ENOTTY;
        default:
            return -ENOTTY;
    }
}

void ModemHardware::SetPower(int modem, int on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_power[modem] = on;
}

int ModemHardware::Power(int modem) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_power[modem];
}

// Unlike the ioctl, this accepts any value, so a test can present a mode that the service must
// refuse. It does not count as a switch.
void ModemHardware::SetMode(int mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
}

int ModemHardware::Mode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

void ModemHardware::SetBattery(int millivolts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_battery = millivolts;
}

int ModemHardware::SwitchWrites() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_switch_writes;
}

namespace {

constexpr const char* kOk = "\r\nOK\r\n";

std::string Answer(const std::string& line) {
    return "\r\n" + line + "\r\n\r\nOK\r\n";
}

}  // namespace

SlotRig::SlotRig() {
    root.MakeDirs("dev");
    cdma = std::make_unique<ScriptedModem>([this](const std::string& c) { return CdmaAnswer(c); });
    gsm = std::make_unique<ScriptedModem>([this](const std::string& c) { return GsmAnswer(c); });
    std::filesystem::create_symlink(cdma->slave_path(), root.Sub("dev/ttyHS1"));
    std::filesystem::create_symlink(gsm->slave_path(), root.Sub("dev/ttyHS0"));
}

SlotRig::~SlotRig() = default;

void SlotRig::SetCard(int slot, SlotCard card) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cards[slot] = std::move(card);
}

SlotCard SlotRig::Card(int slot) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cards[slot];
}

// The mode doubles as the index of the slot this modem sees: in mode 1 it reports the card of slot
// 1. It must therefore be 0 or 1 here.
std::string SlotRig::CdmaAnswer(const std::string& command) {
    if (!m_cdma_answers) {
        return {};
    }
    if (command == "AT+CFUN?") {
        // Reporting 0 spares the switch to mode 2 and its waits.
        return Answer("+CFUN: 0");
    }
    if (command == "AT+CARDTYPE?") {
        return Answer(Card(hardware.Mode()).cdma_line);
    }
    return kOk;
}

std::string SlotRig::GsmAnswer(const std::string& command) {
    if (!m_gsm_answers) {
        return {};
    }
    // The GSM/TD modem sees the slot the CDMA modem is not connected to.
    SlotCard card = Card(1 - hardware.Mode());
    if (command == "AT+CFUN?") {
        return Answer("+CFUN: 1");
    }
    if (command == "AT^DTOC") {
        return Answer("^DTOC: 1");
    }
    if (command == "AT+CPIN?") {
        // An error is itself the verdict, so it goes out without a closing OK.
        if (card.gsm_cpin.find("ERROR") != std::string::npos) {
            return "\r\n" + card.gsm_cpin + "\r\n";
        }
        return Answer(card.gsm_cpin);
    }
    if (command == "AT^DRAP") {
        return Answer("^DRAP: 1,2,3,4");
    }
    if (command == "AT^DCID") {
        return Answer("^DCID: \"" + card.gsm_iccid + "\"");
    }
    if (command == "AT+CIMI") {
        return Answer(card.gsm_imsi);
    }
    return kOk;
}

}  // namespace slotsvcd::testing
