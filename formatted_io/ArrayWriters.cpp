// Array writers: numbers, strings and enumeration keywords with a separator
// between the elements, from a caller's array or a SAFEARRAY ("$S").
#include <type_traits>

#include "formatted_io/ArrayWork.h"
#include "formatted_io/FormattedIo.h"

using namespace fio_array;

namespace {

// Writes `count` elements with `writeOne`, the separator between two of them;
// the first failure ends the list.
template <class F>
HRESULT WriteList(IIoBuffer* sink, char separator, int count, F&& writeOne) {
  // A count of 0 writes nothing and returns S_OK; otherwise the result is the status of the last
  // element written.
  HRESULT hr = S_OK;
  for (int i = 0; i < count; ++i) {
    // The separator goes in front of each element but the first, so three elements give "a,b,c"
    // with nothing after the last.
    if (i > 0) {
      hr = sink->WriteChar(separator, false);
      if (FAILED(hr)) return hr;
    }
    hr = writeOne(i);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

// The "*" arguments and the array part of a writer's directive: the count and
// the separator character.
HRESULT PrepareArray(CDirective& d, CArgCursor& args, int* count, char* separator) {
  // This call takes its arguments from the cursor first, so the array pointer, taken later by
  // Open, must follow them in the argument list.
  HRESULT hr = CFormattedIo::PrepareWriteDirective(d, args);
  if (FAILED(hr)) return hr;
  CShortString separators;
  hr = CFormattedIo::ParseArraySpec(d, count, separators);
  if (FAILED(hr)) return hr;
  // At least one character must be named, and only the first is written: the list ";," puts ';'
  // between elements.
  if (separators.empty()) return E_INVALIDARG;
  *separator = separators[0];
  return S_OK;
}

// A writer's whole array: the directive's count and separator, the elements
// from the caller's array or a SAFEARRAY, each written by `writeOne`.
template <class Elem, class F>
HRESULT WriteArray(IIoBuffer* sink, CDirective& d, CArgCursor& args, VARTYPE vt, F&& writeOne) {
  // A count still at -1 when Open runs means none was given: a SAFEARRAY is then written whole, a
  // C array is refused with E_UNEXPECTED.
  int count = -1;
  char separator = ',';
  HRESULT hr = PrepareArray(d, args, &count, &separator);
  if (FAILED(hr)) return hr;
  CWriteSource<Elem> source;
  // With allBelowOne set, a count of 0 writes a whole SAFEARRAY but no elements of a C array. A
  // count of 5 over a SAFEARRAY of 3 is cut to 3; for a C array the count is used as given,
  // because its size is not known here.
  hr = source.Open(d, args, count, true, vt);
  if (FAILED(hr)) return hr;
  const Elem* data = source.data();
  // The list is written while the data is still accessed; Finish then releases it, and a write
  // failure takes precedence over a release failure.
  return source.Finish(WriteList(sink, separator, source.count(), [&](int i) { return writeOne(data[i]); }));
}

}  // namespace

template <class T>
HRESULT CFormattedIo::WriteNumberArray(IIoBuffer* sink, const CDirective& directive, CArgCursor& args) {
  if (!sink) return E_INVALIDARG;
  // Preparing the array and opening the source edit the directive, so they work on a copy. The
  // lambda holds that copy by reference, so each number is formatted with the edited text, from
  // which "$S" is gone.
  CDirective d(directive);
  return WriteArray<T>(sink, d, args, kElementVarType<T>, [&](T value) { return WriteNumber<T>(sink, d, value); });
}

template <class T>
HRESULT CFormattedIo::WriteStringArray(IIoBuffer* sink, CDirective& d, CArgCursor& args) {
  // Unlike WriteNumberArray, this works on the caller's own directive, which comes back edited.
  if (!sink) return E_INVALIDARG;
  // Only BSTR elements come in a SAFEARRAY.
  if constexpr (!std::is_same_v<T, BSTR>)
    if (d.Has("$S")) return E_UNEXPECTED;
  using Elem = std::conditional_t<std::is_same_v<T, char*>, const char*, T>;
  // VT_BSTR matters just for "$S", which the test above leaves to BSTR elements. Elements are
  // passed by reference, so a std::string is not copied here.
  return WriteArray<Elem>(sink, d, args, VT_BSTR, [&](const Elem& value) {
    if constexpr (std::is_same_v<T, BSTR>)
      return WriteBstrArgument(sink, d, value, false);
    else if constexpr (std::is_same_v<T, char*>)
      return WriteStringArgument(sink, d, value, false);
    else
      return WriteCStringArgument(sink, d, value, false);
  });
}

template <class T>
HRESULT CFormattedIo::WriteEnumArray(IIoBuffer* sink, IEnumFormatter* formatter, CDirective& d, CArgCursor& args,
                                     std::string_view typeName) {
  // T fixes the width of the caller's elements, so the caller must choose it to match the
  // enumeration named by typeName.
  if (!sink || !formatter) return E_INVALIDARG;
  return WriteArray<T>(sink, d, args, kElementVarType<T>,
                      [&](T value) { return WriteEnumText(sink, formatter, d, typeName, value, false); });
}

// --- handlers ------------------------------------------------------------------------

HRESULT CFormattedIo::WriteIntegerArrayDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args) {
  CDirective d(token);
  // 'b' is tested first and wins over 'I' and 'h'. It is removed before formatting, while the
  // other two stay in the directive.
  if (d.Has('b')) {
    d.RemoveAll("b");
    return WriteNumberArray<uint8_t>(sink, d, args);
  }
  if (d.Has('I')) return WriteNumberArray<int64_t>(sink, d, args);
  if (d.Has('h')) return WriteNumberArray<int16_t>(sink, d, args);
  return WriteNumberArray<int32_t>(sink, d, args);
}

HRESULT CFormattedIo::WriteRealArrayDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args) {
  const CDirective d(token);
  // "L" (long double) is a 64-bit double in this driver, like "l".
  if (d.Has('L') || d.Has('l')) return WriteNumberArray<double>(sink, d, args);
  return WriteNumberArray<float>(sink, d, args);
}

HRESULT CFormattedIo::WriteStringArrayDirective(IIoBuffer* sink, std::string_view token, CArgCursor& args) {
  CDirective d(token);
  // "$B" must be tested before "$S": BSTR elements may come in a SAFEARRAY, and "$S" with other
  // strings is refused on the next line.
  if (d.Has("$B")) return WriteStringArray<BSTR>(sink, d, args);
  if (d.Has("$S")) return E_UNEXPECTED;
  if (d.Has("$C")) return WriteStringArray<std::string>(sink, d, args);
  return WriteStringArray<char*>(sink, d, args);
}

HRESULT CFormattedIo::WriteEnumArrayDirective(IIoBuffer* sink, IEnumFormatter* formatter, std::string_view token,
                                              CArgCursor& args) {
  if (!formatter) return E_INVALIDARG;
  CDirective d(token);
  CShortString typeName;
  // This pass also fetches the type name. PrepareArray later runs PrepareWriteDirective again on
  // the same d, as edited here.
  HRESULT hr = PrepareWriteDirective(d, args, &typeName);
  if (FAILED(hr)) return hr;
  if (typeName.empty()) return E_INVALIDARG;
  // VARIANT_BOOL is a 16-bit type, so its array advances by two bytes per element; other
  // enumerations are read as 32-bit values. typeName outlives the call, which sees it as a view.
  if (typeName.view() == "VARIANT_BOOL") return WriteEnumArray<int16_t>(sink, formatter, d, args, typeName);
  return WriteEnumArray<int32_t>(sink, formatter, d, args, typeName);
}

// The template bodies are in a .cpp file, so callers elsewhere can link just to the element types
// instantiated here.
#define ORTOLM_INSTANTIATE_NUMBERS(T) \
  template HRESULT CFormattedIo::WriteNumberArray<T>(IIoBuffer*, const CDirective&, CArgCursor&);
ORTOLM_INSTANTIATE_NUMBERS(uint8_t)
ORTOLM_INSTANTIATE_NUMBERS(int16_t)
ORTOLM_INSTANTIATE_NUMBERS(int32_t)
ORTOLM_INSTANTIATE_NUMBERS(int64_t)
ORTOLM_INSTANTIATE_NUMBERS(float)
ORTOLM_INSTANTIATE_NUMBERS(double)
template HRESULT CFormattedIo::WriteStringArray<BSTR>(IIoBuffer*, CDirective&, CArgCursor&);
template HRESULT CFormattedIo::WriteStringArray<char*>(IIoBuffer*, CDirective&, CArgCursor&);
template HRESULT CFormattedIo::WriteStringArray<std::string>(IIoBuffer*, CDirective&, CArgCursor&);
template HRESULT CFormattedIo::WriteEnumArray<int16_t>(IIoBuffer*, IEnumFormatter*, CDirective&, CArgCursor&,
                                                       std::string_view);
template HRESULT CFormattedIo::WriteEnumArray<int32_t>(IIoBuffer*, IEnumFormatter*, CDirective&, CArgCursor&,
                                                       std::string_view);
