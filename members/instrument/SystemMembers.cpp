// The IOrvaneTolmSystem members of the driver class (the system settings): one row each
// (core/MemberRows.h); a member without a row answers E_NOTIMPL.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmSystem)

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmSystem)
