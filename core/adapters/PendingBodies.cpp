// The one place where member bodies that are not written yet answer E_NOTIMPL:
// every member of both classes that core/adapters/BodyStatus.h does not name.
#include "core/adapters/Bodies.h"
#include "core/classes/OrvaneTolm.h"
#include "core/classes/OrvaneTolmOutputChannel.h"

ORTOLM_DEFINE_BODIES(OrvaneTolm, PENDING, ORTOLM_PENDING_BODY)
ORTOLM_DEFINE_BODIES(OrvaneTolmOutputChannel, PENDING, ORTOLM_PENDING_BODY)
