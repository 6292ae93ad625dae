// The limit members of the channel: the power limit and the automatic
// limiting of the current and voltage settings to the protection levels.
// One row each; the body is the member frame on the channel.
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelLimit)

// Unlike the other limit queries, both halves carry the full header.
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelLimit, QueryPowerLimitMinMax,
                  TwoValueQuery(":POW:LIM:AUTO? MIN;:POW:LIM:AUTO? MAX"))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelLimit, get_CurrentLimitAuto,
                  Query(":CURR:LIM:AUTO?", kReplyBool, kStore, kSimTrue))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelLimit, put_CurrentLimitAuto, Write(":CURR:LIM:AUTO %{VARIANT_BOOL}s", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelLimit, get_VoltageLimitAuto,
                  Query(":VOLT:LIM:AUTO?", kReplyBool, kStore, kSimTrue))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelLimit, put_VoltageLimitAuto, Write(":VOLT:LIM:AUTO %{VARIANT_BOOL}s", kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelLimit, get_PowerLimit, Query(":POW:LIM:AUTO?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IOrvaneTolmOutputChannelLimit, put_PowerLimit, Write(":POW:LIM:AUTO %0.5lg", kStore))

ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IOrvaneTolmOutputChannelLimit)
