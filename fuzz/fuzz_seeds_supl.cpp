// Seeds of the SUPL targets: whole sessions recorded live, SUPL INITs, RRLP
// PDUs and GAD shapes as the SUPL tests build them.
#include <vector>

#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzSeeds.h"
#include "fuzz/SuplSessionRun.h"
#include "supl/asn/RrlpCodec.h"
#include "supl/asn/UlpCodec.h"
#include "supl/engine/LxRrlpConv.h"
#include "supl/engine/tests/SuplTestHost.h"

namespace velmora::fuzzing {
namespace {

using testing::PduBuilder;
using Kind = ulp::UlpMessage::Kind;
using Run = SuplSessionRun;

// Wraps a message as the server's side of the session that mgr is running. The SET's session ID is
// copied from the manager so that the two match, and the server's ID is made up only while the
// manager has none. Call it after the steps that set up the session, because it reads the IDs as
// they are at that moment.
std::vector<uint8_t> FromSlp(LxSupl10Mgr& mgr, ulp::UlpMessage message, int maj = 2) {
    ulp::UlpPdu pdu;
    pdu.version = {maj, 0, 0};
    pdu.sessionID.setSessionID = mgr.OwnSessionId().setSessionID;
    pdu.sessionID.slpSessionID = mgr.OwnSessionId().slpSessionID
                                     ? mgr.OwnSessionId().slpSessionID
                                     : PduBuilder::SlpId("slp.example.org");
    pdu.message = std::move(message);
    return PduBuilder::Encode(pdu);
}

// A position request whose method says who computes the fix. RRLP gives the response time as a
// power of two, so 4 means 16 seconds, and the accuracy as an uncertainty code, where 20 is about
// 57 metres.
rrlp::PDU MeasureRequest(int ref, rrlp::MethodType::Kind kind) {
    rrlp::PDU pdu;
    pdu.referenceNumber = ref;
    pdu.component.kind = rrlp::RRLPComponent::Kind::msrPositionReq;
    pdu.component.msrPositionReq.positionInstruct.methodType.kind = kind;
    pdu.component.msrPositionReq.positionInstruct.methodType.accuracy = 20;
    pdu.component.msrPositionReq.positionInstruct.measureResponseTime = 4;
    return pdu;
}

rrlp::PDU AssistanceData(int ref) {
    rrlp::PDU pdu;
    pdu.referenceNumber = ref;
    pdu.component.kind = rrlp::RRLPComponent::Kind::assistanceData;
    rrlp::ControlHeader header;
    rrlp::ReferenceTime time;
    // RRLP counts this time of week in steps of 80 ms, so 123456 stands for 9876.48 seconds into
    // the week.
    time.gpsTOW23b = 123456;
    time.gpsWeek = 100;
    header.referenceTime = time;
    rrlp::IonosphericModel iono;
    // One coefficient is positive and one negative, so both signs pass through the signed fields.
    iono.alfa0 = 1;
    iono.beta3 = -2;
    header.ionosphericModel = iono;
    pdu.component.assistanceData.gpsAssistData = rrlp::GPSAssistData{header};
    return pdu;
}

std::vector<uint8_t> Rrlp(const rrlp::PDU& pdu) {
    std::vector<uint8_t> out;
    rrlp::encodeRrlpPdu(pdu, out);
    return out;
}

// The RRLP PDU is encoded first and travels inside the SUPL message as plain bytes. The receiver
// therefore decodes twice, first the ULP layer and then this payload.
ulp::UlpMessage Pos(const rrlp::PDU& rrlp) {
    ulp::UlpMessage m;
    m.kind = Kind::msSUPLPOS;
    m.msSUPLPOS.posPayLoad.kind = ulp::PosPayLoad::Kind::rrlpPayload;
    m.msSUPLPOS.posPayLoad.payload = Rrlp(rrlp);
    return m;
}

ulp::UlpMessage End() {
    ulp::UlpMessage m;
    m.kind = Kind::msSUPLEND;
    return m;
}

// The steps that the session kinds have in common, kept in one order. They are played on the
// recorder's running session, so what they do depends on what was played before them.
void Collect(SuplSessionRecorder& r) {
    r.Do(Run::kCell);
    r.Do(Run::kNoCell);
    r.Do(Run::kPosition);
    r.Do(Run::kAssistance);
}

// Records a session that the SET starts: response, assistance data, measurement request, the SET's
// result and the end. Each server message is built just before it is played, because FromSlp takes
// the IDs from the live manager.
std::string SetInitiated(int maj, ulp::PosMethod method) {
    // The recorder's flag and the version in the server's PDUs both come from maj. They have to
    // agree, or the session would be answered in a version it was not started with.
    SuplSessionRecorder r(maj == 1 ? Run::kVersion1 : 0);
    r.Do(Run::kCell);
    r.Do(Run::kNoCell);
    ulp::UlpMessage response;
    response.kind = Kind::msSUPLRESPONSE;
    response.msSUPLRESPONSE.posMethod = method;
    std::vector<uint8_t> bytes = FromSlp(r.Mgr(), response, maj);
    // The response in two reads, cut inside its length field.
    r.Do(Run::kData, 0, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1));
    // A ULP PDU opens with a two-byte length. The first read delivered half of it, and this one
    // brings the other half with the rest of the message.
    r.Do(Run::kData, 0, std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
    Collect(r);
    // This one choice steers both the request and the reply. In the assisted mode the network
    // computes the position and wants measurements; otherwise the SET computes it and returns a
    // location.
    const bool assisted = method == ulp::PosMethod::agpsSETassisted;
    r.Do(Run::kData, 0,
         FromSlp(r.Mgr(),
                 Pos(AssistanceData(1)), maj));
    r.Do(Run::kData, 0,
         FromSlp(r.Mgr(),
                 Pos(MeasureRequest(2, assisted ? rrlp::MethodType::Kind::msAssisted
                                                : rrlp::MethodType::Kind::msBased)),
                 maj));
    r.Do(assisted ? Run::kMeasurements : Run::kLocationInfo, 3);
    r.Do(Run::kData, 0, FromSlp(r.Mgr(), End(), maj));
    return r.Script();
}

// Records a session that starts with a SUPL INIT from the network, which the recorder takes as its
// opening bytes. The session ID has only the server's half, since the SET adds its own after it
// gets the INIT. The extra flags are joined to kNetwork.
std::string NetworkInitiated(const ulp::SuplInit& init, uint8_t extra) {
    ulp::UlpPdu pdu;
    pdu.version = {2, 0, 0};
    pdu.sessionID.slpSessionID = PduBuilder::SlpId("slp.example.org");
    pdu.message.kind = Kind::msSUPLINIT;
    pdu.message.msSUPLINIT = init;
    SuplSessionRecorder r(Run::kNetwork | extra, PduBuilder::Encode(pdu));
    // The user's answer is played only if the INIT asks for a notification, and it comes before
    // the steps that collect data.
    if (init.notification) {
        r.Do(Run::kVerification, 1);
    }
    Collect(r);
    return r.Script();
}

// Turns degrees into the coordinate steps of SUPL: 2^23 for 90 degrees of latitude and 2^24 for
// 360 of longitude. The casts drop the fraction, so 48.105 becomes 4483710 and 11.5 becomes
// 535938. Latitude must stay below 90, as 90 itself gives 8388608, one more than 23 bits hold.
ulp::CircularArea Circle(double latitude, double longitude, int radius) {
    ulp::CircularArea c;
    c.coordinate.latitude = static_cast<int>(latitude * 8388608.0 / 90);
    c.coordinate.longitude = static_cast<int>(longitude * 16777216.0 / 360);
    c.radius = radius;
    return c;
}

// Records a triggered session in which the server announces an area event and then sends the area,
// either as a circle or as a list of area IDs. The start is the same for both; the ending differs
// with the kind of area.
std::string AreaEvent(bool circle) {
    ulp::UlpPdu pdu;
    pdu.version = {2, 0, 0};
    pdu.sessionID.slpSessionID = PduBuilder::SlpId("slp.example.org");
    pdu.message.kind = Kind::msSUPLINIT;
    pdu.message.msSUPLINIT.posMethod = ulp::PosMethod::agpsSETbased;
    ulp::Ver2SuplInitExtension ext;
    // The trigger type sits in the version 2 extension, so the PDU above has to say version 2.
    ext.triggerType = ulp::TriggerType::areaEvent;
    pdu.message.msSUPLINIT.ver2SuplInitExtension = ext;
    SuplSessionRecorder r(Run::kNetwork, PduBuilder::Encode(pdu));
    Collect(r);
    ulp::TriggerParams params;
    params.kind = ulp::TriggerParams::Kind::areaEventParams;
    params.areaEventParams.areaEventType = ulp::AreaEventType::insideArea;
    // Only one of the two area lists is set, and the other stays absent. The ID list names an area
    // by its country code alone.
    if (circle) {
        ulp::GeographicTargetArea area;
        area.circularArea = Circle(48.105, 11.5, 1000);
        params.areaEventParams.geographicTargetAreaList =
            std::vector<ulp::GeographicTargetArea>{area};
    } else {
        ulp::AreaId areaId;
        areaId.gSMAreaId.refMCC = 262;
        ulp::AreaIdList list;
        list.areaIdSet = {areaId};
        params.areaEventParams.areaIdLists = std::vector<ulp::AreaIdList>{list};
    }
    ulp::UlpMessage m;
    m.kind = Kind::msSUPLTRIGGEREDRESPONSE;
    m.msSUPLTRIGGEREDRESPONSE.posMethod = ulp::PosMethod::agpsSETbased;
    m.msSUPLTRIGGEREDRESPONSE.triggerParams = params;
    r.Do(Run::kData, 0, FromSlp(r.Mgr(), m));
    // A circle is checked against a position, so this ending asks for a fix, plays the result and
    // closes with the server's report. The ID list goes through the collecting steps a second time
    // instead.
    if (circle) {
        r.Do(Run::kData, 0, FromSlp(r.Mgr(), Pos(MeasureRequest(1, rrlp::MethodType::Kind::msBased))));
        r.Do(Run::kLocationInfo);
        r.Do(Run::kPosition);
        ulp::UlpMessage report;
        report.kind = Kind::msSUPLREPORT;
        r.Do(Run::kData, 0, FromSlp(r.Mgr(), report));
    } else {
        Collect(r);
    }
    return r.Script();
}

}  // namespace

// Writes the seeds of four targets, each to its own directory. The session seeds are scripts from
// a recorder, while the others are encoded PDUs behind a leading byte or in runs.
void SuplSeeds(const std::filesystem::path& root) {
    const std::filesystem::path session = root / "supl_session_fuzz";
    WriteSeedFile(session, "set-based-v2", SetInitiated(2, ulp::PosMethod::agpsSETbased));
    WriteSeedFile(session, "set-assisted-v2", SetInitiated(2, ulp::PosMethod::agpsSETassisted));
    WriteSeedFile(session, "set-based-v1", SetInitiated(1, ulp::PosMethod::agpsSETbased));
    ulp::SuplInit plain;
    plain.posMethod = ulp::PosMethod::agpsSETassisted;
    WriteSeedFile(session, "network-assisted", NetworkInitiated(plain, 0));
    // A copy of the plain INIT with a notification added. That addition is what makes
    // NetworkInitiated play the verification step.
    ulp::SuplInit notified = plain;
    ulp::Notification n;
    n.notificationType = ulp::NotificationType::notificationAndVerficationAllowedNA;
    notified.notification = n;
    WriteSeedFile(session, "network-verified-sha256", NetworkInitiated(notified, Run::kSha256));
    WriteSeedFile(session, "area-circle", AreaEvent(true));
    WriteSeedFile(session, "area-ids", AreaEvent(false));

    // SUPL INITs as they come from the network: plain, wrapped in a block of
    // the push container, version 1 and with a notification.
    const std::filesystem::path init = root / "supl_init_fuzz";
    auto wrapped = [](const std::vector<uint8_t>& message) {
        // The fourth byte is the length of the whole block, header included: a message of 40 bytes
        // gives 58. It is a single byte, so the message may have at most 237 bytes.
        std::vector<uint8_t> out = {0, 0, 0, static_cast<uint8_t>(18 + message.size())};
        // Fills bytes 4 to 17 with 0xAA, so the message starts exactly at byte 18, the same 18
        // that the length counts.
        out.resize(18, 0xAA);
        out.insert(out.end(), message.begin(), message.end());
        return out;
    };
    // Each flag value is paired with all three INITs, giving nine files. The value goes in front
    // as a raw byte and into the file name as a digit.
    for (uint8_t flags : {uint8_t{0}, uint8_t{1}, uint8_t{3}}) {
        const std::vector<uint8_t> v2 = PduBuilder::SuplInit(2);
        const std::vector<uint8_t> v1 = PduBuilder::SuplInit(1);
        const std::vector<uint8_t> told =
            PduBuilder::SuplInit(2, 2, "slp.example.org",
                                 ulp::NotificationType::notificationAndVerficationAllowedNA);
        const std::string tag = std::to_string(flags);
        WriteSeedFile(init, "v2-" + tag, std::string(1, static_cast<char>(flags)) + AsString(v2));
        WriteSeedFile(init, "v1-wrapped-" + tag,
                      std::string(1, static_cast<char>(flags)) + AsString(wrapped(v1)));
        WriteSeedFile(init, "notified-" + tag,
                      std::string(1, static_cast<char>(flags)) + AsString(told));
    }

    // RRLP PDUs in a row (each a run), then a GAD shape.
    const std::filesystem::path rrlpDir = root / "rrlp_fuzz";
    ScriptWriter conv;
    conv.Byte(2);
    conv.Run(Rrlp(AssistanceData(1)));
    conv.Run(Rrlp(MeasureRequest(2, rrlp::MethodType::Kind::msBased)));
    // This run is a GAD shape written out by hand, not an RRLP PDU. It has 14 bytes, while the
    // shape in the next seed has 11, so the two differ in length as well as in type.
    conv.Run({0x90, 0, 0, 0, 0, 0, 0, 0x80, 100, 10, 5, 30, 12, 90});
    WriteSeedFile(rrlpDir, "assist-then-measure", conv.bytes);
    ScriptWriter assisted;
    assisted.Byte(1);
    assisted.Run(Rrlp(MeasureRequest(7, rrlp::MethodType::Kind::msAssisted)));
    assisted.Run({0x30, 0, 0, 0, 0, 0, 0, 10, 5, 30, 67});
    WriteSeedFile(rrlpDir, "assisted", assisted.bytes);

    // The session log's PDUs: a mode byte, then a ULP PDU.
    const std::filesystem::path log = root / "supl_log_fuzz";
    // The mode byte is built with a count because a zero byte in a plain literal would end the
    // string and be lost. The three log seeds use modes 0, 1 and 2.
    WriteSeedFile(log, "init", std::string(1, '\0') + AsString(PduBuilder::SuplInit(2)));
    WriteSeedFile(log, "pos", std::string(1, '\1') + AsString(PduBuilder::SuplPos(2, 40)));
    ulp::UlpPdu posPdu;
    posPdu.version = {2, 0, 0};
    // No session is running here, so there is no manager to take IDs from and FromSlp cannot be
    // used. Both halves of the session ID are made by the builder.
    posPdu.sessionID.setSessionID = PduBuilder::SetIdMsisdn(1);
    posPdu.sessionID.slpSessionID = PduBuilder::SlpId("slp.example.org");
    posPdu.message = Pos(AssistanceData(3));
    WriteSeedFile(log, "pos-rrlp", std::string(1, '\2') + AsString(PduBuilder::Encode(posPdu)));
}

}  // namespace velmora::fuzzing
