// The IOrvaneTolmOutputChannelLimit members of the output-channel class (the channel's level limits): one row each
// (core/MemberRows.h); a member without a row answers E_NOTIMPL.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelLimit)

ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelLimit)
