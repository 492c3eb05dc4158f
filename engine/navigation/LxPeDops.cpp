/*
 * Turns the geometry of up to 12 SVs into dilution-of-precision values by inverting the normal
 * matrix of their direction rows. ComputeNewDops first settles whether a height row joins in and
 * with what weight, then either keeps the working record's last values or resets them and rebuilds
 * G, from the caller's matrix or through BuildFromRows. The reset comes before the computation, so
 * too few SVs, absent geometry or a failed factorisation leave the values at kNoDop. The working
 * record has to persist between calls for reuse to have something to keep.
 */
#include "engine/navigation/LxPeDops.h"

#include <cmath>

#include "engine/frame/LxUtils.h"

namespace {

constexpr uint8_t kZone = 111;
constexpr const char* kModule = "lxposeng/poscomp/lxpe_dops";

// Weak geometry is capped rather than reported as it is: a squared value of 4 gives 2, while 10000
// would give 100 and comes back as 99.
float Dop(double squared) {
    const double d = std::sqrt(squared);
    return d > LxPeDops::kNoDop ? LxPeDops::kNoDop : static_cast<float>(d);
}

void ResetDops(LxPeDops* w) {
    w->hdop = w->ndop = w->edop = w->vdop = w->tdop = w->tsdop = LxPeDops::kNoDop;
}

// Dereferences request.svs, which is set whenever n is at least 3. Rows of G follow the order of
// request.rows, not the order of the set.
void BuildFromRows(LxPeDops* w, const LxPeDopRequest& request, int n) {
    // Source columns in G's order north, east, down, clock bias, time shift, which is why 7 stands
    // before 5.
    static constexpr int kColumns[5] = {1, 3, 7, 5, 8};
    w->G.ResizeZero(n, 5);
    LxSet96 remaining = LxSet96::LxSet96Copy(*request.svs);
    LxSet96 taken;
    for (int r = 0; r < n; ++r) {
        const LxPeDopHRow* found = nullptr;
        for (uint8_t i = 0; i < request.rowCount; ++i) {
            const LxPeDopHRow& rec = request.rows[i];
            if (rec.svId >= 0 && remaining.IsNotMember(static_cast<uint32_t>(rec.svId)) == 0) {
                found = &rec;
                break;
            }
        }
        // A row without a record stays zero, so it adds nothing to the normal matrix, and its SV
        // is left out of w->svs at the end.
        if (found == nullptr) {
            if (LxUtils::IsLogEnabled(kZone)) {
                LxUtils::Log(LxUtils::Instance(), kZone,
                             "<SKFNAV> ComputeNewDops: sat state lookup failed\n");
            }
            continue;
        }
        // Taking the SV out of the set keeps a second record with the same id from filling another
        // row.
        remaining.Remove(static_cast<uint32_t>(found->svId));
        taken.Add(static_cast<uint32_t>(found->svId));
        for (int c = 0; c < 5; ++c) {
            w->G.Set(r, c, found->row[kColumns[c]]);
        }
    }
    w->svs = taken;
}

}  // namespace

LxPeDops* ComputeNewDops(LxPeDops* result, LxPeDops* working, const LxPeDopRequest& request) {
    LxPeDops* w = working;
    LxSet96 requested;
    if (request.svs != nullptr) {
        requested = LxSet96::LxSet96Copy(*request.svs);
    }
    w->svs = requested;
    const int n = requested.Count() < 12 ? requested.Count() : 12;

    bool rowOn = false;
    double s = LxPeDops::kLooseHeightUncM;
    if (request.heightTight != 0) {
        s = 10.0;
        rowOn = true;
    } else if (request.heightRow != 0 && request.useHeightPrior != 0 && n < 12) {
        s = request.priorHeightUncM > 10.0 ? request.priorHeightUncM : 10.0;
        rowOn = true;
    }

    // heightUncM is not updated on reuse, so the comparison is with the uncertainty behind the
    // kept values and small drifts cannot add up: after 50 m, 50.6 m still reuses and 51.5 m
    // recomputes.
    const bool reused = request.reuse != 0 && rowOn && std::fabs(w->heightUncM - s) < 1.0;
    if (!reused) {
        w->passThrough = request.passThrough;
        w->svs = requested;
        w->heightUncM = static_cast<float>(s);
        ResetDops(w);
    }
    if (!reused && n >= 3) {
        bool haveGeometry = true;
        if (request.geometry != nullptr) {
            w->G = *request.geometry;
        } else if (request.rows != nullptr) {
            BuildFromRows(w, request, n);
        } else {
            LxUtils::Assert(LxUtils::Instance(), kModule, 113);
            haveGeometry = false;
        }
        const int c = request.fiveState != 0 ? 5 : 4;
        if (haveGeometry) {
            const int rows = w->G.Rows();
            // With four states this drops the time shift column, so that N comes out c by c.
            w->G.Resize(rows, c);
            // The height counts as one more measurement along down, weighted relative to 10 m: s =
            // 10 gives 1, s = 50 gives 0.2. It supplies the fourth equation when three SVs face
            // four states.
            if (rowOn && n < 12 && rows < 12) {
                w->G.AddRow();
                for (int j = 0; j < c; ++j) {
                    w->G.Set(rows, j, j == 2 ? 10.0 / s : 0.0);
                }
            }
            w->N.TMul(w->G, w->G);
            // Each diagonal element of N's inverse is one solve against a
            // unit column; the factor of N is the same for all of them, so N
            // is factorised once and each column only substituted.
            double d[5] = {};
            LxPeMatrix12 factor = w->N;
            double p[LxPeMatrix12::kCapacity] = {};
            const bool solved = factor.Cholesky(c, p) != 0;
            if (!solved && LxUtils::IsLogEnabled(kZone)) {
                LxUtils::Log(LxUtils::Instance(), kZone,
                             "<SKFNAV> cmptHDop cholsl fails, %d sats\n", n);
            }
            // Forward substitution uses the lower triangle, back substitution its transpose, read
            // as Get(j, i); p holds the factor's diagonal.
            for (int k = 0; k < c && solved; ++k) {
                double x[5] = {};
                for (int i = 0; i < c; ++i) {
                    double sum = i == k ? 1.0 : 0.0;
                    for (int j = 0; j < i; ++j) {
                        sum -= factor.Get(i, j) * x[j];
                    }
                    x[i] = sum / p[i];
                }
                for (int i = c - 1; i >= 0; --i) {
                    double sum = x[i];
                    for (int j = i + 1; j < c; ++j) {
                        sum -= factor.Get(j, i) * x[j];
                    }
                    x[i] = sum / p[i];
                }
                d[k] = x[k];
                // The square root of a negative value would be NaN, so it is cut off here.
                if (d[k] < 0.0) {
                    d[k] = 0.0;
                    if (LxUtils::IsLogEnabled(kZone)) {
                        LxUtils::Log(LxUtils::Instance(), kZone,
                                     "<SKFNAV> ComputeDops produced negative dop^2, set to zero\n");
                    }
                }
            }
            if (solved) {
                w->ndop = Dop(d[0]);
                w->edop = Dop(d[1]);
                w->hdop = Dop(d[0] + d[1]);
                w->vdop = Dop(d[2]);
                w->tdop = Dop(d[3]);
                w->tsdop = c == 5 ? Dop(d[4]) : LxPeDops::kNoDop;
                if (LxUtils::IsLogEnabled(kZone)) {
                    LxUtils* u = LxUtils::Instance();
                    LxUtils::Log(u, kZone, "<DOP> ");
                    LxSetIter it(w->svs);
                    for (uint16_t sv = it.First(); !it.IsEnd(); sv = it.Next()) {
                        LxUtils::Log(u, kZone, "%02d ", sv);
                    }
                    if (rowOn) {
                        LxUtils::Log(u, kZone, "AL");
                    }
                    LxUtils::Log(u, kZone, " %.1f %.1f %.1f\n", static_cast<double>(w->hdop),
                                 static_cast<double>(w->vdop), s);
                }
            }
        }
    }
    *result = *w;
    return result;
}
