// The IIviDCPwrTrigger and IIviDriverOperation members of the driver class:
// one row each, the body is the member frame on the driver. The trigger
// members send one fixed command each (no simulation branch: a driver
// initialized in simulation has no session, which refuses with error 12).
// The operation members run the driver-core operation of their name
// (custom hooks, core/classes/OrvaneTolm.h), all after the initialized check.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IIviDCPwrTrigger)
ORTOLM_MEMBER_HOME(OrvaneTolm, IIviDriverOperation)

ORTOLM_MEMBER_ROW(IIviDCPwrTrigger, Abort, Write(":ABOR"))
ORTOLM_MEMBER_ROW(IIviDCPwrTrigger, Initiate, Write(":INIT:TRAN"))
ORTOLM_MEMBER_ROW(IIviDCPwrTrigger, SendSoftwareTrigger, Write(":TRIG:TRAN"))

ORTOLM_MEMBER_ROW(IIviDriverOperation, get_LogicalName, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, get_IoResourceDescriptor, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, get_Cache, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, put_Cache, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, get_InterchangeCheck, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, put_InterchangeCheck, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, get_QueryInstrumentStatus, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, put_QueryInstrumentStatus, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, get_RangeCheck, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, put_RangeCheck, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, get_RecordCoercions, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, put_RecordCoercions, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, get_Simulate, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, put_Simulate, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, get_DriverSetup, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, InvalidateAllAttributes, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, ClearInterchangeWarnings, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, GetNextInterchangeWarning, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, ResetInterchangeCheck, Custom)
ORTOLM_MEMBER_ROW(IIviDriverOperation, GetNextCoercionRecord, Custom)

ORTOLM_MEMBER_BODIES(OrvaneTolm, IIviDCPwrTrigger)
ORTOLM_MEMBER_BODIES(OrvaneTolm, IIviDriverOperation)
