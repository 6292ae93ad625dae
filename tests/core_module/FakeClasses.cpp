#include "FakeClasses.h"

// Every body of both stand-ins, whatever its kind, records its call.
#define FAKE_RECORDING_BODY(Class, I, Mem, N, P) \
  ORTOLM_BODY_SIGNATURE(Class, I, Mem, N, P) { return Record("Body_" #I "_" #Mem ORTOLM_PCARGS_##N P); }

namespace fake {
ORTOLM_DEFINE_BODIES_AS(OrvaneTolm, Driver, PENDING, FAKE_RECORDING_BODY)
ORTOLM_DEFINE_BODIES_AS(OrvaneTolm, Driver, FRAME, FAKE_RECORDING_BODY)
ORTOLM_DEFINE_BODIES_AS(OrvaneTolm, Driver, CUSTOM, FAKE_RECORDING_BODY)
ORTOLM_DEFINE_BODIES_AS(OrvaneTolmOutputChannel, Channel, PENDING, FAKE_RECORDING_BODY)
ORTOLM_DEFINE_BODIES_AS(OrvaneTolmOutputChannel, Channel, FRAME, FAKE_RECORDING_BODY)
ORTOLM_DEFINE_BODIES_AS(OrvaneTolmOutputChannel, Channel, CUSTOM, FAKE_RECORDING_BODY)
}  // namespace fake
