// Shared text helpers of the formatted-I/O engine: the short string that holds
// one directive (no heap for ordinary directives), the parsed printf
// specification, the number formatting core and the character source helpers
// every reader uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "formatted_io/IIoBuffer.h"
#include "platform/com/Bstr.h"
#include "platform/com/HResult.h"
#include "platform/com/SafeArray.h"
#include "platform/win/Crt.h"

// A narrow string with inline room for ordinary directives, keyword and number
// texts; longer texts move to the heap. Always NUL-terminated.
class CShortString {
 public:
  static constexpr size_t npos = std::string_view::npos;
  static constexpr size_t kInline = 127;

  CShortString() noexcept { m_inline[0] = 0; }
  explicit CShortString(std::string_view s) : CShortString() { assign(s); }
  CShortString(const CShortString& o) : CShortString() { assign(o.view()); }
  CShortString& operator=(const CShortString& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  CShortString& operator=(std::string_view s) {
    assign(s);
    return *this;
  }

  size_t size() const noexcept { return m_size; }
  size_t length() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }
  const char* data() const noexcept { return m_p; }
  char* data() noexcept { return m_p; }
  const char* c_str() const noexcept { return m_p; }
  std::string_view view() const noexcept { return {m_p, m_size}; }
  operator std::string_view() const noexcept { return view(); }
  char operator[](size_t i) const noexcept { return m_p[i]; }
  char& operator[](size_t i) noexcept { return m_p[i]; }
  char back() const noexcept { return m_size ? m_p[m_size - 1] : '\0'; }

  void clear() noexcept {
    m_size = 0;
    m_p[0] = 0;
  }
  void reserve(size_t n);
  void resize(size_t n, char fill = '\0');
  void assign(std::string_view s);
  void append(std::string_view s);
  void append(size_t n, char c);
  void push_back(char c) {
    if (m_size == m_cap) reserve(m_cap * 2 + 1);
    m_p[m_size++] = c;
    m_p[m_size] = 0;
  }
  void insert(size_t pos, std::string_view s);
  void erase(size_t pos, size_t n = npos) noexcept;
  void replace(size_t pos, size_t n, std::string_view s);

  size_t find(char c, size_t from = 0) const noexcept {
    for (size_t i = from; i < m_size; ++i)
      if (m_p[i] == c) return i;
    return npos;
  }
  size_t find(std::string_view s, size_t from = 0) const noexcept { return view().find(s, from); }
  // True when the first occurrence lies after the first character (the "found"
  // rule of the directive handlers: the first character is the "%").
  bool Has(char c) const noexcept {
    size_t p = find(c);
    return p != npos && p > 0;
  }
  bool Has(std::string_view s) const noexcept {
    size_t p = find(s);
    return p != npos && p > 0;
  }
  // Removes / replaces every occurrence; returns how many there were.
  size_t RemoveAll(std::string_view s) { return ReplaceAll(s, {}); }
  size_t ReplaceAll(std::string_view from, std::string_view to);

 private:
  char* m_p = m_inline;
  size_t m_size = 0;
  size_t m_cap = kInline;
  std::unique_ptr<char[]> m_heap;
  char m_inline[kInline + 1];
};

// The text of one directive, edited in place by the directive operations.
using CDirective = CShortString;

// --- character source helpers -----------------------------------------------------

// Reads one character of the current response. *got is false when the
// response ended without delivering one (an empty response). Returns the read
// status (S_IO_MORE_DATA, S_OK) or its failure.
inline HRESULT GetChar(IIoBuffer* source, char* c, bool* got) {
  int actual = 0;
  HRESULT hr = source->ReadChars(c, 1, &actual, false);
  *got = SUCCEEDED(hr) && actual == 1;
  return hr;
}
// True while the response goes on.
inline bool MoreData(HRESULT status) { return status == S_IO_MORE_DATA; }

// --- printf specifications --------------------------------------------------------

// One printf conversion after the engine's dialect has been normalised:
// "I64"/"I" are 64-bit, integer "l" and no letter are 32-bit, "h" 16-bit, real
// "l"/"L" are double. Blanks and tabs between the parts are passed over
// (a blank among the flags is the space flag).
struct CPrintfSpec {
  enum Length : uint8_t { LenNone, LenH, LenL, LenLL, LenI64, LenBigL, LenB };
  bool minus = false, plus = false, space = false, zero = false, hash = false;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  Length length = LenNone;
  char conversion = 0;
};

// The most characters a width or precision may ask for; beyond it the
// directive is refused (E_INVALIDARG) instead of producing a huge text.
inline constexpr int kMaxFieldWidth = 1 << 20;

// Parses a directive ("%" ... conversion letter) into *spec. E_UNEXPECTED for
// text that is no printf conversion, E_INVALIDARG for a width or precision
// beyond kMaxFieldWidth.
HRESULT ParsePrintfSpec(std::string_view directive, CPrintfSpec* spec);

// The formatting core, exactly as the C library's printf formats in the "C"
// locale. `out` is replaced.
// Integers: d i (signed), o u x X (unsigned in the width of the length:
// 16 bits for h, 64 for I64/ll, else 32).
HRESULT FormatIntegerSpec(const CPrintfSpec& spec, int64_t value, CShortString& out);
// Reals: f e E g G (also F); NaN and infinities as glibc prints them.
HRESULT FormatRealSpec(const CPrintfSpec& spec, double value, CShortString& out);
// Strings (s) and characters (c): width, "-" and (for s) precision.
HRESULT FormatTextSpec(const CPrintfSpec& spec, std::string_view text, CShortString& out);

// The conversion letters of integers (d i o u x X) and of reals (f F e E g G).
bool IsIntegerConversion(char c);
bool IsRealConversion(char c);

// Formats one value under a directive text the printf way: an integer under
// an integer conversion (d i o u x X), a real under a real conversion (f e E g
// G); another conversion letter is E_UNEXPECTED.
HRESULT FormatIntegerDirective(std::string_view directive, int64_t value, CShortString& out);
HRESULT FormatRealDirective(std::string_view directive, double value, CShortString& out);

// Writes `text` with IIoBuffer::WriteString (flush false); a success that
// reports fewer bytes than the text's length (up to its first NUL the sink
// sees less) is E_UNEXPECTED.
HRESULT WriteWholeText(IIoBuffer* sink, const CShortString& text, bool flush = false);

// The enumeration type name of a directive: the text of its first "{...}"
// (the first "{" before the first "}"), trimmed; empty without one.
std::string_view EnumTypeNameIn(std::string_view directive);

// A small growable array of trivially copyable items with inline room (left
// unconstructed until an item is put there).
template <class T, size_t N>
class CSmallVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  CSmallVector() = default;
  CSmallVector(const CSmallVector&) = delete;
  CSmallVector& operator=(const CSmallVector&) = delete;
  void push_back(const T& v) {
    if (m_size == m_cap) Grow();
    new (m_p + m_size) T(v);
    ++m_size;
  }
  size_t size() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }
  const T& operator[](size_t i) const noexcept { return m_p[i]; }
  T& operator[](size_t i) noexcept { return m_p[i]; }
  const T* begin() const noexcept { return m_p; }
  const T* end() const noexcept { return m_p + m_size; }
  void clear() noexcept { m_size = 0; }

 private:
  void Grow() {
    size_t cap = m_cap * 2;
    std::unique_ptr<T[]> heap(new T[cap]);
    std::memcpy(static_cast<void*>(heap.get()), m_p, m_size * sizeof(T));
    m_heap = std::move(heap);
    m_p = m_heap.get();
    m_cap = cap;
  }
  alignas(T) unsigned char m_inline[N * sizeof(T)];
  T* m_p = reinterpret_cast<T*>(m_inline);
  size_t m_size = 0;
  size_t m_cap = N;
  std::unique_ptr<T[]> m_heap;
};
