// refused: the row's hook does not fit the member's parameters
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"
using namespace ortolm::rows;
ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_CurrentLevel, Query(":CURR?", kReplyDouble))
ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
