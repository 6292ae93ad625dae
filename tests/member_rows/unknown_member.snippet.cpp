// refused: IOrvaneTolmOutputChannel_put_CurrentLevle.* is not a member of .*ortolm::members
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"
using namespace ortolm::rows;
ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_CurrentLevle, Write(":CURR %0.5lg"))
ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
