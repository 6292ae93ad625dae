// The IOrvaneTolmStatusQuestionable members of the driver class (the
// QUEStionable register group, ":STAT:QUES"): the rows of a register group.
#include "core/classes/OrvaneTolm.h"
#include "members/instrument/RegisterGroupRows.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolm, IOrvaneTolmStatusQuestionable)

ORTOLM_REGISTER_GROUP_ROWS(IOrvaneTolmStatusQuestionable, ":STAT:QUES")

ORTOLM_MEMBER_BODIES(OrvaneTolm, IOrvaneTolmStatusQuestionable)
