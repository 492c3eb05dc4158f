#pragma once

#include "supl/engine/LxRrlpConv.h"

namespace velmora {

class LxSupl10Mgr;

// The RRLP conversation as a session owns it: assistance goes on to the
// engine adapter, measurements are started there, and the method the SLP
// asks for is checked against the session's SET capabilities.
class LxSupl10Rrlp : public LxRrlpConv {
  public:
    // The session's I/O buffer becomes the output; called as SUPL POS INIT goes out.
    void SetOutput(uint8_t* buffer, size_t size, LxSupl10Mgr& mgr);

  protected:
    void OnReferenceTime(const LxSuplReferenceTime& r) override;
    void OnReferenceLocation(const LxSuplPosition& r) override;
    void OnAcquisitionAssistance(const LxSuplAcquisitionAssist& r) override;
    void OnAlmanac(const LxSuplAlmanac& r) override;
    void OnNavigationModel(const LxSuplNavigationModel& r) override;
    void OnIonosphericModel(const LxSuplIonosphericModel& r) override;
    void OnUtcModel(const LxSuplUtcModel& r) override;
    void OnDgpsCorrections(const LxSuplDgpsCorrections& r) override;
    bool StartMeasurement(const rrlp::PositionInstruct& instruct) override;
    void OnGanssAssistance(const rrlp::Rel7AssistanceDataExtension& ext) override;
    bool CheckMethod(const rrlp::MethodType& type) override;
    bool MoreExpected() override;
    void LogLine(int level, const char* text) override;

  private:
    LxSupl10Mgr* mgr_ = nullptr;
};

}  // namespace velmora
