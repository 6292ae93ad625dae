// The output function members of the channel: on and off delays, soft start
// and soft stop times under CV and CC priority, the start-up priority and the
// bleeder, with the limit queries of the six times. One row each; the body is
// the member frame on the channel.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"

using namespace ortolm::rows;

// This line and the closing ORTOLM_MEMBER_BODIES name the same class and interface, with the rows
// between them. In a limit query the second half has no leading colon, so by SCPI rules it
// continues at the level of the first: ':CURR:SST:RISE? MIN;RISE? MAX' asks for RISE under
// :CURR:SST both times. A get and its put share one header and must change together. '%0.5lg'
// sends five significant digits: 0.123456 goes out as 0.12346, so a value read back can differ
// from the one put. Both start-up priority rows name the same enum.
ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelFunction)

ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, QueryCurrentSoftStartMinMax,
                  TwoValueQuery(":CURR:SST:RISE? MIN;RISE? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, QueryCurrentSoftStopMinMax,
                  TwoValueQuery(":CURR:SST:FALL? MIN;FALL? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, QueryOffDelayMinMax, TwoValueQuery(":OUTP:DEL:OFF? MIN;OFF? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, QueryOnDelayMinMax, TwoValueQuery(":OUTP:DEL:ON? MIN;ON? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, QueryVoltageSoftStartMinMax,
                  TwoValueQuery(":VOLT:SST:RISE? MIN;RISE? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, QueryVoltageSoftStopMinMax,
                  TwoValueQuery(":VOLT:SST:FALL? MIN;FALL? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, get_OnDelay, Query(":OUTP:DEL:ON?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, put_OnDelay, Write(":OUTP:DEL:ON %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, get_OffDelay, Query(":OUTP:DEL:OFF?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, put_OffDelay, Write(":OUTP:DEL:OFF %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, get_CurrentSoftStop, Query(":CURR:SST:FALL?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, put_CurrentSoftStop, Write(":CURR:SST:FALL %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, get_CurrentSoftStart,
                  Query(":CURR:SST:RISE?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, put_CurrentSoftStart, Write(":CURR:SST:RISE %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, get_VoltageSoftStop, Query(":VOLT:SST:FALL?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, put_VoltageSoftStop, Write(":VOLT:SST:FALL %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, get_VoltageSoftStart,
                  Query(":VOLT:SST:RISE?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, put_VoltageSoftStart, Write(":VOLT:SST:RISE %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, get_StartupPriority,
                  Query(":SYST:CONF:STAR:PRI?", "%{OrvaneTolmStartupPriorityEnum}[^\n]", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, put_StartupPriority,
                  Write(":SYST:CONF:STAR:PRI %{OrvaneTolmStartupPriorityEnum}s", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, get_Bleeder, Query(":SYST:CONF:BLE?", kReplyBool, kStore, kSimTrue))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelFunction, put_Bleeder, Write(":SYST:CONF:BLE %{VARIANT_BOOL}s", kStore))

ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelFunction)
