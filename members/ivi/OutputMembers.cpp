// The IIviDCPwrOutput members of the output-channel class: one row each, the
// body is the member frame on the channel. The command texts carry no output
// selection; on an instrument with several outputs the frame puts the
// channel's own in front of each (core/RepCap.h).
// Ten hooks are not implemented: the four methods without a command answer
// E_NOTIMPL always, the six property members outside simulation; put_Enabled
// and get_Enabled still format their texts first (so a value without keyword
// fails with error 8).
#include "core/MemberRows.h"
#include "core/classes/OrvaneTolmOutputChannel.h"

using namespace ortolm::rows;

ORTOLM_MEMBER_HOME(OrvaneTolmOutputChannel, IIviDCPwrOutput)

namespace {

// The instrument's trigger sources among the class's ("IMM" and "BUS").
constexpr int32_t kTriggerSources[] = {IviDCPwrTriggerSourceImmediate, IviDCPwrTriggerSourceSwTrigFunc};

}  // namespace

ORTOLM_MEMBER_ROW(IIviDCPwrOutput, ConfigureCurrentLimit, NotImplemented)
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, ConfigureRange, NotImplemented)
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, ConfigureOVP, NotImplemented)
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, Measure, Query(":MEAS:%{IviDCPwrMeasurementTypeEnum}s?", kReplyDouble))
// The argument is traced only: the instrument's maximum whatever it is.
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, QueryCurrentLimitMax, Query(":CURR? MAX", kReplyDouble))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, QueryState, NotImplemented)
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, QueryVoltageLevelMax, Query(":VOLT? MAX", kReplyDouble))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, ResetOutputProtection, Write(":OUTP:PROT:CLE"))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, put_Enabled, WithHook(Write(":OUTP %{VARIANT_BOOL}s", kStore), kHookNotImplemented))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, get_Enabled,
                  WithHook(Query(":OUTP?", kReplyBool, kStore, kSimTrue), kHookNotImplemented))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, put_TriggerSource,
                  Supporting(Write("TRIG:TRAN:SOUR %{IviDCPwrTriggerSourceEnum}s", kStore), kTriggerSources))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, get_TriggerSource,
                  Query("TRIG:TRAN:SOUR?", "%{IviDCPwrTriggerSourceEnum}[^\n]", kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, put_TriggeredCurrentLimit, Write(":CURR:TRIG %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, get_TriggeredCurrentLimit, Query(":CURR:TRIG?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, put_TriggeredVoltageLevel, Write(":VOLT:TRIG %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, get_TriggeredVoltageLevel, Query(":VOLT:TRIG?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, put_VoltageLevel, Write(":VOLT %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, get_VoltageLevel, Query(":VOLT?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, put_CurrentLimit, Write(":CURR %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, get_CurrentLimit, Query(":CURR?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, put_CurrentLimitBehavior, SimulatedOnly(kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, get_CurrentLimitBehavior, SimulatedOnly(kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, put_OVPLimit, Write(":VOLT:PROT %0.5lg", kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, get_OVPLimit, Query(":VOLT:PROT?", kReplyDouble, kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, put_OVPEnabled, SimulatedOnly(kStore))
ORTOLM_MEMBER_ROW(IIviDCPwrOutput, get_OVPEnabled, SimulatedOnly(kStore, kSimTrue))

ORTOLM_MEMBER_BODIES(OrvaneTolmOutputChannel, IIviDCPwrOutput)
