/*
 * Writes a "Method" element for a member call: In parameters on entry, then Out parameters, the
 * result and the execution time on exit. CTraceParameter holds one argument and lends it out as a
 * VARIANT view; an Out argument is kept as a pointer, so its value is read only at exit. Begin
 * writes the entry through OnEnter, and End the rest through OnExit. The file generation and
 * element depth noted at entry tell OnExit whether the element it started is still open. Text is
 * buffered until the outermost record ends, then committed at once.
 */
#include "trace/MethodTrace.h"

#include "platform/com/ErrorInfo.h"
#include "platform/win/Process.h"
#include "trace/TraceText.h"

namespace {

// Also compared with what TraceTypeName returns, to keep "[]" off a type without a name.
constexpr std::string_view kUnknown = "(unknown)";

// The value a VARIANT holds, read through its pointer when it is by reference.
template <class T>
T Read(const VARIANT& v, T VARIANT::*plain) {
  // T comes from the member passed in and must be the type that byref points at. A null byref is
  // not caught here; AppendValueText rules it out first.
  return (v.vt & VT_BYREF) ? *static_cast<const T*>(v.byref) : v.*plain;
}

// The value text of a VARIANT, escaped for an attribute or as it is.
void AppendValueText(CTextAppender& text, const VARIANT& v, bool escape) {
  const bool byref = (v.vt & VT_BYREF) != 0;
  // Has to precede the switch: Read would dereference the null pointer, and the type mask strips
  // VT_ARRAY, so an array of VT_I4 would be read as a single LONG.
  if ((v.vt & VT_ARRAY) || (byref && v.byref == nullptr)) {
    text << kUnknown;
    return;
  }
  switch (v.vt & VT_TYPEMASK) {
    // A by-reference VARIANT of type EMPTY or NULL does not say what it points at, hence the
    // unknown text instead of "(empty)" or "(null)".
    case VT_EMPTY: text << (byref ? kUnknown : "(empty)"); return;
    case VT_NULL: text << (byref ? kUnknown : "(null)"); return;
    case VT_I2: text << Read(v, &VARIANT::iVal); return;
    case VT_I4: text << Read(v, &VARIANT::lVal); return;
    case VT_INT: text << Read(v, &VARIANT::intVal); return;
    case VT_UI2: text << Read(v, &VARIANT::uiVal); return;
    case VT_UI4: text << Read(v, &VARIANT::ulVal); return;
    case VT_I1: text << static_cast<int8_t>(Read(v, &VARIANT::cVal)); return;
    case VT_UI1: text << Read(v, &VARIANT::bVal); return;
    case VT_I8: text << Read(v, &VARIANT::llVal); return;
    case VT_UI8: text << Read(v, &VARIANT::ullVal); return;
    case VT_R4: text.General15(static_cast<double>(Read(v, &VARIANT::fltVal))); return;
    case VT_R8: text.General15(Read(v, &VARIANT::dblVal)); return;
    case VT_BSTR: {
      const std::u16string_view value = BstrView(Read(v, &VARIANT::bstrVal));
      if (escape)
        text.Escaped(value);
      else
        text << WideToUtf8(value);
      return;
    }
    // Any nonzero value counts as true, not just VARIANT_TRUE (-1).
    case VT_BOOL: text << (Read(v, &VARIANT::boolVal) != 0 ? "true" : "false"); return;
    case VT_DISPATCH:
    case VT_UNKNOWN: text << "(interface)"; return;
    case VT_VARIANT: text << "(variant)"; return;
    default: text << kUnknown; return;
  }
}

// ` Value="..." DataType="..."` of a value.
void AppendValueAttributes(CTextAppender& text, const VARIANT& value) {
  // Escaping is on because a quote or '<' in a string value would break the attribute.
  text << " Value=\"";
  AppendValueText(text, value, true);
  text << "\" DataType=\"" << TraceTypeName(value.vt) << '"';
}

// A "Parameter" element for an array: NumDims, DimSizes, DataType and, for
// one dimension while TraceArray is on, up to TraceArraySizeMax "Element"
// children from index 0 on.
void WriteArrayParameter(CTraceFile& file, std::string_view attributes, SAFEARRAY* array) {
  if (array == nullptr) {
    file.WriteElement("Parameter", [&](CTextAppender& text) { text << attributes << " NumDims=\"0\""; });
    return;
  }
  const UINT dims = SafeArrayGetDim(array);
  VARTYPE vt = VT_EMPTY;
  // When the element type cannot be found out, DataType is left out and no elements are listed,
  // since they could not be interpreted.
  const bool typed = SUCCEEDED(SafeArrayGetVartype(array, &vt));
  file.StartElement("Parameter", true, [&](CTextAppender& text) {
    text << attributes << " NumDims=\"" << dims << "\" DimSizes=\"";
    for (UINT i = 0; i < dims; ++i) {
      if (i > 0) text << ',';
      text << array->rgsabound[i].cElements;
    }
    text << '"';
    if (typed) {
      text << " DataType=\"" << TraceTypeName(vt);
      if (TraceTypeName(vt) != kUnknown) text << "[]";
      text << '"';
    }
  });
  const TraceOptions& options = file.Options();
  // An array of 25 elements with TraceArraySizeMax 10 gives the elements 0 to 9; a limit of 0 or
  // less gives none. DimSizes still shows the full 25.
  if (typed && dims == 1 && options.TraceArray) {
    const uint64_t count = array->rgsabound[0].cElements;
    // Indices from 0 on (the lower bound is not added): the first element that
    // cannot be fetched ends the list.
    for (LONG index = 0; static_cast<uint64_t>(index) < count && index < options.TraceArraySizeMax; ++index) {
      CComVariant element;
      // SafeArrayGetElement fills a whole VARIANT for VT_VARIANT, but only the bare value for
      // other types. That value goes straight into the union, whose members share the address of
      // llVal. The type is set only after a successful fetch: until then element stays empty, so
      // its destructor does not free a string that was never stored, and afterwards it frees the
      // fetched copy.
      if (vt == VT_VARIANT) {
        if (FAILED(SafeArrayGetElement(array, &index, &element))) break;
      } else {
        if (FAILED(SafeArrayGetElement(array, &index, &element.llVal))) break;
        element.vt = vt;
      }
      file.WriteElement("Element", [&](CTextAppender& text) { AppendValueAttributes(text, element); });
    }
  }
  file.EndElement(true);
}

void WriteParameter(CTraceFile& file, const CTraceParameterText& parameter, const VARIANT& value) {
  if (parameter.IsArray) {
    // For an Out array *pparray is read at exit, so an array that the member created meanwhile is
    // found. A null pointer at either level ends up as NumDims="0".
    SAFEARRAY* array = (value.vt & VT_BYREF) ? (value.pparray != nullptr ? *value.pparray : nullptr) : value.parray;
    WriteArrayParameter(file, parameter.Head, array);
    return;
  }
  // Head and Tail are the fixed text around the value, prepared beforehand, so only the value is
  // formatted per call.
  file.WriteElement("Parameter", [&](CTextAppender& text) {
    text << parameter.Head;
    AppendValueText(text, value, true);
    text << parameter.Tail;
  });
}

}  // namespace

std::string GetVariantTypeName(VARTYPE vt, bool array) {
  const std::string_view name = TraceTypeName(vt);
  return array && name != kUnknown ? std::string(name) + "[]" : std::string(name);
}

// The text is left unescaped, so it must not be put into XML as it is.
std::string GetVariantValueText(const VARIANT& v) {
  std::string out;
  CTextAppender text(out);
  AppendValueText(text, v, false);
  text.Flush();
  return out;
}

// --- CTraceParameter ------------------------------------------------------------------------

CTraceParameter::CTraceParameter(std::string_view name, TraceParameterDirection direction, VARTYPE vt)
    : m_name(name), m_direction(direction) {
  // The other constructors delegate here and then fill the union member that matches vt. Once this
  // one has finished, the destructor runs even if a delegating body throws, so m_value must
  // already be in a state that can be cleared.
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
// Takes a copy of its own by length, which keeps embedded null characters; the destructor frees
// it. A null BSTR allocates nothing.
CTraceParameter::CTraceParameter(std::string_view name, BSTR value) : CTraceParameter(name, TraceParameterIn, VT_BSTR) {
  if (value != nullptr) {
    m_value.bstrVal = SysAllocStringLen(value, SysStringLen(value));
    if (m_value.bstrVal == nullptr) ThrowHr(E_OUTOFMEMORY);
  }
}

// Generates the Out constructors: a LONG* becomes VT_I4 | VT_BYREF with the pointer in plVal.
// Nothing is read through the pointer here, so the variable may still be unset, but it must live
// until the record's exit. Read later uses byref, which shares its storage with these typed
// pointers.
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
  // SHORT and VARIANT_BOOL are the same type, so an overload could not tell them apart; the named
  // functions Int16 and Int16Out select VT_I2.
  CTraceParameter record(name, TraceParameterIn, VT_I2);
  record.m_value.iVal = value;
  return record;
}

CTraceParameter CTraceParameter::Int16Out(std::string_view name, SHORT* value) {
  CTraceParameter record(name, TraceParameterOut, VT_I2 | VT_BYREF);
  record.m_value.piVal = value;
  return record;
}

// The trace shows "(interface)" for a non-null pointer; the object is neither called nor given a
// reference.
CTraceParameter CTraceParameter::InterfaceOut(std::string_view name, IUnknown** value) {
  CTraceParameter record(name, TraceParameterOut, VT_UNKNOWN | VT_BYREF);
  record.m_value.ppunkVal = value;
  return record;
}

// The array is borrowed, not copied, and must stay alive until the entry is written. Type VT_EMPTY
// leaves the destructor nothing to free; View supplies the array type.
CTraceParameter CTraceParameter::InArray(std::string_view name, SAFEARRAY* array) {
  CTraceParameter record(name, TraceParameterIn, VT_EMPTY);
  record.m_inArray = array;
  record.m_isArray = true;
  return record;
}

// Keeps the address of the caller's array pointer rather than its present content, so that the
// exit sees what the member stored there.
CTraceParameter CTraceParameter::OutArray(std::string_view name, SAFEARRAY** array) {
  CTraceParameter record(name, TraceParameterOut, VT_EMPTY);
  record.m_outArray = array;
  record.m_isArray = true;
  return record;
}

// A value held directly is copied, so later changes to the caller's variable do not show at exit;
// a by-reference one is followed to its current value. A failed copy throws.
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

// Takes over the VARIANT bit for bit, string included, and then empties the source; otherwise both
// destructors would free the same string.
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

// The result is a shallow view: it shares strings and arrays with this record or the caller, so it
// must not be cleared or used after they are gone.
VARIANT CTraceParameter::View() const noexcept {
  if (!m_isArray) return m_value;
  VARIANT view{};
  if (m_outArray != nullptr) {
    view.vt = VT_ARRAY | VT_BYREF;
    view.pparray = m_outArray;
  } else {
    view.vt = VT_ARRAY;
    view.parray = m_inArray;
  }
  return view;
}

// --- CMethodTrace -------------------------------------------------------------------------

void CMethodTrace::BeginWithRecords(std::string_view interfaceName, std::string_view methodName,
                                    std::vector<CTraceParameter> records) {
  while (records.size() > kMaxRecords) records.pop_back();
  auto text = std::make_unique<CTraceMemberText>();
  text->MethodAttributes = CTraceMemberText::MakeMethodAttributes(interfaceName, methodName);
  // The loop above has cut records to kMaxRecords, which keeps views[k] within the array.
  std::array<VARIANT, kMaxRecords> views;
  for (size_t k = 0; k < records.size(); ++k) {
    const CTraceParameter& record = records[k];
    views[k] = record.View();
    text->Parameters.push_back(
        CTraceParameterText::Make(record.Name(), record.Direction(), views[k].vt, record.IsArray()));
  }
  // The reference and the count are taken before the moves in the call below, where the order of
  // evaluating arguments is not fixed. Moving the unique_ptr leaves the text at its address, and
  // moving the vector leaves the strings that the views point to in place.
  const CTraceMemberText& kept = *text;
  const size_t count = records.size();
  Begin(kept, std::move(text), std::move(records), std::span<const VARIANT>(views.data(), count));
}

// Without ownedText or ownedValues, the caller must keep the text and what the views point to
// alive until End.
void CMethodTrace::Begin(const CTraceMemberText& text, std::unique_ptr<const CTraceMemberText> ownedText,
                         std::vector<CTraceParameter> ownedValues, std::span<const VARIANT> views) {
  Record& record = m_record.emplace();
  record.Text = &text;
  record.OwnedText = std::move(ownedText);
  record.OwnedValues = std::move(ownedValues);
  record.Generation = m_file->FileGeneration();
  const size_t before = m_file->OpenElementCount();
  try {
    OnEnter(record, views);
  } catch (...) {
    // With no record left, End skips OnExit and does not try to finish this entry.
    m_record.reset();
    // Half an entry record: its elements are ended so the file stays well-formed.
    m_file->EndElementsDownTo(before, true);
    m_file->Commit();
    throw;
  }
  // The depth with this Method element open: 1 before, with only the root open, makes 2. OnExit
  // takes a smaller count as a sign that the element has already been ended.
  record.ElementDepth = before + 1;
}

void CMethodTrace::OnEnter(Record& record, std::span<const VARIANT> views) {
  CTraceFile& file = *m_file;
  ITraceClock& clock = file.Clock();
  SYSTEMTIME now{};
  clock.LocalNow(&now);
  // Taken before the entry is written, so ExecutionTime includes the cost of writing the entry.
  // The wall clock serves only for StartTime.
  record.StartCounter = clock.Counter();
  file.StartElement("Method", true, [&](CTextAppender& text) {
    text << record.Text->MethodAttributes << " StartTime=\"" << now.wHour << ':' << now.wMinute << ':' << now.wSecond
         << ':' << now.wMilliseconds << "\" Thread=\"" << static_cast<int32_t>(GetCurrentThreadId())
         << "\" Timestamp=\"" << record.StartCounter << '"';
  });
  const std::vector<CTraceParameterText>& parameters = record.Text->Parameters;
  for (size_t k = 0; k < views.size() && k < parameters.size(); ++k) {
    // The two tests are not exclusive: a parameter that is neither purely In nor purely Out is
    // written now and again at exit. The view kept for the exit is shallow, so a by-reference one
    // then yields the new value.
    if (parameters[k].Direction != TraceParameterOut) WriteParameter(file, parameters[k], views[k]);
    if (parameters[k].Direction != TraceParameterIn) record.ExitValues[record.ExitCount++] = {k, views[k]};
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
  // Read before the exit elements are written, so their cost is not counted. With a frequency of
  // 1000000, 2500 ticks are 0.0025 seconds.
  const auto ticks = static_cast<int64_t>(clock.Counter() - record.StartCounter);
  const uint64_t frequency = clock.Frequency();
  // A nested record left open (it cannot be finished any more) is ended first.
  file.EndElementsDownTo(record.ElementDepth, true);

  for (size_t i = 0; i < record.ExitCount; ++i) {
    const ExitValue& exit = record.ExitValues[i];
    WriteParameter(file, record.Text->Parameters[exit.Index], exit.Value);
  }
  // Read through the pointer only now, when the member has set its final result.
  const HRESULT result = *m_result;
  file.WriteElement("HRESULT", [&](CTextAppender& text) {
    text << " Value=\"";
    text.HResult(result) << '"';
    if (FAILED(result)) {
      // Read without taking: the caller still receives the error information.
      if (const auto error = PeekErrorRecord()) {
        text << " Message=\"";
        text.Escaped(std::u16string_view(error->description)) << '"';
      }
    }
  });
  file.WriteElement("Execution", [&](CTextAppender& text) {
    text << " ExecutionTime=\"";
    text.ScientificRatio(ticks, frequency) << '"';  // in seconds
  });
  file.EndElement(true);  // "Method"
  // A nested record still has its caller's Method open, so the count is at least 2 and its text
  // waits in the buffer for the outer record. At 1 only the root is left, and the event fires
  // after the commit.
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
      // Ending down to ElementDepth - 1 closes the Method element itself too: a depth of 2 leaves
      // only the root. The commit then sends off what was buffered.
      m_file->Commit();
    }
    m_file->PeriodicSave();
  }
  // Comes after the record is finished, so the record of the call that asked for the close still
  // gets into the file. It runs even when no record was begun.
  m_file->HonourCloseRequest();
}
