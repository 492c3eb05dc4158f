// The phone's location framework end to end: the platform GPS module loaded
// by the framework's test client, lxgps on the chip simulator behind it, and
// the framework's calls and extensions as a phone makes them.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpsd/tests/FrameworkScenarioFixture.h"

namespace velmora {
namespace {

using testsupport::Fields;

// The receiver's own time to first fix from its FIX sentence
// ("$PLXOR,1,FIX,<request s>,<chip s>"): the chip's figure, since the
// request's host-clock figure mixes the host's clock with the chip's when
// the simulator runs faster than real time.
double ChipTtffS(const std::string& sentence) {
    const std::vector<std::string> f = Fields(sentence);
    return f.size() > 4 ? std::atof(f[4].c_str()) : -1.0;
}

// Metres between a client's "location FLAGS LAT LON ..." line and the
// simulated receiver.
double LocationErrorM(const std::string& line) {
    double latitude = 0.0;
    double longitude = 0.0;
    unsigned flags = 0;
    if (std::sscanf(line.c_str(), "location %u %lf %lf", &flags, &latitude, &longitude) != 3) {
        return 1e9;
    }
    return testsupport::HorizontalDistanceToTruthM(latitude, longitude);
}

class FrameworkCallsScenario : public FrameworkScenario {
  protected:
    static bool IsFix(const std::string& l) { return l.rfind("nmea $PLXOR,1,FIX,", 0) == 0; }
    static bool IsLocation(const std::string& l) { return l.rfind("location ", 0) == 0; }

    // The chip's time to first fix and the first location of a start made
    // by the framework from `from` on.
    void ExpectStart(size_t from, double* ttffS) {
        const std::string fix = After(from, IsFix);
        ASSERT_FALSE(fix.empty()) << "no fix after the start\n" << rig_.Diagnostics();
        *ttffS = ChipTtffS(fix.substr(5));
        const std::string location = After(from, IsLocation);
        ASSERT_FALSE(location.empty());
        EXPECT_LT(LocationErrorM(location), 15.0) << location;
    }
};

// The framework stops and starts positioning as the phone's user switches
// location on and off: the receiver keeps what it learnt and fixes at once.
// After the framework deletes every kind of aiding data (as its "delete
// aiding data" test command does), the next start is a cold one.
TEST_F(FrameworkCallsScenario, a_restart_is_hot_and_a_restart_after_deleting_all_aiding_is_cold) {
    double coldS = 0.0;
    ExpectStart(0, &coldS);
    ASSERT_EQ(Call("stop"), "stop 0");
    size_t from = rig_.ClientLines().size();
    ASSERT_EQ(Call("start"), "start 0");
    double hotS = 0.0;
    ExpectStart(from, &hotS);
    EXPECT_LE(hotS, 3.0);

    ASSERT_EQ(Call("stop"), "stop 0");
    ASSERT_EQ(Call("delete_aiding ffff"), "delete_aiding ffff");
    from = rig_.ClientLines().size();
    ASSERT_EQ(Call("start"), "start 0");
    double afterDeleteS = 0.0;
    ExpectStart(from, &afterDeleteS);
    // Without ephemerides the receiver has to hear subframes 1-3 again.
    EXPECT_GE(afterDeleteS, 18.0);
    std::printf("first start %.1f s, restart %.1f s, restart after deleting all aiding %.1f s\n",
                coldS, hotS, afterDeleteS);
}

// The framework's assistance extensions as a phone calls them while
// positioning (the SUPL server, the SET id, the serving cell, the data
// network, an answer to a notification the module never sent, an injected
// location): each call is answered, the daemon takes it (its own line for
// the call, and for the SET id and the cell the SUPL client's), and
// positioning goes on. The debug state is the module's own.
TEST_F(FrameworkCallsScenario, the_extensions_calls_are_answered_and_positioning_goes_on) {
    double firstS = 0.0;
    ExpectStart(0, &firstS);
    // The daemon's debug lines show what it took; the sv-status trace is
    // written at that level only.
    ASSERT_TRUE(rig_.SendControl("$plxirm,set_config,HalLogLevel,LOG_DEBUG", kGuardS))
        << rig_.error();
    ASSERT_TRUE(WaitForDaemonLog(0, "GPSIS.OUT.gps_sv_status_cb(")) << rig_.Diagnostics();
    ExpectCallsTaken({
        {"set_server 1 127.0.0.1 7275",
         "set_server 0",
         {"AGpsInterfaceImpl::set_server(1, 127.0.0.1, 7275)"}},
        // The subscriber's identity is logged masked but for its last two digits.
        {"set_id 1 001010123456789",
         "set_id",
         {"AGpsRilInterfaceImpl::set_set_id(1, *************89)", "LxSuplEngine::SetID(4)"}},
        {"ref_cell 1 440 10 1234 56789",
         "ref_cell",
         {"AGpsRilInterfaceImpl::set_ref_location()",
          "LXSUPL_CELL_INFO_GSM: mcc = 440, mnc = 10, lac = 1234, cid = 56789"}},
        {"network_state 1 1 0 internet",
         "network_state",
         {"AGpsRilInterfaceImpl::update_network_state(1, 1, 0, internet)"}},
        {"ni_respond 99 1", "ni_respond", {"GpsNiInterfaceImpl::respond(99, 1)"}},
        {"inject_location 35.132 139.624 50",
         "inject_location 0",
         {"GpsInterfaceImpl::inject_location(35.132000, 139.624000, 50.000000)"}},
    });
    EXPECT_EQ(Call("internal_state").rfind("internal_state ", 0), 0u);
    const size_t from = rig_.ClientLines().size();
    const std::string location = After(from, IsLocation);
    ASSERT_FALSE(location.empty()) << "positioning stopped after the calls\n" << rig_.Diagnostics();
    EXPECT_LT(LocationErrorM(location), 15.0) << location;
    EXPECT_TRUE(rig_.DaemonRunning());
}

}  // namespace
}  // namespace velmora
