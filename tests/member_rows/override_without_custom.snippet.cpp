// refused: the class overrides the member's hook: its row must say Custom
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"
using namespace ortolm::rows;
ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmOutputs)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputs, get_Count, Query(":OUTP:COUN?", "%ld"))
ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmOutputs)
