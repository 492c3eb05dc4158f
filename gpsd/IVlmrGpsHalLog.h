#pragma once

#include <cstdarg>

namespace velmora {

// A log back end of the daemon. The interface's own operations do nothing;
// an instance of it is the back end in force before initialisation.
class IVlmrGpsHalLog {
  public:
    virtual ~IVlmrGpsHalLog() = default;
    virtual void Open() {}
    virtual void SetEnabled(bool /*on*/) {}
    virtual void SetLogDir(const char* /*directory*/) {}
    virtual void SetPrintToConsole(bool /*on*/) {}
    virtual void SetLogLineThreshold(int /*lines*/) {}
    // `in_signal_handler`: the call comes from the signal handler; the back
    // end must neither lock nor allocate.
    virtual void WriteLineFmtV(int /*level*/, const char* /*format*/, va_list /*args*/,
                               bool /*in_signal_handler*/) {}
    virtual void Close() {}
};

}  // namespace velmora
