/*
 * Drives the satellite health states with detections, decoded health, listed reports and clock
 * ticks, and checks what is left of them after a store and a restart. A stored record travels from
 * a writer's Write into a RecordingSink, through ReadBack, and into a second object's Read
 * together with the seconds spent off. Where a detection has to lead to a new request, manager and
 * requestor hold pointers to each other. Every test declares its RecordingEngine before the
 * objects that log, so it also outlives them. Tick and OnEpoch take absolute milliseconds, while
 * timeouts and countdowns are in seconds.
 */
#include "engine/assistance/LxPeSvHealthMgr.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/frame/SysLogEntry.h"
#include "engine/frame/tests/RecordingEngineHost.h"
#include "engine/frame/tests/SlogTestSupport.h"

namespace {

// Settings bit that decides what a detection does: with it a usable satellite goes to QUARANTINE,
// without it to KF_SUSPECT.
constexpr uint32_t kUnconnected = 0x40000;
constexpr uint32_t kGlns = 2;
// Milliseconds per second, to write Tick times in the unit of the timeouts.
constexpr uint32_t kS = 1000;

// Keeps the first word of every request in order, so a test can check both the number of requests
// and their content. Setting suppressed makes the requestor see a host that wants none.
class RecordingRtiHost : public LxPeRtiHost {
  public:
    void OnAsstStatusRequest(uint32_t firstWord) override { requests.push_back(firstWord); }
    bool RequestSuppressed() const override { return suppressed; }
    std::vector<uint32_t> requests;
    bool suppressed = false;
};

// A quarantine runs 10800 s from its detection and then turns into BAD_BY_DCD. Satellite 5 is
// detected at 0 s and satellite 9 at 1000 s, so they must end separately, at 10800 s and 11800 s.
TEST(LxPeSvHealthMgr, quarantine_of_an_unconnected_device_ends_bad_by_decode) {
    RecordingEngine engine;
    LxPeSvHealthMgr health(nullptr, kUnconnected);
    health.Tick(0);
    health.OnDetected(kGlns, 5);
    EXPECT_EQ(health.GetState(kGlns, 5), QUARANTINE);
    EXPECT_FALSE(health.IsUsableByKf(kGlns, 5));
    health.Tick(1000 * kS);
    health.OnDetected(kGlns, 9);
    // The timeout is the wait after the satellite queued before it, not the time from now:
    // satellite 9 ends 11800 - 10800 = 1000 s after satellite 5. This is why the countdown reads
    // 1000 once satellite 5 is done.
    EXPECT_EQ(health.GetTimeoutS(kGlns, 9), 1000u);
    health.Tick(10799 * kS);
    EXPECT_EQ(health.GetState(kGlns, 5), QUARANTINE);
    health.Tick(10800 * kS);
    EXPECT_EQ(health.GetState(kGlns, 5), BAD_BY_DCD);
    EXPECT_EQ(health.GetState(kGlns, 9), QUARANTINE);
    EXPECT_EQ(health.GetCountdownS(), 1000u);
    // One millisecond before the end the state must still hold, so a part of a second may not be
    // rounded up.
    health.Tick(11799 * kS + 999);
    EXPECT_EQ(health.GetState(kGlns, 9), QUARANTINE);
    health.Tick(11800 * kS);
    EXPECT_EQ(health.GetState(kGlns, 9), BAD_BY_DCD);
    // Zero means that no quarantine is running any more.
    EXPECT_EQ(health.GetCountdownS(), 0u);
    // Fresh decoded health brings them back.
    health.OnDecoded(true, kGlns, 5);
    EXPECT_EQ(health.GetState(kGlns, 5), SAT_USABLE);
    EXPECT_TRUE(engine.host.Logged("SVHM: Detected 2  5\n"));
}

// Takes one satellite to a starting state, applies a single event and compares the result. A new
// manager per case keeps the cases independent, and SAT_USABLE needs no preparation because it is
// the initial state.
TEST(LxPeSvHealthMgr, state_changes_by_event) {
    struct Case {
        const char* name;
        uint32_t settings;
        uint8_t from;
        int event;  // 0 detected, 1 decoded bad, 2 decoded good, 3 rti bad, 4 rti good
        uint8_t to;
    };
    const Case cases[] = {
        {"detected, connected", 0, SAT_USABLE, 0, KF_SUSPECT},
        {"detected, unconnected", kUnconnected, SAT_USABLE, 0, QUARANTINE},
        {"detected twice", 0, KF_SUSPECT, 0, KF_SUSPECT},
        {"decoded unhealthy", 0, SAT_USABLE, 1, BAD_BY_DCD},
        {"decoded healthy", 0, BAD_BY_DCD, 2, SAT_USABLE},
        {"decoded unhealthy keeps a suspect", 0, KF_SUSPECT, 1, KF_SUSPECT},
        {"listed bad", 0, BAD_BY_DCD, 3, BAD_BY_RTI},
        {"listed good clears a suspect", 0, KF_SUSPECT, 4, SAT_USABLE},
        {"listed good keeps bad by decode", 0, BAD_BY_DCD, 4, BAD_BY_DCD},
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxPeSvHealthMgr health(nullptr, c.settings);
        // Reach the starting state.
        if (c.from == KF_SUSPECT) {
            health.OnDetected(kGlns, 3);
        } else if (c.from == BAD_BY_DCD) {
            health.OnDecoded(false, kGlns, 3);
        }
        // Stops here if the preparation failed, since the event would then be judged from the
        // wrong state.
        ASSERT_EQ(health.GetState(kGlns, 3), c.from) << c.name;
        // One word per constellation, with satellite n at bit n - 1: satellite 3 of constellation
        // 2 is bit 2 of word 2. The satellite is listed in both report cases, and only the second
        // array tells bad from good.
        const uint32_t listed[4] = {0, 0, 1u << 2, 0};
        const uint32_t bad[4] = {0, 0, c.event == 3 ? 1u << 2 : 0u, 0};
        switch (c.event) {
            case 0:
                health.OnDetected(kGlns, 3);
                break;
            case 1:
            case 2:
                health.OnDecoded(c.event == 2, kGlns, 3);
                break;
            default:
                health.OnRti(listed, bad);
                break;
        }
        EXPECT_EQ(health.GetState(kGlns, 3), c.to) << c.name;
    }
}

// A GPS detection is ignored although the satellite is valid. Numbers outside the table must
// neither be usable nor cause a panic.
TEST(LxPeSvHealthMgr, gps_detections_and_out_of_range_satellites_change_nothing) {
    RecordingEngine engine;
    LxPeSvHealthMgr health(nullptr, kUnconnected);
    health.OnDetected(0, 5);
    EXPECT_EQ(health.GetState(0, 5), SAT_USABLE);
    // Just past the last GLONASS number, the zero below the first, two more numbers without an
    // entry, and a constellation that does not exist.
    for (auto [c, n] : {std::pair{2u, 25u}, {2u, 0u}, {1u, 20u}, {3u, 6u}, {4u, 1u}}) {
        health.OnDetected(c, n);
        health.OnDecoded(false, c, n);
        EXPECT_FALSE(health.IsUsableByKf(c, n));
    }
    // The last QZSS and GLONASS entries sit at the end of the table.
    health.OnDecoded(false, 3, 5);
    EXPECT_EQ(health.GetState(3, 5), BAD_BY_DCD);
    EXPECT_EQ(health.GetState(2, 24), SAT_USABLE);
    EXPECT_TRUE(engine.host.panics.empty());
}

// The state changes only if the index is valid, the new value is a state and the expected state is
// still the one held. GLONASS satellite n has index 50 + n, hence 59 for satellite 9, and 80 lies
// just past the table.
TEST(LxPeSvHealthMgr, compare_and_set_changes_only_the_state_still_held) {
    RecordingEngine engine;
    LxPeSvHealthMgr health(nullptr, kUnconnected);
    health.OnDetected(kGlns, 9);
    const int idx = LxPeSvHealthMgr::Index(kGlns, 9);
    ASSERT_EQ(idx, 59);
    EXPECT_EQ(health.GetStateAt(idx), QUARANTINE);
    struct Case {
        int idx;
        uint8_t expected;
        uint8_t state;
        bool done;
    } cases[] = {
        {idx, KF_SUSPECT, SAT_USABLE, false},  // moved on meanwhile
        {idx, QUARANTINE, 7, false},           // not a state
        {-1, SAT_USABLE, QUARANTINE, false},   // no index
        {80, SAT_USABLE, QUARANTINE, false},  {idx, QUARANTINE, SAT_USABLE, true},
    };
    // The order matters: the successful case comes last and also proves that the refused ones left
    // QUARANTINE in place.
    for (const Case& c : cases) {
        EXPECT_EQ(health.CompareAndSetState(c.idx, c.expected, c.state), c.done) << c.idx;
    }
    EXPECT_EQ(health.GetState(kGlns, 9), SAT_USABLE);
    EXPECT_TRUE(health.IsUsableByKf(kGlns, 9));
    EXPECT_EQ(LxPeSvHealthMgr::Index(kGlns, 25), -1);
    EXPECT_EQ(LxPeSvHealthMgr::Index(4, 1), -1);
}

TEST(LxPeSvHealthMgr, stored_countdown_is_aged_by_the_time_off) {
    struct Case {
        uint32_t offS;
        uint32_t countdown;
    };
    // The time off is taken from the stored 5000 s, so 1000 s off leaves 4000. The result never
    // falls below 1, even after 6000 s, so a restored quarantine still has time to run and does
    // not look like an empty queue.
    const Case cases[] = {{6000, 1}, {5000, 1}, {1000, 4000}, {0, 5000}};
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxPeSvHealthMgr writer(nullptr, kUnconnected);
        writer.OnDetected(kGlns, 7);
        writer.Tick(0);
        // 5800 s of the 10800 s have passed, which leaves 5000 s to store.
        writer.Tick(5800 * kS);
        ASSERT_EQ(writer.GetCountdownS(), 5000u);
        RecordingSink sink;
        ASSERT_EQ(writer.Write(&sink), 1);
        auto entry = ReadBack(sink.lines);
        ASSERT_TRUE(entry);
        LxPeSvHealthMgr reader(nullptr, kUnconnected);
        ASSERT_EQ(reader.Read(*entry, c.offS), 1);
        EXPECT_EQ(reader.GetCountdownS(), c.countdown) << c.offS;
        EXPECT_EQ(reader.GetState(kGlns, 7), QUARANTINE);
        EXPECT_TRUE(engine.host.Logged("SVHM: Health(GLNS, 7):  State:QUARANTINE  TimeOut:0"));
    }
}

TEST(LxPeSvHealthMgr, a_short_time_off_keeps_suspects_usable) {
    // A suspect counts as usable after 20 s and 39 s off, but no longer from 40 s. Zero does not
    // count as a short time off.
    for (auto [off, usable] : {std::pair{20u, true}, {39u, true}, {40u, false}, {0u, false}}) {
        RecordingEngine engine;
        LxPeSvHealthMgr health(nullptr, 0);
        health.OnDetected(kGlns, 2);
        health.SetOffTime(off);
        EXPECT_EQ(health.IsUsableByKf(kGlns, 2), usable) << off;
    }
}

// A stored record whose states this device cannot hold (found by fuzzing the
// NV store: it stopped the engine) is refused whole, counted and logged; the
// states held before stay and the engine goes on.
TEST(LxPeSvHealthMgr, a_stored_state_that_does_not_fit_the_device_is_refused_and_reported) {
    struct Case {
        const char* name;
        uint32_t writerFlags;
        uint32_t readerFlags;
        const char* line;
    };
    const Case cases[] = {
        {"suspect on unconnected", 0, kUnconnected,
         "SVHM: Health(GLNS, 4):  Inconsistent state KF_SUSPECT on unconnected device!"},
        {"quarantine on connected", kUnconnected, 0,
         "SVHM: Health(GLNS, 4):  Inconsistent state QUARANTINE on connected device!"},
    };
    for (const Case& c : cases) {
        RecordingEngine engine;
        LxPeSvHealthMgr writer(nullptr, c.writerFlags);
        writer.OnDetected(kGlns, 4);
        RecordingSink sink;
        ASSERT_EQ(writer.Write(&sink), 1) << c.name;
        auto entry = ReadBack(sink.lines);
        ASSERT_TRUE(entry) << c.name;
        LxPeSvHealthMgr reader(nullptr, c.readerFlags);
        // Gives the reader a state of its own, to show that a refused record does not wipe what
        // was there.
        reader.OnDecoded(false, kGlns, 9);
        // The counter belongs to the class and is shared by all tests, so only its growth can be
        // checked.
        const uint32_t refusedBefore = SysLogEntry::RefusedReads();
        EXPECT_EQ(reader.Read(*entry, 100), 0) << c.name;
        EXPECT_EQ(SysLogEntry::RefusedReads(), refusedBefore + 1) << c.name;
        EXPECT_EQ(reader.GetState(kGlns, 4), SAT_USABLE) << c.name;
        EXPECT_EQ(reader.GetState(kGlns, 9), BAD_BY_DCD) << c.name << ": the state held before";
        EXPECT_TRUE(engine.host.Logged(c.line)) << c.name;
        EXPECT_TRUE(engine.host.panics.empty()) << c.name;
    }
}

TEST(LxPeRtiRequestor, requests_when_the_report_is_old_at_most_every_10_s) {
    RecordingEngine engine;
    RecordingRtiHost host;
    LxPeRtiRequestor rti(nullptr, &host);
    LxPeSvHealthMgr health(&rti, 0);
    // The manager already got the requestor in its constructor, so the other direction has to be
    // set afterwards.
    rti.SetHealthMgr(&health);
    rti.OnEpoch(1000);
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0], 32u);
    EXPECT_TRUE(engine.host.Logged("REQ_RTI\n"));
    rti.OnEpoch(10999);
    EXPECT_EQ(host.requests.size(), 1u);
    // Exactly 10000 ms after the first request the next one is due; at 10999 it was 1 ms too
    // early.
    rti.OnEpoch(11000);
    EXPECT_EQ(host.requests.size(), 2u);
    host.suppressed = true;
    rti.OnEpoch(21000);
    EXPECT_EQ(host.requests.size(), 2u);
    // A suppressed request still moves the time of the last request, although the host is not
    // called.
    EXPECT_EQ(rti.GetLastRequestLms(), 21000u);

    // A report: marks are applied and no more requests until a detection.
    const uint32_t words[8] = {0, 0, 1u << 3, 0, 0, 0, 1u << 3, 0};
    rti.SetRti(words);
    EXPECT_EQ(health.GetState(kGlns, 4), BAD_BY_RTI);
    host.suppressed = false;
    rti.OnEpoch(400000);
    EXPECT_EQ(host.requests.size(), 2u);
    health.OnDetected(kGlns, 6);  // connected: a new request is allowed
    rti.OnEpoch(401000);
    EXPECT_EQ(host.requests.size(), 3u);
}

TEST(LxPeRtiRequestor, a_stored_report_still_young_after_the_time_off_is_used) {
    // A stored report that was off for 299 s still counts, so nothing is requested. At 300 s it is
    // too old and the first epoch asks for a new one.
    for (auto [off, requests] : {std::pair{299u, 0u}, {300u, 1u}}) {
        RecordingEngine engine;
        RecordingRtiHost host;
        LxPeSvHealthMgr health(nullptr, 0);
        LxPeRtiRequestor writer(&health, &host);
        const uint32_t words[8] = {0, 0, 1u << 1, 0, 0, 0, 1u << 1, 0};
        writer.SetRti(words);
        RecordingSink sink;
        ASSERT_EQ(writer.Write(&sink), 1);
        auto entry = ReadBack(sink.lines);
        // The reader gets a fresh manager. The host is shared, but the writer never sees an epoch,
        // so any request comes from the reader.
        LxPeSvHealthMgr health2(nullptr, 0);
        LxPeRtiRequestor reader(&health2, &host);
        ASSERT_EQ(reader.Read(*entry, off), 1);
        reader.OnEpoch(0);
        EXPECT_EQ(host.requests.size(), requests) << off;
        EXPECT_EQ(reader.IsRequestAllowed(), requests != 0) << off;
    }
    // Without a host nothing is ever requested.
    RecordingEngine engine;
    LxPeSvHealthMgr health(nullptr, kUnconnected);
    LxPeRtiRequestor rti(&health, nullptr);
    rti.OnEpoch(0);
    EXPECT_FALSE(engine.host.Logged("REQ_RTI"));
}

}  // namespace
