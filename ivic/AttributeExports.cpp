// The typed attribute functions and the per-attribute accessors. A typed
// function looks the id up, checks the type code (before the callback's
// presence), then whether the row can be read or written, and hands its
// arguments unchanged to the row's callback. The lookup needs no session: an
// unknown id, a wrong type or a missing callback is reported on any handle.
#include "ivic/AttributeTable.h"
#include "ivic/DriverCall.h"
#include "ivic/StatusCodes.h"

using namespace ortolm::ivic;

namespace {

// The row of `id` when it has type T and a callback (getter or setter);
// else the reported status.
template <AttributeType T>
ViStatus Lookup(ViSession vi, ViAttr id, bool get, AnyCallback& callback) {
  // The entry belongs to the static attribute table, so it is not freed here and outlives the
  // call.
  const AttributeEntry* entry = FindAttribute(id);
  if (entry == nullptr) return ReportAttributeError(vi, IVI_ERROR_INVALID_ATTRIBUTE);
  // The order decides which error a caller sees. IVI_ATTR_CHANNEL_COUNT is a ViInt32 row without a
  // setter: setting it as ViReal64 reports IVI_ERROR_TYPES_DO_NOT_MATCH, setting it as ViInt32
  // reports IVI_ERROR_ATTR_NOT_WRITABLE.
  if (entry->type != T) return ReportAttributeError(vi, IVI_ERROR_TYPES_DO_NOT_MATCH);
  callback = get ? entry->getter : entry->setter;
  if (callback == nullptr) return ReportAttributeError(vi, get ? IVI_ERROR_ATTR_NOT_READABLE : IVI_ERROR_ATTR_NOT_WRITABLE);
  return VI_SUCCESS;
}

// T and V have to be paired by hand in the exports below. The compiler accepts kInt32 with
// ViReal64, and the callback would then be called through the wrong signature.
template <AttributeType T, class V>
ViStatus TypedGet(ViSession vi, ViConstString channelName, ViAttr id, V* value) noexcept {
  return ExportBoundary(vi, [&]() -> ViStatus {
    AnyCallback callback = nullptr;
    if (const ViStatus status = Lookup<T>(vi, id, true, callback)) return status;
    // The table stores callbacks without their signature; a call is defined only after the cast
    // back to the type they were made with. A null value is not tested here, as DriverGet and
    // ChannelGet each have their own rule for it.
    return reinterpret_cast<AttributeGetter<V>>(callback)(vi, channelName, value);
  });
}

// Same path as TypedGet, but the value travels by value and the row's setter is wanted.
template <AttributeType T, class V>
ViStatus TypedSet(ViSession vi, ViConstString channelName, ViAttr id, V value) noexcept {
  return ExportBoundary(vi, [&]() -> ViStatus {
    AnyCallback callback = nullptr;
    if (const ViStatus status = Lookup<T>(vi, id, false, callback)) return status;
    return reinterpret_cast<AttributeSetter<V>>(callback)(vi, channelName, value);
  });
}

// The typed function of each accessor value type.
ViStatus TypedGetOf(ViSession vi, ViConstString ch, ViAttr id, ViInt32* v) { return ortolm_GetAttributeViInt32(vi, ch, id, v); }
// The overloads let the accessor macros choose the typed function from the type of value alone.
// ViInt64 has no get overload, so a ViInt64 get accessor would not compile; the table's ViInt64
// rows have no getter either.
ViStatus TypedGetOf(ViSession vi, ViConstString ch, ViAttr id, ViReal64* v) { return ortolm_GetAttributeViReal64(vi, ch, id, v); }
ViStatus TypedGetOf(ViSession vi, ViConstString ch, ViAttr id, ViBoolean* v) { return ortolm_GetAttributeViBoolean(vi, ch, id, v); }
ViStatus TypedSetOf(ViSession vi, ViConstString ch, ViAttr id, ViInt32 v) { return ortolm_SetAttributeViInt32(vi, ch, id, v); }
ViStatus TypedSetOf(ViSession vi, ViConstString ch, ViAttr id, ViInt64 v) { return ortolm_SetAttributeViInt64(vi, ch, id, v); }
ViStatus TypedSetOf(ViSession vi, ViConstString ch, ViAttr id, ViReal64 v) { return ortolm_SetAttributeViReal64(vi, ch, id, v); }
ViStatus TypedSetOf(ViSession vi, ViConstString ch, ViAttr id, ViBoolean v) { return ortolm_SetAttributeViBoolean(vi, ch, id, v); }

}  // namespace

extern "C" {

ViStatus ortolm_GetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId, ViInt32* value) {
  return TypedGet<AttributeType::kInt32>(vi, channelName, attributeId, value);
}
// The ViInt64 rows of the table are the two off-timer times, both write-only, so a matching id
// ends in IVI_ERROR_ATTR_NOT_READABLE.
ViStatus ortolm_GetAttributeViInt64(ViSession vi, ViConstString channelName, ViAttr attributeId, ViInt64* value) {
  return TypedGet<AttributeType::kInt64>(vi, channelName, attributeId, value);
}
ViStatus ortolm_GetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId, ViReal64* value) {
  return TypedGet<AttributeType::kReal64>(vi, channelName, attributeId, value);
}
ViStatus ortolm_GetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId, ViBoolean* value) {
  return TypedGet<AttributeType::kBoolean>(vi, channelName, attributeId, value);
}
// No row has the session type, so a known id is reported as a type mismatch, here and in the
// setter.
ViStatus ortolm_GetAttributeViSession(ViSession vi, ViConstString channelName, ViAttr attributeId, ViSession* value) {
  return TypedGet<AttributeType::kSession>(vi, channelName, attributeId, value);
}
// Written out because a string getter takes a buffer size as well, which TypedGet has no place
// for. The result may be more than a status: StringGet passes on what its copy helper returns.
ViStatus ortolm_GetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId, ViInt32 bufferSize,
                                     ViChar value[]) {
  return ExportBoundary(vi, [&]() -> ViStatus {
    AnyCallback callback = nullptr;
    if (const ViStatus status = Lookup<AttributeType::kString>(vi, attributeId, true, callback)) return status;
    return reinterpret_cast<StringAttributeGetter>(callback)(vi, channelName, bufferSize, value);
  });
}
ViStatus ortolm_SetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId, ViInt32 value) {
  return TypedSet<AttributeType::kInt32>(vi, channelName, attributeId, value);
}
ViStatus ortolm_SetAttributeViInt64(ViSession vi, ViConstString channelName, ViAttr attributeId, ViInt64 value) {
  return TypedSet<AttributeType::kInt64>(vi, channelName, attributeId, value);
}
ViStatus ortolm_SetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId, ViReal64 value) {
  return TypedSet<AttributeType::kReal64>(vi, channelName, attributeId, value);
}
ViStatus ortolm_SetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId, ViBoolean value) {
  return TypedSet<AttributeType::kBoolean>(vi, channelName, attributeId, value);
}
ViStatus ortolm_SetAttributeViSession(ViSession vi, ViConstString channelName, ViAttr attributeId, ViSession value) {
  return TypedSet<AttributeType::kSession>(vi, channelName, attributeId, value);
}
// The string rows are read-only, so even a matching id ends in IVI_ERROR_ATTR_NOT_WRITABLE.
ViStatus ortolm_SetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId, ViConstString value) {
  return TypedSet<AttributeType::kString>(vi, channelName, attributeId, value);
}

// A driver-level accessor passes VI_NULL as the channel name, which DriverGet and DriverPut
// ignore; a channel-level one forwards its own parameter.
#define ORTOLM_CHANNEL_OF_DRIVER VI_NULL
#define ORTOLM_CHANNEL_OF_CHANNEL channelName
// The parameter list comes from a macro chosen by level and must name its parameters vi and value,
// and channelName at channel level, because the body uses those names.
#define ORTOLM_DEFINE_GET(ctx, name, type, level, id)                                           \
  ViStatus name ORTOLM_ACCESSOR_GET_PARAMETERS_##level(type) {                                   \
    return TypedGetOf(vi, ORTOLM_CHANNEL_OF_##level, id, value);                                 \
  }
#define ORTOLM_DEFINE_SET(ctx, name, type, level, id)                                           \
  ViStatus name ORTOLM_ACCESSOR_SET_PARAMETERS_##level(type) {                                   \
    return TypedSetOf(vi, ORTOLM_CHANNEL_OF_##level, id, value);                                 \
  }
// Expands the accessor list into one function per entry; the ~ fills ctx, which neither macro
// uses. The list's type must agree with the table row: a mismatch still compiles and shows up at
// run time as IVI_ERROR_TYPES_DO_NOT_MATCH.
ORTOLM_C_ACCESSORS(ORTOLM_DEFINE_GET, ORTOLM_DEFINE_SET, ~)

}  // extern "C"
