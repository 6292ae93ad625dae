// The IOrvaneTolmMemoryFunction members of the driver class (the memory
// sequence): one row each (core/MemberRows.h). Only the three step times and
// the loop count keep their value in simulation; the switches and the
// MinMax queries always ask the instrument.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmMemoryFunction)

#define ORTOLM_SEQUENCE_MINMAX(Step, Node)                                        \
  ORTOLM_MEMBER_ROW(IOrvaneTolmMemoryFunction, QueryMemorySequence##Step##MinMax, \
                    TwoValueQuery(":MEM:SEQ:" Node "? MIN;" Node "? MAX"))
#define ORTOLM_SEQUENCE_SWITCH(Property, Header)                                              \
  ORTOLM_MEMBER_ROW(IOrvaneTolmMemoryFunction, get_##Property, Query(Header "?", kReplyBool)) \
  ORTOLM_MEMBER_ROW(IOrvaneTolmMemoryFunction, put_##Property, Write(Header " %{VARIANT_BOOL}s"))
#define ORTOLM_SEQUENCE_NUMBER(Property, Header)                                                        \
  ORTOLM_MEMBER_ROW(IOrvaneTolmMemoryFunction, get_##Property, Query(Header "?", kReplyDouble, kStore)) \
  ORTOLM_MEMBER_ROW(IOrvaneTolmMemoryFunction, put_##Property, Write(Header " %0.5lg", kStore))

ORTOLM_SEQUENCE_MINMAX(Timea, "TIMEA")
ORTOLM_SEQUENCE_MINMAX(Timeb, "TIMEB")
ORTOLM_SEQUENCE_MINMAX(Timec, "TIMEC")
ORTOLM_SEQUENCE_MINMAX(Loop, "LOOP")
ORTOLM_SEQUENCE_SWITCH(MemorySequenceEnabled, ":MEM:SEQ")
ORTOLM_SEQUENCE_SWITCH(MemorySequenceTimeaEnabled, ":MEM:SEQ:TIMEA:ENAB")
ORTOLM_SEQUENCE_SWITCH(MemorySequenceTimebEnabled, ":MEM:SEQ:TIMEB:ENAB")
ORTOLM_SEQUENCE_SWITCH(MemorySequenceTimecEnabled, ":MEM:SEQ:TIMEC:ENAB")
ORTOLM_SEQUENCE_NUMBER(MemorySequenceTimea, ":MEM:SEQ:TIMEA")
ORTOLM_SEQUENCE_NUMBER(MemorySequenceTimeb, ":MEM:SEQ:TIMEB")
ORTOLM_SEQUENCE_NUMBER(MemorySequenceTimec, ":MEM:SEQ:TIMEC")
ORTOLM_SEQUENCE_NUMBER(MemorySequenceLoop, ":MEM:SEQ:LOOP")
#undef ORTOLM_SEQUENCE_MINMAX
#undef ORTOLM_SEQUENCE_SWITCH
#undef ORTOLM_SEQUENCE_NUMBER

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmMemoryFunction)
