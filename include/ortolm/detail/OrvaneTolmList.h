// Member lists of the instrument-specific interfaces of the OrvaneTolm type
// library, its enumerations and its ids; row format as in IviDriverList.h.
#pragma once

// After the six IIviDriver members.
#define ORTOLM_MEMBERS_IOrvaneTolm(M, ctx)                          \
  M(ctx, IOrvaneTolm, get_Outputs, 1, (IOrvaneTolmOutputs**, val))  \
  M(ctx, IOrvaneTolm, get_System, 1, (IOrvaneTolmSystem**, val))    \
  M(ctx, IOrvaneTolm, get_Memory, 1, (IOrvaneTolmMemory**, val))    \
  M(ctx, IOrvaneTolm, get_Trigger, 1, (IOrvaneTolmTrigger**, val))  \
  M(ctx, IOrvaneTolm, get_Status, 1, (IOrvaneTolmStatus**, val))

// get_Item looks an output up by name, not by number. To walk the collection, a caller reads
// get_Count, turns each index into a name with get_Name and passes that name to get_Item. The
// first parameter of get_Item is called Name here and OutputName in IIviDCPwrOutputs, and traces
// and null-pointer errors show that difference.
#define ORTOLM_MEMBERS_IOrvaneTolmOutputs(M, ctx)                                            \
  M(ctx, IOrvaneTolmOutputs, get_Count, 1, (LONG*, val))                                     \
  M(ctx, IOrvaneTolmOutputs, get_Item, 2, (BSTR, Name, IOrvaneTolmOutputChannel**, val))     \
  M(ctx, IOrvaneTolmOutputs, get_Name, 2, (LONG, Index, BSTR*, val))

// The 22 rows take slots 3 to 24. Four of them, Function, Protection, Limit and OffTimer, return
// further interfaces that hold the rest of the channel's settings; under COM rules the caller
// releases each returned pointer. MeasureAll writes Current first and Voltage second, and since
// both are double*, swapped arguments compile without a warning. The same holds for Min and Max in
// the range queries.
#define ORTOLM_MEMBERS_IOrvaneTolmOutputChannel(M, ctx)                                           \
  M(ctx, IOrvaneTolmOutputChannel, QueryCurrentLevelMinMax, 2, (double*, Min, double*, Max))      \
  M(ctx, IOrvaneTolmOutputChannel, QueryCurrentLevelTriggeredMinMax, 2, (double*, Min, double*, Max)) \
  M(ctx, IOrvaneTolmOutputChannel, QueryVoltageLevelMinMax, 2, (double*, Min, double*, Max))      \
  M(ctx, IOrvaneTolmOutputChannel, QueryVoltageLevelTriggeredMinMax, 2, (double*, Min, double*, Max)) \
  M(ctx, IOrvaneTolmOutputChannel, Measure, 2,                                                    \
    (OrvaneTolmMeasurementTypeEnum, MeasurementType, double*, val))                               \
  M(ctx, IOrvaneTolmOutputChannel, MeasureAll, 2, (double*, Current, double*, Voltage))           \
  M(ctx, IOrvaneTolmOutputChannel, get_CurrentLevel, 1, (double*, val))                           \
  M(ctx, IOrvaneTolmOutputChannel, put_CurrentLevel, 1, (double, val))                            \
  M(ctx, IOrvaneTolmOutputChannel, get_VoltageLevel, 1, (double*, val))                           \
  M(ctx, IOrvaneTolmOutputChannel, put_VoltageLevel, 1, (double, val))                            \
  M(ctx, IOrvaneTolmOutputChannel, get_Enabled, 1, (VARIANT_BOOL*, val))                          \
  M(ctx, IOrvaneTolmOutputChannel, put_Enabled, 1, (VARIANT_BOOL, val))                           \
  M(ctx, IOrvaneTolmOutputChannel, get_Function, 1, (IOrvaneTolmOutputChannelFunction**, val))    \
  M(ctx, IOrvaneTolmOutputChannel, get_Protection, 1, (IOrvaneTolmOutputChannelProtection**, val)) \
  M(ctx, IOrvaneTolmOutputChannel, get_Limit, 1, (IOrvaneTolmOutputChannelLimit**, val))          \
  M(ctx, IOrvaneTolmOutputChannel, get_TriggeredCurrentLevel, 1, (double*, val))                  \
  M(ctx, IOrvaneTolmOutputChannel, put_TriggeredCurrentLevel, 1, (double, val))                   \
  M(ctx, IOrvaneTolmOutputChannel, get_TriggeredVoltageLevel, 1, (double*, val))                  \
  M(ctx, IOrvaneTolmOutputChannel, put_TriggeredVoltageLevel, 1, (double, val))                   \
  M(ctx, IOrvaneTolmOutputChannel, get_OffTimer, 1, (IOrvaneTolmOutputChannelOffTimer**, val))    \
  M(ctx, IOrvaneTolmOutputChannel, get_PonState, 1, (OrvaneTolmPonStateEnum*, val))               \
  M(ctx, IOrvaneTolmOutputChannel, put_PonState, 1, (OrvaneTolmPonStateEnum, val))

// The range queries and the properties follow different orders: the queries have SoftStart before
// SoftStop and OffDelay before OnDelay, the properties the reverse. Both orders are fixed by the
// slots, for example get_CurrentSoftStop in 13 and get_CurrentSoftStart in 15, so the rows can't
// be sorted to match. StartupPriority and Bleeder have no range query because one is an
// enumeration and the other a VARIANT_BOOL.
#define ORTOLM_MEMBERS_IOrvaneTolmOutputChannelFunction(M, ctx)                                        \
  M(ctx, IOrvaneTolmOutputChannelFunction, QueryCurrentSoftStartMinMax, 2, (double*, Min, double*, Max)) \
  M(ctx, IOrvaneTolmOutputChannelFunction, QueryCurrentSoftStopMinMax, 2, (double*, Min, double*, Max))  \
  M(ctx, IOrvaneTolmOutputChannelFunction, QueryOffDelayMinMax, 2, (double*, Min, double*, Max))         \
  M(ctx, IOrvaneTolmOutputChannelFunction, QueryOnDelayMinMax, 2, (double*, Min, double*, Max))          \
  M(ctx, IOrvaneTolmOutputChannelFunction, QueryVoltageSoftStartMinMax, 2, (double*, Min, double*, Max)) \
  M(ctx, IOrvaneTolmOutputChannelFunction, QueryVoltageSoftStopMinMax, 2, (double*, Min, double*, Max))  \
  M(ctx, IOrvaneTolmOutputChannelFunction, get_OnDelay, 1, (double*, val))                               \
  M(ctx, IOrvaneTolmOutputChannelFunction, put_OnDelay, 1, (double, val))                                \
  M(ctx, IOrvaneTolmOutputChannelFunction, get_OffDelay, 1, (double*, val))                              \
  M(ctx, IOrvaneTolmOutputChannelFunction, put_OffDelay, 1, (double, val))                               \
  M(ctx, IOrvaneTolmOutputChannelFunction, get_CurrentSoftStop, 1, (double*, val))                       \
  M(ctx, IOrvaneTolmOutputChannelFunction, put_CurrentSoftStop, 1, (double, val))                        \
  M(ctx, IOrvaneTolmOutputChannelFunction, get_CurrentSoftStart, 1, (double*, val))                      \
  M(ctx, IOrvaneTolmOutputChannelFunction, put_CurrentSoftStart, 1, (double, val))                       \
  M(ctx, IOrvaneTolmOutputChannelFunction, get_VoltageSoftStop, 1, (double*, val))                       \
  M(ctx, IOrvaneTolmOutputChannelFunction, put_VoltageSoftStop, 1, (double, val))                        \
  M(ctx, IOrvaneTolmOutputChannelFunction, get_VoltageSoftStart, 1, (double*, val))                      \
  M(ctx, IOrvaneTolmOutputChannelFunction, put_VoltageSoftStart, 1, (double, val))                       \
  M(ctx, IOrvaneTolmOutputChannelFunction, get_StartupPriority, 1, (OrvaneTolmStartupPriorityEnum*, val)) \
  M(ctx, IOrvaneTolmOutputChannelFunction, put_StartupPriority, 1, (OrvaneTolmStartupPriorityEnum, val))  \
  M(ctx, IOrvaneTolmOutputChannelFunction, get_Bleeder, 1, (VARIANT_BOOL*, val))                          \
  M(ctx, IOrvaneTolmOutputChannelFunction, put_Bleeder, 1, (VARIANT_BOOL, val))

// Each of the four numeric settings, WatchdogTime, OCP, OCPDelay and OVP, has a range query as
// well as a get and put. OVP is a level only: the separate on/off flag that IIviDCPwrOutput offers
// as OVPEnabled has no row in this interface. Clear is also a member of IOrvaneTolmStatus, which
// is one reason each row carries its interface name.
#define ORTOLM_MEMBERS_IOrvaneTolmOutputChannelProtection(M, ctx)                                     \
  M(ctx, IOrvaneTolmOutputChannelProtection, Clear, 0, ())                                            \
  M(ctx, IOrvaneTolmOutputChannelProtection, QueryOCPMinMax, 2, (double*, Min, double*, Max))         \
  M(ctx, IOrvaneTolmOutputChannelProtection, QueryOVPMinMax, 2, (double*, Min, double*, Max))         \
  M(ctx, IOrvaneTolmOutputChannelProtection, QueryWatchdogTimeMinMax, 2, (double*, Min, double*, Max)) \
  M(ctx, IOrvaneTolmOutputChannelProtection, QueryOCPDelayMinMax, 2, (double*, Min, double*, Max))    \
  M(ctx, IOrvaneTolmOutputChannelProtection, get_WatchdogTime, 1, (double*, val))                     \
  M(ctx, IOrvaneTolmOutputChannelProtection, put_WatchdogTime, 1, (double, val))                      \
  M(ctx, IOrvaneTolmOutputChannelProtection, get_OCP, 1, (double*, val))                              \
  M(ctx, IOrvaneTolmOutputChannelProtection, put_OCP, 1, (double, val))                               \
  M(ctx, IOrvaneTolmOutputChannelProtection, get_OCPDelay, 1, (double*, val))                         \
  M(ctx, IOrvaneTolmOutputChannelProtection, put_OCPDelay, 1, (double, val))                          \
  M(ctx, IOrvaneTolmOutputChannelProtection, get_OVP, 1, (double*, val))                              \
  M(ctx, IOrvaneTolmOutputChannelProtection, put_OVP, 1, (double, val))

// Only PowerLimit is a number, so only it has a range query. The two Auto settings are
// VARIANT_BOOL, where true is -1 and not 1; code that fills or tests them should use VARIANT_TRUE
// and VARIANT_FALSE, since a comparison with 1 fails for a proper true value.
#define ORTOLM_MEMBERS_IOrvaneTolmOutputChannelLimit(M, ctx)                                     \
  M(ctx, IOrvaneTolmOutputChannelLimit, QueryPowerLimitMinMax, 2, (double*, Min, double*, Max))  \
  M(ctx, IOrvaneTolmOutputChannelLimit, get_CurrentLimitAuto, 1, (VARIANT_BOOL*, val))           \
  M(ctx, IOrvaneTolmOutputChannelLimit, put_CurrentLimitAuto, 1, (VARIANT_BOOL, val))            \
  M(ctx, IOrvaneTolmOutputChannelLimit, get_VoltageLimitAuto, 1, (VARIANT_BOOL*, val))           \
  M(ctx, IOrvaneTolmOutputChannelLimit, put_VoltageLimitAuto, 1, (VARIANT_BOOL, val))            \
  M(ctx, IOrvaneTolmOutputChannelLimit, get_PowerLimit, 1, (double*, val))                       \
  M(ctx, IOrvaneTolmOutputChannelLimit, put_PowerLimit, 1, (double, val))

// The two times are written and read through differently named members of different types:
// put_OffTimerTime takes an int64_t, while get_QueryOffTimerTime returns a double, and the
// CvccTime pair works the same way. A value read back therefore has to be converted before it is
// written again, and a cast drops any fraction, so 2.5 would become 2. QueryOffTimerRemaning has
// no put row and is read-only. The other properties here have the usual get and put of one type.
#define ORTOLM_MEMBERS_IOrvaneTolmOutputChannelOffTimer(M, ctx)                                          \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, QueryOffTimerTimeMinMax, 2, (double*, Min, double*, Max))     \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCvccTimeMinMax, 2, (double*, Min, double*, Max)) \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, QueryOffTimerInvalidMinMax, 2, (double*, Min, double*, Max))  \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCcOverMinMax, 2, (double*, Min, double*, Max))   \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCcUnderMinMax, 2, (double*, Min, double*, Max))  \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCvOverMinMax, 2, (double*, Min, double*, Max))   \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, QueryOffTimerCvUnderMinMax, 2, (double*, Min, double*, Max))  \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, get_OffTimerEnabled, 1, (VARIANT_BOOL*, val))                 \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, put_OffTimerEnabled, 1, (VARIANT_BOOL, val))                  \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, put_OffTimerTime, 1, (int64_t, val))                          \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, put_OffTimerCvccTime, 1, (int64_t, val))                      \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, get_QueryOffTimerTime, 1, (double*, val))                     \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, get_QueryOffTimerCvccTime, 1, (double*, val))                 \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, get_OffTimerCvcc, 1, (OrvaneTolmOffTimerCvccEnum*, val))      \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, put_OffTimerCvcc, 1, (OrvaneTolmOffTimerCvccEnum, val))       \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, get_OffTimerInvalid, 1, (double*, val))                       \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, put_OffTimerInvalid, 1, (double, val))                        \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, get_QueryOffTimerRemaning, 1, (double*, val))                 \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, get_OffTimerCcOver, 1, (double*, val))                        \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, put_OffTimerCcOver, 1, (double, val))                         \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, get_OffTimerCcUnder, 1, (double*, val))                       \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, put_OffTimerCcUnder, 1, (double, val))                        \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, get_OffTimerCvOver, 1, (double*, val))                        \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, put_OffTimerCvOver, 1, (double, val))                         \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, get_OffTimerCvUnder, 1, (double*, val))                       \
  M(ctx, IOrvaneTolmOutputChannelOffTimer, put_OffTimerCvUnder, 1, (double, val))

// WriteBytes takes its input array as SAFEARRAY**, the same type ReadBytes uses for output, so the
// type alone doesn't show the direction. An array from ReadBytes belongs to the caller under COM
// rules and is freed with SafeArrayDestroy. IFormattedIO488 has no member list here and must be
// declared elsewhere; a forward declaration is enough for the pointer. KlockMode and Klock are
// separate properties, an enumeration and a flag, and setting one is a different call from setting
// the other.
#define ORTOLM_MEMBERS_IOrvaneTolmSystem(M, ctx)                                         \
  M(ctx, IOrvaneTolmSystem, ReadBytes, 1, (SAFEARRAY**, val))                            \
  M(ctx, IOrvaneTolmSystem, ReadString, 1, (BSTR*, val))                                 \
  M(ctx, IOrvaneTolmSystem, WriteBytes, 2, (SAFEARRAY**, Buffer, int64_t*, val))         \
  M(ctx, IOrvaneTolmSystem, WriteString, 1, (BSTR, Data))                                \
  M(ctx, IOrvaneTolmSystem, get_IOTimeout, 1, (LONG*, val))                              \
  M(ctx, IOrvaneTolmSystem, put_IOTimeout, 1, (LONG, val))                               \
  M(ctx, IOrvaneTolmSystem, get_DirectIO, 1, (IFormattedIO488**, val))                   \
  M(ctx, IOrvaneTolmSystem, get_Rlstate, 1, (OrvaneTolmRlstateEnum*, val))               \
  M(ctx, IOrvaneTolmSystem, put_Rlstate, 1, (OrvaneTolmRlstateEnum, val))                \
  M(ctx, IOrvaneTolmSystem, get_KlockMode, 1, (OrvaneTolmKlockEnum*, val))               \
  M(ctx, IOrvaneTolmSystem, put_KlockMode, 1, (OrvaneTolmKlockEnum, val))                \
  M(ctx, IOrvaneTolmSystem, get_Klock, 1, (VARIANT_BOOL*, val))                          \
  M(ctx, IOrvaneTolmSystem, put_Klock, 1, (VARIANT_BOOL, val))                           \
  M(ctx, IOrvaneTolmSystem, get_External, 1, (IOrvaneTolmSystemExternal**, val))

// Nine properties, each with get before put, fill slots 3 to 20. OrvaneTolmExternalSourceEnum
// serves both CCControl and CVControl, and OrvaneTolmStatusPolarityEnum serves four status
// properties, so the compiler can't catch a call to the wrong one of them. OutputControlLogic has
// its own enumeration, although its values are also 0 and 1, so a polarity can't be passed there
// by accident.
#define ORTOLM_MEMBERS_IOrvaneTolmSystemExternal(M, ctx)                                               \
  M(ctx, IOrvaneTolmSystemExternal, get_CCControl, 1, (OrvaneTolmExternalSourceEnum*, val))            \
  M(ctx, IOrvaneTolmSystemExternal, put_CCControl, 1, (OrvaneTolmExternalSourceEnum, val))             \
  M(ctx, IOrvaneTolmSystemExternal, get_CVControl, 1, (OrvaneTolmExternalSourceEnum*, val))            \
  M(ctx, IOrvaneTolmSystemExternal, put_CVControl, 1, (OrvaneTolmExternalSourceEnum, val))             \
  M(ctx, IOrvaneTolmSystemExternal, get_OutputControlEnabled, 1, (VARIANT_BOOL*, val))                 \
  M(ctx, IOrvaneTolmSystemExternal, put_OutputControlEnabled, 1, (VARIANT_BOOL, val))                  \
  M(ctx, IOrvaneTolmSystemExternal, get_OutputControlAdvance, 1, (OrvaneTolmExternalAdvanceEnum*, val)) \
  M(ctx, IOrvaneTolmSystemExternal, put_OutputControlAdvance, 1, (OrvaneTolmExternalAdvanceEnum, val))  \
  M(ctx, IOrvaneTolmSystemExternal, get_OutputControlLogic, 1, (OrvaneTolmExternalLogicEnum*, val))    \
  M(ctx, IOrvaneTolmSystemExternal, put_OutputControlLogic, 1, (OrvaneTolmExternalLogicEnum, val))     \
  M(ctx, IOrvaneTolmSystemExternal, get_CCStatusPolarity, 1, (OrvaneTolmStatusPolarityEnum*, val))     \
  M(ctx, IOrvaneTolmSystemExternal, put_CCStatusPolarity, 1, (OrvaneTolmStatusPolarityEnum, val))      \
  M(ctx, IOrvaneTolmSystemExternal, get_CVStatusPolarity, 1, (OrvaneTolmStatusPolarityEnum*, val))     \
  M(ctx, IOrvaneTolmSystemExternal, put_CVStatusPolarity, 1, (OrvaneTolmStatusPolarityEnum, val))      \
  M(ctx, IOrvaneTolmSystemExternal, get_OutputStatusPolarity, 1, (OrvaneTolmStatusPolarityEnum*, val)) \
  M(ctx, IOrvaneTolmSystemExternal, put_OutputStatusPolarity, 1, (OrvaneTolmStatusPolarityEnum, val))  \
  M(ctx, IOrvaneTolmSystemExternal, get_ProtectionStatusPolarity, 1, (OrvaneTolmStatusPolarityEnum*, val)) \
  M(ctx, IOrvaneTolmSystemExternal, put_ProtectionStatusPolarity, 1, (OrvaneTolmStatusPolarityEnum, val))

// MemoryNo is a LONG in PreviewMemory but a double in the four save and recall methods, so one
// variable passed to both kinds is converted on one side. PreviewMemory has 11 parameters, 22
// entries in its row, and needs ORTOLM_PDECL_11; its ten outputs are all double*, so only their
// position tells them apart. SaveMemory comes before RecallMemory, but RecallSetMemory before
// SaveSetMemory. All four share one signature, so swapping two of these rows would still compile
// and make callers reach the wrong method.
#define ORTOLM_MEMBERS_IOrvaneTolmMemory(M, ctx)                                         \
  M(ctx, IOrvaneTolmMemory, SaveMemory, 1, (double, MemoryNo))                           \
  M(ctx, IOrvaneTolmMemory, RecallMemory, 1, (double, MemoryNo))                         \
  M(ctx, IOrvaneTolmMemory, PreviewMemory, 11,                                           \
    (LONG, MemoryNo, double*, Current, double*, Voltage, double*, OCP, double*, OVP,     \
     double*, SstrCC, double*, SstpCC, double*, SstrCV, double*, SstpCV, double*, OnDel, \
     double*, OffDel))                                                                   \
  M(ctx, IOrvaneTolmMemory, RecallSetMemory, 1, (double, MemoryNo))                      \
  M(ctx, IOrvaneTolmMemory, SaveSetMemory, 1, (double, MemoryNo))                        \
  M(ctx, IOrvaneTolmMemory, get_MemoryEnabled, 1, (VARIANT_BOOL*, val))                  \
  M(ctx, IOrvaneTolmMemory, put_MemoryEnabled, 1, (VARIANT_BOOL, val))                   \
  M(ctx, IOrvaneTolmMemory, get_Function, 1, (IOrvaneTolmMemoryFunction**, val))

// Times a, b and c each have a value and a separate Enabled flag, set by different calls; the
// flags come first, so get_MemorySequenceTimeaEnabled is slot 9 and get_MemorySequenceTimea slot
// 15. Loop has a value and a range query but no flag of its own. It is passed as a double like the
// times, so an integer count converts on the way in and has to be converted back after reading.
#define ORTOLM_MEMBERS_IOrvaneTolmMemoryFunction(M, ctx)                                              \
  M(ctx, IOrvaneTolmMemoryFunction, QueryMemorySequenceTimeaMinMax, 2, (double*, Min, double*, Max))  \
  M(ctx, IOrvaneTolmMemoryFunction, QueryMemorySequenceTimebMinMax, 2, (double*, Min, double*, Max))  \
  M(ctx, IOrvaneTolmMemoryFunction, QueryMemorySequenceTimecMinMax, 2, (double*, Min, double*, Max))  \
  M(ctx, IOrvaneTolmMemoryFunction, QueryMemorySequenceLoopMinMax, 2, (double*, Min, double*, Max))   \
  M(ctx, IOrvaneTolmMemoryFunction, get_MemorySequenceEnabled, 1, (VARIANT_BOOL*, val))               \
  M(ctx, IOrvaneTolmMemoryFunction, put_MemorySequenceEnabled, 1, (VARIANT_BOOL, val))                \
  M(ctx, IOrvaneTolmMemoryFunction, get_MemorySequenceTimeaEnabled, 1, (VARIANT_BOOL*, val))          \
  M(ctx, IOrvaneTolmMemoryFunction, put_MemorySequenceTimeaEnabled, 1, (VARIANT_BOOL, val))           \
  M(ctx, IOrvaneTolmMemoryFunction, get_MemorySequenceTimebEnabled, 1, (VARIANT_BOOL*, val))          \
  M(ctx, IOrvaneTolmMemoryFunction, put_MemorySequenceTimebEnabled, 1, (VARIANT_BOOL, val))           \
  M(ctx, IOrvaneTolmMemoryFunction, get_MemorySequenceTimecEnabled, 1, (VARIANT_BOOL*, val))          \
  M(ctx, IOrvaneTolmMemoryFunction, put_MemorySequenceTimecEnabled, 1, (VARIANT_BOOL, val))           \
  M(ctx, IOrvaneTolmMemoryFunction, get_MemorySequenceTimea, 1, (double*, val))                       \
  M(ctx, IOrvaneTolmMemoryFunction, put_MemorySequenceTimea, 1, (double, val))                        \
  M(ctx, IOrvaneTolmMemoryFunction, get_MemorySequenceTimeb, 1, (double*, val))                       \
  M(ctx, IOrvaneTolmMemoryFunction, put_MemorySequenceTimeb, 1, (double, val))                        \
  M(ctx, IOrvaneTolmMemoryFunction, get_MemorySequenceTimec, 1, (double*, val))                       \
  M(ctx, IOrvaneTolmMemoryFunction, put_MemorySequenceTimec, 1, (double, val))                        \
  M(ctx, IOrvaneTolmMemoryFunction, get_MemorySequenceLoop, 1, (double*, val))                        \
  M(ctx, IOrvaneTolmMemoryFunction, put_MemorySequenceLoop, 1, (double, val))

// The first three rows match IIviDCPwrTrigger in order and signature, but the interfaces have
// separate ids and callers must ask for the one they want. The trigger source is set here once for
// the whole trigger object, whereas IIviDCPwrOutput has a TriggerSource on each output.
#define ORTOLM_MEMBERS_IOrvaneTolmTrigger(M, ctx)                                     \
  M(ctx, IOrvaneTolmTrigger, Abort, 0, ())                                            \
  M(ctx, IOrvaneTolmTrigger, Initiate, 0, ())                                         \
  M(ctx, IOrvaneTolmTrigger, SendSoftwareTrigger, 0, ())                              \
  M(ctx, IOrvaneTolmTrigger, get_TriggerSource, 1, (OrvaneTolmTriggerSourceEnum*, val)) \
  M(ctx, IOrvaneTolmTrigger, put_TriggerSource, 1, (OrvaneTolmTriggerSourceEnum, val))

// Only Clear and Preset act directly; the registers are reached through the four interfaces
// returned by the remaining rows. Status appears twice in IOrvaneTolmStatusStatusByte because the
// name joins the parent interface and the member StatusByte, and the list macro, the id and the
// declaration all depend on that exact spelling.
#define ORTOLM_MEMBERS_IOrvaneTolmStatus(M, ctx)                                              \
  M(ctx, IOrvaneTolmStatus, Clear, 0, ())                                                     \
  M(ctx, IOrvaneTolmStatus, Preset, 0, ())                                                    \
  M(ctx, IOrvaneTolmStatus, get_Operation, 1, (IOrvaneTolmStatusOperation**, val))            \
  M(ctx, IOrvaneTolmStatus, get_Questionable, 1, (IOrvaneTolmStatusQuestionable**, val))      \
  M(ctx, IOrvaneTolmStatus, get_StatusByte, 1, (IOrvaneTolmStatusStatusByte**, val))          \
  M(ctx, IOrvaneTolmStatus, get_StandardEvent, 1, (IOrvaneTolmStatusStandardEvent**, val))

// Registers travel as SHORT, which is signed, so a value with bit 15 set reads as negative: 0x8000
// arrives as -32768. Convert to an unsigned 16-bit type before widening or shifting, or the sign
// bit spreads into the upper bits. The condition and event registers have no put row; the enable
// and the two transition registers can be written.
#define ORTOLM_MEMBERS_IOrvaneTolmStatusOperation(M, ctx)                        \
  M(ctx, IOrvaneTolmStatusOperation, get_ConditionRegister, 1, (SHORT*, val))    \
  M(ctx, IOrvaneTolmStatusOperation, get_EventRegister, 1, (SHORT*, val))        \
  M(ctx, IOrvaneTolmStatusOperation, get_EnableRegister, 1, (SHORT*, val))       \
  M(ctx, IOrvaneTolmStatusOperation, put_EnableRegister, 1, (SHORT, val))        \
  M(ctx, IOrvaneTolmStatusOperation, get_NegativeTransition, 1, (SHORT*, val))   \
  M(ctx, IOrvaneTolmStatusOperation, put_NegativeTransition, 1, (SHORT, val))    \
  M(ctx, IOrvaneTolmStatusOperation, get_PositiveTransition, 1, (SHORT*, val))   \
  M(ctx, IOrvaneTolmStatusOperation, put_PositiveTransition, 1, (SHORT, val))

// The members are the same eight as in IOrvaneTolmStatusOperation, but EventRegister comes after
// EnableRegister instead of before it. Slot 5 is put_EnableRegister(SHORT) here and
// get_EnableRegister(SHORT*) there, so calling through the wrong interface type would treat a
// pointer as a value or a value as a pointer. Keep the two lists separate and don't build one from
// the other.
#define ORTOLM_MEMBERS_IOrvaneTolmStatusQuestionable(M, ctx)                        \
  M(ctx, IOrvaneTolmStatusQuestionable, get_ConditionRegister, 1, (SHORT*, val))    \
  M(ctx, IOrvaneTolmStatusQuestionable, get_EnableRegister, 1, (SHORT*, val))       \
  M(ctx, IOrvaneTolmStatusQuestionable, put_EnableRegister, 1, (SHORT, val))        \
  M(ctx, IOrvaneTolmStatusQuestionable, get_EventRegister, 1, (SHORT*, val))        \
  M(ctx, IOrvaneTolmStatusQuestionable, get_NegativeTransition, 1, (SHORT*, val))   \
  M(ctx, IOrvaneTolmStatusQuestionable, put_NegativeTransition, 1, (SHORT, val))    \
  M(ctx, IOrvaneTolmStatusQuestionable, get_PositiveTransition, 1, (SHORT*, val))   \
  M(ctx, IOrvaneTolmStatusQuestionable, put_PositiveTransition, 1, (SHORT, val))

// These registers are BYTE, unsigned and 0 to 255, so the sign problem of the SHORT registers
// doesn't arise. Condition can only be read; Enable has both accessors. There are no event or
// transition rows as there are for Operation and Questionable.
#define ORTOLM_MEMBERS_IOrvaneTolmStatusStatusByte(M, ctx)            \
  M(ctx, IOrvaneTolmStatusStatusByte, get_Condition, 1, (BYTE*, val)) \
  M(ctx, IOrvaneTolmStatusStatusByte, get_Enable, 1, (BYTE*, val))    \
  M(ctx, IOrvaneTolmStatusStatusByte, put_Enable, 1, (BYTE, val))

// Enable comes first here, in slots 3 and 4, with the read-only Event in slot 5, while
// IOrvaneTolmStatusStatusByte starts with its read-only Condition. The BYTE types are the same in
// both, so a mix-up of the two layouts wouldn't show in the values' types.
#define ORTOLM_MEMBERS_IOrvaneTolmStatusStandardEvent(M, ctx)           \
  M(ctx, IOrvaneTolmStatusStandardEvent, get_Enable, 1, (BYTE*, val))   \
  M(ctx, IOrvaneTolmStatusStandardEvent, put_Enable, 1, (BYTE, val))    \
  M(ctx, IOrvaneTolmStatusStandardEvent, get_Event, 1, (BYTE*, val))

// The 13 enumerations of the type library, in library order:
// E(Enum, "enumeration id", "help string").
#define ORTOLM_ORVANETOLM_ENUMS(E)                                                                       \
  E(OrvaneTolmMeasurementTypeEnum, "{51EBB233-0B25-4D28-889E-B2F58DB424C9}",                             \
    "MeasurementType parameter of the Measure method in Output interface.")                              \
  E(OrvaneTolmProtectionRecoveryMethodEnum, "{665BFB2D-4D63-4D04-AA9B-1F63E09FBADF}", "")                \
  E(OrvaneTolmRlstateEnum, "{370C4E4A-3445-4599-A7CD-9B80F19B2FE3}", "")                                 \
  E(OrvaneTolmKlockEnum, "{658D2BE7-1875-48FF-9EFA-52FCC2BBF80F}", "")                                   \
  E(OrvaneTolmExternalSourceEnum, "{FB20BDF9-0D51-4791-A009-CF2BFB028092}", "")                          \
  E(OrvaneTolmExternalAdvanceEnum, "{A295A1D9-7D9A-4033-9BD5-4E9D36DFF887}", "")                         \
  E(OrvaneTolmExternalLogicEnum, "{3DEEF673-6977-4993-8D91-EE1F1C7FDFE6}", "")                           \
  E(OrvaneTolmStatusPolarityEnum, "{6153FAF1-205E-4CA9-A756-305B0BA858EB}", "")                          \
  E(OrvaneTolmStartupPriorityEnum, "{D850C635-467E-430B-ABF8-6C303295C110}", "")                         \
  E(OrvaneTolmTriggerSourceEnum, "{CE260446-D54F-4910-9638-21AA75B6E1E3}", "")                           \
  E(OrvaneTolmPonStateEnum, "{72B0F15B-CEBF-4FA3-82B6-EF4BD50551BC}", "")                                \
  E(OrvaneTolmOffTimerCvccEnum, "{2EB4CBE8-7B74-4CE1-9204-9310B71B321F}", "")                            \
  E(OrvaneTolmErrorCodesEnum, "{40982575-7359-4A1E-92AA-42A411F75416}", "")

// IOrvaneTolmOutputChannel::Measure takes this to choose which single reading it returns in val.
// MeasureAll needs no such argument, as it returns both, in the same order of current and then
// voltage.
#define ORTOLM_ENUM_OrvaneTolmMeasurementTypeEnum(V) \
  V(OrvaneTolmMeasurementTypeCurrent, 0)             \
  V(OrvaneTolmMeasurementTypeVoltage, 1)

// Safe and Auto have the same numbers as in OrvaneTolmPonStateEnum, which adds a third value,
// Force. They are separate types with separate ids, so a value of one can't be assigned to the
// other without a cast.
#define ORTOLM_ENUM_OrvaneTolmProtectionRecoveryMethodEnum(V) \
  V(OrvaneTolmProtectionRecoveryMethodSafe, 0)                \
  V(OrvaneTolmProtectionRecoveryMethodAuto, 1)

// Used by get_Rlstate and put_Rlstate of IOrvaneTolmSystem. With three values it can't be handled
// as a remote on/off flag: a test for "not zero" would put Remote and Rwlock together.
#define ORTOLM_ENUM_OrvaneTolmRlstateEnum(V) \
  V(OrvaneTolmRlstateLocal, 0)               \
  V(OrvaneTolmRlstateRemote, 1)              \
  V(OrvaneTolmRlstateRwlock, 2)

// The number is one less than the digit in the name: Loc1 is 0, Loc2 is 1 and Loc3 is 2. Code that
// prints or parses the digit has to add or subtract 1.
#define ORTOLM_ENUM_OrvaneTolmKlockEnum(V) \
  V(OrvaneTolmKlockLoc1, 0)                \
  V(OrvaneTolmKlockLoc2, 1)                \
  V(OrvaneTolmKlockLoc3, 2)

// None is 0, so a zero-initialised variable means no external source. CCControl and CVControl each
// hold their own value of this type and can differ.
#define ORTOLM_ENUM_OrvaneTolmExternalSourceEnum(V) \
  V(OrvaneTolmExternalSourceNone, 0)                \
  V(OrvaneTolmExternalSourceVoltage, 1)             \
  V(OrvaneTolmExternalSourceResistance, 2)

// Three values, so OutputControlAdvance isn't a VARIANT_BOOL like OutputControlEnabled next to it.
// On is 1 here, whereas VARIANT_TRUE is -1, which matches none of these values.
#define ORTOLM_ENUM_OrvaneTolmExternalAdvanceEnum(V) \
  V(OrvaneTolmExternalAdvanceOff, 0)                 \
  V(OrvaneTolmExternalAdvanceOn, 1)                  \
  V(OrvaneTolmExternalAdvanceEnhanced, 2)

// Used by OutputControlLogic alone. The enumerators are unscoped, so they land in the enclosing
// scope, and the long prefix is what keeps short words such as Low and High from clashing with
// other names.
#define ORTOLM_ENUM_OrvaneTolmExternalLogicEnum(V) \
  V(OrvaneTolmExternalLogicLow, 0)                 \
  V(OrvaneTolmExternalLogicHigh, 1)

// One type for four properties: the CC, CV, output and protection status polarities. Changing a
// number here would change the meaning of all four at once for clients already built against the
// interface.
#define ORTOLM_ENUM_OrvaneTolmStatusPolarityEnum(V) \
  V(OrvaneTolmStatusPolarityNegative, 0)            \
  V(OrvaneTolmStatusPolarityPositive, 1)

// CV is 0 and CC is 1, the reverse of the current-then-voltage order in
// OrvaneTolmMeasurementTypeEnum, and one lower than the CV and CC of OrvaneTolmOffTimerCvccEnum.
// Map between these types by name, not by number.
#define ORTOLM_ENUM_OrvaneTolmStartupPriorityEnum(V) \
  V(OrvaneTolmStartupPriorityCV, 0)                  \
  V(OrvaneTolmStartupPriorityCC, 1)

// The numbers agree with IviDCPwrTriggerSourceEnum only for Immediate. There 1 is External, here 1
// is Bus, so casting an IviDCPwr source to this type would turn External into Bus; a conversion
// has to go value by value and reject sources that have no match here.
#define ORTOLM_ENUM_OrvaneTolmTriggerSourceEnum(V) \
  V(OrvaneTolmTriggerSourceImmediate, 0)           \
  V(OrvaneTolmTriggerSourceBus, 1)

// Each output channel has its own setting, through get_PonState and put_PonState in the last two
// slots of IOrvaneTolmOutputChannel, 23 and 24.
#define ORTOLM_ENUM_OrvaneTolmPonStateEnum(V) \
  V(OrvaneTolmPonStateSafe, 0)                \
  V(OrvaneTolmPonStateAuto, 1)                \
  V(OrvaneTolmPonStateForce, 2)

// NONE takes 0, which moves CV to 1 and CC to 2. The type belongs to the OffTimerCvcc property;
// the time that goes with it is set separately through put_OffTimerCvccTime.
#define ORTOLM_ENUM_OrvaneTolmOffTimerCvccEnum(V) \
  V(OrvaneTolmOffTimerCvccNONE, 0)                \
  V(OrvaneTolmOffTimerCvccCV, 1)                  \
  V(OrvaneTolmOffTimerCvccCC, 2)

// The HRESULTs of errors 42, 43 and 44 of the driver's message table.
#define ORTOLM_ENUM_OrvaneTolmErrorCodesEnum(V)                       \
  V(E_ORVANETOLM_IO_GENERAL, static_cast<int32_t>(0x80044214u))       \
  V(E_ORVANETOLM_IO_TIMEOUT, static_cast<int32_t>(0x80044215u))       \
  V(E_ORVANETOLM_MODEL_NOT_SUPPORTED, static_cast<int32_t>(0x80044216u))
