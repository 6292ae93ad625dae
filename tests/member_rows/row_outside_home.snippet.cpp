// refused: RowsHome_IOrvaneTolmOutputChannel.* was not declared
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"
using namespace ortolm::rows;
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_CurrentLevel, Write(":CURR %0.5lg"))
