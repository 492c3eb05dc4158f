#pragma once

#include "supl/engine/LxSupl10State.h"

namespace velmora {

// The twelve states of a SUPL session. Each is a stateless singleton; all
// session data lives in the manager.
class LxSupl10States {
  public:
    static LxSupl10State* Ready();
    static LxSupl10State* Wait4ConnectionSI();
    static LxSupl10State* Wait4SuplResponse();
    static LxSupl10State* Wait4InitInformation();
    static LxSupl10State* Wait4SuplPos();
    static LxSupl10State* Wait4SuplEnd();
    static LxSupl10State* Wait4SuplReport();
    static LxSupl10State* Wait4ConnectionAndVerification();
    static LxSupl10State* Wait4Connection();
    static LxSupl10State* Wait4TriggeredResponse();
    static LxSupl10State* Wait4PeriodicTrigger();
    static LxSupl10State* EndSession();
    // Makes these states the ones new sessions start in, unless another
    // ready state was installed.
    static void Install();
};

}  // namespace velmora
