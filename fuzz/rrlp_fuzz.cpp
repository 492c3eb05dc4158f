// The RRLP conversation above the codec as SUPL POS payloads reach it: each
// PDU decoded and turned into the engine's records (reference time and
// position, acquisition assistance, almanac, navigation model, ionosphere,
// UTC, DGPS, GANSS), the answers it encodes, and the GAD shapes of
// positions decoded alone.
//
// Input: a method byte (1 SET-assisted, 2 SET-based, else the request is
// refused), then runs: every run but the last is a PDU; the last is a GAD
// shape. After each PDU the engine answers in turn with assistance wanted, a
// location or measurements.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "supl/engine/LxRrlpConv.h"

namespace {

using namespace velmora;

volatile uint32_t g_sink = 0;

template <typename T>
void Touch(const T& record) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    uint32_t sum = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        sum += bytes[i];
    }
    g_sink = sum;
}

class Conversation : public LxRrlpConv {
  public:
    explicit Conversation(uint8_t method) : method_(method) { SetOutputBuffer(out_, sizeof out_); }

  protected:
    void OnReferenceTime(const LxSuplReferenceTime& r) override { Touch(r); }
    void OnReferenceLocation(const LxSuplPosition& r) override { Touch(r); }
    void OnAcquisitionAssistance(const LxSuplAcquisitionAssist& r) override { Touch(r); }
    void OnAlmanac(const LxSuplAlmanac& r) override { Touch(r); }
    void OnNavigationModel(const LxSuplNavigationModel& r) override { Touch(r); }
    void OnIonosphericModel(const LxSuplIonosphericModel& r) override { Touch(r); }
    void OnUtcModel(const LxSuplUtcModel& r) override { Touch(r); }
    void OnDgpsCorrections(const LxSuplDgpsCorrections& r) override { Touch(r); }
    bool StartMeasurement(const rrlp::PositionInstruct&) override { return true; }
    bool CheckMethod(const rrlp::MethodType&) override {
        if (method_ != 1 && method_ != 2) {
            return false;
        }
        SetMethod(method_);
        return true;
    }
    void OnPduEncoded() override {
        // The encoded answer must lie inside the buffer it was given.
        std::vector<uint8_t> copy(out_, out_ + EncodedLength());
        g_sink = copy.empty() ? 0 : copy.back();
    }

  private:
    uint8_t method_;
    uint8_t out_[2000] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput in(data, size);
    Conversation conv(in.Byte());
    std::vector<uint8_t> run = in.Run();
    int turn = 0;
    while (!in.Empty()) {
        conv.OnPdu(run.data(), run.size());
        switch (turn++ % 3) {
            case 0: {
                LxSuplRequestedAssist request;
                request.flags = static_cast<uint8_t>(turn);
                request.almanacRequested = 1;
                request.navigationModelRequested = 1;
                conv.OnRequestAssistanceData(request);
                break;
            }
            case 1: {
                LxSuplLocationInfo info;
                info.flags = 1;
                info.position.latitude = 48.1;
                conv.OnReportLocationInfo(&info);
                break;
            }
            default: {
                LxSuplGpsMeasurements meas;
                meas.setCount = 1;
                meas.sets[0].satCount = 4;
                conv.OnReportGpsMeasurements(&meas);
                break;
            }
        }
        run = in.Run();
    }
    LxSuplPosition position;
    LxRrlpConv::DecodeGad(run, position);
    Touch(position);
    return 0;
}
