/*
 * Translates between the flat, fixed-size records the engine exchanges and the ULP and RRLP
 * message types. A presence flag or bit in a record becomes a filled or empty optional in the
 * message, and the reverse. On the way out, many counts and values are capped or masked to fit
 * their fields, so that the message can be encoded. No state is kept between calls, but one order
 * matters: ToUlpRequestedAssist starts its output afresh, and ToUlpGanssRequest adds to it, so it
 * must run second.
 */
#include "supl/engine/LxSuplConv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "supl/engine/LxSuplHal.h"
#include "supl/engine/LxSuplLog.h"

namespace velmora {

using namespace ulp;

// Turns metres into the uncertainty code K of the formula r = 10 * (1.1^K - 1), solved for K and
// rounded to the nearest code. For 100 metres, ln(11) / ln(1.1) is 25.16, plus 0.5 gives 25.66,
// and the cast leaves 25. Zero and negative distances give 0.
int LxSuplConv::HorizontalAccuracyCode(int32_t metres) {
    if (metres <= 0) {
        return 0;
    }
    double code = std::log(metres / 10.0 + 1.0) / std::log(1.1) + 0.5;
    // The code has seven bits, so it saturates at 127, which is reached at about 1.7 million
    // metres. Testing the double first also keeps the cast in range.
    if (code >= 127.0) {
        return 127;
    }
    return static_cast<int>(code);
}

// Kind 0 doubles as the state of a cleared record, so it counts as known only if one of its eight
// number octets is non-zero. Other kinds are taken as known without a look at their bytes.
bool LxSuplConv::IsSetIdKnown(const LxSuplSetId& record) {
    if (record.kind != 0) {
        return true;
    }
    for (size_t i = 0; i < 8; ++i) {
        if (record.bytes[i] != 0) {
            return true;
        }
    }
    return false;
}

// Stops at max, because a text that fills its fixed array has no terminator; strlen could read
// past the end.
static size_t boundedLength(const uint8_t* text, size_t max) {
    size_t n = 0;
    while (n < max && text[n] != 0) {
        ++n;
    }
    return n;
}

// The output is cleared before the kind is looked at, so after a false return it holds a default
// id and not the caller's earlier value.
bool LxSuplConv::ToUlpSetId(const LxSuplSetId& record, SETId& out) {
    out = SETId{};
    switch (record.kind) {
        case 0:
            // Kind 0 holds the number already packed, eight octets in the message's own layout,
            // and is copied as it stands. Kind 1 holds text digits that still have to be packed.
            out.kind = SETId::Kind::msisdn;
            std::memcpy(out.msisdn.data(), record.bytes, 8);
            return true;
        case 1: {
            out.kind = SETId::Kind::msisdn;
            // Unused half octets must read 0xF as filler, so the array starts full of them and
            // digits overwrite one half each. At most 16 digits are taken, which is just what
            // eight octets hold.
            out.msisdn.fill(0xFF);
            size_t digits = boundedLength(record.bytes, 16);
            for (size_t i = 0; i < digits; ++i) {
                // The first digit of a pair goes to the low half, the second to the high half:
                // "12345" becomes 21 43 F5 and then FF to the end. The mask keeps a character that
                // is not a digit from spilling into the neighbouring half.
                uint8_t d = static_cast<uint8_t>(record.bytes[i] - '0') & 0x0F;
                uint8_t& octet = out.msisdn[i / 2];
                octet = (i % 2 == 0) ? static_cast<uint8_t>((octet & 0xF0) | d)
                                     : static_cast<uint8_t>((octet & 0x0F) | (d << 4));
            }
            return true;
        }
        case 4:
            out.kind = SETId::Kind::imsi;
            std::memcpy(out.imsi.data(), record.bytes, 8);
            return true;
        case 5:
            out.kind = SETId::Kind::iPAddress;
            out.iPAddress.kind = IPAddress::Kind::ipv4Address;
            return true;
        case 7: {
            out.kind = SETId::Kind::nai;
            // The id is text here, taken up to its terminator or the full size of the array,
            // whichever comes first.
            size_t n = boundedLength(record.bytes, LxSuplSetId::kTextSize);
            out.nai.assign(reinterpret_cast<const char*>(record.bytes), n);
            return true;
        }
        default:
            LxSuplLog::Log(3, kSuplZoneSession, "ERROR: Unknown or unsupported SET ID type (%d)",
                           static_cast<int>(record.kind));
            return false;
    }
}

// The three texts are cut at 24, 32 and 8 characters if no terminator comes earlier.
void LxSuplConv::ToUlpApplicationId(const LxSuplApplicationId& record, ApplicationID& out) {
    auto text = [](const char* s, size_t max) {
        return std::string(s, boundedLength(reinterpret_cast<const uint8_t*>(s), max));
    };
    out.appProvider = text(record.appProvider, 24);
    out.appName = text(record.appName, 32);
    if (record.appVersion[0] != '\0') {
        out.appVersion = text(record.appVersion, 8);
    } else {
        // An empty version means the field is left out, not sent empty. The reset is needed
        // because this method does not clear its output at the start.
        out.appVersion.reset();
    }
}

// Mode 2 selects TDD and any other value falls to FDD. In FDD the downlink channel is always
// given, and the uplink one only if the record flags it.
static FrequencyInfo toFrequencyInfo(const LxSuplFrequencyInfo& f) {
    FrequencyInfo info;
    if (f.mode == 2) {
        info.kind = FrequencyInfo::Kind::tdd;
        info.tdd.uarfcnNt = f.uarfcnNt;
    } else {
        info.kind = FrequencyInfo::Kind::fdd;
        if (f.uarfcnULPresent) {
            info.fdd.uarfcnUL = f.uarfcnUL;
        }
        info.fdd.uarfcnDL = f.uarfcnDL;
    }
    return info;
}

// The MCCs whose networks use three-digit MNCs.
static bool hasThreeDigitMnc(unsigned mcc) {
    static const unsigned kMccs[] = {200, 302, 310, 338, 342, 344, 346, 348, 350, 356,
                                     358, 360, 364, 365, 366, 376, 405, 467, 722, 732};
    for (unsigned m : kMccs) {
        if (m == mcc) {
            return true;
        }
    }
    return false;
}

// Fills from the last place backwards, so leading zeros are kept: value 7 with count 2 gives 0, 7.
// Digits that do not fit are lost at the front: 1234 with count 3 gives 2, 3, 4.
static std::vector<int> digits(unsigned value, int count) {
    std::vector<int> out(static_cast<size_t>(count));
    for (int i = count - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<int>(value % 10);
        value /= 10;
    }
    return out;
}

// The MNC needs its length as well as its value, and only the MCC tells it: MNC 26 becomes 0, 2, 6
// under MCC 310 but 2, 6 under MCC 262. Without an MCC, two digits are used.
static CellGlobalIdEUTRA toCellGlobalId(bool mccPresent, unsigned mcc, unsigned mnc,
                                        uint32_t cellIdentity) {
    CellGlobalIdEUTRA id;
    if (mccPresent) {
        id.plmnIdentity.mcc = digits(mcc, 3);
        id.plmnIdentity.mnc = digits(mnc, hasThreeDigitMnc(mcc) ? 3 : 2);
    } else {
        id.plmnIdentity.mnc = digits(mnc, 2);
    }
    // The identity has 28 bits; the upper four bits of the 32-bit record field are dropped.
    id.cellIdentity = BitString::fromValue(cellIdentity & 0x0FFFFFFFu, 28);
    return id;
}

// On false, the output already has its status set but holds a default cell, so the caller must not
// send it. Optional parts of the record are copied only where their flag is set.
bool LxSuplConv::ToUlpLocationId(const LxSuplLocationId& record, LocationId& out) {
    out = LocationId{};
    // 0 and 2 have meanings of their own; every other status value is sent as current.
    out.status = record.status == 0   ? Status::stale
                 : record.status == 2 ? Status::unknown
                                      : Status::current;
    CellInfo& cell = out.cellInfo;
    switch (record.kind) {
        case LXSUPL_CELL_INFO_GSM: {
            const LxSuplGsmCell& g = record.gsm;
            cell.kind = CellInfo::Kind::gsmCell;
            cell.gsmCell.refMCC = g.mcc;
            cell.gsmCell.refMNC = g.mnc;
            cell.gsmCell.refLAC = g.lac;
            cell.gsmCell.refCI = g.ci;
            // An empty list is left out altogether. The limit of 15 in the loop holds even if the
            // record's count is larger, so the copy does not run on with the count.
            if (g.nmrPresent && g.nmrCount != 0) {
                std::vector<NMRelement> list;
                for (size_t i = 0; i < g.nmrCount && i < 15; ++i) {
                    list.push_back({g.nmr[i].aRFCN, g.nmr[i].bSIC, g.nmr[i].rxLev});
                }
                cell.gsmCell.nmr = std::move(list);
            }
            if (g.taPresent) {
                cell.gsmCell.ta = g.ta;
            }
            return true;
        }
        case LXSUPL_CELL_INFO_WCDMA: {
            const LxSuplWcdmaCell& w = record.wcdma;
            cell.kind = CellInfo::Kind::wcdmaCell;
            WcdmaCellInformation& c = cell.wcdmaCell;
            c.refMCC = w.mcc;
            c.refMNC = w.mnc;
            c.refUC = w.uc;
            if (w.frequencyInfoPresent) {
                c.frequencyInfo = toFrequencyInfo(w.frequencyInfo);
            }
            if (w.primaryScramblingCodePresent) {
                c.primaryScramblingCode = w.primaryScramblingCode;
            }
            if (w.measuredResultsPresent) {
                std::vector<MeasuredResults> list;
                // Both nested loops trust the record's counts only up to a limit: 8 frequencies,
                // and 32 cells in each.
                for (size_t i = 0; i < w.measuredResultsCount && i < 8; ++i) {
                    const auto& m = w.measured[i];
                    MeasuredResults r;
                    if (m.frequencyInfoPresent) {
                        r.frequencyInfo = toFrequencyInfo(m.frequencyInfo);
                    }
                    if (m.utraCarrierRSSIPresent) {
                        r.utraCarrierRSSI = m.utraCarrierRSSI;
                    }
                    // Without cells the inner list stays absent, while the frequency and RSSI of
                    // the entry are still reported.
                    if (m.cellCount != 0) {
                        std::vector<CellMeasuredResults> cells;
                        for (size_t k = 0; k < m.cellCount && k < 32; ++k) {
                            const auto& mc = m.cells[k];
                            CellMeasuredResults cr;
                            if (mc.cellIdentityPresent) {
                                cr.cellIdentity = mc.cellIdentity;
                            }
                            // TDD cells share the FDD fields of the record: primaryScramblingCode
                            // then carries the cell parameters id, and cpichRSCP carries the
                            // primary CCPCH RSCP. The FDD branch does not set the kind and so
                            // relies on its default.
                            if (mc.tdd) {
                                cr.kind = CellMeasuredResults::Kind::tdd;
                                cr.tdd.cellParametersID = mc.primaryScramblingCode;
                                if (mc.proposedTGSNPresent) {
                                    cr.tdd.proposedTGSN = mc.proposedTGSN;
                                }
                                if (mc.rscpPresent) {
                                    cr.tdd.primaryCCPCHRSCP = mc.cpichRSCP;
                                }
                                if (mc.pathlossPresent) {
                                    cr.tdd.pathloss = mc.pathloss;
                                }
                                if (mc.timeslotISCPCount > 0) {
                                    // Capped before it is used as an end pointer, so a larger
                                    // count cannot take the copy past 14 timeslots.
                                    const size_t n = std::min<size_t>(mc.timeslotISCPCount, 14);
                                    cr.tdd.timeslotISCPList =
                                        std::vector<int>(mc.timeslotISCP, mc.timeslotISCP + n);
                                }
                            } else {
                                cr.fdd.primaryScramblingCode = mc.primaryScramblingCode;
                                if (mc.ecN0Present) {
                                    cr.fdd.cpichEcN0 = mc.cpichEcN0;
                                }
                                if (mc.rscpPresent) {
                                    cr.fdd.cpichRSCP = mc.cpichRSCP;
                                }
                                if (mc.pathlossPresent) {
                                    cr.fdd.pathloss = mc.pathloss;
                                }
                            }
                            cells.push_back(cr);
                        }
                        r.cellMeasuredResultsList = std::move(cells);
                    }
                    list.push_back(std::move(r));
                }
                c.measuredResultsList = std::move(list);
            }
            return true;
        }
        case LXSUPL_CELL_INFO_CDMA: {
            const LxSuplCdmaCell& d = record.cdma;
            cell.kind = CellInfo::Kind::cdmaCell;
            // Values are assigned by position, so they must follow the member order of the message
            // type; note that the NID comes before the SID.
            cell.cdmaCell = {d.refNID,     d.refSID,   d.refBASEID,     d.refBASELAT,
                             d.reBASELONG, d.refREFPN, d.refWeekNumber, d.refSeconds};
            return true;
        }
        case LXSUPL_CELL_INFO_LTE: {
            const LxSuplLteCell& l = record.lte;
            // LTE and WLAN cells travel inside the version 2 extension of the cell info, so two
            // kinds must be set: the outer one for the extension and the inner one for the cell.
            cell.kind = CellInfo::Kind::ver2CellInfoExtension;
            cell.ver2CellInfoExtension.kind = Ver2CellInfoExtension::Kind::lteCell;
            LteCellInformation& c = cell.ver2CellInfoExtension.lteCell;
            c.cellGlobalIdEUTRA = toCellGlobalId(l.mccPresent, l.mcc, l.mnc, l.cellIdentity);
            c.physCellId = l.physCellId;
            c.trackingAreaCode = BitString::fromValue(l.trackingAreaCode, 16);
            if (l.rsrpPresent) {
                c.rsrpResult = l.rsrpResult;
            }
            if (l.rsrqPresent) {
                c.rsrqResult = l.rsrqResult;
            }
            if (l.taPresent) {
                c.ta = l.ta;
            }
            if (l.neighboursPresent) {
                std::vector<MeasResultEUTRA> list;
                for (const auto& n : l.neighbours) {
                    // No count is stored for the neighbours. The first entry with neither cell id,
                    // RSRP nor RSRQ marks the end, so entries behind such a gap are not sent.
                    if (!n.cgiPresent && !n.rsrpPresent && !n.rsrqPresent) {
                        break;
                    }
                    MeasResultEUTRA m;
                    m.physCellId = n.physCellId;
                    if (n.cgiPresent) {
                        MeasResultEUTRACgiInfo cgi;
                        cgi.cellGlobalId =
                            toCellGlobalId(n.mccPresent, n.mcc, n.mnc, n.cellIdentity);
                        cgi.trackingAreaCode = BitString::fromValue(n.trackingAreaCode, 16);
                        m.cgiInfo = cgi;
                    }
                    if (n.rsrpPresent) {
                        m.measResult.rsrpResult = n.rsrpResult;
                    }
                    if (n.rsrqPresent) {
                        m.measResult.rsrqResult = n.rsrqResult;
                    }
                    list.push_back(std::move(m));
                }
                // If the very first entry was blank, the list is left out instead of being sent
                // empty.
                if (!list.empty()) {
                    c.measResultListEUTRA = std::move(list);
                }
            }
            return true;
        }
        case LXSUPL_CELL_INFO_WLAN: {
            const LxSuplWlanAp& w = record.wlan;
            cell.kind = CellInfo::Kind::ver2CellInfoExtension;
            cell.ver2CellInfoExtension.kind = Ver2CellInfoExtension::Kind::wlanAP;
            WlanAPInformation& c = cell.ver2CellInfoExtension.wlanAP;
            // The address is a bit string of 48 bits, made of the six octets in their stored
            // order.
            c.apMACAddress =
                BitString::fromBytes(std::vector<uint8_t>(w.apMACAddress, w.apMACAddress + 6), 48);
            // Fills the optional only if the flag is set. The output was cleared at the start of
            // the method, so a skipped value stays absent.
            auto copy = [](uint8_t present, int value, std::optional<int>& out) {
                if (present) {
                    out = value;
                }
            };
            copy(w.apTransmitPowerPresent, w.apTransmitPower, c.apTransmitPower);
            copy(w.apAntennaGainPresent, w.apAntennaGain, c.apAntennaGain);
            copy(w.apSignaltoNoisePresent, w.apSignaltoNoise, c.apSignaltoNoise);
            if (w.apDeviceTypePresent) {
                // The record's number is taken over as the enumerator, so both must use the same
                // numbering. The same holds for the RTD units and the location encoding below.
                c.apDeviceType = static_cast<WlanDeviceType>(w.apDeviceType);
            }
            copy(w.apSignalStrengthPresent, w.apSignalStrength, c.apSignalStrength);
            copy(w.apChannelFrequencyPresent, w.apChannelFrequency, c.apChannelFrequency);
            if (w.apRoundTripDelayPresent) {
                RTD rtd;
                rtd.rTDValue = w.rTDValue;
                rtd.rTDUnits = static_cast<RTDUnits>(w.rTDUnits);
                // The accuracy is looked at only inside the round trip delay, so its flag has no
                // effect without the delay itself.
                if (w.rTDAccuracyPresent) {
                    rtd.rTDAccuracy = w.rTDAccuracy;
                }
                c.apRoundTripDelay = rtd;
            }
            copy(w.setTransmitPowerPresent, w.setTransmitPower, c.setTransmitPower);
            copy(w.setAntennaGainPresent, w.setAntennaGain, c.setAntennaGain);
            copy(w.setSignaltoNoisePresent, w.setSignaltoNoise, c.setSignaltoNoise);
            copy(w.setSignalStrengthPresent, w.setSignalStrength, c.setSignalStrength);
            if (w.apReportedLocationPresent) {
                ReportedLocation location;
                location.locationEncodingDescriptor =
                    static_cast<LocationEncodingDescriptor>(w.locationEncodingDescriptor);
                if (w.locationAccuracyPresent) {
                    location.locationData.locationAccuracy = w.locationAccuracy;
                }
                // The stored length is limited to the size of the array before it becomes an end
                // pointer.
                const size_t length = std::min<size_t>(w.locationValueLength, sizeof(w.locationValue));
                location.locationData.locationValue.assign(w.locationValue, w.locationValue + length);
                c.apReportedLocation = std::move(location);
            }
            return true;
        }
        // These three kinds are known but have no conversion, so they are logged apart from the
        // unknown ones. Both cases give false.
        case LXSUPL_CELL_INFO_HRPD:
            LxSuplLog::Log(1, kSuplZoneSession, "Unsupported hrpdCell Cell Info type\n");
            return false;
        case LXSUPL_CELL_INFO_UMB:
            LxSuplLog::Log(1, kSuplZoneSession, "Unsupported umbCell Cell Info type\n");
            return false;
        case LXSUPL_CELL_INFO_WIMAX:
            LxSuplLog::Log(1, kSuplZoneSession, "Unsupported wimaxBS Cell Info type\n");
            return false;
        default:
            LxSuplLog::Log(1, kSuplZoneSession, "Unknown Cell Info type");
            return false;
    }
}

// Strips the neighbour measurements of a converted id and leaves the serving cell's identity in
// place. Only GSM and WCDMA are handled; other kinds, LTE neighbours included, stay as they are.
void LxSuplConv::DropMeasurements(LocationId& id) {
    if (id.cellInfo.kind == CellInfo::Kind::gsmCell) {
        id.cellInfo.gsmCell.nmr.reset();
    } else if (id.cellInfo.kind == CellInfo::Kind::wcdmaCell) {
        id.cellInfo.wcdmaCell.measuredResultsList.reset();
    }
}

// Counterpart of FromUlpPosition. Uncertainty, confidence and altitude each appear in the message
// only if their bit is set in the record's flags.
void LxSuplConv::ToUlpPosition(const LxSuplEnginePosition& record, Position& out) {
    out = Position{};
    out.timestamp = std::string(
        record.utcTime,
        boundedLength(reinterpret_cast<const uint8_t*>(record.utcTime), sizeof(record.utcTime)));
    const LxSuplPosition& p = record.position;
    PositionEstimate& e = out.positionEstimate;
    // Latitude is sent as a sign and a magnitude of 2^23 steps for 90 degrees, so the scaling
    // works on the absolute value. For -45 that gives south and 4194304.5, which the cast cuts to
    // 4194304.
    e.latitudeSign = p.latitude < 0 ? LatitudeSign::south : LatitudeSign::north;
    // Within half a step of a pole or of 180 degrees east the rounding would
    // pass the field's range, and the PDU would not encode.
    const double latitude = std::fabs(p.latitude) * 8388608.0 / 90.0 + 0.5;
    const double longitude = p.longitude * 16777216.0 / 360.0 + 0.5;
    // At exactly 90 degrees the sum is 8388608.5, one step beyond the field, and is held at
    // 8388607.
    e.latitude = static_cast<int>(std::min(latitude, 8388607.0));
    e.longitude = static_cast<int>(std::clamp(longitude, -8388608.0, 8388607.0));
    if (p.flags & LxSuplPosition::kUncertainty) {
        e.uncertainty = PositionEstimateUncertainty{p.uncertaintySemiMajor, p.uncertaintySemiMinor,
                                                    p.orientationMajorAxis};
    }
    if (p.flags & LxSuplPosition::kConfidence) {
        e.confidence = p.confidence;
    }
    if (p.flags & LxSuplPosition::kAltitude) {
        AltitudeInfo a;
        // Altitude too is split into direction and magnitude: -12 becomes depth and 12. It is
        // widened to int before abs, since the magnitude of the lowest 16-bit value would not fit
        // in 16 bits.
        a.altitudeDirection = p.altitude < 0 ? AltitudeDirection::depth : AltitudeDirection::height;
        a.altitude = std::abs(static_cast<int>(p.altitude));
        a.altUncertainty = p.uncertaintyAltitude;
        e.altitudeInfo = a;
    }
}

// The output is cleared first, so the flags start at zero and each optional part found in the
// message adds its own bit.
void LxSuplConv::FromUlpPosition(const Position& position, LxSuplEnginePosition& out) {
    out = LxSuplEnginePosition{};
    // Cuts a time text that is too long and still terminates it.
    std::snprintf(out.utcTime, sizeof(out.utcTime), "%s", position.timestamp.c_str());
    const PositionEstimate& e = position.positionEstimate;
    LxSuplPosition& p = out.position;
    // Undoes the scaling of ToUlpPosition: 4194304 steps are 45 degrees, and south makes it -45.
    // Longitude carries its own sign and needs no such step.
    p.latitude = e.latitude * 90.0 / 8388608.0;
    if (e.latitudeSign == LatitudeSign::south) {
        p.latitude = -p.latitude;
    }
    p.longitude = e.longitude * 360.0 / 16777216.0;
    if (e.uncertainty) {
        p.flags |= LxSuplPosition::kUncertainty;
        p.uncertaintySemiMajor = static_cast<uint8_t>(e.uncertainty->uncertaintySemiMajor);
        p.uncertaintySemiMinor = static_cast<uint8_t>(e.uncertainty->uncertaintySemiMinor);
        p.orientationMajorAxis = static_cast<uint8_t>(e.uncertainty->orientationMajorAxis);
    }
    if (e.confidence) {
        p.flags |= LxSuplPosition::kConfidence;
        p.confidence = static_cast<uint8_t>(*e.confidence);
    }
    if (e.altitudeInfo) {
        p.flags |= LxSuplPosition::kAltitude;
        // Direction and magnitude are joined again into one signed value, so depth 12 becomes -12.
        int alt = e.altitudeInfo->altitude;
        p.altitude = static_cast<int16_t>(
            e.altitudeInfo->altitudeDirection == AltitudeDirection::depth ? -alt : alt);
        p.uncertaintyAltitude = static_cast<uint8_t>(e.altitudeInfo->altUncertainty);
        p.altitudeFlags = 1;
    }
}

// Horizontal accuracy is always sent; the other three are sent only if flagged, so that a stored
// zero is not taken for a requested zero.
void LxSuplConv::ToUlpQoP(const LxSuplQoP& record, QoP& out) {
    out = QoP{};
    out.horacc = record.horacc;
    if (record.veraccPresent) {
        out.veracc = record.veracc;
    }
    if (record.maxLocAgePresent) {
        out.maxLocAge = record.maxLocAge;
    }
    if (record.delayPresent) {
        out.delay = record.delay;
    }
}

// An absent value is stored as 0 with its flag at 0. Readers must look at the flag, since 0 may
// also be a real value.
void LxSuplConv::FromUlpQoP(const QoP& qop, LxSuplQoP& out) {
    out = LxSuplQoP{};
    out.horacc = qop.horacc;
    out.veraccPresent = qop.veracc.has_value();
    out.veracc = qop.veracc.value_or(0);
    out.maxLocAgePresent = qop.maxLocAge.has_value();
    out.maxLocAge = qop.maxLocAge.value_or(0);
    out.delayPresent = qop.delay.has_value();
    out.delay = qop.delay.value_or(0);
}

// The positioning technologies and the preferred method come from the record, while the protocol
// and service parts are fixed here. The major version decides whether the version 2 extensions are
// added.
void LxSuplConv::ToUlpCapabilities(const LxSuplCapabilities& r, int major, SETCapabilities& out) {
    out = SETCapabilities{};
    PosTechnology& t = out.posTechnology;
    t.agpsSETassisted = r.agpsSETassisted != 0;
    t.agpsSETBased = r.agpsSETBased != 0;
    t.autonomousGPS = r.autonomousGPS != 0;
    t.aflt = r.aFLT != 0;
    t.ecid = r.eCID != 0;
    t.eotd = r.eOTD != 0;
    t.otdoa = r.oTDOA != 0;
    // 0 and 1 name a preference; any other number is sent as none.
    out.prefMethod = r.prefMethod == 0   ? PrefMethod::agpsSETassistedPreferred
                     : r.prefMethod == 1 ? PrefMethod::agpsSETBasedPreferred
                                         : PrefMethod::noPreference;
    // The client speaks RRLP only, whatever the record says.
    out.posProtocol.tia801 = false;
    out.posProtocol.rrlp = true;
    out.posProtocol.rrc = false;
    // Below version 2 the base fields are the complete answer, and both extensions stay absent.
    if (major < 2) {
        return;
    }
    Ver2PosProtocolExtension ext;
    ext.lpp = false;
    PosProtocolVersion3GPP rrlpVersion;
    // Declares RRLP as version 8.3.0, in three separate fields.
    rrlpVersion.majorVersionField = 8;
    rrlpVersion.technicalVersionField = 3;
    rrlpVersion.editorialVersionField = 0;
    ext.posProtocolVersionRRLP = rrlpVersion;
    out.posProtocol.ver2PosProtocolExtension = ext;

    ServiceCapabilities service;
    service.servicesSupported.periodicTrigger = false;
    service.servicesSupported.areaEventTrigger = true;
    EventTriggerCapabilities events;
    events.geoAreaShapesSupported.ellipticalArea = true;
    events.geoAreaShapesSupported.polygonArea = false;
    events.maxNumGeoAreaSupported = 32;
    events.maxAreaIdListSupported = 32;
    events.maxAreaIdSupportedPerList = 256;
    service.eventTriggerCapabilities = events;
    service.sessionCapabilities.maxNumberTotalSessions = 32;
    service.sessionCapabilities.maxNumberPeriodicSessions = 32;
    service.sessionCapabilities.maxNumberTriggeredSessions = 32;
    Ver2SETCapabilitiesExtension capsExt;
    capsExt.serviceCapabilities = service;
    out.ver2SETCapabilitiesExtension = capsExt;
}

// Clears the output, which also removes a GANSS extension added earlier. Call it before
// ToUlpGanssRequest.
void LxSuplConv::ToUlpRequestedAssist(const LxSuplRequestedAssist& r, RequestedAssistData& out) {
    out = RequestedAssistData{};
    out.almanacRequested = r.almanacRequested != 0;
    out.utcModelRequested = r.utcModelRequested != 0;
    out.ionosphericModelRequested = r.ionosphericModelRequested != 0;
    out.dgpsCorrectionsRequested = r.dgpsCorrectionsRequested != 0;
    out.referenceLocationRequested = r.referenceLocationRequested != 0;
    out.referenceTimeRequested = r.referenceTimeRequested != 0;
    out.acquisitionAssistanceRequested = r.acquisitionAssistanceRequested != 0;
    out.realTimeIntegrityRequested = r.realTimeIntegrityRequested != 0;
    out.navigationModelRequested = r.navigationModelRequested != 0;
    if (r.flags & LxSuplRequestedAssist::kNavigationModelData) {
        const auto& n = r.navigationModelData;
        NavigationModel m;
        // The week is sent in ten bits and so wraps: week 2200 becomes 152. The values after it
        // are capped, not wrapped, because a wrapped one would pass for a different valid value.
        // 167 is the last hour of a week counted from 0.
        m.gpsWeek = n.gpsWeek & 0x3FF;
        m.gpsToe = n.gpsToe > 167 ? 167 : n.gpsToe;
        m.nsat = n.nSAT > 31 ? 31 : n.nSAT;
        m.toeLimit = n.toeLimit > 10 ? 10 : n.toeLimit;
        if (n.satInfoPresent) {
            std::vector<SatelliteInfoElement> sats;
            // The loop stops at 31 satellites even if the record's count is higher.
            for (size_t i = 0; i < n.satCount && i < 31; ++i) {
                sats.push_back({n.sats[i].satId, n.sats[i].iODE});
            }
            m.satInfo = std::move(sats);
        }
        out.navigationModelData = m;
    } else if (out.navigationModelRequested) {
        // When the model is requested but the record describes none already held, a default one is
        // sent, so that the data field accompanies the request.
        out.navigationModelData = NavigationModel{};
    }
}

// Adds the GANSS part to a request that ToUlpRequestedAssist has already filled. Without either
// GANSS flag the output is left untouched; otherwise its version 2 extension is replaced as a
// whole.
void LxSuplConv::ToUlpGanssRequest(const LxSuplRequestedAssist& r,
                                   RequestedAssistData& out) {
    if ((r.flags & (LxSuplRequestedAssist::kGanssCommon | LxSuplRequestedAssist::kGanssGeneric)) ==
        0) {
        return;
    }
    Ver2RequestedAssistDataExtension ext;
    if (r.flags & LxSuplRequestedAssist::kGanssCommon) {
        const auto& c = r.ganssCommon;
        GanssRequestedCommonAssistanceDataList list;
        list.ganssReferenceTime = c.ganssReferenceTime != 0;
        list.ganssIonosphericModel = c.ganssIonosphericModel != 0;
        list.ganssAdditionalIonosphericModelForDataID00 =
            c.ganssAdditionalIonosphericModelForDataID00 != 0;
        list.ganssAdditionalIonosphericModelForDataID11 =
            c.ganssAdditionalIonosphericModelForDataID11 != 0;
        list.ganssEarthOrientationParameters = c.ganssEarthOrientationParameters != 0;
        ext.ganssRequestedCommonAssistanceDataList = list;
    }
    if ((r.flags & LxSuplRequestedAssist::kGanssGeneric) && r.ganssGenericCount > 0) {
        using G = LxSuplRequestedAssist::GanssGeneric;
        std::vector<GanssReqGenericData> list;
        // The count is limited to the size of the record's array before it drives the loop.
        const int count = std::min<int>(r.ganssGenericCount, LxSuplRequestedAssist::kMaxGanss);
        for (int i = 0; i < count; ++i) {
            const G& g = r.ganssGeneric[i];
            GanssReqGenericData d;
            // Small fields are fitted in two ways in this loop: numbers with an upper limit are
            // capped, while ids and bit patterns are masked to their width.
            d.ganssId = std::min<int>(g.ganssId, 15);
            if (g.flags & G::kSbasId) {
                d.ganssSBASid = BitString::fromValue(g.ganssSBASid & 7u, 3);
            }
            d.ganssRealTimeIntegrity = g.ganssRealTimeIntegrity != 0;
            if (g.flags & G::kDifferentialCorrection) {
                d.ganssDifferentialCorrection = BitString::fromValue(g.ganssDifferentialCorrection, 8);
            }
            d.ganssAlmanac = g.ganssAlmanac != 0;
            if (g.flags & G::kNavigationModelData) {
                const auto& n = g.ganssNavigationModelData;
                GanssNavigationModelData m;
                // Twelve bits are kept, so week 5000 becomes 904. The time of ephemeris is in
                // hours again and is capped at 167.
                m.ganssWeek = n.ganssWeek & 0xFFF;
                m.ganssToe = std::min<int>(n.ganssToe, 167);
                m.tToeLimit = std::min<int>(n.tToeLimit, 15);
                if (n.satCount > 0) {
                    std::vector<SatellitesListRelatedData> sats;
                    for (int k = 0; k < std::min<int>(n.satCount, 32); ++k) {
                        // Satellite ids keep six bits and issue-of-data values ten, the widths of
                        // the fields they go into.
                        sats.push_back({n.sats[k].satId & 63, n.sats[k].iod & 1023});
                    }
                    m.satellitesListRelatedDataList = std::move(sats);
                }
                d.ganssNavigationModelData = std::move(m);
            }
            if (g.flags & G::kTimeModels) {
                d.ganssTimeModels = BitString::fromValue(g.ganssTimeModels, 16);
            }
            d.ganssReferenceMeasurementInfo = g.ganssReferenceMeasurementInfo != 0;
            if (g.flags & G::kDataBits) {
                const auto& b = g.ganssDataBits;
                GanssDataBits bits;
                bits.ganssTODmin = std::min<int>(b.ganssTODmin, 59);
                bits.reqDataBitAssistanceList.gnssSignals = BitString::fromValue(b.gnssSignals, 8);
                bits.reqDataBitAssistanceList.ganssDataBitInterval =
                    std::min<int>(b.ganssDataBitInterval, 15);
                // As with the navigation model above, a list without satellites is left out rather
                // than sent empty.
                if (b.satCount > 0) {
                    std::vector<int> sats;
                    for (int k = 0; k < std::min<int>(b.satCount, 32); ++k) {
                        sats.push_back(b.sats[k] & 63);
                    }
                    bits.reqDataBitAssistanceList.ganssDataBitSatList = std::move(sats);
                }
                d.ganssDataBits = std::move(bits);
            }
            d.ganssUTCModel = g.ganssUTCModel != 0;
            if (g.flags & G::kAdditionalDataChoices) {
                const auto& a = g.ganssAdditionalDataChoices;
                GanssAdditionalDataChoices choices;
                // Each bit of present stands for one of the four model ids, and they are
                // independent of each other. The ids are masked to the range 0 to 7.
                if (a.present & 1) choices.orbitModelID = a.orbitModelID & 7;
                if (a.present & 2) choices.clockModelID = a.clockModelID & 7;
                if (a.present & 4) choices.utcModelID = a.utcModelID & 7;
                if (a.present & 8) choices.almanacModelID = a.almanacModelID & 7;
                d.ganssAdditionalDataChoices = choices;
            }
            d.ganssAuxiliaryInformation = g.ganssAuxiliaryInformation != 0;
            if (g.flags & G::kExtendedEphemeris) {
                // The field starts at 1, so a stored 0 is raised to 1, and anything above 256 is
                // lowered to it.
                d.ganssExtendedEphemeris =
                    ExtendedEphemeris{std::clamp<int>(g.ganssExtendedEphemeris, 1, 256)};
            }
            if (g.flags & G::kExtendedEphemerisCheck) {
                const auto& e = g.ganssExtendedEphemerisCheck;
                GanssExtendedEphCheck check;
                // Begin and end are capped alike, days at 8191 (thirteen bits) and hours at 23.
                // Their order is not checked.
                check.beginTime = {std::min<int>(e.beginDay, 8191), std::min<int>(e.beginHour, 23)};
                check.endTime = {std::min<int>(e.endDay, 8191), std::min<int>(e.endHour, 23)};
                d.ganssExtendedEphemerisCheck = check;
            }
            list.push_back(std::move(d));
        }
        ext.ganssRequestedGenericAssistanceDataList = std::move(list);
    }
    out.ver2RequestedAssistDataExtension = std::move(ext);
}

// Takes back the nine request flags and the navigation model data. The GANSS extension is not
// carried over, so a request sent through both outgoing methods does not come back complete.
void LxSuplConv::FromUlpRequestedAssist(const RequestedAssistData& d, LxSuplRequestedAssist& out) {
    out = LxSuplRequestedAssist{};
    out.almanacRequested = d.almanacRequested;
    out.utcModelRequested = d.utcModelRequested;
    out.ionosphericModelRequested = d.ionosphericModelRequested;
    out.dgpsCorrectionsRequested = d.dgpsCorrectionsRequested;
    out.referenceLocationRequested = d.referenceLocationRequested;
    out.referenceTimeRequested = d.referenceTimeRequested;
    out.acquisitionAssistanceRequested = d.acquisitionAssistanceRequested;
    out.realTimeIntegrityRequested = d.realTimeIntegrityRequested;
    out.navigationModelRequested = d.navigationModelRequested;
    if (d.navigationModelData) {
        out.flags |= LxSuplRequestedAssist::kNavigationModelData;
        auto& n = out.navigationModelData;
        n.gpsWeek = static_cast<uint16_t>(d.navigationModelData->gpsWeek);
        n.gpsToe = static_cast<uint8_t>(d.navigationModelData->gpsToe);
        n.nSAT = static_cast<uint8_t>(d.navigationModelData->nsat);
        n.toeLimit = static_cast<uint8_t>(d.navigationModelData->toeLimit);
        if (d.navigationModelData->satInfo) {
            n.satInfoPresent = 1;
            for (const auto& s : *d.navigationModelData->satInfo) {
                // satCount is both the write index and the final count; it starts at 0 from the
                // clearing above and stops at 31. It is kept apart from nSAT, which is copied from
                // the message as given.
                if (n.satCount >= 31) {
                    break;
                }
                n.sats[n.satCount++] = {static_cast<uint8_t>(s.satId),
                                        static_cast<uint8_t>(s.iode)};
            }
        }
    }
}

// Looks at the nine plain request flags only. A request that holds nothing but a GANSS extension
// or navigation model data gives false.
bool LxSuplConv::AnyRequested(const RequestedAssistData& d) {
    return d.almanacRequested || d.utcModelRequested || d.ionosphericModelRequested ||
           d.dgpsCorrectionsRequested || d.referenceLocationRequested || d.referenceTimeRequested ||
           d.acquisitionAssistanceRequested || d.realTimeIntegrityRequested ||
           d.navigationModelRequested;
}

// Turns the method the peer asked for into one the device can run. A "preferred" method falls back
// to the other A-GPS mode if its first choice is missing; the other listed methods need their own
// capability.
bool LxSuplConv::ResolvePosMethod(PosMethod method, const SETCapabilities& caps,
                                  PosMethod& resolved) {
    const PosTechnology& t = caps.posTechnology;
    // The result is written on failure as well, so the caller must test the return value before
    // using it. With neither A-GPS mode available, agpsSETassistedpref still leaves agpsSETbased
    // here.
    resolved = method;
    switch (method) {
        case PosMethod::agpsSETassisted:
            return t.agpsSETassisted;
        case PosMethod::agpsSETbased:
            return t.agpsSETBased;
        case PosMethod::agpsSETassistedpref:
            resolved = t.agpsSETassisted ? PosMethod::agpsSETassisted : PosMethod::agpsSETbased;
            return t.agpsSETassisted || t.agpsSETBased;
        case PosMethod::agpsSETbasedpref:
            resolved = t.agpsSETBased ? PosMethod::agpsSETbased : PosMethod::agpsSETassisted;
            return t.agpsSETassisted || t.agpsSETBased;
        case PosMethod::autonomousGPS:
            return t.autonomousGPS;
        case PosMethod::aflt:
            return t.aflt;
        case PosMethod::eotd:
            return t.eotd;
        case PosMethod::otdoa:
            return t.otdoa;
        // Methods without a case of their own are accepted as asked, without a capability test.
        default:
            return true;
    }
}

// The record is cleared first, so absent fields have their present flag at 0. Enumerators are
// stored as their plain numbers.
void LxSuplConv::ToNotification(const Notification& in, LxSuplNotification& out) {
    out = LxSuplNotification{};
    out.notificationType = static_cast<int32_t>(in.notificationType);
    if (in.encodingType) {
        out.encodingTypePresent = 1;
        out.encodingType = static_cast<int32_t>(*in.encodingType);
    }
    if (in.requestorId) {
        out.requestorIdPresent = 1;
        // Texts are cut at 50 bytes and copied without adding a terminator, so the stored length
        // is what tells where they end. The client name is handled the same way.
        size_t n = in.requestorId->size() < 50 ? in.requestorId->size() : 50;
        out.requestorIdLength = static_cast<uint8_t>(n);
        std::memcpy(out.requestorId, in.requestorId->data(), n);
    }
    if (in.requestorIdType) {
        out.requestorIdTypePresent = 1;
        out.requestorIdType = static_cast<int32_t>(*in.requestorIdType);
    }
    if (in.clientName) {
        out.clientNamePresent = 1;
        size_t n = in.clientName->size() < 50 ? in.clientName->size() : 50;
        out.clientNameLength = static_cast<uint8_t>(n);
        std::memcpy(out.clientName, in.clientName->data(), n);
    }
    if (in.clientNameType) {
        out.clientNameTypePresent = 1;
        out.clientNameType = static_cast<int32_t>(*in.clientNameType);
    }
}

// Choice numbers in the log lines count from 1, as the ASN.1 alternatives do.
void LxSuplConv::ToGlonassUtcModel(const rrlp::GANSSAddUTCModel& in, LxSuplGlonassUtcModel& out) {
    out = LxSuplGlonassUtcModel{};
    // The type is stored for all kinds, but the fields are filled only for utcModel3. For other
    // kinds the caller gets the type number with the remaining fields cleared.
    out.type = static_cast<uint32_t>(in.kind) + 1;
    if (in.kind != rrlp::GANSSAddUTCModel::Kind::utcModel3) {
        return;
    }
    const rrlp::UTCmodelSet3& m = in.utcModel3;
    out.nA = static_cast<uint16_t>(m.nA);
    out.tauC = m.tauC;
    // b1 and b2 share one flag, so they are kept only as a pair; one alone is treated as absent.
    if (m.b1 && m.b2) {
        out.b1b2Present = 1;
        out.b1 = static_cast<int16_t>(*m.b1);
        out.b2 = static_cast<int16_t>(*m.b2);
    }
    if (m.kp) {
        out.kpPresent = 1;
        out.kp = static_cast<uint8_t>(m.kp->toValue() & 3u);
    }
}

// The kind is checked before the output is cleared, so on false the caller's record is unchanged.
bool LxSuplConv::ToGlonassAlmanac(const rrlp::GANSSAlmanacElement& in, LxSuplGlonassAlmanac& out) {
    if (in.kind != rrlp::GANSSAlmanacElement::Kind::keplerianGLONASS) {
        LxSuplLog::Log(3, kSuplZoneSession, "Almanac type %d is not supported",
                       static_cast<int>(in.kind) + 1);
        return false;
    }
    const rrlp::AlmanacGlonassAlmanacSet& a = in.keplerianGLONASS;
    out = LxSuplGlonassAlmanac{};
    out.gloAlmNA = static_cast<uint16_t>(a.gloAlmNA);
    out.gloAlmnA = static_cast<uint8_t>(a.gloAlmnA);
    out.gloAlmHA = static_cast<uint8_t>(a.gloAlmHA);
    out.gloAlmLambdaA = a.gloAlmLambdaA;
    out.gloAlmtlambdaA = static_cast<uint32_t>(a.gloAlmtlambdaA);
    out.gloAlmDeltaIa = a.gloAlmDeltaIa;
    out.gloAlmDeltaTA = a.gloAlmDeltaTA;
    out.gloAlmDeltaTdotA = static_cast<int8_t>(a.gloAlmDeltaTdotA);
    out.gloAlmEpsilonA = static_cast<uint16_t>(a.gloAlmEpsilonA);
    out.gloAlmOmegaA = static_cast<int16_t>(a.gloAlmOmegaA);
    out.gloAlmTauA = static_cast<int16_t>(a.gloAlmTauA);
    out.gloAlmCA = static_cast<uint8_t>(a.gloAlmCA);
    // Builds a two-bit number with the string's first bit as the high one: bits 1, 0 give 2 and
    // bits 0, 1 give 1. A shorter string is treated as absent.
    if (a.gloAlmMA && a.gloAlmMA->bitCount >= 2) {
        out.gloAlmMAPresent = 1;
        out.gloAlmMA =
            static_cast<uint8_t>((a.gloAlmMA->bit(0) ? 2 : 0) | (a.gloAlmMA->bit(1) ? 1 : 0));
    }
    return true;
}

// Clock and orbit are separate choices in the message, and both must be the GLONASS one. They are
// checked before the output is touched, so false leaves it unchanged.
bool LxSuplConv::ToGlonassNavModel(const rrlp::GANSSSatelliteElement& in,
                                   LxSuplGlonassNavModel& out) {
    if (in.ganssClockModel.kind != rrlp::GANSSClockModel::Kind::glonassClockModel) {
        LxSuplLog::Log(3, kSuplZoneSession, "Clock Model type %d is not supported",
                       static_cast<int>(in.ganssClockModel.kind) + 1);
        return false;
    }
    if (in.ganssOrbitModel.kind != rrlp::GANSSOrbitModel::Kind::glonassECEF) {
        LxSuplLog::Log(3, kSuplZoneSession, "Orbit Model type %d is not supported",
                       static_cast<int>(in.ganssOrbitModel.kind) + 1);
        return false;
    }
    const rrlp::GLONASSclockModel& c = in.ganssClockModel.glonassClockModel;
    const rrlp::NavModelGLONASSecef& o = in.ganssOrbitModel.glonassECEF;
    out = LxSuplGlonassNavModel{};
    out.iod = static_cast<uint32_t>(in.iod);
    out.gloM = static_cast<uint32_t>(o.gloM);
    out.gloGamma = c.gloGamma;
    out.gloTau = c.gloTau;
    out.gloX = o.gloX;
    out.gloY = o.gloY;
    out.gloZ = o.gloZ;
    out.gloXdot = o.gloXdot;
    out.gloYdot = o.gloYdot;
    out.gloZdot = o.gloZdot;
    out.gloXdotdot = o.gloXdotdot;
    out.gloYdotdot = o.gloYdotdot;
    out.gloZdotdot = o.gloZdotdot;
    // svHealth: Bn in its first bit, FT in the next four.
    const uper::BitString& h = in.svHealth;
    // The length is tested before each bit is read, so a short string yields zeros instead of a
    // read past its end. The bits 1 0101 give Bn 1 and FT 5.
    out.Bn = h.bitCount >= 1 && h.bit(0) ? 1 : 0;
    uint32_t ft = 0;
    for (size_t i = 1; i < 5; ++i) {
        // The shift happens for a missing bit too, so the bits that are there keep their place
        // value.
        ft = ft << 1 | (h.bitCount > i && h.bit(i) ? 1u : 0u);
    }
    out.FT = ft;
    out.svID = static_cast<uint8_t>(in.svID);
    // The record gets no flag for this optional value; absent and zero look the same to the
    // reader.
    out.gloDeltaTau = c.gloDeltaTau.value_or(0);
    out.gloEn = static_cast<uint32_t>(o.gloEn);
    // Two bits again, first one high, but here a missing bit counts as 0 and the rest is still
    // used.
    out.gloP1 = static_cast<uint32_t>((o.gloP1.bitCount > 0 && o.gloP1.bit(0) ? 2 : 0) |
                                      (o.gloP1.bitCount > 1 && o.gloP1.bit(1) ? 1 : 0));
    out.gloP2 = o.gloP2 ? 1 : 0;
    return true;
}

}  // namespace velmora
