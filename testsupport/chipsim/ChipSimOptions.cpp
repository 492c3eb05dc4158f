/*
 * Turns the simulator's command-line arguments into one ChipSimOptions. A single pass over the
 * arguments matches each against the known options, takes the value after it where one is needed,
 * and checks its form and range before storing it. Settings gather in a local copy that reaches
 * the caller only after the whole list and the rules between options have passed, so a failure
 * leaves the caller's options as they were and a message in the error string. The station position
 * and first epoch are fixed reference values that the parser itself does not use.
 */
#include "testsupport/chipsim/ChipSimOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "testsupport/chipsim/NumberText.h"

namespace testsupport {

// Earth-centred, earth-fixed X, Y, Z in metres: the length of the vector is about 6371 km, a point
// near the earth's surface.
const double kChipSimStationEcef[3] = {-3978242.4348, 3382841.1715, 3649902.7667};

// Midnight at the start of 2 April 2005, a Saturday: day 6 of GPS week 1316, so 518400 s into the
// week.
SimGpsTime ChipSimStationFirstEpoch() {
    SimGpsTime t;
    RinexGpsTime(2005, 4, 2, 0, 0, 0.0, &t.week, &t.towS);
    return t;
}

namespace {

// Accepts decimal digits up to max and writes the result only on success, so a caller's initial
// value survives a refusal.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long* out) {
    // strtoul takes a leading minus and wraps the result, so "-1" would come back as a huge
    // positive number instead of an error.
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    // strtoul sets errno on overflow but never clears it; a value left by an earlier call would
    // make a good number look bad.
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    // The end pointer must reach the end of the text: for "12x" it stops at the x, and the number
    // is refused instead of being read as 12.
    if (errno != 0 || end != text.c_str() + text.size() || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// Empty fields are kept, so the size of the result is one more than the number of commas: "1,,3"
// gives three parts, "1,2," also three, and an empty text one. Callers rely on this to refuse
// missing or surplus fields by count alone.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) {
            return parts;
        }
        from = comma + 1;
    }
}

}  // namespace

// The list holds options only, without the program name, since its first element is already parsed
// as an option. Given twice, a plain setting keeps its last value, while --cn0, --fade,
// --sat-clock and --echo add an entry each time.
bool ParseChipSimOptions(const std::vector<std::string>& args, ChipSimOptions* out,
                         std::string* error) {
    ChipSimOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like, which lets "--cn0-offset -5" work but
        // also makes "--nav --split" name a file "--split". Moving i on here keeps the loop from
        // reading the value as an option; a stays bound to the option itself.
        auto value = [&](std::string* v) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            *v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--split") {
            o.faults.split = true;
        } else if (a == "--silent") {
            o.faults.silent = true;
        } else if (a == "-v") {
            o.verbose = true;
        } else if (a == "--listen") {
            if (!value(&v)) {
                return false;
            }
            // The last colon separates the port, so a host may contain colons: "::1:5000" gives
            // host "::1" and port 5000.
            const size_t colon = v.rfind(':');
            unsigned long port = 0;
            if (colon == std::string::npos || colon == 0 ||
                !ParseUnsigned(v.substr(colon + 1), 65535, &port)) {
                *error = "--listen wants HOST:PORT, not '" + v + "'";
                return false;
            }
            o.listen = true;
            o.listenHost = v.substr(0, colon);
            o.listenPort = static_cast<uint16_t>(port);
        } else if (a == "--port-file") {
            if (!value(&o.portFile)) {
                return false;
            }
        } else if (a == "--pty-link") {
            if (!value(&o.ptyLink)) {
                return false;
            }
        } else if (a == "--nav") {
            if (!value(&o.navFile)) {
                return false;
            }
        } else if (a == "--glonass") {
            if (!value(&o.glonassFile)) {
                return false;
            }
        } else if (a == "--leap-seconds") {
            double leap = 0.0;
            // Parsed as a double and compared with its floor: 18 passes, 18.5 does not.
            if (!value(&v) || !ParseFiniteDouble(v, &leap) || leap < 0.0 || leap > 100.0 ||
                leap != std::floor(leap)) {
                *error = "--leap-seconds wants a whole number of seconds 0 .. 100, not '" + v + "'";
                return false;
            }
            o.leapSeconds = static_cast<int32_t>(leap);
        } else if (a == "--pos") {
            if (!value(&v)) {
                return false;
            }
            const std::vector<std::string> p = SplitCommas(v);
            // The count comes first because the later terms index p[1] and p[2]; each range test
            // likewise follows the parse that fills its field.
            if (p.size() != 3 || !ParseFiniteDouble(p[0], &o.latDeg) || !ParseFiniteDouble(p[1], &o.lonDeg) ||
                !ParseFiniteDouble(p[2], &o.heightM) || std::fabs(o.latDeg) > 90.0 ||
                std::fabs(o.lonDeg) > 180.0 || std::fabs(o.heightM) > 100000.0) {
                *error = "--pos wants LAT_DEG,LON_DEG,H_M, not '" + v + "'";
                return false;
            }
            o.havePos = true;
        } else if (a == "--start") {
            if (!value(&v)) {
                return false;
            }
            const std::vector<std::string> p = SplitCommas(v);
            unsigned long week = 0;
            // The time of week is half-open: 604800 s is already second 0 of the next week.
            if (p.size() != 2 || !ParseUnsigned(p[0], 9999, &week) ||
                !ParseFiniteDouble(p[1], &o.start.towS) || o.start.towS < 0.0 ||
                o.start.towS >= 604800.0) {
                *error = "--start wants GPSWEEK,TOW_S, not '" + v + "'";
                return false;
            }
            o.start.week = static_cast<uint32_t>(week);
            o.haveStart = true;
        } else if (a == "--rate") {
            if (!value(&v) || !ParseFiniteDouble(v, &o.rate) || o.rate <= 0.0 || o.rate > 1000.0) {
                *error = "--rate wants a number above 0 and at most 1000";
                return false;
            }
        } else if (a == "--corrupt-crc" || a == "--drop") {
            // Both options share one check; the limit of 1000 also keeps the narrowing to 16 bits
            // lossless.
            unsigned long n = 0;
            if (!value(&v) || !ParseUnsigned(v, 1000, &n)) {
                *error = a + " wants a count per 1000 from 0 to 1000";
                return false;
            }
            (a == "--drop" ? o.faults.dropPer1000 : o.faults.corruptCrcPer1000) =
                static_cast<uint16_t>(n);
        } else if (a == "--seed") {
            unsigned long n = 0;
            // unsigned long may be 64 bits wide, so the limit is what keeps the cast to 32 bits
            // from dropping high bits.
            if (!value(&v) || !ParseUnsigned(v, 0xFFFFFFFFul, &n)) {
                *error = "--seed wants an unsigned number";
                return false;
            }
            o.faults.seed = static_cast<uint32_t>(n);
        } else if (a == "--cn0-offset") {
            if (!value(&v) || !ParseFiniteDouble(v, &o.levels.offsetDb) ||
                std::fabs(o.levels.offsetDb) > 60.0) {
                *error = "--cn0-offset wants decibels from -60 to 60";
                return false;
            }
        } else if (a == "--cn0") {
            if (!value(&v)) {
                return false;
            }
            const std::vector<std::string> p = SplitCommas(v);
            unsigned long prn = 0;
            FixedSignal f;
            // ParseUnsigned has only an upper limit, so PRN 0 needs its own test.
            if (p.size() != 2 || !ParseUnsigned(p[0], 32, &prn) || prn == 0 ||
                !ParseFiniteDouble(p[1], &f.cn0DbHz) || f.cn0DbHz < 0.0 || f.cn0DbHz > 70.0) {
                *error = "--cn0 wants PRN,DBHZ (PRN 1-32, 0-70 dB-Hz), not '" + v + "'";
                return false;
            }
            f.prn = static_cast<uint8_t>(prn);
            o.levels.fixed.push_back(f);
        } else if (a == "--fade") {
            if (!value(&v)) {
                return false;
            }
            const std::vector<std::string> p = SplitCommas(v);
            unsigned long prn = 0;
            SignalFade f;
            // An interval that is empty or runs backwards is refused.
            if (p.size() != 3 || !ParseUnsigned(p[0], 32, &prn) || prn == 0 ||
                !ParseFiniteDouble(p[1], &f.fromS) || !ParseFiniteDouble(p[2], &f.toS) || f.fromS < 0.0 ||
                f.toS <= f.fromS) {
                *error =
                    "--fade wants PRN,FROM_S,TO_S (PRN 1-32, 0 <= FROM_S < TO_S), not '" + v + "'";
                return false;
            }
            f.prn = static_cast<uint8_t>(prn);
            o.levels.fades.push_back(f);
        } else if (a == "--clock") {
            if (!value(&v)) {
                return false;
            }
            const std::vector<std::string> p = SplitCommas(v);
            double biasUs = 0.0;
            // The limits are in the option's units: 1e6 microseconds is 1 s, and 1e5 ppb is 100
            // ppm.
            if (p.size() != 2 || !ParseFiniteDouble(p[0], &biasUs) ||
                !ParseFiniteDouble(p[1], &o.clock.driftPpb) || std::fabs(biasUs) > 1e6 ||
                std::fabs(o.clock.driftPpb) > 1e5) {
                *error =
                    "--clock wants BIAS_US,DRIFT_PPB (|bias| <= 1 s, |drift| <= 100 ppm), "
                    "not '" +
                    v + "'";
                return false;
            }
            // Stored in seconds: a bias of 250 microseconds becomes 0.00025.
            o.clock.biasS = biasUs * 1e-6;
        } else if (a == "--move") {
            // The error pointer is handed on, so the wording for a malformed motion is left to its
            // parser.
            if (!value(&v) || !ParseReceiverMotion(v, &o.motion, error)) {
                return false;
            }
        } else if (a == "--sat-clock") {
            SatClockFault f;
            if (!value(&v) || !ParseSatClockFault(v, &f, error)) {
                return false;
            }
            o.satClock.faults.push_back(f);
        } else if (a == "--echo") {
            if (!value(&v)) {
                return false;
            }
            const std::vector<std::string> p = SplitCommas(v);
            unsigned long prn = 0;
            Echo e;
            // Written as negated in-range tests, which a NaN would fail as well.
            if (p.size() != 3 || !ParseUnsigned(p[0], 32, &prn) || prn == 0 ||
                !ParseFiniteDouble(p[1], &e.delayChips) || !ParseFiniteDouble(p[2], &e.levelDb) ||
                !(e.delayChips > 0.0 && e.delayChips <= 10.0) ||
                !(e.levelDb >= -30.0 && e.levelDb <= 10.0)) {
                *error =
                    "--echo wants PRN,DELAY_CHIPS,LEVEL_DB (PRN 1-32, 0 < delay <= 10 chips, "
                    "-30 <= level <= 10 dB), not '" + v + "'";
                return false;
            }
            e.prn = static_cast<uint8_t>(prn);
            // The lookup has to come before the push below, or the new echo would find itself.
            if (o.multipath.Of(e.prn) != nullptr) {
                *error = "--echo: one echo a satellite, PRN " + p[0] + " has one already";
                return false;
            }
            o.multipath.echoes.push_back(e);
        } else if (a == "--cw-tone") {
            if (!value(&v)) {
                return false;
            }
            const std::vector<std::string> p = SplitCommas(v);
            if (p.size() != 2 || !ParseFiniteDouble(p[0], &o.toneDbm) ||
                !ParseFiniteDouble(p[1], &o.toneOffsetHz) || o.toneDbm < -200.0 || o.toneDbm > 0.0 ||
                std::fabs(o.toneOffsetHz) > 1e6) {
                *error =
                    "--cw-tone wants DBM,OFFSET_HZ (-200 <= dBm <= 0, |offset| <= 1 MHz), not '" +
                    v + "'";
                return false;
            }
            o.haveTone = true;
        } else {
            *error = "unknown option '" + a + "'";
            return false;
        }
    }
    // Checked after the loop so that the order of options does not matter. Either link is enough,
    // and both may be given.
    if (!o.listen && o.ptyLink.empty()) {
        *error = "give --listen HOST:PORT or --pty-link PATH";
        return false;
    }
    if (!o.portFile.empty() && !o.listen) {
        *error = "--port-file goes with --listen";
        return false;
    }
    *out = o;
    return true;
}

}  // namespace testsupport
