// The rig's waits on the daemon's lines end once their outcome is decided,
// not at the hang guard. The daemon and the chip simulator are small shell
// stand-ins that answer the control pipe the way the real ones frame their
// output: a request's "$PLXOR" NEW sentence first; a periodic request's FIN
// sentence last, a single shot's fix report and RMC last.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "testsupport/ReceiverRig.h"
#include "testsupport/TempDir.h"

namespace testsupport {
namespace {

// Far beyond any of the fixture's own pauses: a wait that lasts it has
// missed its outcome.
constexpr double kGuardS = 120.0;

// The stand-in daemon: its behaviour is the word in $PLATFORM_ROOT/mode.
//   end      each request starts and ends without a fix; the daemon runs on
//   exit     the request starts, then the daemon exits
//   stay     the request starts and never ends (the simulator goes away)
//   second   the first request ends without a fix, the second, after a
//            pause, starts and fixes
//   foreign  a request the rig did not send is open from the start and
//            ends a moment after the rig's own
constexpr const char* kDaemon = R"sh(#!/bin/sh
root="$PLATFORM_ROOT"
mode=$(cat "$root/mode")
mkfifo "$root/data/gps/lxgpsctrl" || exit 1
exec 3<>"$root/data/gps/lxgpsctrl"
exec 4>"$root/data/gps/nmea_out"
say() { printf '%s*00\r\n' "$1" >&4; }
if [ "$mode" = foreign ]; then say '$PLXOR,0,NEW,PERFIX,7,PER,1000,QOP,50'; fi
n=0
while read -r line <&3; do
    case "$line" in
    '$plxirm,req_pos_single,'*) kind=single ;;
    '$plxirm,req_pos,'*) kind=periodic ;;
    *) continue ;;
    esac
    n=$((n + 1))
    if [ "$mode" = second ] && [ $n = 2 ]; then
        sleep 1
        say "\$PLXOR,0,NEW,SSFIX,$n,TO,30,QOP,20"
        say '$PLXOR,1,FIX,12.5,12.5'
        say '$GPRMC,000012.00,A,3507.9240,N,13937.4581,E,0.0,0.0,020405,,,A'
        continue
    fi
    if [ $kind = single ]; then
        say "\$PLXOR,0,NEW,SSFIX,$n,TO,30,QOP,20"
    else
        say "\$PLXOR,0,NEW,PERFIX,$n,PER,1000,QOP,20"
    fi
    case "$mode" in
    exit) exit 0 ;;
    stay) continue ;;
    esac
    say '$GPGGA,000030.00,,,,,0,00,999.9,,M,,M,,'
    if [ $kind = single ]; then
        say '$PLXOR,1,FIX,30.0,30.0'
        say '$GPRMC,000030.00,V,,,,,,,020405,,,N'
    else
        say "\$PLXOR,2,FIN,0,$n,,"
    fi
    if [ "$mode" = foreign ]; then sleep 1; say '$PLXOR,2,FIN,0,7,,'; fi
done
)sh";

// The stand-in simulator: it writes its port and, unless the mode is
// "stay", runs until it is stopped.
constexpr const char* kChipsim = R"sh(#!/bin/sh
while [ $# -gt 0 ]; do
    if [ "$1" = --port-file ]; then echo 4242 > "$2"; fi
    shift
done
[ "$(cat "$PLATFORM_ROOT/mode")" = stay ] && exit 0
exec sleep 600
)sh";

struct Fakes {
    Fakes() {
        dir.WriteFile("lxgps", kDaemon);
        dir.WriteFile("chipsim", kChipsim);
        dir.WriteFile("gps.xml", "<gps acPortName=\"none\"/>\n");
        chmod(dir.Sub("lxgps").c_str(), 0755);
        chmod(dir.Sub("chipsim").c_str(), 0755);
    }
    ReceiverPrograms Programs() const {
        return {dir.Sub("lxgps"), dir.Sub("lxgps"), dir.Sub("chipsim"), dir.Sub("gps.xml")};
    }
    TempDir dir;
};

constexpr const char* kPeriodic = "$plxirm,req_pos,track,period,1000,acc,20,timeout,60";
constexpr const char* kSingle = "$plxirm,req_pos_single,one,acc,20,timeout,30";

// A wait for a line that never comes ends with the request's outcome.
TEST(ReceiverRigWait, a_wait_ends_once_its_outcome_is_decided) {
    struct Case {
        const char* mode;
        const char* request;
        const char* reason;  // in the rig's error
    } cases[] = {
        {"end", kPeriodic, "every request had ended ($PLXOR,2,FIN,0,1,,"},
        {"end", kSingle, "every request had ended ($GPRMC,000030.00,V,"},
        {"exit", kPeriodic, "lxgps ended while the rig waited"},
        {"stay", kPeriodic, "chipsim ended while the rig waited"},
        {"foreign", kPeriodic, "every request had ended ($PLXOR,2,FIN,0,7,,"},
        {"foreign", kSingle, "every request had ended ($PLXOR,2,FIN,0,7,,"},
    };
    Fakes fakes;
    for (const Case& c : cases) {
        PlatformRootDir root;
        root.WriteFile("mode", c.mode);
        ReceiverRig rig(fakes.Programs(), root.path());
        ASSERT_TRUE(rig.StartChipsim(1.0, {})) << rig.error();
        ASSERT_TRUE(rig.StartDaemon()) << rig.error();
        const size_t from = rig.Mark();
        ASSERT_TRUE(rig.Send(c.request, kGuardS)) << rig.error();
        const std::string never = rig.WaitForLine(
            from, [](const std::string& line) { return line.rfind("$PLXOR,4,STA,", 0) == 0; },
            kGuardS);
        EXPECT_TRUE(never.empty()) << c.mode;
        EXPECT_NE(rig.error().find(c.reason), std::string::npos)
            << c.mode << " " << c.request << ": " << rig.error();
        // A scenario's failure report gives the reason first.
        EXPECT_EQ(rig.Diagnostics().rfind("---- rig: " + rig.error() + "\n", 0), 0u) << c.mode;
    }
}

// An earlier request's end does not end the wait for a request whose start
// has not been reported yet.
TEST(ReceiverRigWait, the_next_request_is_waited_for_after_an_earlier_one_ended) {
    Fakes fakes;
    PlatformRootDir root;
    root.WriteFile("mode", "second");
    ReceiverRig rig(fakes.Programs(), root.path());
    ASSERT_TRUE(rig.StartChipsim(1.0, {})) << rig.error();
    ASSERT_TRUE(rig.StartDaemon()) << rig.error();
    const FixResult first = rig.SingleFix(StartKind::kCold, 30, kGuardS);
    EXPECT_FALSE(first.fixed);
    EXPECT_NE(rig.error().find("the request ended without a fix"), std::string::npos)
        << rig.error();
    const FixResult second = rig.SingleFix(StartKind::kHot, 30, kGuardS);
    EXPECT_TRUE(second.fixed) << rig.error();
    EXPECT_DOUBLE_EQ(second.ttffS, 12.5);
}

// Lines that came before the request's end still meet a wait started after
// it.
TEST(ReceiverRigWait, lines_before_the_end_still_meet_a_wait) {
    Fakes fakes;
    PlatformRootDir root;
    root.WriteFile("mode", "end");
    ReceiverRig rig(fakes.Programs(), root.path());
    ASSERT_TRUE(rig.StartChipsim(1.0, {})) << rig.error();
    ASSERT_TRUE(rig.StartDaemon()) << rig.error();
    const size_t from = rig.Mark();
    ASSERT_TRUE(rig.Send(kPeriodic, kGuardS)) << rig.error();
    std::string line;
    ASSERT_TRUE(rig.WaitForNmea("$PLXOR,2,FIN,", kGuardS, &line)) << rig.error();
    EXPECT_EQ(rig.WaitForLine(
                  from, [](const std::string& l) { return l.rfind("$GPGGA,", 0) == 0; }, kGuardS),
              "$GPGGA,000030.00,,,,,0,00,999.9,,M,,M,,*00");
}

}  // namespace
}  // namespace testsupport
