#pragma once

// Conversions between the SUPL client's plain records and ULP structures.

#include <cstdint>

#include "supl/asn/RrlpMessages.h"
#include "supl/asn/UlpMessages.h"
#include "supl/engine/LxSuplRecords.h"

namespace velmora {

class LxSuplConv {
  public:
    // GAD horizontal uncertainty code of an accuracy in metres, 0..127.
    static int HorizontalAccuracyCode(int32_t metres);

    // False (and logged) for a kind the SETId cannot carry.
    static bool ToUlpSetId(const LxSuplSetId& record, ulp::SETId& out);
    // True when the record names a SET: any kind but an all-zero kind 0.
    static bool IsSetIdKnown(const LxSuplSetId& record);
    static void ToUlpApplicationId(const LxSuplApplicationId& record, ulp::ApplicationID& out);

    // False for the kinds that never become a LocationId (logged); the cell
    // information then stays empty.
    static bool ToUlpLocationId(const LxSuplLocationId& record, ulp::LocationId& out);
    // Without E-CID the location id loses its measurement part.
    static void DropMeasurements(ulp::LocationId& id);

    static void ToUlpPosition(const LxSuplEnginePosition& record, ulp::Position& out);
    static void FromUlpPosition(const ulp::Position& position, LxSuplEnginePosition& out);

    static void ToUlpQoP(const LxSuplQoP& record, ulp::QoP& out);
    static void FromUlpQoP(const ulp::QoP& qop, LxSuplQoP& out);

    static void ToUlpCapabilities(const LxSuplCapabilities& record, int major,
                                  ulp::SETCapabilities& out);
    static void ToUlpRequestedAssist(const LxSuplRequestedAssist& record,
                                     ulp::RequestedAssistData& out);
    // The version 2 GANSS request of the record, when it has one.
    static void ToUlpGanssRequest(const LxSuplRequestedAssist& record,
                                  ulp::RequestedAssistData& data);
    static void FromUlpRequestedAssist(const ulp::RequestedAssistData& data,
                                       LxSuplRequestedAssist& out);
    // At least one of the nine request flags is set.
    static bool AnyRequested(const ulp::RequestedAssistData& data);

    // Resolves a received posMethod against the SET's capabilities; false when
    // the SET lacks what the method needs.
    static bool ResolvePosMethod(ulp::PosMethod method, const ulp::SETCapabilities& caps,
                                 ulp::PosMethod& resolved);

    static void ToNotification(const ulp::Notification& in, LxSuplNotification& out);

    // GLONASS assistance; other almanac, clock or orbit forms are refused (false, logged).
    static bool ToGlonassAlmanac(const rrlp::GANSSAlmanacElement& in, LxSuplGlonassAlmanac& out);
    static void ToGlonassUtcModel(const rrlp::GANSSAddUTCModel& in, LxSuplGlonassUtcModel& out);
    static bool ToGlonassNavModel(const rrlp::GANSSSatelliteElement& in,
                                  LxSuplGlonassNavModel& out);
};

}  // namespace velmora
