// The members of the instrument root of the driver class: the getters of its
// child interfaces and the Outputs collection of the instrument's own type
// library (custom hooks over the driver's channels, core/classes/OrvaneTolm.h).
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolm)
ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmOutputs)

ORTOLM_MEMBER_ROW(IOrvaneTolm, get_Outputs, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolm, get_System, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolm, get_Memory, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolm, get_Trigger, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolm, get_Status, Child)

ORTOLM_MEMBER_ROW(IOrvaneTolmOutputs, get_Count, Custom)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputs, get_Item, Custom)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputs, get_Name, Custom)

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolm)
ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmOutputs)
