// refused: redefinition of .*kHasRow<ortolm::members::IOrvaneTolmOutputChannel_put_CurrentLevel>
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"
using namespace ortolm::rows;
// Writes the row of put_CurrentLevel twice in one home. Each row defines kHasRow for its member,
// so even an identical second row is a redefinition.
ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_CurrentLevel, Write(":CURR %0.5lg"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_CurrentLevel, Write(":CURR %0.5lg"))
ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
