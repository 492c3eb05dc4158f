/*
 * Declares fakes that implement the engine's interfaces by noting calls instead of doing the work.
 * The engine under test talks to FakeHost and takes its reporter and timers from there; the test
 * then reads the public fields. FakeAdapter keeps what it was last given, while RecordingState
 * lists the messages and events that reach a session. Fields such as armResult, failAlloc and
 * requestResult work in the other direction: the test sets them before the call they are to
 * affect.
 */
#pragma once

// Test doubles of what the SUPL engine needs around it: the host, its
// reporter and timers, the engine adapter and a recording session state.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "supl/asn/UlpMessages.h"
#include "supl/engine/LxEngineSuplAdapter.h"
#include "supl/engine/LxSupl10State.h"
#include "supl/engine/LxSuplHal.h"

namespace velmora::testing {

// Holds a timer's state and runs no clock of its own. Disarm clears only the flag, so armedMs
// still shows the last delay asked for. A test that changes armResult makes Arm report another
// result, yet armed is set all the same.
class FakeTimer : public LxSuplTimer {
  public:
    int Arm(uint32_t ms) override {
        armedMs = ms;
        armed = true;
        return armResult;
    }
    int Disarm() override {
        armed = false;
        return 1;
    }
    uint32_t armedMs = 0;
    bool armed = false;
    int armResult = 1;
};

// Calls become short strings in one list, so a test can check their order across methods as well
// as their values: ReportNetworkEvent(4, 7) adds "net 4,7". SetPositioningMode, ReportFixStart and
// ReportFixEnd leave no entry.
class FakeReporter : public LxSuplReporter {
  public:
    void ReportNetworkEvent(uint32_t mask, int32_t code) override {
        calls.push_back("net " + std::to_string(mask) + "," + std::to_string(code));
    }
    void SetPositioningMode(int32_t mode) override { positioningMode = mode; }
    void ReportFixEnd(int32_t) override {}
    void ReportFixStart(int32_t) override {}
    void SetSessionKind(int32_t kind) override {
        sessionKind = kind;
        calls.push_back("kind " + std::to_string(kind));
    }
    void StartNetworkSession(int32_t) override { calls.push_back("start"); }
    void EndNetworkActivity(uint32_t mask, int32_t code) override {
        calls.push_back("endnet " + std::to_string(mask) + "," + std::to_string(code));
    }
    int32_t GetPositioningMode() override { return positioningMode; }
    int32_t GetSessionKind() override { return sessionKind; }
    void OpenLogSession(const void*) override { calls.push_back("open"); }
    void WriteEvent(int32_t event, const char*, size_t) override {
        calls.push_back("event " + std::to_string(event));
    }
    void WritePdu(int32_t mode, const uint8_t*, size_t length) override {
        // Mode and length are kept, the bytes are not: 40 bytes with mode 1 read "pdu 1,40".
        calls.push_back("pdu " + std::to_string(mode) + "," + std::to_string(length));
    }
    std::vector<std::string> calls;
    int32_t positioningMode = 0;
    int32_t sessionKind = 0;
};

// Owns the timers it creates and deletes them in its destructor, so the pointers in timers are
// good for as long as the host lives. GetReporter hands out the address of a member, which ties
// the reporter to the same lifetime.
class FakeHost : public LxSuplHal {
  public:
    ~FakeHost() override;
    void* MemAlloc(size_t size) override;
    void MemFree(void* block) override;
    void Log(int severity, uint32_t zone, const char* format, va_list args) override;
    [[noreturn]] void Assert(const char* text) override;
    void RequestConnection() override { ++connectionRequests; }
    void CloseConnection(const void*) override { ++connectionCloses; }
    int Write(const uint8_t* bytes, size_t length) override {
        // The bytes are copied, so a test can read them after the caller's buffer is gone. The
        // returned length reports a complete write.
        writes.emplace_back(bytes, bytes + length);
        return static_cast<int>(length);
    }
    LxSuplTimer* CreateTimer() override;
    void DestroyTimer(LxSuplTimer* timer) override;
    void RequestLocationId() override { ++locationRequests; }
    void NotificationVerificationReq(const LxSuplNotification&) override { ++notifications; }
    void OnAidingReceived(uint32_t bits) override { aiding.push_back(bits); }
    void SaveXeo(const uint8_t*, size_t) override {}
    LxSuplReporter* GetReporter() override { return &reporter; }

    bool Logged(const std::string& text) const;
    // The decoded PDU of the last write.
    ulp::UlpPdu LastWritten() const;

    std::vector<std::string> lines;
    std::vector<std::vector<uint8_t>> writes;
    std::vector<uint32_t> aiding;
    FakeReporter reporter;
    std::vector<FakeTimer*> timers;
    // Two counts that differ at the end of a test show a timer that was not given back, or one
    // given back twice.
    int timersCreated = 0, timersDestroyed = 0;
    int connectionRequests = 0, connectionCloses = 0, locationRequests = 0, notifications = 0;
    int liveBlocks = 0;
    bool failAlloc = false;
};

// The setters keep only the last value, while ends counts up, so a test can tell a second session
// end from the first.
class FakeAdapter : public LxEngineSuplAdapter {
  public:
    void SetEnhancedAssisted(int flag) override { enhanced = flag; }
    void SetPreferCoarseTime(int flag) override { coarse = flag; }
    void KeepRequest(const LxSuplAssistRequest& r) override { kept = r; }
    void OnSessionEnd() override { ++ends; }
    int enhanced = 0, coarse = 0, ends = 0;
    LxSuplAssistRequest kept;
};

// A ready state that records what reaches it; hooks let a test decide.
class RecordingState : public LxSupl10State {
  public:
    const char* Name() const override { return "LxSupl10StateReady"; }
    int OnRequest(LxSupl10Mgr& m) override;
    void OnConnected(LxSupl10Mgr& m, int result) override;
    void OnAbort(LxSupl10Mgr& m) override;
    void OnError(LxSupl10Mgr& m, int status) override;
    void On_SUPL_INIT(LxSupl10Mgr& m) override { record(m, "INIT"); }
    void On_SUPL_POS(LxSupl10Mgr& m) override { record(m, "POS"); }
    void On_SUPL_END(LxSupl10Mgr& m) override { record(m, "END"); }
    void On_SUPL_RESPONSE(LxSupl10Mgr& m) override { record(m, "RESPONSE"); }

    std::vector<std::string> events;
    std::vector<int> errors;
    int requestResult = 1;
    // With either switch off the event is still recorded but the session stays open, so a test can
    // look at the manager before anything ends it.
    bool endOnFailedConnect = true;
    bool endOnAbort = true;

  private:
    // Message handlers add a bare name and leave the manager alone, so a message by itself causes
    // no further step here.
    void record(LxSupl10Mgr&, const char* what) { events.emplace_back(what); }
};

// Encoded PDUs for the tests.
struct PduBuilder {
    static ulp::SlpSessionID SlpId(const std::string& fqdn);
    static ulp::SetSessionID SetIdMsisdn(int sessionId);
    // Throws when the PDU cannot be encoded, so a test stops here and does not go on with empty
    // bytes.
    static std::vector<uint8_t> Encode(ulp::UlpPdu pdu);
    static std::vector<uint8_t> SuplInit(
        int maj, std::optional<int> minimumMajor = {}, const std::string& fqdn = "slp.example.org",
        ulp::NotificationType type = ulp::NotificationType::noNotificationNoVerification);
    static std::vector<uint8_t> SuplPos(int maj, size_t payloadSize);
};

}  // namespace velmora::testing
