// The IOrvaneTolmStatusOperation members of the driver class (the OPERation
// register group, ":STAT:OPER"): the rows of a register group.
#include "core/classes/OrvaneTolm.h"
#include "members/instrument/RegisterGroupRows.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmStatusOperation)

ORTOLM_REGISTER_GROUP_ROWS(IOrvaneTolmStatusOperation, ":STAT:OPER")

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmStatusOperation)
