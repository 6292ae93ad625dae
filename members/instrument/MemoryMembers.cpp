// The IOrvaneTolmMemory members of the driver class (the preset and set
// memories): one row each (core/MemberRows.h).
//
// The four save and recall actions send whatever Simulate says (after a
// simulated Initialize the session refuses with error 12) and check no
// number: the instrument refuses a memory it does not have. The preview's
// custom hook (core/classes/OrvaneTolm.h) tests the number and asks on its
// own; its row's command and reply are formatted and pushed like every
// member's.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolm.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmMemory)

ORTOLM_MEMBER_ROW(IOrvaneTolmMemory, SaveMemory, Write(":MEM:SAVE %0.5lg"))
ORTOLM_MEMBER_ROW(IOrvaneTolmMemory, RecallMemory, Write(":MEM:REC %0.5lg"))
ORTOLM_MEMBER_ROW(IOrvaneTolmMemory, PreviewMemory,
                  WithHook(Query(":MEM:REC:PREV? %d", "%lf;%lf;%lf;%lf;%lf;%lf;%lf;%lf;%lf;%lf"), kHookCustom))
ORTOLM_MEMBER_ROW(IOrvaneTolmMemory, RecallSetMemory, Write("*RCL %0.5lg"))
ORTOLM_MEMBER_ROW(IOrvaneTolmMemory, SaveSetMemory, Write("*SAV %0.5lg"))
ORTOLM_MEMBER_ROW(IOrvaneTolmMemory, get_MemoryEnabled, Query(":MEM:REC:CONF?", kReplyBool, kStore, kSimTrue))
ORTOLM_MEMBER_ROW(IOrvaneTolmMemory, put_MemoryEnabled, Write(":MEM:REC:CONF %{VARIANT_BOOL}s", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmMemory, get_Function, Child)

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmMemory)
