// The trace of one member call: CMethodTrace, built on the member body's stack,
// writes the call's "Method" element while the driver's trace file is open:
// the entry record (names, start time, thread, time stamp, In parameters) at
// construction, the exit record (Out parameters, HRESULT with the error
// description, execution time) at destruction. The end of every call then runs
// the periodic save and a pending close request of the trace file, and a
// finished top-level record goes to the trace sinks.
//
// A call that is not traced costs one test at construction and one at
// destruction: no record is built, no name copied.
//
// Use in the member frame, after the pointer checks:
//
//   HRESULT result = S_OK;
//   CMethodTrace trace(node->GetTraceFile(), descriptor.InterfaceName, descriptor.MethodName, result,
//                      CTraceSignature{row.Info.Params()}, args...);
//   result = ...;   // the exit record reads `result` when `trace` ends
//
// Records follow the C++ type of each argument (inputs by value, pointers as
// Out records that read the caller's variable at exit):
//   BYTE / BYTE*                   VT_UI1 ("Byte")
//   VARIANT_BOOL / VARIANT_BOOL*   VT_BOOL ("Boolean"), or VT_I2 ("Int16") for
//                                  the parameters flagged in Int16Params (SHORT
//                                  registers share VARIANT_BOOL's C++ type)
//   LONG, any enum / pointers      VT_I4 ("Int32")
//   double / double*               VT_R8 ("Double")
//   int64_t / int64_t*             VT_I8 ("Int64")
//   BSTR / BSTR*                   VT_BSTR ("String"; an In string is copied)
//   I** (interface out)            VT_UNKNOWN by reference ("(interface)")
//   SAFEARRAY*                     In array
//   SAFEARRAY**                    Out array when named "val", else the In array
//                                  *arg, named "*<name>" (WriteBytes' "*Buffer")
#pragma once

#include <algorithm>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "trace/TraceFile.h"

enum TraceParameterDirection : int32_t {
  TraceParameterIn = 0,     // written at entry, "In"
  TraceParameterOut = 1,    // written at exit, "Out"
  TraceParameterInOut = 2,  // written at both, "InOut"
};

// "Int16", "Double", ... for a VARIANT type; "[]" appended for an array;
// "(unknown)" (never with "[]") for VT_EMPTY, VT_NULL and types without a name.
std::string GetVariantTypeName(VARTYPE vt, bool array);
// The value text of a VARIANT (plain or by reference) in a "Value" attribute, UTF-8.
std::string GetVariantValueText(const VARIANT& value);

// One traced argument.
class CTraceParameter {
 public:
  // In records.
  CTraceParameter(std::string_view name, BYTE value);          // VT_UI1
  CTraceParameter(std::string_view name, VARIANT_BOOL value);  // VT_BOOL, the 16 bits unchanged
  CTraceParameter(std::string_view name, LONG value);          // VT_I4 (enumerations too)
  CTraceParameter(std::string_view name, double value);        // VT_R8
  CTraceParameter(std::string_view name, BSTR value);          // VT_BSTR copy; CHrException(E_OUTOFMEMORY)
  CTraceParameter(std::string_view name, int64_t value);       // VT_I8
  // Out records: by reference to the caller's variable.
  CTraceParameter(std::string_view name, BYTE* value);
  CTraceParameter(std::string_view name, VARIANT_BOOL* value);
  CTraceParameter(std::string_view name, LONG* value);
  CTraceParameter(std::string_view name, double* value);
  CTraceParameter(std::string_view name, BSTR* value);
  CTraceParameter(std::string_view name, int64_t* value);
  // The kinds a C++ type cannot tell apart.
  static CTraceParameter Int16(std::string_view name, SHORT value);               // VT_I2
  static CTraceParameter Int16Out(std::string_view name, SHORT* value);           // VT_I2 by reference
  static CTraceParameter InterfaceOut(std::string_view name, IUnknown** value);   // VT_UNKNOWN by reference
  static CTraceParameter InArray(std::string_view name, SAFEARRAY* array);
  static CTraceParameter OutArray(std::string_view name, SAFEARRAY** array);
  // A copy of any VARIANT (In) or a VARIANT that is already by reference (Out).
  static CTraceParameter FromVariant(std::string_view name, const VARIANT& value, TraceParameterDirection direction);

  CTraceParameter(CTraceParameter&& other) noexcept;
  CTraceParameter& operator=(CTraceParameter&&) = delete;
  CTraceParameter(const CTraceParameter&) = delete;
  CTraceParameter& operator=(const CTraceParameter&) = delete;
  ~CTraceParameter();

  const std::string& Name() const noexcept { return m_name; }
  TraceParameterDirection Direction() const noexcept { return m_direction; }
  const VARIANT& Value() const noexcept { return m_value; }

  // The attributes of the open "Parameter" element: Name, Direction, then
  // the array (Out array as it is now, else In array) or the value.
  void WriteParameter(CTraceFile& file) const;
  // NumDims, DimSizes, DataType and, for one dimension while TraceArray is on,
  // up to TraceArraySizeMax "Element" children from index 0 on.
  static void WriteArrayParameter(CTraceFile& file, SAFEARRAY* array);
  // Value and DataType.
  static void WriteValueParameter(CTraceFile& file, const VARIANT& value);

 private:
  CTraceParameter(std::string_view name, TraceParameterDirection direction, VARTYPE vt);

  std::string m_name;
  VARIANT m_value;
  SAFEARRAY* m_inArray = nullptr;
  SAFEARRAY** m_outArray = nullptr;
  TraceParameterDirection m_direction;
  bool m_isArray = false;
};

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

namespace ortolm::trace {

template <class T>
inline constexpr bool kIsInterfaceOut =
    std::is_pointer_v<T> && std::is_pointer_v<std::remove_pointer_t<T>> &&
    std::is_class_v<std::remove_pointer_t<std::remove_pointer_t<T>>> &&
    !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<std::remove_pointer_t<T>>>, SAFEARRAY>;

template <class T>
inline constexpr bool kAlwaysFalse = false;

// The record of one argument of C++ type A (see the table at the top).
template <class A>
CTraceParameter MakeRecord(std::string_view name, A arg, bool int16) {
  if constexpr (std::is_enum_v<A>) {
    static_assert(sizeof(A) == sizeof(LONG), "enumerations are 32 bits");
    return CTraceParameter(name, static_cast<LONG>(arg));
  } else if constexpr (std::is_pointer_v<A> && std::is_enum_v<std::remove_pointer_t<A>>) {
    static_assert(sizeof(std::remove_pointer_t<A>) == sizeof(LONG), "enumerations are 32 bits");
    return CTraceParameter(name, reinterpret_cast<LONG*>(arg));
  } else if constexpr (std::is_same_v<A, SHORT>) {
    return int16 ? CTraceParameter::Int16(name, arg) : CTraceParameter(name, static_cast<VARIANT_BOOL>(arg));
  } else if constexpr (std::is_same_v<A, SHORT*>) {
    return int16 ? CTraceParameter::Int16Out(name, arg) : CTraceParameter(name, static_cast<VARIANT_BOOL*>(arg));
  } else if constexpr (std::is_same_v<A, SAFEARRAY*>) {
    return CTraceParameter::InArray(name, arg);
  } else if constexpr (std::is_same_v<A, SAFEARRAY**>) {
    if (name == "val") return CTraceParameter::OutArray(name, arg);
    return CTraceParameter::InArray("*" + std::string(name), arg ? *arg : nullptr);
  } else if constexpr (kIsInterfaceOut<A>) {
    return CTraceParameter::InterfaceOut(name, reinterpret_cast<IUnknown**>(arg));
  } else if constexpr (std::is_constructible_v<CTraceParameter, std::string_view, A>) {
    return CTraceParameter(name, arg);
  } else {
    static_assert(kAlwaysFalse<A>, "no trace record for this parameter type");
  }
}

}  // namespace ortolm::trace

class CMethodTrace {
 public:
  static constexpr size_t kMaxRecords = 25;

  // The frame's form: one record per argument, made only when the call is traced.
  template <class... A>
  CMethodTrace(CTraceFile* file, std::string_view interfaceName, std::string_view methodName, const HRESULT& result,
               CTraceSignature signature, const A&... args)
      : m_file(file), m_result(&result) {
    if (file != nullptr && file->State() == TraceFileOpen) [[unlikely]] {
      std::vector<CTraceParameter> records;
      records.reserve(std::min(sizeof...(A), kMaxRecords));
      size_t k = 0;
      (
          [&] {
            if (k < kMaxRecords) {
              const std::string_view name = k < signature.Names.size() ? signature.Names[k] : std::string_view();
              records.push_back(ortolm::trace::MakeRecord(name, args, ((signature.Int16Params >> k) & 1u) != 0));
            }
            ++k;
          }(),
          ...);
      (void)k;
      (void)signature;
      Begin(interfaceName, methodName, std::move(records));
    }
  }

  // Records made by the caller (at most 25 are kept); `makeRecords` returns a
  // std::vector<CTraceParameter> and runs only when the call is traced.
  template <class MakeRecords>
    requires std::is_invocable_r_v<std::vector<CTraceParameter>, MakeRecords&>
  CMethodTrace(CTraceFile* file, std::string_view interfaceName, std::string_view methodName, const HRESULT& result,
               MakeRecords&& makeRecords)
      : m_file(file), m_result(&result) {
    if (file != nullptr && file->State() == TraceFileOpen) [[unlikely]] {
      std::vector<CTraceParameter> records = makeRecords();
      while (records.size() > kMaxRecords) records.pop_back();
      Begin(interfaceName, methodName, std::move(records));
    }
  }

  ~CMethodTrace() {
    if (m_file != nullptr && (m_record || m_file->CloseRequested())) [[unlikely]] End();
  }

  CMethodTrace(const CMethodTrace&) = delete;
  CMethodTrace& operator=(const CMethodTrace&) = delete;

  bool IsActive() const noexcept { return m_record.has_value(); }

 private:
  // What a traced call keeps between its entry and its exit record.
  struct Record {
    std::string InterfaceName;
    std::string MethodName;
    std::vector<CTraceParameter> Parameters;
    uint64_t StartCounter = 0;
    uint64_t Generation = 0;   // the file the entry record went to
    size_t ElementDepth = 0;   // open elements while this call's "Method" is the innermost
  };

  void Begin(std::string_view interfaceName, std::string_view methodName, std::vector<CTraceParameter> records);
  void OnEnter(Record& record);
  void OnExit(Record& record);
  void End() noexcept;

  CTraceFile* m_file;
  const HRESULT* m_result;
  std::optional<Record> m_record;  // engaged while the call is traced
};

// The trace object of a driver core that hands out its trace as IDriverTrace:
// the CTraceFile behind it, or null for a trace that writes no file.
inline CTraceFile* AsTraceFile(IDriverTrace* trace) noexcept { return dynamic_cast<CTraceFile*>(trace); }
