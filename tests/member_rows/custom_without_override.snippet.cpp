// refused: the row says Custom: the class must override the member's hook
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"
using namespace ortolm::rows;
ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelLimit)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelLimit, get_CurrentLimitAuto, Custom)
ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelLimit)
