// The IOrvaneTolmOutputChannel members of the output-channel class (the output channel's own levels, switch, power-on
// state and measurements): one row each (core/MemberRows.h); a member without a row answers E_NOTIMPL.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)

ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
