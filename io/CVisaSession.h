// CVisaSession: between the session core and the VISA-COM binding. It declares
// the VISA-specific interfaces (all pure here) and supplies, after a
// successful open, the termination set-up and whether the session's
// interface fences late replies off.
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
  // Every interface but a serial line (ASRL) does, as far as the last open told.
  bool FencesLateReplies() override { return m_fencesLateReplies; }

 private:
  bool m_fencesLateReplies = true;
};
