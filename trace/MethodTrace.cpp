#include "trace/MethodTrace.h"

#include "platform/com/ErrorInfo.h"
#include "platform/win/Process.h"
#include "trace/TraceText.h"

namespace {

// The type names of the trace, by VARIANT type.
#define ORTOLM_TRACE_TYPE_NAMES(X) \
  X(VT_I2, "Int16")                \
  X(VT_I4, "Int32")                \
  X(VT_INT, "Int32")               \
  X(VT_R4, "Single")               \
  X(VT_R8, "Double")               \
  X(VT_BSTR, "String")             \
  X(VT_DISPATCH, "IDispatch")      \
  X(VT_BOOL, "Boolean")            \
  X(VT_VARIANT, "VARIANT")         \
  X(VT_UNKNOWN, "IUnknown")        \
  X(VT_I1, "Char")                 \
  X(VT_UI1, "Byte")                \
  X(VT_UI2, "UInt16")              \
  X(VT_UI4, "UInt32")              \
  X(VT_I8, "Int64")                \
  X(VT_UI8, "UInt64")

struct TypeName {
  VARTYPE vt;
  std::string_view name;
};
constexpr TypeName kTypeNames[] = {
#define ORTOLM_TRACE_TYPE_ROW(vt, name) {vt, name},
    ORTOLM_TRACE_TYPE_NAMES(ORTOLM_TRACE_TYPE_ROW)
#undef ORTOLM_TRACE_TYPE_ROW
};

constexpr std::string_view kUnknown = "(unknown)";
constexpr std::string_view kDirections[] = {"In", "Out", "InOut"};

// The value a VARIANT holds, read through its pointer when it is by reference.
template <class T>
T Read(const VARIANT& v, T VARIANT::*plain) {
  return (v.vt & VT_BYREF) ? *static_cast<const T*>(v.byref) : v.*plain;
}

std::string StartTimeText(const SYSTEMTIME& t) {
  return FormatUnsigned(t.wHour) + ":" + FormatUnsigned(t.wMinute) + ":" + FormatUnsigned(t.wSecond) + ":" +
         FormatUnsigned(t.wMilliseconds);
}

}  // namespace

std::string GetVariantTypeName(VARTYPE vt, bool array) {
  const VARTYPE base = vt & VT_TYPEMASK;
  for (const TypeName& row : kTypeNames)
    if (row.vt == base) return array ? std::string(row.name) + "[]" : std::string(row.name);
  return std::string(kUnknown);
}

std::string GetVariantValueText(const VARIANT& v) {
  const bool byref = (v.vt & VT_BYREF) != 0;
  if ((v.vt & VT_ARRAY) || (byref && v.byref == nullptr)) return std::string(kUnknown);
  switch (v.vt & VT_TYPEMASK) {
    case VT_EMPTY: return byref ? std::string(kUnknown) : "(empty)";
    case VT_NULL: return byref ? std::string(kUnknown) : "(null)";
    case VT_I2: return FormatSigned(Read(v, &VARIANT::iVal));
    case VT_I4: return FormatSigned(Read(v, &VARIANT::lVal));
    case VT_INT: return FormatSigned(Read(v, &VARIANT::intVal));
    case VT_UI2: return FormatUnsigned(Read(v, &VARIANT::uiVal));
    case VT_UI4: return FormatUnsigned(Read(v, &VARIANT::ulVal));
    case VT_I1: return FormatSigned(static_cast<int8_t>(Read(v, &VARIANT::cVal)));
    case VT_UI1: return FormatUnsigned(Read(v, &VARIANT::bVal));
    case VT_I8: return FormatSigned(Read(v, &VARIANT::llVal));
    case VT_UI8: return FormatUnsigned(Read(v, &VARIANT::ullVal));
    case VT_R4: return FormatGeneral15(static_cast<double>(Read(v, &VARIANT::fltVal)));
    case VT_R8: return FormatGeneral15(Read(v, &VARIANT::dblVal));
    case VT_BSTR: return WideToUtf8(BstrView(Read(v, &VARIANT::bstrVal)));
    case VT_BOOL: return Read(v, &VARIANT::boolVal) != 0 ? "true" : "false";
    case VT_DISPATCH:
    case VT_UNKNOWN: return "(interface)";
    case VT_VARIANT: return "(variant)";
    default: return std::string(kUnknown);
  }
}

// --- CTraceParameter ------------------------------------------------------------------------

CTraceParameter::CTraceParameter(std::string_view name, TraceParameterDirection direction, VARTYPE vt)
    : m_name(name), m_direction(direction) {
  VariantInit(&m_value);
  m_value.vt = vt;
}

CTraceParameter::CTraceParameter(std::string_view name, BYTE value) : CTraceParameter(name, TraceParameterIn, VT_UI1) {
  m_value.bVal = value;
}
CTraceParameter::CTraceParameter(std::string_view name, VARIANT_BOOL value)
    : CTraceParameter(name, TraceParameterIn, VT_BOOL) {
  m_value.boolVal = value;
}
CTraceParameter::CTraceParameter(std::string_view name, LONG value) : CTraceParameter(name, TraceParameterIn, VT_I4) {
  m_value.lVal = value;
}
CTraceParameter::CTraceParameter(std::string_view name, double value)
    : CTraceParameter(name, TraceParameterIn, VT_R8) {
  m_value.dblVal = value;
}
CTraceParameter::CTraceParameter(std::string_view name, int64_t value)
    : CTraceParameter(name, TraceParameterIn, VT_I8) {
  m_value.llVal = value;
}
CTraceParameter::CTraceParameter(std::string_view name, BSTR value) : CTraceParameter(name, TraceParameterIn, VT_BSTR) {
  if (value != nullptr) {
    m_value.bstrVal = SysAllocStringLen(value, SysStringLen(value));
    if (m_value.bstrVal == nullptr) ThrowHr(E_OUTOFMEMORY);
  }
}

#define ORTOLM_TRACE_OUT_RECORD(Type, vt, field)                                   \
  CTraceParameter::CTraceParameter(std::string_view name, Type* value)            \
      : CTraceParameter(name, TraceParameterOut, static_cast<VARTYPE>(vt | VT_BYREF)) { \
    m_value.field = value;                                                          \
  }
ORTOLM_TRACE_OUT_RECORD(BYTE, VT_UI1, pbVal)
ORTOLM_TRACE_OUT_RECORD(VARIANT_BOOL, VT_BOOL, pboolVal)
ORTOLM_TRACE_OUT_RECORD(LONG, VT_I4, plVal)
ORTOLM_TRACE_OUT_RECORD(double, VT_R8, pdblVal)
ORTOLM_TRACE_OUT_RECORD(BSTR, VT_BSTR, pbstrVal)
ORTOLM_TRACE_OUT_RECORD(int64_t, VT_I8, pllVal)
#undef ORTOLM_TRACE_OUT_RECORD

CTraceParameter CTraceParameter::Int16(std::string_view name, SHORT value) {
  CTraceParameter record(name, TraceParameterIn, VT_I2);
  record.m_value.iVal = value;
  return record;
}

CTraceParameter CTraceParameter::Int16Out(std::string_view name, SHORT* value) {
  CTraceParameter record(name, TraceParameterOut, VT_I2 | VT_BYREF);
  record.m_value.piVal = value;
  return record;
}

CTraceParameter CTraceParameter::InterfaceOut(std::string_view name, IUnknown** value) {
  CTraceParameter record(name, TraceParameterOut, VT_UNKNOWN | VT_BYREF);
  record.m_value.ppunkVal = value;
  return record;
}

CTraceParameter CTraceParameter::InArray(std::string_view name, SAFEARRAY* array) {
  CTraceParameter record(name, TraceParameterIn, VT_EMPTY);
  record.m_inArray = array;
  record.m_isArray = true;
  return record;
}

CTraceParameter CTraceParameter::OutArray(std::string_view name, SAFEARRAY** array) {
  CTraceParameter record(name, TraceParameterOut, VT_EMPTY);
  record.m_outArray = array;
  record.m_isArray = true;
  return record;
}

CTraceParameter CTraceParameter::FromVariant(std::string_view name, const VARIANT& value,
                                             TraceParameterDirection direction) {
  CTraceParameter record(name, direction, VT_EMPTY);
  if (value.vt & VT_BYREF) {
    record.m_value = value;  // points at the caller's variable; nothing owned
  } else {
    const HRESULT hr = VariantCopy(&record.m_value, &value);
    if (FAILED(hr)) ThrowHr(hr);
  }
  return record;
}

CTraceParameter::CTraceParameter(CTraceParameter&& other) noexcept
    : m_name(std::move(other.m_name)),
      m_value(other.m_value),
      m_inArray(other.m_inArray),
      m_outArray(other.m_outArray),
      m_direction(other.m_direction),
      m_isArray(other.m_isArray) {
  VariantInit(&other.m_value);
}

CTraceParameter::~CTraceParameter() {
  // Frees an In string copy; by-reference values belong to the caller.
  if (!(m_value.vt & VT_BYREF)) VariantClear(&m_value);
}

void CTraceParameter::WriteParameter(CTraceFile& file) const {
  file.WriteAttribute("Name", m_name);
  file.WriteAttribute("Direction", kDirections[m_direction]);
  if (m_isArray)
    WriteArrayParameter(file, m_outArray != nullptr ? *m_outArray : m_inArray);
  else
    WriteValueParameter(file, m_value);
}

void CTraceParameter::WriteValueParameter(CTraceFile& file, const VARIANT& value) {
  file.WriteAttribute("Value", GetVariantValueText(value));
  file.WriteAttribute("DataType", GetVariantTypeName(value.vt & VT_TYPEMASK, false));
}

void CTraceParameter::WriteArrayParameter(CTraceFile& file, SAFEARRAY* array) {
  if (array == nullptr) {
    file.WriteAttribute("NumDims", "0");
    return;
  }
  const UINT dims = SafeArrayGetDim(array);
  file.WriteAttribute("NumDims", FormatUnsigned(dims));
  std::string sizes;
  for (UINT i = 0; i < dims; ++i) {
    if (i > 0) sizes += ',';
    sizes += FormatUnsigned(array->rgsabound[i].cElements);
  }
  file.WriteAttribute("DimSizes", sizes);
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &vt))) return;
  file.WriteAttribute("DataType", GetVariantTypeName(vt, true));

  const TraceOptions& options = file.Options();
  if (dims != 1 || !options.TraceArray) return;
  const uint64_t count = array->rgsabound[0].cElements;
  // Indices from 0 on (the lower bound is not added): the first element that
  // cannot be fetched ends the list.
  for (LONG index = 0; static_cast<uint64_t>(index) < count && index < options.TraceArraySizeMax; ++index) {
    CComVariant element;
    if (vt == VT_VARIANT) {
      if (FAILED(SafeArrayGetElement(array, &index, &element))) break;
    } else {
      if (FAILED(SafeArrayGetElement(array, &index, &element.llVal))) break;
      element.vt = vt;
    }
    file.StartElement("Element", true);
    WriteValueParameter(file, element);
    file.EndElement(true);
  }
}

// --- CMethodTrace -------------------------------------------------------------------------

void CMethodTrace::Begin(std::string_view interfaceName, std::string_view methodName,
                         std::vector<CTraceParameter> records) {
  Record record{std::string(interfaceName), std::string(methodName), std::move(records)};
  record.Generation = m_file->FileGeneration();
  const size_t before = m_file->OpenElementCount();
  try {
    OnEnter(record);
  } catch (...) {
    // Half an entry record: its elements are ended so the file stays well-formed.
    m_file->EndElementsDownTo(before, true);
    m_file->Commit();
    throw;
  }
  record.ElementDepth = before + 1;
  m_record.emplace(std::move(record));
}

void CMethodTrace::OnEnter(Record& record) {
  CTraceFile& file = *m_file;
  ITraceClock& clock = file.Clock();
  file.StartElement("Method", true);
  file.WriteAttribute("Name", record.MethodName);
  file.WriteAttribute("Interface", record.InterfaceName);
  SYSTEMTIME now{};
  clock.LocalNow(&now);
  file.WriteAttribute("StartTime", StartTimeText(now));
  file.WriteAttribute("Thread", FormatSigned(static_cast<int32_t>(GetCurrentThreadId())));
  record.StartCounter = clock.Counter();
  file.WriteAttribute("Timestamp", FormatUnsigned(record.StartCounter));
  for (const CTraceParameter& parameter : record.Parameters) {
    if (parameter.Direction() == TraceParameterOut) continue;
    file.StartElement("Parameter", true);
    parameter.WriteParameter(file);
    file.EndElement(true);
  }
  // The entry stays in the buffer: the whole record goes out in one write at its end.
}

void CMethodTrace::OnExit(Record& record) {
  CTraceFile& file = *m_file;
  // The file this record started in was closed meanwhile (DriverSetup turned
  // tracing off, or a new file was opened): nothing more belongs to it.
  if (!file.IsFileOpen() || file.FileGeneration() != record.Generation || file.OpenElementCount() < record.ElementDepth)
    return;
  ITraceClock& clock = file.Clock();
  const auto ticks = static_cast<int64_t>(clock.Counter() - record.StartCounter);
  const double seconds = static_cast<double>(ticks) / static_cast<double>(clock.Frequency());
  // A nested record left open (it cannot be finished any more) is ended first.
  file.EndElementsDownTo(record.ElementDepth, true);

  for (const CTraceParameter& parameter : record.Parameters) {
    if (parameter.Direction() == TraceParameterIn) continue;
    file.StartElement("Parameter", true);
    parameter.WriteParameter(file);
    file.EndElement(true);
  }
  const HRESULT result = *m_result;
  file.StartElement("HRESULT", true);
  file.WriteAttribute("Value", FormatHResult(result));
  if (FAILED(result)) {
    // Read without taking: the caller still receives the error information.
    if (const auto error = PeekErrorRecord()) file.WriteAttribute("Message", WideToUtf8(error->description));
  }
  file.EndElement(true);
  file.StartElement("Execution", true);
  file.WriteAttribute("ExecutionTime", FormatScientific(seconds));
  file.EndElement(true);
  file.EndElement(true);  // "Method"
  if (file.OpenElementCount() <= 1) file.Commit();  // a top-level record: written whole, in one write
  if (file.OpenElementCount() == 1) file.FireTraceEvent();
}

void CMethodTrace::End() noexcept {
  if (m_record) {
    try {
      OnExit(*m_record);
    } catch (...) {
      // No memory for the exit record: the record is ended as far as it got;
      // the member's result stands.
      if (m_file->IsFileOpen() && m_file->FileGeneration() == m_record->Generation)
        m_file->EndElementsDownTo(m_record->ElementDepth - 1, true);
      m_file->Commit();
    }
    m_file->PeriodicSave();
  }
  m_file->HonourCloseRequest();
}
