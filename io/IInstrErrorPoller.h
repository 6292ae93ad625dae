// IInstrErrorPoller: asked by the session after every polling operation; the
// driver implements it (it asks "*ESR?" when QueryInstrumentStatus is on).
#pragma once

#include "platform/com/HResult.h"

class IInstrErrorPoller {
 public:
  virtual ~IInstrErrorPoller() = default;
  virtual HRESULT PollInstrumentStatus() = 0;
};
