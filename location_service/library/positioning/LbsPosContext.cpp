/*
 * Turns radio measurements into positions in three ways: from cells, from a WLAN scan, and from
 * the samples collected for one access point. The cell and WLAN paths share the tower table in
 * LbsPosContext: each clears it, fills it with the transmitters its source knows, and reduces the
 * table to one position. The cell path takes a plain mean of the towers near the serving cell,
 * while the WLAN path drops outliers and weights by signal strength. The access-point path leaves
 * the table alone and folds a record's samples into a running estimate.
 */
#include "location_service/library/positioning/LbsPosContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "location_service/library/LbsOs.h"
#include "location_service/library/managers/LbsWlanMgr.h"

namespace {

// Flag bit 3 of a position: its uncertainty is a modelled figure.
constexpr uint8_t kModelledUncertainty = 1u << 3;
// Bits 4 and 5 of the position flags. ComputeCellPosition clears them together with the altitude
// flag, because a mean of towers says nothing about movement.
constexpr uint8_t kSpeedValid = 1u << 4;
constexpr uint8_t kHeadingValid = 1u << 5;

// Half the side of the box, in degrees on each axis, in which a neighbour must lie around the
// reference cell. In latitude 0.08 degrees is about 9 km. Radio keys are reused across a network,
// so the distance decides which of several cells with one key is meant.
constexpr double kNeighbourSpreadDeg = 0.08;
// Cells with this network code are passed over as neighbours. The serving cell is looked up
// directly and is not tested against it.
constexpr uint16_t kExcludedMnc = 748;
// A walk of cell matches never runs longer than both databases can hold.
constexpr uint32_t kMaxMatchSteps = 65536;
// The figure MeanOfTowers hands to CellUncertainty. It lies below the 1.0 needed there, so a mean
// of towers gets the fixed 3000 m radius however many towers went into it.
constexpr double kMeanMethodFigure = 0.3;

// Limits in degrees, applied to latitude and longitude separately. In latitude they come to about
// 1 m for merging two towers, 330 m for an outlier or for a lone access point near the last
// position, and 11 m for a sample that agrees with the running estimate.
constexpr double kSamePlaceDeg = 0.00001;
constexpr double kOutlierDeg = 0.003;
constexpr double kNearLastPositionDeg = 0.003;
constexpr double kApSameEstimateDeg = 0.0001;
// Upper bound for the divisor of the running mean in ComputeApPosition. It limits how little a new
// sample can count.
constexpr uint32_t kMaxAveragingCount = 63;
// From this level up a sample counts as taken close to the access point, and its position can
// replace the estimate instead of being averaged into it.
constexpr int32_t kStrongSampleDbm = -69;

// ---- Cells ----------------------------------------------------------------

struct CellPass {
    // State handed from one radio pass to the other within a single ComputeCellPosition call. The
    // two references point at the caller's objects, so a pass must not outlive that call.
    LbsPosContext& context;
    const LbsRilRecord& record;
    // Null when the record lists no serving cell; both passes test for that before they read it.
    const LbsRilCell* serving;
    // Set once a serving cell has been found and added. The second pass relies on it to search
    // around a serving cell of the other radio type.
    bool haveReference = false;
    double referenceLatitude = 0.0;
    double referenceLongitude = 0.0;
};

// The table has a fixed size, so each loop that adds towers has to test this, or the null from
// AddTower, before it writes.
bool TableFull(const LbsPosContext& context) {
    return context.towerCount >= LbsPosContext::kMaxTowers;
}

// Copies a database cell into the next free slot and returns that slot, or null when the table is
// full. The signal strength is left at its default because it comes from the measurement, not the
// database; the passes fill it in through the returned pointer.
LbsTower* AddTower(LbsPosContext& context, const LbsCellMeas& meas) {
    if (TableFull(context))
        return nullptr;
    LbsTower& t = context.towers[context.towerCount++];
    t = LbsTower{};
    t.mcc = meas.mcc;
    t.mnc = meas.mnc;
    // Both radio types share the same tower fields: for WCDMA arfcn holds the downlink UARFCN and
    // bsic holds the scrambling code. Code that reads them must check source first, as the log in
    // ComputeCellPosition does.
    if (meas.type == kLbsRadioWcdma) {
        t.source = LbsTower::kSourceWcdma;
        t.ci = meas.ucid;
        if (meas.present & LbsCellMeas::kUarfcnDlPresent)
            t.arfcn = meas.uarfcnDl;
        if (meas.present & LbsCellMeas::kPscPresent)
            t.bsic = meas.psc;
    } else {
        t.source = LbsTower::kSourceGsm;
        t.lac = meas.lac;
        t.ci = meas.ci;
        if (meas.present & LbsCellMeas::kArfcnBsicPresent) {
            t.arfcn = meas.arfcn;
            t.bsic = meas.bsic;
        }
    }
    // Without the valid flag the uncertainty keeps its default, and a missing altitude becomes 0,
    // which still enters the mean in MeanOfTowers.
    if (meas.positionFlags & LbsFix::kUncertaintyValid)
        t.uncertaintyM = meas.uncertainty;
    t.latitude = static_cast<float>(meas.latitude);
    t.longitude = static_cast<float>(meas.longitude);
    t.altitude = (meas.positionFlags & LbsFix::kAltitudeValid) ? meas.altitude : 0.0f;
    return &t;
}

// The first caller wins. The passes run with the serving cell's radio type first, so the reference
// is the serving cell's own position and later calls cannot move it.
void TakeReference(CellPass& pass, const LbsCellMeas& meas) {
    if (pass.haveReference)
        return;
    pass.haveReference = true;
    pass.referenceLatitude = meas.latitude;
    pass.referenceLongitude = meas.longitude;
}

// Compares only what a neighbour measurement reveals: the scrambling code for WCDMA, channel and
// BSIC for GSM. A database cell that lacks those values does not match, so default values cannot
// pass for a real key.
bool SameRadioKey(const LbsRilCell& key, const LbsCellMeas& meas) {
    if (key.type == kLbsRadioWcdma)
        return meas.type == kLbsRadioWcdma && (meas.present & LbsCellMeas::kPscPresent) &&
               meas.psc == key.psc;
    return meas.type == kLbsRadioGsm && (meas.present & LbsCellMeas::kArfcnBsicPresent) &&
           meas.arfcn == key.arfcn && meas.bsic == key.bsic;
}

// The first known cell with the radio key near the reference.
bool FindNeighbour(CellPass& pass, const LbsRilCell& key, LbsCellMeas& out) {
    // The source keeps the place in the walk, so FirstCellMatch has to come before NextCellMatch
    // and both need the same key. Each candidate is checked again for key, network code and
    // distance. On a false return the output may still hold the last rejected cell, so callers may
    // use it only on true.
    LbsPosSource& source = pass.context.source;
    int32_t found = source.FirstCellMatch(key, out);
    for (uint32_t steps = 0; found && steps < kMaxMatchSteps; ++steps) {
        if (SameRadioKey(key, out) && out.mnc != kExcludedMnc &&
            std::fabs(out.latitude - pass.referenceLatitude) <= kNeighbourSpreadDeg &&
            std::fabs(out.longitude - pass.referenceLongitude) <= kNeighbourSpreadDeg)
            return true;
        found = source.NextCellMatch(key, out);
    }
    return false;
}

// Adds the serving GSM cell and then its known neighbours, and finally settles the serving tower's
// signal. Neighbours need a GSM serving cell, so with a WCDMA serving cell this pass adds no
// towers.
void GsmPass(CellPass& pass) {
    LbsPosContext& context = pass.context;
    const LbsRilRecord& record = pass.record;
    const LbsRilCell* serving = pass.serving;
    const bool servingGsm = serving && serving->type == kLbsRadioGsm;
    int32_t servingTower = -1;
    if (servingGsm) {
        LbsCellMeas meas;
        if (context.source.FirstCellMatch(*serving, meas)) {
            if (LbsTower* t = AddTower(context, meas)) {
                // Kept as an index into the table. Nothing is removed from the table during the
                // passes, so it stays valid while neighbours are appended.
                servingTower = static_cast<int32_t>(t - context.towers);
                TakeReference(pass, meas);
            }
        } else if (!pass.haveReference) {
            // With no reference position a neighbour cannot be told from a distant cell with the
            // same key, so the pass gives up. The other pass then stops for the same reason, and
            // the whole computation ends with no towers.
            LbsDebugPrint(kLbsLevelDebug, "NMR: Not found primary cell %d-%d-%d-%d\n", serving->mcc,
                          serving->mnc, serving->lac, serving->ci);
            return;
        }
    } else if (!pass.haveReference) {
        LbsDebugPrint(kLbsLevelDebug, "NMR: Not primary cell in the cell list\n");
        return;
    }
    // The count in the record is cut to the array size, so an oversized count cannot make the loop
    // read beyond the elements.
    const uint32_t elements = std::min<uint32_t>(record.nmrCount, LbsRilRecord::kMaxNmr);
    if (elements == 0 || TableFull(context)) {
        LbsDebugPrint(kLbsLevelDebug, "####### DO NOT Add Primary cid to NMR\n");
        return;
    }
    // Neighbours are looked up only when the serving cell has a usable identity: a non-zero
    // country or network code and a non-zero cell id.
    const bool neighboursSearchable =
        servingGsm && (serving->mcc != 0 || serving->mnc != 0) && serving->ci != 0;
    bool servingMet = false;
    int32_t highestRxLev = 0;
    for (uint32_t i = 0; i < elements; ++i) {
        const LbsRilRecord::NmrElement& e = record.nmr[i];
        // An element with all these values empty is an unused slot and carries no measurement.
        if (e.bsic == 0 && (e.arfcn == 0 || e.arfcn == 1023) && e.rxLev == 0)
            continue;
        // Taken before the neighbour lookup, so elements with no known cell count too. The serving
        // tower's signal is later compared with this maximum.
        highestRxLev = std::max<int32_t>(highestRxLev, e.rxLev);
        // Converts the reported level to dBm: a level of 40 gives 40 - 110 = -70 dBm.
        const int16_t signal = static_cast<int16_t>(e.rxLev - 110);
        // The serving cell can also appear in the neighbour list. It is already in the table, so
        // only its signal is taken over; a second entry would count it twice in the mean.
        if (servingGsm && e.arfcn == serving->arfcn && e.bsic == serving->bsic) {
            servingMet = true;
            if (servingTower >= 0) {
                LbsTower& t = context.towers[servingTower];
                LbsDebugPrint(kLbsLevelDebug,
                              "NMR: FOUND PRIMARY in neighbor cell arfcn %d bsic %d cid %d lat %f "
                              "lon %f\n",
                              e.arfcn, e.bsic, static_cast<int32_t>(t.ci), t.latitude, t.longitude);
                t.signalDbm = signal;
            }
            continue;
        }
        LbsRilCell key;
        key.type = kLbsRadioGsm;
        key.gsmPresent = LbsRilCell::kArfcnPresent | LbsRilCell::kBsicPresent;
        key.arfcn = e.arfcn;
        key.bsic = e.bsic;
        LbsCellMeas meas;
        // The flag is tested first, so a serving cell without a usable identity costs no database
        // walk.
        if (!neighboursSearchable || !FindNeighbour(pass, key, meas)) {
            LbsDebugPrint(kLbsLevelDebug, "NMR: Skip neighbor cell arfcn %d bsic %d\n", e.arfcn,
                          e.bsic);
            continue;
        }
        LbsDebugPrint(kLbsLevelDebug,
                      "NMR: Got neighbor cell arfcn %d bsic %d cid %d lat %f lon %f\n", e.arfcn,
                      e.bsic, meas.ci, meas.latitude, meas.longitude);
        LbsTower* t = AddTower(context, meas);
        if (!t)
            break;
        t->signalDbm = signal;
        // A neighbour with the serving cell's id but another channel or BSIC becomes the serving
        // tower from here on, so the signal adjustment below goes to this entry. The serving
        // pointer cannot be null here, since neighboursSearchable requires a GSM serving cell.
        if (!servingMet && meas.ci == serving->ci) {
            LbsDebugPrint(kLbsLevelWarning,
                          "ERROR:NMR: FOUND another PRIMARY in neighbor cell arfcn %d bsic %d cid "
                          "%d lat %f lon %f, idx %d\n",
                          e.arfcn, e.bsic, meas.ci, meas.latitude, meas.longitude,
                          static_cast<int32_t>(i));
            servingTower = static_cast<int32_t>(t - context.towers);
        }
    }
    if (servingTower < 0) {
        if (!servingMet)
            LbsDebugPrint(kLbsLevelDebug, "####### DO NOT Add Primary cid to NMR\n");
        return;
    }
    LbsTower& primary = context.towers[servingTower];
    // Five dB above the strongest level seen, so that the serving tower ends up as the strongest
    // one. With a highest level of 40 and the serving cell measured at 30, its -80 dBm is below
    // -70 and becomes -65. If the serving cell already has the highest level, its measured value
    // stays.
    const int16_t raised = static_cast<int16_t>(highestRxLev - 105);
    if (servingMet) {
        if (primary.signalDbm < highestRxLev - 110) {
            LbsDebugPrint(kLbsLevelDebug,
                          "Adjust primary %d cid %d to rssi %d instead of %d. psc %d arfcn %d\n",
                          servingTower, static_cast<int32_t>(primary.ci), raised, primary.signalDbm,
                          primary.bsic, primary.arfcn);
            primary.signalDbm = raised;
        } else {
            LbsDebugPrint(kLbsLevelDebug,
                          "DO NOT Adjust primary %d cid %d to rssi %d instead of %d. psc %d arfcn "
                          "%d\n",
                          servingTower, static_cast<int32_t>(primary.ci), raised, primary.signalDbm,
                          primary.bsic, primary.arfcn);
        }
        LbsDebugPrint(kLbsLevelDebug, "####### DO NOT Add Primary cid to NMR\n");
    } else if (highestRxLev > 0) {
        // The serving cell was not in the list, so it has no measured signal and is given the
        // raised one. This happens only if some element reported a level above 0.
        primary.signalDbm = raised;
    } else {
        LbsDebugPrint(kLbsLevelDebug, "####### DO NOT Add Primary cid to NMR\n");
    }
}

// The WCDMA counterpart of GsmPass, with the same rule about the reference position. It does
// accept neighbours around a GSM serving cell, using the reference that pass left behind.
void WcdmaPass(CellPass& pass) {
    LbsPosContext& context = pass.context;
    const LbsRilRecord& record = pass.record;
    const LbsRilCell* serving = pass.serving;
    const bool servingWcdma = serving && serving->type == kLbsRadioWcdma;
    int32_t servingTower = -1;
    if (servingWcdma) {
        LbsCellMeas meas;
        if (context.source.FirstCellMatch(*serving, meas)) {
            if (LbsTower* t = AddTower(context, meas)) {
                servingTower = static_cast<int32_t>(t - context.towers);
                TakeReference(pass, meas);
            }
        } else if (!pass.haveReference) {
            LbsDebugPrint(kLbsLevelDebug, "MRL: Skip primary cell %d-%d-%d\n", serving->mcc,
                          serving->mnc, static_cast<int32_t>(serving->ucid));
            return;
        }
    } else if (!pass.haveReference) {
        LbsDebugPrint(kLbsLevelDebug, "MRL: Not primary cell in the cell list\n");
        return;
    }
    // The scrambling code identifies the serving cell only in FDD mode. In another mode no
    // measurement is treated as the serving cell's own.
    const bool servingPscKnown = servingWcdma && serving->measurementMode == LbsRilCell::kModeFdd;
    bool servingMet = false;
    const uint32_t elements =
        std::min<uint32_t>(record.measuredResultsCount, LbsRilRecord::kMaxMeasuredResults);
    for (uint32_t e = 0; e < elements; ++e) {
        const LbsRilRecord::MeasuredResults& results = record.measuredResults[e];
        const uint32_t cells =
            std::min<uint32_t>(results.cellCount, LbsRilRecord::kMaxMeasuredCells);
        LbsDebugPrint(kLbsLevelDebug, "MRL: ELMT[%d].cellMeasuredResultsList.n = %d\n",
                      static_cast<int32_t>(e), static_cast<int32_t>(cells));
        // The capacity is tested per cell, so once the table is full the remaining result lists
        // are still visited but add nothing.
        for (uint32_t c = 0; c < cells && !TableFull(context); ++c) {
            const LbsRilRecord::CellMeasuredResults& m = results.cells[c];
            if (m.mode != LbsRilCell::kModeFdd || m.rscp == 0)
                continue;
            // Converts RSCP to dBm and caps it at -25: a value of 40 gives -76, and 91 gives -25,
            // the same as everything above it.
            const int16_t signal = static_cast<int16_t>(m.rscp < 92 ? m.rscp - 116 : -25);
            const uint16_t psc = m.primaryScramblingCode;
            if (!(m.fddPresent & LbsRilRecord::CellMeasuredResults::kRscpPresent)) {
                LbsDebugPrint(kLbsLevelDebug,
                              "MRL: Skip neighbor cell RSCP for psc %d not present\n", psc);
                continue;
            }
            // As in GsmPass, the serving cell's own measurement updates its tower and is not added
            // again.
            if (servingPscKnown && psc == serving->psc) {
                servingMet = true;
                if (servingTower >= 0) {
                    LbsTower& t = context.towers[servingTower];
                    LbsDebugPrint(
                        kLbsLevelDebug,
                        "MRL: FOUND PRIMARY in neighbor cell PSC %d cid %d lat %f lon %f\n", psc,
                        static_cast<int32_t>(t.ci), t.latitude, t.longitude);
                    t.signalDbm = signal;
                }
                continue;
            }
            LbsRilCell key;
            key.type = kLbsRadioWcdma;
            key.measurementMode = LbsRilCell::kModeFdd;
            key.psc = psc;
            LbsCellMeas meas;
            if (!FindNeighbour(pass, key, meas)) {
                LbsDebugPrint(kLbsLevelDebug, "MRL: Skip neighbor cell psc %d\n", psc);
                continue;
            }
            LbsDebugPrint(kLbsLevelDebug, "MRL: Got neighbor cell psc %d cid %d lat %f lon %f\n",
                          psc, static_cast<int32_t>(meas.ucid), meas.latitude, meas.longitude);
            LbsTower* t = AddTower(context, meas);
            if (!t)
                break;
            t->signalDbm = signal;
            // Only logged. The new tower keeps its measured signal, and the serving index is not
            // changed.
            if (!servingMet && servingWcdma && meas.ucid == serving->ucid) {
                LbsDebugPrint(kLbsLevelDebug,
                              "####### GOT Primary cid %d in MRL. psc %d arfcnDl %d. rscp = %d\n",
                              static_cast<int32_t>(meas.ucid), psc, meas.uarfcnDl, m.rscp);
            }
        }
    }
}

// The uncertainty rule of the cell methods: only three towers or more with a
// figure of at least 1 earn a modelled radius.
void CellUncertainty(uint32_t towers, double figure, LbsPosition& out) {
    // The radius is the figure divided by 2.4 but at least 186.5 m, and quality is a tenth of the
    // radius. Three towers with a figure of 1200 give 500 m and a quality of 50; two towers with
    // the same figure get 3000 m and 300.
    if (towers >= 3 && figure >= 1.0) {
        const double meters = std::max(figure / 2.4, 186.5);
        out.horizontalUncertainty = static_cast<uint32_t>(meters);
        out.quality = meters / 10.0;
        LbsDebugPrint(kLbsLevelDebug, "***ComputeUNC: GOOD: numtow %d rtn %f meters %f\n",
                      static_cast<int32_t>(towers), figure, meters);
    } else {
        out.horizontalUncertainty = 3000;
        out.quality = 300.0;
        LbsDebugPrint(kLbsLevelDebug, "***ComputeUNC: numtow %d rtn %f\n",
                      static_cast<int32_t>(towers), figure);
    }
    out.flags |= LbsPosition::kHorizontalUncertaintyPresent | kModelledUncertainty;
    out.flags &= static_cast<uint8_t>(~LbsPosition::kVerticalUncertaintyPresent);
}

// An unweighted mean: the signal strengths set by the passes play no part in it. The table must
// hold at least one tower, as the sum is divided by the count; ComputeCellPosition returns earlier
// when it is empty.
void MeanOfTowers(const LbsPosContext& context, LbsPosition& out) {
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    for (uint32_t i = 0; i < context.towerCount; ++i) {
        latitude += context.towers[i].latitude;
        longitude += context.towers[i].longitude;
        altitude += context.towers[i].altitude;
    }
    const double n = context.towerCount;
    out.latitude = latitude / n;
    out.longitude = longitude / n;
    // Clamped before the cast, because converting a floating-point value outside the range of
    // int16_t is undefined.
    out.altitude = static_cast<int16_t>(std::clamp(altitude / n, -32768.0, 32767.0));
    CellUncertainty(context.towerCount, kMeanMethodFigure, out);
}

// Resets every slot, not just the count, so no values from an earlier computation remain in the
// table.
void ClearTowers(LbsPosContext& context) {
    for (auto& t : context.towers) t = LbsTower{};
    context.towerCount = 0;
}

// ---- WLAN -----------------------------------------------------------------

double Reduced(double difference, double turn) {
    difference = std::fabs(difference);
    return difference >= turn ? difference - turn : difference;
}

// The larger of the two axis differences, in degrees. A limit applied to it therefore describes a
// square around a point, not a circle.
double PlaceDistance(double lat1, double lon1, double lat2, double lon2) {
    return std::max(Reduced(lat1 - lat2, 180.0), Reduced(lon1 - lon2, 360.0));
}

// Sorts the caller's array in place, so its order no longer matches the towers afterwards. It
// needs at least one value; for an even count it returns the mean of the two middle ones.
double Median(double* values, uint32_t n) {
    std::sort(values, values + n);
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Moves the later towers down by one and keeps their order. A loop that removes the current index
// must not advance, because the next tower now sits there.
void RemoveTower(LbsPosContext& context, uint32_t index) {
    for (uint32_t i = index + 1; i < context.towerCount; ++i)
        context.towers[i - 1] = context.towers[i];
    --context.towerCount;
}

void LogMac(const char* format, const LbsTower& t, double distance) {
    const uint8_t* m = t.mac;
    LbsDebugPrint(kLbsLevelWarning, format, m[0], m[1], m[2], m[3], m[4], m[5], t.signalDbm,
                  t.latitude, t.longitude, distance);
}

// Merges towers at the same place, then drops those too far from the median position. It can empty
// the table: with two towers 0.01 degrees apart the median is the midpoint, each is 0.005 away,
// and both go. WeightedPosition then reports that nothing was found.
void RemoveOutliers(LbsPosContext& context) {
    if (context.towerCount < 2)
        return;
    double latitudes[LbsPosContext::kMaxTowers];
    double longitudes[LbsPosContext::kMaxTowers];
    for (uint32_t i = 0; i < context.towerCount; ++i) {
        latitudes[i] = context.towers[i].latitude;
        longitudes[i] = context.towers[i].longitude;
    }
    // Computed before the merge, so several access points at one place each count towards the
    // median.
    const double medianLatitude = Median(latitudes, context.towerCount);
    const double medianLongitude = Median(longitudes, context.towerCount);
    for (uint32_t i = 0; i < context.towerCount; ++i) {
        LbsTower& kept = context.towers[i];
        for (uint32_t j = i + 1; j < context.towerCount;) {
            const LbsTower& later = context.towers[j];
            if (PlaceDistance(kept.latitude, kept.longitude, later.latitude, later.longitude) >
                kSamePlaceDeg) {
                ++j;
                continue;
            }
            // The merged entry keeps the first tower's place and MAC, the stronger signal, and the
            // smaller uncertainty if the later tower has one above 0.
            kept.signalDbm = std::max(kept.signalDbm, later.signalDbm);
            if (later.uncertaintyM > 0 && later.uncertaintyM < kept.uncertaintyM)
                kept.uncertaintyM = later.uncertaintyM;
            RemoveTower(context, j);
        }
    }
    for (uint32_t i = 0; i < context.towerCount;) {
        const LbsTower& t = context.towers[i];
        const double distance =
            PlaceDistance(t.latitude, t.longitude, medianLatitude, medianLongitude);
        if (distance <= kOutlierDeg) {
            ++i;
            continue;
        }
        // Logged before the removal, because t refers to the slot and would name the following
        // tower afterwards.
        LogMac(
            "***LBSWARN:: MAC out of range: (%02X:%02X:%02X:%02X:%02X:%02X) rssi = %d, lat/lon = "
            "%f, %f, mtd = %f\n",
            t, distance);
        RemoveTower(context, i);
    }
}

// Maps the signal to a weight that rises by 2 per dB: -99 dBm or less gives 2, -60 gives 80, and
// -1 gives 198. A signal of 0 or more gets a fixed 50. No weight is 0, so the sum of weights in
// WeightedMean is positive for one tower or more.
int32_t WeightOf(const LbsTower& t) {
    if (t.signalDbm >= 0)
        return 50;
    return (std::max<int32_t>(t.signalDbm, -99) + 100) * 2;
}

// The weighted mean of towers [0, n): position and accuracy.
uint32_t WeightedMean(const LbsTower* towers, uint32_t n, double& latitude, double& longitude) {
    double weights = 0.0;
    double sumLatitude = 0.0;
    double sumLongitude = 0.0;
    double sumSquares = 0.0;
    int32_t strongest = -100;
    for (uint32_t i = 0; i < n; ++i) {
        const double w = WeightOf(towers[i]);
        weights += w;
        sumLatitude += w * towers[i].latitude;
        sumLongitude += w * towers[i].longitude;
        // A tower with no uncertainty adds nothing to this sum, yet its weight still counts in the
        // divisor below.
        if (towers[i].uncertaintyM > 0)
            sumSquares += w * towers[i].uncertaintyM * static_cast<double>(towers[i].uncertaintyM);
        strongest = std::max<int32_t>(strongest, towers[i].signalDbm);
    }
    latitude = sumLatitude / weights;
    longitude = sumLongitude / weights;
    const double u = sumSquares / weights;
    // The base error in metres, chosen by the strongest signal; 65 holds from -81 to -76 dBm. It
    // is combined with the weighted mean of the squared uncertainties: a single tower at -65 dBm
    // with 40 m gives the root of 900 + 1600, which is 50 m.
    double b = 65.0;
    if (strongest >= -59)
        b = 15.0;
    else if (strongest >= -69)
        b = 30.0;
    else if (strongest >= -75)
        b = 45.0;
    else if (strongest < -81)
        b = 100.0;
    const uint32_t accuracy = static_cast<uint32_t>(std::sqrt(b * b + u));
    LbsDebugPrint(kLbsLevelDebug, "WlanEx WP = (%lf, %lf) acc=%d\n", latitude, longitude,
                  static_cast<int32_t>(accuracy));
    return accuracy;
}

// The position comes from all towers. The subsets below can only lower the reported accuracy
// figure; their own positions are just logged.
bool WeightedPosition(LbsPosContext& context, LbsPosition& out) {
    const uint32_t n = context.towerCount;
    if (n == 0)
        return false;
    double latitude = 0.0;
    double longitude = 0.0;
    uint32_t accuracy = WeightedMean(context.towers, n, latitude, longitude);
    // Works on a copy, so the context's table keeps the signal order set by ComputeWlanPosition.
    LbsTower byUncertainty[LbsPosContext::kMaxTowers];
    std::copy(context.towers, context.towers + n, byUncertainty);
    std::stable_sort(byUncertainty, byUncertainty + n, [](const LbsTower& a, const LbsTower& b) {
        return a.uncertaintyM < b.uncertaintyM;
    });
    // Since the copy is sorted, each subset is a prefix. Uncertainties of 15, 40 and 120 give one
    // tower for 20 and 30, two for 50 and 100, and three for 200. A threshold below the smallest
    // uncertainty is skipped, as an empty subset would divide by zero.
    for (const uint32_t threshold : {20u, 30u, 50u, 100u, 200u}) {
        if (byUncertainty[0].uncertaintyM > threshold)
            continue;
        uint32_t subset = 0;
        while (subset < n && byUncertainty[subset].uncertaintyM <= threshold) ++subset;
        double subsetLatitude = 0.0;
        double subsetLongitude = 0.0;
        const uint32_t subsetAccuracy =
            WeightedMean(byUncertainty, subset, subsetLatitude, subsetLongitude);
        LbsDebugPrint(kLbsLevelDebug, "VBWP%d = (%lf, %lf) acc=%d\n",
                      static_cast<int32_t>(threshold), subsetLatitude, subsetLongitude,
                      static_cast<int32_t>(subsetAccuracy));
        accuracy = std::min(accuracy, subsetAccuracy);
    }
    out.latitude = latitude;
    out.longitude = longitude;
    out.horizontalUncertainty = accuracy;
    out.quality = 1.0;
    out.flags |= LbsPosition::kHorizontalUncertaintyPresent;
    out.flags &= static_cast<uint8_t>(~kModelledUncertainty);
    out.valid = 1;
    LbsDebugPrint(kLbsLevelDebug, "Wlan WP = (%lf, %lf) acc=%d\n", latitude, longitude,
                  static_cast<int32_t>(accuracy));
    return true;
}

}  // namespace

// Needs the serving cell to be in the database: without it neither pass has a reference and no
// tower is added. A null argument returns before the table or the result is touched.
int32_t ComputeCellPosition(LbsPosContext* context, const LbsRilRecord* record, LbsPosition* out) {
    if (!context || !record || !out) {
        LbsDebugPrint(kLbsLevelError, "****VBNCP: return -1\n");
        return kLbsPosBadArgument;
    }
    ClearTowers(*context);
    *out = LbsPosition{};
    const uint32_t nmr = record->nmrCount;
    const uint32_t mrl = record->measuredResultsCount;
    LbsDebugPrint(kLbsLevelDebug, "%d NMR measurements. %d MRL measurements. Present N %d M %d\n",
                  static_cast<int32_t>(nmr), static_cast<int32_t>(mrl),
                  (record->presence & LbsRilRecord::kNmrPresent) ? 1 : 0,
                  (record->presence & LbsRilRecord::kMeasuredResultsPresent) ? 1 : 0);
    const LbsRilCell* serving = record->servingCellCount > 0 ? &record->servingCells[0] : nullptr;
    CellPass pass{*context, *record, serving};
    // The pass for the serving cell's radio type runs first, because only it can set the reference
    // the other one needs.
    if (serving && serving->type == kLbsRadioWcdma) {
        WcdmaPass(pass);
        GsmPass(pass);
    } else {
        GsmPass(pass);
        WcdmaPass(pass);
    }
    LbsDebugPrint(kLbsLevelDebug, "\nGot meas. nmr %d mrl %d\n", static_cast<int32_t>(nmr),
                  static_cast<int32_t>(mrl));
    LbsDebugPrint(kLbsLevelDebug,
                  "\n\n********************nMR_NUM = %d**********************************\n",
                  static_cast<int32_t>(context->towerCount));
    const uint8_t cleared = LbsPosition::kAltitudePresent | kSpeedValid | kHeadingValid;
    // Set on every run that gets this far, so a caller can tell that no cell was known from other
    // reasons for having no position.
    context->noCellKnown = context->towerCount == 0 ? 1 : 0;
    if (context->towerCount == 0) {
        LbsDebugPrint(kLbsLevelDebug, "FAILURE: No data to process\n");
        out->flags &= static_cast<uint8_t>(~cleared);
        return kLbsPosNotComputed;
    }
    for (uint32_t i = 0; i < context->towerCount; ++i) {
        const LbsTower& t = context->towers[i];
        const char* format =
            t.source == LbsTower::kSourceWcdma
                ? "%d. Got 3G tower (cid %d arfcnDl %d psc %d) lon %.10f lat %.10f az %d bw %d "
                  "txPower %d hght %f meas %d unc %d\n"
                : "%d. Got 2G tower (cid %d arfcn %d bsic %d) lon %.10f lat %.10f az %d bw %d erp "
                  "%d hght %f meas %d unc %d\n";
        LbsDebugPrint(kLbsLevelDebug, format, static_cast<int32_t>(i), static_cast<int32_t>(t.ci),
                      t.arfcn, t.bsic, t.longitude, t.latitude, t.azimuth, t.beamWidth,
                      t.txPowerDbm, t.antennaHeight, t.signalDbm, t.uncertaintyM);
    }
    LbsDebugPrint(kLbsLevelDebug, "***************\n");
    MeanOfTowers(*context, *out);
    LbsDebugPrint(kLbsLevelDebug, "NMR: Successfully computed NMRposition lat = %f lon = %f\n\n",
                  out->latitude, out->longitude);
    out->time = LbsPosition::TimeBlock{};
    out->valid = 1;
    // MeanOfTowers has filled in an altitude, but the flag is cleared, so the value is not
    // presented as valid.
    out->flags &= static_cast<uint8_t>(~cleared);
    LbsDebugPrint(kLbsLevelDebug, "#######NMR: Resulting position lat = %f lon = %f\n\n",
                  out->latitude, out->longitude);
    return 0;
}

// Looks up each scanned access point, checks that enough are known, removes outliers and takes the
// weighted position. Unknown access points are skipped and do not use up a place in the table.
int32_t ComputeWlanPosition(LbsPosContext& context, const LbsWlanScanList& scan, LbsPosition& out) {
    ClearTowers(context);
    out = LbsPosition{};
    // The count is signed, so it is limited at both ends: a negative one means no entries, and a
    // large one stops at the array size.
    const int32_t entries = std::clamp(scan.count, 0, LbsWlanScanList::kMaxAccessPoints);
    for (int32_t i = 0; i < entries && !TableFull(context); ++i) {
        const LbsWlanScanList::AccessPoint& ap = scan.accessPoints[i];
        const uint8_t* m = ap.mac;
        LbsWlanApFix fix;
        if (!context.source.FindAp(ap.mac, fix)) {
            LbsDebugPrint(kLbsLevelDebug,
                          "LbsComputeWlanPosition: [%d (%d)] NOT Found "
                          "MAC(%02X:%02X:%02X:%02X:%02X:%02X) rssi = %d\n",
                          i, static_cast<int32_t>(context.towerCount), m[0], m[1], m[2], m[3], m[4],
                          m[5], ap.rssi);
            continue;
        }
        LbsTower& t = context.towers[context.towerCount++];
        t = LbsTower{};
        t.latitude = static_cast<float>(fix.latitude);
        t.longitude = static_cast<float>(fix.longitude);
        t.altitude = (fix.flags & LbsWlanApFix::kAltitudeValid) ? fix.altitude : 0.0f;
        t.uncertaintyM = (fix.flags & LbsWlanApFix::kUncertaintyValid) ? fix.uncertainty : 0;
        t.signalDbm = ap.rssi;
        t.source = LbsTower::kSourceWlan;
        std::memcpy(t.mac, ap.mac, sizeof(t.mac));
        LbsDebugPrint(kLbsLevelDebug,
                      "LbsComputeWlanPosition: [%d (%d)] Found MAC(%02X:%02X:%02X:%02X:%02X:%02X) "
                      "rssi = %d, lat/lon = %f, %f, unc %d\n",
                      i, static_cast<int32_t>(context.towerCount), m[0], m[1], m[2], m[3], m[4],
                      m[5], ap.rssi, fix.latitude, fix.longitude, t.uncertaintyM);
    }
    // Set before the early return below, and only for a scan that had entries; an empty scan does
    // not count as one with unknown access points.
    context.noApKnown = entries > 0 && context.towerCount == 0 ? 1 : 0;
    const uint32_t minimum = static_cast<uint32_t>(context.source.MinAccessPoints());
    // Below the minimum, a single known access point is still accepted if it lies within 0.003
    // degrees of the last known position on both axes. The minimum applies to the towers found,
    // before merging and outlier removal, so fewer may remain for the mean.
    if (context.towerCount < minimum) {
        const LbsPosition* last = context.source.LastKnownPosition();
        const bool nearLast =
            context.towerCount == 1 && last &&
            std::fabs(last->latitude - context.towers[0].latitude) < kNearLastPositionDeg &&
            std::fabs(last->longitude - context.towers[0].longitude) < kNearLastPositionDeg;
        if (!nearLast)
            return kLbsPosNotComputed;
    }
    RemoveOutliers(context);
    // Leaves the table with the strongest access point first. The order does not affect the
    // weights.
    std::stable_sort(
        context.towers, context.towers + context.towerCount,
        [](const LbsTower& a, const LbsTower& b) { return a.signalDbm > b.signalDbm; });
    const bool found = WeightedPosition(context, out);
    LbsDebugPrint(
        kLbsLevelDebug,
        "LbsComputeWlanPosition: pos_found %d, lat/lon %f, %f alt %d posErr %u. recs %d\n",
        found ? 1 : 0, out.latitude, out.longitude, out.altitude, out.horizontalUncertainty,
        static_cast<int32_t>(context.towerCount));
    return found ? 0 : kLbsPosNotComputed;
}

// Estimates the distance to the access point in metres from the signal and adds the mean
// uncertainty of the fixes. -60 dBm gives 10 to the power 1, or 10 m, and -95 dBm gives 100 m; a
// signal of 0 or more counts as 100 m. The sample count is only logged.
uint16_t LbsWlanComputePosUncertainty(int32_t rssi, double meanFixUncertaintyM, int32_t samples) {
    uint32_t unc = 100;
    if (rssi < 0)
        unc = static_cast<uint16_t>(static_cast<uint32_t>(std::pow(10.0, (-25.0 - rssi) / 35.0)));
    if (meanFixUncertaintyM > 0.0)
        unc += static_cast<uint32_t>(meanFixUncertaintyM);
    unc = std::min<uint32_t>(unc, UINT16_MAX);
    LbsDebugPrint(kLbsLevelDebug,
                  "WlanComputePosUncertainty: unc %u rssi = %d rtn = %f num = %d \n", unc, rssi,
                  meanFixUncertaintyM, samples);
    return static_cast<uint16_t>(unc);
}

// Builds the estimate sample by sample. The first one starts it, a strong one can restart it at
// its own position, and others are averaged in if they differ enough. An empty record returns
// kLbsPosNotComputed with a strongest signal of -121.
int32_t ComputeApPosition(LbsPosContext& context, const LbsWlanMeasRecord& record,
                          LbsApEstimate& out, int32_t& strongestRssi) {
    (void)context;
    out = LbsApEstimate{};
    strongestRssi = -121;
    const uint32_t n = std::min<uint32_t>(record.sampleCount, LbsWlanMeasRecord::kMaxSamples);
    bool found = false;
    // The strongest weak or zero reading from the second sample on. It is the level used for the
    // uncertainty of an averaged estimate.
    int32_t floor = -126;
    uint32_t k = 1;
    double meanFixUncertainty = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        const LbsWlanMeasRecord::Sample& s = record.samples[i];
        const int32_t r = s.rssi;
        const double latitude = record.SampleLatitude(i);
        const double longitude = record.SampleLongitude(i);
        const int32_t altitude = record.SampleAltitude(i);
        strongestRssi = std::max(strongestRssi, r);
        // Such a level only produces a warning; the sample is used like the others.
        if (r >= -9) {
            LbsDebugPrint(kLbsLevelWarning,
                          "***LBSWARN:  staIdx %d, lat/lon %f, %f  rssi is %d!!!\n",
                          static_cast<int32_t>(i), latitude, longitude, r);
        }
        const auto initialise = [&] {
            out.latitude = latitude;
            out.longitude = longitude;
            out.altitude = static_cast<int16_t>(altitude);
            out.flags = LbsApEstimate::kAltitudeValid | LbsApEstimate::kUncertaintyValid;
            out.uncertainty =
                LbsWlanComputePosUncertainty(r, s.uncertainty, static_cast<int32_t>(i + 1));
        };
        if (i == 0) {
            initialise();
            meanFixUncertainty = s.uncertainty;
            found = true;
            continue;
        }
        // A strong sample above the floor replaces the estimate, and the comparison below then
        // finds no difference and moves on. The averaging count and the mean fix uncertainty carry
        // over from the earlier samples.
        if (r != 0 && r >= kStrongSampleDbm && r > floor)
            initialise();
        else if (r == 0 || r < kStrongSampleDbm)
            floor = std::max(floor, r);
        // A sample this close on both axes confirms the estimate and leaves it, its uncertainty
        // and the averaging count unchanged.
        if (std::fabs(latitude - out.latitude) <= kApSameEstimateDeg &&
            std::fabs(longitude - out.longitude) <= kApSameEstimateDeg)
            continue;
        // Running mean with k as the divisor. Samples at latitude 10.0000 with -80 dBm and 10.0010
        // with -75 dBm give k = 2 and latitude 10.0005. With fix uncertainties of 10 and 20 m the
        // result is 26 m for -75 dBm plus a mean of 15 m, so 41 m.
        k = std::min(k + 1, kMaxAveragingCount);
        out.latitude = (latitude + (k - 1) * out.latitude) / k;
        out.longitude = (longitude + (k - 1) * out.longitude) / k;
        out.altitude = static_cast<int16_t>(
            (altitude + static_cast<int32_t>(k - 1) * out.altitude) / static_cast<int32_t>(k));
        // A fix without an uncertainty is left out here, as a 0 would pull the mean down.
        if (s.uncertainty > 0)
            meanFixUncertainty = (s.uncertainty + (k - 1) * meanFixUncertainty) / k;
        out.uncertainty =
            LbsWlanComputePosUncertainty(floor, meanFixUncertainty, static_cast<int32_t>(i + 1));
        out.flags |= LbsApEstimate::kUncertaintyValid;
    }
    LbsDebugPrint(
        kLbsLevelDebug,
        "LbsComputeWlanApPosition: pos_found %d, lat/lon %f, %f alt %d posErr %d. maxrs %d "
        "recs %d\n",
        found ? 1 : 0, out.latitude, out.longitude, out.altitude, out.uncertainty, strongestRssi,
        static_cast<int32_t>(n));
    return found ? 0 : kLbsPosNotComputed;
}
