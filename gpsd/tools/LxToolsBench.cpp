/*
 * Runs two classic CPU benchmarks, Dhrystone 1.1 and double-precision Whetstone, and sends their
 * text reports to an installed sink. Each entry function resets a static state object, reads the
 * shared clock pointer around the work and turns elapsed time into rates. Dhrystone makes one
 * timed run of a given length and rejects it when too short; Whetstone calibrates first, then
 * scales its pass count to the wanted duration. The sink, the clock and both state objects are
 * unlocked statics, so install the hooks beforehand and do not run the same benchmark from two
 * threads.
 */
#include "gpsd/tools/LxToolsBench.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace lxtools {
namespace {

LxBenchSink g_sink = nullptr;

// A monotonic clock keeps a change of the system's wall time from distorting a measured interval.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
LxBenchClock g_clock = &SteadySeconds;

void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Without a sink the text is dropped before any formatting. The sink must finish with the va_list
// before it returns, because va_end follows.
void Print(const char* format, ...) {
    if (g_sink == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    g_sink(format, args);
    va_end(args);
}

// ---- Dhrystone 1.1 ----
enum Enumeration { Ident1, Ident2, Ident3, Ident4, Ident5 };
struct Record {
    Record* PtrComp;
    Enumeration Discr;
    Enumeration EnumComp;
    int IntComp;
    char StringComp[31];
};

// The procedures pass values through these members, so their order within a pass matters: Proc5
// must set Char1Glob before Proc2 runs, and Proc8 sets the IntGlob that Proc3 and Proc2 read.
struct Dhry {
    int IntGlob = 0;
    bool BoolGlob = false;
    char Char1Glob = '\0';
    char Char2Glob = '\0';
    int Array1Glob[51] = {};
    int Array2Glob[51][51] = {};
    Record* PtrGlb = nullptr;
    Record* PtrGlbNext = nullptr;

    bool Func3(Enumeration EnumParIn) { return EnumParIn == Ident3; }
    // Ident1 means the characters differ, Ident2 that they match.
    Enumeration Func1(char CharPar1, char CharPar2) {
        const char CharLoc1 = CharPar1;
        const char CharLoc2 = CharLoc1;
        return CharLoc2 != CharPar2 ? Ident1 : Ident2;
    }
    bool Func2(const char* StrParI1, const char* StrParI2) {
        int IntLoc = 1;
        char CharLoc = '\0';
        // Ends only when StrParI1[1] and StrParI2[2] differ; equal characters would loop forever.
        // The strings from Run give 'H' and 'R', so one round is enough.
        while (IntLoc <= 1) {
            if (Func1(StrParI1[IntLoc], StrParI2[IntLoc + 1]) == Ident1) {
                CharLoc = 'A';
                ++IntLoc;
            }
        }
        // CharLoc is 'A' after the loop, so neither range test holds and strcmp decides the
        // result.
        if (CharLoc >= 'W' && CharLoc <= 'Z') {
            IntLoc = 7;
        }
        if (CharLoc == 'X') {
            return true;
        }
        if (strcmp(StrParI1, StrParI2) > 0) {
            IntLoc += 7;
            return true;
        }
        return false;
    }
    // The switch has the last word except for Ident4, which keeps the value stored before it.
    // Ident3, the value Proc1 passes, ends as Ident2.
    void Proc6(Enumeration EnumParIn, Enumeration* EnumParOut) {
        *EnumParOut = EnumParIn;
        if (!Func3(EnumParIn)) {
            *EnumParOut = Ident4;
        }
        switch (EnumParIn) {
            case Ident1:
                *EnumParOut = Ident1;
                break;
            case Ident2:
                *EnumParOut = IntGlob > 100 ? Ident1 : Ident4;
                break;
            case Ident3:
                *EnumParOut = Ident2;
                break;
            case Ident4:
                break;
            case Ident5:
                *EnumParOut = Ident3;
                break;
        }
    }
    // Stores the sum of both inputs plus 2, so 2 and 3 give 7.
    void Proc7(int IntParI1, int IntParI2, int* IntParOut) {
        const int IntLoc = IntParI1 + 2;
        *IntParOut = IntParI2 + IntLoc;
    }
    // IntParI1 must lie between -4 and 15 so that IntLoc - 1 and IntLoc + 30 stay inside the 51
    // elements. Run passes 3 and 7: IntLoc is 8, elements 8 and 9 of the first array become 7, and
    // element 38 becomes 8.
    void Proc8(int* Array1Par, int (*Array2Par)[51], int IntParI1, int IntParI2) {
        const int IntLoc = IntParI1 + 5;
        Array1Par[IntLoc] = IntParI2;
        Array1Par[IntLoc + 1] = Array1Par[IntLoc];
        Array1Par[IntLoc + 30] = IntLoc;
        for (int IntIndex = IntLoc; IntIndex <= IntLoc + 1; ++IntIndex) {
            Array2Par[IntLoc][IntIndex] = IntLoc;
        }
        ++Array2Par[IntLoc][IntLoc - 1];
        Array2Par[IntLoc + 20][IntLoc] = Array1Par[IntLoc];
        IntGlob = 5;
    }
    void Proc3(Record** PtrParOut) {
        if (PtrGlb != nullptr) {
            *PtrParOut = PtrGlb->PtrComp;
        } else {
            IntGlob = 100;
        }
        Proc7(10, IntGlob, &PtrGlb->IntComp);
    }
    // Copies the global record over its successor, then updates both. In Run, PtrParIn is PtrGlb
    // itself: Proc3 leaves 5 + 12 = 17 in its IntComp, while the successor gets 6 and then,
    // through Proc7, 10 + 8 = 18.
    void Proc1(Record* PtrParIn) {
        Record* next = PtrParIn->PtrComp;
        memcpy(next, PtrGlb, sizeof(Record));
        PtrParIn->IntComp = 5;
        next->IntComp = PtrParIn->IntComp;
        next->PtrComp = PtrParIn->PtrComp;
        Proc3(&next->PtrComp);
        if (next->Discr == Ident1) {
            next->IntComp = 6;
            Proc6(PtrParIn->EnumComp, &next->EnumComp);
            next->PtrComp = PtrGlb->PtrComp;
            Proc7(next->IntComp, 10, &next->IntComp);
        } else {
            memcpy(PtrParIn, next, sizeof(Record));
        }
    }
    // Leaves the loop only if Char1Glob is 'A', which Proc5 has to set beforehand. With an input
    // of 3 and IntGlob at 5, IntLoc goes from 13 to 12 and the caller gets 7.
    void Proc2(int* IntParIO) {
        int IntLoc = *IntParIO + 10;
        Enumeration EnumLoc = Ident2;
        for (;;) {
            if (Char1Glob == 'A') {
                --IntLoc;
                *IntParIO = IntLoc - IntGlob;
                EnumLoc = Ident1;
            }
            if (EnumLoc == Ident1) {
                break;
            }
        }
    }
    void Proc4() {
        bool BoolLoc = Char1Glob == 'A';
        BoolLoc = BoolLoc || BoolGlob;
        Char2Glob = 'B';
    }
    void Proc5() {
        Char1Glob = 'A';
        BoolGlob = false;
    }

    // Links two static records, then repeats the same fixed work; each pass sets its locals
    // afresh, so the amount of work does not depend on earlier passes.
    void Run(int32_t passes) {
        static Record first;
        static Record second;
        PtrGlbNext = &first;
        PtrGlb = &second;
        PtrGlb->PtrComp = PtrGlbNext;
        PtrGlb->Discr = Ident1;
        PtrGlb->EnumComp = Ident3;
        PtrGlb->IntComp = 40;
        // Each of these literals has 30 characters and fills its 31-byte buffer exactly,
        // terminator included; a longer one would overflow it.
        strcpy(PtrGlb->StringComp, "DHRYSTONE PROGRAM, SOME STRING");
        char String1Loc[31];
        char String2Loc[31];
        strcpy(String1Loc, "DHRYSTONE PROGRAM, 1'ST STRING");
        Array2Glob[8][7] = 10;
        for (int32_t i = 0; i < passes; ++i) {
            Proc5();
            Proc4();
            int IntLoc1 = 2;
            int IntLoc2 = 3;
            int IntLoc3 = 0;
            strcpy(String2Loc, "DHRYSTONE PROGRAM, 2'ND STRING");
            Enumeration EnumLoc = Ident2;
            // "1'ST" sorts before "2'ND", so Func2 returns false and BoolGlob becomes true.
            BoolGlob = !Func2(String1Loc, String2Loc);
            // Runs once: IntLoc3 is first 5 * 2 - 3 = 7, Proc7 stores 7 again, and IntLoc1 rises
            // to 3.
            while (IntLoc1 < IntLoc2) {
                IntLoc3 = 5 * IntLoc1 - IntLoc2;
                Proc7(IntLoc1, IntLoc2, &IntLoc3);
                ++IntLoc1;
            }
            Proc8(Array1Glob, Array2Glob, IntLoc1, IntLoc3);
            Proc1(PtrGlb);
            // Char2Glob is 'B' from Proc4, so 'A' and 'B' are tested. Both differ from 'C', Func1
            // returns Ident1, and EnumLoc stays Ident2 without a call to Proc6.
            for (char CharIndex = 'A'; CharIndex <= Char2Glob; ++CharIndex) {
                if (EnumLoc == Func1(CharIndex, 'C')) {
                    Proc6(Ident1, &EnumLoc);
                }
            }
            // With both values at 3 this gives 9, then 3, then 7 * (9 - 3) - 3 = 39.
            IntLoc3 = IntLoc2 * IntLoc1;
            IntLoc2 = IntLoc3 / IntLoc1;
            IntLoc2 = 7 * (IntLoc3 - IntLoc2) - IntLoc1;
            Proc2(&IntLoc1);
        }
    }
};

// ---- Whetstone (double precision) ----
struct Whet {
    double t = 0.49999975;
    double t0 = 0.49999975;
    double t1 = 0.50000025;
    double t2 = 2.0;
    double check = 0;
    double loopTime[9] = {};
    double loopMops[9] = {};
    double loopMflops[9] = {};
    double result[9] = {};
    const char* headings[9] = {"",
                               "N1 floating point",
                               "N2 floating point",
                               "N3 if then else  ",
                               "N4 fixed point   ",
                               "N5 sin,cos etc.  ",
                               "N6 floating point",
                               "N7 assignments   ",
                               "N8 exp,sqrt etc. "};

    // Six rounds of 16 counted operations make the 96 per call that section 2 reports.
    void Pa(double e[4]) {
        for (int j = 0; j < 6; ++j) {
            e[0] = (e[0] + e[1] + e[2] - e[3]) * t;
            e[1] = (e[0] + e[1] - e[2] + e[3]) * t;
            e[2] = (e[0] - e[1] + e[2] + e[3]) * t;
            e[3] = (-e[0] + e[1] + e[2] + e[3]) / t2;
        }
    }
    // The first assignment overwrites e1[j] before the last one reads it, so this is no rotation:
    // 1, 2, 3 becomes 2, 3, 2 and then 3, 2, 3.
    void Po(double e1[4], long j, long k, long l) {
        e1[j] = e1[k];
        e1[k] = e1[l];
        e1[l] = e1[j];
    }
    // The new x feeds y, and both feed z, so the three stores must keep this order. They make six
    // operations per call, the factor used for section 6.
    void P3(double* x, double* y, double* z) {
        const double x1 = *x;
        const double y1 = *y;
        *x = t * (x1 + y1);
        *y = t * (*x + y1);
        *z = (*x + *y) / t2;
    }
    // Closes a timed section: `ops` is the count for one pass, and the rate is in millions per
    // second. For section 1, 19200 operations times 1000 passes in 2 s give 9.6. Only the array
    // chosen by `mops` is written, and a zero interval yields rate 0 instead of a division by
    // zero.
    void Mark(int section, double start, double ops, bool mops, long xtra, double res) {
        const double seconds = g_clock() - start;
        loopTime[section] = seconds;
        result[section] = res;
        const double rate = seconds > 0 ? ops * static_cast<double>(xtra) / seconds / 1e6 : 0;
        (mops ? loopMops : loopMflops)[section] = rate;
        check += res;
    }

    // One benchmark of `xtra` passes of 100.
    void Run(long xtra, bool calibrate) {
        const long x100 = 100;
        const long n1 = 12 * x100, n2 = 14 * x100, n3 = 345 * x100, n4 = 210 * x100, n5 = 32 * x100,
                   n6 = 899 * x100, n7 = 616 * x100, n8 = 93 * x100;
        double e1[4] = {1.0, -1.0, -1.0, -1.0};
        double x, y, z;
        long j, k, l;
        check = 0;

        double start = g_clock();
        for (long ix = 0; ix < xtra; ++ix) {
            for (long i = 0; i < n1; ++i) {
                e1[0] = (e1[0] + e1[1] + e1[2] - e1[3]) * t;
                e1[1] = (e1[0] + e1[1] - e1[2] + e1[3]) * t;
                e1[2] = (e1[0] - e1[1] + e1[2] + e1[3]) * t;
                e1[3] = (-e1[0] + e1[1] + e1[2] + e1[3]) * t;
            }
            // Flips t between 0.49999975 and 0.50000025 on alternate passes.
            t = 1.0 - t;
        }
        // An odd pass count leaves t flipped, so it is restored for the next section to start from
        // the same value.
        t = t0;
        Mark(1, start, n1 * 16.0, false, xtra, e1[3]);

        start = g_clock();
        for (long ix = 0; ix < xtra; ++ix) {
            for (long i = 0; i < n2; ++i) {
                Pa(e1);
            }
            t = 1.0 - t;
        }
        t = t0;
        Mark(2, start, n2 * 96.0, false, xtra, e1[3]);

        start = g_clock();
        j = 1;
        for (long ix = 0; ix < xtra; ++ix) {
            for (long i = 0; i < n3; ++i) {
                // One round turns 1 into 0 and the next turns 0 into 1. The round count is even,
                // so the section ends with j at 1.
                j = j == 1 ? 2 : 3;
                j = j > 2 ? 0 : 1;
                j = j < 1 ? 1 : 0;
            }
        }
        Mark(3, start, n3 * 3.0, true, xtra, static_cast<double>(j));

        start = g_clock();
        j = 1;
        k = 2;
        l = 3;
        for (long ix = 0; ix < xtra; ++ix) {
            for (long i = 0; i < n4; ++i) {
                // The values 1, 2, 3 reproduce themselves here, which keeps the subscripts l - 2
                // and k - 2 at 1 and 0. Both elements become 6, so the result is 12. Other start
                // values could index outside e1.
                j = j * (k - j) * (l - k);
                k = l * k - (l - j) * k;
                l = (l - k) * (k + j);
                e1[l - 2] = static_cast<double>(j + k + l);
                e1[k - 2] = static_cast<double>(j * k * l);
            }
        }
        x = e1[0] + e1[1];
        Mark(4, start, n4 * 15.0, true, xtra, x);

        start = g_clock();
        x = 0.5;
        y = 0.5;
        for (long ix = 0; ix < xtra; ++ix) {
            for (long i = 1; i < n5; ++i) {
                x = t * atan(t2 * sin(x) * cos(x) / (cos(x + y) + cos(x - y) - 1.0));
                y = t * atan(t2 * sin(y) * cos(y) / (cos(x + y) + cos(x - y) - 1.0));
            }
            t = 1.0 - t;
        }
        t = t0;
        Mark(5, start, n5 * 26.0, true, xtra, y);

        start = g_clock();
        x = 1.0;
        y = 1.0;
        z = 1.0;
        for (long ix = 0; ix < xtra; ++ix) {
            for (long i = 0; i < n6; ++i) {
                P3(&x, &y, &z);
            }
        }
        Mark(6, start, n6 * 6.0, false, xtra, z);

        start = g_clock();
        j = 0;
        k = 1;
        l = 2;
        e1[0] = 1.0;
        e1[1] = 2.0;
        e1[2] = 3.0;
        for (long ix = 0; ix < xtra; ++ix) {
            for (long i = 0; i < n7; ++i) {
                Po(e1, j, k, l);
            }
        }
        Mark(7, start, n7 * 3.0, true, xtra, e1[2]);

        start = g_clock();
        x = 0.75;
        for (long ix = 0; ix < xtra; ++ix) {
            for (long i = 0; i < n8; ++i) {
                // Raises x to a power just under 1, so it creeps from 0.75 towards 1. The four
                // counted operations are log, division, exp and sqrt.
                x = sqrt(exp(log(x) / t1));
            }
        }
        Mark(8, start, n8 * 4.0, true, xtra, x);

        if (!calibrate) {
            for (int s = 1; s <= 8; ++s) {
                // Must agree with the `mops` argument each section gave to Mark, or the table
                // would print the rate that stayed 0.
                const bool mops = s == 3 || s == 4 || s == 5 || s == 7 || s == 8;
                if (mops) {
                    Print("%s %24.17f               %9.3f%9.3f\n", headings[s], result[s],
                          loopMops[s], loopTime[s]);
                } else {
                    Print("%s %24.17f     %9.3f          %9.3f\n", headings[s], result[s],
                          loopMflops[s], loopTime[s]);
                }
            }
        }
    }
};

}  // namespace

void LxBenchSetSink(LxBenchSink sink) {
    g_sink = sink;
}
void LxBenchSetClock(LxBenchClock clock) {
    // Null restores the default, so g_clock can be called without a check.
    g_clock = clock != nullptr ? clock : &SteadySeconds;
}

int LxBenchDhrystone(int32_t passes) {
    static Dhry dhry;
    // The object outlives the call, so counters and arrays from an earlier run are cleared here.
    dhry = Dhry{};
    const double overheadStart = g_clock();
    // Two back-to-back readings estimate the cost of reading the clock, which is taken off the run
    // time.
    const double overhead = g_clock() - overheadStart;
    const double start = g_clock();
    dhry.Run(passes);
    const double runTime = g_clock() - start - overhead;
    if (runTime < 2.0) {
        Print("Runtime < 2 sec. Abort run. Please re-run and enter\n");
        Print("                 larger number of loops.\n");
        return 1;
    }
    const double perSecond = passes / runTime;
    // One rating unit is 1757 passes per second: 10,000,000 passes in 4 s are 2,500,000 per
    // second, or about 1422.9.
    const double mips = perSecond / 1757.0;
    Print("Dhrystone( %s) time for %ld passes = %7.1lf\n", "1.1", static_cast<long>(passes),
          runTime);
    Print("Register option selected?  NO\n");
    Print("This machine benchmarks at %10.1lf dhrystones/second\n", perSecond);
    Print("ARM MIPS rating = %10.3lf\n\n", mips);
    Print("\n");
    Print("Dhrystone Benchmark, Version 1.1 (Language: C)\n");
    Print("Register option not selected.\n");
    Print("Number of loops: %ld\n", static_cast<long>(passes));
    Print("Runtime (sec): %8.1lf\n", runTime);
    Print("Dhrystones/sec: %10.1lf\n", perSecond);
    Print("ARM MIPS rating: %10.3lf\n", mips);
    return 0;
}

void LxBenchWhetstone(double targetSeconds) {
    static Whet whet;
    whet = Whet{};
    Print("\n");
    Print("##########################################\n");
    Print("%s Precision C/C++ Whetstone Benchmark\n\n", "Double");
    Print("Calibrate\n");
    long passes = 1;
    double seconds = 0;
    // Multiplies the passes by 5 until a run exceeds 2 s, with at most ten runs, so a clock that
    // never advances cannot keep it looping.
    for (int run = 0; run < 10; ++run) {
        const double start = g_clock();
        whet.Run(passes, true);
        seconds = g_clock() - start;
        Print("%11.2f Seconds %10.0lf   Passes (x 100)\n", seconds, static_cast<double>(passes));
        if (seconds > 2.0) {
            break;
        }
        passes *= 5;
    }
    long use = passes;
    if (seconds > 0) {
        // Scales linearly from the last calibration run: 625 passes in 2.5 s with a target of 100
        // s give 25000. At least one pass is kept for tiny targets.
        use = static_cast<long>(targetSeconds * static_cast<double>(passes) / seconds);
        if (use < 1) {
            use = 1;
        }
    }
    Print("\nUse %d  passes (x 100)\n", static_cast<int>(use));
    Print("\n          %s Precision C/C++ Whetstone Benchmark", "Double");
    Print("\n\n");
    Print("Loop content                   Result                MFLOPS      MOPS   Seconds\n\n");
    const double start = g_clock();
    whet.Run(use, false);
    const double total = g_clock() - start;
    // For example, 25000 passes in 100 s rate 2500.
    const double mwips = total > 0 ? static_cast<double>(use) * 100.0 / (10.0 * total) : 0;
    Print("\n");
    Print("MWIPS             %39.3f%20.3f\n\n", mwips, total);
    if (whet.check == 0) {
        Print("Wrong answer  ");
    }
    Print(
        "Results  to  load  to  spreadsheet                  MWIPS   Mflops1   Mflops2   "
        "Mflops3   Cosmops   Expmops  Fixpmops    Ifmops    Eqmops\n");
    Print(
        "Results  to  load  to  spreadsheet              %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f "
        "%9.3f %9.3f %9.3f\n\n",
        mwips, whet.loopMflops[1], whet.loopMflops[2], whet.loopMflops[6], whet.loopMops[5],
        whet.loopMops[8], whet.loopMops[4], whet.loopMops[3], whet.loopMops[7]);
}

}  // namespace lxtools
