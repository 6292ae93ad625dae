// The IOrvaneTolmStatusStatusByte members of the driver class (the status
// byte, read with "*STB?", and the service request enable): one row each
// (core/MemberRows.h). In simulation the status byte reads zero and the
// enable register keeps its value in the store.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmStatusStatusByte)

ORTOLM_MEMBER_ROW(IOrvaneTolmStatusStatusByte, get_Condition, Query("*STB?", kReplyByte, kZero))
ORTOLM_MEMBER_ROW(IOrvaneTolmStatusStatusByte, get_Enable, Query("*SRE?", kReplyByte, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmStatusStatusByte, put_Enable, Write("*SRE %bd", kStore))

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmStatusStatusByte)
