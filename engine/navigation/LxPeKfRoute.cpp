/*
 * Ties the position solution to known road segments. RouteConstraint is the per-epoch path: it
 * gates on the quality of the fixes, optionally gets a second opinion from least squares, matches
 * the real-time position to a segment, and feeds the projected point and the segment's direction
 * back as external location and heading. The match lives in route_ and carries over between
 * epochs, so a segment is kept while the position stays on it, and the last two accepted segments
 * serve to suppress flips. FeedRouteMatch sends a match by a shorter way, and CheckRouteHeading
 * relies on the verification flag that both set.
 */
#include <cmath>

#include "engine/frame/LxDebugMath.h"
#include "engine/navigation/LxPeKF.h"
#include "engine/navigation/LxPePosSolution.h"

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kAccurateM = 50.0;
// The built-in pair of parallel segments.
constexpr double kPlaceAS1[2] = {37.507450, 127.059280};
// Distance is measured from the first point but the result is laid out from this one, about 36 m
// away, so a match moves the position over to the parallel segment.
constexpr double kPlaceAS2[2] = {37.507538, 127.059677};
constexpr double kPlaceAHeadingDeg = 337.58;
constexpr double kPlaceALengthM = 122.0;
constexpr double kPlaceAWidthM = 30.0;
constexpr double kPlaceATrackDeg = 68.79;

// |a - b| folded into [0, 180] degrees.
double AbsWrappedDeg(double a, double b) {
    // 350 and 10 differ by 340, which folds to 20.
    double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// fmod keeps the sign of its argument, so -30 stays negative and needs the added turn to become
// 330.
double Wrap360(double a) {
    a = std::fmod(a, 360.0);
    return a < 0.0 ? a + 360.0 : a;
}

}  // namespace

// Filters a match against the last two accepted segments. After 5 and then 8, a 5 returns -1, and
// since a rejection leaves the history alone, 5 stays rejected until a third segment, say 9, is
// accepted. No match and a repeat of the latest segment pass through unchanged.
int LxPeKF::RouteBounce(int index) {
    LxPeKfRouteState& r = route_;
    if (index < 0 || index == r.previous) {
        return index;
    }
    if (index == r.beforePrevious) {
        // A -> B -> A: the match flips between two segments; drop it, except
        // where two segments meet such that a flip is expected.
        const bool keep = index == 19 || index == 74 || (index == 0 && r.previous == 75);
        return keep ? index : -1;
    }
    r.beforePrevious = r.previous;
    r.previous = index;
    return index;
}

// A hit also becomes the table's current segment; a miss returns a negative index and leaves the
// current one in place.
int LxPeKF::RouteSearch(const LxPeLla& position, uint8_t trackValid, double trackRad, int kind) {
    LxRoadSegQuery query;
    query.kind = static_cast<uint32_t>(kind);
    uint8_t nearFound = 0;
    LxRoadSegTable& table = RouteTable();
    const int32_t index = table.Find(LxPeLatLon{position.latDeg, position.lonDeg}, trackValid,
                                     trackRad, &nearFound, query);
    if (index >= 0) {
        table.SetCurrent(index);
    }
    return index;
}

// A segment stays applicable while its record answers a plain search: the
// special segments are only ever found by their own query.
bool LxPeKF::RouteApplicable(int segment) {
    const LxRoadSegRecord* record = RouteTable().Record(segment);
    return record != nullptr &&
           LxRoadSegTable::MatchesQuery(LxRoadSegTable::DecodeRecord(*record), LxRoadSegQuery{});
}

// Builds its own copy of the segment, so testing a position does not change the table's current
// segment as RouteProject does.
bool LxPeKF::RouteOnSegment(int segment, const LxPeLla& position) {
    const LxRoadSegRecord* record = RouteTable().Record(segment);
    if (record == nullptr) {
        return false;
    }
    const LxRoadSeg seg = LxRoadSeg::Build(LxRoadSegTable::DecodeRecord(*record));
    uint8_t inside = 0;
    return seg.Contains(LxPeLatLon{position.latDeg, position.lonDeg}, 0, &inside, 0.0);
}

// headingRad is written even when the snap fails, but not when the table ends up without a current
// segment; callers should initialise it.
void LxPeKF::RouteProject(int segment, const LxPeLla& position, LxPeLla* point, float* headingRad) {
    LxRoadSegTable& table = RouteTable();
    table.SetCurrent(segment);
    *point = position;
    if (table.CurrentIndex() < 0) {
        return;
    }
    const LxRoadSeg& seg = table.Current();
    // Outside the segment's box the position stays as it is.
    LxPeLla snapped{};
    if (seg.Snap(LxPeLatLon{position.latDeg, position.lonDeg}, &snapped)) {
        *point = snapped;
    }
    *headingRad = seg.h;
}

void LxPeKF::RouteUpdateAlongTrack(int segment, double trackRad) {
    LxRoadSegTable& table = RouteTable();
    table.SetCurrent(segment);
    table.UpdateSiteFlags(trackRad);
}

// Returns true when point is to be used, and needs at least three pseudoranges. A check-only call
// skips the flip filter, the searches by dynamics and the site flags, but it still replaces
// route_.segment and the stored segment heading.
bool LxPeKF::MatchRoute(const LxPeLla& position, LxPeLla* point, uint8_t trackValid,
                        double trackRad, float* segmentHeadingRad, uint8_t onlyCheck, int nPr) {
    LxPeKfRouteState& r = route_;
    *point = {0.0, 0.0, 0.0};
    r.alongM = 0.0;
    if (r.enabled == 0 || nPr <= 2) {
        return false;
    }
    int index = r.segment;
    bool searched = true;
    // Staying on the segment that still contains the position avoids a new search, which could
    // pick a neighbour at a junction.
    if (index >= 0 && RouteApplicable(index) && RouteOnSegment(index, position)) {
        searched = false;
    } else {
        index = RouteSearch(position, trackValid, trackRad, 0);
    }
    if (onlyCheck == 0 && (searched || index >= 0)) {
        index = RouteBounce(index);
    }
    r.segment = index;
    if (index < 0) {
        return false;
    }
    // The plain match only opens the way: a search of kind 3 or 4 then replaces its index, and a
    // miss there ends the match. The exception is mode 0 with segment 0 as the last accepted one,
    // which falls back to 0. These results do not enter the flip history.
    if (onlyCheck == 0 && r.keepMatch == 0) {
        if (dyn_.mode == 0 && (r.pedestrianSearch != 0 || index == 0)) {
            const int walk = RouteSearch(position, trackValid, trackRad, 3);
            index = walk < 0 && r.previous == 0 ? 0 : walk;
        } else if (dyn_.mode > 0 && r.vehicle != 0) {
            index = RouteSearch(position, trackValid, trackRad, 4);
        }
        r.segment = index;
        if (index < 0) {
            return false;
        }
    }
    RouteProject(index, position, point, segmentHeadingRad);
    r.segmentHeadingRad = *segmentHeadingRad;
    // The segment, point and heading are already updated here; only the result is withheld from
    // the caller after 90 fixes.
    if (dyn_.mode > 0 && r.vehicle != 0 && fixCount_ > 90) {
        return false;
    }
    if (trackValid != 0 && onlyCheck == 0) {
        RouteUpdateAlongTrack(index, trackRad);
    }
    return true;
}

// Sends the point, and a heading only when valid speed comes with a current or stored track.
// Without such a reference there is no telling which way along the segment the receiver moves.
void LxPeKF::FeedRouteMatch(const LxPeLla& point, float segmentHeadingRad, uint8_t trackValid,
                            double trackRad, uint8_t speedValid) {
    bool haveRef = false;
    double ref = 0.0;
    if (speedValid != 0) {
        if (trackValid != 0) {
            ref = trackRad * kRadToDeg;
            haveRef = true;
        } else if (out_.previousTrackStored != 0) {
            ref = out_.storedTrack * kRadToDeg;
            haveRef = true;
        }
    }
    SendExtLocation(point, 1.0, 1.0, 3);
    route_.extLocVerification = 1;
    route_.sampleFed = 1;
    if (haveRef) {
        const double seg = segmentHeadingRad * kRadToDeg;
        const double d = AbsWrappedDeg(ref, seg);
        // A segment has two directions, so the one nearer the reference is sent: segment 30 with
        // reference 200 differs by 170 and gives 210.
        SendHeading(Wrap360(d > 90.0 ? seg + 180.0 : seg), 1.0);
    }
}

// Sets the two uncertainties that RouteConstraint passes on with the point. Some segments have
// fixed pairs; the others follow from the segment's heading, one value tight and the other 100
// when it runs near a cardinal direction.
void LxPeKF::RouteUncertainties(int segment, double headingDeg, double lonDeg, int32_t dyn,
                                uint8_t drPosValid, double* h, double* s) {
    switch (segment) {
        case 1:
        case 7:
            *h = 1.0;
            *s = 100.0;
            return;
        case 3:
        case 14:
        case 15:
            *h = 100.0;
            *s = 1.0;
            return;
        case 13:
            *s = 100.0;
            *h = drPosValid != 0 && dyn > 0 ? 5.0 : 1.0;
            return;
        case 19:
        case 74:
            // When moving or with a dead-reckoning position, these two segments take the heading
            // rule below instead.
            if (dyn == 0 && drPosValid == 0) {
                *h = 5.0;
                *s = 10.0;
                return;
            }
            break;
        default:
            break;
    }
    // base is the tight value: 1 normally, 20 on the eastern stretch of segment 0 in mode 0
    // without dead reckoning, 10 when dead reckoning is valid in a moving mode.
    double base = 1.0;
    if (segment == 0 && lonDeg > 127.03517 && dyn == 0 && drPosValid == 0) {
        base = 20.0;
    } else if (drPosValid != 0 && dyn > 0) {
        base = 10.0;
    }
    const double psi = Wrap360(headingDeg);
    // The sectors are not symmetric: 160 falls in the southern one and gives h the base, while its
    // reverse, 340, lies outside the northern one and gives 10 and 10. Heading 80 gives h 100 and
    // s the base.
    if (psi < 15.0 || psi >= 345.0 || (psi >= 150.0 && psi <= 210.0)) {
        *h = base;
        *s = 100.0;
    } else if ((psi >= 65.0 && psi < 115.0) || (psi >= 245.0 && psi <= 300.0)) {
        *h = 100.0;
        *s = base;
    } else {
        *h = 10.0;
        *s = 10.0;
    }
    // Of the values possible here only a base of 1 is below 6, so this loosens s from 1 to 5 and
    // leaves 10, 20 and 100 alone.
    if (segment == 0 && *s < 6.0 && (drPosValid != 0 || lonDeg > 127.056)) {
        *s = 5.0;
    }
}

// Expects the track in degrees and accepts those from 136.79 clockwise to 340.79. The position
// must lie within the first segment's 122 m length and 15 m either side of it; point is written
// only on success.
bool LxPeKF::PlaceAProjection(const LxPeLla& position, double trackDeg, LxPeLla* point) {
    const double off = Wrap360(trackDeg - kPlaceATrackDeg);
    if (off < 68.0 || off > 272.0) {
        return false;
    }
    const double dir = kPlaceAHeadingDeg / kRadToDeg;
    LxPeNed d{};
    lxpe_LlaDiffLocal(&d, position, LxPeLla{kPlaceAS1[0], kPlaceAS1[1], position.heightM}, 0);
    // Rotates the north and east offsets onto the segment's axis, with cross positive to the
    // right. An offset of 10 m north gives about 9.2 m along and 3.8 m across.
    const double along = d.north * lxdebug_cos(dir) + d.east * lxdebug_sin(dir);
    const double cross = -d.north * lxdebug_sin(dir) + d.east * lxdebug_cos(dir);
    if (along < 0.0 || along > kPlaceALengthM || std::fabs(cross) > kPlaceAWidthM / 2.0) {
        return false;
    }
    // Only the distance along is carried over; the cross offset is dropped, so the result lies on
    // the line itself.
    lxpe_LlaAddOffset(point, LxPeLla{kPlaceAS2[0], kPlaceAS2[1], position.heightM},
                      LxPeNed{along * lxdebug_cos(dir), along * lxdebug_sin(dir), 0.0});
    return true;
}

// Runs once per epoch. Each early return leaves the filter without a route measurement for that
// epoch, though the match state may already have advanced.
void LxPeKF::RouteConstraint(const LxPePosSolution& fix, const LxPeKfRouteEpoch& epoch) {
    // Counted ahead of the gate below, which needs three such fixes; counted after it, the gate
    // could never open.
    if (fix.fixValid != 0 && fix.estimatedAccuracyM <= kAccurateM) {
        ++out_.accurateFixes;
    }
    LxPeKfRouteState& r = route_;
    if (r.enabled == 0 || fixCount_ <= 20 || fixCount_ - epoch.refFixCount <= 3 ||
        out_.accurateFixes <= 2 || epoch.tunnelCountdown != 0) {
        return;
    }
    if (dyn_.mode == 0 && fix.estimatedAccuracyM > 75.0) {
        return;
    }
    const LxPeSkfRt& rt = skf_.rt;
    const LxPeLla position{rt.lla[0], rt.lla[1], rt.lla[2]};
    const int nPr = outEpoch_.nPr;
    // An independent view of the segment from least squares.
    int lsqSegment = -1;
    // Only in the first 90 fixes. A least-squares position already stored for this epoch with a
    // small enough error is reused, otherwise a new solution is requested and stored before lsq_
    // is read.
    if (fixCount_ <= 90 && epoch.tightConverge != 0 && dyn_.mode < 2) {
        if (!(lsq_.valid != 0 && lsq_.lms == lmsNow_ && lsq_.errors[0] < 0.1) &&
            epoch.lsqRequest != nullptr && links_.lsPos != nullptr) {
            LxPeLsqResult result;
            if (links_.lsPos->LsPos(*epoch.lsqRequest, &result) != 0) {
                StoreLsqPos(result, lmsNow_);
            }
        }
        if (lsq_.valid != 0 && lsq_.lms == lmsNow_) {
            const LxPeLla lsqPos{lsq_.latDeg, lsq_.lonDeg, lsq_.altM};
            if (r.segment < 0) {
                lsqSegment = RouteSearch(lsqPos, 0, 0.0, 0);
            } else if (!RouteOnSegment(r.segment, lsqPos)) {
                // Least squares puts the receiver off the kept segment, so the segment is
                // forgotten and the next epoch starts with a fresh search.
                r.segment = -1;
                return;
            } else {
                lsqSegment = r.segment;
            }
        }
    }
    LxPeLla point{};
    float segHeading = 0.0f;
    const double trackDeg = rt.track * kRadToDeg;
    // The built-in pair takes precedence and bypasses MatchRoute, so route_.segment then keeps its
    // earlier value.
    const bool placeA =
        rt.bTrackValid != 0 && nPr >= 3 && PlaceAProjection(position, trackDeg, &point);
    if (placeA) {
        segHeading = static_cast<float>(kPlaceAHeadingDeg / kRadToDeg);
    } else if (!MatchRoute(position, &point, rt.bTrackValid, rt.track, &segHeading, 0, nPr)) {
        return;
    }
    // Tested after matching, so the segment and flip history stay current while nothing is sent.
    if (r.stop != 0 && (placeA || r.segment >= 0)) {
        return;
    }
    // -1 keeps the rules for numbered segments from applying to the built-in pair.
    const int segment = placeA ? -1 : r.segment;
    const double lat = rt.lla[0];
    const double lon = rt.lla[1];
    const double speedSmooth = rt.speedSmooth;
    const bool speedValid = rt.bSpeedValid != 0;
    const double seg = segHeading * kRadToDeg;
    const double offTrack = AbsWrappedDeg(trackDeg, seg);
    bool headingAllowed = true;
    if (!placeA) {
        // Two different segments for the same epoch make the match ambiguous, so neither is used.
        // A negative lsqSegment means no opinion, not disagreement.
        if (lsqSegment >= 0 && lsqSegment != segment) {
            return;
        }
        if (segment == 7) {
            if (fixCount_ > 180 && lat > 37.201668 && lat < 37.202361) {
                return;
            }
            if (epoch.kfPredicted == 0 && fixCount_ - epoch.refFixCount < 300 &&
                !(speedValid && speedSmooth >= 0.1)) {
                return;
            }
            headingAllowed = lat >= 37.201407;
        } else if (segment == 0 && lon > 127.056985) {
            // Drops tracks with a westward part: 200 is 110 away from east and returns, 120 is 30
            // away and passes.
            if (lon < 127.0597 && AbsWrappedDeg(trackDeg, 90.0) > 90.0) {
                return;
            }
            if (lon < 127.0605 && !(speedValid && speedSmooth >= 0.01)) {
                return;
            }
        }
    }
    // The filter is moved to the matched point before the location and heading are sent. Its
    // direction follows the track: segment 10 with track 200 gives 190.
    if (links_.output != nullptr) {
        const double along = offTrack >= 90.0 && offTrack <= 270.0 ? seg + 180.0 : seg;
        links_.output->PredictKfTo(point, Wrap360(along) / kRadToDeg);
    }
    double h = 10.0;
    double s = 10.0;
    if (placeA) {
        h = 20.0;
        s = 100.0;
    } else if (segment == 2 && lat > 37.20297 && lat < 37.2047) {
        h = 1.0;
        s = 100.0;
        headingAllowed = false;
    } else {
        // Takes the segment's own heading, not the direction of travel, which matters because the
        // sectors are not symmetric.
        RouteUncertainties(segment, seg, point.lonDeg, dyn_.mode, outEpoch_.drPosValid, &h, &s);
    }
    SendExtLocation(point, h, s, 3);
    r.extLocVerification = 1;
    r.sampleFed = 1;
    // From here on only the heading is at stake; the location has been sent, and a return below
    // does not withdraw it.
    if (placeA || r.headingOff != 0 || !headingAllowed) {
        return;
    }
    switch (segment) {
        case 0:
            if (dyn_.mode > 0 && lon < 127.06 && offTrack > 90.0) {
                return;
            }
            break;
        case 4:
            if ((lon < 127.071858 && offTrack > 90.0) || (lon > 127.073051 && offTrack <= 90.0)) {
                return;
            }
            break;
        case 5:
            if (lat < 37.20065) {
                return;
            }
            break;
        case 6:
            if (lat < 37.20251) {
                return;
            }
            break;
        default:
            break;
    }
    // Compares with the filtered track, whereas offTrack above uses the real-time one.
    const double delta = AbsWrappedDeg(seg, outTrack_.filteredTrackRad * kRadToDeg);
    // The heading is sent only within 45 degrees of either direction of the segment. Anything
    // between 45 and 135 looks like crossing it, and the two flags can each rule out one
    // direction.
    const bool go =
        (delta <= 45.0 && r.reverseOnly == 0) || (delta >= 135.0 && r.sameDirectionOnly == 0);
    if (!go) {
        return;
    }
    double sigma = 10.0;
    if (segment == 5 || segment == 6) {
        sigma = 0.5;
    } else if (segment == 0 && point.lonDeg > 127.047 && point.lonDeg < 127.056 &&
               outEpoch_.drPosValid == 0) {
        sigma = 1.0;
    }
    // Segment 20 with a filtered track of 190 gives a delta of 170, so 200 is sent.
    SendHeading(Wrap360(delta > 90.0 ? seg + 180.0 : seg), sigma);
}

// True means the dead-reckoning heading was checked and agrees with the reference; false also
// covers a check that could not be made. With a kept match the limit widens from 20 to 45, so a
// difference of 30 passes but sets large, which can also be set on a false result.
bool LxPeKF::CheckRouteHeading(uint8_t check, uint8_t drPosValid, uint8_t drHeadingValid,
                               double drHeadingDeg, double refHeadingDeg, uint8_t* large) const {
    *large = 0;
    if (route_.enabled == 0 || check == 0 || route_.extLocVerification == 0 || drPosValid == 0 ||
        drHeadingValid == 0) {
        return false;
    }
    const double delta = AbsWrappedDeg(drHeadingDeg, refHeadingDeg);
    double limit = 20.0;
    if (route_.segment >= 0 && route_.keepMatch != 0) {
        limit = 45.0;
        *large = delta > 10.0 ? 1 : 0;
    }
    return delta < limit;
}

// Moves latitude, longitude and track of the real-time record and leaves its height as it was.
void LxPeKF::PredictRtTo(const LxPeLla& point, double headingRad) {
    LxPeSkfRt& rt = skf_.rt;
    rt.lla[0] = point.latDeg;
    rt.lla[1] = point.lonDeg;
    rt.track = Wrap360(headingRad * kRadToDeg) / kRadToDeg;
    // The difference is taken as signed, so a record newer than the current epoch gives a negative
    // dt and is not propagated; 250 ms gives 0.25 s.
    const double dt = static_cast<int32_t>(lmsNow_ - rt.tt) / 1000.0;
    if (dt > 0.0) {
        // The new point counts as the position at rt.tt and is carried forward from there, so it
        // must be written before this call.
        PropPosWithTS(rt, dt);
    }
}
