/*
 * Gathers test results for up to two signals and reports them through the request's callbacks.
 * Epoch measurements, CW results, clock status and platform statistics are all folded into the
 * same two records, whose resultKind tells how far each signal has come. SendNmea passes the
 * engine's sentences on and adds the test's own after certain of them. Cleanup compares resultKind
 * with the item the request asks for and ends the test when that is reached, the response time is
 * up or the request is terminated.
 */
#include "engine/requests/LxPeRqHdlrFactTest.h"

#include <initializer_list>

#include <cstring>

#include "engine/assistance/LxPeAssistLog.h"
#include "engine/frame/LxRequest.h"
#include "engine/requests/LxPeMsmtMgr.h"
#include "engine/requests/LxPeNmeaGen.h"
#include "engine/requests/LxPePfmStats.h"

namespace {

constexpr uint8_t kZone = 14;

}  // namespace

// An SV id of kNoSv marks a record as unused, and the epoch, status and sentence code skips it.
// The previous copies are taken after the SV fields are derived, so they are valid before the
// first sentence.
LxPeRqHdlrFactTest::LxPeRqHdlrFactTest(LxRequest* request, uint32_t now, uint16_t id,
                                       LxPeNmeaGen* nmea, double levelBaseDb)
    : LxPeRqHdlr(request, now, id, nmea), levelBaseDb_(levelBaseDb) {
    a_.svId = request != nullptr ? static_cast<int16_t>(request->svNumber) : kNoSv;
    b_.svId = request != nullptr ? static_cast<int16_t>(request->glonassSvNumber) : kNoSv;
    DeriveSvFields(&a_);
    DeriveSvFields(&b_);
    aPrevious_ = a_;
    bPrevious_ = b_;
}

// Examples at the range ends: id 33 becomes 120 and 51 becomes 138; 66 becomes 193 and 70 becomes
// 197. Ids 52 to 65 stand for channels -7 to 6, so the cast wraps the negative ones. Anything
// else, kNoSv included, gets 5 and 255.
void LxPeRqHdlrFactTest::DeriveSvFields(LxPeFactTestResult* r) {
    const int32_t sv = r->svId;
    if (sv >= 1 && sv <= 32) {
        r->constellation = 0;
        r->svNumber = static_cast<uint32_t>(sv);
    } else if (sv >= 33 && sv <= 51) {
        r->constellation = 1;
        r->svNumber = static_cast<uint32_t>(sv + 87);
    } else if (sv >= 52 && sv <= 65) {
        r->constellation = 2;
        r->svNumber = static_cast<uint32_t>(sv - 59);
    } else if (sv >= 66 && sv <= 70) {
        r->constellation = 3;
        r->svNumber = static_cast<uint32_t>(sv + 127);
    } else {
        r->constellation = 5;
        r->svNumber = 255;
    }
}

void LxPeRqHdlrFactTest::ReportResult(const LxPeFactTestResult& record) {
    if (request_ != nullptr && request_->onFactTest != nullptr) {
        request_->onFactTest(request_, &record);
    }
}

void LxPeRqHdlrFactTest::SendOwn(const char* text) {
    HandOnSentence(text, static_cast<int16_t>(std::strlen(text)));
    lxpe_Log(kZoneNmea, "LX_NMEA[%d][%s", id_, text);
}

void LxPeRqHdlrFactTest::UpdateResult(LxPeFactTestResult* r, const LxPeMsmtMgr* msmtMgr) {
    if (r->svId == kNoSv) {
        return;
    }
    // Raised for a single epoch only, the one in which an averaging window closes.
    r->averageReady = 0;
    const auto sv = static_cast<uint16_t>(r->svId);
    const LxMeSigMeas* m = nullptr;
    if (msmtMgr != nullptr && msmtMgr->GetValidSet().IsNotMember(sv) == 0) {
        m = msmtMgr->GetMeas(sv, false, false);
    }
    // Without a valid code peak the signal counts as absent. Levels and the open averaging window
    // stay as they are, and lost epochs are counted only once the signal has been seen.
    if (m == nullptr || !m->Has(LxMeSigMeas::kCodePeakValid)) {
        r->signalPresent = 0;
        r->frequencyValid = 0;
        if (r->signalSeen != 0) {
            ++r->lostEpochs;
        }
        ReportResult(*r);
        return;
    }
    const uint32_t lms = msmtMgr->GetMsmtLms();
    if (m->accumulationCount != 0) {
        r->signalSeen = 1;
    }
    r->currentLevel = static_cast<double>(m->signalStrengthDbm) - kLevelOffsetDb;
    r->levelBase = levelBaseDb_;
    if (r->resultKind == LxPeFactTestResult::kKindNone) {
        r->resultKind = 1;
        r->averageLevel = r->currentLevel;
    }
    // The first sample opens the window. With 5 s asked for at 10000 ms the end is 10000 + 5000 -
    // 1100 = 13900, so at one epoch per second the sample at 14000 closes it with five samples,
    // not six.
    if (r->windowCount == 0) {
        const uint32_t window = request_ != nullptr ? request_->averagingWindowSec : 0;
        r->windowEndLms = lms + window * 1000u - kWindowLeadMs;
        r->windowCount = 1;
        r->averageLevel = r->currentLevel;
    } else {
        ++r->windowCount;
        // While the window is open averageLevel is a running sum; it is divided into a mean when
        // the window closes.
        r->averageLevel += r->currentLevel;
    }
    if (r->windowEndLms < lms && r->windowCount > 0) {
        r->averageReady = 1;
        r->averageLevel /= r->windowCount;
        r->windowCount = 0;
    }
    // A signal of -126 dBm gives a level of -130 after the 4 dB offset, and so a C/N0 of 44 dB-Hz.
    r->averageCn0 = r->averageLevel + kThermalNoiseDbm;
    r->currentCn0 = r->currentLevel + kThermalNoiseDbm;
    if (m->dopplerSigma < kFrequencyValidUnc) {
        // Moves the record on from 1 to 2 but never pulls a higher kind back.
        if (r->resultKind == 1 || r->resultKind == LxPeFactTestResult::kKindNone) {
            r->resultKind = 2;
        }
        r->frequencyValid = 1;
        r->frequencyOffset = -m->doppler;
        r->frequencyUncertainty = m->dopplerSigma;
    } else {
        r->frequencyValid = 0;
    }
    // tracked is a latch that later losses do not clear; Cleanup relies on it.
    if (m->Has(LxMeSigMeas::kEpochCountValid)) {
        r->tracked = 1;
        r->signalPresent = 1;
    }
    // Here a valid code peak is presence enough, even without an epoch count. Cleanup writes
    // itemCopy and SendNmea writes modeCopy.
    if (r->modeCopy == 0 && r->itemCopy == 1) {
        r->signalPresent = 1;
    }
    ReportResult(*r);
}

void LxPeRqHdlrFactTest::OnEpoch(LxPeMsmtMgr* msmtMgr) {
    if (done_ != 0) {
        return;
    }
    UpdateResult(&a_, msmtMgr);
    UpdateResult(&b_, msmtMgr);
}

void LxPeRqHdlrFactTest::SetCwTestResult(int16_t present, int16_t final, double powerDbm,
                                         double relativeFrequency, double frequencyUnc,
                                         uint32_t selector) {
    LxPeFactTestResult& r = selector != 0 ? a_ : b_;
    r.cwPresent = present;
    r.resultKind = LxPeFactTestResult::kKindCw;
    r.cwFrequency = relativeFrequency;
    r.cwFrequencyUncertainty = frequencyUnc;
    r.cwPowerDbm = powerDbm;
    // The final result ends the test and sends no SPA sentence; results before it send one each.
    // The callback gets both.
    if (final != 0) {
        ownComplete_ = 1;
    } else if (nmea_ != nullptr) {
        char text[80];
        nmea_->BuildSpa(r, text, sizeof(text));
        SendOwn(text);
    }
    ReportResult(r);
}

void LxPeRqHdlrFactTest::SetCntinStatus(int32_t status, double frequencyPpb, double) {
    if (done_ != 0) {
        return;
    }
    for (LxPeFactTestResult* r : {&a_, &b_}) {
        if (r->svId != kNoSv) {
            r->cntinStatus = status;
            r->cntinOk = status == 1 ? 1 : 0;
            // Parts per billion to a plain ratio: 500 ppb becomes 5e-7.
            r->cntinOffset = frequencyPpb * 1e-9;
        }
    }
}

void LxPeRqHdlrFactTest::SetPfmStats(const LxPePfmStats* stats) {
    if (done_ != 0 || stats == nullptr) {
        return;
    }
    for (LxPeFactTestResult* r : {&a_, &b_}) {
        if (r->svId == kNoSv) {
            continue;
        }
        r->statusByteFlag = static_cast<int16_t>(stats->MeStatusByte());
        r->rtcValue = stats->RtcValue();
        r->countByte = stats->MeByte();
        r->countValue = static_cast<float>(stats->MeWord());
        // The kind rises to 3 only with valid word statistics; the other values are copied
        // regardless.
        if (stats->WordErrorValid()) {
            r->words = static_cast<int32_t>(stats->MeWords());
            r->wordErrors = static_cast<int32_t>(stats->MeWordErrors());
            r->wordStatisticsValid = 1;
            r->resultKind = 3;
        }
    }
}

int LxPeRqHdlrFactTest::SendNmea(uint32_t kind, const LxPeFixReport*, const char* text,
                                 int16_t length) {
    if (done_ != 0) {
        return 0;
    }
    if (request_ != nullptr && request_->onNmea != nullptr) {
        // The RID sentence must come before the first sentence handed on, and only once.
        if (ownRidSent_ == 0) {
            ownRidSent_ = 1;
            if (nmea_ != nullptr) {
                char rid[80];
                nmea_->BuildRid(rid, sizeof(rid));
                SendOwn(rid);
            }
        }
        HandOnSentence(text, length);
        if (kind == LxPeNmeaGen::kGga && nmea_ != nullptr) {
            const LxPeFactTestResult* previous[] = {&aPrevious_, &bPrevious_};
            LxPeFactTestResult* records[] = {&a_, &b_};
            for (int i = 0; i < 2; ++i) {
                LxPeFactTestResult* r = records[i];
                if (r->svId == kNoSv) {
                    continue;
                }
                if (r->signalPresent != 0) {
                    r->reported = 1;
                }
                r->modeCopy = static_cast<int32_t>(request_->mode);
                char fts[120];
                // A signal reported before and gone now is shown as it was.
                nmea_->BuildFts(r->reported == 0 || r->signalPresent != 0 ? *r : *previous[i], fts,
                                sizeof(fts));
                SendOwn(fts);
            }
        } else if (kind == LxPeNmeaGen::kRmc && nmea_ != nullptr) {
            // One FIX sentence at most follows an RMC, even when both records are due. The kind
            // must equal the item exactly unless the response time is up.
            const auto item = static_cast<int32_t>(request_->itemCount);
            bool due = false;
            for (const LxPeFactTestResult* r : {&a_, &b_}) {
                if (r->svId != kNoSv && (r->resultKind == item || ResponseTimeReached())) {
                    due = true;
                }
            }
            if (due) {
                char fix[120];
                nmea_->BuildFix(GetReqElapsedTimeMs(), GetLmsElapsed(), fix, sizeof(fix));
                SendOwn(fix);
            }
        }
    }
    // Taken after sending, on every call and not just for GGA, so the FTS choice above sees the
    // records as they stood at the sentence before.
    aPrevious_ = a_;
    bPrevious_ = b_;
    DeriveSvFields(&aPrevious_);
    DeriveSvFields(&bPrevious_);
    return 1;
}

// An unused record never holds the test up. Item 2 is reached by kinds 2, 3 and 4, while item 0
// needs a CW result. Item 5 is not reached here, so such a test ends by other means.
bool LxPeRqHdlrFactTest::ItemReached(const LxPeFactTestResult& r, uint32_t item) {
    if (r.svId == kNoSv || item > 5) {
        return true;
    }
    if (item == 0) {
        return r.resultKind == LxPeFactTestResult::kKindCw;
    }
    if (item <= 4) {
        return r.resultKind <= 4 && r.resultKind >= static_cast<int32_t>(item);
    }
    return false;
}

void LxPeRqHdlrFactTest::Cleanup() {
    const uint32_t item = request_ != nullptr ? request_->itemCount : 0;
    const uint32_t mode = request_ != nullptr ? request_->mode : 0;
    lxpe_Log(kZone,
             "LxPeRqHdlrFactTest::Cleanup() mode %d  Timeout %d  Terminated %d   Complete %d  "
             "(Item %d < Cur GPS:GNS %d:%d) %hd:%hd",
             mode, ResponseTimeReached() ? 1 : 0, done_, ownComplete_, item, a_.resultKind,
             b_.resultKind, a_.svId, b_.svId);
    a_.itemCopy = static_cast<int32_t>(item);
    // Reaching the item is not enough: a used record B must have been tracked, and so must A,
    // except for item 1.
    if (mode == 0 && ItemReached(a_, item) && ItemReached(b_, item) &&
        (b_.svId == kNoSv || b_.tracked != 0) && (a_.tracked != 0 || item == 1)) {
        ownComplete_ = 1;
    }
    lxpe_Log(kZone, " = Complete %d \n", ownComplete_);
    if (!ResponseTimeReached() && done_ == 0 && ownComplete_ == 0) {
        return;
    }
    // IsComplete is overridden to read this flag, so it must be set on time-out and termination
    // too.
    ownComplete_ = 1;
    Finish();
    if (request_ != nullptr && request_->onStop != nullptr) {
        request_->onStop(request_, 0);
    }
}
