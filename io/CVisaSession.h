// CVisaSession: between the session core and the VISA-COM binding. It declares
// the VISA-specific interfaces (all pure here) and supplies the termination
// set-up after a successful open.
#pragma once

#include "io/CIoSession.h"
#include "io/VisaInterfaces.h"

class CVisaSession : public virtual CIoSession,
                     public virtual IVisaIoSession,
                     public virtual IVisaLowLevelIo,
                     public virtual IVisaSessionInfo,
                     public virtual IVisaMemoryIo {
 public:
  ORTOLM_IO_SESSION_CONVENIENCE

  // Serial and raw-socket resources get termination character 10 with the
  // termination character and END on; every other resource keeps VISA's defaults.
  HRESULT OnOpened() override;
};
