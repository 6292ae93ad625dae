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
// Use in the member frame, after the pointer checks, with the member's
// constant text built once (trace/TraceMember.h):
//
//   HRESULT result = S_OK;
//   static constinit CTraceMember member(..., kTraceArgTypes<A...>);
//   CMethodTrace trace(node->GetTraceFile(), member, result, args...);
//   result = ...;   // the exit record reads `result` when `trace` ends
//
// A traced call builds its record in the trace file's buffer, which it reuses
// from call to call: the member's constant text is copied as it is, numbers
// are formatted on the stack, nothing else is allocated for a call without
// strings or arrays.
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
//   BSTR / BSTR*                   VT_BSTR ("String")
//   I** (interface out)            VT_UNKNOWN by reference ("(interface)")
//   SAFEARRAY*                     In array
//   SAFEARRAY**                    Out array when named "val", else the In array
//                                  *arg, named "*<name>" (WriteBytes' "*Buffer")
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "trace/TraceFile.h"
#include "trace/TraceMember.h"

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
  bool IsArray() const noexcept { return m_isArray; }
  // The VARIANT the record reads (owning nothing): the value, or for an
  // array the Out array's pointer (VT_ARRAY | VT_BYREF) or the In array (VT_ARRAY).
  VARIANT View() const noexcept;

 private:
  CTraceParameter(std::string_view name, TraceParameterDirection direction, VARTYPE vt);

  std::string m_name;
  VARIANT m_value;
  SAFEARRAY* m_inArray = nullptr;
  SAFEARRAY** m_outArray = nullptr;
  TraceParameterDirection m_direction;
  bool m_isArray = false;
};

class CMethodTrace {
 public:
  static constexpr size_t kMaxRecords = kTraceMaxParameters;

  // The frame's form: the member's constant text, built once; the arguments
  // are read only when the call is traced.
  template <class... A>
  CMethodTrace(CTraceFile* file, const CTraceMember& member, const HRESULT& result, const A&... args)
      : m_file(file), m_result(&result) {
    if (file != nullptr && file->State() == TraceFileOpen) [[unlikely]] {
      const CTraceMemberText& text = member.Text();
      const auto views = Views(text, args...);
      Begin(text, nullptr, {}, views);
    }
  }

  // The same with the names given at each call: the text is built for this
  // call alone.
  template <class... A>
  CMethodTrace(CTraceFile* file, std::string_view interfaceName, std::string_view methodName, const HRESULT& result,
               CTraceSignature signature, const A&... args)
      : m_file(file), m_result(&result) {
    if (file != nullptr && file->State() == TraceFileOpen) [[unlikely]] {
      auto text = std::make_unique<const CTraceMemberText>(
          CTraceMemberText::Of(interfaceName, methodName, signature, kTraceArgTypes<A...>));
      const auto views = Views(*text, args...);
      const CTraceMemberText& kept = *text;
      Begin(kept, std::move(text), {}, views);
    }
  }

  // Records made by the caller (at most 25 are kept); `makeRecords` returns a
  // std::vector<CTraceParameter> and runs only when the call is traced.
  template <class MakeRecords>
    requires std::is_invocable_r_v<std::vector<CTraceParameter>, MakeRecords&>
  CMethodTrace(CTraceFile* file, std::string_view interfaceName, std::string_view methodName, const HRESULT& result,
               MakeRecords&& makeRecords)
      : m_file(file), m_result(&result) {
    if (file != nullptr && file->State() == TraceFileOpen) [[unlikely]]
      BeginWithRecords(interfaceName, methodName, makeRecords());
  }

  ~CMethodTrace() {
    if (m_file != nullptr && (m_record || m_file->CloseRequested())) [[unlikely]] End();
  }

  CMethodTrace(const CMethodTrace&) = delete;
  CMethodTrace& operator=(const CMethodTrace&) = delete;

  bool IsActive() const noexcept { return m_record.has_value(); }

 private:
  // An argument the exit record reads again (Out, InOut).
  struct ExitValue {
    size_t Index;  // into the text's parameters
    VARIANT Value;
  };

  // What a traced call keeps between its entry and its exit record.
  struct Record {
    Record() noexcept {}  // ExitValues are written before they are read: not cleared first

    const CTraceMemberText* Text = nullptr;
    std::unique_ptr<const CTraceMemberText> OwnedText;  // a text built for this call alone
    std::vector<CTraceParameter> OwnedValues;           // the values of records made by the caller
    uint64_t StartCounter = 0;
    uint64_t Generation = 0;  // the file the entry record went to
    size_t ElementDepth = 0;  // open elements while this call's "Method" is the innermost
    size_t ExitCount = 0;
    std::array<ExitValue, kMaxRecords> ExitValues;
  };

  // One view per argument, up to kMaxRecords.
  template <class... A>
  static std::array<VARIANT, std::min(sizeof...(A), kMaxRecords)> Views(const CTraceMemberText& text,
                                                                        const A&... args) noexcept {
    std::array<VARIANT, std::min(sizeof...(A), kMaxRecords)> views;
    size_t k = 0;
    (
        [&] {
          if (k < views.size()) views[k] = ortolm::trace::ArgView(args, text.Parameters[k].Vt);
          ++k;
        }(),
        ...);
    (void)k;
    (void)text;
    return views;
  }

  void Begin(const CTraceMemberText& text, std::unique_ptr<const CTraceMemberText> ownedText,
             std::vector<CTraceParameter> ownedValues, std::span<const VARIANT> views);
  void BeginWithRecords(std::string_view interfaceName, std::string_view methodName,
                        std::vector<CTraceParameter> records);
  void OnEnter(Record& record, std::span<const VARIANT> views);
  void OnExit(Record& record);
  void End() noexcept;

  CTraceFile* m_file;
  const HRESULT* m_result;
  std::optional<Record> m_record;  // engaged while the call is traced
};

// The trace object of a driver core that hands out its trace as IDriverTrace:
// the CTraceFile behind it, or null for a trace that writes no file.
inline CTraceFile* AsTraceFile(IDriverTrace* trace) noexcept { return trace != nullptr ? trace->TraceFile() : nullptr; }
