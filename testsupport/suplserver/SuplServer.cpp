/*
 * Plays the server's side of one SUPL session over TLS on a loopback port and keeps what was
 * exchanged for the test to look at. Constructors prepare the script and call Listen, which starts
 * Run on a thread of its own; Run takes one connection, chooses the path the options and the fault
 * ask for, and ends in Finish. Positioning and Triggered share RrlpExchange, which sends each RRLP
 * PDU through RrlpRoundTrip. ScriptedSuplSession holds the SET's last decoded PDU, from which a
 * reply takes its version and session id, so Receive must come before Reply. Results reach the
 * test's thread under mutex_.
 */
#include "testsupport/suplserver/SuplServer.h"
#include "testsupport/suplserver/RrlpNavModel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "PDU.h"
#include "ULP-PDU.h"
#include "constraints.h"
#include "per_decoder.h"
#include "per_encoder.h"
#include "xer_encoder.h"
}

namespace testsupport {

// Satellite id 4 runs through the ephemeris, the TOW assist, the almanac and the acquisition list,
// so the parts agree with each other. Apart from the reference location the numbers are raw field
// values: crs 1200 in units of 2^-5 m is 37.5 m, and i0 660000000 in units of 2^-31 semicircles is
// about 55.3 degrees.
ScriptedSuplAssistance ScriptedSuplAssistance::Default() {
    ScriptedSuplAssistance a;
    a.gpsWeek = 300;
    a.gpsTow23b = 345600 * 100 / 8;  // Wednesday 00:00 in 0.08 s units
    a.latitudeDeg = 48.1;
    a.longitudeDeg = 11.6;
    a.altitudeM = 520;
    ScriptedSuplEphemeris e;
    e.satelliteId = 4;  // PRN 5
    e.iodc = 61;
    e.toc = 21600;  // 16 s units: 345600 s
    e.af0 = -12000;
    e.af1 = -3;
    e.crs = 1200;
    e.deltaN = 12000;
    e.m0 = 400000000;
    e.cuc = 300;
    e.e = 40000000;
    e.cus = 4000;
    // Needs the unsigned suffix and an unsigned field, being above 2^31. In units of 2^-19 it is a
    // square root of the semi-major axis of about 5153.66.
    e.aPowerHalf = 2702000000u;
    e.toe = 21600;
    e.aoda = 31;
    e.cic = 10;
    e.omega0 = -600000000;
    e.cis = -20;
    e.i0 = 660000000;
    e.crc = 7000;
    e.w = 900000000;
    e.omegaDot = -22000;
    e.iDot = 100;
    a.ephemerides.push_back(e);
    // The navigation model's satellite in the reference time's TOW assist:
    // a TLM message, anti-spoofing on, no alert.
    a.towAssist.push_back({e.satelliteId, 0x1234, 1, 0, 0});
    // The first four are the alpha terms and the last four the beta terms, the order in which
    // FillControlHeader reads them.
    a.ionosphere = {12, 1, -4, 0, 80, 0, -128, 0};
    a.utcA1 = 0;
    a.utcA0 = 5;
    a.utcTot = 144;
    // The reference week cut to eight bits: 300 % 256 = 44. The almanac week below is the same
    // number and has to move along with gpsWeek.
    a.utcWNt = 44;
    a.utcDeltaTls = 13;
    a.utcWNlsf = 137;
    a.utcDN = 7;
    a.utcDeltaTlsf = 13;
    a.almanacWeek = 44;
    ScriptedSuplAlmanac m;
    m.satelliteId = 4;
    m.e = 10000;
    m.toa = 144;
    m.ksii = 4000;
    m.omegaDot = -700;
    m.aPowerHalf = 10560000;
    m.omega0 = -4000000;
    m.w = 7000000;
    m.m0 = 3000000;
    a.almanac.push_back(m);
    ScriptedSuplAcquisition q;
    q.satelliteId = 4;
    q.doppler0 = 600;
    q.codePhase = 500;
    q.intCodePhase = 10;
    q.gpsBitNumber = 1;
    q.searchWindow = 4;
    a.acquisition.push_back(q);
    return a;
}

namespace {

// The memory must be zeroed, since the codec takes a null pointer for an absent optional member
// and a zeroed list for an empty one. It comes from calloc because ASN_STRUCT_FREE releases it
// with free.
template <typename T>
T* New() {
    return static_cast<T*>(calloc(1, sizeof(T)));
}

// Names the SET's PDUs for the records. The same spellings are passed to Send for the server's own
// PDUs, so a test can compare both directions by one set of names; kinds without a case come out
// as "other".
const char* MessageName(UlpMessage_PR kind) {
    switch (kind) {
        case UlpMessage_PR_msSUPLINIT:
            return "SUPL INIT";
        case UlpMessage_PR_msSUPLSTART:
            return "SUPL START";
        case UlpMessage_PR_msSUPLRESPONSE:
            return "SUPL RESPONSE";
        case UlpMessage_PR_msSUPLPOSINIT:
            return "SUPL POS INIT";
        case UlpMessage_PR_msSUPLPOS:
            return "SUPL POS";
        case UlpMessage_PR_msSUPLEND:
            return "SUPL END";
        case UlpMessage_PR_msSUPLTRIGGEREDSTART:
            return "SUPL TRIGGERED START";
        case UlpMessage_PR_msSUPLTRIGGEREDRESPONSE:
            return "SUPL TRIGGERED RESPONSE";
        case UlpMessage_PR_msSUPLREPORT:
            return "SUPL REPORT";
        default:
            return "other";
    }
}

// The encoder's output callback: it is called once for each piece of text, with the std::string as
// its key. A negative result would make the encoder give up, so 0 is returned.
int XerAppend(const void* buffer, size_t size, void* key) {
    static_cast<std::string*>(key)->append(static_cast<const char*>(buffer), size);
    return 0;
}

// The PDU as asn1c's canonical XER prints it. Its canonical UTCTime never
// encodes (the position timestamps of SUPL REPORT, SUPL END, SUPL POS INIT),
// so such a PDU is printed in the basic form without its layout, which is the
// canonical form with the time as sent.
std::string UlpXer(const ULP_PDU_t* pdu) {
    std::string xer;
    if (xer_encode(&asn_DEF_ULP_PDU, const_cast<ULP_PDU_t*>(pdu), XER_F_CANONICAL, XerAppend, &xer).encoded >= 0) {
        return xer;
    }
    std::string basic;
    xer_encode(&asn_DEF_ULP_PDU, const_cast<ULP_PDU_t*>(pdu), XER_F_BASIC, XerAppend, &basic);
    // The failed canonical attempt may already have appended the text up to the time it could not
    // encode.
    xer.clear();
    for (char c : basic) {
        if (c != '\n' && c != '\t') {
            xer += c;
        }
    }
    return xer;
}

// The 3GPP ellipsoid point with altitude and uncertainty ellipsoid: 14 bytes.
std::vector<uint8_t> EllipsoidPoint(double latDeg, double lonDeg, int altM) {
    std::vector<uint8_t> b(14, 0);
    // The shape's type code fills the high four bits of the first byte; the low four stay zero.
    b[0] = 9 << 4;
    // Latitude is sign and magnitude: 23 bits for 0 to 90 degrees, with the sign above them. For
    // 48.1 degrees the floor gives 4483244, or 0x4468AC, sent as the bytes 44, 68, AC. Exactly 90
    // degrees would give 2^23 and run into the sign bit, hence the cap on the next line.
    uint32_t lat = static_cast<uint32_t>(std::floor(std::fabs(latDeg) / 90.0 * (1u << 23)));
    lat = std::min(lat, (1u << 23) - 1) | (latDeg < 0 ? 1u << 23 : 0u);
    // Longitude is two's complement in 24 bits, unlike the latitude. A longitude of -90 degrees
    // gives -4194304, which the mask turns into 0xC00000; floor keeps the rounding in one
    // direction on both sides of zero.
    const int32_t lon = static_cast<int32_t>(std::floor(lonDeg / 360.0 * (1u << 24)));
    const uint32_t lonBits = static_cast<uint32_t>(lon) & 0xFFFFFF;
    // Altitude is sign and magnitude again, with 15 bits of metres: 520 gives 0x0208 and -520
    // gives 0x8208. Larger heights or depths stop at 32767.
    const uint32_t alt =
        static_cast<uint32_t>(std::min(std::abs(altM), 32767)) | (altM < 0 ? 0x8000u : 0u);
    b[1] = lat >> 16;
    b[2] = lat >> 8;
    b[3] = lat;
    b[4] = lonBits >> 16;
    b[5] = lonBits >> 8;
    b[6] = lonBits;
    b[7] = alt >> 8;
    b[8] = alt;
    b[9] = 60;   // semi-major: about 3 km
    b[10] = 60;  // semi-minor
    b[11] = 0;   // orientation
    b[12] = 40;  // altitude uncertainty: about 450 m
    b[13] = 68;  // confidence
    return b;
}

void FillControlHeader(const ScriptedSuplAssistance& a, ControlHeader_t& h);
std::vector<uint8_t> EncodeRrlp(PDU_t* pdu, std::string* why);

// A measure-position request; with `assistance`, carrying it.
std::vector<uint8_t> EncodeRrlpAssistance(const ScriptedSuplAssistance& a, bool msAssisted,
                                          std::string* why, const bool assistance = true,
                                          long referenceNumber = 1) {
    PDU_t* pdu = New<PDU_t>();
    pdu->referenceNumber = referenceNumber;
    pdu->component.present = RRLP_Component_PR_msrPositionReq;
    MsrPosition_Req_t& req = pdu->component.choice.msrPositionReq;
    if (msAssisted) {
        // The accuracy the measurements are to allow: code 20, about 57 m.
        req.positionInstruct.methodType.present = MethodType_PR_msAssisted;
        // The accuracy is an optional member in the SET-assisted method, hence a pointer to
        // allocate, while the SET-based method holds it as a plain value.
        req.positionInstruct.methodType.choice.msAssisted.accuracy = New<Accuracy_t>();
        *req.positionInstruct.methodType.choice.msAssisted.accuracy = 20;
    } else {
        req.positionInstruct.methodType.present = MethodType_PR_msBased;
        req.positionInstruct.methodType.choice.msBased = 20;
    }
    req.positionInstruct.positionMethod = PositionMethod_gps;
    req.positionInstruct.measureResponseTime = 7;
    req.positionInstruct.useMultipleSets = UseMultipleSets_oneSet;
    // Left out when the assistance has already gone ahead in a component of its own; the request
    // then carries the position instructions alone.
    if (assistance) {
        req.gps_AssistData = New<GPS_AssistData_t>();
        FillControlHeader(a, req.gps_AssistData->controlHeader);
    }
    return EncodeRrlp(pdu, why);
}

// The assistance alone, in an assistance-data component that says whether
// more is on its way; with DGPS corrections for its first ephemeris.
std::vector<uint8_t> EncodeRrlpAssistanceData(const ScriptedSuplAssistance& a, bool more,
                                              std::string* why) {
    PDU_t* pdu = New<PDU_t>();
    // The request kinds differ in their reference number, 1 by default for the position request, 2
    // here and 3 for the capability request, so an answer can be told apart by the number it
    // repeats.
    pdu->referenceNumber = 2;
    pdu->component.present = RRLP_Component_PR_assistanceData;
    AssistanceData_t& data = pdu->component.choice.assistanceData;
    data.gps_AssistData = New<GPS_AssistData_t>();
    ControlHeader_t& h = data.gps_AssistData->controlHeader;
    FillControlHeader(a, h);
    if (!a.ephemerides.empty()) {
        h.dgpsCorrections = New<DGPSCorrections_t>();
        // This field counts whole seconds, so the 0.08 s count is converted: 4320000 * 8 / 100 =
        // 345600. Multiplying first keeps the integer division from losing the fraction, and the
        // remainder keeps the result inside one week.
        h.dgpsCorrections->gpsTOW = static_cast<long>(a.gpsTow23b * 8 / 100 % 604800);
        h.dgpsCorrections->status = 0;  // UDRE scale 1.0
        SatElement_t* e = New<SatElement_t>();
        e->satelliteID = a.ephemerides[0].satelliteId;
        // The IODE equals the low eight bits of the IODC and ties the correction to the ephemeris
        // it was made for: an IODC of 317 (0x13D) would give 61.
        e->iode = a.ephemerides[0].iodc & 0xFF;
        e->udre = 1;
        e->pseudoRangeCor = -120;  // 0.32 m units
        e->rangeRateCor = 3;       // 0.032 m/s units
        ASN_SEQUENCE_ADD(&h.dgpsCorrections->satList.list, e);
    }
    data.moreAssDataToBeSent = New<MoreAssDataToBeSent_t>();
    *data.moreAssDataToBeSent =
        more ? MoreAssDataToBeSent_moreMessagesOnTheWay : MoreAssDataToBeSent_noMoreMessages;
    return EncodeRrlp(pdu, why);
}

// A positioning capability request.
std::vector<uint8_t> EncodeRrlpCapabilityRequest(std::string* why) {
    PDU_t* pdu = New<PDU_t>();
    pdu->referenceNumber = 3;
    pdu->component.present = RRLP_Component_PR_posCapabilityReq;
    pdu->component.choice.posCapabilityReq.extended_reference.smlc_code = 17;
    pdu->component.choice.posCapabilityReq.extended_reference.transaction_ID = 4242;
    return EncodeRrlp(pdu, why);
}

// Hangs the assistance on the header, which owns it from then on and releases it with the whole
// PDU. The reference time and location, the ionosphere and the UTC model are put in every time.
// The satellite lists are put in only when they have entries, because a member that is present
// with an empty list would break the list's lower size bound.
void FillControlHeader(const ScriptedSuplAssistance& a, ControlHeader_t& h) {
    h.referenceTime = New<ReferenceTime_t>();
    h.referenceTime->gpsTime.gpsWeek = a.gpsWeek;
    h.referenceTime->gpsTime.gpsTOW23b = a.gpsTow23b;
    if (!a.towAssist.empty()) {
        h.referenceTime->gpsTowAssist = New<GPSTOWAssist_t>();
        constexpr size_t kMaxTowAssist = 12;  // the list's bound
        // Entries past the twelfth are dropped here, where one too many would otherwise make the
        // whole PDU fail to encode.
        for (size_t i = 0; i < a.towAssist.size() && i < kMaxTowAssist; ++i) {
            const ScriptedSuplTowAssist& t = a.towAssist[i];
            GPSTOWAssistElement_t* x = New<GPSTOWAssistElement_t>();
            x->satelliteID = t.satelliteId;
            x->tlmWord = t.tlmWord;
            x->antiSpoof = t.antiSpoof;
            x->alert = t.alert;
            x->tlmRsvdBits = t.tlmRsvdBits;
            ASN_SEQUENCE_ADD(&h.referenceTime->gpsTowAssist->list, x);
        }
    }
    h.refLocation = New<RefLocation_t>();
    const std::vector<uint8_t> point = EllipsoidPoint(a.latitudeDeg, a.longitudeDeg, a.altitudeM);
    // The codec copies the bytes into a buffer of its own, so the local vector may go out of scope
    // before the PDU is encoded.
    OCTET_STRING_fromBuf(&h.refLocation->threeDLocation,
                         reinterpret_cast<const char*>(point.data()),
                         static_cast<int>(point.size()));
    if (!a.ephemerides.empty()) {
        h.navigationModel = New<RrlpNavigationModel_t>();
        // The ephemerides are not cut to a maximum here, unlike the TOW assist: whoever fills the
        // assistance keeps to the 16 satellites the navigation model holds.
        for (const ScriptedSuplEphemeris& e : a.ephemerides) {
            NavModelElement_t* n = NewRrlpNavModelElement(e);
            ASN_SEQUENCE_ADD(&h.navigationModel->navModelList.list, n);
        }
    }
    h.ionosphericModel = New<IonosphericModel_t>();
    h.ionosphericModel->alfa0 = a.ionosphere[0];
    h.ionosphericModel->alfa1 = a.ionosphere[1];
    h.ionosphericModel->alfa2 = a.ionosphere[2];
    h.ionosphericModel->alfa3 = a.ionosphere[3];
    h.ionosphericModel->beta0 = a.ionosphere[4];
    h.ionosphericModel->beta1 = a.ionosphere[5];
    h.ionosphericModel->beta2 = a.ionosphere[6];
    h.ionosphericModel->beta3 = a.ionosphere[7];
    h.utcModel = New<UTCModel_t>();
    h.utcModel->utcA1 = a.utcA1;
    h.utcModel->utcA0 = a.utcA0;
    h.utcModel->utcTot = a.utcTot;
    h.utcModel->utcWNt = a.utcWNt;
    h.utcModel->utcDeltaTls = a.utcDeltaTls;
    h.utcModel->utcWNlsf = a.utcWNlsf;
    h.utcModel->utcDN = a.utcDN;
    h.utcModel->utcDeltaTlsf = a.utcDeltaTlsf;
    if (!a.almanac.empty()) {
        h.almanac = New<Almanac_t>();
        h.almanac->alamanacWNa = a.almanacWeek;
        for (const ScriptedSuplAlmanac& m : a.almanac) {
            AlmanacElement_t* x = New<AlmanacElement_t>();
            x->satelliteID = m.satelliteId;
            x->almanacE = m.e;
            x->alamanacToa = m.toa;
            x->almanacKsii = m.ksii;
            x->almanacOmegaDot = m.omegaDot;
            x->almanacSVhealth = m.health;
            x->almanacAPowerHalf = m.aPowerHalf;
            x->almanacOmega0 = m.omega0;
            x->almanacW = m.w;
            x->almanacM0 = m.m0;
            x->almanacAF0 = m.af0;
            x->almanacAF1 = m.af1;
            ASN_SEQUENCE_ADD(&h.almanac->almanacList.list, x);
        }
    }
    if (!a.acquisition.empty()) {
        h.acquisAssist = New<AcquisAssist_t>();
        // This field takes the 0.08 s count as it is, whereas the DGPS corrections need whole
        // seconds.
        h.acquisAssist->timeRelation.gpsTOW = a.gpsTow23b;
        for (const ScriptedSuplAcquisition& q : a.acquisition) {
            AcquisElement_t* x = New<AcquisElement_t>();
            x->svid = q.satelliteId;
            x->doppler0 = q.doppler0;
            x->codePhase = q.codePhase;
            x->intCodePhase = q.intCodePhase;
            x->gpsBitNumber = q.gpsBitNumber;
            x->codePhaseSearchWindow = q.searchWindow;
            ASN_SEQUENCE_ADD(&h.acquisAssist->acquisList.list, x);
        }
    }
}

// Encodes and frees the PDU.
std::vector<uint8_t> EncodeRrlp(PDU_t* pdu, std::string* why) {
    char text[256] = "";
    size_t textSize = sizeof(text);
    // A violated constraint is only noted in `why`; encoding is still tried, and its result
    // decides. Callers therefore go by an empty vector for failure and use `why` just to explain
    // it.
    if (asn_check_constraints(&asn_DEF_PDU, pdu, text, &textSize) != 0) {
        *why = text;
    }
    void* buffer = nullptr;
    const ssize_t n = uper_encode_to_new_buffer(&asn_DEF_PDU, nullptr, pdu, &buffer);
    std::vector<uint8_t> out;
    if (n > 0) {
        out.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + n);
    }
    free(buffer);
    // Runs on success and on failure alike, so the caller must not touch the PDU, or the
    // assistance hung on it, after this function.
    ASN_STRUCT_FREE(asn_DEF_PDU, pdu);
    return out;
}

// The generated codec sorts the status enumeration's root and extension
// values together, so the root's last two, consentDeniedByUser (100) and
// consentGrantedByUser (101) at indices 18 and 19, decode as the values the
// extension gives 18 and 19; tshark reads them as sent.
int RootStatus(int decoded) {
    return decoded == 18 ? 100 : decoded == 19 ? 101 : decoded;
}

// Encodes the PDU twice: the second time with its own length in the field.
std::vector<uint8_t> EncodeUlp(ULP_PDU_t* pdu) {
    std::vector<uint8_t> out;
    // Two passes are enough because the length is a fixed 16-bit field: putting the real value in
    // does not change the size. A PDU of 300 bytes comes out of the first pass with its old length
    // and out of the second beginning with 01 2C.
    for (int pass = 0; pass < 2; ++pass) {
        void* buffer = nullptr;
        const ssize_t n = uper_encode_to_new_buffer(&asn_DEF_ULP_PDU, nullptr, pdu, &buffer);
        if (n <= 0) {
            free(buffer);
            // An empty vector stands for an encoding failure; Send turns it into false.
            return {};
        }
        out.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + n);
        free(buffer);
        pdu->length = static_cast<long>(n);
    }
    return out;
}

// The trigger parameters of a SUPL TRIGGERED RESPONSE.
TriggerParams_t* NewTriggerParams(ScriptedSuplTrigger trigger, const ScriptedSuplArea& area) {
    TriggerParams_t* t = New<TriggerParams_t>();
    // A periodic trigger asks for a single fix, so the session needs just one round of positioning
    // and one report.
    if (trigger == ScriptedSuplTrigger::kPeriodic) {
        t->present = TriggerParams_PR_periodicParams;
        t->choice.periodicParams.numberOfFixes = 1;
        t->choice.periodicParams.intervalBetweenFixes = 1;
        return t;
    }
    t->present = TriggerParams_PR_areaEventParams;
    AreaEventParams_t& a = t->choice.areaEventParams;
    a.areaEventType = area.eventType;
    a.locationEstimate = 1;
    if (trigger == ScriptedSuplTrigger::kAreaCircle) {
        a.geographicTargetAreaList = New<GeographicTargetAreaList_t>();
        GeographicTargetArea_t* g = New<GeographicTargetArea_t>();
        g->present = GeographicTargetArea_PR_circularArea;
        Coordinate_t& c = g->choice.circularArea.coordinate;
        // The sign has its own field here, so latitude holds the magnitude alone: -48.1 degrees
        // gives sign 1 and 4483245. That is rounded to the nearest step, where EllipsoidPoint
        // rounds down to 4483244 for the same angle.
        c.latitudeSign = area.latitudeDeg < 0 ? 1 : 0;
        c.latitude = std::lround(std::fabs(area.latitudeDeg) / 90.0 * (1 << 23));
        c.longitude = std::lround(area.longitudeDeg / 360.0 * (1 << 24));
        g->choice.circularArea.radius = area.radiusM;
        ASN_SEQUENCE_ADD(&a.geographicTargetAreaList->list, g);
        return t;
    }
    // Reached for a trigger that is neither periodic nor a circle: the area is then a list holding
    // one GSM cell.
    a.areaIdLists = New<AreaEventParams::AreaEventParams__areaIdLists>();
    AreaIdList_t* list = New<AreaIdList_t>();
    AreaId_t* id = New<AreaId_t>();
    id->present = AreaId_PR_gSMAreaId;
    GSMAreaId_t& gsm = id->choice.gSMAreaId;
    // The four parts of the cell's identity are optional in the codec's type, so each needs an
    // allocated value to be present at all.
    gsm.refMCC = New<long>();
    *gsm.refMCC = area.mcc;
    gsm.refMNC = New<long>();
    *gsm.refMNC = area.mnc;
    gsm.refLAC = New<long>();
    *gsm.refLAC = area.lac;
    gsm.refCI = New<long>();
    *gsm.refCI = area.ci;
    ASN_SEQUENCE_ADD(&list->areaIdSet.list, id);
    ASN_SEQUENCE_ADD(&a.areaIdLists->list, list);
    return t;
}

// A report data list of one position, in the SUPL 2.0 position's units.
ReportDataList_t* NewReportedPosition(double latDeg, double lonDeg) {
    ReportDataList_t* list = New<ReportDataList_t>();
    ReportData_t* data = New<ReportData_t>();
    data->positionData = New<PositionData_t>();
    Position_t& p = data->positionData->position;
    // A constant time, so the report does not depend on the clock of the machine that runs the
    // test.
    OCTET_STRING_fromString(&p.timestamp, "261228100000Z");
    p.positionEstimate.latitudeSign = latDeg < 0 ? 1 : 0;
    p.positionEstimate.latitude = std::lround(std::fabs(latDeg) / 90.0 * (1 << 23));
    p.positionEstimate.longitude = std::lround(lonDeg / 360.0 * (1 << 24));
    ASN_SEQUENCE_ADD(&list->list, data);
    return list;
}

}  // namespace

// One accepted TLS connection and the PDUs of its session.
struct ScriptedSuplSession {
    // Borrowed from Run, which makes the session on its stack. The session writes the server's
    // pdus_ and setEndStatus_ and takes its mutex_ to do so.
    ScriptedSuplServer& server;
    // Owned by Run, which shuts it down and frees it after the session has gone; the destructor
    // below frees the decoded PDU alone.
    SSL* ssl = nullptr;
    ULP_PDU_t* last = nullptr;  // the SET's last PDU, decoded

    ~ScriptedSuplSession() {
        if (last != nullptr) {
            ASN_STRUCT_FREE(asn_DEF_ULP_PDU, last);
        }
    }
    bool ReadExact(uint8_t* bytes, size_t n) {
        size_t got = 0;
        while (got < n) {
            // SSL_read may hand over fewer bytes than asked for, since it stops at the end of a
            // TLS record, so the loop goes on until the count is full. A result of zero or less
            // covers a closed connection, a TLS error and the socket's receive timeout alike.
            const int r = SSL_read(ssl, bytes + got, static_cast<int>(n - got));
            if (r <= 0) {
                return false;
            }
            got += static_cast<size_t>(r);
        }
        return true;
    }
    // The SET's next PDU; false when the connection closed or it did not
    // decode (recorded either way).
    bool Receive() {
        uint8_t head[2];
        if (!ReadExact(head, 2)) {
            return false;
        }
        // The length is big-endian and counts its own two bytes: 01 2C means 300 in all, of which
        // 298 are still to be read. A value below 2 has to be refused, as the subtraction further
        // down would wrap round to a huge size.
        const size_t length = static_cast<size_t>(head[0] << 8 | head[1]);
        std::vector<uint8_t> bytes(head, head + 2);
        if (length < 2) {
            return false;
        }
        bytes.resize(length);
        if (!ReadExact(bytes.data() + 2, length - 2)) {
            return false;
        }
        // The decoder allocates a new structure only when the pointer it gets is null, so the
        // previous PDU is freed and the pointer cleared. References into the old PDU end here.
        if (last != nullptr) {
            ASN_STRUCT_FREE(asn_DEF_ULP_PDU, last);
            last = nullptr;
        }
        const asn_dec_rval_t r = uper_decode_complete(
            nullptr, &asn_DEF_ULP_PDU, reinterpret_cast<void**>(&last), bytes.data(), bytes.size());
        // Reached when the PDU's bytes have come in whole, whether or not they decode. If the
        // connection ends before that, nothing is added to pdus_ and the previous PDU stays in
        // `last`, so callers test the result before they ask Is.
        ScriptedSuplPdu record;
        record.bytes = bytes;
        const bool ok = r.code == RC_OK;
        record.message = ok ? MessageName(last->message.present) : "undecodable";
        if (ok) {
            record.xer = UlpXer(last);
        }
        // Taken after the decoding and printing are done, so the test's thread waits just for the
        // short update of the shared fields.
        std::lock_guard<std::mutex> lock(server.mutex_);
        server.pdus_.push_back(record);
        if (ok && last->message.present == UlpMessage_PR_msSUPLEND) {
            const SUPLEND_t& end = last->message.choice.msSUPLEND;
            // The status is optional in SUPL END; -1 records an END that came without one.
            server.setEndStatus_ =
                end.statusCode != nullptr ? RootStatus(static_cast<int>(*end.statusCode)) : -1;
        }
        return ok;
    }
    bool Is(UlpMessage_PR kind) const { return last != nullptr && last->message.present == kind; }
    // A reply on the SET's last PDU: its version and session id (with the
    // server's part added), the message made by `fill`.
    template <typename Fill>
    std::vector<uint8_t> Reply(UlpMessage_PR kind, Fill fill) {
        ULP_PDU_t* pdu = New<ULP_PDU_t>();
        pdu->version = last->version;
        // The session id is lent to the reply by swapping rather than copied, so its pointers have
        // one owner at a time. Until the second swap `last` holds an empty id, which `fill` must
        // not rely on.
        std::swap(pdu->sessionID, last->sessionID);
        // A session the SET began has no server part yet, so the first reply makes one. It goes
        // back into `last` with the swap below; a SET that repeats it in its next PDU then keeps
        // the same id for the whole session.
        if (pdu->sessionID.slpSessionID == nullptr) {
            pdu->sessionID.slpSessionID = New<SlpSessionID_t>();
            const char id[4] = {0x5C, 0x21, 0x00, 0x01};
            OCTET_STRING_fromBuf(&pdu->sessionID.slpSessionID->sessionID, id, 4);
            pdu->sessionID.slpSessionID->slpId.present = SLPAddress_PR_iPAddress;
            IPAddress_t& ip = pdu->sessionID.slpSessionID->slpId.choice.iPAddress;
            ip.present = IPAddress_PR_ipv4Address;
            const char loopback[4] = {127, 0, 0, 1};
            OCTET_STRING_fromBuf(&ip.choice.ipv4Address, loopback, 4);
        }
        pdu->message.present = kind;
        fill(pdu->message);
        std::vector<uint8_t> bytes = EncodeUlp(pdu);
        // Gives the id back before the reply is freed; otherwise ASN_STRUCT_FREE would release
        // memory that `last` still points to.
        std::swap(pdu->sessionID, last->sessionID);
        // The id is embedded in the PDU and cannot be freed as a block, so its contents go first.
        // Zeroing it afterwards leaves null pointers for the freeing of the whole PDU, which would
        // otherwise release them a second time.
        ASN_STRUCT_FREE_CONTENTS_ONLY(asn_DEF_SessionID, &pdu->sessionID);
        memset(&pdu->sessionID, 0, sizeof(pdu->sessionID));
        ASN_STRUCT_FREE(asn_DEF_ULP_PDU, pdu);
        return bytes;
    }
    bool Send(const std::vector<uint8_t>& bytes, const std::string& message) {
        {
            // The record is made before the write, so the PDU shows up in Pdus() even if sending
            // fails or encoding gave no bytes. The inner scope lets go of the mutex before
            // SSL_write, which may block.
            std::lock_guard<std::mutex> lock(server.mutex_);
            server.pdus_.push_back({true, message, bytes, ""});
        }
        return !bytes.empty() && SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
                                     static_cast<int>(bytes.size());
    }
    // Waits for the SET's SUPL END (or the closed connection) after a fault.
    void DrainToEnd() {
        // An undecodable PDU ends the loop as well, since Receive returns false for it.
        while (Receive() && !Is(UlpMessage_PR_msSUPLEND)) {
        }
    }
};

// Fixed assistance is wrapped in a function that returns a copy of it, so the rest of the server
// knows one source, provider_. The certificate and the key are names of PEM files, not their text,
// as OpenSSL's file loaders receive them.
ScriptedSuplServer::ScriptedSuplServer(const std::string& certPem, const std::string& keyPem,
                                       ScriptedSuplAssistance assistance, ScriptedSuplFault fault)
    : certPem_(certPem),
      keyPem_(keyPem),
      provider_([a = std::move(assistance)] { return a; }),
      fault_(fault) {
    Listen();
}

// The provider is called once per RRLP exchange, on the server's thread, after the SET's SUPL POS
// INIT has come. What it captures must outlive the server and bear being used from that thread.
ScriptedSuplServer::ScriptedSuplServer(const std::string& certPem, const std::string& keyPem,
                                       std::function<ScriptedSuplAssistance()> provider)
    : certPem_(certPem),
      keyPem_(keyPem),
      provider_(std::move(provider)),
      fault_(ScriptedSuplFault::kNone) {
    Listen();
}

ScriptedSuplServer::ScriptedSuplServer(const std::string& certPem, const std::string& keyPem,
                                       ScriptedSuplAssistance assistance,
                                       const std::string& slpHost)
    : certPem_(certPem),
      keyPem_(keyPem),
      provider_([a = std::move(assistance)] { return a; }),
      fault_(ScriptedSuplFault::kNone) {
    // Has to come before Listen, which starts the thread: Run takes the network-initiated path
    // when suplInit_ is not empty.
    MakeSuplInit(slpHost);
    Listen();
}

// Builds the SUPL INIT that the test delivers to the SET by its own means, as it does not go over
// this server's connection, and works out the verification code expected in return. Both depend on
// the options, so they are made anew together when the options change.
void ScriptedSuplServer::MakeSuplInit(const std::string& slpHost) {
    ULP_PDU_t* pdu = New<ULP_PDU_t>();
    pdu->version.maj = 2;
    pdu->sessionID.slpSessionID = New<SlpSessionID_t>();
    const char id[4] = {0x5C, 0x21, 0x00, 0x02};
    OCTET_STRING_fromBuf(&pdu->sessionID.slpSessionID->sessionID, id, 4);
    pdu->sessionID.slpSessionID->slpId.present = SLPAddress_PR_iPAddress;
    IPAddress_t& ip = pdu->sessionID.slpSessionID->slpId.choice.iPAddress;
    ip.present = IPAddress_PR_ipv4Address;
    const char loopback[4] = {127, 0, 0, 1};
    OCTET_STRING_fromBuf(&ip.choice.ipv4Address, loopback, 4);
    pdu->message.present = UlpMessage_PR_msSUPLINIT;
    pdu->message.choice.msSUPLINIT.posMethod =
        options_.setAssisted ? PosMethod_agpsSETassisted : PosMethod_agpsSETbased;
    pdu->message.choice.msSUPLINIT.sLPMode = SLPMode_proxy;
    // A negative notification type leaves the notification out of the message; the horizontal
    // accuracy further down follows the same rule.
    if (options_.notificationType >= 0) {
        pdu->message.choice.msSUPLINIT.notification = New<Notification_t>();
        pdu->message.choice.msSUPLINIT.notification->notificationType = options_.notificationType;
    }
    if (options_.trigger != ScriptedSuplTrigger::kNone) {
        SUPLINIT_t& init = pdu->message.choice.msSUPLINIT;
        init.ver2_SUPL_INIT_extension = New<Ver2_SUPL_INIT_extension_t>();
        init.ver2_SUPL_INIT_extension->triggerType = New<TriggerType_t>();
        *init.ver2_SUPL_INIT_extension->triggerType =
            options_.trigger == ScriptedSuplTrigger::kPeriodic ? TriggerType_periodic
                                                               : TriggerType_areaEvent;
    }
    if (options_.initHoracc >= 0) {
        pdu->message.choice.msSUPLINIT.qoP = New<QoP_t>();
        pdu->message.choice.msSUPLINIT.qoP->horacc = options_.initHoracc;
    }
    // An INIT that already names a SET session. Run answers this option by reading on to the SET's
    // SUPL END, with no positioning.
    if (options_.initWithSetSessionId) {
        pdu->sessionID.setSessionID = New<SetSessionID_t>();
        pdu->sessionID.setSessionID->sessionId = 7;
        pdu->sessionID.setSessionID->setId.present = SETId_PR_imsi;
        const uint8_t imsi[8] = {0x13, 0x20, 0x06, 0x21, 0x43, 0x65, 0x87, 0xF9};
        OCTET_STRING_fromBuf(&pdu->sessionID.setSessionID->setId.choice.imsi,
                             reinterpret_cast<const char*>(imsi), 8);
    }
    suplInit_ = EncodeUlp(pdu);
    ASN_STRUCT_FREE(asn_DEF_ULP_PDU, pdu);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macSize = 0;
    // The code is an HMAC-SHA256 with the SLP's host name as key over the encoded SUPL INIT, cut
    // to its first 8 bytes. It covers the exact bytes of suplInit_, so any change to the message
    // needs it computed again.
    HMAC(EVP_sha256(), slpHost.data(), static_cast<int>(slpHost.size()), suplInit_.data(),
         suplInit_.size(), mac, &macSize);
    expectedVer_.assign(mac, mac + 8);
}

ScriptedSuplServer* ScriptedSuplServer::NetworkInitiated(const std::string& certPem,
                                                         const std::string& keyPem,
                                                         ScriptedSuplAssistance assistance,
                                                         const std::string& slpHost) {
    // The caller owns the server returned. Its thread is already waiting for a connection by then.
    return new ScriptedSuplServer(certPem, keyPem, std::move(assistance), slpHost);
}

ScriptedSuplServer* ScriptedSuplServer::NetworkInitiated(const std::string& certPem,
                                                         const std::string& keyPem,
                                                         ScriptedSuplAssistance assistance,
                                                         const std::string& slpHost,
                                                         const ScriptedSuplOptions& options) {
    ScriptedSuplServer* server = NetworkInitiated(certPem, keyPem, std::move(assistance), slpHost);
    // The SUPL INIT the test hands over is made again for the options; the
    // SET connects only after it has it.
    server->SetOptions(options);
    // Locked after SetOptions has returned, because that takes the same mutex, which is not
    // recursive. It is held while the message and its expected code are replaced, so the two stay
    // a matching pair.
    std::lock_guard<std::mutex> lock(server->mutex_);
    server->MakeSuplInit(slpHost);
    return server;
}

void ScriptedSuplServer::SetOptions(const ScriptedSuplOptions& options) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole set. The server's thread takes copies at several points of the session,
    // so a change made after a step has taken its copy has no effect on that step.
    options_ = options;
}

ScriptedSuplOptions ScriptedSuplServer::Options() {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_;
}

bool ScriptedSuplServer::VerMatched() {
    std::lock_guard<std::mutex> lock(mutex_);
    return verMatched_;
}

void ScriptedSuplServer::Listen() {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    // The address has port 0, which lets the system pick a free port, and getsockname then reads
    // back the one it picked. The calls are chained, so the first that fails stops the rest.
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listenFd_, 1) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        // No thread runs yet, so these are set without the mutex. With done_ already true,
        // WaitDone returns at once and port_ is left as it was.
        error_ = "cannot listen on the loopback";
        done_ = true;
        return;
    }
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket and the port are in place, because Run uses the listening
    // socket from its first moments.
    thread_ = std::thread([this] { Run(); });
}

ScriptedSuplServer::~ScriptedSuplServer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // Not joinable when Listen failed, as no thread was started. The join comes before the
    // listening socket is closed, since Run may still be polling it.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
    }
}

bool ScriptedSuplServer::Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

bool ScriptedSuplServer::WaitDone(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before waiting too, so an exchange that ended before the call is not
    // missed. False means that the time ran out first.
    return doneCv_.wait_for(lock, timeout, [this] { return done_; });
}

std::vector<ScriptedSuplPdu> ScriptedSuplServer::Pdus() {
    // The result is a copy, so the caller can go through it while the session is still adding
    // PDUs.
    std::lock_guard<std::mutex> lock(mutex_);
    return pdus_;
}

std::string ScriptedSuplServer::Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

int ScriptedSuplServer::SetEndStatus() {
    std::lock_guard<std::mutex> lock(mutex_);
    return setEndStatus_;
}

std::vector<std::string> ScriptedSuplServer::RrlpAnswers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rrlpAnswers_;
}

std::string ScriptedSuplServer::RrlpResponse() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rrlpResponse_;
}

void ScriptedSuplServer::Finish(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first error is kept. It is set under the same lock as done_, so a test that sees the
    // exchange done also sees its final error.
    if (error_.empty()) {
        error_ = error;
    }
    done_ = true;
    doneCv_.notify_all();
}

void ScriptedSuplServer::Run() {
    // A SET that closes the connection early (its SUPL END right after the
    // handshake) must not end the test program: on this thread a write to
    // the closed connection fails with EPIPE instead of raising SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    int fd = -1;
    while (fd < 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) {
                Finish("stopped before a connection came");
                return;
            }
        }
        pollfd p{listenFd_, POLLIN, 0};
        // Accepts when poll reports a connection, so the accept does not sit waiting; if it fails,
        // fd stays negative and the loop goes round again.
        if (poll(&p, 1, 50) > 0) {
            fd = accept(listenFd_, nullptr, nullptr);
        }
    }
    // A bound on every read: a SET that stops answering ends the script.
    timeval tv{40, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL* ssl = nullptr;
    std::string error;
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, certPem_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, keyPem_.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = "cannot load the server certificate";
    } else {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            error = "TLS handshake failed";
        }
    }
    if (error.empty()) {
        ScriptedSuplSession s{*this, ssl};
        // Wrapped in a lambda so that each path can return its error early while the TLS and
        // socket clean-up below is written once. An empty string means that the script ran to its
        // end.
        error = [&]() -> std::string {
            const bool ni = !suplInit_.empty();
            // Tested before the trigger, so with both options set the session is read to its end
            // and no triggered exchange takes place.
            if (ni && Options().initWithSetSessionId) {
                return ReadToEnd(s);
            }
            if (ni && Options().trigger != ScriptedSuplTrigger::kNone) {
                return Triggered(s);
            }
            if (ni) {
                return Positioning(s);
            }
            if (!s.Receive() || !s.Is(UlpMessage_PR_msSUPLSTART)) {
                return "no SUPL START";
            }
            const bool setAssisted = Options().setAssisted;
            // A value of 0 or more replaces the method that setAssisted would choose. The script
            // then stops after the response and waits for the SET to end the session.
            const int posMethod = Options().responsePosMethod;
            std::vector<uint8_t> response =
                s.Reply(UlpMessage_PR_msSUPLRESPONSE, [setAssisted, posMethod](UlpMessage_t& m) {
                    m.choice.msSUPLRESPONSE.posMethod =
                        posMethod >= 0 ? posMethod
                        : setAssisted  ? PosMethod_agpsSETassisted
                                       : PosMethod_agpsSETbased;
                });
            switch (fault_) {
                case ScriptedSuplFault::kTruncatedResponse:
                    // The length field tells the truth about the bytes sent.
                    response.resize(response.size() - 2);
                    // Two bytes are cut from the end and the length is made to match: 300 becomes
                    // 298, or 01 2A. The SET thus reads a complete frame whose content runs out
                    // while it decodes.
                    response[0] = static_cast<uint8_t>(response.size() >> 8);
                    response[1] = static_cast<uint8_t>(response.size());
                    break;
                case ScriptedSuplFault::kGarbageResponse:
                    // Starts at 2 to keep the true length, so the SET gets the whole frame and
                    // meets the damage when decoding. The pattern takes the low byte of the
                    // result: index 2 gives 255 - 74 = 181, index 7 wraps round to 0xFC.
                    for (size_t i = 2; i < response.size(); ++i) {
                        response[i] = static_cast<uint8_t>(0xFF - i * 37);
                    }
                    break;
                case ScriptedSuplFault::kLengthMismatch:
                    // The frame claims four bytes more than are sent, say 44 for 40, so a reader
                    // that trusts the length waits for data that does not come.
                    response[1] = static_cast<uint8_t>(response[1] + 4);
                    break;
                case ScriptedSuplFault::kLengthShort:
                    // The opposite case: 36 claimed for 40 sent, which leaves four bytes behind
                    // the end of the frame.
                    response[1] = static_cast<uint8_t>(response[1] - 4);
                    break;
                default:
                    break;
            }
            if (!s.Send(response, "SUPL RESPONSE")) {
                return "cannot send SUPL RESPONSE";
            }
            if (fault_ == ScriptedSuplFault::kTruncatedResponse ||
                fault_ == ScriptedSuplFault::kGarbageResponse ||
                fault_ == ScriptedSuplFault::kLengthMismatch ||
                fault_ == ScriptedSuplFault::kLengthShort || posMethod >= 0) {
                // After a spoiled response or a forced method the SET is expected to give up. The
                // empty result means that its way of ending is no error here; a test reads it from
                // Pdus() and SetEndStatus(). kBadRrlp is not among these faults because it takes
                // effect later, in RrlpExchange.
                s.DrainToEnd();
                return "";
            }
            return Positioning(s);
        }();
    }
    if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    SSL_CTX_free(ctx);
    // SSL_set_fd leaves the descriptor with its caller, so SSL_free has not closed it. Finish
    // comes after all this, so the connection is gone by the time the test sees the exchange done.
    close(fd);
    Finish(error);
}

std::string ScriptedSuplServer::Positioning(ScriptedSuplSession& s) {
    const std::string error = RrlpExchange(s);
    if (!error.empty()) {
        return error;
    }
    // Here the server ends the session. The message is filled with nothing, so the END carries
    // neither a status nor a position.
    const std::vector<uint8_t> end = s.Reply(UlpMessage_PR_msSUPLEND, [](UlpMessage_t&) {});
    if (!s.Send(end, "SUPL END")) {
        return "cannot send SUPL END";
    }
    return "";
}

std::string ScriptedSuplServer::ReadToEnd(ScriptedSuplSession& s) {
    // PDUs other than SUPL END are passed over, though Receive has recorded them. Unlike
    // DrainToEnd this makes it an error if the connection closes or a PDU fails to decode before
    // the END.
    while (s.Receive()) {
        if (s.Is(UlpMessage_PR_msSUPLEND)) {
            return "";
        }
    }
    return "no SUPL END from the SET";
}

std::string ScriptedSuplServer::Triggered(ScriptedSuplSession& s) {
    if (!s.Receive() || !s.Is(UlpMessage_PR_msSUPLTRIGGEREDSTART)) {
        return "no SUPL TRIGGERED START";
    }
    // One copy serves the rest of the session, so the trigger, the area and the report agree even
    // if the test changes the options meanwhile.
    const ScriptedSuplOptions options = Options();
    const std::vector<uint8_t> response =
        s.Reply(UlpMessage_PR_msSUPLTRIGGEREDRESPONSE, [&options](UlpMessage_t& m) {
            Ver2_SUPLTRIGGEREDRESPONSE_t& r = m.choice.msSUPLTRIGGEREDRESPONSE;
            r.posMethod = options.setAssisted ? PosMethod_agpsSETassisted : PosMethod_agpsSETbased;
            r.triggerParams = NewTriggerParams(options.trigger, options.area);
        });
    if (!s.Send(response, "SUPL TRIGGERED RESPONSE")) {
        return "cannot send SUPL TRIGGERED RESPONSE";
    }
    // With a cell as the area no positioning follows: the SET is left to end the session by
    // itself.
    if (options.trigger == ScriptedSuplTrigger::kAreaGsmCell) {
        return ReadToEnd(s);
    }
    const std::string error = RrlpExchange(s);
    if (!error.empty()) {
        return error;
    }
    // Runs on the server's thread with the mutex free, so the callback may use the server's own
    // accessors. The report waits until it returns.
    if (options.beforeReport) {
        options.beforeReport();
    }
    // Without reportPosition the report goes out with no data list. The SET then closes the
    // session, where in Positioning the server does.
    const std::vector<uint8_t> report = s.Reply(UlpMessage_PR_msSUPLREPORT, [&options](UlpMessage_t& m) {
        if (options.reportPosition) {
            m.choice.msSUPLREPORT.reportDataList =
                NewReportedPosition(options.reportLatitudeDeg, options.reportLongitudeDeg);
        }
    });
    if (!s.Send(report, "SUPL REPORT")) {
        return "cannot send SUPL REPORT";
    }
    return ReadToEnd(s);
}

std::string ScriptedSuplServer::RrlpExchange(ScriptedSuplSession& s) {
    if (!s.Receive() || !s.Is(UlpMessage_PR_msSUPLPOSINIT)) {
        return "no SUPL POS INIT";
    }
    // Set for network-initiated sessions alone. The code is optional in the message, so its
    // presence and its size of 8 are checked before the bytes are compared; a mismatch is recorded
    // for VerMatched and the exchange goes on.
    if (!expectedVer_.empty()) {
        const Ver_t* ver = s.last->message.choice.msSUPLPOSINIT.ver;
        std::lock_guard<std::mutex> lock(mutex_);
        verMatched_ =
            ver != nullptr && ver->size == 8 && memcmp(ver->buf, expectedVer_.data(), 8) == 0;
    }
    const ScriptedSuplOptions options = Options();
    // Asked for at this point, not when the server is built, so a provider can give a reference
    // time that fits the moment of the request.
    const ScriptedSuplAssistance assistance = provider_();
    std::string why;
    std::string xer;
    if (options.rrlpCapabilityFirst) {
        const std::string error = RrlpRoundTrip(s, EncodeRrlpCapabilityRequest(&why), &xer);
        if (!error.empty()) {
            return error + why;
        }
        // The lock lasts to the end of this block and is released before the next round trip,
        // which locks the mutex itself to record its PDUs.
        std::lock_guard<std::mutex> lock(mutex_);
        rrlpAnswers_.push_back(xer);
    }
    if (options.rrlpAssistanceFirst) {
        const std::string error = RrlpRoundTrip(
            s, EncodeRrlpAssistanceData(assistance, options.rrlpMoreOnTheWay, &why), &xer);
        if (!error.empty()) {
            return error + why;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        rrlpAnswers_.push_back(xer);
    }
    // When the assistance went ahead on its own, the request is built without it, so it is sent
    // once in either order.
    std::vector<uint8_t> rrlp = EncodeRrlpAssistance(assistance, options.setAssisted, &why,
                                                     !options.rrlpAssistanceFirst);
    if (fault_ == ScriptedSuplFault::kBadRrlp && !rrlp.empty()) {
        // The size stays as it was, so the SUPL POS around it is well formed and the fault lies in
        // the RRLP alone.
        rrlp.assign(rrlp.size(), 0xFF);
    }
    const std::string error = RrlpRoundTrip(s, rrlp, &xer);
    if (!error.empty()) {
        return error + why;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The answer to the position request is kept here, while answers to the capability request and
    // to the separate assistance go to rrlpAnswers_.
    rrlpResponse_ = xer;
    return "";
}

std::string ScriptedSuplServer::RrlpRoundTrip(ScriptedSuplSession& s,
                                              const std::vector<uint8_t>& rrlp, std::string* xer) {
    if (rrlp.empty()) {
        // Ends in a colon because RrlpExchange appends the encoder's reason to it.
        return "cannot encode the RRLP PDU: ";
    }
    const std::vector<uint8_t> pos = s.Reply(UlpMessage_PR_msSUPLPOS, [&](UlpMessage_t& m) {
        m.choice.msSUPLPOS.posPayLoad.present = PosPayLoad_PR_rrlpPayload;
        OCTET_STRING_fromBuf(&m.choice.msSUPLPOS.posPayLoad.choice.rrlpPayload,
                             reinterpret_cast<const char*>(rrlp.data()),
                             static_cast<int>(rrlp.size()));
    });
    if (!s.Send(pos, "SUPL POS")) {
        return "cannot send SUPL POS";
    }
    if (!s.Receive() || !s.Is(UlpMessage_PR_msSUPLPOS)) {
        return "no SUPL POS from the SET";
    }
    // Points into the session's last PDU and holds until the next Receive; the payload is decoded
    // before then.
    const PosPayLoad_t& payload = s.last->message.choice.msSUPLPOS.posPayLoad;
    if (payload.present != PosPayLoad_PR_rrlpPayload) {
        return "the SET's SUPL POS carries no RRLP";
    }
    PDU_t* answer = nullptr;
    const asn_dec_rval_t r =
        uper_decode_complete(nullptr, &asn_DEF_PDU, reinterpret_cast<void**>(&answer),
                             payload.choice.rrlpPayload.buf, payload.choice.rrlpPayload.size);
    // RrlpExchange passes the same string to each round trip and XerAppend only adds to it, so the
    // previous answer has to go first.
    xer->clear();
    if (r.code == RC_OK) {
        xer_encode(&asn_DEF_PDU, answer, XER_F_CANONICAL, XerAppend, xer);
    }
    // Freed before the result is judged, because a failed decode can leave a partly filled
    // structure behind.
    ASN_STRUCT_FREE(asn_DEF_PDU, answer);
    if (r.code != RC_OK) {
        return "the SET's RRLP does not decode";
    }
    return "";
}

}  // namespace testsupport
