// The IOrvaneTolmStatusStandardEvent members of the driver class (the
// standard event status register and its enable): one row each
// (core/MemberRows.h). In simulation the event register reads zero; the
// enable register has no simulation branch and always asks the instrument.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmStatusStandardEvent)

ORTOLM_MEMBER_ROW(IOrvaneTolmStatusStandardEvent, get_Enable, Query("*ESE?", kReplyByte))
ORTOLM_MEMBER_ROW(IOrvaneTolmStatusStandardEvent, put_Enable, Write("*ESE %bd"))
ORTOLM_MEMBER_ROW(IOrvaneTolmStatusStandardEvent, get_Event, Query("*ESR?", kReplyByte, kZero))

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmStatusStandardEvent)
