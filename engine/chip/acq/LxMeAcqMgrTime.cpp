// The acquisition manager's view of the chip's time: heartbeat decoding and
// interval changes, PPS steering, the capture and CNTIN reports, the radio
// gain read-backs and the power estimate of an epoch.

#include <cmath>
#include <cstring>

#include "engine/chip/acq/LxMeAcqMgr.h"
#include "engine/chip/acq/LxMeGroupMgr.h"
#include "engine/chip/asic/LxMeAsicCfg.h"
#include "engine/chip/asic/LxMeChipRecords.h"
#include "engine/chip/asic/LxMeCmdPackets.h"
#include "engine/chip/search/LxMeSrchObj.h"
#include "engine/frame/LxMeSignal.h"
#include "engine/measurement/LxMeClkMod.h"
#include "engine/measurement/LxMeMeasAidFilter.h"

namespace {

constexpr const char* kModule = "lxme_acqmgr";
constexpr uint8_t kZoneCall = 14;
constexpr uint8_t kZoneHeartbeat = 102;
constexpr uint8_t kZoneHbChange = 151;
constexpr uint8_t kZoneApplied = 86;
constexpr uint8_t kZoneCapture = 55;
constexpr uint8_t kZonePps = 87;
constexpr uint8_t kZoneUnknown = 12;
constexpr uint8_t kZoneMisc = 39;
constexpr uint8_t kZoneWipeOff = 142;
constexpr uint8_t kZoneStandby = 159;
// Has the same number as kZoneCapture, so SYNC_IN lines share one log zone with the PPS and
// reference time captures.
constexpr uint8_t kZoneSyncIn = 55;
// Buffer level that ProcessHeartbeat takes as a GLONASS wipe-off error on a long-tracked channel.
constexpr uint8_t kWipeOffErrorLevel = 13;
constexpr uint32_t kPpsWidthDefault = 255;
// Largest value that fits in 20 bits. SendPpsCtrl clamps the computed pulse width to it before
// packing the width into its field.
constexpr uint32_t kPpsWidthMax = 0xFFFFF;

// Both ends are included, so 52 and 65 count as GLONASS while 51 and 66 do not.
bool IsGlonass(uint32_t sv) {
    return sv >= 52 && sv <= 65;
}

}  // namespace

// Yields 0.0 without a configuration, so code that divides by the clock has to test for a positive
// value first.
double LxMeAcqMgr::ClockHz() const {
    return cfg_ != nullptr ? cfg_->sampleClockHz : 0.0;
}

// The period goes out as a whole number of dividers, with any remainder dropped, while the phase
// stays in milliseconds. With a divider of 1000, a period of 2000 ms is sent as 2. A divider of
// zero falls back to 1000, which also keeps the division defined.
void LxMeAcqMgr::SendHeartbeatCommand(uint16_t periodMs, uint16_t phaseMs) {
    const uint16_t divider = dividerMs_ != 0 ? dividerMs_ : 1000;
    LxMeCmdHeartbeatCtrl command(periodMs / divider, phaseMs, 0, &asicIf_);
    command.SendChipWide();
}

// Runs in a fixed order: gain polling and diagnostics first, then the time record is published,
// then PPS is checked, and last the heartbeat interval or phase may change. Later steps read the
// record stored by earlier ones, so the publishing step must stay ahead of them.
void LxMeAcqMgr::ProcessHeartbeat(const LxMeRspPacket& packet) {
    if (powerSave_ == 0) {
        // A non-zero agcSkip_ suppresses the poll for that many heartbeats: a value of 2 skips
        // two, and the third one polls.
        if (agcSkip_ == 0) {
            PollAgc();
        } else {
            --agcSkip_;
        }
    }
    const double clockHz = ClockHz();
    uint32_t blankingCount = 0;
    if (cfg_ != nullptr &&
        packet.GetHbWord5(&blankingCount, cfg_->blankingMonEnabled != 0, false) != 0) {
        // Full scale for the blanking count is half the clock rate, so a count of 4,000,000 at 16
        // MHz gives a ratio of 0.5.
        const double half = clockHz * 0.5;
        double ratio = half > 0.0 ? blankingCount / half : 0.0;
        // Ratios just above 1, such as 1.0005, are tolerated and clamped below. Only 1.001 and
        // beyond, or a missing clock, raises the assert.
        if (half <= 0.0 || ratio >= 1.001 || ratio < 0.0) {
            lxme_Assert(kModule, __LINE__);
        }
        if (ratio > 1.0) {
            ratio = 1.0;
        }
        cfg_->SetBlankingRatio(ratio);
        lxme_Log(
            kZoneHbChange,
            "LxMeAcqMgr::ProcessHeartbeat: blanking count = %lu clk freq = %.3f ratio = %.6f\n",
            static_cast<unsigned long>(blankingCount), clockHz, ratio);
    }

    LxMeHeartbeatRec record;
    const uint32_t timeWordMs = packet.GetHbWord0();
    // The high part of word 4 counts 1/256ths of a clock cycle. At 16 MHz a value of 256 is one
    // cycle, or 62.5 ns, added to the millisecond time word. Without a clock the fraction is left
    // at zero.
    const double fraction = clockHz > 0.0 ? packet.GetHbW4Hi() / (clockHz * 256.0) : 0.0;
    record.heartbeatTimeS = timeWordMs / 1000.0 + fraction;
    record.heartbeatTimeMs = timeWordMs;
    record.counterWord = packet.GetHbWord1();
    record.secondTimeS = packet.GetHbSecondTime();
    // Whole milliseconds, with the sub-millisecond part cut off; the ignore window, the PPS check
    // and the group manager all work on this value.
    const auto tms = static_cast<uint32_t>(record.heartbeatTimeS * 1000.0);

    if (cfg_ != nullptr) {
        uint8_t levels[18] = {};
        const bool glonass = cfg_->glonassCapable != 0;
        // The return value tells how many levels the packet supplied. It selects the log format
        // and later bounds the index into the array.
        const uint32_t n = packet.GetHbNibbles(levels, cfg_->alternateType != 0, glonass);
        if (n == 18) {
            lxme_Log(kZoneWipeOff,
                     "<LxMeAcqMgr::ProcessHeartbeat><Got Heartbeat,wipeOffBufLevels[%d %d %d %d %d "
                     "%d %d %d %d %d %d %d %d %d %d %d %d %d]>\n",
                     levels[0], levels[1], levels[2], levels[3], levels[4], levels[5], levels[6],
                     levels[7], levels[8], levels[9], levels[10], levels[11], levels[12],
                     levels[13], levels[14], levels[15], levels[16], levels[17]);
        } else {
            lxme_Log(kZoneWipeOff,
                     "<LxMeAcqMgr::ProcessHeartbeat><Got Heartbeat,wipeOffBufLevels[%d %d %d %d %d "
                     "%d %d %d %d %d %d %d]>\n",
                     levels[0], levels[1], levels[2], levels[3], levels[4], levels[5], levels[6],
                     levels[7], levels[8], levels[9], levels[10], levels[11]);
        }
        if (cfg_->glonassWipeOff != 0 && aidFilter_ != nullptr) {
            for (uint8_t i = 0; i < MAX_ECPU_CHANNELS; ++i) {
                // A channel is examined if it belongs to either set; it is skipped only when it is
                // in neither.
                if (setA_.IsNotMember(i) != 0 && setB_.IsNotMember(i) != 0) {
                    continue;
                }
                const uint8_t sv = SvOfSo(i);
                LxMeSrchObj* so = soCont_.GetSo(i);
                if (!IsGlonass(sv) || so == nullptr || !soCont_.IsTracking(i)) {
                    continue;
                }
                const LxMeDspMeas* state = aidFilter_->GetSvMeasState(sv);
                const uint8_t channel = so->GetChannel();
                // The epoch count must have reached 1000 before a bad level counts. The test of
                // channel against n has to come before the array access, since it is what keeps
                // the index within the levels received.
                if (state != nullptr && state->epochCount > 999 && channel < n &&
                    levels[channel] == kWipeOffErrorLevel) {
                    DispatchToSo(i, AM2SO_GLNSWIPEOFF_ERROR);
                }
            }
        }
    }
    lxme_Log(kZoneHeartbeat, "<LxMeAcqMgr::ProcessHeartbeat><Got Heartbeat=%f Secs>\n",
             record.heartbeatTimeS);
    // Set after a change to an interval above 1000 ms. Heartbeats before the limit still feed the
    // gain poll, the blanking ratio and the wipe-off check above, but they do not reach the stored
    // record, the filter, PPS or the group manager. The first one at or past the limit clears it.
    if (ignoreUntilMs_ != 0 && tms < ignoreUntilMs_) {
        lxme_Log(kZoneHeartbeat, "<LxMeAcqMgr::ProcessHeartbeat><All HBs ignored till %lu>\n",
                 static_cast<unsigned long>(ignoreUntilMs_));
        return;
    }
    ignoreUntilMs_ = 0;

    if (cfg_ != nullptr) {
        // Must precede the PPS check below, because SendPpsCtrl reads the heartbeat record back
        // from the configuration to relate milliseconds to the chip counter.
        cfg_->SetHeartbeatRecord(record, true);
    }
    if (aidFilter_ != nullptr) {
        aidFilter_->SetHeartbeatTime(record.counterWord, record.heartbeatTimeS, record.secondTimeS);
    }
    stats_.OnHeartbeatTime(record.heartbeatTimeS, record.secondTimeS);

    // Restarts the pulse when no edge is known or the planned edge is more than four periods away.
    // Captures keep moving ppsTimeMs_ along, so the gap grows when they stop arriving. With a 1000
    // ms period, an edge at 5000 and a heartbeat at 10000 give 5000 > 4000, and the pulse is
    // programmed again.
    if (ppsPeriodMs_ > 0.0 &&
        (ppsTimeMs_ <= 0.0 || std::fabs(tms - ppsTimeMs_) > 4.0 * ppsPeriodMs_)) {
        SendPpsCtrl();
    }
    lxme_Log(kZoneHbChange,
             "ProcessHeartbeat: m_HeartBeatIntrvlChngPndng = %hu, m_usDecimCount = %hu, "
             "m_usDecimRatio = %hu\n",
             static_cast<unsigned short>(hbChangePending_), decimCount_, decimRatio_);

    uint16_t phase = 0;
    // A requested interval waits until the decimation count is zero before it is adopted. The new
    // period must be stored first, as the group manager's phase, the decimation ratio and the
    // command are all worked out from it.
    if (hbChangePending_ != 0 && decimCount_ == 0) {
        heartbeatPeriodMs_ = pendingHeartbeatMs_;
        lxme_Log(kZoneHbChange,
                 "HeartBeatIntrvlChngPndng: heartbeatTimeMs = %lu, heartbeatIntervalMs = %hu, ",
                 static_cast<unsigned long>(tms), heartbeatPeriodMs_);
        if (groupMgr_ != nullptr) {
            groupMgr_->rcvdHeartbeat(tms, heartbeatPeriodMs_, &phase);
        }
        // Number of heartbeats per measurement period: 1000 ms measurements with a 200 ms
        // heartbeat give 5. A zero heartbeat period gives 1 instead of a division by zero.
        decimRatio_ =
            heartbeatPeriodMs_ != 0 ? static_cast<uint16_t>(measPeriodMs_ / heartbeatPeriodMs_) : 1;
        lxme_Log(kZoneHbChange, "newHeartbeatPhaseMs = %hu\n", phase);
        if (heartbeatPeriodMs_ > 1000) {
            lxme_Log(kZoneHbChange, "interval > 1000 ms: ");
            // A change to 2000 ms made at 50000 drops heartbeats timed before 52000.
            ignoreUntilMs_ = tms + heartbeatPeriodMs_;
            lxme_Log(kZoneHbChange, "ulNewHeartbeatTimeMs = %lu\n",
                     static_cast<unsigned long>(ignoreUntilMs_));
        }
        lxme_Log(kZoneHeartbeat,
                 "<LxMeAcqMgr::ProcessHeartbeat><Heartbeat changed to T=%hu ms PH=%hu, "
                 "dividerMs=%hu>\n",
                 heartbeatPeriodMs_, phase, dividerMs_);
        SendHeartbeatCommand(heartbeatPeriodMs_, phase);
        // Cleared ahead of the dispatch so that a request raised while the event is being handled
        // is not wiped out afterwards.
        hbChangePending_ = 0;
        const LxHsmEvent changed{AM2AM_HB_INT_CHANGED, 0};
        Dispatch(&changed);
        return;
    }
    // A non-zero result means the group manager chose a new phase for the unchanged interval.
    // Without a group manager the result is 0 and the phase is left alone.
    const int moved =
        groupMgr_ != nullptr ? groupMgr_->rcvdHeartbeat(tms, heartbeatPeriodMs_, &phase) : 0;
    // The two countdowns advance only on heartbeats that bring no phase change, and they stop at
    // zero.
    if (moved == 0) {
        if (phaseAppliedCountdown_ != 0) {
            --phaseAppliedCountdown_;
        }
        if (trackModeCountdown_ != 0) {
            --trackModeCountdown_;
        }
        return;
    }
    // A new phase is not sent to the chip while the first fix is still being sought.
    if (IsFirstFix()) {
        return;
    }
    lxme_Log(kZoneApplied, "<LxMeAcqMgr::ProcessHeartbeat><APPLIED usNewHeartbeatPhaseMs=%hu>\n",
             phase);
    SendHeartbeatCommand(heartbeatPeriodMs_, phase);
    // Two further heartbeats without a phase change bring this back to zero; another applied phase
    // restarts it.
    phaseAppliedCountdown_ = 2;
}

// Stores the new period before telling the search objects, so a handler that reads it sees the new
// value. In power save the heartbeat has to follow the measurement period, but here the change is
// only noted; ProcessHeartbeat carries it out at a decimation boundary.
void LxMeAcqMgr::SetMeasConfig(uint16_t periodMs) {
    measPeriodMs_ = periodMs;
    if (powerSave_ != 0 && heartbeatPeriodMs_ != periodMs) {
        pendingHeartbeatMs_ = periodMs;
        hbChangePending_ = 1;
    }
    BroadcastToSrchObjs(LxHsmEvent{AM2SO_CHANGE_RATE, 0});
}

// ---- PPS

void LxMeAcqMgr::SetPpsAiding(bool enable, double timeMs, double offsetMs, double periodMs) {
    // While SYNC_IN is active the request is ignored completely, even one to disable the pulse.
    if (syncInActive_ != 0) {
        return;
    }
    if (!enable) {
        ppsPeriodMs_ = 0.0;
        ppsTimeMs_ = 0.0;
        StopPps();
        return;
    }
    // Periods under 100 ms are refused by clearing the PPS state. No stop command is sent from
    // here; a capture that still arrives finds the zero period and ProcessPpsCapture sends it.
    if (periodMs < 100.0) {
        ppsPeriodMs_ = 0.0;
        ppsTimeMs_ = 0.0;
        return;
    }
    if (aidFilter_ != nullptr) {
        LxMeClkMod model;
        aidFilter_->GetClockModel(&model, static_cast<uint32_t>(timeMs));
        if (model.Has(LxMeClkMod::kOscKnown)) {
            // Converts both spans to the chip's own milliseconds. With an oscillator offset of
            // 1e-6, a period of 1000 ms becomes 1000.001 ms.
            offsetMs *= 1.0 + model.oscOffset;
            periodMs *= 1.0 + model.oscOffset;
        }
    }
    const double next = timeMs + offsetMs;
    // Distance between the requested edge and the one held so far, so it has to be taken before
    // ppsTimeMs_ is overwritten.
    const double residual = next - ppsTimeMs_;
    if (std::fabs(residual) < 1.0 && ppsLocked_ == 0) {
        ppsLocked_ = 1;
        lxme_Log(kZonePps, "<LxMeAcqMgr::SetPpsAiding><GPS LOCKED><dRes =%f>\n", residual);
    } else if (std::fabs(residual) >= 1.0) {
        lxme_Log(kZonePps, "<LxMeAcqMgr::SetPpsAiding><GPS NOT LOCKED><dRes =%f>\n", residual);
    }
    // Read before the period is replaced. Only a start from the off state programs the chip here;
    // while running, the new edge time and period are picked up by ProcessPpsCapture, which steers
    // the pulse towards them.
    const bool wasOff = ppsPeriodMs_ == 0.0;
    ppsPeriodMs_ = periodMs;
    ppsTimeMs_ = next;
    if (wasOff) {
        SendPpsCtrl();
    }
}

// Programs the pulse from scratch: it picks a future edge, stops the current output, then sends
// the period in clock cycles and finally the counter value and width of the first edge.
void LxMeAcqMgr::SendPpsCtrl() {
    if (cfg_ == nullptr || ppsPeriodMs_ <= 0.0) {
        return;
    }
    const double cyclesPerMs = ClockHz() / 1000.0;
    const LxMeHeartbeatRec& hb = cfg_->GetHeartbeatRecord();
    const double hbMs = hb.heartbeatTimeS * 1000.0;
    // Finds the edge nearest the last heartbeat and moves three periods past it. With the
    // heartbeat at 10400, an edge at 5000 and a period of 1000, k is 5 and the new edge is 13000.
    // The result lies 2.5 to 3.5 periods ahead, within the four-period limit ProcessHeartbeat
    // checks.
    const double k = std::round((hbMs - ppsTimeMs_) / ppsPeriodMs_);
    ppsTimeMs_ += (k + 3.0) * ppsPeriodMs_;
    // StopPps zeroes ppsPeriodMs_, so the period is saved across the call. Without the restore the
    // next capture would take PPS as switched off and stop it.
    const double period = ppsPeriodMs_;
    StopPps();
    ppsPeriodMs_ = period;
    LxMeCmdPpsCapture periodCommand(static_cast<uint32_t>(std::lround(period * cyclesPerMs)),
                                    &asicIf_);
    periodCommand.SendChipWide();
    uint32_t width = kPpsWidthDefault;
    const int32_t kind = cfg_->rfKind;
    if (kind == 6 || kind == 7 || kind == 10) {
        // ppsValue is taken as microseconds: 100 at 16 MHz gives 1600 cycles. The result is held
        // between 1 and the 20-bit maximum. Other radio kinds keep the default width.
        const double cycles = std::round(cfg_->ppsValue * 1e-6 * ClockHz());
        width = cycles < 1.0             ? 1u
                : cycles >= kPpsWidthMax ? kPpsWidthMax
                                         : static_cast<uint32_t>(cycles);
    }
    LxMeRawCmd pps(28, 2, false, &asicIf_);
    // Turns the edge time into a chip counter value, counted from the heartbeat's counter. An edge
    // 2600 ms ahead at 16 MHz adds 41,600,000 cycles. The sum is made in 64 bits and then cut to
    // 32, so it wraps as a 32-bit counter does. The -1 is the counterpart of the +1 in
    // ProcessPpsCapture.
    pps.SetWord(0, static_cast<uint32_t>(static_cast<int64_t>(hb.counterWord) - 1 +
                                         static_cast<int64_t>((ppsTimeMs_ - hbMs) * cyclesPerMs)));
    pps.SetB0(1, 1);
    pps.SetB8x20(1, width);
    pps.SendChipWide();
}

// Clears the stored period as well as sending the command with its enable bit at 0. A caller that
// means to go on must put the period back, as SendPpsCtrl does.
void LxMeAcqMgr::StopPps() {
    ppsPeriodMs_ = 0.0;
    LxMeRawCmd pps(28, 2, false, &asicIf_);
    pps.SetWord(0, 0);
    pps.SetB0(1, 0);
    pps.SetB8x20(1, kPpsWidthDefault);
    pps.SendChipWide();
}

// Closes the steering loop: the captured counter is turned into chip time, compared with the
// nearest planned edge, and the difference is sent back as a correction in cycles.
void LxMeAcqMgr::ProcessPpsCapture(const LxMeRspPacket& packet) {
    if (cfg_ == nullptr) {
        return;
    }
    const LxMeHeartbeatRec& hb = cfg_->GetHeartbeatRecord();
    const double clockHz = ClockHz();
    const double clockPeriodS = clockHz > 0.0 ? 1.0 / clockHz : 0.0;
    // The unsigned subtraction survives a counter wrap, and the signed result allows a capture
    // taken before the heartbeat. A capture of 0x10 against a heartbeat counter of 0xFFFFFFF0
    // gives 0x21, or 33 cycles.
    const auto delta = static_cast<int32_t>(packet.GetWord(0) + 1u - hb.counterWord);
    const double tc = (hb.heartbeatTimeS + delta * clockPeriodS) * 1000.0;
    if (posEng_ != nullptr) {
        posEng_->OnPpsCapture(tc);
    }
    lxme_Log(kZoneCapture, "Got PpsCapture @ %.10f ASIC ms (%d)\n", tc, ppsCountdown_);
    // The position engine has already been given the capture, so it receives the time even when
    // the pulse is then stopped here.
    if (ppsPeriodMs_ <= 0.0 || syncInActive_ != 0) {
        StopPps();
        return;
    }
    // Moves the planned edge to the one nearest the capture, which leaves an error of at most half
    // a period either way. The 200 ms branches below can therefore be reached only with periods
    // above 400 ms.
    const double k = std::floor((tc - ppsTimeMs_) / ppsPeriodMs_ + 0.5);
    ppsTimeMs_ += k * ppsPeriodMs_;
    const double error = tc - ppsTimeMs_;
    double correction = 0.0;
    // A large error is stepped out 100 ms at a time so that the pulse never
    // jumps by more than the firmware can follow between two captures.
    if (error > 200.0) {
        correction = -100.0;
        ppsCountdown_ = 3;
    } else if (error < -200.0) {
        correction = 100.0;
        ppsCountdown_ = 3;
    } else if (ppsCountdown_ == 0) {
        // Removes the whole error once the countdown has run out: a pulse 0.002 ms late gets
        // -0.002 ms, which is -32 cycles at 16 MHz.
        correction = -error;
    } else {
        --ppsCountdown_;
    }
    const double cyclesPerMs = clockHz / 1000.0;
    const auto correctionCycles = static_cast<int32_t>(std::lround(correction * cyclesPerMs));
    const auto periodCycles = static_cast<uint32_t>(std::lround(ppsPeriodMs_ * cyclesPerMs));
    // An error that rounds to zero cycles sends nothing and leaves the countdown at zero, so the
    // next capture is examined at once.
    if (correctionCycles != 0) {
        LxMeCmdPpsCapture command(static_cast<uint32_t>(correctionCycles), periodCycles, &asicIf_);
        command.SendChipWide();
        // After a full correction the next three captures only count down, so errors of up to 200
        // ms are not corrected again during that time.
        if (ppsCountdown_ == 0) {
            ppsCountdown_ = 3;
        }
    }
}

// ---- replies in the running state

void LxMeAcqMgr::OnReadyPacket(const LxMeRspPacket& packet) {
    const uint32_t code = packet.GetCode();
    switch (code) {
        case 0x410C:
            if (syncInActive_ != 0) {
                syncIn_.OnArmStatus(static_cast<uint8_t>(packet.GetWord(0) & 1u));
            }
            return;
        case 0x310D:
            LogAgc('D', true, packet);
            return;
        case 0x310A:
            LogAgc('D', false, packet);
            return;
        case 0x4106:
        case 0x510F:
            LogAgc('A', false, packet);
            return;
        case 0x5121:
            LogAgc('A', true, packet);
            return;
        case 0x2F1C:
            // The reply must carry its flag while a request is pending and the configuration flag
            // is still set. The pending mark is dropped before the interval is sent, so a repeated
            // reply does not send it twice.
            if (packet.GetW0FlagB14() != 0 && cntinPending_ != 0 && cntinCfgFlag_ != 0) {
                cntinPending_ = 0;
                asicIf_.SendCntinInterval(cfg_ != nullptr ? cfg_->cntinIntervalMs : 0);
            }
            return;
        // Accepted silently; without this case the reply would be logged as an unknown type.
        case 0x2206:
            return;
        case 0x4108: {
            const uint32_t value = packet.GetWord(0);
            // Logged only when the value differs from the last read, which keeps repeated reads
            // out of the log.
            if (value != miscRegRead_) {
                lxme_Log(kZoneMisc, "Tamsel_gpsMisc read 0x%08lX\n",
                         static_cast<unsigned long>(value));
            }
            miscRegRead_ = value;
            return;
        }
        case 0x3400:
        case 0x7000:
        case 0x7020:
        case 0x7040:
            LogRegDump(packet);
            return;
        case 0x6F00:
            LogGlobalRegDump(packet);
            return;
        case 0x4309:
            OnCntinResult(packet);
            return;
        case 0x450C:
            OnRefTimeReport(packet);
            return;
        case 0x421C:
            ProcessPpsCapture(packet);
            return;
        default:
            lxme_Log(kZoneUnknown, "ME::ready unknown packet type 0x%x\n", code);
            return;
    }
}

void LxMeAcqMgr::OnCntinResult(const LxMeRspPacket& packet) {
    const double clockHz = ClockHz();
    const double n = packet.GetRatioW2W0();
    const double nominal = cfg_ != nullptr ? cfg_->cntinClockHz : 0.0;
    // Fractional deviation of the measured rate from nominal. With a nominal 10 MHz, a 16 MHz
    // clock and a measured ratio of 1.6000016, the result is 1e-6. It is 0 when the clock is
    // unknown.
    const double ratio = clockHz > 0.0 ? n * nominal / clockHz - 1.0 : 0.0;
    const uint16_t interval = cfg_ != nullptr ? cfg_->cntinIntervalMs : 0;
    if (posEng_ != nullptr) {
        posEng_->OnCntinResult(1, ratio, interval);
    }
    if (aidFilter_ != nullptr) {
        aidFilter_->SetCntinResult(aidFilter_->GetCurrentLms(), ratio, interval);
    }
    cntinTimeout_.Disarm();
    // The flag is cleared on the first result, so the features command built from the
    // configuration goes out once and later results skip it.
    if (cntinCfgFlag_ != 0 && cfg_ != nullptr) {
        cntinCfgFlag_ = 0;
        LxMeEcpuFeaturesCtrl features(*cfg_, &asicIf_);
        features.SendChipWide();
    }
}

// Handles two kinds of capture, told apart by bit 31 of word 3: clear means a SYNC_IN pulse, which
// goes to syncIn_ and ends here; set means a reference time capture, which goes on to the position
// engine.
void LxMeAcqMgr::OnRefTimeReport(const LxMeRspPacket& packet) {
    refTimeTimeout_.Disarm();
    const double h = packet.GetWord(0);
    double r = packet.GetCaptureTime();
    uint8_t valid = 1;
    // A negative capture time marks the reading as unusable. The position engine is still called,
    // with time 0 and the valid flag at 0.
    if (r < 0.0) {
        r = 0.0;
        valid = 0;
    }
    if (packet.GetW3FlagB31() == 0) {
        // The configuration holds no SYNC_IN input delay yet: the pulse
        // time is the capture time.
        constexpr double kSyncInDelayS = 0.0;
        const double pulse = h - static_cast<float>(kSyncInDelayS * 1000.0) * 2.5;
        lxme_Log(kZoneSyncIn, "Got SyncinCapture @ %.10f ASIC ms\n", pulse);
        uint64_t bits = 0;
        std::memcpy(&bits, &pulse, sizeof(bits));
        // The double is handed over as its raw bits, low 32-bit half first, so the receiver must
        // join the halves in the same order.
        syncIn_.OnCapture(LxMeSyncIn::kCaptureKindPulse, static_cast<uint32_t>(bits),
                          static_cast<uint32_t>(bits >> 32));
        syncInCaptured_ = 1;
        return;
    }
    if (aidFilter_ == nullptr || !aidFilter_->IsSingleSvAiding()) {
        if (valid != 0) {
            lxme_Log(kZoneCapture, "Got RefTimeCapture @ %f ASIC ms RefTimeCnt= %f ms\n", h, r);
        }
    } else {
        lxme_Log(kZoneStandby, "LxMeAcqMgr::ready Got RefTimeCapture HSclk=%f RTC=%f\n", h, r);
        // The first report has nothing to be compared with and only stores its times. The test for
        // a changed h keeps the division below from having a zero divisor.
        if (refTimeFirst_ == 0 && h != refTimeHsMs_) {
            // Compares how far the two clocks advanced since the last report. If h moved by 1000
            // ms and the RTC by 1000.02 ms, the offset is 0.02 / 1000 = 2e-5.
            const double offset =
                ((r * 1000.0 - refTimeRtcMs_) - (h - refTimeHsMs_)) / (h - refTimeHsMs_);
            stats_.SetMeasuredOffset(offset);
            lxme_Log(kZoneStandby, "LxMeAcqMgr::ready RTCoffsetPpu=%f\n", offset);
        }
        refTimeFirst_ = 0;
        refTimeHsMs_ = h;
        refTimeRtcMs_ = r * 1000.0;
        refTimeRepeat_.ArmOneShot(this, AM2AM_REFTIME_REPEAT, 0, 100);
    }
    if (posEng_ != nullptr) {
        posEng_->OnRefTimeCapture(h, r, valid);
    }
}

// ---- radio gains and register dumps

void LxMeAcqMgr::PollAgc() {
    // A missing configuration counts as kind 0 and ends in the assert of the default case. A newly
    // supported kind has to be added both here and in LogAgc.
    const int32_t kind = cfg_ != nullptr ? cfg_->rfKind : 0;
    switch (kind) {
        case 7:
        case 10: {
            LxMeRadioCmd radioGps(15, 1, &asicIf_);
            radioGps.SendHeaderOnly(0);
            LxMeRegCmd regGps(10, 1, &asicIf_);
            regGps.SendReadRequest(0);
            LxMeRadioCmd radioGlns(33, 1, &asicIf_);
            radioGlns.SendHeaderOnly(0);
            LxMeRegCmd regGlns(13, 1, &asicIf_);
            regGlns.SendReadRequest(0);
            return;
        }
        case 5:
        case 6:
        case 9: {
            LxMeRadioCmd radio(15, 1, &asicIf_);
            radio.SendHeaderOnly(0);
            LxMeRegCmd reg(10, 1, &asicIf_);
            reg.SendReadRequest(0);
            return;
        }
        case 1:
        case 3: {
            LxMeRawCmd raw(6, 1, false, &asicIf_);
            raw.SendChipWide();
            return;
        }
        default:
            lxme_Assert(kModule, __LINE__);
            return;
    }
}

void LxMeAcqMgr::LogAgc(char radio, bool glonass, const LxMeRspPacket& packet) {
    const int32_t kind = cfg_ != nullptr ? cfg_->rfKind : 0;
    const uint32_t word = packet.GetWord(0);
    // These kinds report one 6-bit value in bits 16 to 21. It is stored as it is, with no gain
    // computed.
    if (kind == 1 || kind == 3) {
        if (radio == 'A') {
            status_.values1[0] = (word >> 16) & 0x3F;
        }
        return;
    }
    if (kind != 5 && kind != 6 && kind != 7 && kind != 9 && kind != 10) {
        lxme_Assert(kModule, __LINE__);
        return;
    }
    uint32_t code = 0;
    float gain = 0.0f;
    if (radio == 'A') {
        code = word & 0x3F;
        // The 6-bit code holds two 3-bit stages, each step worth 3. Code 0x2B splits into 5 and 3,
        // giving 24.
        gain = static_cast<float>((((code >> 3) & 7) + (code & 7)) * 3);
    } else {
        code = (word >> 22) & 0x1FF;
        // Amplitude code in decibels less 36: code 100 gives 40 - 36 = 4. Zero has no logarithm
        // and is given -36, the same as code 1.
        gain = code > 0 ? static_cast<float>(20.0 * std::log10(static_cast<double>(code)) - 36.0)
                        : -36.0f;
    }
    const int r = radio == 'A' ? 0 : 1;
    const int g = glonass ? 1 : 0;
    // Only the GPS gains enter the status record: the A radio as a whole number, the other as raw
    // float bits, so readers must treat the two slots differently.
    if (!glonass) {
        if (radio == 'A') {
            status_.values1[0] = static_cast<uint32_t>(static_cast<int32_t>(gain));
        } else {
            std::memcpy(&status_.values1[1], &gain, sizeof(gain));
        }
    }
    if (gain != agcGain_[g][r] || code != agcCode_[g][r]) {
        agcGain_[g][r] = gain;
        agcCode_[g][r] = code;
        lxme_Log(kZoneCall, "LogAgc(%s %cradio) vga=%ld agc=%.1lf\n", glonass ? "GLONASS" : "GPS",
                 radio, static_cast<long>(code), static_cast<double>(gain));
    }
}

// Asks for 12 registers in the first read, the number LogRegDump needs before it marks that dump
// as done, then for three blocks of 8 starting at 0x00, 0x20 and 0x40.
void LxMeAcqMgr::RequestRegDumps() {
    static constexpr uint8_t kFirst[4] = {0x00, 0x00, 0x20, 0x40};
    LxMeRegCmd dr(kFirst[0], 12, &asicIf_);
    dr.SendReadRequest(0);
    for (uint32_t i = 1; i < 4; ++i) {
        LxMeRadioCmd ar(kFirst[i], 8, &asicIf_);
        ar.SendHeaderOnly(0);
    }
}

void LxMeAcqMgr::LogRegDump(const LxMeRspPacket& packet) {
    const uint32_t code = packet.GetCode();
    const bool dr = code == 0x3400;
    const char* name = dr ? "DR" : "AR";
    const uint32_t base = dr ? 0xC000u : 0xE000u;
    const uint16_t words = packet.GetWordCount();
    const uint32_t id = packet.GetFirstId();
    for (uint16_t i = 0; i < words; i += 4) {
        // Pads the last row with zeros when the word count is not a multiple of four, instead of
        // reading past the packet.
        auto word = [&packet, words](uint16_t k) { return k < words ? packet.GetWord(k) : 0u; };
        lxme_Log(kZoneMisc, "gps%s DUMP 0x%04X: %08lX %08lX %08lX %08lX\n", name,
                 base | ((id + i) * 4), static_cast<unsigned long>(word(i)),
                 static_cast<unsigned long>(word(i + 1)), static_cast<unsigned long>(word(i + 2)),
                 static_cast<unsigned long>(word(i + 3)));
    }
    // Word 11 is read below, so a shorter dump is logged but does not set the done flag.
    if (dr && words >= 12) {
        drDumpDone_ = 1;
        lxme_Log(kZoneCall, "gpsDR DUMP[%d] 0x%08lX\n", 11,
                 static_cast<unsigned long>(packet.GetWord(11) >> 1));
    }
}

void LxMeAcqMgr::LogGlobalRegDump(const LxMeRspPacket& packet) {
    const uint16_t words = packet.GetWordCount();
    const uint32_t id = packet.GetFirstId();
    for (uint16_t i = 0; i < words; i += 4) {
        auto word = [&packet, words](uint16_t k) { return k < words ? packet.GetWord(k) : 0u; };
        lxme_Log(kZoneMisc, "gpsGlbRegDump 0x%04X: %08lX %08lX %08lX %08lX\n", (i + id) * 4,
                 static_cast<unsigned long>(word(i)), static_cast<unsigned long>(word(i + 1)),
                 static_cast<unsigned long>(word(i + 2)), static_cast<unsigned long>(word(i + 3)));
    }
}

// ---- power estimate

uint32_t LxMeAcqMgr::SearchObjectsPowerUw() {
    // Each search object of either strategy that the container still holds
    // draws what its current task reports (none without a live task).
    uint32_t total = 0;
    // Works on a merged copy, so both strategies' own sets stay unchanged and an index present in
    // both is counted once.
    LxSet32 owned = setA_;
    owned.Merge(setB_);
    owned.ForEachMember([&](uint32_t index) {
        LxMeSrchObj* so = soCont_.GetSo(static_cast<int16_t>(index));
        if (so != nullptr) {
            total += so->GetAwgPwr();
        }
    });
    return total;
}

// Averages the chip's power over the measurement period, adds the search objects' draw undivided,
// and stores the result with the on and off times.
void LxMeAcqMgr::ComputePwrMeas(LxMeMsmtSetInfo& record) {
    const uint32_t channels = SearchObjectsPowerUw();
    uint32_t asic = 0;
    if (cfg_ != nullptr) {
        asic = cfg_->GetAsicPowerA() + cfg_->GetAsicPowerB() + cfg_->GetAsicPowerC();
    }
    const uint16_t onTime = GetOnTimeMs();
    uint32_t divisor = 1;
    if (powerSave_ != 0 && onTime != 0) {
        // Whole-number duty factor: 1000 ms with 200 ms on gives 5, so 50,000 uW of chip power
        // counts as 10,000. With 5,000 uW from the channels the estimate is 15.0 mW. An on time of
        // zero keeps the divisor at 1.
        divisor = measPeriodMs_ / onTime;
    }
    // An on time longer than the period divides to 0, which would make the next division
    // undefined.
    if (divisor == 0) {
        divisor = 1;
    }
    asic /= divisor;
    const float power = static_cast<float>((asic + channels) * 0.001);
    const uint16_t off = powerSave_ != 0 ? static_cast<uint16_t>(measPeriodMs_ - onTime) : 0;
    // Derived from the off time so that the two add up to the period; outside power save, off is 0
    // and the whole period counts as on.
    const auto on = static_cast<uint16_t>(measPeriodMs_ - off);
    record.values[0] = on;
    record.values[1] = on;
    record.values[2] = on;
    record.values[3] = off;
    record.values[4] = measPeriodMs_;
    // The record keeps the milliwatt figure as raw float bits in an integer word, so it must be
    // copied back the same way and not converted.
    std::memcpy(&record.word, &power, sizeof(power));
    lxme_Log(kZoneCall,
             "<LxMeAcqMgr::ComputePwrMeas><pwr=%.1fmW on=%dms off=%dms, ASIC=%luuW CHN=%luuW>\n",
             static_cast<double>(power), on, off, static_cast<unsigned long>(asic),
             static_cast<unsigned long>(channels));
}
