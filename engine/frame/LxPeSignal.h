#pragma once

#include <cstdint>

// Signals of the position engine's machines (request state machine, power-mode
// manager, CNTIN machine). Numbers 0-4 are the kernel's reserved signals;
// 11, 12, 16 and 17 have no name and trace as numbers.
enum LxPeSignal : uint8_t {
    US2PE_QUERY_ASST_STATUS = 5,
    US2PE_CANCEL_QUERY_ASST = 6,
    US2PE_START_REQUEST = 7,
    US2PE_STOP_REQUEST = 8,
    US2PE_STOP_ALL_REQUESTS = 9,
    US2PE_ASSTDATA = 10,
    ME2PE_ME_IS_ON = 13,
    ME2PE_ME_IS_OFF = 14,
    ME2PE_NEW_MEAS = 15,
    PE2PE_WAIT_FOR_USER_TIMEOUT = 18,
    PE2PE_USER_TIMER_REQUEST = 19,
    PE2PE_WARM_STANDBY_TIMEOUT1 = 20,
    PE2PE_WARM_STANDBY_TIMEOUT2 = 21,
    PE2PE_WAIT_FOR_ME_STARTUP_TIMEOUT = 22,
    PE2PE_WATCHDOG = 23,
    PE2PE_POST_ENTRY_EVENT = 24,
    PE2PE_ME_DISABLED_NO_MEAS = 25,
    PE2PE_TIME_TO_WRITE_NVMEM = 26,
    PE2PE_COMMUNICATION_BREAKDOWN = 27,
    PE2PE_XEO_REFRESH = 28,
    PE2PE_LP_EXIT_TIMER = 29,
    PE2PE_LP_REFRESH_TIMER = 30,
    PE2PE_LP_COLLECT_NAV_TIMER = 31,
    PE2PE_LP_NEW_MEAS = 32,
    PE2PE_LP_ENABLE_LOW_PWR = 33,
    US2PE_ASST_EXTSENS_DATA = 34,
    PE2PE_CNTIN_TOUT = 35,
    US2PE_GOT_CNTIN_REQ = 36,
    US2PE_GOT_SET_FRQ = 37,
    US2PE_STOP_CNTIN_REQ = 38,
    ME2PE_FRQ_MEASURED = 39,
};

// The trace name of a position-engine signal, or null for a number without one.
const char* lxhsm_PeSignalName(uint8_t signal);
