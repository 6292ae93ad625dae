// Array readers: lists of numbers, strings and enumeration keywords separated
// by separator characters, into a caller's array or a new SAFEARRAY ("$S").
// Elements for a new SAFEARRAY are collected first and the array is made
// once, when the list has been read.
#include <type_traits>
#include <vector>

#include "formatted_io/ArrayWork.h"
#include "formatted_io/FormattedIo.h"
#include "formatted_io/NumberScan.h"
#include "platform/win/Text.h"

using namespace fio_array;

namespace {

// The array part of a reader's directive; "$S" is taken out and reported.
HRESULT ParseReadArray(CDirective& d, int* count, CShortString& separators, bool* toSafeArray) {
  HRESULT hr = CFormattedIo::ParseArraySpec(d, count, separators);
  if (FAILED(hr)) return hr;
  if (separators.empty()) return E_INVALIDARG;
  *toSafeArray = d.RemoveAll("$S") > 0;
  return S_OK;
}

// The target of a list: a new SAFEARRAY through a SAFEARRAY** ("$S") or a
// caller's array, which needs a count. Nothing is taken when suppressed.
template <class Elem>
HRESULT TakeListTarget(CArgCursor& args, bool suppressed, bool toSafeArray, int count, SAFEARRAY*** target,
                       Elem** array) {
  if (suppressed) return S_OK;
  if (toSafeArray) {
    HRESULT hr = args.Take(*target);
    if (FAILED(hr)) return hr;
    return *target ? S_OK : E_INVALIDARG;
  }
  if (count < 0) return E_UNEXPECTED;
  HRESULT hr = args.Take(*array);
  if (FAILED(hr)) return hr;
  return *array ? S_OK : E_INVALIDARG;
}

// The character after a list element: blanks that are no separators are
// passed over; *goOn tells whether a separator came (the list goes on).
// Anything else ends the list and is consumed.
template <class Chars>
HRESULT ScanListSeparator(Chars& chars, const CSeparatorSet& isSeparator, bool* goOn) {
  char c = 0;
  bool got = false;
  HRESULT status;
  do {
    status = chars.Get(&c, &got);
    if (FAILED(status)) return status;
  } while (got && MoreData(status) && CrtIsSpace(c) && !isSeparator(c));
  *goOn = got && MoreData(status) && isSeparator(c);
  return status;
}

// One element of a text list, cleaned as the flags say: trimmed under
// TRF_SkipLeadingSpace; under TRF_StripQuotes one pair of matching quotes
// around it removed (a lone quote counts) and trimmed again.
std::string_view CleanElement(std::string_view text, unsigned flags) {
  if (flags & TRF_SkipLeadingSpace) text = TrimView(text);
  if ((flags & TRF_StripQuotes) && !text.empty() && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view();
    text = TrimView(text);
  }
  return text;
}

template <class T>
inline constexpr bool kIsEnumElement = std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>;

// The list procedure shared by the string-array and enum-array readers.
template <class T>
HRESULT ReadTextList(IIoBuffer* source, IEnumFormatter* formatter, const CDirective& directive, CArgCursor& args,
                     unsigned flags) {
  constexpr bool kEnum = kIsEnumElement<T>;
  constexpr bool kSafeArrayAllowed = kEnum || std::is_same_v<T, BSTR>;
  if (!source) return E_INVALIDARG;
  if (kEnum && !formatter) return E_INVALIDARG;
  // char* and string elements have no SAFEARRAY form: refused before any
  // argument is taken or any character read.
  if (!kSafeArrayAllowed && directive.Has("$S")) return E_UNEXPECTED;

  CDirective d(directive);
  bool suppressed = false;
  int width = -1;
  int32_t* countOut = nullptr;
  CShortString typeName;
  HRESULT hr = CFormattedIo::PrepareReadDirective(d, args, &suppressed, &width, &countOut, kEnum ? &typeName : nullptr);
  if (FAILED(hr)) return hr;
  int count = -1;
  CShortString separators;
  bool toSafeArray = false;
  hr = ParseReadArray(d, &count, separators, &toSafeArray);
  if (FAILED(hr)) return hr;
  // A char* element goes into a caller's buffer of width + 1 bytes.
  if (std::is_same_v<T, char*> && width < 0) return E_UNEXPECTED;

  SAFEARRAY** target = nullptr;
  T* array = nullptr;
  hr = TakeListTarget(args, suppressed, toSafeArray, count, &target, &array);
  if (FAILED(hr)) return hr;

  const char quoting = d.size() >= 2 ? d[d.size() - 2] : '\0';
  if (quoting == 'Q')
    flags |= TRF_Quotes | TRF_StripQuotes;
  else if (quoting == 'q')
    flags |= TRF_Quotes;
  if (separators.find(' ') != CShortString::npos) flags |= TRF_SkipLeadingSpace;

  std::vector<CComBSTR> strings;                             // "$S" BSTR elements
  CCollector<std::conditional_t<kEnum, T, int32_t>> values;  // "$S" enum elements

  auto store = [&](int index, std::string_view text) -> HRESULT {
    text = CleanElement(text, flags);
    if constexpr (kEnum) {
      int32_t value = 0;
      HRESULT parsed = formatter->ParseEnumValue(typeName.view(), text, &value);
      if (FAILED(parsed)) return parsed;
      if (array)
        array[index] = static_cast<T>(value);
      else
        values.push_back(static_cast<T>(value));
    } else if constexpr (std::is_same_v<T, BSTR>) {
      BSTR b = NarrowToBstr(text);
      if (!b) return E_OUTOFMEMORY;
      if (array) {
        SysFreeString(array[index]);  // the slot's earlier string
        array[index] = b;
      } else {
        strings.emplace_back().Attach(b);
      }
    } else if constexpr (std::is_same_v<T, char*>) {
      char* buffer = array[index];
      if (!buffer) return E_INVALIDARG;
      const size_t n = std::min(text.size(), static_cast<size_t>(width));
      if (n > 0) std::memcpy(buffer, text.data(), n);  // an empty element may have no storage at all
      buffer[n] = '\0';
    } else {
      array[index].assign(text);
    }
    return S_OK;
  };

  const CSeparatorSet isSeparator(separators);
  std::string text;
  int n = 0;
  HRESULT status = S_IO_MORE_DATA;
  while (n != count && MoreData(status)) {
    CTokenEnd end;
    text.clear();
    status = CFormattedIo::ReadTokenToString(source, width, nullptr, separators.c_str(), nullptr,
                                             flags | TRF_KeepDelimiterRead, &text, &end);
    if (FAILED(status)) return status;
    ++n;
    if (!suppressed) {
      hr = store(n - 1, text);
      if (FAILED(hr)) return hr;
    }
    if (!MoreData(status) || n == count || !end.atDelimiter) break;
    if (!CrtIsSpace(end.last)) continue;  // a separator other than a blank
    // A blank separator: the blanks after it belong to it, and the first other
    // character must be a separator for the list to go on ("a , b"). Blanks
    // alone never separate two elements: anything else ends the list and
    // stays consumed.
    char c = 0;
    bool got = false;
    do {
      status = GetChar(source, &c, &got);
      if (FAILED(status)) return status;
    } while (got && MoreData(status) && CrtIsSpace(c));
    if (got && !CrtIsSpace(c) && !isSeparator(c)) break;
  }

  if (!suppressed && toSafeArray) {
    if constexpr (std::is_same_v<T, BSTR>) {
      SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(strings.size()));
      if (!psa) return E_OUTOFMEMORY;
      auto* slots = static_cast<BSTR*>(psa->pvData);
      for (size_t i = 0; i < strings.size(); ++i) slots[i] = strings[i].Detach();
      hr = ReplaceTarget(target, psa);
    } else if constexpr (kEnum) {
      hr = values.HandOver(target, kElementVarType<T>);
    }
    if (FAILED(hr)) return hr;
  }
  if (countOut) *countOut = n;
  return status;
}

}  // namespace

template <class T>
HRESULT CFormattedIo::ReadNumberArray(IIoBuffer* source, const CDirective& directive, CArgCursor& args) {
  if (!source) return E_INVALIDARG;
  CDirective d(directive);
  bool suppressed = false;
  int width = -1;
  int32_t* countOut = nullptr;
  HRESULT hr = PrepareReadDirective(d, args, &suppressed, &width, &countOut);
  if (FAILED(hr)) return hr;
  int count = -1;
  CShortString separators;
  bool toSafeArray = false;
  hr = ParseReadArray(d, &count, separators, &toSafeArray);
  if (FAILED(hr)) return hr;
  SAFEARRAY** target = nullptr;
  T* array = nullptr;
  hr = TakeListTarget(args, suppressed, toSafeArray, count, &target, &array);
  if (FAILED(hr)) return hr;

  // Elements and separators are scanned in place while the buffer holds them
  // (see NumberScan.h); the radix forms read through the buffer.
  using fio_scan::CNumberForm;
  const CNumberForm form = fio_scan::NumberFormOf(d, std::is_integral_v<T>);
  const CSeparatorSet isSeparator(separators);
  fio_scan::CInPlaceReader reader(source, form.kind != CNumberForm::Other);
  CCollector<T> collected;
  int n = 0;
  HRESULT status = S_IO_MORE_DATA;
  while (n != count) {
    T value{};
    status = reader.Run([&](auto& chars) -> HRESULT {
      if (form.kind == CNumberForm::Other) {  // the reader runs over the buffer then
        if constexpr (std::is_integral_v<T>)
          return ReadInteger<T>(source, d, width, &value);
        else
          return ReadNumber<T>(source, d, width, &value);
      }
      return fio_scan::ScanNumber<T>(chars, form, width, true, &value);
    });
    if (FAILED(status)) return reader.Finish(status);
    if (array)
      array[n] = value;
    else if (target)
      collected.push_back(value);
    ++n;
    if (!MoreData(status)) break;
    bool goOn = false;
    status = reader.Run([&](auto& chars) { return ScanListSeparator(chars, isSeparator, &goOn); });
    if (FAILED(status)) return reader.Finish(status);
    if (!goOn) break;
  }
  status = reader.Finish(status);
  if (FAILED(status)) return status;
  if (suppressed) return status;
  if (target && n > 0) {
    hr = collected.HandOver(target, kElementVarType<T>);
    if (FAILED(hr)) return hr;
  }
  if (countOut) *countOut = n;
  return status;
}

template <class T>
HRESULT CFormattedIo::ReadStringArray(IIoBuffer* source, IEnumFormatter* /*formatter*/, CDirective& directive,
                                      CArgCursor& args, unsigned flags) {
  return ReadTextList<T>(source, nullptr, directive, args, flags);
}

template <class T>
HRESULT CFormattedIo::ReadEnumArray(IIoBuffer* source, IEnumFormatter* formatter, CDirective& directive,
                                    CArgCursor& args, unsigned flags) {
  return ReadTextList<T>(source, formatter, directive, args, flags);
}

// --- handlers ------------------------------------------------------------------------

HRESULT CFormattedIo::ReadIntegerArrayDirective(IIoBuffer* source, std::string_view token, CArgCursor& args) {
  const CDirective d(token);
  if (d.Has('b')) return ReadNumberArray<uint8_t>(source, d, args);
  if (d.Has('h')) return ReadNumberArray<int16_t>(source, d, args);
  if (d.Has('I')) return ReadNumberArray<int64_t>(source, d, args);
  return ReadNumberArray<int32_t>(source, d, args);
}

HRESULT CFormattedIo::ReadRealArrayDirective(IIoBuffer* source, std::string_view token, CArgCursor& args) {
  const CDirective d(token);
  if (d.Has('L') || d.Has('l')) return ReadNumberArray<double>(source, d, args);
  return ReadNumberArray<float>(source, d, args);
}

HRESULT CFormattedIo::ReadStringArrayDirective(IIoBuffer* source, std::string_view token, CArgCursor& args) {
  CDirective d(token);
  if (d.Has("$B")) return ReadStringArray<BSTR>(source, nullptr, d, args, 0);
  if (d.Has("$C")) return ReadStringArray<std::string>(source, nullptr, d, args, 0);
  return ReadStringArray<char*>(source, nullptr, d, args, 0);
}

HRESULT CFormattedIo::ReadEnumArrayDirective(IIoBuffer* source, IEnumFormatter* formatter, std::string_view token,
                                             CArgCursor& args) {
  if (!formatter) return E_INVALIDARG;
  CDirective d(token);
  const unsigned flags = TRF_SkipLeadingSpace | TRF_Terminate | TRF_StripQuotes;
  const size_t bool_at = FindNoCase(token, "{VARIANT_BOOL}");
  if (bool_at != std::string_view::npos && bool_at > 0)
    return ReadEnumArray<int16_t>(source, formatter, d, args, flags);
  return ReadEnumArray<int32_t>(source, formatter, d, args, flags);
}

#define ORTOLM_INSTANTIATE_NUMBERS(T) \
  template HRESULT CFormattedIo::ReadNumberArray<T>(IIoBuffer*, const CDirective&, CArgCursor&);
ORTOLM_INSTANTIATE_NUMBERS(uint8_t)
ORTOLM_INSTANTIATE_NUMBERS(int16_t)
ORTOLM_INSTANTIATE_NUMBERS(int32_t)
ORTOLM_INSTANTIATE_NUMBERS(int64_t)
ORTOLM_INSTANTIATE_NUMBERS(float)
ORTOLM_INSTANTIATE_NUMBERS(double)
#define ORTOLM_INSTANTIATE_TEXTS(Worker, T) \
  template HRESULT CFormattedIo::Worker<T>(IIoBuffer*, IEnumFormatter*, CDirective&, CArgCursor&, unsigned);
ORTOLM_INSTANTIATE_TEXTS(ReadStringArray, BSTR)
ORTOLM_INSTANTIATE_TEXTS(ReadStringArray, char*)
ORTOLM_INSTANTIATE_TEXTS(ReadStringArray, std::string)
ORTOLM_INSTANTIATE_TEXTS(ReadEnumArray, int16_t)
ORTOLM_INSTANTIATE_TEXTS(ReadEnumArray, int32_t)
