// builds
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"
using namespace ortolm::rows;
// Gives one interface of the output channel a home, then six rows of different kinds, then the
// bodies. This arrangement has to compile, so that a refusal in a sibling snippet can be put down
// to what that snippet changes.
ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, QueryCurrentLevelMinMax, TwoValueQuery(":CURR? MIN;CURR? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, Measure, Query(":MEAS:%{OrvaneTolmMeasurementTypeEnum}s?", kReplyDouble))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_CurrentLevel, Write(":CURR %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_Enabled, Query(":OUTP?", kReplyBool, kStore, kSimTrue))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_Function, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_PonState, NotImplemented)
ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
