// The IOrvaneTolmTrigger members of the driver class (the transient trigger):
// one row each (core/MemberRows.h). None has a simulation branch: each sends
// whatever Simulate says, and the driver keeps neither the source nor the
// trigger state. The source commands carry no leading colon.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmTrigger)

ORTOLM_MEMBER_ROW(IOrvaneTolmTrigger, Abort, Write(":ABOR"))
ORTOLM_MEMBER_ROW(IOrvaneTolmTrigger, Initiate, Write(":INIT:TRAN"))
ORTOLM_MEMBER_ROW(IOrvaneTolmTrigger, SendSoftwareTrigger, Write(":TRIG:TRAN"))
ORTOLM_MEMBER_ROW(IOrvaneTolmTrigger, get_TriggerSource,
                  Query("TRIG:TRAN:SOUR?", "%{OrvaneTolmTriggerSourceEnum}[^\n]"))
ORTOLM_MEMBER_ROW(IOrvaneTolmTrigger, put_TriggerSource, Write("TRIG:TRAN:SOUR %{OrvaneTolmTriggerSourceEnum}s"))

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmTrigger)
