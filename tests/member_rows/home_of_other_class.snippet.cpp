// refused: the home names the interface's class
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"
using namespace ortolm::rows;
#include "core/classes/OrvaneTolmOutputChannel.h"
ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmOutputChannel)
ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
