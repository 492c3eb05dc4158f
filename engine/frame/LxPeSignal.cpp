/*
 * Turns a position-engine signal number into its trace name by direct lookup in a constant table
 * indexed by that number.
 */
#include "engine/frame/LxPeSignal.h"

namespace {

constexpr uint32_t kSignalCount = 40;

// The position is the signal number, so the null entries keep later names aligned: without those
// at 11 and 12, ME2PE_ME_IS_ON would no longer sit at 13. A new signal needs its string here and a
// larger kSignalCount.
constexpr const char* kNames[kSignalCount] = {
    "Q_EMPTY_SIG",
    "Q_INIT_SIG",
    "Q_ENTRY_SIG",
    "Q_EXIT_SIG",
    "Q_USER_SIG",
    "US2PE_QUERY_ASST_STATUS",
    "US2PE_CANCEL_QUERY_ASST",
    "US2PE_START_REQUEST",
    "US2PE_STOP_REQUEST",
    "US2PE_STOP_ALL_REQUESTS",
    "US2PE_ASSTDATA",
    nullptr,  // 11
    nullptr,  // 12
    "ME2PE_ME_IS_ON",
    "ME2PE_ME_IS_OFF",
    "ME2PE_NEW_MEAS",
    nullptr,  // 16
    nullptr,  // 17
    "PE2PE_WAIT_FOR_USER_TIMEOUT",
    "PE2PE_USER_TIMER_REQUEST",
    "PE2PE_WARM_STANDBY_TIMEOUT1",
    "PE2PE_WARM_STANDBY_TIMEOUT2",
    "PE2PE_WAIT_FOR_ME_STARTUP_TIMEOUT",
    "PE2PE_WATCHDOG",
    "PE2PE_POST_ENTRY_EVENT",
    "PE2PE_ME_DISABLED_NO_MEAS",
    "PE2PE_TIME_TO_WRITE_NVMEM",
    "PE2PE_COMMUNICATION_BREAKDOWN",
    "PE2PE_XEO_REFRESH",
    "PE2PE_LP_EXIT_TIMER",
    "PE2PE_LP_REFRESH_TIMER",
    "PE2PE_LP_COLLECT_NAV_TIMER",
    "PE2PE_LP_NEW_MEAS",
    "PE2PE_LP_ENABLE_LOW_PWR",
    "US2PE_ASST_EXTSENS_DATA",
    "PE2PE_CNTIN_TOUT",
    "US2PE_GOT_CNTIN_REQ",
    "US2PE_GOT_SET_FRQ",
    "US2PE_STOP_CNTIN_REQ",
    "ME2PE_FRQ_MEASURED",
};

}  // namespace

const char* lxhsm_PeSignalName(uint8_t signal) {
    // 39 is the last valid index; 40 and above would read past the table.
    if (signal >= kSignalCount) {
        return nullptr;
    }
    return kNames[signal];
}
