// The members of the output channel's own interface: levels, triggered
// levels, the output switch, the power-on state, measurements, the limit
// queries of the levels and the getters of the four child interfaces. One
// row each; the body is the member frame on the channel. The command texts
// carry no output selection; on an instrument with several outputs the frame
// puts the channel's own in front of each (core/RepCap.h).
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)

ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, QueryCurrentLevelMinMax, TwoValueQuery(":CURR? MIN;CURR? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, QueryCurrentLevelTriggeredMinMax,
                  TwoValueQuery(":CURR:TRIG? MIN;TRIG? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, QueryVoltageLevelMinMax, TwoValueQuery(":VOLT? MIN;VOLT? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, QueryVoltageLevelTriggeredMinMax,
                  TwoValueQuery(":VOLT:TRIG? MIN;TRIG? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, Measure, Query(":MEAS:%{OrvaneTolmMeasurementTypeEnum}s?", kReplyDouble))
// Both queries carry the full path: after ";" a bare ":VOLT?" would be the
// programmed level, not the measured one.
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, MeasureAll, TwoValueQuery(":MEAS:CURR?;:MEAS:VOLT?"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_CurrentLevel, Query(":CURR?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_CurrentLevel, Write(":CURR %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_VoltageLevel, Query(":VOLT?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_VoltageLevel, Write(":VOLT %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_Enabled, Query(":OUTP?", kReplyBool, kStore, kSimTrue))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_Enabled, Write(":OUTP %{VARIANT_BOOL}s", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_Function, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_Protection, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_Limit, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_TriggeredCurrentLevel, Query(":CURR:TRIG?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_TriggeredCurrentLevel, Write(":CURR:TRIG %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_TriggeredVoltageLevel, Query(":VOLT:TRIG?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_TriggeredVoltageLevel, Write(":VOLT:TRIG %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_OffTimer, Child)
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, get_PonState, Query(":OUTP:PON?", "%{OrvaneTolmPonStateEnum}[^\n]"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannel, put_PonState, Write(":OUTP:PON %{OrvaneTolmPonStateEnum}s"))

ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannel)
