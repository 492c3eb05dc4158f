#include "engine/requests/LxPosEng.h"

void LxPosEng::OnCwTestResult(uint8_t valid, uint8_t complete, double signalDbm, double frequency,
                              double secondValue, uint8_t gps) {
    // The GPS flag picks the factory test's GPS record, its absence the
    // GLONASS one; the second value is the frequency's uncertainty.
    reqSm_.Bag().SetCwTestResult(valid, complete, signalDbm, frequency, secondValue, gps);
}
