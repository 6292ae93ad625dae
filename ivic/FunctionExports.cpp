// The C functions that forward to one COM member: one row each, over the
// patterns of FunctionPatterns.h. A row is
//   X(pattern, function, interface, member, N, (type, name, ...))
// with the function's parameters after vi as (type, name) pairs, the channel
// selector first for the channel patterns; the names are the ones a null
// output's message gives. The definitions the rows make must agree with the
// declarations of ortolm.h (the compiler refuses two C functions of one name).
// ortolm_GetChannelName, the one function with a text output, follows below.
#include <array>

#include "ortolm/detail/ParamPack.h"
#include "ivic/FunctionPatterns.h"
#include "ortolm/IviDCPwr.h"
#include "ortolm/IviDriver.h"
#include "ortolm/OrvaneTolm.h"

using namespace ortolm::ivic;

namespace {

// The channel form of the min/max queries: three (type, name) pairs, so a row that uses it gives N
// as 3. The first pair is the selector, which FirstChannel takes for itself, leaving two arguments
// for the member. ortolm_QueryOCPMinMax thus reaches QueryOCPMinMax with pointers to two locals,
// and the caller's Min and Max are written once the status is 0 or positive. Rows write it as
// (MINMAX): the parentheses keep the list one argument of X, and without them its commas would
// split it into further macro arguments.
#define MINMAX ViConstString, ChannelName, ViReal64*, Min, ViReal64*, Max
// The driver form for the memory sequence queries: two pairs and no selector, so N is 2 and both
// pointers go to the member through the Driver pattern. It cannot replace MINMAX in a FirstChannel
// row: that pattern takes the first argument after the names as a ViConstString selector, and a
// ViReal64* does not convert to one, so the row would not compile. Both pointers are required;
// when both are null, Min is the one reported, because the check runs in parameter order and
// records the first null it meets.
#define SEQ_MINMAX ViReal64*, Min, ViReal64*, Max

// clang-format off
#define ORTOLM_FORWARDING_FUNCTIONS(X)                                                                              \
  X(Driver, ortolm_Abort, IIviDCPwrTrigger, Abort, 0, ())                                                           \
  X(Driver, ortolm_Abort2, IOrvaneTolmTrigger, Abort, 0, ())                                                        \
  X(Driver, ortolm_Initiate, IIviDCPwrTrigger, Initiate, 0, ())                                                     \
  X(Driver, ortolm_Initiate2, IOrvaneTolmTrigger, Initiate, 0, ())                                                  \
  X(Driver, ortolm_SendSoftwareTrigger, IIviDCPwrTrigger, SendSoftwareTrigger, 0, ())                               \
  X(Driver, ortolm_SendSoftwareTrigger2, IOrvaneTolmTrigger, SendSoftwareTrigger, 0, ())                            \
  X(Driver, ortolm_ClearInterchangeWarnings, IIviDriverOperation, ClearInterchangeWarnings, 0, ())                  \
  X(Driver, ortolm_InvalidateAllAttributes, IIviDriverOperation, InvalidateAllAttributes, 0, ())                    \
  X(Driver, ortolm_ResetInterchangeCheck, IIviDriverOperation, ResetInterchangeCheck, 0, ())                        \
  X(Driver, ortolm_Disable, IIviDriverUtility, Disable, 0, ())                                                      \
  X(Driver, ortolm_ResetWithDefaults, IIviDriverUtility, ResetWithDefaults, 0, ())                                  \
  X(Driver, ortolm_StatusClear, IOrvaneTolmStatus, Clear, 0, ())                                                    \
  X(Driver, ortolm_Preset, IOrvaneTolmStatus, Preset, 0, ())                                                        \
  X(Driver, ortolm_SaveMemory, IOrvaneTolmMemory, SaveMemory, 1, (ViReal64, MemoryNo))                              \
  X(Driver, ortolm_RecallMemory, IOrvaneTolmMemory, RecallMemory, 1, (ViReal64, MemoryNo))                          \
  X(Driver, ortolm_SaveSetMemory, IOrvaneTolmMemory, SaveSetMemory, 1, (ViReal64, MemoryNo))                        \
  X(Driver, ortolm_RecallSetMemory, IOrvaneTolmMemory, RecallSetMemory, 1, (ViReal64, MemoryNo))                    \
  X(AllChannels, ortolm_ConfigureCurrentLimit, IIviDCPwrOutput, ConfigureCurrentLimit, 3,                           \
    (ViConstString, ChannelName, ViInt32, Behavior, ViReal64, Limit))                                               \
  X(AllChannels, ortolm_ConfigureOVP, IIviDCPwrOutput, ConfigureOVP, 3,                                             \
    (ViConstString, ChannelName, ViBoolean, Enabled, ViReal64, Limit))                                              \
  X(AllChannels, ortolm_ConfigureOutputEnabled, IIviDCPwrOutput, put_Enabled, 2,                                    \
    (ViConstString, ChannelName, ViBoolean, Enabled))                                                               \
  X(AllChannels, ortolm_ConfigureOutputRange, IIviDCPwrOutput, ConfigureRange, 3,                                   \
    (ViConstString, ChannelName, ViInt32, RangeType, ViReal64, Range))                                              \
  X(AllChannels, ortolm_ConfigureTriggerSource, IIviDCPwrOutput, put_TriggerSource, 2,                              \
    (ViConstString, ChannelName, ViInt32, Source))                                                                  \
  X(AllChannels, ortolm_ConfigureTriggeredCurrentLimit, IIviDCPwrOutput, put_TriggeredCurrentLimit, 2,              \
    (ViConstString, ChannelName, ViReal64, Limit))                                                                  \
  X(AllChannels, ortolm_ConfigureTriggeredVoltageLevel, IIviDCPwrOutput, put_TriggeredVoltageLevel, 2,              \
    (ViConstString, ChannelName, ViReal64, Level))                                                                  \
  X(AllChannels, ortolm_ConfigureVoltageLevel, IIviDCPwrOutput, put_VoltageLevel, 2,                                \
    (ViConstString, ChannelName, ViReal64, Level))                                                                  \
  X(AllChannels, ortolm_ResetOutputProtection, IIviDCPwrOutput, ResetOutputProtection, 1,                           \
    (ViConstString, ChannelName))                                                                                   \
  X(AllChannels, ortolm_Clear, IOrvaneTolmOutputChannelProtection, Clear, 1, (ViConstString, ChannelName))          \
  X(FirstChannel, ortolm_Measure, IIviDCPwrOutput, Measure, 3,                                                      \
    (ViConstString, ChannelName, ViInt32, MeasurementType, ViReal64*, Measurement))                                 \
  X(FirstChannel, ortolm_Measure2, IOrvaneTolmOutputChannel, Measure, 3,                                            \
    (ViConstString, ChannelName, ViInt32, MeasurementType, ViReal64*, Val))                                         \
  X(FirstChannel, ortolm_MeasureAll, IOrvaneTolmOutputChannel, MeasureAll, 3,                                       \
    (ViConstString, ChannelName, ViReal64*, Current, ViReal64*, Voltage))                                           \
  X(FirstChannel, ortolm_QueryMaxCurrentLimit, IIviDCPwrOutput, QueryCurrentLimitMax, 3,                            \
    (ViConstString, ChannelName, ViReal64, VoltageLevel, ViReal64*, MaxCurrentLimit))                               \
  X(FirstChannel, ortolm_QueryMaxVoltageLevel, IIviDCPwrOutput, QueryVoltageLevelMax, 3,                            \
    (ViConstString, ChannelName, ViReal64, CurrentLimit, ViReal64*, MaxVoltageLevel))                               \
  X(FirstChannel, ortolm_QueryOutputState, IIviDCPwrOutput, QueryState, 3,                                          \
    (ViConstString, ChannelName, ViInt32, OutputState, ViBoolean*, InState))                                        \
  X(FirstChannel, ortolm_QueryCurrentLevelMinMax, IOrvaneTolmOutputChannel, QueryCurrentLevelMinMax, 3, (MINMAX))   \
  X(FirstChannel, ortolm_QueryCurrentLevelTriggeredMinMax, IOrvaneTolmOutputChannel,                                \
    QueryCurrentLevelTriggeredMinMax, 3, (MINMAX))                                                                  \
  X(FirstChannel, ortolm_QueryVoltageLevelMinMax, IOrvaneTolmOutputChannel, QueryVoltageLevelMinMax, 3, (MINMAX))   \
  X(FirstChannel, ortolm_QueryVoltageLevelTriggeredMinMax, IOrvaneTolmOutputChannel,                                \
    QueryVoltageLevelTriggeredMinMax, 3, (MINMAX))                                                                  \
  X(FirstChannel, ortolm_QueryCurrentSoftStartMinMax, IOrvaneTolmOutputChannelFunction,                             \
    QueryCurrentSoftStartMinMax, 3, (MINMAX))                                                                       \
  X(FirstChannel, ortolm_QueryCurrentSoftStopMinMax, IOrvaneTolmOutputChannelFunction,                              \
    QueryCurrentSoftStopMinMax, 3, (MINMAX))                                                                        \
  X(FirstChannel, ortolm_QueryVoltageSoftStartMinMax, IOrvaneTolmOutputChannelFunction,                             \
    QueryVoltageSoftStartMinMax, 3, (MINMAX))                                                                       \
  X(FirstChannel, ortolm_QueryVoltageSoftStopMinMax, IOrvaneTolmOutputChannelFunction,                              \
    QueryVoltageSoftStopMinMax, 3, (MINMAX))                                                                        \
  X(FirstChannel, ortolm_QueryOnDelayMinMax, IOrvaneTolmOutputChannelFunction, QueryOnDelayMinMax, 3, (MINMAX))     \
  X(FirstChannel, ortolm_QueryOffDelayMinMax, IOrvaneTolmOutputChannelFunction, QueryOffDelayMinMax, 3, (MINMAX))   \
  X(FirstChannel, ortolm_QueryPowerLimitMinMax, IOrvaneTolmOutputChannelLimit, QueryPowerLimitMinMax, 3, (MINMAX))  \
  X(FirstChannel, ortolm_QueryOCPMinMax, IOrvaneTolmOutputChannelProtection, QueryOCPMinMax, 3, (MINMAX))           \
  X(FirstChannel, ortolm_QueryOCPDelayMinMax, IOrvaneTolmOutputChannelProtection, QueryOCPDelayMinMax, 3, (MINMAX)) \
  X(FirstChannel, ortolm_QueryVoltageLevelMinMax2, IOrvaneTolmOutputChannelProtection, QueryOVPMinMax, 3, (MINMAX)) \
  X(FirstChannel, ortolm_QueryWatchdogTimeMinMax, IOrvaneTolmOutputChannelProtection, QueryWatchdogTimeMinMax, 3,   \
    (MINMAX))                                                                                                       \
  X(FirstChannel, ortolm_QueryOffTimerTimeMinMax, IOrvaneTolmOutputChannelOffTimer, QueryOffTimerTimeMinMax, 3,     \
    (MINMAX))                                                                                                       \
  X(FirstChannel, ortolm_QueryOffTimerCvccTimeMinMax, IOrvaneTolmOutputChannelOffTimer,                             \
    QueryOffTimerCvccTimeMinMax, 3, (MINMAX))                                                                       \
  X(FirstChannel, ortolm_QueryOffTimerInvalidMinMax, IOrvaneTolmOutputChannelOffTimer,                              \
    QueryOffTimerInvalidMinMax, 3, (MINMAX))                                                                        \
  X(FirstChannel, ortolm_QueryOffTimerCcOverMinMax, IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCcOverMinMax, 3, \
    (MINMAX))                                                                                                       \
  X(FirstChannel, ortolm_QueryOffTimerCcUnderMinMax, IOrvaneTolmOutputChannelOffTimer,                              \
    QueryOffTimerCcUnderMinMax, 3, (MINMAX))                                                                        \
  X(FirstChannel, ortolm_QueryOffTimerCvOverMinMax, IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCvOverMinMax, 3, \
    (MINMAX))                                                                                                       \
  X(FirstChannel, ortolm_QueryOffTimerCvUnderMinMax, IOrvaneTolmOutputChannelOffTimer,                              \
    QueryOffTimerCvUnderMinMax, 3, (MINMAX))                                                                        \
  X(Driver, ortolm_QueryMemorySequenceTimeaMinMax, IOrvaneTolmMemoryFunction, QueryMemorySequenceTimeaMinMax, 2,    \
    (SEQ_MINMAX))                                                                                                   \
  X(Driver, ortolm_QueryMemorySequenceTimebMinMax, IOrvaneTolmMemoryFunction, QueryMemorySequenceTimebMinMax, 2,    \
    (SEQ_MINMAX))                                                                                                   \
  X(Driver, ortolm_QueryMemorySequenceTimecMinMax, IOrvaneTolmMemoryFunction, QueryMemorySequenceTimecMinMax, 2,    \
    (SEQ_MINMAX))                                                                                                   \
  X(Driver, ortolm_QueryMemorySequenceLoopMinMax, IOrvaneTolmMemoryFunction, QueryMemorySequenceLoopMinMax, 2,      \
    (SEQ_MINMAX))                                                                                                   \
  X(Driver, ortolm_PreviewMemory, IOrvaneTolmMemory, PreviewMemory, 11,                                             \
    (ViInt32, MemoryNo, ViReal64*, Current, ViReal64*, Voltage, ViReal64*, OCP, ViReal64*, OVP, ViReal64*, SstrCC,  \
     ViReal64*, SstpCC, ViReal64*, SstrCV, ViReal64*, SstpCV, ViReal64*, OnDel, ViReal64*, OffDel))
// clang-format on

// Forces a parenthesised pack that holds a macro (MINMAX) to expand before it is split.
#define ORTOLM_EXPAND(x) x
// Puts the name of a helper macro directly before a parenthesised list, then has ORTOLM_EXPAND
// rescan the result, so that the helper is called with the list's items as separate arguments. For
// ORTOLM_APPLY(ORTOLM_PNAMES_3, (MINMAX)) the inner text becomes ORTOLM_PNAMES_3 (ViConstString,
// ChannelName, ViReal64*, Min, ViReal64*, Max), six arguments for three pairs. The pack must not
// be used with # or ## here, since that would stop MINMAX from being expanded first. An empty list
// () goes the same way to the helpers that end in 0.
#define ORTOLM_APPLY(macro, pack) ORTOLM_EXPAND(macro pack)

}  // namespace

// Turns one row into one C function. N is pasted onto the helper names and is also the size of
// kNames, so it must be a plain number, not an expression. No comma stands after vi or kNames: the
// PCDECL and PCARGS expansions have to bring their own, which lets a row with N of 0 end as (vi).
// &I::member gives the pattern both the interface and the member's parameter types, so a wrong
// argument count stops the build in Invoke. kNames includes the selector's name, which
// FirstChannel skips with subspan(1).
#define ORTOLM_DEFINE_FORWARDING_FUNCTION(pattern, function, I, member, N, P)                          \
  extern "C" ViStatus function(ViSession vi ORTOLM_APPLY(ORTOLM_PCDECL_##N, P)) {                       \
    static constexpr std::array<const char*, N> kNames{ORTOLM_APPLY(ORTOLM_PNAMES_##N, P)};              \
    return patterns::pattern(vi, &I::member, kNames ORTOLM_APPLY(ORTOLM_PCARGS_##N, P));                \
  }

// The pattern of a row decides what a failing call leaves behind. ortolm_ConfigureVoltageLevel
// with "CH1-CH3" and 5.0 resolves the three channels, then calls put_VoltageLevel(5.0) on them in
// order; if CH2 gives a status other than 0, CH3 is not called and the call on CH1 is not undone.
// ortolm_Measure with "CH1,CH2" resolves both but measures CH1 alone, and it refuses a range.
// ortolm_PreviewMemory needs all ten output pointers, since a single null ends the call before the
// driver is reached.
ORTOLM_FORWARDING_FUNCTIONS(ORTOLM_DEFINE_FORWARDING_FUNCTION)

extern "C" ViStatus ortolm_GetChannelName(ViSession vi, ViInt32 Index, ViInt32 BufferSize, ViChar Name[]) {
  // Declared outside both lambdas because the first fills it and the second reads it afterwards.
  // get_Name writes through m_str directly, so the string must still be empty at that point; an
  // earlier value would be overwritten without being freed. The CComBSTR owns what the driver
  // returned and frees it when the function ends, whether the copy succeeded, failed or was not
  // reached.
  CComBSTR name;
  // This does not fit a row, since an Arg moves one value per pointer: Name would count as an
  // output of a single ViChar, and BufferSize would be passed on to the member, which takes an
  // index and a BSTR pointer. Here Index goes to get_Name as given, while Name and BufferSize stay
  // on the C side for CopyBstrToBuffer, whose result the second lambda returns. Unlike the outputs
  // of the rows, Name is not checked for null before the session is used; it reaches
  // CopyBstrToBuffer as the caller gave it.
  return CallDriver<IIviDCPwrOutputs>(
      vi, [&](IIviDCPwrOutputs* outputs) { return outputs->get_Name(Index, &name.m_str); },
      [&] { return CopyBstrToBuffer(name, Name, BufferSize); });
}
