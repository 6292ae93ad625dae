// The IOrvaneTolmStatus members of the driver class (the status root): one row each
// (core/MemberRows.h); a member without a row answers E_NOTIMPL.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmStatus)

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmStatus)
