// The IOrvaneTolmStatusOperation members of the driver class (the operation status register): one row each
// (core/MemberRows.h); a member without a row answers E_NOTIMPL.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmStatusOperation)

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmStatusOperation)
