// The operations on the text of one directive that the handlers and the typed
// workers share, the scan set, integer conversion, byte swapping and the radix
// prefix reader.
#include <charconv>
#include <limits>

#include "formatted_io/FormattedIo.h"
#include "platform/win/Text.h"

namespace {

// Decimal text of a 32-bit value.
CShortString Decimal(int32_t v) {
  // The longest text, "-2147483648", has 11 characters, so the conversion always fits. to_chars
  // writes no NUL, hence the length taken from r.ptr.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return CShortString(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// What the "*" at `pos` of a write directive stands for.
enum class StarRole { Width, Precision, Count };

// The character before the star is tested first, then the nearest non-blank before it, then the
// conversion letter. So "%.*f" gives Precision, "%,*d" and "%*b" give Count, and "%*d" gives
// Width.
StarRole RoleOfStar(const CDirective& d, size_t pos) {
  if (pos > 0 && d[pos - 1] == '.') return StarRole::Precision;
  size_t k = pos;
  while (k > 0 && (d[k - 1] == ' ' || d[k - 1] == '\t')) --k;
  if (k > 0 && (d[k - 1] == ',' || d[k - 1] == ')')) return StarRole::Count;
  char last = d.back();
  if (last == 'b' || last == 'B' || last == 'y') return StarRole::Count;
  return StarRole::Width;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Without an ordered pair of braces both the directive and *name stay as they were. The name is
// copied before the erase shifts the characters it is taken from.
HRESULT CFormattedIo::ExtractEnumTypeName(CDirective& directive, CShortString* name) {
  if (!name) return E_INVALIDARG;
  size_t open = directive.find('{');
  size_t close = directive.find('}');
  if (open != CDirective::npos && close != CDirective::npos && open < close) {
    name->assign(EnumTypeNameIn(directive.view()));
    directive.erase(open, close - open + 1);
  }
  return S_OK;
}

// The braces go first, so that a "*" inside them does not consume an argument.
HRESULT CFormattedIo::PrepareWriteDirective(CDirective& directive, CArgCursor& args, CShortString* enumName) {
  if (enumName) {
    HRESULT hr = ExtractEnumTypeName(directive, enumName);
    if (FAILED(hr)) return hr;
  }
  size_t pos;
  // Each pass removes the leftmost star, so arguments are taken in the order of the stars: "%*.*f"
  // with 8 and 3 becomes "%8.*f", then "%8.3f".
  while ((pos = directive.find('*', 1)) != CDirective::npos) {
    int32_t value = 0;
    HRESULT hr = args.Take(value);
    if (FAILED(hr)) return hr;
    switch (RoleOfStar(directive, pos)) {
      case StarRole::Precision:
        if (value < 0) {  // C rule: as if no precision was given
          // Drops the "." together with the star, so "%.*f" with -1 becomes "%f"; the search then
          // starts over because pos no longer points at a star.
          directive.erase(pos - 1, 2);
          continue;
        }
        break;
      case StarRole::Count:
        if (value < 0) return E_INVALIDARG;
        break;
      // The sign needs no code of its own: -5 turns "%*d" into "%-5d", where the "-" reads as the
      // flag.
      case StarRole::Width:  // a negative width is the "-" flag and its magnitude (C rule)
        break;
    }
    directive.replace(pos, 1, Decimal(value).view());
  }
  return S_OK;
}

HRESULT CFormattedIo::PrepareReadDirective(CDirective& directive, CArgCursor& args, bool* suppressed, int* width,
                                           int32_t** countArgument, CShortString* enumName) {
  if (!suppressed) return E_POINTER;
  *suppressed = false;
  if (countArgument) *countArgument = nullptr;
  if (enumName) {
    HRESULT hr = ExtractEnumTypeName(directive, enumName);
    if (FAILED(hr)) return hr;
  }
  size_t i = 1;
  while (i < directive.size() && CrtIsSpace(directive[i])) ++i;
  // Only a star that comes first after the "%" and white space suppresses the assignment; it is
  // cut out so that the width below is read from plain text.
  if (i < directive.size() && directive[i] == '*') {
    *suppressed = true;
    directive.erase(i, 1);
  }
  for (;;) {
    size_t hash = directive.find('#', 1);
    if (hash == CDirective::npos) break;
    size_t bracket = directive.find('[', 1);
    // A "#" behind the "[" is a member of the scan set and takes no argument.
    if (bracket != CDirective::npos && hash > bracket) break;
    int32_t* pointer = nullptr;
    HRESULT hr = args.Take(pointer);
    if (FAILED(hr)) return hr;
    if (!pointer) return E_INVALIDARG;
    // The caller's variable is read here, before any input: with 10 in it, "%#s" becomes "%10s".
    // With several "#", *countArgument ends up as the last pointer.
    directive.replace(hash, 1, Decimal(*pointer).view());
    if (countArgument) *countArgument = pointer;
  }
  if (width) {
    size_t at = directive.find('@');
    // With an "@" the number is looked for after the character that follows it. This index may lie
    // past the end, which the size check below turns into "no width".
    size_t from = at != CDirective::npos ? at + 2 : 1;
    // atoi of the text there (most directives have no width: no call).
    char first = from < directive.size() ? directive[from] : '\0';
    bool number = CrtIsDigit(first) || CrtIsSpace(first) || first == '+' || first == '-';
    int32_t w = number ? CrtAtoi(directive.view().substr(from)) : 0;
    *width = w == 0 ? -1 : w;
  }
  return S_OK;
}

// Strips the array part and leaves the directive of a single element: "%(;n)10d" gives the
// separators ";" and newline, count 10 and "%d". A count of -1 means none was given.
HRESULT CFormattedIo::ParseArraySpec(CDirective& directive, int* count, CShortString& separators) {
  if (!count) return E_POINTER;
  *count = -1;
  if (directive.empty()) return E_UNEXPECTED;
  size_t start;
  size_t open = directive.find('(');
  // The parenthesised form is tried first, since a comma may itself stand in the list.
  if (open != CDirective::npos && open > 0) {
    size_t close = directive.find(')', open);
    if (close == CDirective::npos) return E_UNEXPECTED;
    separators.clear();
    for (size_t k = open + 1; k < close; ++k) {
      switch (directive[k]) {
        case ',': case ';': case ':': separators.push_back(directive[k]); break;
        case 'n': separators.push_back('\n'); break;
        case 'r': separators.push_back('\r'); break;
        case 's': separators.push_back(' '); break;
        case 't': separators.push_back('\t'); break;
        default: return E_INVALIDARG;
      }
    }
    directive.erase(open, close - open + 1);
    start = open;
  } else {
    size_t comma = directive.find(',');
    if (comma == CDirective::npos || comma == 0) return E_UNEXPECTED;
    separators.assign(",");
    directive.erase(comma, 1);
    // Scanning from the removed comma keeps an earlier width apart from the count: "%5,10d"
    // becomes "%510d", digits are taken from index 2, and count 10 and "%5d" remain.
    start = comma;
  }
  // The count: the first run of digits after the specification, provided no
  // letter stands before it (so the "64" of "$SI64d" is no count).
  size_t k = start;
  while (k < directive.size() && !CrtIsDigit(directive[k]) && !IsLetter(directive[k])) ++k;
  if (k < directive.size() && CrtIsDigit(directive[k])) {
    size_t end = k;
    int64_t value = 0;
    while (end < directive.size() && CrtIsDigit(directive[end])) {
      value = value * 10 + (directive[end] - '0');
      // Checking after every digit also keeps the 64-bit sum from overflowing on a long run of
      // digits.
      if (value > std::numeric_limits<int32_t>::max()) return E_INVALIDARG;
      ++end;
    }
    *count = static_cast<int>(value);
    directive.erase(k, end - k);
  }
  return S_OK;
}

// The width of 1 makes the format test a single character: "[a-z]" is kept as "%1[a-z]".
CScanSet::CScanSet(std::string_view bracketed) {
  m_format.assign("%1");
  m_format.append(bracketed);
}

bool CScanSet::Accepts(char c) const {
  // In the cache 0 means not asked yet, 1 accepted and 2 refused. The cast keeps characters above
  // 127 from giving a negative index.
  uint8_t& cached = m_cache[static_cast<unsigned char>(c)];
  if (cached == 0) cached = ScanSetAccepts(m_format.view(), c) ? 1 : 2;
  return cached == 1;
}

HRESULT CFormattedIo::ParseScanSet(std::string_view directive, char stopChar[2], CScanSet* scanSet) {
  size_t open = directive.find('[');
  size_t close = directive.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return E_INVALIDARG;
  stopChar[0] = stopChar[1] = '\0';
  // Exactly one excluded character, as in "%[^;]", is reported as stopChar[0] and *scanSet is left
  // alone; "%[^ab]" goes to the scan set and stopChar stays zero.
  if (close == open + 3 && directive[open + 1] == '^') {
    stopChar[0] = directive[open + 2];
  } else if (scanSet) {
    *scanSet = CScanSet(directive.substr(open, close - open + 1));
  }
  return S_OK;
}

// Consumes leading white space, "#" and the letter, which must match in case. Characters read
// before a mismatch are not put back.
HRESULT CFormattedIo::ReadRadixPrefix(IIoBuffer* source, char radixLetter) {
  char c = 0;
  bool got = false;
  HRESULT status;
  do {
    status = GetChar(source, &c, &got);
    if (FAILED(status)) return status;
  } while (got && CrtIsSpace(c) && MoreData(status));
  // A "#" that ends the response fails too, because the letter could not follow.
  if (!got || c != '#' || !MoreData(status)) return E_UNEXPECTED;
  status = GetChar(source, &c, &got);
  if (FAILED(status)) return status;
  if (!got || c != radixLetter) return E_UNEXPECTED;
  // The status of the last read tells the caller whether digits can still follow.
  return status;
}

// Text after the number is ignored, but text without a number, or a value outside the range of T
// (300 or -1 for uint8_t), is E_UNEXPECTED and leaves *value untouched.
template <class T>
HRESULT CFormattedIo::ParseInteger(std::string_view text, T* value, int radix) {
  if (!value) return E_POINTER;
  // A string_view need not end in NUL, which the C-style conversion relies on.
  CShortString copy(text);
  char* end = nullptr;
  bool overflow = false;
  int64_t v = CrtStrtoi64(copy.c_str(), &end, radix, &overflow);
  if (end == copy.c_str() || overflow) return E_UNEXPECTED;
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) || v > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return E_UNEXPECTED;
  *value = static_cast<T>(v);
  return S_OK;
}

// The template bodies are in this file, so other files can link only against the types
// instantiated here; a new element type needs its own line.
template HRESULT CFormattedIo::ParseInteger<uint8_t>(std::string_view, uint8_t*, int);
template HRESULT CFormattedIo::ParseInteger<int16_t>(std::string_view, int16_t*, int);
template HRESULT CFormattedIo::ParseInteger<int32_t>(std::string_view, int32_t*, int);
template HRESULT CFormattedIo::ParseInteger<int64_t>(std::string_view, int64_t*, int);

// Reverses the bytes of each element in place, 0x1234 becoming 0x3412; a count of zero or less
// changes nothing.
template <class T>
HRESULT CFormattedIo::SwapBytes(T* elements, int count) {
  for (int k = 0; k < count; ++k) {
    if constexpr (sizeof(T) == 2) elements[k] = static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(elements[k])));
    else if constexpr (sizeof(T) == 4) elements[k] = static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(elements[k])));
    else elements[k] = static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(elements[k])));
  }
  return S_OK;
}

template HRESULT CFormattedIo::SwapBytes<int16_t>(int16_t*, int);
template HRESULT CFormattedIo::SwapBytes<int32_t>(int32_t*, int);
template HRESULT CFormattedIo::SwapBytes<int64_t>(int64_t*, int);
