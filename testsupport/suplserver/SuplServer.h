#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// What the scripted server sends as GPS assistance, in the RRLP fields'
// own units; kept in one place (ScriptedSuplAssistance::Default()).
struct ScriptedSuplEphemeris {
    int satelliteId = 0;  // PRN - 1
    int codeOnL2 = 1, ura = 0, health = 0, iodc = 0, l2PFlag = 0;
    int tgd = 0, toc = 0, af2 = 0, af1 = 0, af0 = 0;
    int crs = 0, deltaN = 0, m0 = 0, cuc = 0;
    uint32_t e = 0;
    int cus = 0;
    uint32_t aPowerHalf = 0;
    int toe = 0, fitFlag = 0, aoda = 0, cic = 0, omega0 = 0, cis = 0, i0 = 0, crc = 0, w = 0,
        omegaDot = 0, iDot = 0;
};
struct ScriptedSuplAlmanac {
    int satelliteId = 0;
    int e = 0, toa = 0, ksii = 0, omegaDot = 0, health = 0, aPowerHalf = 0, omega0 = 0, w = 0,
        m0 = 0, af0 = 0, af1 = 0;
};
struct ScriptedSuplAcquisition {
    int satelliteId = 0;
    int doppler0 = 0, codePhase = 0, intCodePhase = 0, gpsBitNumber = 0, searchWindow = 0;
};
// What a satellite broadcasts in its telemetry and handover words besides
// the time: the reference time's GPS TOW assist for that satellite.
struct ScriptedSuplTowAssist {
    int satelliteId = 0;  // PRN - 1
    int tlmWord = 0;      // the 14-bit TLM message
    int antiSpoof = 0, alert = 0;
    int tlmRsvdBits = 0;  // the two bits after the TLM message
};
struct ScriptedSuplAssistance {
    int gpsWeek = 0;         // 10 bits
    uint32_t gpsTow23b = 0;  // 0.08 s units
    // The reference time's TOW assist; at most 12 go out (the first ones).
    std::vector<ScriptedSuplTowAssist> towAssist;
    // The reference location as the 3GPP ellipsoid point with altitude and
    // uncertainty ellipsoid (shape 9), made from degrees and metres.
    double latitudeDeg = 0, longitudeDeg = 0;
    int altitudeM = 0;
    std::vector<ScriptedSuplEphemeris> ephemerides;
    std::array<int, 8> ionosphere{};  // alfa0-3, beta0-3
    int utcA1 = 0, utcA0 = 0, utcTot = 0, utcWNt = 0, utcDeltaTls = 0, utcWNlsf = 0, utcDN = 0,
        utcDeltaTlsf = 0;
    int almanacWeek = 0;
    std::vector<ScriptedSuplAlmanac> almanac;
    std::vector<ScriptedSuplAcquisition> acquisition;

    static ScriptedSuplAssistance Default();
};

// How the server departs from a well-formed session.
enum class ScriptedSuplFault {
    kNone,
    kTruncatedResponse,  // SUPL RESPONSE cut short inside its UPER body
    kGarbageResponse,    // a PDU whose length field holds but whose body is noise
    kLengthMismatch,     // SUPL RESPONSE whose length field claims more than is sent
    kLengthShort,        // SUPL RESPONSE whose length field claims less than is sent
    kBadRrlp,            // SUPL POS whose RRLP payload does not decode: the SET's
                         // RRLP answer is kept and the server's SUPL END follows
};

struct ScriptedSuplPdu {
    bool fromServer = false;
    std::string message;  // "SUPL START", ...; "undecodable" when the codec failed
    std::vector<uint8_t> bytes;
    std::string xer;  // the SET's PDUs as the codec prints them (asn1c's XER)
};

// A SUPL 2.0 triggered network-initiated session: the SUPL INIT's
// triggerType, the SUPL TRIGGERED RESPONSE's triggerParams.
enum class ScriptedSuplTrigger {
    kNone,
    kPeriodic,    // periodicParams: one fix
    kAreaCircle,  // areaEventParams with one circular geographic target area
    kAreaGsmCell, // areaEventParams with one area id list holding one GSM cell
};

// The area of an area-event session.
struct ScriptedSuplArea {
    int eventType = 1;  // AreaEventType: enteringArea 0, insideArea 1, outsideArea 2, leavingArea 3
    double latitudeDeg = 0, longitudeDeg = 0;
    int radiusM = 0;
    int mcc = 0, mnc = 0, lac = 0, ci = 0;  // the GSM area id
};

// How the server runs its positioning, beyond the SET-based default.
struct ScriptedSuplOptions {
    // The SUPL RESPONSE (or SUPL INIT) asks for agpsSETassisted and the
    // RRLP measure-position request for msAssisted: the SET answers with its
    // measurements.
    bool setAssisted = false;
    // The SUPL INIT's notification type (0-4); -1: none.
    int notificationType = -1;
    // A triggered session (network-initiated only). After the positioning
    // exchange the server sends its SUPL REPORT and reads what the SET sends
    // until its SUPL END; with an area id list there is no positioning.
    ScriptedSuplTrigger trigger = ScriptedSuplTrigger::kNone;
    ScriptedSuplArea area;
    // The server's SUPL REPORT carries this position (the SLP's own fix of a
    // SET-assisted session); without it, no reportDataList.
    bool reportPosition = false;
    double reportLatitudeDeg = 0, reportLongitudeDeg = 0;
    // Runs on the server's thread just before it sends its SUPL REPORT.
    std::function<void()> beforeReport;
    // The SUPL RESPONSE's posMethod (ULP PosMethod) instead of the session's
    // method; -1: the session's. The server then reads until the SET's END.
    int responsePosMethod = -1;
    // Before its measure-position request the server asks for the SET's
    // positioning capabilities (an RRLP capability request), and sends the
    // assistance in an assistance-data component of its own, which says
    // whether more is on its way; the request then carries none.
    bool rrlpCapabilityFirst = false;
    bool rrlpAssistanceFirst = false;
    bool rrlpMoreOnTheWay = false;
    // The SUPL INIT's qoP horacc (the GAD uncertainty code); -1: no qoP.
    int initHoracc = -1;
    // The SUPL INIT carries a SET session id, which no SLP may send: the SET
    // connects only to end the session.
    bool initWithSetSessionId = false;
};

struct ScriptedSuplSession;

// A SUPL location server on a loopback port of its own choosing, speaking
// TLS with the given certificate, that runs one SET-initiated session by
// script: SUPL START -> SUPL RESPONSE (SET-based), SUPL POS INIT -> SUPL POS
// (RRLP measure-position request with the assistance), SUPL POS (the SET's
// RRLP measure-position response) -> SUPL END. Every PDU is encoded and
// decoded by a UPER codec of its own, generated from the published modules.
// With a fault, the session goes as far as the fault and then waits for what
// the SET sends (its SUPL END with a status, or the closed connection).
class ScriptedSuplServer {
  public:
    ScriptedSuplServer(const std::string& certPem, const std::string& keyPem,
                       ScriptedSuplAssistance assistance,
                       ScriptedSuplFault fault = ScriptedSuplFault::kNone);
    // A network-initiated session: SuplInit() is the SUPL INIT the test
    // hands to the SET; the SET connects and starts with its SUPL POS INIT,
    // whose ver must be the first 64 bits of the HMAC-SHA-256 (a version-2
    // session) keyed with `slpHost` over those bytes.
    static ScriptedSuplServer* NetworkInitiated(const std::string& certPem,
                                                const std::string& keyPem,
                                                ScriptedSuplAssistance assistance,
                                                const std::string& slpHost);
    // The assistance is made when the SUPL POS is sent (its reference time
    // then is current); `provider` runs on the server's thread.
    ScriptedSuplServer(const std::string& certPem, const std::string& keyPem,
                       std::function<ScriptedSuplAssistance()> provider);
    ~ScriptedSuplServer();
    // Before the SET connects.
    void SetOptions(const ScriptedSuplOptions& options);
    // A network-initiated session asking for `options`.
    static ScriptedSuplServer* NetworkInitiated(const std::string& certPem,
                                                const std::string& keyPem,
                                                ScriptedSuplAssistance assistance,
                                                const std::string& slpHost,
                                                const ScriptedSuplOptions& options);
    const std::vector<uint8_t>& SuplInit() const { return suplInit_; }
    // Whether the SET's SUPL POS INIT carried the expected ver (NI only).
    bool VerMatched();
    ScriptedSuplServer(const ScriptedSuplServer&) = delete;
    ScriptedSuplServer& operator=(const ScriptedSuplServer&) = delete;

    // 0 when the server could not be set up (see Error()).
    int Port() const { return port_; }
    // Whether the session ended (the connection closed, the script ran out
    // or an error stopped the server).
    bool Done();
    bool WaitDone(std::chrono::milliseconds timeout);

    std::vector<ScriptedSuplPdu> Pdus();
    std::string Error();
    // The status code of the SET's SUPL END, -1 when it sent none.
    int SetEndStatus();
    // The SET's RRLP measure-position response, as the codec prints it
    // (asn1c's XER); empty when none came.
    std::string RrlpResponse();
    // The SET's RRLP answers before that one (to a capability request or an
    // assistance-data component), in order.
    std::vector<std::string> RrlpAnswers();

  private:
    ScriptedSuplServer(const std::string& certPem, const std::string& keyPem,
                       ScriptedSuplAssistance assistance, const std::string& slpHost);
    void Listen();
    void Run();
    std::string Positioning(ScriptedSuplSession& s);
    std::string RrlpExchange(ScriptedSuplSession& s);
    std::string RrlpRoundTrip(ScriptedSuplSession& s, const std::vector<uint8_t>& rrlp,
                              std::string* xer);
    std::string Triggered(ScriptedSuplSession& s);
    std::string ReadToEnd(ScriptedSuplSession& s);
    void Finish(const std::string& error);
    ScriptedSuplOptions Options();
    void MakeSuplInit(const std::string& slpHost);

    std::string certPem_, keyPem_;
    std::function<ScriptedSuplAssistance()> provider_;
    ScriptedSuplFault fault_;
    ScriptedSuplOptions options_;
    int listenFd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable doneCv_;
    bool done_ = false;
    bool stop_ = false;
    std::string error_;
    std::vector<ScriptedSuplPdu> pdus_;
    int setEndStatus_ = -1;
    std::string rrlpResponse_;
    std::vector<std::string> rrlpAnswers_;
    std::vector<uint8_t> suplInit_;
    std::vector<uint8_t> expectedVer_;
    bool verMatched_ = false;
    std::thread thread_;

    friend struct ScriptedSuplSession;
};

}  // namespace testsupport
