/*
 * Checks the SUPL adapter by itself, with a double in place of the positioning engine. A test
 * calls the adapter as a SUPL session would, then plays the engine by calling the callbacks stored
 * in the started requests. What the adapter hands to the engine is read from the double; what it
 * answers to the session is read from the Adapter subclass, and its reports from the
 * RecordingReporter that subclass owns. Expected call lists are compared whole and in order, so an
 * added, missing or reordered report fails a test.
 */
#include "gpsd/supl/LxEngineSuplAdapterImpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/requests/LxPeFixReport.h"
#include "gpsd/supl/tests/SuplEngineDouble.h"
#include "ipc/TimerManager.h"
#include "supl/engine/LxSuplHal.h"

namespace velmora {
namespace {

// Writes the reports as short strings into one list, so that a test can check their order across
// methods. Setting the session kind, starting a network session, opening the log and writing a PDU
// leave no entry; a change to those calls goes unnoticed here.
class RecordingReporter : public LxSuplReporter {
  public:
    void ReportNetworkEvent(uint32_t mask, int32_t code) override {
        calls.push_back("net " + std::to_string(mask) + "," + std::to_string(code));
    }
    void SetPositioningMode(int32_t mode) override {
        // Kept as well as recorded, so that GetPositioningMode gives back the mode last set.
        positioningMode = mode;
        calls.push_back("mode " + std::to_string(mode));
    }
    void ReportFixEnd(int32_t code) override { calls.push_back("end " + std::to_string(code)); }
    void ReportFixStart(int32_t code) override { calls.push_back("start " + std::to_string(code)); }
    void SetSessionKind(int32_t kind) override { sessionKind = kind; }
    void StartNetworkSession(int32_t) override {}
    void EndNetworkActivity(uint32_t mask, int32_t code) override {
        calls.push_back("endnet " + std::to_string(mask) + "," + std::to_string(code));
    }
    int32_t GetPositioningMode() override { return positioningMode; }
    int32_t GetSessionKind() override { return sessionKind; }
    void OpenLogSession(const void*) override {}
    void WriteEvent(int32_t event, const char* text, size_t) override {
        calls.push_back("event " + std::to_string(event));
        // The marker tells an event without text from one with an empty text, and avoids building
        // a string from a null pointer.
        texts.push_back(text != nullptr ? text : "(null)");
    }
    void WritePdu(int32_t, const uint8_t*, size_t) override {}
    std::vector<std::string> calls, texts;
    int32_t positioningMode = 0;
    int32_t sessionKind = 0;
};

// The adapter with its answers to the SUPL engine object recorded.
class Adapter : public LxEngineSuplAdapterImpl {
  public:
    using LxEngineSuplAdapterImpl::LxEngineSuplAdapterImpl;
    struct Answer {
        std::string kind;
        bool null = true;
    };
    // One entry per answer, in order, with whether it was null. The payload is copied into the
    // members below; a null answer leaves the copy of the previous one standing, so the null flag
    // has to be checked before a payload is read.
    std::vector<Answer> answers;
    LxSuplEnginePosition position;
    LxSuplRequestedAssist assistance;
    LxSuplGpsMeasurements measurements;
    LxSuplLocationInfo info;
    std::vector<uint32_t> aiding;
    RecordingReporter reporter;
    // Starts at a value that is neither 0 nor 1, the modes the tests expect, so that a missing
    // SetLogMode call shows.
    int logMode = 9;

  protected:
    void AnswerPosition(const LxSuplEnginePosition* p) override {
        answers.push_back({"position", p == nullptr});
        if (p != nullptr) {
            position = *p;
        }
    }
    void AnswerAssistance(const LxSuplRequestedAssist* r) override {
        answers.push_back({"assistance", r == nullptr});
        if (r != nullptr) {
            assistance = *r;
        }
    }
    void AnswerMeasurements(const LxSuplGpsMeasurements* m) override {
        answers.push_back({"measurements", m == nullptr});
        if (m != nullptr) {
            measurements = *m;
        }
    }
    void AnswerLocationInfo(const LxSuplLocationInfo* i) override {
        answers.push_back({"info", i == nullptr});
        if (i != nullptr) {
            info = *i;
        }
    }
    void AnswerAidingReceived(uint32_t bits) override { aiding.push_back(bits); }
    // The cast is needed because the overridden method is const yet returns a pointer through
    // which the recorder is changed.
    LxSuplReporter* Reporter() const override { return const_cast<RecordingReporter*>(&reporter); }
    void SetLogMode(int mode) override { logMode = mode; }
};

// Builds a fix with known values; fields not set here are zero. `valid` changes the fixValid flag
// alone, so an invalid fix still carries a full position that the adapter must not pass on.
LxPeFixReport Fix(bool valid) {
    LxPeFixReport fix;
    memset(static_cast<void*>(&fix), 0, sizeof(fix));
    fix.fixValid = valid ? 1 : 0;
    fix.fixType = 2;
    fix.utc.year = 2026;
    fix.utc.month = 12;
    fix.utc.day = 26;
    fix.utc.hour = 21;
    fix.utc.minute = 5;
    fix.utc.second = 9;
    fix.utc.millisecond = 250;
    // Three whole periods of four hours plus 1234 ms. Location info carries the time modulo
    // 14400000 ms, so 43201234 has to come out as 1234.
    fix.gpsTime.msOfWeek = 14400000u * 3 + 1234;
    fix.latitudeDeg = 48.125;
    fix.longitudeDeg = -11.5;
    fix.altitudeM = 520.7;
    fix.estimatedAccuracyM = 30.0;
    fix.altitudeAccuracyM = 45.0;
    return fix;
}

class LxEngineSuplAdapterImplTest : public ::testing::Test {
  protected:
    // Declared before the adapter, which takes its address: members are built in this order and
    // destroyed in reverse, so the engine outlives the adapter.
    testing::SuplEngineDouble engine_;
    Adapter adapter_{&engine_};
};

TEST_F(LxEngineSuplAdapterImplTest, acquisition_list_reaches_the_engine_with_fourteen) {
    LxSuplAcquisitionAssist acq;
    acq.gpsTOW = 1000;
    acq.count = 16;
    for (int i = 0; i < 16; ++i) {
        acq.sats[i].svid = static_cast<uint8_t>(i + 1);
        acq.sats[i].doppler0 = static_cast<int16_t>(-100 * (i + 1));
        acq.sats[i].codePhaseSearchWindow = 7;
        acq.sats[i].flags = 2;
    }
    adapter_.InjectAcquisitionAssistance(acq);
    ASSERT_EQ(engine_.calls, std::vector<std::string>{"acq"});
    uint16_t count = 0;
    uint32_t towMs = 0;
    // The record is packed: a 2-byte count, a 4-byte time at offset 2, then the satellites from
    // offset 6. memcpy reads the time without needing an aligned address.
    memcpy(&count, engine_.acq.bytes, 2);
    memcpy(&towMs, engine_.acq.bytes + 2, 4);
    EXPECT_EQ(count, 14);
    // The time of week arrives in units of 80 ms and leaves in milliseconds: 1000 * 80 = 80000.
    EXPECT_EQ(towMs, 80000u);
    // The last satellite kept, 24 bytes a satellite: svid, Doppler, ...,
    // search window, ..., the two presence flags.
    const uint8_t* last = engine_.acq.bytes + 6 + 13 * 24;
    uint16_t fields[12];
    memcpy(fields, last, sizeof(fields));
    // The id is passed on as it came, with no step from id to PRN in the adapter. Satellite 14 is
    // the loop's i = 13, hence the Doppler of -100 * 14.
    EXPECT_EQ(fields[0], 14);
    EXPECT_EQ(static_cast<int16_t>(fields[1]), -1400);
    EXPECT_EQ(fields[7], 7);
    // Flags 2 has its low bit clear and its second bit set, which gives 0 and 1 in the two
    // presence fields.
    EXPECT_EQ(fields[10], 0);
    EXPECT_EQ(fields[11], 1);
    const uint8_t* beyond = engine_.acq.bytes + 6 + 14 * 24;
    for (const uint8_t* b = beyond; b < engine_.acq.bytes + sizeof(engine_.acq.bytes); ++b) {
        ASSERT_EQ(*b, 0) << "a dropped satellite reached the record";
    }
    EXPECT_EQ(adapter_.aiding, std::vector<uint32_t>{1});
    EXPECT_EQ(adapter_.reporter.calls, (std::vector<std::string>{"net 32768,392", "mode 1"}));
}

// Five requests can run at once. A sixth is answered null at once and does not reach the engine,
// so the session is not left waiting for a slot.
TEST_F(LxEngineSuplAdapterImplTest, sixth_position_request_answers_null_while_five_run) {
    LxSuplQoP qop;
    qop.horacc = 20;
    for (int i = 0; i < 5; ++i) {
        adapter_.RequestPosition(1, &qop);
    }
    ASSERT_EQ(engine_.started.size(), 5u);
    EXPECT_EQ(adapter_.TakenSlots(), 5);
    EXPECT_TRUE(adapter_.answers.empty());
    LxRequest* first = engine_.started[0];
    EXPECT_EQ(first->kind, static_cast<uint32_t>(LX_REQ_SINGLE_SHOT));
    EXPECT_EQ(first->accuracyM, 57) << "10 * (1.1^20 - 1), truncated";
    // No maximum age was given, and the request then carries the largest 16-bit value. The later
    // request with maxLocAgePresent set shows the given 30 s passed through.
    EXPECT_EQ(first->maxAgeSec, 65535);
    EXPECT_EQ(first->timeoutSec, 0);

    adapter_.RequestPosition(1, &qop);
    EXPECT_EQ(engine_.started.size(), 5u);
    ASSERT_EQ(adapter_.answers.size(), 1u);
    EXPECT_EQ(adapter_.answers[0].kind, "position");
    EXPECT_TRUE(adapter_.answers[0].null);

    // A request that ends gives its slot back.
    engine_.End(first);
    EXPECT_EQ(adapter_.TakenSlots(), 4);
    qop.maxLocAgePresent = 1;
    qop.maxLocAge = 30;
    adapter_.RequestPosition(1, &qop);
    ASSERT_EQ(engine_.started.size(), 6u);
    EXPECT_EQ(engine_.started[5]->maxAgeSec, 30);
    EXPECT_EQ(adapter_.answers.size(), 1u);

    adapter_.EndSession();
    // Six requests were started, but the first had already ended by itself, so the end of the
    // session stops the other five.
    EXPECT_EQ(engine_.stopped.size(), 5u);
    EXPECT_EQ(adapter_.TakenSlots(), 0);
}

// The response time is two to the power of the exponent, so 3 gives 8 s and 7 gives 128 s.
// Exponent 0 is the exception and gives 16 s, not 1. The method picks the kind of request: 1 asks
// for raw measurements, 2 for a position.
TEST_F(LxEngineSuplAdapterImplTest, measurement_response_time_from_the_exponent) {
    struct Case {
        uint8_t method;
        uint8_t exponent;
        int16_t seconds;
        uint32_t kind;
        int logMode;
    };
    const Case cases[] = {
        {1, 0, 16, LX_REQ_MEAS_SINGLE_SHOT, 0},
        {1, 3, 8, LX_REQ_MEAS_SINGLE_SHOT, 0},
        {2, 1, 2, LX_REQ_SINGLE_SHOT, 1},
        {2, 7, 128, LX_REQ_SINGLE_SHOT, 1},
    };
    for (const Case& c : cases) {
        // A new engine and adapter for every case, because the started requests and the recorded
        // calls would otherwise add up.
        testing::SuplEngineDouble engine;
        Adapter adapter(&engine);
        adapter.SetEnhancedAssisted(1);
        LxSuplMethod method;
        method.method = c.method;
        method.measureResponseTime = c.exponent;
        adapter.RequestMeasurement(method);
        ASSERT_EQ(engine.started.size(), 1u);
        const LxRequest* r = engine.started[0];
        EXPECT_EQ(r->timeoutSec, c.seconds) << "exponent " << int{c.exponent};
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_EQ(r->accuracyM, 50) << "no accuracy asked";
        EXPECT_EQ(adapter.logMode, c.logMode);
        EXPECT_EQ(adapter.reporter.calls, std::vector<std::string>{"start 0"});
        if (c.kind == LX_REQ_MEAS_SINGLE_SHOT) {
            EXPECT_EQ(r->enhanced, 1);
        }
    }
}

TEST_F(LxEngineSuplAdapterImplTest, last_position_survives_until_an_invalid_fix) {
    // A null QoP asks for the last position known. It is answered on the spot and starts no engine
    // request, as the count of one started request below confirms.
    adapter_.RequestPosition(1, nullptr);
    ASSERT_EQ(adapter_.answers.size(), 1u);
    EXPECT_TRUE(adapter_.answers[0].null) << "no fix yet";

    LxSuplQoP qop;
    adapter_.RequestPosition(1, &qop);
    ASSERT_EQ(engine_.started.size(), 1u);
    LxRequest* request = engine_.started[0];
    const LxPeFixReport fix = Fix(true);
    // The test plays the engine here. The callback gets the request back as its first argument,
    // which is how the adapter can tell which of its requests is being answered.
    request->onResponse(request, &fix);
    ASSERT_EQ(adapter_.answers.size(), 2u);
    EXPECT_FALSE(adapter_.answers[1].null);
    // The UTC time is written as two digits each for year, month, day, hour, minute and second,
    // then Z; the 250 ms of the fix are dropped.
    EXPECT_STREQ(adapter_.position.utcTime, "261226210509Z");
    const LxSuplPosition& p = adapter_.position.position;
    EXPECT_DOUBLE_EQ(p.latitude, 48.125);
    EXPECT_DOUBLE_EQ(p.longitude, -11.5);
    EXPECT_EQ(p.uncertaintySemiMajor, 15);  // ln(4) / ln(1.1) = 14.5
    EXPECT_EQ(p.uncertaintySemiMinor, 15);
    EXPECT_EQ(p.confidence, 67);
    // The altitude of 520.7 m is cut, not rounded, to whole metres.
    EXPECT_EQ(p.altitude, 520);
    EXPECT_EQ(p.uncertaintyAltitude, 28);  // ln(2) / ln(1.025) = 28.07

    adapter_.RequestPosition(1, nullptr);
    ASSERT_EQ(adapter_.answers.size(), 3u);
    EXPECT_FALSE(adapter_.answers[2].null) << "the last fix at once";

    const LxPeFixReport bad = Fix(false);
    request->onResponse(request, &bad);
    adapter_.RequestPosition(1, nullptr);
    // Two answers came in since the last check: one for the invalid fix itself and one for the
    // query after it.
    ASSERT_EQ(adapter_.answers.size(), 5u);
    EXPECT_TRUE(adapter_.answers[3].null);
    EXPECT_TRUE(adapter_.answers[4].null) << "an invalid fix clears the last position";
}

TEST_F(LxEngineSuplAdapterImplTest, failed_start_frees_the_slot_and_answers_null) {
    LxSuplQoP qop;
    adapter_.RequestPosition(1, &qop);
    ASSERT_EQ(engine_.started.size(), 1u);
    LxRequest* request = engine_.started[0];
    // A start code other than 0 means that the engine refused the request. The slot is given back
    // right in this callback, before any stop is reported.
    request->onStart(request, 2);
    EXPECT_EQ(adapter_.TakenSlots(), 0);
    ASSERT_EQ(adapter_.answers.size(), 1u);
    EXPECT_TRUE(adapter_.answers[0].null);
    // A stop the engine reports afterwards finds no slot and changes nothing.
    engine_.End(request);
    EXPECT_EQ(adapter_.TakenSlots(), 0);
}

// The daemon's timers, fired by the test.
class ManualTimers : public ITimerManager {
  public:
    int32_t Arm(ITimerEvents* handler, int ms) override {
        armed = handler;
        armedMs = ms;
        // Counted up before it is returned, so the first handle is 1 and no handle is 0.
        return ++handles;
    }
    int Disarm(int32_t) override {
        armed = nullptr;
        return 0;
    }
    bool Fire() {
        ITimerEvents* handler = armed;
        // Cleared before the handler runs, as a one-shot timer would be. A handler that arms the
        // timer again keeps its new entry, which clearing afterwards would wipe out.
        armed = nullptr;
        if (handler != nullptr) {
            handler->OnTimeout();
        }
        return handler != nullptr;
    }
    ITimerEvents* armed = nullptr;
    int armedMs = 0;
    int32_t handles = 0;
};

// How the engine refuses a start: the start callback with the code, then
// the stop callback, and the request goes back to its pool.
void Refuse(testing::SuplEngineDouble& engine, LxRequest* request, int32_t code) {
    request->onStart(request, code);
    engine.End(request);
}

// The session waits for the answer to a measurement or an aiding query: one
// the engine refused as busy (its receiver on the way to sleep) is asked
// again, the same request, until the engine takes it. Other refusals, and a
// position request (answered null at once), are not asked again.
TEST(LxEngineSuplAdapterImpl, a_busy_measurement_or_aiding_query_is_asked_again) {
    enum What { kMeasurement, kAiding, kPosition };
    const struct {
        What what;
        int32_t code;
        bool again;
    } cases[] = {
        {kMeasurement, 3, true}, {kAiding, 3, true},    {kMeasurement, 2, false},
        {kAiding, 5, false},     {kPosition, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << " code " << c.code);
        testing::SuplEngineDouble engine;
        ManualTimers timers;
        Adapter adapter(&engine);
        adapter.SetTimerManager(&timers);
        LxSuplMethod method;
        method.method = 1;
        method.measureResponseTime = 3;
        LxSuplQoP qop;
        switch (c.what) {
            case kMeasurement:
                adapter.RequestMeasurement(method);
                break;
            case kAiding:
                adapter.RequestAiding(1);
                break;
            case kPosition:
                adapter.RequestPosition(1, &qop);
                break;
        }
        ASSERT_EQ(engine.started.size(), 1u);
        // Read before the refusal, because the request goes back to its pool there and its fields
        // can no longer be relied on.
        const uint32_t kind = engine.started[0]->kind;
        const int16_t timeoutSec = engine.started[0]->timeoutSec;
        Refuse(engine, engine.started[0], c.code);
        // The slot is free while the retry waits, so a waiting retry does not use up one of the
        // five places; the second start takes a slot again.
        EXPECT_EQ(adapter.TakenSlots(), 0);
        if (!c.again) {
            EXPECT_EQ(timers.armed, nullptr);
            EXPECT_FALSE(adapter.BusyRetryPending());
            continue;
        }
        ASSERT_NE(timers.armed, nullptr);
        EXPECT_EQ(timers.armedMs, LxEngineSuplAdapterImpl::kBusyRetryMs);
        ASSERT_TRUE(timers.Fire());
        ASSERT_EQ(engine.started.size(), 2u);
        LxRequest* again = engine.started[1];
        EXPECT_EQ(again->kind, kind);
        EXPECT_EQ(again->timeoutSec, timeoutSec);
        EXPECT_EQ(adapter.TakenSlots(), 1);
        // Code 0 tells the adapter that the engine took the request, which ends the retrying.
        again->onStart(again, 0);
        EXPECT_EQ(timers.armed, nullptr) << "taken: nothing more to ask";
        // The one fix-start report of the measurement, not one per try.
        if (c.what == kMeasurement) {
            EXPECT_EQ(adapter.reporter.calls, std::vector<std::string>{"start 0"});
        }
    }
}

// An engine that stays busy is asked a bounded number of times; the end of
// the session stops the asking.
TEST(LxEngineSuplAdapterImpl, asking_a_busy_engine_again_ends) {
    testing::SuplEngineDouble engine;
    ManualTimers timers;
    Adapter adapter(&engine);
    adapter.SetTimerManager(&timers);
    LxSuplMethod method;
    method.method = 2;
    adapter.RequestMeasurement(method);
    // Each round refuses the latest start and lets the timer start the next. After the loop the
    // engine has seen the first start and kBusyRetries more, and the refusal that follows must
    // leave no timer armed.
    for (int i = 0; i < LxEngineSuplAdapterImpl::kBusyRetries; ++i) {
        ASSERT_EQ(engine.started.size(), static_cast<size_t>(i + 1));
        Refuse(engine, engine.started.back(), 3);
        ASSERT_TRUE(timers.Fire()) << "try " << i;
    }
    Refuse(engine, engine.started.back(), 3);
    EXPECT_FALSE(timers.Fire()) << "no more tries";
    EXPECT_EQ(engine.started.size(),
              static_cast<size_t>(LxEngineSuplAdapterImpl::kBusyRetries + 1));

    // A new request has its own count of tries: though the measurement above used up all of its
    // own, the first refusal of this query arms the timer again.
    adapter.RequestAiding(1);
    Refuse(engine, engine.started.back(), 3);
    EXPECT_TRUE(adapter.BusyRetryPending());
    adapter.EndSession();
    EXPECT_FALSE(adapter.BusyRetryPending());
    EXPECT_FALSE(timers.Fire()) << "the session's end disarms the retry";
}

// Codes are rounded to the nearest step and held between 0 and 127. For 10 m the horizontal code
// is ln(2) / ln(1.1) = 7.27, so 7, and the vertical one is ln(1 + 10 / 45) / ln(1.025) = 8.13, so
// 8. A negative error counts as none, and 1e9 m would give 193 without the upper limit.
TEST(LxEngineSuplAdapterImpl, gad_codes_of_errors) {
    struct Case {
        double metres;
        uint8_t horizontal;
        uint8_t vertical;
    };
    const Case cases[] = {
        {0.0, 0, 0},       {-5.0, 0, 0},          {10.0, 7, 8},
        {1000.0, 48, 127}, {1000000.0, 121, 127}, {1e9, 127, 127},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LxEngineSuplAdapterImpl::HorizontalCode(c.metres), c.horizontal) << c.metres;
        EXPECT_EQ(LxEngineSuplAdapterImpl::VerticalCode(c.metres), c.vertical) << c.metres;
    }
}

TEST_F(LxEngineSuplAdapterImplTest, requested_assistance_by_method_and_mask) {
    struct Case {
        int method;
        bool enhanced;
        uint32_t mask;
        uint32_t acq, loc, nav, time;
        // Whether the answer carries navigation model data. It goes with the mask and not with the
        // method: the second case expects the data although the model itself is not requested.
        bool navData;
    };
    const Case cases[] = {
        {1, false, 0xF, 0, 1, 1, 1, true},   // SET-based needs no acquisition assistance
        {0, false, 0xF, 1, 0, 0, 1, true},   // SET-assisted: no location, no model
        {0, true, 0xF, 1, 1, 1, 1, true},    // unless enhanced
        {9, false, 0x9, 1, 0, 0, 1, false},  // no model asked, no model data
    };
    for (const Case& c : cases) {
        Adapter adapter(&engine_);
        adapter.SetEnhancedAssisted(c.enhanced ? 1 : 0);
        // Stores what the engine reported it needs, ahead of the query, so that RequestAiding can
        // answer from it at once.
        adapter.KeepRequest({c.mask, 50});
        adapter.RequestAiding(c.method);
        EXPECT_TRUE(engine_.started.empty()) << "a stored request needs no engine query";
        ASSERT_EQ(adapter.answers.size(), 1u);
        ASSERT_FALSE(adapter.answers[0].null);
        const LxSuplRequestedAssist& r = adapter.assistance;
        EXPECT_EQ(r.acquisitionAssistanceRequested, c.acq) << "method " << c.method;
        EXPECT_EQ(r.referenceLocationRequested, c.loc) << "method " << c.method;
        EXPECT_EQ(r.navigationModelRequested, c.nav) << "method " << c.method;
        EXPECT_EQ(r.referenceTimeRequested, c.time);
        EXPECT_EQ((r.flags & LxSuplRequestedAssist::kNavigationModelData) != 0, c.navData);
        // The values are unsigned, so a sum of 0 means that none of the three is requested, even
        // with the mask 0xF.
        EXPECT_EQ(r.almanacRequested + r.utcModelRequested + r.ionosphericModelRequested, 0u);
    }
}

// The GLONASS part does not depend on the mask: a mask with the single bit 0x8 already brings the
// whole of it.
TEST_F(LxEngineSuplAdapterImplTest, every_request_asks_for_glonass_too) {
    adapter_.KeepRequest({0x8, 50});
    adapter_.RequestAiding(1);
    ASSERT_EQ(adapter_.answers.size(), 1u);
    const LxSuplRequestedAssist& r = adapter_.assistance;
    ASSERT_NE(r.flags & LxSuplRequestedAssist::kGanssCommon, 0);
    EXPECT_EQ(r.ganssCommon.ganssReferenceTime, 1u);
    EXPECT_EQ(r.ganssCommon.ganssIonosphericModel, 1u);
    EXPECT_EQ(r.ganssCommon.ganssAdditionalIonosphericModelForDataID00, 1u);
    EXPECT_EQ(r.ganssCommon.ganssAdditionalIonosphericModelForDataID11, 1u);
    EXPECT_EQ(r.ganssCommon.ganssEarthOrientationParameters, 1u);
    ASSERT_NE(r.flags & LxSuplRequestedAssist::kGanssGeneric, 0);
    ASSERT_EQ(r.ganssGenericCount, 1);
    using G = LxSuplRequestedAssist::GanssGeneric;
    const G& g = r.ganssGeneric[0];
    EXPECT_EQ(g.ganssId, 4) << "GLONASS";
    // Four request fields added up in one check; with 0 or 1 in each, the sum of 4 needs every one
    // of them set.
    EXPECT_EQ(g.ganssRealTimeIntegrity + g.ganssAlmanac + g.ganssUTCModel +
                  g.ganssAuxiliaryInformation,
              4u);
    // Compared for equality, so a flag too many fails as well as one too few.
    EXPECT_EQ(g.flags, G::kDifferentialCorrection | G::kNavigationModelData | G::kTimeModels |
                           G::kExtendedEphemeris);
    EXPECT_EQ(g.ganssDifferentialCorrection, 7);
    // Week 0 and no satellites: the request lists no GLONASS models as already held.
    EXPECT_EQ(g.ganssNavigationModelData.ganssWeek, 0);
    EXPECT_EQ(g.ganssNavigationModelData.satCount, 0);
    EXPECT_EQ(g.ganssTimeModels, 9);
    EXPECT_EQ(g.ganssExtendedEphemeris, 255);
}

TEST_F(LxEngineSuplAdapterImplTest, aiding_query_asks_the_engine_once_the_request_is_used) {
    // A stored request serves one query. The first RequestAiding uses it up, and its empty mask
    // still counts as an answer, a null one; the second finds nothing stored and has to ask the
    // engine.
    adapter_.KeepRequest({0, 50});
    adapter_.RequestAiding(1);
    ASSERT_EQ(adapter_.answers.size(), 1u);
    EXPECT_TRUE(adapter_.answers[0].null) << "mask 0 asks for nothing";
    adapter_.RequestAiding(1);
    ASSERT_EQ(engine_.started.size(), 1u);
    LxRequest* query = engine_.started[0];
    EXPECT_EQ(query->kind, static_cast<uint32_t>(LX_REQ_QUERY_RQD_ASST_DATA));
    // The first word is the mask of needed items; the other three are zero. The method of the
    // waiting query still applies when the status arrives: method 1 needs no acquisition
    // assistance, so that stays 0, while the navigation model is requested.
    const uint32_t status[4] = {0x5, 0, 0, 0};
    query->onAsstStatus(query, reinterpret_cast<const LxAsstStatus*>(status));
    ASSERT_EQ(adapter_.answers.size(), 2u);
    EXPECT_FALSE(adapter_.answers[1].null);
    EXPECT_EQ(adapter_.assistance.acquisitionAssistanceRequested, 0u);
    EXPECT_EQ(adapter_.assistance.navigationModelRequested, 1u);
}

TEST_F(LxEngineSuplAdapterImplTest, measurements_or_none) {
    LxSuplMethod method;
    method.method = 1;
    method.accuracyPresent = 1;
    method.accuracy = 20;
    adapter_.RequestMeasurement(method);
    ASSERT_EQ(engine_.started.size(), 1u);
    LxRequest* request = engine_.started[0];
    EXPECT_EQ(request->accuracyM, 57);

    // A zeroed report has a count of 0. It is answered with null, so the session hears that there
    // are no measurements instead of getting an empty set.
    LxMsaMeasReport report{};
    request->onMeasurement(request, &report);
    ASSERT_EQ(adapter_.answers.size(), 1u);
    EXPECT_TRUE(adapter_.answers[0].null);

    report.msOfWeekMod14400000 = 4321;
    report.count = 2;
    // The second of two entries, so the test also covers stepping through the array; the first one
    // stays zero but is counted.
    report.entries[1] = {4, 41, -300, 500, 700, 2, 9, 0};
    request->onMeasurement(request, &report);
    ASSERT_EQ(adapter_.answers.size(), 2u);
    ASSERT_FALSE(adapter_.answers[1].null);
    const LxSuplGpsMeasurements& m = adapter_.measurements;
    ASSERT_EQ(m.setCount, 1);
    EXPECT_EQ(m.sets[0].gpsTOW, 4321u);
    ASSERT_EQ(m.sets[0].satCount, 2);
    const auto& s = m.sets[0].sats[1];
    EXPECT_EQ(s.satelliteID, 4);
    EXPECT_EQ(s.cNo, 41);
    EXPECT_EQ(s.doppler, -300);
    EXPECT_EQ(s.wholeChips, 500);
    EXPECT_EQ(s.fracChips, 700);
    EXPECT_EQ(s.mpathIndic, 2u);
    EXPECT_EQ(s.pseuRangeRMSErr, 9u);
    // One start for the request, then one end per report: 262144 for the empty one and 128 for the
    // one with satellites.
    EXPECT_EQ(adapter_.reporter.calls,
              (std::vector<std::string>{"start 0", "end 262144", "end 128"}));
}

TEST_F(LxEngineSuplAdapterImplTest, position_response_to_location_info) {
    LxSuplMethod method;
    method.method = 2;
    adapter_.RequestMeasurement(method);
    ASSERT_EQ(engine_.started.size(), 1u);
    LxRequest* request = engine_.started[0];
    LxPeFixReport fix = Fix(true);
    request->onResponse(request, &fix);
    ASSERT_EQ(adapter_.answers.size(), 1u);
    ASSERT_FALSE(adapter_.answers[0].null);
    EXPECT_EQ(adapter_.info.refFrame, 65535);
    // The fix lies at 43201234 ms of the week, and modulo 14400000 that is 1234.
    EXPECT_EQ(adapter_.info.gpsTOW, 1234u);
    EXPECT_EQ(adapter_.info.fixType, 1u);
    EXPECT_EQ(adapter_.info.position.uncertaintySemiMajor, 15);
    ASSERT_EQ(adapter_.reporter.texts.size(), 1u);
    // The log line rounds the altitude of 520.7 m to 521, while the position in an answer cuts it
    // to 520. The milliseconds, dropped from the answer's UTC time, are kept here.
    EXPECT_EQ(adapter_.reporter.texts[0], "20261226210509.250,48.125000,-11.500000,30,30,0,521,45");

    // fixValid is still 1, so the type alone makes the adapter answer null and report the end as
    // 262144.
    fix.fixType = 4;  // a report of this kind is no fix
    request->onResponse(request, &fix);
    ASSERT_EQ(adapter_.answers.size(), 2u);
    EXPECT_TRUE(adapter_.answers[1].null);
    EXPECT_EQ(adapter_.reporter.calls,
              (std::vector<std::string>{"start 0", "end 128", "event 4", "end 262144", "event 4"}));
}

// The status decides what is injected: satellites with 1 and 3 reach the engine and the one with 2
// is skipped. The ids go over unchanged, so id 8 is the first word of the first record.
TEST_F(LxEngineSuplAdapterImplTest, navigation_model_injects_new_models_only) {
    LxSuplNavigationModel model;
    model.count = 3;
    model.sats[0].satelliteID = 4;
    model.sats[0].satStatus = 2;  // old satellite and model
    model.sats[1].satelliteID = 8;
    model.sats[1].satStatus = 1;
    model.sats[1].ephemeris.ephemCodeOnL2 = 2;
    model.sats[1].ephemeris.reserved4 = 0x1234;
    model.sats[1].ephemeris.ephemAF1 = -3;
    model.sats[1].ephemeris.ephemToe = 7200;
    model.sats[1].ephemeris.ephemIDot = -77;
    model.sats[2].satelliteID = 9;
    model.sats[2].satStatus = 3;
    adapter_.InjectNavigationModel(model);
    ASSERT_EQ(engine_.eph.size(), 2u);
    const uint32_t* w = engine_.eph[0].words;
    EXPECT_EQ(w[0], 8u);
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[2], 0u);
    EXPECT_EQ(w[3], 2u);
    EXPECT_EQ(w[11], 0x1234u);
    // The record holds unsigned 32-bit words. A negative field is sign-extended into its word, so
    // casting back gives -3 again.
    EXPECT_EQ(static_cast<int32_t>(w[15]), -3);
    EXPECT_EQ(w[24], 7200u);
    EXPECT_EQ(static_cast<int32_t>(w[34]), -77);
    EXPECT_EQ(engine_.eph[1].words[0], 9u);

    testing::SuplEngineDouble engine;
    Adapter adapter(&engine);
    // Leaves just the first satellite, whose status keeps it out. Nothing goes to the engine, yet
    // the session is told that aiding arrived and the network event is reported.
    model.count = 1;
    adapter.InjectNavigationModel(model);
    EXPECT_TRUE(engine.eph.empty());
    EXPECT_EQ(adapter.aiding, std::vector<uint32_t>{1}) << "aiding is still reported";
    EXPECT_EQ(adapter.reporter.calls, (std::vector<std::string>{"net 16384,506", "mode 2"}));
}

TEST_F(LxEngineSuplAdapterImplTest, reference_time_and_location) {
    LxSuplReferenceTime time;
    time.gpsWeek = 2;
    time.gpsTOW = 12500;  // 1000 s
    adapter_.InjectReferenceTime(time);
    // GPS time in its own form: through a UTC calendar it would be late by
    // the leap seconds.
    ASSERT_EQ(engine_.calls, std::vector<std::string>{"gps time"});
    EXPECT_EQ(engine_.timeRecord.week, 2);
    // 12500 units of 80 ms are 1000000 ms. Without TOW assistance in the message the list of
    // satellites stays empty.
    EXPECT_EQ(engine_.timeRecord.msOfWeek, 1000000u);
    EXPECT_EQ(engine_.timeRecord.svCount, 0);
    EXPECT_EQ(engine_.timeUncertaintyMs, 1000u);
    engine_.calls.clear();

    LxSuplPosition p;
    p.flags = LxSuplPosition::kUncertainty | LxSuplPosition::kAltitude;
    p.latitude = 10.0;
    p.longitude = 20.0;
    p.altitude = 300;
    p.uncertaintySemiMajor = 20;
    p.altitudeFlags = 0;  // no altitude uncertainty
    adapter_.InjectReferenceLocation(p);
    EXPECT_DOUBLE_EQ(engine_.pos.altitudeM, 300.0);
    // Code 20 stands for 10 * (1.1^20 - 1) = 57.275 m. The fraction is kept here, unlike in a
    // request's accuracy, which is cut to 57.
    EXPECT_NEAR(engine_.pos.horizontalAccuracyM, 57.275, 0.001);
    EXPECT_DOUBLE_EQ(engine_.pos.verticalAccuracyM, 0.0);
    // The reporter's list was not cleared between the two injections, so it holds the event of the
    // time and then that of the location.
    EXPECT_EQ(adapter_.reporter.calls, (std::vector<std::string>{"net 8192,334", "net 4096,362"}));
}

TEST_F(LxEngineSuplAdapterImplTest, reference_time_carries_the_tow_assist_list) {
    LxSuplReferenceTime time;
    time.gpsWeek = 2300;
    time.gpsTOW = 7499999;  // 599999.92 s
    time.towAssistPresent = 1;
    time.towAssistCount = 12;
    for (int i = 0; i < 12; ++i) {
        // Ids 0, 2, up to 22 become PRN 1, 3, up to 23, so a PRN differs from its place in the
        // list. The flag bits come from different bits of i, so that fields swapped in the copy
        // would show.
        time.towAssist[i].satelliteID = static_cast<uint8_t>(i * 2);
        time.towAssist[i].tlmWord = static_cast<uint16_t>(0x100 + i);
        time.towAssist[i].antiSpoof = i & 1;
        time.towAssist[i].alert = (i >> 1) & 1;
        time.towAssist[i].tlmRsvdBits = static_cast<uint8_t>(i & 3);
    }
    adapter_.InjectReferenceTime(time);
    const LxAsstTimeRecord& r = engine_.timeRecord;
    // 7499999 * 80 ms = 599999920 ms, close to the end of the week of 604800000 ms; the product
    // still fits in 32 bits.
    EXPECT_EQ(r.msOfWeek, 599999920u);
    ASSERT_EQ(r.svCount, 12);
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.svs[i], i * 2 + 1) << "RRLP ids are PRN - 1";
        EXPECT_EQ(r.towAssist[i].present, 1);
        EXPECT_EQ(r.towAssist[i].tlmWord, 0x100 + i);
        EXPECT_EQ(r.towAssist[i].antiSpoof, i & 1);
        EXPECT_EQ(r.towAssist[i].alert, (i >> 1) & 1);
        EXPECT_EQ(r.towAssist[i].tlmRsvdBits, i & 3);
    }
}

TEST_F(LxEngineSuplAdapterImplTest, supl_end_position_becomes_an_external_fix) {
    adapter_.reporter.sessionKind = 2;
    LxSuplEnginePosition position;
    strcpy(position.utcTime, "261226120000Z");
    position.position.flags = LxSuplPosition::kUncertainty | LxSuplPosition::kAltitude;
    position.position.latitude = 1.5;
    position.position.longitude = 2.5;
    position.position.altitude = 100;
    position.position.uncertaintySemiMajor = 0;
    adapter_.lxcb_supl_ReportFromSuplEnd(&position, nullptr);
    ASSERT_EQ(engine_.calls, std::vector<std::string>{"fix"});
    const LxPeFixReport& fix = engine_.fix;
    EXPECT_EQ(fix.fixValid, 1);
    EXPECT_EQ(fix.fixType, 1u);
    EXPECT_EQ(fix.utc.year, 2026);
    EXPECT_EQ(fix.utc.month, 12);
    EXPECT_EQ(fix.utc.day, 26);
    EXPECT_EQ(fix.utc.hour, 12);
    EXPECT_DOUBLE_EQ(fix.altitudeM, 100.0);
    EXPECT_DOUBLE_EQ(fix.estimatedAccuracyM, 0.0);
    // The end position has no such value, so the adapter fills in fixed figures here, for the
    // second accuracy of 3000 m and for the time uncertainty of 2 s.
    EXPECT_DOUBLE_EQ(fix.hdop, 1.0);
    EXPECT_DOUBLE_EQ(fix.secondAccuracyM, 3000.0);
    EXPECT_DOUBLE_EQ(fix.altitudeAccuracyM, 1000.0);
    EXPECT_EQ(fix.timeUncertaintyUs, 2000000u);
    ASSERT_EQ(adapter_.reporter.texts.size(), 1u);
    // The UTC text of the end position stops at whole seconds, so the log line shows .000.
    EXPECT_EQ(adapter_.reporter.texts[0], "20261226120000.000,1.500000,2.500000,0,0,0,100,1000");
    EXPECT_EQ(adapter_.reporter.calls,
              (std::vector<std::string>{"net 268435456,701", "mode 1", "end 128", "event 4",
                                        "endnet 0,0"}));

    adapter_.reporter.calls.clear();
    adapter_.reporter.texts.clear();
    // Without a position the end is reported as 262144 and the event has no text. The network
    // activity is closed in both cases, so a session that ends empty-handed does not leave it
    // open.
    adapter_.lxcb_supl_ReportFromSuplEnd(nullptr, nullptr);
    EXPECT_EQ(adapter_.reporter.calls,
              (std::vector<std::string>{"end 262144", "event 4", "endnet 0,0"}));
    EXPECT_EQ(adapter_.reporter.texts, std::vector<std::string>{"(null)"});
}

}  // namespace
}  // namespace velmora
