// The protection members of the channel: clearing a protection alarm, the
// over-current level and its delay, the over-voltage level, the
// communication watchdog and the limit queries of each. One row each; the
// body is the member frame on the channel. The simulated values are the
// channel's own, apart from those of the class interface's OVP limit.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelProtection)

ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, Clear, Write(":OUTP:PROT:CLE"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, QueryOCPMinMax, TwoValueQuery(":CURR:PROT? MIN;PROT? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, QueryOVPMinMax, TwoValueQuery(":VOLT:PROT? MIN;PROT? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, QueryWatchdogTimeMinMax,
                  TwoValueQuery(":OUTP:PROT:WDOG? MIN;WDOG? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, QueryOCPDelayMinMax,
                  TwoValueQuery(":CURR:PROT:DEL? MIN;DEL? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, get_WatchdogTime, Query(":OUTP:PROT:WDOG?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, put_WatchdogTime, Write(":OUTP:PROT:WDOG %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, get_OCP, Query(":CURR:PROT?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, put_OCP, Write(":CURR:PROT %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, get_OCPDelay, Query(":CURR:PROT:DEL?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, put_OCPDelay, Write(":CURR:PROT:DEL %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, get_OVP, Query(":VOLT:PROT?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelProtection, put_OVP, Write(":VOLT:PROT %0.5lg", kStore))

ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelProtection)
