#pragma once

// One SUPL session with its real states, driven by a script: the session's
// start (SET-initiated, or network-initiated by a SUPL INIT) and then the
// SLP's stream in reads of any size mixed with the engine's and the
// platform's events. The seed writer runs the same operations live and
// records them, so its scripts match the session they drive.

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "supl/engine/LxSupl10Mgr.h"
#include "supl/engine/LxSupl10States.h"
#include "supl/engine/LxSuplHostView.h"
#include "supl/engine/LxSuplLog.h"
#include "supl/engine/tests/SuplTestHost.h"

namespace velmora::fuzzing {

class SuplSessionRun {
  public:
    enum Op : uint8_t {
        kData = 0,
        kCell,
        kNoCell,
        kPosition,
        kAssistance,
        kTimeout,
        kLocationInfo,
        kMeasurements,
        kVerification,
        kAbort,
        kConnectionClosed,
        kOpCount
    };
    // Start byte: bit 0 network-initiated, bit 1 version 1, bit 2 SHA-256
    // for the SUPL INIT's hash.
    static constexpr uint8_t kNetwork = 1, kVersion1 = 2, kSha256 = 4;

    class Owner : public LxSuplSessionOwner {
      public:
        void OnSessionDestroyed() override {}
    };

    SuplSessionRun() {
        LxSuplLog::SetSink(&host_);
        // Session ids count from the same start in every run.
        LxSupl10Mgr::SessionCounter() = 0;
        mgr_ = std::make_unique<LxSupl10Mgr>(view_, adapter_, owner_, LxSupl10States::Ready());
        LxSuplSetId id;
        const uint8_t msisdn[8] = {0x64, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0xF6};
        std::memcpy(id.bytes, msisdn, 8);
        mgr_->SetID(id);
        mgr_->SetTimers(11000, 12000, 13000);
    }
    ~SuplSessionRun() {
        mgr_.reset();
        LxSuplLog::SetSink(nullptr);
    }

    LxSupl10Mgr& Mgr() { return *mgr_; }
    testing::FakeHost& Host() { return host_; }

    void Start(uint8_t how, const std::vector<uint8_t>& init) {
        if ((how & kVersion1) != 0) {
            mgr_->SetVersion(1, 0);
        }
        mgr_->SetHmacHash((how & kSha256) != 0 ? 1 : 0);
        if ((how & kNetwork) != 0) {
            if (mgr_->OnSuplInit(init.data(), init.size(), "slp.example.org") != 1) {
                return;
            }
        } else if (mgr_->OnRequest() != 1) {
            return;
        }
        mgr_->OnConnected(1);
    }

    void Do(uint8_t op, const std::vector<uint8_t>& data, uint8_t arg) {
        switch (op % kOpCount) {
            case kData:
                mgr_->OnDataReceived(data.data(), data.size());
                return;
            case kCell: {
                LxSuplLocationId cell;
                cell.kind = LXSUPL_CELL_INFO_GSM;
                cell.gsm.mcc = arg & 1 ? 228 : 262;
                cell.gsm.mnc = 1;
                cell.gsm.lac = 100;
                cell.gsm.ci = 200;
                mgr_->OnSetLocationId(&cell);
                return;
            }
            case kNoCell:
                mgr_->OnSetLocationId(nullptr);
                return;
            case kPosition: {
                LxSuplEnginePosition fix;
                fix.position.latitude = 48.1 + arg * 0.001;
                fix.position.longitude = 11.5;
                mgr_->OnPosition(arg == 0xFF ? nullptr : &fix);
                return;
            }
            case kAssistance:
                mgr_->OnRequestAssistanceData(nullptr);
                return;
            case kTimeout:
                mgr_->OnTimeout();
                return;
            case kLocationInfo: {
                LxSuplLocationInfo info;
                info.flags = arg & 1;
                info.gpsTOW = 123456;
                info.position.latitude = 48.1;
                info.position.longitude = 11.5;
                mgr_->OnReportLocationInfo(info);
                return;
            }
            case kMeasurements: {
                LxSuplGpsMeasurements meas;
                meas.setCount = static_cast<uint8_t>(1 + arg % 3);
                for (uint8_t s = 0; s < meas.setCount; ++s) {
                    meas.sets[s].satCount = static_cast<uint8_t>(arg % 17);
                    for (uint8_t k = 0; k < meas.sets[s].satCount; ++k) {
                        meas.sets[s].sats[k].satelliteID = k;
                        meas.sets[s].sats[k].cNo = 40;
                    }
                }
                mgr_->OnReportGpsMeasurements(meas);
                return;
            }
            case kVerification:
                mgr_->OnVerificationResponse(arg & 1);
                return;
            case kAbort:
                if ((arg & 1) != 0) {
                    mgr_->OnAbortWithStatusCode(arg >> 1);
                } else {
                    mgr_->OnAbort();
                }
                return;
            case kConnectionClosed:
                mgr_->OnConnectionClosed();
                return;
            default:
                return;
        }
    }

    // The fuzz input: the start byte, the SUPL INIT's run for a network
    // start, then operations (an op byte, an argument byte and, for data,
    // a run).
    void RunScript(FuzzInput& in) {
        const uint8_t how = in.Byte();
        std::vector<uint8_t> init;
        if ((how & kNetwork) != 0) {
            init = in.Run();
        }
        Start(how, init);
        while (!in.Empty()) {
            const uint8_t op = in.Byte();
            const uint8_t arg = in.Byte();
            std::vector<uint8_t> data;
            if (op % kOpCount == kData) {
                data = in.Run();
            }
            Do(op, data, arg);
        }
    }

  private:
    testing::FakeHost host_;
    LxSuplHostView view_{host_};
    testing::FakeAdapter adapter_;
    Owner owner_;
    std::unique_ptr<LxSupl10Mgr> mgr_;
};

// Runs the operations on a live session and writes them as a script.
class SuplSessionRecorder {
  public:
    explicit SuplSessionRecorder(uint8_t how, const std::vector<uint8_t>& init = {}) {
        script_.Byte(how);
        if ((how & SuplSessionRun::kNetwork) != 0) {
            script_.Run(init);
        }
        run_.Start(how, init);
    }
    void Do(uint8_t op, uint8_t arg = 0, const std::vector<uint8_t>& data = {}) {
        script_.Byte(op);
        script_.Byte(arg);
        if (op == SuplSessionRun::kData) {
            script_.Run(data);
        }
        run_.Do(op, data, arg);
    }
    LxSupl10Mgr& Mgr() { return run_.Mgr(); }
    const std::string& Script() const { return script_.bytes; }

  private:
    ScriptWriter script_;
    SuplSessionRun run_;
};

}  // namespace velmora::fuzzing
