// The 100 attribute rows and the six families of callbacks behind them.
//
// Each callback is one instance of a family template over the interface, the
// property's get or put, and the conversion between the attribute's C type
// and the property's COM type:
//   DriverGet / DriverPut    a property of the session's driver object;
//   ChannelGet / ChannelPut  a property of the channels the channel name
//                            selects (a get reads the first, a put writes each
//                            in turn and stops at the first status other than 0);
//   StringGet                a text property of the driver object;
//   PrefixGet                the literal driver prefix, no driver at all.
// A getter never writes the caller's variable when it fails; no callback
// leaves a reference behind.
#include "ivic/AttributeTable.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ivic/RepCapSelector.h"
#include "ivic/DriverCall.h"
#include "ivic/StatusCodes.h"
#include "ortolm/OrvaneTolm.h"
#include "platform/ivi/TextOut.h"

namespace ortolm::ivic {
namespace {

// How a property's COM value becomes the attribute's value and back.
enum class Conv { kBool, kLong, kShort, kByte, kReal, kInt64 };

// Left undefined, so a Conv without a specialisation fails to compile. Each specialisation ties
// the C type in the callback's signature (Vi) to the type code in the row (kType). The exports
// check the code and then cast to the signature, so the two must not drift apart.
template <Conv C>
struct ConvTraits;
template <>
struct ConvTraits<Conv::kBool> {
  using Vi = ViBoolean;
  static constexpr AttributeType kType = AttributeType::kBoolean;
};
template <>
struct ConvTraits<Conv::kLong> {
  using Vi = ViInt32;
  static constexpr AttributeType kType = AttributeType::kInt32;
};
// Registers of 16 and 8 bits are ViInt32 to the caller; the narrower width matters just in ToVi
// and ToCom.
template <>
struct ConvTraits<Conv::kShort> : ConvTraits<Conv::kLong> {};
template <>
struct ConvTraits<Conv::kByte> : ConvTraits<Conv::kLong> {};
template <>
struct ConvTraits<Conv::kReal> {
  using Vi = ViReal64;
  static constexpr AttributeType kType = AttributeType::kReal64;
};
template <>
struct ConvTraits<Conv::kInt64> {
  using Vi = ViInt64;
  static constexpr AttributeType kType = AttributeType::kInt64;
};
template <Conv C>
using ViOf = typename ConvTraits<C>::Vi;

// The parameter type of a property accessor.
template <class M>
struct PropertyArg;
// Takes the parameter type out of a member function pointer: for HRESULT (I::*)(double*) it is
// double*. Accessors with another number of parameters match nothing and fail to compile.
template <class I, class A>
struct PropertyArg<HRESULT (I::*)(A)> {
  using type = A;
};
// Since C++17 noexcept is part of the function type, so accessors declared with it need a match of
// their own.
template <class I, class A>
struct PropertyArg<HRESULT (I::*)(A) noexcept> {
  using type = A;
};
// A getter takes a pointer to its result; without the pointer this is the type of the local
// variable that the getter fills.
template <auto Get>
using GetValueType = std::remove_pointer_t<typename PropertyArg<decltype(Get)>::type>;
// A setter takes the value itself, so its parameter type is used as it is.
template <auto Put>
using PutValueType = typename PropertyArg<decltype(Put)>::type;

// Short and byte values pass through a fixed width first, so the result doesn't depend on the
// property's integer type. The 16-bit pattern 0x8000 becomes -32768, while the byte 0xFF becomes
// 255 and not -1.
template <Conv C, class P>
ViOf<C> ToVi(P value) noexcept {
  // Tests the value where a cast would go wrong: VARIANT_TRUE is -1, but VI_TRUE is 1.
  if constexpr (C == Conv::kBool) return value != 0 ? VI_TRUE : VI_FALSE;
  else if constexpr (C == Conv::kLong) return static_cast<ViInt32>(value);
  else if constexpr (C == Conv::kShort) return static_cast<ViInt32>(static_cast<int16_t>(value));
  else if constexpr (C == Conv::kByte) return static_cast<ViInt32>(static_cast<uint8_t>(value));
  else return value;
}

// The COM value of an attribute value; a register value that its register
// cannot hold is refused (recorded, nothing sent), never cut to fit.
template <Conv C, class P>
ViStatus ToCom(ViSession vi, ViOf<C> value, P& out) noexcept {
  if constexpr (C == Conv::kBool) {
    // A nonzero value of whatever size counts as true and is sent as VARIANT_TRUE, which is -1 and
    // not 1.
    out = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  } else if constexpr (C == Conv::kLong) {
    // The cast also serves properties whose type is an enumeration. The value's range is not
    // checked at this point.
    out = static_cast<P>(value);
  } else if constexpr (C == Conv::kShort) {
    // Takes both the signed and the unsigned reading of 16 bits, so a full mask may be given as
    // 65535 or as -1. The values -32769 and 65536 are the first ones refused.
    if (value < -32768 || value > 65535) {
      const std::string text = "The value " + std::to_string(value) + " does not fit the 16-bit register.";
      return SetErrorWithMessage(vi, IVI_ERROR_INVALID_VALUE, text.c_str());
    }
    // Reduces both readings to one bit pattern: 65535 becomes 0xFFFF and then -1, and -1 ends up
    // the same. ToVi sign-extends, so a register that holds this mask reads back as -1, not as
    // 65535.
    out = static_cast<P>(static_cast<int16_t>(static_cast<uint16_t>(value)));
  } else if constexpr (C == Conv::kByte) {
    // Bytes are unsigned only, unlike the 16-bit case: -1 is refused and not taken for 255.
    if (value < 0 || value > 255) {
      const std::string text = "The value " + std::to_string(value) + " does not fit the 8-bit register.";
      return SetErrorWithMessage(vi, IVI_ERROR_INVALID_VALUE, text.c_str());
    }
    out = static_cast<P>(value);
  } else {
    // Reals and 64-bit integers go through as they are, with no range check.
    out = value;
  }
  // Only this path has written out; after a refusal the callers return without using it.
  return VI_SUCCESS;
}

// Shared by DriverGet and ChannelGet. StringGet does not use it and leaves the buffer arguments to
// its copy helper.
ViStatus NullValue(ViSession vi) noexcept {
  return SetErrorWithMessage(vi, IVI_ERROR_NULL_POINTER, "Parameter AttributeValue is VI_NULL.");
}

// Interface I of a driver object made for this call alone, for the identity
// rows read on session handle 0: never initialised, gone when `itf` is.
template <class I>
ViStatus TemporaryDriverInterface(CComPtr<I>& itf) noexcept {
  // This reference ends with the function. The one that QueryInterface places in itf keeps the
  // object alive for the caller.
  CComPtr<IUnknown> driver;
  // COM has to be ready before CoCreateInstance, and the || skips the creation when initialisation
  // fails. Either failure gives a plain VI_ERROR without a recorded message.
  if (FAILED(EnsureComInitialized()) ||
      FAILED(CoCreateInstance(CLSID_OrvaneTolm, nullptr, CLSCTX_ALL, IidOf<IUnknown>(),
                              reinterpret_cast<void**>(&driver.p))))
    return VI_ERROR;
  // There is no session behind this object, so the HRESULT is translated for VI_NULL.
  return HResultToViStatus(VI_NULL, driver.QueryInterface(&itf.p));
}

// kSessionZero is set by IDENTITY_R and STRING_R0 alone. For the other rows handle 0 takes the
// ordinary path through GetDriverInterface, and a nonzero handle does so for each row.
template <class I, bool kSessionZero>
ViStatus DriverInterface(ViSession vi, CComPtr<I>& itf) noexcept {
  if (kSessionZero && vi == VI_NULL) return TemporaryDriverInterface(itf);
  return GetDriverInterface(vi, itf);
}

// kNullReachesDriver: the value pointer is looked at only after a successful
// get (a null one then gives VI_ERROR, nothing recorded).
template <class I, auto Get, Conv C, bool kSessionZero = false, bool kNullReachesDriver = false>
ViStatus DriverGet(ViSession vi, ViConstString, ViOf<C>* value) noexcept {
  // With the default flags a null pointer is refused before a driver object is looked up, so it is
  // reported even on a bad handle. The unnamed parameter is the channel name, which a driver-level
  // row ignores.
  if (!kNullReachesDriver && value == nullptr) return NullValue(vi);
  return ExportBoundary(vi, [&]() -> ViStatus {
    CComPtr<I> itf;
    ViStatus status = DriverInterface<I, kSessionZero>(vi, itf);
    if (status != VI_SUCCESS) return status;
    // The property's COM type can differ from the caller's type, so the getter fills this local
    // and ToVi converts it. The braces give it a defined value even if the getter stores nothing.
    GetValueType<Get> local{};
    const HRESULT hr = (itf.p->*Get)(&local);
    status = HResultToViStatus(vi, hr);
    // Tests the HRESULT and not the status: a success code that maps to a nonzero status still
    // brings a value, which is stored below and returned along with that status.
    if (FAILED(hr)) return status;
    // Reached with a null pointer only when kNullReachesDriver is set, as for
    // IVI_ATTR_QUERY_INSTRUMENT_STATUS. A nonzero status from the get takes precedence over
    // VI_ERROR.
    if (value == nullptr) return status != VI_SUCCESS ? status : VI_ERROR;
    *value = ToVi<C>(local);
    return status;
  });
}

template <class I, auto Put, Conv C>
ViStatus DriverPut(ViSession vi, ViConstString, ViOf<C> value) noexcept {
  PutValueType<Put> local{};
  // The conversion comes before the driver is looked up, so a register value out of range is
  // reported even when the handle is bad.
  if (const ViStatus status = ToCom<C>(vi, value, local)) return status;
  // The lambda borrows local by reference, so it has to run before DriverPut returns.
  return CallDriver<I>(vi, [&](I* itf) { return (itf->*Put)(local); });
}

// The channel counterpart of DriverGet. It has no session-zero form, and a null pointer is refused
// up front in each case.
template <class I, auto Get, Conv C>
ViStatus ChannelGet(ViSession vi, ViConstString channelName, ViOf<C>* value) noexcept {
  if (value == nullptr) return NullValue(vi);
  return ExportBoundary(vi, [&]() -> ViStatus {
    // The vector's CComPtrs release the channel interfaces when the lambda ends, whichever return
    // is taken.
    std::vector<CComPtr<I>> items;
    ViStatus status = ResolveChannelItems<I>(vi, channelName, false, items);
    if (status != VI_SUCCESS) return status;
    // front() on an empty vector is undefined, so a selection that resolves to nothing has to be
    // caught before the read.
    if (items.empty()) return RecordNoChannelSelected(vi);
    GetValueType<Get> local{};
    const HRESULT hr = (items.front().p->*Get)(&local);
    status = HResultToViStatus(vi, hr);
    // As in DriverGet, a success code with a nonzero status still delivers its value.
    if (!FAILED(hr)) *value = ToVi<C>(local);
    return status;
  });
}

template <class I, auto Put, Conv C>
ViStatus ChannelPut(ViSession vi, ViConstString channelName, ViOf<C> value) noexcept {
  PutValueType<Put> local{};
  // Converted once, before the channels are resolved: an unfit value is reported ahead of a bad
  // channel name, and the channels receive the same COM value.
  if (const ViStatus status = ToCom<C>(vi, value, local)) return status;
  return ExportBoundary(vi, [&]() -> ViStatus {
    std::vector<CComPtr<I>> items;
    ViStatus status = ResolveChannelItems<I>(vi, channelName, true, items);
    // There is no rollback. If the second of three channels fails, the first keeps the new value
    // and the third is not touched. An empty selection runs no pass and leaves the status of the
    // lookup.
    for (std::size_t i = 0; status == VI_SUCCESS && i < items.size(); ++i)
      status = HResultToViStatus(vi, (items[i].p->*Put)(local));
    return status;
  });
}

template <class I, auto Get, bool kSessionZero = false>
ViStatus StringGet(ViSession vi, ViConstString, ViInt32 bufferSize, ViChar value[]) noexcept {
  return ExportBoundary(vi, [&]() -> ViStatus {
    CComPtr<I> itf;
    ViStatus status = DriverInterface<I, kSessionZero>(vi, itf);
    if (status != VI_SUCCESS) return status;
    // Owns the string that the getter allocates and frees it on each return. It must be empty when
    // its address is passed, or the earlier string would be lost.
    CComBSTR text;
    const HRESULT hr = (itf.p->*Get)(&text.m_str);
    status = HResultToViStatus(vi, hr);
    if (FAILED(hr)) return status;
    const ViInt32 copied = CopyBstrToBuffer(text, value, bufferSize);
    // On plain success the copy helper's number becomes the function's result, so a caller can't
    // treat a nonzero result as a failure without looking at its sign. A nonzero status from the
    // get takes precedence over that number, though the text has been copied by then.
    return status == VI_SUCCESS ? copied : status;
  });
}

// Ignores its session, so it gives the same answer on whatever handle the caller passes. No COM
// call is made here.
ViStatus PrefixGet(ViSession, ViConstString, ViInt32 bufferSize, ViChar value[]) noexcept {
  return CopyTextToBuffer("ortolm", value, bufferSize);
}

// Drops the signature so that getters and setters of different types fit one field. The exports
// must cast back to the exact type before they call; the row's type code tells them which type
// that is.
template <class F>
AnyCallback Cb(F* f) {
  return reinterpret_cast<AnyCallback>(f);
}

constexpr AttributeType kString = AttributeType::kString;
constexpr AttributeLevel kDriver = AttributeLevel::kDriver;
constexpr AttributeLevel kChannel = AttributeLevel::kChannel;

// One row per attribute: the family of each callback follows from the row's
// level and access, the conversion from the property's COM type.
#define NAMED_ROW(id, name, type, level, get, put) AttributeEntry{id, name, type, level, get, put}
// Each row macro applies # to its own id parameter. An operand of # is not expanded, so the text
// stays the attribute's name. If the id were handed on and turned into text inside NAMED_ROW, an
// id that is itself a macro would arrive as its value and the name would be lost.
#define ROW(id, type, level, get, put) NAMED_ROW(id, #id, type, level, get, put)
// One property name yields both callbacks, and C yields the type code. DRIVER_RW(IVI_ATTR_CACHE,
// Op, Cache, kBool) makes a kBoolean row on Op::get_Cache and Op::put_Cache.
#define DRIVER_RW(id, I, Prop, C)                                  \
  NAMED_ROW(id, #id, ConvTraits<Conv::C>::kType, kDriver,          \
            Cb(&DriverGet<I, &I::get_##Prop, Conv::C>), Cb(&DriverPut<I, &I::put_##Prop, Conv::C>))
// The null setter is what Lookup turns into IVI_ERROR_ATTR_NOT_WRITABLE.
#define DRIVER_R(id, I, Prop, C) \
  NAMED_ROW(id, #id, ConvTraits<Conv::C>::kType, kDriver, Cb(&DriverGet<I, &I::get_##Prop, Conv::C>), nullptr)
// The final true is kSessionZero, so these version numbers can be read without an open session.
#define IDENTITY_R(id, Prop)                                                                                   \
  NAMED_ROW(id, #id, AttributeType::kInt32, kDriver,                                                         \
            Cb(&DriverGet<IIviDriverIdentity, &IIviDriverIdentity::get_##Prop, Conv::kLong, true>), nullptr)
#define CHANNEL_RW(id, I, Prop, C)                                 \
  NAMED_ROW(id, #id, ConvTraits<Conv::C>::kType, kChannel,         \
            Cb(&ChannelGet<I, &I::get_##Prop, Conv::C>), Cb(&ChannelPut<I, &I::put_##Prop, Conv::C>))
#define CHANNEL_R(id, I, Prop, C) \
  NAMED_ROW(id, #id, ConvTraits<Conv::C>::kType, kChannel, Cb(&ChannelGet<I, &I::get_##Prop, Conv::C>), nullptr)
// The null getter makes the row write-only: Lookup answers a read with
// IVI_ERROR_ATTR_NOT_READABLE.
#define CHANNEL_W(id, I, Prop, C) \
  NAMED_ROW(id, #id, ConvTraits<Conv::C>::kType, kChannel, nullptr, Cb(&ChannelPut<I, &I::put_##Prop, Conv::C>))
#define STRING_R(id, I, Prop) NAMED_ROW(id, #id, kString, kDriver, Cb(&StringGet<I, &I::get_##Prop>), nullptr)
// Adds kSessionZero to STRING_R. Which of the two a row uses is decided per attribute, not per
// interface: the instrument's model, manufacturer and firmware revision come from Id like the
// driver's vendor, but they need a session.
#define STRING_R0(id, I, Prop) NAMED_ROW(id, #id, kString, kDriver, Cb(&StringGet<I, &I::get_##Prop, true>), nullptr)

using Op = IIviDriverOperation;
using Id = IIviDriverIdentity;
using Sys = IOrvaneTolmSystem;
using Ext = IOrvaneTolmSystemExternal;
using Mem = IOrvaneTolmMemory;
using MemF = IOrvaneTolmMemoryFunction;
using Trg = IOrvaneTolmTrigger;
using Oper = IOrvaneTolmStatusOperation;
using Ques = IOrvaneTolmStatusQuestionable;
using Stb = IOrvaneTolmStatusStatusByte;
using Sev = IOrvaneTolmStatusStandardEvent;
using Ch = IOrvaneTolmOutputChannel;
using Fn = IOrvaneTolmOutputChannelFunction;
using Prot = IOrvaneTolmOutputChannelProtection;
using Lim = IOrvaneTolmOutputChannelLimit;
using Off = IOrvaneTolmOutputChannelOffTimer;
using Out = IIviDCPwrOutput;

// The order of the rows is free, since Table sorts them. IVI_ATTR_QUERY_INSTRUMENT_STATUS is
// spelled out with ROW because DRIVER_RW has no way to pass kNullReachesDriver. Similar names do
// not mean the same path: ORTOLM_ATTR_VOLTAGE_LEVEL goes to the driver's own channel interface,
// IVIDCPWR_ATTR_VOLTAGE_LEVEL to IIviDCPwrOutput.
std::vector<AttributeEntry> BuildRows() {
  // The conversion in a row has to suit the property. With kLong in place of kShort, a 16-bit
  // register would lose the range check in ToCom.
  return {
      DRIVER_RW(IVI_ATTR_RANGE_CHECK, Op, RangeCheck, kBool),
      ROW(IVI_ATTR_QUERY_INSTRUMENT_STATUS, AttributeType::kBoolean, kDriver,
          Cb(&DriverGet<Op, &Op::get_QueryInstrumentStatus, Conv::kBool, false, true>),
          Cb(&DriverPut<Op, &Op::put_QueryInstrumentStatus, Conv::kBool>)),
      DRIVER_RW(IVI_ATTR_CACHE, Op, Cache, kBool),
      DRIVER_RW(IVI_ATTR_SIMULATE, Op, Simulate, kBool),
      DRIVER_RW(IVI_ATTR_RECORD_COERCIONS, Op, RecordCoercions, kBool),
      STRING_R(IVI_ATTR_DRIVER_SETUP, Op, DriverSetup),
      DRIVER_RW(IVI_ATTR_INTERCHANGE_CHECK, Op, InterchangeCheck, kBool),
      DRIVER_R(IVI_ATTR_CHANNEL_COUNT, IIviDCPwrOutputs, Count, kLong),
      ROW(IVI_ATTR_SPECIFIC_DRIVER_PREFIX, kString, AttributeLevel::kNone, Cb(&PrefixGet), nullptr),
      STRING_R(IVI_ATTR_IO_RESOURCE_DESCRIPTOR, Op, IoResourceDescriptor),
      STRING_R(IVI_ATTR_LOGICAL_NAME, Op, LogicalName),
      STRING_R0(IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS, Id, SupportedInstrumentModels),
      STRING_R0(IVI_ATTR_GROUP_CAPABILITIES, Id, GroupCapabilities),
      STRING_R(IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, Id, InstrumentFirmwareRevision),
      STRING_R(IVI_ATTR_INSTRUMENT_MANUFACTURER, Id, InstrumentManufacturer),
      STRING_R(IVI_ATTR_INSTRUMENT_MODEL, Id, InstrumentModel),
      STRING_R0(IVI_ATTR_SPECIFIC_DRIVER_VENDOR, Id, Vendor),
      STRING_R0(IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION, Id, Description),
      IDENTITY_R(IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, SpecificationMajorVersion),
      IDENTITY_R(IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, SpecificationMinorVersion),
      STRING_R0(IVI_ATTR_SPECIFIC_DRIVER_REVISION, Id, Revision),

      DRIVER_RW(ORTOLM_ATTR_IO_TIMEOUT, Sys, IOTimeout, kLong),
      CHANNEL_RW(ORTOLM_ATTR_CURRENT_LEVEL, Ch, CurrentLevel, kReal),
      CHANNEL_RW(ORTOLM_ATTR_VOLTAGE_LEVEL, Ch, VoltageLevel, kReal),
      CHANNEL_RW(ORTOLM_ATTR_ENABLED, Ch, Enabled, kBool),
      CHANNEL_RW(ORTOLM_ATTR_WATCHDOG_TIME, Prot, WatchdogTime, kReal),
      CHANNEL_RW(ORTOLM_ATTR_OCP, Prot, OCP, kReal),
      CHANNEL_RW(ORTOLM_ATTR_OCP_DELAY, Prot, OCPDelay, kReal),
      CHANNEL_RW(ORTOLM_ATTR_OVP, Prot, OVP, kReal),
      DRIVER_RW(ORTOLM_ATTR_RLSTATE, Sys, Rlstate, kLong),
      DRIVER_RW(ORTOLM_ATTR_KLOCK_MODE, Sys, KlockMode, kLong),
      DRIVER_RW(ORTOLM_ATTR_KLOCK, Sys, Klock, kBool),
      DRIVER_RW(ORTOLM_ATTR_CC_CONTROL, Ext, CCControl, kLong),
      DRIVER_RW(ORTOLM_ATTR_CV_CONTROL, Ext, CVControl, kLong),
      DRIVER_RW(ORTOLM_ATTR_OUTPUT_CONTROL_ENABLED, Ext, OutputControlEnabled, kBool),
      DRIVER_RW(ORTOLM_ATTR_OUTPUT_CONTROL_ADVANCE, Ext, OutputControlAdvance, kLong),
      DRIVER_RW(ORTOLM_ATTR_OUTPUT_CONTROL_LOGIC, Ext, OutputControlLogic, kLong),
      DRIVER_RW(ORTOLM_ATTR_CC_STATUS_POLARITY, Ext, CCStatusPolarity, kLong),
      DRIVER_RW(ORTOLM_ATTR_CV_STATUS_POLARITY, Ext, CVStatusPolarity, kLong),
      DRIVER_RW(ORTOLM_ATTR_OUTPUT_STATUS_POLARITY, Ext, OutputStatusPolarity, kLong),
      DRIVER_RW(ORTOLM_ATTR_PROTECTION_STATUS_POLARITY, Ext, ProtectionStatusPolarity, kLong),
      CHANNEL_RW(ORTOLM_ATTR_ON_DELAY, Fn, OnDelay, kReal),
      CHANNEL_RW(ORTOLM_ATTR_OFF_DELAY, Fn, OffDelay, kReal),
      CHANNEL_RW(ORTOLM_ATTR_CURRENT_SOFT_STOP, Fn, CurrentSoftStop, kReal),
      CHANNEL_RW(ORTOLM_ATTR_CURRENT_SOFT_START, Fn, CurrentSoftStart, kReal),
      CHANNEL_RW(ORTOLM_ATTR_VOLTAGE_SOFT_STOP, Fn, VoltageSoftStop, kReal),
      CHANNEL_RW(ORTOLM_ATTR_VOLTAGE_SOFT_START, Fn, VoltageSoftStart, kReal),
      CHANNEL_RW(ORTOLM_ATTR_STARTUP_PRIORITY, Fn, StartupPriority, kLong),
      CHANNEL_RW(ORTOLM_ATTR_BLEEDER, Fn, Bleeder, kBool),
      CHANNEL_RW(ORTOLM_ATTR_CURRENT_LIMIT_AUTO, Lim, CurrentLimitAuto, kBool),
      CHANNEL_RW(ORTOLM_ATTR_VOLTAGE_LIMIT_AUTO, Lim, VoltageLimitAuto, kBool),
      CHANNEL_RW(ORTOLM_ATTR_POWER_LIMIT, Lim, PowerLimit, kReal),
      DRIVER_RW(ORTOLM_ATTR_MEMORY_ENABLED, Mem, MemoryEnabled, kBool),
      DRIVER_RW(ORTOLM_ATTR_TRIGGER_SOURCE, Trg, TriggerSource, kLong),
      CHANNEL_RW(ORTOLM_ATTR_TRIGGERED_CURRENT_LEVEL, Ch, TriggeredCurrentLevel, kReal),
      CHANNEL_RW(ORTOLM_ATTR_TRIGGERED_VOLTAGE_LEVEL, Ch, TriggeredVoltageLevel, kReal),
      DRIVER_R(ORTOLM_ATTR_OPERATION_CONDITION_REGISTER, Oper, ConditionRegister, kShort),
      DRIVER_R(ORTOLM_ATTR_OPERATION_EVENT_REGISTER, Oper, EventRegister, kShort),
      DRIVER_RW(ORTOLM_ATTR_OPERATION_ENABLE_REGISTER, Oper, EnableRegister, kShort),
      DRIVER_R(ORTOLM_ATTR_CONDITION_REGISTER, Ques, ConditionRegister, kShort),
      DRIVER_RW(ORTOLM_ATTR_QUESTIONABLE_ENABLE_REGISTER, Ques, EnableRegister, kShort),
      DRIVER_R(ORTOLM_ATTR_QUESTIONABLE_EVENT_REGISTER, Ques, EventRegister, kShort),
      DRIVER_RW(ORTOLM_ATTR_OPERATION_NEGATIVE_TRANSITION, Oper, NegativeTransition, kShort),
      DRIVER_RW(ORTOLM_ATTR_OPERATION_POSITIVE_TRANSITION, Oper, PositiveTransition, kShort),
      DRIVER_RW(ORTOLM_ATTR_QUESTIONABLE_NEGATIVE_TRANSITION, Ques, NegativeTransition, kShort),
      DRIVER_RW(ORTOLM_ATTR_QUESTIONABLE_POSITIVE_TRANSITION, Ques, PositiveTransition, kShort),
      CHANNEL_RW(ORTOLM_ATTR_PON_STATE, Ch, PonState, kLong),
      CHANNEL_RW(ORTOLM_ATTR_OFF_TIMER_ENABLED, Off, OffTimerEnabled, kBool),
      CHANNEL_W(ORTOLM_ATTR_OFF_TIMER_TIME, Off, OffTimerTime, kInt64),
      CHANNEL_W(ORTOLM_ATTR_OFF_TIMER_CVCC_TIME, Off, OffTimerCvccTime, kInt64),
      CHANNEL_R(ORTOLM_ATTR_QUERY_OFF_TIMER_TIME, Off, QueryOffTimerTime, kReal),
      CHANNEL_R(ORTOLM_ATTR_QUERY_OFF_TIMER_CVCC_TIME, Off, QueryOffTimerCvccTime, kReal),
      CHANNEL_RW(ORTOLM_ATTR_OFF_TIMER_CVCC, Off, OffTimerCvcc, kLong),
      CHANNEL_RW(ORTOLM_ATTR_OFF_TIMER_INVALID, Off, OffTimerInvalid, kReal),
      CHANNEL_R(ORTOLM_ATTR_QUERY_OFF_TIMER_REMANING, Off, QueryOffTimerRemaning, kReal),
      CHANNEL_RW(ORTOLM_ATTR_OFF_TIMER_CC_OVER, Off, OffTimerCcOver, kReal),
      CHANNEL_RW(ORTOLM_ATTR_OFF_TIMER_CC_UNDER, Off, OffTimerCcUnder, kReal),
      CHANNEL_RW(ORTOLM_ATTR_OFF_TIMER_CV_OVER, Off, OffTimerCvOver, kReal),
      CHANNEL_RW(ORTOLM_ATTR_OFF_TIMER_CV_UNDER, Off, OffTimerCvUnder, kReal),
      DRIVER_RW(ORTOLM_ATTR_MEMORY_SEQUENCE_ENABLED, MemF, MemorySequenceEnabled, kBool),
      DRIVER_RW(ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEA_ENABLED, MemF, MemorySequenceTimeaEnabled, kBool),
      DRIVER_RW(ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEB_ENABLED, MemF, MemorySequenceTimebEnabled, kBool),
      DRIVER_RW(ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEC_ENABLED, MemF, MemorySequenceTimecEnabled, kBool),
      DRIVER_RW(ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEA, MemF, MemorySequenceTimea, kReal),
      DRIVER_RW(ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEB, MemF, MemorySequenceTimeb, kReal),
      DRIVER_RW(ORTOLM_ATTR_MEMORY_SEQUENCE_TIMEC, MemF, MemorySequenceTimec, kReal),
      DRIVER_RW(ORTOLM_ATTR_MEMORY_SEQUENCE_LOOP, MemF, MemorySequenceLoop, kReal),
      DRIVER_R(ORTOLM_ATTR_STATUSBYTE_CONDITION, Stb, Condition, kByte),
      DRIVER_RW(ORTOLM_ATTR_STATUSBYTE_ENABLE, Stb, Enable, kByte),
      DRIVER_RW(ORTOLM_ATTR_STANDARDEVENT_ENABLE, Sev, Enable, kByte),
      DRIVER_R(ORTOLM_ATTR_STANDARDEVENT_EVENT, Sev, Event, kByte),

      CHANNEL_RW(IVIDCPWR_ATTR_VOLTAGE_LEVEL, Out, VoltageLevel, kReal),
      CHANNEL_RW(IVIDCPWR_ATTR_OVP_ENABLED, Out, OVPEnabled, kBool),
      CHANNEL_RW(IVIDCPWR_ATTR_OVP_LIMIT, Out, OVPLimit, kReal),
      CHANNEL_RW(IVIDCPWR_ATTR_CURRENT_LIMIT_BEHAVIOR, Out, CurrentLimitBehavior, kLong),
      CHANNEL_RW(IVIDCPWR_ATTR_CURRENT_LIMIT, Out, CurrentLimit, kReal),
      CHANNEL_RW(IVIDCPWR_ATTR_OUTPUT_ENABLED, Out, Enabled, kBool),
      CHANNEL_RW(IVIDCPWR_ATTR_TRIGGER_SOURCE, Out, TriggerSource, kLong),
      CHANNEL_RW(IVIDCPWR_ATTR_TRIGGERED_CURRENT_LIMIT, Out, TriggeredCurrentLimit, kReal),
      CHANNEL_RW(IVIDCPWR_ATTR_TRIGGERED_VOLTAGE_LEVEL, Out, TriggeredVoltageLevel, kReal),
  };
}

// byId points into the storage of rows. Once it is filled, rows must not grow, be sorted again or
// be copied along with the map, or the pointers would no longer refer to this table's entries.
struct Table {
  std::vector<AttributeEntry> rows;
  std::unordered_map<ViAttr, const AttributeEntry*> byId;

  Table() : rows(BuildRows()) {
    // Sorting comes before the addresses are taken, because it moves entries between slots. It
    // also gives callers of AttributeRows an ascending order by id.
    std::sort(rows.begin(), rows.end(), [](const AttributeEntry& a, const AttributeEntry& b) { return a.id < b.id; });
    byId.reserve(rows.size());
    // Ids have to be unique: a repeated one would leave both rows in the vector and in the count,
    // while the map would keep just the row visited last.
    for (const AttributeEntry& row : rows) byId[row.id] = &row;
  }
};

// Built by the first caller; concurrent first callers wait for it.
const Table& TheTable() {
  // Constructed in place and never copied, which the pointers inside depend on. If construction
  // throws, the static stays uninitialised and the next call tries again.
  static const Table table;
  return table;
}

}  // namespace

// Returns null for an unknown id and records nothing; the caller chooses the error. A found entry
// stays valid as long as the static table.
const AttributeEntry* FindAttribute(ViAttr id) {
  const Table& table = TheTable();
  const auto it = table.byId.find(id);
  return it == table.byId.end() ? nullptr : it->second;
}

std::size_t AttributeCount() { return TheTable().rows.size(); }

// Lends the sorted rows as a contiguous array of count entries, owned by the table and not to be
// freed.
const AttributeEntry* AttributeRows(std::size_t& count) {
  const Table& table = TheTable();
  count = table.rows.size();
  return table.rows.data();
}

ViStatus ReportAttributeError(ViSession vi, ViStatus status) noexcept {
  const std::string_view text = LookupStatusMessage(status);
  try {
    // A string_view need not end in a null character, so the text is copied into a string to get a
    // proper C string.
    return SetErrorWithMessage(vi, status, std::string(text).c_str());
  } catch (...) {
    // The copy can run out of memory, and an exception leaving a noexcept function would end the
    // process. The status is then reported without its text.
    return SetErrorWithMessage(vi, status, nullptr);
  }
}

}  // namespace ortolm::ivic
