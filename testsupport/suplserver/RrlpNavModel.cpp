/*
 * Copies one scripted ephemeris, field for field, into a zeroed element of the generated codec;
 * the values must already be in RRLP units, as nothing is scaled or range-checked on the way.
 */
#include "testsupport/suplserver/RrlpNavModel.h"

#include <cstdlib>

namespace testsupport {

NavModelElement_t* NewRrlpNavModelElement(const ScriptedSuplEphemeris& e) {
    auto* n = static_cast<NavModelElement_t*>(calloc(1, sizeof(NavModelElement_t)));
    if (n == nullptr) {
        return nullptr;
    }
    n->satelliteID = e.satelliteId;
    // The encoder goes by this discriminator to pick the union member it writes, so it must name
    // the same member that is filled below.
    n->satStatus.present = SatStatus_PR_newSatelliteAndModelUC;
    UncompressedEphemeris_t& u = n->satStatus.choice.newSatelliteAndModelUC;
    u.ephemCodeOnL2 = e.codeOnL2;
    u.ephemURA = e.ura;
    u.ephemSVhealth = e.health;
    u.ephemIODC = e.iodc;
    u.ephemL2Pflag = e.l2PFlag;
    u.ephemTgd = e.tgd;
    u.ephemToc = e.toc;
    u.ephemAF2 = e.af2;
    u.ephemAF1 = e.af1;
    u.ephemAF0 = e.af0;
    u.ephemCrs = e.crs;
    u.ephemDeltaN = e.deltaN;
    u.ephemM0 = e.m0;
    u.ephemCuc = e.cuc;
    u.ephemE = e.e;
    u.ephemCus = e.cus;
    u.ephemAPowerHalf = e.aPowerHalf;
    u.ephemToe = e.toe;
    u.ephemFitFlag = e.fitFlag;
    u.ephemAODA = e.aoda;
    u.ephemCic = e.cic;
    u.ephemOmegaA0 = e.omega0;
    u.ephemCis = e.cis;
    u.ephemI0 = e.i0;
    u.ephemCrc = e.crc;
    u.ephemW = e.w;
    u.ephemOmegaADot = e.omegaDot;
    u.ephemIDot = e.iDot;
    return n;
}

}  // namespace testsupport
