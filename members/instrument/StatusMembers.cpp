// The IOrvaneTolmStatus members of the driver class (clearing and presetting
// the status registers, and the four register interfaces): one row each
// (core/MemberRows.h). Clear and Preset send whatever Simulate says.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmStatus)

ORTOLM_MEMBER_ROW(IOrvaneTolmStatus, Clear, Write("*CLS"))
ORTOLM_MEMBER_ROW(IOrvaneTolmStatus, Preset, Write(":STAT:PRES"))
ORTOLM_MEMBER_ROW(IOrvaneTolmStatus, get_Operation, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolmStatus, get_Questionable, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolmStatus, get_StatusByte, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolmStatus, get_StandardEvent, Child)

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmStatus)
