// What never changes between the calls of one member: the Name and Interface
// attributes of its "Method" record and, per parameter, the Name and
// Direction attributes of its "Parameter" record and how the argument is read
// (its VARIANT type, by value or through the caller's pointer). CTraceMember
// holds that text for one member of the frame: built from the member's names
// and C++ argument types the first time a call of it is traced (in any
// driver, on any thread), then kept for the life of the process, so that a
// traced call copies it as it is instead of escaping it anew.
//
//   static constinit CTraceMember member(info.interfaceName, info.memberName,
//                                        CTraceSignature{info.Params(), info.int16Params},
//                                        kTraceArgTypes<A...>);
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

enum TraceParameterDirection : int32_t {
  TraceParameterIn = 0,     // written at entry, "In"
  TraceParameterOut = 1,    // written at exit, "Out"
  TraceParameterInOut = 2,  // written at both, "InOut"
};

// The most parameters a record lists; later ones are left out.
inline constexpr size_t kTraceMaxParameters = 25;

// What the frame knows of a member's parameters besides their C++ types.
struct CTraceSignature {
  std::span<const std::string_view> Names;  // trace names, in parameter order
  uint32_t Int16Params = 0;                 // bit k: parameter k (SHORT / SHORT*) is a 16-bit integer
};

// Int16Params from the declared parameter types of a member, as written in
// the member lists: "SHORT" / "SHORT*" (the status registers) are 16-bit
// integers; "VARIANT_BOOL", the other int16 type, is not.
constexpr uint32_t Int16ParamMask(std::span<const std::string_view> typeNames) {
  uint32_t mask = 0;
  for (size_t k = 0; k < typeNames.size() && k < 32; ++k) {
    std::string_view type = typeNames[k];
    while (!type.empty() && (type.back() == '*' || type.back() == ' ')) type.remove_suffix(1);
    if (type == "SHORT" || type == "short") mask |= uint32_t{1} << k;
  }
  return mask;
}

// How the record of an argument reads it, from the argument's C++ type alone.
struct CTraceArgType {
  VARTYPE Vt = VT_EMPTY;  // VT_BYREF: read at exit through the caller's pointer; VT_ARRAY: an array
  bool Short = false;     // SHORT / SHORT*: VT_I2 when flagged in Int16Params, else VT_BOOL
  bool ArrayRef = false;  // SAFEARRAY**: the Out array when named "val", else the In array *arg
};

// "Int16", "Double", ... for a VARIANT type (VT_BYREF and VT_ARRAY ignored);
// "(unknown)" for VT_EMPTY, VT_NULL and types without a name.
std::string_view TraceTypeName(VARTYPE vt) noexcept;

// The constant text of one parameter's record. A value's attributes are Head,
// the value's text, Tail; an array's are Head and those of the array.
struct CTraceParameterText {
  std::string Head;  // ` Name="..." Direction="..."`, escaped, and for a value ` Value="`
  std::string Tail;  // for a value `" DataType="..."`
  TraceParameterDirection Direction = TraceParameterIn;
  VARTYPE Vt = VT_EMPTY;  // how the argument is read (ArgView)
  bool IsArray = false;   // written as an array: NumDims, DimSizes, DataType, elements

  static CTraceParameterText Make(std::string_view name, TraceParameterDirection direction, VARTYPE vt, bool isArray);
};

// The constant text of one member's records.
struct CTraceMemberText {
  std::string MethodAttributes;  // ` Name="..." Interface="..."`, escaped
  std::vector<CTraceParameterText> Parameters;

  static std::string MakeMethodAttributes(std::string_view interfaceName, std::string_view methodName);
  // The text of a member with arguments of `types` (at most kTraceMaxParameters are kept).
  static CTraceMemberText Of(std::string_view interfaceName, std::string_view methodName, CTraceSignature signature,
                             std::span<const CTraceArgType> types);
};

// One member's text, built once. Constant-initialized (no guard, nothing to
// destroy at exit); the text it builds is never freed.
class CTraceMember {
 public:
  constexpr CTraceMember(std::string_view interfaceName, std::string_view methodName, CTraceSignature signature,
                         std::span<const CTraceArgType> types) noexcept
      : m_interfaceName(interfaceName), m_methodName(methodName), m_signature(signature), m_types(types) {}
  CTraceMember(const CTraceMember&) = delete;
  CTraceMember& operator=(const CTraceMember&) = delete;

  // Builds the text at the first call (std::bad_alloc leaves it to the next one).
  const CTraceMemberText& Text() const {
    if (const CTraceMemberText* text = m_text.load(std::memory_order_acquire)) [[likely]]
      return *text;
    return Build();
  }

 private:
  const CTraceMemberText& Build() const;

  std::string_view m_interfaceName;
  std::string_view m_methodName;
  CTraceSignature m_signature;
  std::span<const CTraceArgType> m_types;
  mutable std::mutex m_building;
  mutable std::atomic<const CTraceMemberText*> m_text{nullptr};
};

namespace ortolm::trace {

template <class T>
inline constexpr bool kIsInterfaceOut =
    std::is_pointer_v<T> && std::is_pointer_v<std::remove_pointer_t<T>> &&
    std::is_class_v<std::remove_pointer_t<std::remove_pointer_t<T>>> &&
    !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<std::remove_pointer_t<T>>>, SAFEARRAY>;

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <class T>
constexpr CTraceArgType ValueArgType() {
  if constexpr (std::is_enum_v<T>) {
    static_assert(sizeof(T) == sizeof(LONG), "enumerations are 32 bits");
    return {VT_I4};
  } else if constexpr (std::is_same_v<T, SHORT>) {
    return {VT_BOOL, true};
  } else if constexpr (std::is_same_v<T, BYTE>) {
    return {VT_UI1};
  } else if constexpr (std::is_same_v<T, LONG>) {
    return {VT_I4};
  } else if constexpr (std::is_same_v<T, double>) {
    return {VT_R8};
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return {VT_I8};
  } else if constexpr (std::is_same_v<T, BSTR>) {
    return {VT_BSTR};
  } else {
    static_assert(kAlwaysFalse<T>, "no trace record for this parameter type");
  }
}

}  // namespace ortolm::trace

// The record kind of an argument of C++ type A (the table in MethodTrace.h).
template <class A>
constexpr CTraceArgType TraceArgTypeOf() {
  using namespace ortolm::trace;
  if constexpr (std::is_same_v<A, SAFEARRAY*>) {
    return {VT_ARRAY};
  } else if constexpr (std::is_same_v<A, SAFEARRAY**>) {
    return {static_cast<VARTYPE>(VT_ARRAY | VT_BYREF), false, true};
  } else if constexpr (kIsInterfaceOut<A>) {
    return {static_cast<VARTYPE>(VT_UNKNOWN | VT_BYREF)};
  } else if constexpr (std::is_pointer_v<A> && !std::is_same_v<A, BSTR>) {
    CTraceArgType type = ValueArgType<std::remove_pointer_t<A>>();
    type.Vt = static_cast<VARTYPE>(type.Vt | VT_BYREF);
    return type;
  } else {
    return ValueArgType<A>();
  }
}

template <class... A>
inline constexpr std::array<CTraceArgType, sizeof...(A)> kTraceArgTypes{TraceArgTypeOf<A>()...};

namespace ortolm::trace {

// The VARIANT an argument is read through, `vt` from its parameter text: a
// copy of the value that owns nothing (an In string is the caller's), or the
// caller's pointer (VT_BYREF).
template <class A>
VARIANT ArgView(const A& arg, VARTYPE vt) noexcept {
  VARIANT v{};
  v.vt = vt;
  if constexpr (std::is_same_v<A, SAFEARRAY**>) {
    if (vt & VT_BYREF)
      v.pparray = arg;
    else
      v.parray = arg != nullptr ? *arg : nullptr;  // the In array "*name", as it is at entry
  } else if constexpr (std::is_same_v<A, SAFEARRAY*>) {
    v.parray = arg;
  } else if constexpr (std::is_same_v<A, BSTR>) {
    v.bstrVal = arg;
  } else if constexpr (std::is_pointer_v<A>) {
    v.byref = const_cast<void*>(static_cast<const void*>(arg));
  } else if constexpr (std::is_enum_v<A>) {
    v.lVal = static_cast<LONG>(arg);
  } else if constexpr (std::is_same_v<A, SHORT>) {
    v.iVal = arg;
  } else if constexpr (std::is_same_v<A, BYTE>) {
    v.bVal = arg;
  } else if constexpr (std::is_same_v<A, LONG>) {
    v.lVal = arg;
  } else if constexpr (std::is_same_v<A, double>) {
    v.dblVal = arg;
  } else if constexpr (std::is_same_v<A, int64_t>) {
    v.llVal = arg;
  } else {
    static_assert(kAlwaysFalse<A>, "no trace record for this parameter type");
  }
  return v;
}

}  // namespace ortolm::trace
