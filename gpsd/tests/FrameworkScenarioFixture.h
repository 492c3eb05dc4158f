#pragma once

// The phone's location framework end to end: the platform GPS module loaded
// by the framework's test client, lxgps on the chip simulator behind it.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"

namespace velmora {

class FrameworkScenario : public ::testing::Test {
  protected:
    // Simulated seconds per second of the machine's clock.
    static constexpr double kRate = 10.0;
    // Each wait for the client ends with what it waits for; its bound only
    // catches a hang.
    static constexpr double kGuardS = testsupport::kHangGuardS;

    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        Configure();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(rig_.StartChipsim(kRate, {})) << rig_.error();
        ASSERT_TRUE(rig_.StartDaemon()) << rig_.error();
        ASSERT_TRUE(rig_.StartClient(GPS_MODULE_TEST_CLIENT_PATH, GPS_MODULE_PATH, {}))
            << rig_.error();
    }
    void TearDown() override {
        rig_.StopClient();
        rig_.StopDaemon();
    }
    // Changes to the sample configuration before the daemon starts.
    virtual void Configure() {}

    // One call on the client's input and its answer line; empty when the
    // client could not be written or gave no answer.
    std::string Call(const std::string& line) {
        const std::string name = line.substr(0, line.find(' '));
        const size_t from = rig_.ClientLines().size();
        if (!rig_.SendToClient(line + "\n")) {
            return {};
        }
        return After(from, [&](const std::string& l) {
            return l == name || l.rfind(name + " ", 0) == 0 || l.rfind("unknown ", 0) == 0;
        });
    }

    // The first client line from `from` on that `match` accepts; empty when
    // none came within the guard.
    std::string After(size_t from, const std::function<bool(const std::string&)>& match) {
        std::string found;
        rig_.WaitForClientLines(
            [&](const std::vector<std::string>& lines) {
                for (size_t i = from; i < lines.size(); ++i) {
                    if (match(lines[i])) {
                        found = lines[i];
                        return true;
                    }
                }
                return false;
            },
            kGuardS);
        return found;
    }

    // Whether `text` comes in the daemon's log at or after byte `from`
    // within the guard; `*after` gets the byte after it.
    bool WaitForDaemonLog(size_t from, const std::string& text, size_t* after = nullptr) {
        for (int i = 0; i < static_cast<int>(kGuardS * 10); ++i) {
            const std::string log = rig_.EngineLog();
            const size_t at = log.find(text, std::min(from, log.size()));
            if (at != std::string::npos) {
                if (after != nullptr) {
                    *after = at + text.size();
                }
                return true;
            }
            usleep(100 * 1000);
        }
        return false;
    }

    // A framework call, its answer, and the lines the daemon logs as it
    // takes it, in this order.
    struct CallCase {
        const char* call;
        const char* answer;
        std::vector<const char*> daemon;
    };

    // Each call answered and each of its lines in the daemon's log.
    void ExpectCallsTaken(const std::vector<CallCase>& cases) {
        for (const CallCase& c : cases) {
            const size_t at = rig_.EngineLog().size();
            EXPECT_EQ(Call(c.call), c.answer);
            size_t from = at;
            for (const char* line : c.daemon) {
                EXPECT_TRUE(WaitForDaemonLog(from, line, &from))
                    << c.call << ": the daemon did not log \"" << line << "\"";
            }
        }
    }

    testsupport::PlatformRootDir root_;
    testsupport::ReceiverRig rig_{{LXGPS_PATH, SATLOGD_PATH, CHIPSIM_PATH, GPSD_SAMPLE_CONFIG},
                                  root_.path()};
};

}  // namespace velmora
