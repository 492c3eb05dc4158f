/*
 * Turns a signal number into its text by direct indexing into a constant table. The number is the
 * array position, so the table's order is the whole mapping and has to stay in step with the
 * signal numbering used elsewhere. Numbers without a name and numbers past the end both give a
 * null pointer, which a caller has to handle before printing the result.
 */
#include "engine/frame/LxMeSignal.h"

namespace {

// Serves as both the array size and the bound in the lookup. With 154 entries the last valid
// number is 153. Raising it without adding names fills the new tail with null pointers, while
// adding more names than it allows does not compile.
constexpr uint32_t kSignalCount = 154;

// Gaps are held open by nullptr, and the number beside each one is its index, which helps when
// counting positions. Removing a gap would shift every later name down by one: without the entry
// at 11, signal 12 would give "DSP2SO_NEW_CHANNEL" in place of "DSP2SO_SEQ_ERROR". To name an
// unused number, replace its nullptr in place.
constexpr const char* kNames[kSignalCount] = {
    "Q_EMPTY_SIG",
    "Q_INIT_SIG",
    "Q_ENTRY_SIG",
    "Q_EXIT_SIG",
    "Q_USER_SIG",
    "DSP2SO_M1EGY",
    "DSP2SO_KILL_CONFIRMED",
    "DSP2SO_FREQ_BIT_NO",
    "DSP2SO_FREQ_BIT_YES",
    "DSP2SO_NOEGYFOUND",
    "DSP2SO_NRG7SNIFFED",
    nullptr,  // 11
    "DSP2SO_SEQ_ERROR",
    "DSP2SO_NEW_CHANNEL",
    "DSP2SO_VITERBI",
    "DSP2SO_MOVEME",
    "DSP2SO_RESTARTME_WRONGTRIGGER",
    "DSP2SO_RESTARTME_FROM_AIDING",
    "DSP2SO_RESTARTME",
    "DSP2SO_GLNSWIPEOFF_ERROR",
    "DSP2SO_TRK1ST2",
    "DSP2DSP_CHAN_TIMEOUT",
    nullptr,  // 22
    "DSP2DSP_WAIT_FOR_KILL_TIMEOUT",
    "DSP2AM_EGYFOUND",
    "DSP2AM_ERR_BIN_RNG_ABORT",
    "DSP2SO_M1SNF",
    "DSP2SO_END_OF_BIN",
    "SO2AS_EXTRA_CHANNEL_NEEDED",
    "SO2AS_EXTRA_CHANNEL_RECEIVED",
    "SO2AS_ACCEPT_MARTYRDOM",
    "ME2AS_START_ASIC",
    nullptr,  // 32
    "ME2AS_START_CNTIN",
    "ME2AS_START_SYNCIN",
    "ME2AS_STOP_SYNCIN",
    nullptr,  // 36
    "ME2AS_START_REFTIMECAPTURE",
    "ME2AM_1HZRESET",
    "ME2AM_NEW_SIG_AID",
    "ME2AM_NEW_SAT_AID",
    "ME2AM_NEW_PWR_STATE",
    "ME2AM_STANDBY_ASIC",
    "ME2AM_ECPU_FEATURES_CHANGED",
    "SO2SO_SRCH_TIMEOUT",
    "SO2AM_CHAVAIL",
    "SO2AM_EXHAUSTED",
    "SO2AM_STOPPED",
    "SO2AM_SINGLEPMM",
    "SO2SO_DEFERED_KILL",
    "SO2AM_BIT_MEASURED",
    "SO2AM_KILL_PARTNER",
    nullptr,  // 52
    "SO2AM_FACT_TEST_KILL",
    nullptr,  // 54
    nullptr,  // 55
    nullptr,  // 56
    "SO2AM_STARTED_TRACK",
    "AI2DSP_GOT_PACKET_SEQ_OK",
    "AI2DSP_GOT_PACKET_SEQ_NO",
    nullptr,  // 60
    "AI2AM_GOT_PACKET_SEQ_OK",
    "AI2AM_GOT_PACKET_SEQ_NO",
    "AI2AM_HEARTBEAT",
    "AI2AI_STARTUPTIMER",
    "AI2AI_PATCHLOADTIMER",
    "AI2AI_WAIT_FOR_ECPU_RESET",
    nullptr,  // 67
    nullptr,  // 68
    "AI2AM_ASIC_INIT_COMPLETE",
    "AI2AM_COMMUNICATION_BREAKDOWN",
    nullptr,  // 71
    "AI2AM_GLOBAL_DUMP",
    "AI2AM_ASIC_REFTIMECTR",
    "AI2AI_MEIF_GARBAGE",
    "AI2AI_MEIF_MESSAGE_LOST",
    "AI2AI_MEIF_MESSAGE",
    "AI2AI_ECPU_VERSION_DETECTED",
    "AM2AM_WATCHDOG_TIMER",
    nullptr,  // 79
    nullptr,  // 80
    "AM2AM_HB_INT_CHANGED",
    "AM2AM_STOP_ASIC",
    "AM2AM_PE_FORCE_FAST_REACQ_TOUT",
    "AM2SO_KILL_IMMD",
    "AM2SO_KILL_IMMD_XPT_DBMAC",
    "AM2SO_KILL_DEFF",
    "AM2SO_REACQ",
    "AM2SO_TUNNEL_FAST_REACQ",
    "AM2SO_BITNEEDED",
    "AM2SO_DATABITS_NEEDED",
    "AM2SO_GLNSWIPEOFF_ERROR",
    nullptr,  // 92
    nullptr,  // 93
    "AM2SO_CMADJ_EVENT",
    "AM2SO_TRKMODE",
    "AM2SO_CHAVAIL",
    "AM2SO_PWROK",
    "AM2SO_CHANGE_RATE",
    nullptr,  // 99
    nullptr,  // 100
    "AM2AS_SVIDSET_CHGD",
    "AM2BL_SVIDSET_CHGD",
    "AM2BL_NEW_SIG_AID",
    "AM2BL_GOTEGY",
    "AM2BL_NOEGYFOUND",
    "AM2BL_STOPPED",
    "AM2BL_REQ2FREE_CHNLS",
    "AM2AS_STOPPED",
    "AM2AS_STOPPED_SCAN",
    "AM2AS_GOTEGY",
    "AM2AS_SCAN_ENABLED",
    nullptr,  // 112
    "AM2AS_NOEGYFOUND",
    "AM2AS_NOEGYFOUND_SCAN",
    "AM2BL_CHAVAIL",
    "AM2WS_CH4SBAS",
    "AM2AS_CHAVAIL",
    "AM2AS_USER_DYNAMICS_CHANGE",
    "AM2AS_PREBIT_FOUND_TOW",
    "AM2BL_ADD_TO_QUEUE",
    "UD2UD_TIMEOUT",
    "UD2UD_SPEED_UPDATE",
    "AM2BL_ERR_BIN_RNG_ABORT",
    "AM2BL_CLKUNC_CHG",
    "AM2AS_CLKUNC_CHG",
    "AM2AS_FIRST_FIX_REACHED",
    "AM2AS_CORWTH_ZOOM",
    "CM2AM_SEND_DEFERED_EVENT",
    nullptr,  // 129
    nullptr,  // 130
    nullptr,  // 131
    nullptr,  // 132
    nullptr,  // 133
    nullptr,  // 134
    nullptr,  // 135
    nullptr,  // 136
    nullptr,  // 137
    nullptr,  // 138
    nullptr,  // 139
    nullptr,  // 140
    nullptr,  // 141
    nullptr,  // 142
    "AM2CI_CNTIN_TOUT",
    "AM2SI_GOT_REQ",
    "AM2SI_GOT_CANCEL",
    "AI2SI_GOT_PULSE",
    "AI2SI_GOT_ARM_STATUS",
    "MEPEIF_TIMER_ELAPSED",
    "ME2ME_LP_EXIT_TIMER",
    "ME2ME_LP_REFRESH_TIMER",
    "ME2ME_LP_COLLECT_NAV_TIMER",
    "ME2ME_LP_NEW_MEAS",
    "PE2ME_NEW_PWR_STATE",
};

}  // namespace

// The returned text is a string literal, so it stays valid for the whole run and must not be
// freed.
const char* lxme_signal_name(uint8_t signal) {
    // A uint8_t reaches 255, so 154 to 255 would index past the table without this test.
    if (signal >= kSignalCount) {
        return nullptr;
    }
    // May still be null here, for example for signal 22.
    return kNames[signal];
}
