#include "FakeClasses.h"

// Every body of both stand-ins records its call.
#define FAKE_RECORDING_BODY(Class, I, Mem, N, P) \
  ORTOLM_BODY_SIGNATURE(Class, I, Mem, N, P) { return Record("Body_" #I "_" #Mem ORTOLM_PCARGS_##N P); }

namespace fake {
ORTOLM_DEFINE_BODIES_AS(OrvaneTolm, Driver, FAKE_RECORDING_BODY)
ORTOLM_DEFINE_BODIES_AS(OrvaneTolmOutputChannel, Channel, FAKE_RECORDING_BODY)
}  // namespace fake
