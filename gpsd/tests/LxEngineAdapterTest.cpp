/*
 * Puts a recording engine under the adapter and checks that calls on the daemon's side come out on
 * the library's side with the same record address, the expected numbers and the library's own
 * result. The main test is a table of calls run one by one; after each call it compares what the
 * recorder kept with the expected text, pointer and return value. The other tests cover the user
 * word, the way the adapter gives its engine back, the single engine slot behind Create, and the
 * fix summary, which needs no engine. The recorder holds just the latest call, so a test has to
 * look at it before making the next one.
 */
#include "gpsd/LxEngineAdapter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine/frame/LxEngine.h"
#include "engine/frame/LxEngineRecords.h"
#include "engine/requests/LxPeFixReport.h"
#include "gpsd/tools/LxToolsConfig.h"

namespace velmora {
namespace {

// The library's engine as a recorder: each call leaves its name, the address
// of its record and its scalar arguments, and answers 7 so that a result
// that is passed back can be told from one made up on the way.
class RecordingLibraryEngine : public LxEngine {
  public:
    // Overwritten by each Note, so an adapter call that reached the library twice would show the
    // second call here. The tests compare the whole string, the three numbers included.
    std::string last;
    // Compared as an address and not read through, so a test can pass any storage as a record. For
    // the callback setters that hand their argument on, this is the function's address.
    const void* record = nullptr;
    // Counted up by the give-back function of the test, not by a destructor: the recorder lives on
    // the test's stack and is not deleted.
    int destroyed = 0;

    // Prints three numbers whatever the caller passed, so scalars left out read as 0: ChipData
    // with 268 bytes becomes "ChipData 268 0 0". Expected strings have to spell out these zeros. A
    // call without a record sets record to null, which the table checks too.
    uint32_t Note(const char* name, const void* what = nullptr, long a = 0, long b = 0,
                  long c = 0) {
        char text[160];
        // The size limit cuts a long text rather than running over the buffer, and the result is
        // terminated either way.
        std::snprintf(text, sizeof(text), "%s %ld %ld %ld", name, a, b, c);
        last = text;
        record = what;
        return 7;
    }

    void Shutdown(uint32_t) override { Note("Shutdown"); }
    void SetOnLoaded(LxOnLoadedFn) override { Note("SetOnLoaded"); }
    void SetOnBinaryOut(LxOnBinaryOutFn) override { Note("SetOnBinaryOut"); }
    void SetOnGetTimeUs(LxOnGetTimeUsFn f) override {
        // Turning a function pointer into an object pointer is left to the platform by C++; POSIX
        // systems support it. It lets callbacks and data records share one field and one
        // comparison.
        Note("SetOnGetTimeUs", reinterpret_cast<const void*>(f));
    }
    void SetOnSysLogLine(LxOnSysLogLineFn f) override {
        Note("SetOnSysLogLine", reinterpret_cast<const void*>(f));
    }
    void SetOnTimerSet(LxOnTimerSetFn f) override {
        Note("SetOnTimerSet", reinterpret_cast<const void*>(f));
    }
    void SetOnFreqUpdate(LxOnFreqUpdateFn f) override {
        Note("SetOnFreqUpdate", reinterpret_cast<const void*>(f));
    }
    void SetOnAsstStatus(LxOnAsstStatusFn f) override {
        Note("SetOnAsstStatus", reinterpret_cast<const void*>(f));
    }
    void SetOnFixStatus(LxOnFixStatusFn f) override {
        Note("SetOnFixStatus", reinterpret_cast<const void*>(f));
    }
    void SetOnGetString(LxOnGetStringFn) override { Note("SetOnGetString"); }
    void SetOnPutString(LxOnPutStringFn) override { Note("SetOnPutString"); }
    void SetOnPPSPlatformTime(LxOnPPSPlatformTimeFn f) override {
        Note("SetOnPPSPlatformTime", reinterpret_cast<const void*>(f));
    }
    void Tick() override { Note("Tick"); }
    void ChipData(const uint8_t* bytes, uint32_t length) override {
        Note("ChipData", bytes, length);
    }
    void PassToMe(const uint8_t* bytes, uint32_t length) override {
        Note("PassToMe", bytes, length);
    }
    void RefFreqStatus(const LxFreqStatus* s) override { Note("RefFreqStatus", s); }
    void EnablePowerSave(uint8_t on) override { Note("EnablePowerSave", nullptr, on); }
    void SetCpuUsage(uint32_t mode) override { Note("SetCpuUsage", nullptr, mode); }
    uint32_t StartRequest(LxRequest* r) override { return Note("StartRequest", r); }
    uint32_t StopRequest(LxRequest* r) override { return Note("StopRequest", r); }
    // The table passes 5 and expects 1 here, so the adapter reduces the flag to 0 or 1 before the
    // library sees it.
    uint32_t StopAllRequests(uint8_t immediate) override {
        return Note("StopAllRequests", nullptr, immediate);
    }
    // The word in brackets tells overloads apart: the two SetAsstTime forms share a name, and the
    // text is the one thing that shows which of them the adapter chose.
    uint32_t SetAsstTime(const LxAsstTimeRecord* t, uint32_t unc) override {
        return Note("SetAsstTime(gps)", t, unc);
    }
    uint32_t SetAsstTime(const LxCalendarTime* d, uint64_t ms, uint32_t unc) override {
        // Note takes long, which may be 32 bits wide; the value the table uses, 86400000, fits in
        // either width.
        return Note("SetAsstTime(date)", d, static_cast<long>(ms), unc);
    }
    uint32_t SetAsstPreciseTime(const LxPreciseTime* t, uint32_t kind) override {
        return Note("SetAsstPreciseTime(gps)", t, kind);
    }
    uint32_t SetAsstPreciseTimeUtc(const LxPreciseTime* t, uint32_t kind) override {
        // The label follows the pair "(gps)" and "(utc)" rather than the method name, so the
        // expected text is not the name of the method called.
        return Note("SetAsstPreciseTime(utc)", t, kind);
    }
    uint32_t SetAsstPos(const LxAsstPosRecord* p, int32_t word) override {
        return Note("SetAsstPos", p, word);
    }
    uint32_t SetAsstEph(const LxAsstEphRecord* e) override { return Note("SetAsstEph(gps)", e); }
    uint32_t SetAsstEph(const LxGlnsEphRecord* e) override {
        return Note("SetAsstEph(glonass)", e);
    }
    uint32_t SetAsstAlm(const LxAsstAlmRecord* a) override { return Note("SetAsstAlm(gps)", a); }
    uint32_t SetAsstAlm(const LxGlnsAlmRecord* a) override {
        return Note("SetAsstAlm(glonass)", a);
    }
    uint32_t SetAsstIono(const LxIonoRecord* i) override { return Note("SetAsstIono", i); }
    uint32_t SetAsstUtc(const LxUtcRecord* u) override { return Note("SetAsstUtc(gps)", u); }
    uint32_t SetAsstUtc(const LxGlnsUtcRecord* u) override {
        return Note("SetAsstUtc(glonass)", u);
    }
    uint32_t SetAsstAcq(const LxAcqRecord* a) override { return Note("SetAsstAcq", a); }
    uint32_t SetRealTimeIntegrity(const LxRtiRecord* r) override {
        return Note("SetRealTimeIntegrity", r);
    }
    uint32_t SetExtSensInfo(const LxExtSensList* l) override { return Note("SetExtSensInfo", l); }
    uint32_t SetSensRawInfo(const LxSensRawInfo* i) override { return Note("SetSensRawInfo", i); }
    uint32_t SetSensConfig(const LxSensConfig* c) override { return Note("SetSensConfig", c); }
    uint32_t SetFixStatus(const LxPeFixReport* r) override { return Note("SetFixStatus", r); }
    uint32_t SetPpsSettings(uint8_t enable, int32_t offset, uint32_t width, uint32_t maxUnc,
                            uint32_t) override {
        // Note has room for three numbers, so the last two are added: a width of 1000 and an
        // uncertainty of 30 show as 1030. The fifth argument has no name and leaves no trace; the
        // 9 in the table is therefore not checked here.
        Note("SetPpsSettings", nullptr, enable, offset, width + maxUnc);
        return 7;
    }
    uint32_t SetPpsPlatformTime(const LxPpsPlatformTime* t) override {
        return Note("SetPpsPlatformTime", t);
    }
    uint32_t SetFlightMode(uint8_t on) override { return Note("SetFlightMode", nullptr, on); }
    uint32_t WriteNvMem() override { return Note("WriteNvMem"); }
    uint32_t ForceReadXeoFile() override { return Note("ForceReadXeoFile"); }
    void SetUserData(uint32_t word) override { Note("SetUserData", nullptr, word); }
    uint32_t GetUserData() override { return Note("GetUserData"); }
    // The NMEA calls answer 0 and do not touch the record of the last call; they are here because
    // the class must be complete to be created.
    int32_t AllocateNmeaContext(const LxPeFixReport*) override { return 0; }
    int32_t HasNextNmeaSentence(int32_t) override { return 0; }
    int32_t GetNextNmeaSentence(int32_t, char*, uint32_t) override { return 0; }
    void FreeNmeaContext(int32_t) override {}
    uint32_t SetAidMask(const uint8_t* block, uint32_t length) override {
        return Note("SetAidMask", block, length);
    }
    void SetReplayInput(LxReplayReadFn, uint8_t, uint32_t, uint32_t) override {}
    void SetCpuProbe(LxCpuProbeFn, uint32_t, const char*) override {}
};

// Needed for its address alone: the recorder stores the pointer and does not call it.
void HostTimer(LxEngine*, uint32_t, uint32_t, uint32_t) {}
void HostLogLine(LxEngine*, const char*) {}

// Each row holds a call, the text it must leave, the record address and the result. To cover a
// further adapter method, add a row; the loop below needs no change.
TEST(LxEngineAdapter, forwards_each_call_with_its_record_and_result) {
    RecordingLibraryEngine library;
    LxEngineAdapter adapter(&library, nullptr);
    // One block serves as every kind of record, since the recorder keeps its address without
    // reading it. Being static, it also starts out as zeros.
    static const uint8_t kRecord[1400] = {};
    const void* r = kRecord;
    const auto* fix = reinterpret_cast<const LxFixStatus*>(kRecord);
    // The request calls take a pointer to non-const, hence the cast. The block itself is const, so
    // a recorder that wrote to the request would break the language's rules.
    auto* request = reinterpret_cast<LxRequest*>(const_cast<uint8_t*>(kRecord));
    static lxtools::LxToolsAidMaskArea area;
    // The length is taken from the type, so the expected text follows the area when its size
    // changes.
    const std::string aidMask = "SetAidMask " + std::to_string(sizeof(area)) + " 0 0";

    const struct {
        // One signature has to fit all rows. Calls without a result use the comma operator, as in
        // "adapter.Tick(), 0u", so the 0 in their result column comes from the lambda and not from
        // the adapter.
        std::function<uint32_t()> call;
        std::string recorded;
        const void* record;
        uint32_t result;
    } cases[] = {
        {[&] { return adapter.StartRequest(request); }, "StartRequest 0 0 0", r, 7},
        {[&] { return adapter.StopRequest(request); }, "StopRequest 0 0 0", r, 7},
        {[&] { return adapter.StopAllRequests(5); }, "StopAllRequests 1 0 0", nullptr, 7},
        {[&] { return adapter.StopAllRequests(0); }, "StopAllRequests 0 0 0", nullptr, 7},
        {[&] { return adapter.SetAsstTime(r, 86400000ull, 2000); },
         "SetAsstTime(date) 86400000 2000 0", r, 7},
        {[&] { return adapter.SetAsstPreciseTimeGps(r, 1); }, "SetAsstPreciseTime(gps) 1 0 0", r,
         7},
        {[&] { return adapter.SetAsstPreciseTimeUtc(r, 1); }, "SetAsstPreciseTime(utc) 1 0 0", r,
         7},
        {[&] { return adapter.SetAsstPos(r, 14400); }, "SetAsstPos 14400 0 0", r, 7},
        {[&] { return adapter.SetAsstEphGps(r); }, "SetAsstEph(gps) 0 0 0", r, 7},
        {[&] { return adapter.SetAsstEphGlonass(r); }, "SetAsstEph(glonass) 0 0 0", r, 7},
        {[&] { return adapter.SetAsstAlmGps(r); }, "SetAsstAlm(gps) 0 0 0", r, 7},
        {[&] { return adapter.SetAsstAlmGlonass(r); }, "SetAsstAlm(glonass) 0 0 0", r, 7},
        {[&] { return adapter.SetAsstIono(r); }, "SetAsstIono 0 0 0", r, 7},
        {[&] { return adapter.SetAsstUtc(r); }, "SetAsstUtc(gps) 0 0 0", r, 7},
        {[&] { return adapter.SetAsstAcq(r); }, "SetAsstAcq 0 0 0", r, 7},
        {[&] { return adapter.SetRealTimeIntegrity(r); }, "SetRealTimeIntegrity 0 0 0", r, 7},
        {[&] { return adapter.SetExtSensInfo(r); }, "SetExtSensInfo 0 0 0", r, 7},
        {[&] { return adapter.SetSensRawInfo(r); }, "SetSensRawInfo 0 0 0", r, 7},
        {[&] { return adapter.SetSensConfig(r); }, "SetSensConfig 0 0 0", r, 7},
        {[&] { return adapter.SetFixStatus(fix, 1); }, "SetFixStatus 0 0 0", r, 7},
        {[&] { return adapter.SetPpsSettings(1, -250, 1000, 30, 9); }, "SetPpsSettings 1 -250 1030",
         nullptr, 7},
        {[&] { return adapter.SetFlightMode(1); }, "SetFlightMode 1 0 0", nullptr, 7},
        {[&] { return adapter.SetAidMask(area); }, aidMask, &area, 7},
        {[&] { return adapter.RefFreqStatus(r), 0u; }, "RefFreqStatus 0 0 0", r, 0},
        {[&] { return adapter.ChipData(kRecord, 268), 0u; }, "ChipData 268 0 0", r, 0},
        {[&] { return adapter.Tick(), 0u; }, "Tick 0 0 0", nullptr, 0},
        {[&] { return adapter.EnablePowerSave(1), 0u; }, "EnablePowerSave 1 0 0", nullptr, 0},
        {[&] { return adapter.SetCpuUsage(3), 0u; }, "SetCpuUsage 3 0 0", nullptr, 0},
        {[&] { return adapter.ForceReadXeoFile(), 0u; }, "ForceReadXeoFile 0 0 0", nullptr, 0},
        {[&] { return adapter.SetOnTimerSet(&HostTimer), 0u; }, "SetOnTimerSet 0 0 0",
         reinterpret_cast<const void*>(&HostTimer), 0},
        {[&] { return adapter.SetOnSysLogLine(&HostLogLine), 0u; }, "SetOnSysLogLine 0 0 0",
         reinterpret_cast<const void*>(&HostLogLine), 0},
        {[&] { return adapter.SetOnSysLogLine(nullptr), 0u; }, "SetOnSysLogLine 0 0 0", nullptr, 0},
    };
    for (const auto& c : cases) {
        // Without the reset, a call that forwards nothing could pass on the leftovers of the row
        // before. The two StopAllRequests rows differ in their text, but the two SetOnSysLogLine
        // rows share one and differ just in the pointer.
        library.last.clear();
        library.record = nullptr;
        const uint32_t result = c.call();
        EXPECT_EQ(library.last, c.recorded);
        EXPECT_EQ(library.record, c.record) << c.recorded;
        // A 7 can come from Note alone, so this catches an adapter that answers with a constant
        // such as 0 or 1.
        EXPECT_EQ(result, c.result) << c.recorded;
    }
}

// The library's user word has 32 bits while the host's is as wide as a pointer, so the adapter has
// to keep the full one itself. The inner block ends the adapter's life while the recorder is still
// there to be examined.
TEST(LxEngineAdapter, keeps_the_hosts_full_word_and_gives_the_engine_back_once) {
    RecordingLibraryEngine library;
    // Static, so that the lambda below can set it without capturing anything.
    static RecordingLibraryEngine* given_back = nullptr;
    {
        LxEngineAdapter adapter(&library, [](LxEngine* engine) {
            given_back = static_cast<RecordingLibraryEngine*>(engine);
            ++given_back->destroyed;
        });
        // Both halves are non-zero, so a cut to 32 bits shows: with 64-bit pointers the library
        // gets 0x90ABCDEF, printed as 2427178479, while UserData must return all of it.
        const uintptr_t word = static_cast<uintptr_t>(0x1234567890ABCDEFull);
        adapter.SetUserData(word);
        EXPECT_EQ(adapter.UserData(), word);
        EXPECT_EQ(library.last,
                  "SetUserData " + std::to_string(static_cast<uint32_t>(word)) + " 0 0");
        // Nothing is given back while the adapter lives; its destructor at the end of this block
        // does that.
        EXPECT_EQ(library.destroyed, 0);
    }
    EXPECT_EQ(given_back, &library);
    // Exactly one, since a second give-back would count to 2.
    EXPECT_EQ(library.destroyed, 1);
}

// Follows the one engine slot through its states: refused request, taken, refused again while
// taken, freed, and taken once more.
TEST(LxEngineAdapter, the_library_refuses_an_allocator_and_a_second_engine) {
    LxEngineCreateCallbacks callbacks;
    // Having an allocator set is enough for the refusal. The same callbacks object succeeds below
    // once this member is null again.
    callbacks.allocate = [](uint32_t) -> void* { return nullptr; };
    EXPECT_EQ(LxEngineAdapter::Create(callbacks), nullptr);
    callbacks.allocate = nullptr;
    ILxEngine* first = LxEngineAdapter::Create(callbacks);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LxEngineAdapter::Create(callbacks), nullptr);
    // Deleting through the interface also gives the library's engine back, which is what frees the
    // slot for the next Create.
    delete first;
    ILxEngine* again = LxEngineAdapter::Create(callbacks);
    EXPECT_NE(again, nullptr) << "the slot is free once the adapter gave it back";
    // Leaves the slot empty for whatever runs next in this process.
    delete again;
}

// Altitude and accuracy become whole metres by dropping the fraction towards zero: 75.8 gives 75
// and -12.9 gives -12, where rounding down would give -13. The second row also covers negative
// coordinates and a fix that is not valid.
TEST(LxEngineAdapter, a_fix_status_is_summarised_from_the_engines_fix_report) {
    const struct {
        double lat, lon, alt, accuracy;
        uint8_t valid;
        int altitudeM, accuracyM;
    } cases[] = {
        {35.132066, 139.624302, 75.8, 12.6, 1, 75, 12},
        {-33.5, -70.25, -12.9, 9999.0, 0, -12, 9999},
    };
    for (const auto& c : cases) {
        LxPeFixReport report;
        report.Clear();
        report.latitudeDeg = c.lat;
        report.longitudeDeg = c.lon;
        report.altitudeM = c.alt;
        // Kept 100 m apart from the altitude, so reading the wrong field would give 175 instead of
        // 75.
        report.seaLevelAltitudeM = c.alt + 100.0;
        report.estimatedAccuracyM = c.accuracy;
        report.fixValid = c.valid;
        LxGpsdFixSummary summary;
        // The status pointer is a handle for the engine's fix report, so the report's address is
        // cast and passed as it is. ASSERT stops here on failure, before the summary is read.
        ASSERT_TRUE(
            LxEngineAdapter::SummarizeFix(reinterpret_cast<const LxFixStatus*>(&report), &summary));
        EXPECT_DOUBLE_EQ(summary.latitudeDeg, c.lat);
        EXPECT_DOUBLE_EQ(summary.longitudeDeg, c.lon);
        EXPECT_EQ(summary.altitudeM, c.altitudeM);
        EXPECT_EQ(summary.accuracyM, c.accuracyM);
        EXPECT_EQ(summary.valid, c.valid != 0);
    }
    LxGpsdFixSummary untouched;
    // A null status is refused by the return value, so callers have to test it before using the
    // summary.
    EXPECT_FALSE(LxEngineAdapter::SummarizeFix(nullptr, &untouched));
}

}  // namespace
}  // namespace velmora
