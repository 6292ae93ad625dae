// Member lists of the published IviDCPwr class interfaces; row format as in
// IviDriverList.h.
#pragma once

// After the six IIviDriver members.
#define ORTOLM_MEMBERS_IIviDCPwr(M, ctx)                            \
  M(ctx, IIviDCPwr, get_Outputs, 1, (IIviDCPwrOutputs**, val))      \
  M(ctx, IIviDCPwr, get_Trigger, 1, (IIviDCPwrTrigger**, val))

// Row order fixes the virtual-table slot: with the IUnknown members in slots 0 to 2, get_Item is
// slot 3, get_Count slot 4 and get_Name slot 5. IOrvaneTolmOutputs puts get_Count first, so a
// pointer to one collection can't stand in for the other.
#define ORTOLM_MEMBERS_IIviDCPwrOutputs(M, ctx)                                       \
  M(ctx, IIviDCPwrOutputs, get_Item, 2, (BSTR, OutputName, IIviDCPwrOutput**, val))   \
  M(ctx, IIviDCPwrOutputs, get_Count, 1, (LONG*, val))                                \
  M(ctx, IIviDCPwrOutputs, get_Name, 2, (LONG, Index, BSTR*, val))

// An empty parameter list still needs its count of 0 and its (), because the declaration macro
// pastes the count onto ORTOLM_PDECL_ and uses the parentheses as that macro's argument list.
#define ORTOLM_MEMBERS_IIviDCPwrTrigger(M, ctx)   \
  M(ctx, IIviDCPwrTrigger, Abort, 0, ())          \
  M(ctx, IIviDCPwrTrigger, Initiate, 0, ())       \
  M(ctx, IIviDCPwrTrigger, SendSoftwareTrigger, 0, ())

// Eight methods come first, then nine properties with put ahead of get, so put_Enabled is slot 11
// and get_Enabled slot 12. The other lists with property pairs put get first, so don't reorder
// these rows to match them. ConfigureCurrentLimit and ConfigureOVP each take in one call a pair of
// values that also exist as separate properties.
#define ORTOLM_MEMBERS_IIviDCPwrOutput(M, ctx)                                                    \
  M(ctx, IIviDCPwrOutput, ConfigureCurrentLimit, 2,                                               \
    (IviDCPwrCurrentLimitBehaviorEnum, Behavior, double, Limit))                                  \
  M(ctx, IIviDCPwrOutput, ConfigureRange, 2, (IviDCPwrRangeTypeEnum, RangeType, double, Range))   \
  M(ctx, IIviDCPwrOutput, ConfigureOVP, 2, (VARIANT_BOOL, Enabled, double, Limit))                \
  M(ctx, IIviDCPwrOutput, Measure, 2, (IviDCPwrMeasurementTypeEnum, MeasurementType, double*, val)) \
  M(ctx, IIviDCPwrOutput, QueryCurrentLimitMax, 2, (double, VoltageLevel, double*, val))          \
  M(ctx, IIviDCPwrOutput, QueryState, 2, (IviDCPwrOutputStateEnum, OutputState, VARIANT_BOOL*, val)) \
  M(ctx, IIviDCPwrOutput, QueryVoltageLevelMax, 2, (double, CurrentLimit, double*, val))          \
  M(ctx, IIviDCPwrOutput, ResetOutputProtection, 0, ())                                           \
  M(ctx, IIviDCPwrOutput, put_Enabled, 1, (VARIANT_BOOL, val))                                    \
  M(ctx, IIviDCPwrOutput, get_Enabled, 1, (VARIANT_BOOL*, val))                                   \
  M(ctx, IIviDCPwrOutput, put_TriggerSource, 1, (IviDCPwrTriggerSourceEnum, val))                 \
  M(ctx, IIviDCPwrOutput, get_TriggerSource, 1, (IviDCPwrTriggerSourceEnum*, val))                \
  M(ctx, IIviDCPwrOutput, put_TriggeredCurrentLimit, 1, (double, val))                            \
  M(ctx, IIviDCPwrOutput, get_TriggeredCurrentLimit, 1, (double*, val))                           \
  M(ctx, IIviDCPwrOutput, put_TriggeredVoltageLevel, 1, (double, val))                            \
  M(ctx, IIviDCPwrOutput, get_TriggeredVoltageLevel, 1, (double*, val))                           \
  M(ctx, IIviDCPwrOutput, put_VoltageLevel, 1, (double, val))                                     \
  M(ctx, IIviDCPwrOutput, get_VoltageLevel, 1, (double*, val))                                    \
  M(ctx, IIviDCPwrOutput, put_CurrentLimit, 1, (double, val))                                     \
  M(ctx, IIviDCPwrOutput, get_CurrentLimit, 1, (double*, val))                                    \
  M(ctx, IIviDCPwrOutput, put_CurrentLimitBehavior, 1, (IviDCPwrCurrentLimitBehaviorEnum, val))   \
  M(ctx, IIviDCPwrOutput, get_CurrentLimitBehavior, 1, (IviDCPwrCurrentLimitBehaviorEnum*, val))  \
  M(ctx, IIviDCPwrOutput, put_OVPLimit, 1, (double, val))                                         \
  M(ctx, IIviDCPwrOutput, get_OVPLimit, 1, (double*, val))                                        \
  M(ctx, IIviDCPwrOutput, put_OVPEnabled, 1, (VARIANT_BOOL, val))                                 \
  M(ctx, IIviDCPwrOutput, get_OVPEnabled, 1, (VARIANT_BOOL*, val))

// The published IviDCPwr enumerations: E(Enum) with V(Name, Value) rows.
#define ORTOLM_ENUM_IviDCPwrCurrentLimitBehaviorEnum(V) \
  V(IviDCPwrCurrentLimitRegulate, 0)                    \
  V(IviDCPwrCurrentLimitTrip, 1)

// ConfigureRange takes this value to say which quantity its Range argument refers to; the double
// alone doesn't show it.
#define ORTOLM_ENUM_IviDCPwrRangeTypeEnum(V) \
  V(IviDCPwrRangeCurrent, 0)                 \
  V(IviDCPwrRangeVoltage, 1)

// The numbers agree with OrvaneTolmMeasurementTypeEnum, 0 for current and 1 for voltage, but the
// two are distinct C++ types, so passing one for the other needs a cast.
#define ORTOLM_ENUM_IviDCPwrMeasurementTypeEnum(V) \
  V(IviDCPwrMeasurementCurrent, 0)                 \
  V(IviDCPwrMeasurementVoltage, 1)

// QueryState takes one of these values as input and answers with a VARIANT_BOOL, so a caller that
// wants to know which state holds has to ask about them one at a time.
#define ORTOLM_ENUM_IviDCPwrOutputStateEnum(V) \
  V(IviDCPwrOutputConstantVoltage, 0)          \
  V(IviDCPwrOutputConstantCurrent, 1)          \
  V(IviDCPwrOutputOverVoltage, 2)              \
  V(IviDCPwrOutputOverCurrent, 3)              \
  V(IviDCPwrOutputUnregulated, 4)

// The numbers run from 0 to 20 without gaps, so each numbered line is a base plus its index: TTL
// is 3 + n (TTL5 is 8), ECL is 11 + n and RTSI is 14 + n (RTSI6 is 20). A new value in the middle
// would shift none of the others by itself, but would have to avoid numbers already taken.
#define ORTOLM_ENUM_IviDCPwrTriggerSourceEnum(V) \
  V(IviDCPwrTriggerSourceImmediate, 0)           \
  V(IviDCPwrTriggerSourceExternal, 1)            \
  V(IviDCPwrTriggerSourceSwTrigFunc, 2)          \
  V(IviDCPwrTriggerSourceTTL0, 3)                \
  V(IviDCPwrTriggerSourceTTL1, 4)                \
  V(IviDCPwrTriggerSourceTTL2, 5)                \
  V(IviDCPwrTriggerSourceTTL3, 6)                \
  V(IviDCPwrTriggerSourceTTL4, 7)                \
  V(IviDCPwrTriggerSourceTTL5, 8)                \
  V(IviDCPwrTriggerSourceTTL6, 9)                \
  V(IviDCPwrTriggerSourceTTL7, 10)               \
  V(IviDCPwrTriggerSourceECL0, 11)               \
  V(IviDCPwrTriggerSourceECL1, 12)               \
  V(IviDCPwrTriggerSourcePXIStar, 13)            \
  V(IviDCPwrTriggerSourceRTSI0, 14)              \
  V(IviDCPwrTriggerSourceRTSI1, 15)              \
  V(IviDCPwrTriggerSourceRTSI2, 16)              \
  V(IviDCPwrTriggerSourceRTSI3, 17)              \
  V(IviDCPwrTriggerSourceRTSI4, 18)              \
  V(IviDCPwrTriggerSourceRTSI5, 19)              \
  V(IviDCPwrTriggerSourceRTSI6, 20)

// Each name is pasted onto ORTOLM_ENUM_ to find its value list, so an entry needs a macro of
// exactly that name. IIviDCPwrOutput takes all five types by value, so they have to be declared
// before that interface is.
#define ORTOLM_IVIDCPWR_ENUMS(E)         \
  E(IviDCPwrCurrentLimitBehaviorEnum)    \
  E(IviDCPwrRangeTypeEnum)               \
  E(IviDCPwrMeasurementTypeEnum)         \
  E(IviDCPwrOutputStateEnum)             \
  E(IviDCPwrTriggerSourceEnum)
