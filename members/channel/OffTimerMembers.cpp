// The off-timer members of the channel: the timer that switches the output
// off after a time, or after a time in CV or CC operation, with its inhibit
// time and its current and voltage limits, and the limit queries of each.
// One row each; the body is the member frame on the channel. The two times
// are put as 64-bit integers and read back through their own read-only
// members; in simulation those five answer zero and store nothing, and the
// timer's switch starts off.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelOffTimer)

ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, QueryOffTimerTimeMinMax,
                  TwoValueQuery(":OUTP:OFFT:TIM? MIN;TIM? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCvccTimeMinMax,
                  TwoValueQuery(":OUTP:OFFT:CVCC:TIM? MIN;TIM? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, QueryOffTimerInvalidMinMax,
                  TwoValueQuery(":OUTP:OFFT:INV:TIM? MIN;TIM? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCcOverMinMax,
                  TwoValueQuery(":CURR:OFFT:OVER? MIN;OVER? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCcUnderMinMax,
                  TwoValueQuery(":CURR:OFFT:UND? MIN;UND? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCvOverMinMax,
                  TwoValueQuery(":VOLT:OFFT:OVER? MIN;OVER? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCvUnderMinMax,
                  TwoValueQuery(":VOLT:OFFT:UND? MIN;UND? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, get_OffTimerEnabled, Query(":OUTP:OFFT?", kReplyBool, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, put_OffTimerEnabled, Write(":OUTP:OFFT %{VARIANT_BOOL}s", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, put_OffTimerTime, Write(":OUTP:OFFT:TIM %Id", kZero))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, put_OffTimerCvccTime, Write(":OUTP:OFFT:CVCC:TIM %Id", kZero))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, get_QueryOffTimerTime,
                  Query(":OUTP:OFFT:TIM?", kReplyDouble, kZero))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, get_QueryOffTimerCvccTime,
                  Query(":OUTP:OFFT:CVCC:TIM?", kReplyDouble, kZero))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, get_OffTimerCvcc,
                  Query(":OUTP:OFFT:CVCC?", "%{OrvaneTolmOffTimerCvccEnum}[^\n]", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, put_OffTimerCvcc,
                  Write(":OUTP:OFFT:CVCC %{OrvaneTolmOffTimerCvccEnum}s", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, get_OffTimerInvalid,
                  Query(":OUTP:OFFT:INV:TIM?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, put_OffTimerInvalid, Write(":OUTP:OFFT:INV:TIM %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, get_QueryOffTimerRemaning,
                  Query(":OUTP:OFFT:TIM:REM?", kReplyDouble, kZero))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, get_OffTimerCcOver, Query(":CURR:OFFT:OVER?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, put_OffTimerCcOver, Write(":CURR:OFFT:OVER %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, get_OffTimerCcUnder, Query(":CURR:OFFT:UND?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, put_OffTimerCcUnder, Write(":CURR:OFFT:UND %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, get_OffTimerCvOver, Query(":VOLT:OFFT:OVER?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, put_OffTimerCvOver, Write(":VOLT:OFFT:OVER %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, get_OffTimerCvUnder, Query(":VOLT:OFFT:UND?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelOffTimer, put_OffTimerCvUnder, Write(":VOLT:OFFT:UND %0.5lg", kStore))

ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelOffTimer)
