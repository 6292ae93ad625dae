// The number scanners of the readers, written once over a character source:
// the buffer's own one-character reads (CBufferChars), or the bytes that the
// buffer already holds, scanned in place (CSpanChars, through IIoBuffer's
// PeekBuffered / ConsumeBuffered). A scan over the span makes the same steps
// on bytes in memory that it makes through ReadChars and UnreadChar, so it
// takes, gives back and reports exactly what the buffer's reads would. When a
// scan runs off the end of the span before it is done, nothing of that scan is
// kept: the bytes scanned before it are taken from the buffer and the scan runs
// again over the buffer's reads (CInPlaceReader).
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "formatted_io/DirectiveText.h"
#include "formatted_io/FormattedIo.h"
#include "formatted_io/IIoBuffer.h"
#include "platform/win/Crt.h"

namespace fio_scan {

// Characters through the buffer's one-character reads; the token collected here.
// `first`: the result of a first read already made that delivered no
// character (CInPlaceReader), handed out by the first Get.
class CBufferChars {
 public:
  explicit CBufferChars(IIoBuffer* source, HRESULT first = S_OK, bool hasFirst = false)
      : m_source(source), m_first(first), m_hasFirst(hasFirst) {}
  HRESULT Get(char* c, bool* got) {
    if (m_hasFirst) [[unlikely]] {
      m_hasFirst = false;
      *got = false;
      return m_first;
    }
    return GetChar(m_source, c, got);
  }
  HRESULT Unget() { return m_source->UnreadChar(); }
  // The scanners keep the characters of their token in order, without gaps.
  void Keep(char c) { m_token.push_back(c); }
  std::string_view Token() const { return m_token.view(); }
  // A token past the cap: refused by the buffer, quoting its start.
  HRESULT Overlong() { return m_source->RefuseOverlongToken("number", m_token.view()); }

 private:
  IIoBuffer* m_source;
  HRESULT m_first;
  bool m_hasFirst;
  CShortString m_token;
};

// Characters of a span the buffer holds. Each one is delivered with the status
// its one-character read would have: S_OK for the last byte of a span that ends
// the response, S_IO_MORE_DATA otherwise. Past the end the read fails and the
// span records that it ran out (the scan is then run again over the buffer).
class CSpanChars {
 public:
  void Reset(const char* data, int size, bool endsResponse) {
    m_data = data;
    m_size = size;
    m_pos = 0;
    m_ends = endsResponse;
  }
  // Starts one scan at the current position.
  void Begin() {
    m_start = m_pos;
    m_kept = 0;
    m_ranOut = false;
  }
  // Back to where the scan began.
  void Rewind() { m_pos = m_start; }
  bool RanOut() const { return m_ranOut; }
  int Position() const { return m_pos; }

  HRESULT Get(char* c, bool* got) {
    if (m_pos >= m_size) {
      m_ranOut = true;
      *got = false;
      return E_FAIL;  // dropped: the scan runs again over the buffer
    }
    *c = m_data[m_pos++];
    *got = true;
    return (m_pos == m_size && m_ends) ? S_OK : S_IO_MORE_DATA;
  }
  HRESULT Unget() {
    // Only a character this scan read is given back.
    if (m_pos <= m_start) {
      m_ranOut = true;
      return E_FAIL;  // dropped: the scan runs again over the buffer
    }
    --m_pos;
    return S_OK;
  }
  void Keep(char) {
    if (m_kept++ == 0) m_tokenStart = m_pos - 1;
  }
  std::string_view Token() const { return {m_data + m_tokenStart, static_cast<size_t>(m_kept)}; }
  // A token past the cap: the scan runs again over the buffer, which refuses it.
  HRESULT Overlong() {
    m_ranOut = true;
    return E_FAIL;
  }

  // For scanners that look ahead in memory: the unread bytes, and a move of
  // the position to `to` (within them) as the reads up to it would leave it.
  const char* Here() const { return m_data + m_pos; }
  const char* End() const { return m_data + m_size; }
  bool EndsResponse() const { return m_ends; }
  void MoveTo(const char* to) { m_pos = static_cast<int>(to - m_data); }

 private:
  const char* m_data = nullptr;
  int m_size = 0;
  int m_pos = 0;
  int m_start = 0;
  int m_tokenStart = 0;
  int m_kept = 0;
  bool m_ends = false;
  bool m_ranOut = false;
};

// Runs scans over the buffered span while it lasts and over the buffer's reads
// otherwise. The span is asked for when a scan needs it (PeekBuffered is not
// called before the first scan, nor again before one after a scan that read
// through the buffer). The bytes scanned in place are taken from the buffer by
// Close, which must come before any other call on the buffer; the destructor
// closes too (dropping a failure of that late take).
//
// Every scan begins with a one-character read. When the buffer holds nothing
// (a reply not yet read: the buffer fills on that read), the reader makes that
// read itself and gives the character back, so that the whole fill is scanned
// in place; a first read that delivers no character (a failure, an empty
// response) is handed to the scan as its first read's result, and nothing is
// read twice.
class CInPlaceReader {
 public:
  // enabled false: every scan runs over the buffer's reads.
  explicit CInPlaceReader(IIoBuffer* source, bool enabled = true)
      : m_source(source), m_usable(enabled), m_peekDue(enabled) {}
  ~CInPlaceReader() { Close(); }
  CInPlaceReader(const CInPlaceReader&) = delete;
  CInPlaceReader& operator=(const CInPlaceReader&) = delete;

  IIoBuffer* Source() const { return m_source; }

  // scan(chars) with chars a CSpanChars& or a CBufferChars&; returns the
  // scan's result. A scan keeps its results in its own variables until it
  // returns: a scan that ran out of the span is simply run again.
  template <class Scan>
  HRESULT Run(Scan&& scan) {
    if (!m_open && m_peekDue) Open();
    if (m_open) {
      m_span.Begin();
      HRESULT hr = scan(m_span);
      if (!m_span.RanOut()) return hr;
      m_span.Rewind();
    }
    return RunOnBuffer(scan);
  }

  // Takes the bytes scanned in place; the span is given up.
  HRESULT Close() {
    m_peekDue = m_usable;
    if (!m_open) return S_OK;
    m_open = false;
    return m_source->ConsumeBuffered(m_span.Position());
  }
  // Close, then the first failure of `result` and the close, else `result`.
  HRESULT Finish(HRESULT result) {
    HRESULT taken = Close();
    return FAILED(result) || SUCCEEDED(taken) ? result : taken;
  }

 private:
  // The scan over the buffer's reads, after the bytes scanned in place are taken.
  template <class Scan>
  [[gnu::noinline]] HRESULT RunOnBuffer(Scan& scan) {
    HRESULT taken = Close();
    if (FAILED(taken)) return taken;
    CBufferChars chars(m_source, m_first, m_hasFirst);
    m_hasFirst = false;
    HRESULT hr = scan(chars);
    m_peekDue = m_usable;  // the buffer may hold more of the response now
    return hr;
  }
  void Open() {
    m_peekDue = false;
    const char* data = nullptr;
    int size = 0;
    HRESULT hr = m_source->PeekBuffered(&data, &size);
    if (hr == E_NOTIMPL) m_usable = false;  // not asked again
    if (SUCCEEDED(hr) && size == 0) {
      if (!Prime()) return;
      hr = m_source->PeekBuffered(&data, &size);
    }
    m_open = SUCCEEDED(hr) && data && size > 0;
    if (m_open) m_span.Reset(data, size, hr == S_OK);
  }
  // The scan's first read, made for it on an empty buffer: true when it gave
  // a character, which is given back; else its result is kept for the scan.
  bool Prime() {
    char c = 0;
    bool got = false;
    HRESULT hr = GetChar(m_source, &c, &got);
    if (got) {
      HRESULT back = m_source->UnreadChar();
      if (SUCCEEDED(back)) return true;
      hr = back;
    }
    m_first = hr;
    m_hasFirst = true;
    return false;
  }

  IIoBuffer* m_source;
  CSpanChars m_span;
  bool m_usable;
  bool m_peekDue;
  bool m_open = false;
  HRESULT m_first = S_OK;
  bool m_hasFirst = false;
};

// ---- the scanners ------------------------------------------------------------------

// The states of a decimal token. The transitions are written as branches on
// the character: they predict well, so the next read need not wait for a
// table lookup on the character just read.
enum class DecState : uint8_t { Start, Mantissa, Fraction, ExponentMark, Exponent, Stop };

inline DecState NextState(DecState s, char c) {
  if (c >= '0' && c <= '9') {
    if (s == DecState::Start) return DecState::Mantissa;
    if (s == DecState::ExponentMark) return DecState::Exponent;
    return s;
  }
  switch (c) {
    case '+':
    case '-':
      return s == DecState::Start ? DecState::Mantissa : s == DecState::ExponentMark ? DecState::Exponent : DecState::Stop;
    case '.':
      return (s == DecState::Start || s == DecState::Mantissa) ? DecState::Fraction : DecState::Stop;
    case 'e':
    case 'E':
      return (s == DecState::Mantissa || s == DecState::Fraction) ? DecState::ExponentMark : DecState::Stop;
    default:
      return DecState::Stop;
  }
}

// A decimal token (sign, digits, point, exponent) into chars' token: white
// space before it passed over, at most width characters (width <= 0: no
// limit); the character that ends it is given back. Returns a read failure at
// once, and the refusal of a token longer than kMaxNumberToken; otherwise
// S_OK, with *status the read status or the failure of giving back the
// character that ended the token.
template <class Chars>
HRESULT ScanDecimalToken(Chars& chars, int width, HRESULT* status) {
  DecState state = DecState::Start;
  int taken = 0;
  *status = S_IO_MORE_DATA;
  for (;;) {
    if (width > 0 && taken >= width) break;
    char c = 0;
    bool got = false;
    HRESULT hr = chars.Get(&c, &got);
    if (FAILED(hr)) return hr;
    *status = hr;
    if (!got) break;
    if (state == DecState::Start && CrtIsSpace(c)) {
      if (MoreData(hr)) continue;
      HRESULT back = chars.Unget();
      if (FAILED(back)) *status = back;
      break;
    }
    DecState next = NextState(state, c);
    if (next == DecState::Stop) {
      HRESULT back = chars.Unget();
      if (FAILED(back)) *status = back;
      break;
    }
    if (taken >= IIoBuffer::kMaxNumberToken) return chars.Overlong();
    chars.Keep(c);
    ++taken;
    state = next;
    if (!MoreData(hr)) break;
  }
  return S_OK;
}

inline bool IsRadixDigit(char c, int radix) {
  switch (radix) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 16: return CrtIsXDigit(c);
    default: return CrtIsDigit(c);
  }
}

// An integer token in radix 8, 10 or 16 (sign; "0x" in radix 16; digits) into
// chars' token: white space before it passed over, at most width characters
// (width <= 0: no limit). E_UNEXPECTED for a token without digits, a read
// failure or the refusal of a token longer than kMaxNumberToken at once;
// otherwise S_OK with *status as ScanDecimalToken gives it.
template <class Chars>
HRESULT ScanIntegerToken(Chars& chars, int radix, int width, HRESULT* status) {
  const bool limited = width > 0;
  char c = 0;
  bool got = false;
  HRESULT hr;
  do {
    hr = chars.Get(&c, &got);
    if (FAILED(hr)) return hr;
  } while (got && CrtIsSpace(c) && MoreData(hr));
  if (!got) return E_UNEXPECTED;
  chars.Keep(c);
  int taken = 1;
  if (c == '+' || c == '-') {
    if ((limited && width == 1) || !MoreData(hr)) return E_UNEXPECTED;
    hr = chars.Get(&c, &got);
    if (FAILED(hr)) return hr;
    if (!got || !IsRadixDigit(c, radix)) return E_UNEXPECTED;
    chars.Keep(c);
    taken = 2;
  } else if (!IsRadixDigit(c, radix)) {
    HRESULT back = chars.Unget();
    return FAILED(back) ? back : E_UNEXPECTED;
  }
  if (radix == 16 && c == '0' && MoreData(hr) && (!limited || taken < width)) {
    hr = chars.Get(&c, &got);
    if (FAILED(hr)) return hr;
    if (got) {
      chars.Keep(c);
      ++taken;
      if (c == 'x') {
        if ((limited && taken == width) || !MoreData(hr)) return E_UNEXPECTED;
        hr = chars.Get(&c, &got);
        if (FAILED(hr)) return hr;
        if (!got || !CrtIsXDigit(c)) return E_UNEXPECTED;
        chars.Keep(c);
        ++taken;
      }
    }
  }
  while (MoreData(hr) && (!limited || taken < width) && IsRadixDigit(c, radix)) {
    hr = chars.Get(&c, &got);
    if (FAILED(hr)) return hr;
    if (!got) break;
    if (IsRadixDigit(c, radix)) {
      if (taken >= IIoBuffer::kMaxNumberToken) return chars.Overlong();
      chars.Keep(c);
      ++taken;
    }
  }
  if (got && !IsRadixDigit(c, radix)) {
    HRESULT back = chars.Unget();
    if (FAILED(back)) hr = back;
  }
  *status = hr;
  return S_OK;
}

// How a number directive reads its values, worked out once per directive.
struct CNumberForm {
  enum Kind : uint8_t {
    Decimal,  // a decimal token converted as strtod does
    Integer,  // an integer token in `radix`
    Other,    // the radix forms "@H", "@Q", "@B" and unknown modifiers: the readers' own path
  };
  Kind kind = Decimal;
  int radix = 10;
};

// The form of a directive with "@" (Readers.cpp).
CNumberForm ModifiedNumberForm(std::string_view directive);

// The form of ReadNumber (decimal) and of ReadInteger (the conversion
// letter's radix); "@1", "@2", "@3" read a decimal token either way.
inline CNumberForm NumberFormOf(std::string_view directive, bool integerReader) {
  for (size_t i = 1; i < directive.size(); ++i)
    if (directive[i] == '@') return ModifiedNumberForm(directive);
  CNumberForm form;
  if (integerReader) {
    const char conversion = directive.empty() ? '\0' : directive.back();
    form.kind = CNumberForm::Integer;
    form.radix = (conversion == 'x' || conversion == 'X')   ? 16
                 : (conversion == 'o' || conversion == 'O') ? 8
                                                             : 10;
  }
  return form;
}

// Conversion of a complete decimal token into T (Readers.cpp).
template <class T>
bool ConvertDecimalToken(std::string_view token, T* out);
// The last step of ConvertDecimalToken for reals: the parsed value into
// float or double (false for an infinity or a value out of T's range).
template <class T>
bool ConvertParsedReal(double d, T* out);

// The characters that may go on a decimal token.
inline bool IsDecimalTokenChar(char c) {
  return CrtIsDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The common case of a real read in place, in one pass of std::from_chars: a
// token that from_chars reads whole and that ends at a character which cannot
// go on a decimal token. Then the token ScanDecimalToken would take is exactly
// what from_chars read, and the value is the same. Anything else (no such
// end within the span, a width that cuts the token, a value out of range, no
// digits, white space up to the end of the span) is declined with nothing
// moved: false, and the general scan runs.
template <class T>
bool ScanRealInPlace(CSpanChars& chars, int width, T* value, HRESULT* status) {
  const char* p = chars.Here();
  const char* const end = chars.End();
  while (p < end && CrtIsSpace(*p)) ++p;
  if (p == end) return false;
  const char* const token = p;
  // Signs come in any order in a reply: taken without a branch to mispredict.
  const bool negative = *p == '-';
  p += negative | (*p == '+');
  if (p == end || !(CrtIsDigit(*p) || *p == '.')) return false;
  double d = 0;
  const auto r = std::from_chars(p, end, d, std::chars_format::general);
  if (r.ec != std::errc()) return false;
  const char* const stop = r.ptr;
  const ptrdiff_t length = stop - token;
  if (width > 0 && length > width) return false;
  const bool ends = chars.EndsResponse();
  HRESULT st;
  if (width > 0 && length == width)  // the width ends it: nothing more is read
    st = (stop == end && ends) ? S_OK : S_IO_MORE_DATA;
  else if (stop < end)  // the character after it is read and given back
    st = IsDecimalTokenChar(*stop) ? E_FAIL : (stop + 1 == end && ends) ? S_OK : S_IO_MORE_DATA;
  else  // the response ends with it; an open span cannot tell
    st = ends ? S_OK : E_FAIL;
  if (FAILED(st)) return false;
  d = std::bit_cast<double>(std::bit_cast<uint64_t>(d) ^ (uint64_t{negative} << 63));
  if (!ConvertParsedReal<T>(d, value)) return false;
  chars.MoveTo(stop);
  *status = st;
  return true;
}

// One number of the form (Decimal or Integer) into *value. Read failures and
// E_UNEXPECTED of a token without digits come at once; then a missing target
// (wanted false) is E_POINTER, a token that does not convert into T is
// E_UNEXPECTED; else the read status.
template <class T, class Chars>
HRESULT ScanNumber(Chars& chars, const CNumberForm& form, int width, bool wanted, T* value) {
  HRESULT status = S_OK;
  if constexpr (std::is_same_v<Chars, CSpanChars> && std::is_floating_point_v<T>) {
    if (wanted && form.kind == CNumberForm::Decimal && ScanRealInPlace<T>(chars, width, value, &status)) return status;
  }
  HRESULT hr = form.kind == CNumberForm::Integer ? ScanIntegerToken(chars, form.radix, width, &status)
                                                 : ScanDecimalToken(chars, width, &status);
  if (FAILED(hr)) return hr;
  if (!wanted) return E_POINTER;
  bool converted = false;
  if constexpr (std::is_integral_v<T>) {
    if (form.kind == CNumberForm::Integer)
      converted = SUCCEEDED(CFormattedIo::ParseInteger<T>(chars.Token(), value, form.radix));
    else
      converted = ConvertDecimalToken<T>(chars.Token(), value);
  } else {
    converted = ConvertDecimalToken<T>(chars.Token(), value);
  }
  return converted ? status : E_UNEXPECTED;
}

// One number of the form through the reader into *target (stored only on
// success; null: E_POINTER after the read).
template <class T>
HRESULT ReadOneNumber(CInPlaceReader& reader, const CNumberForm& form, int width, T* target) {
  T value{};
  HRESULT hr = reader.Run([&](auto& chars) { return ScanNumber<T>(chars, form, width, target != nullptr, &value); });
  if (SUCCEEDED(hr)) *target = value;
  return hr;
}

}  // namespace fio_scan
