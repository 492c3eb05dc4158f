#pragma once

#include <cstdint>

#include "engine/frame/LxEngineRecords.h"

// The position engine as the sensor manager reaches it: the external-sensor
// records of each second go to its dead reckoning. The position engine lives
// with the requests, above this library; it does not take these records yet,
// and nothing builds a sensor manager over it until it does.
class LxPeSensPosEngView {
  public:
    virtual uint32_t SetExtSensInfo(const LxExtSensList* list) = 0;

  protected:
    ~LxPeSensPosEngView() = default;
};
