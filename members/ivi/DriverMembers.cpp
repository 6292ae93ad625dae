// The IIviDCPwrTrigger and IIviDriverOperation members of the driver class:
// one row each, the body is the member frame on the driver. The trigger
// members send one fixed command each (no simulation branch: a driver
// initialized in simulation has no session, which refuses with error 12).
// The operation members run the driver-core operation of their name
// (custom hooks, core/classes/OrvaneTolm.h), all after the initialized check.
#include "core/classes/OrvaneTolm.h"
#include "members/ivi/MemberRows.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_ROW(IIviDCPwrTrigger, Abort, Write(":ABOR"))
ORTOLM_MEMBER_ROW(IIviDCPwrTrigger, Initiate, Write(":INIT:TRAN"))
ORTOLM_MEMBER_ROW(IIviDCPwrTrigger, SendSoftwareTrigger, Write(":TRIG:TRAN"))

#define ORTOLM_CHECKED_ROW_(ctx, I, Mem, N, P) ORTOLM_MEMBER_ROW(I, Mem, Checked)
ORTOLM_MEMBERS_IIviDriverOperation(ORTOLM_CHECKED_ROW_, ~)
#undef ORTOLM_CHECKED_ROW_

    ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolm, IIviDCPwrTrigger, FRAME, ORTOLM_FRAME_BODY)
        ORTOLM_DEFINE_INTERFACE_BODIES(OrvaneTolm, IIviDriverOperation, FRAME, ORTOLM_FRAME_BODY)
