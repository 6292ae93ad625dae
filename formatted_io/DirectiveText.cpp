// The short string, the printf specification parser and the number
// formatting core of the formatted-I/O engine. Formatting is done here rather
// than by the C library: std::to_chars gives the digits (it is defined to
// produce what printf produces in the "C" locale), and flags, width,
// precision and sign are applied by the rules of printf. Nothing depends on
// the process locale.
#include "formatted_io/DirectiveText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "platform/win/Text.h"

// --- CShortString -------------------------------------------------------------

void CShortString::reserve(size_t n) {
  if (n <= m_cap) return;
  // The capacity at least doubles, so a long run of small appends copies the text just a few
  // times. It leaves out the terminator, which is why one more byte is allocated.
  size_t cap = std::max(n, m_cap * 2);
  std::unique_ptr<char[]> heap(new char[cap + 1]);
  // The old text, with its terminator, must be copied before m_heap is replaced, because m_p may
  // point into the buffer that the move frees.
  std::memcpy(heap.get(), m_p, m_size + 1);
  m_heap = std::move(heap);
  m_p = m_heap.get();
  m_cap = cap;
}

void CShortString::resize(size_t n, char fill) {
  reserve(n);
  // Just the added part is filled; shrinking keeps the buffer and moves the terminator.
  if (n > m_size) std::memset(m_p + m_size, fill, n - m_size);
  m_size = n;
  m_p[m_size] = 0;
}

void CShortString::assign(std::string_view s) {
  if (s.size() > m_cap) {
    // s may point into this string: copy through a fresh buffer.
    std::unique_ptr<char[]> heap(new char[s.size() + 1]);
    // The copy comes before the old buffer is released, which keeps a view into it valid long
    // enough.
    std::memcpy(heap.get(), s.data(), s.size());
    m_heap = std::move(heap);
    m_p = m_heap.get();
    m_cap = s.size();
  } else if (!s.empty()) {
    // memmove is needed because s may overlap the destination, as when a string is assigned its
    // own tail.
    std::memmove(m_p, s.data(), s.size());
  }
  m_size = s.size();
  m_p[m_size] = 0;
}

void CShortString::append(std::string_view s) {
  if (s.empty()) return;
  // reserve could free the buffer that s points into. Such a view goes through insert, since
  // replace makes a copy of it first.
  if (s.data() >= m_p && s.data() <= m_p + m_size) {  // a part of this string
    insert(m_size, s);
    return;
  }
  reserve(m_size + s.size());
  std::memcpy(m_p + m_size, s.data(), s.size());
  m_size += s.size();
  m_p[m_size] = 0;
}

void CShortString::append(size_t n, char c) { resize(m_size + n, c); }

void CShortString::insert(size_t pos, std::string_view s) { replace(pos, 0, s); }

void CShortString::erase(size_t pos, size_t n) noexcept {
  if (pos >= m_size) return;
  // Clamping lets npos mean "to the end". The move takes the terminator along: erasing 2
  // characters at 1 from "abcdef" moves "def" and its NUL, 4 bytes, and leaves "adef".
  n = std::min(n, m_size - pos);
  std::memmove(m_p + pos, m_p + pos + n, m_size - pos - n + 1);
  m_size -= n;
}

void CShortString::replace(size_t pos, size_t n, std::string_view s) {
  // A position past the end becomes the end, so the text is appended. It must be clamped before n,
  // or the subtraction below could wrap around.
  pos = std::min(pos, m_size);
  n = std::min(n, m_size - pos);
  // s may point into this string: keep a copy when it does.
  bool inside = s.data() >= m_p && s.data() < m_p + m_size + 1;
  // Declared outside the if because s may refer to it until the final memcpy.
  CShortString copy;
  if (inside && !s.empty()) {
    copy.assign(s);
    s = copy.view();
  }
  size_t newSize = m_size - n + s.size();
  reserve(newSize);
  // The tail and its terminator move first, or the new text could overwrite them. Replacing 2
  // characters at 1 in "abcd" with "XYZ" moves "d" from 3 to 4 and gives "aXYZd".
  std::memmove(m_p + pos + s.size(), m_p + pos + n, m_size - pos - n + 1);
  if (!s.empty()) std::memcpy(m_p + pos, s.data(), s.size());
  m_size = newSize;
}

size_t CShortString::ReplaceAll(std::string_view from, std::string_view to) {
  // An empty pattern would match at every position, so it is refused.
  if (from.empty()) return 0;
  size_t count = 0;
  size_t pos = 0;
  while ((pos = find(from, pos)) != npos) {
    replace(pos, from.size(), to);
    // The search goes on behind the inserted text, so a replacement that contains the pattern
    // still ends: "a" to "aa" turns "aa" into "aaaa" and counts 2.
    pos += to.size();
    ++count;
  }
  return count;
}

// --- printf specifications ----------------------------------------------------------

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a run of digits at d[i]; false when the number exceeds the field cap.
bool ReadField(std::string_view d, size_t& i, int& out) {
  int64_t v = 0;
  bool big = false;
  while (i < d.size() && CrtIsDigit(d[i])) {
    v = v * 10 + (d[i] - '0');
    // The value is pinned just above the cap, so any number of digits can be consumed without
    // overflow. With no digits at all the result is 0 and true.
    if (v > kMaxFieldWidth) big = true, v = kMaxFieldWidth + 1;
    ++i;
  }
  out = static_cast<int>(v);
  return !big;
}

void SkipBlanks(std::string_view d, size_t& i) {
  while (i < d.size() && IsBlank(d[i])) ++i;
}

// Pads `body` (sign and prefix already in `head`) to the field width.
void Pad(const CPrintfSpec& spec, std::string_view head, std::string_view body, bool zeroPad, CShortString& out) {
  size_t len = head.size() + body.size();
  size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  size_t fill = width > len ? width - len : 0;
  // out is emptied before head and body are appended, so neither may point into it.
  out.clear();
  out.reserve(len + fill);
  // Left alignment wins over zero padding. Zeros go between sign and digits: "-" and "42" at width
  // 6 give "-00042", while spaces go in front of the sign.
  if (spec.minus) {
    out.append(head);
    out.append(body);
    out.append(fill, ' ');
  } else if (zeroPad) {
    out.append(head);
    out.append(fill, '0');
    out.append(body);
  } else {
    out.append(fill, ' ');
    out.append(head);
    out.append(body);
  }
}

}  // namespace

// The whole text must be one specification. *spec is reset at the start and filled along the way,
// so it is complete just on S_OK. A number above the field cap gives E_INVALIDARG, a malformed
// text E_UNEXPECTED. "%-08.3lf" yields minus, zero, width 8, precision 3, LenL and 'f'.
HRESULT ParsePrintfSpec(std::string_view d, CPrintfSpec* spec) {
  *spec = CPrintfSpec();
  if (d.size() < 2 || d[0] != '%') return E_UNEXPECTED;
  size_t i = 1;
  // Flags may repeat and come in any order. A leading '0' is taken here as a flag, so in "%08d"
  // the width starts at the 8.
  for (; i < d.size(); ++i) {
    char c = d[i];
    if (c == '-') spec->minus = true;
    else if (c == '+') spec->plus = true;
    else if (c == ' ') spec->space = true;
    else if (c == '0') spec->zero = true;
    else if (c != '\t') break;
  }
  if (i < d.size() && CrtIsDigit(d[i]) && !ReadField(d, i, spec->width)) return E_INVALIDARG;
  SkipBlanks(d, i);
  if (i < d.size() && d[i] == '.') {
    ++i;
    // A dot without digits gives precision 0, as in printf. Without a dot the default stays, and
    // the formatters take a negative precision as none.
    if (!ReadField(d, i, spec->precision)) return E_INVALIDARG;
    SkipBlanks(d, i);
  }
  if (i < d.size()) {
    switch (d[i]) {
      case 'h':
        spec->length = CPrintfSpec::LenH;
        ++i;
        // "hh" is treated like "h", so the value is cut to 16 bits, not 8.
        if (i < d.size() && d[i] == 'h') ++i;
        break;
      case 'l':
        spec->length = CPrintfSpec::LenL;
        ++i;
        if (i < d.size() && d[i] == 'l') spec->length = CPrintfSpec::LenLL, ++i;
        break;
      case 'L':
        spec->length = CPrintfSpec::LenBigL;
        ++i;
        break;
      case 'b':
        spec->length = CPrintfSpec::LenB;
        ++i;
        break;
      case 'I':
        ++i;
        // Both "I" and "I64" mean 64 bits, while "I32" returns to the plain 32-bit size.
        spec->length = CPrintfSpec::LenI64;
        if (d.substr(i, 2) == "64") i += 2;
        else if (d.substr(i, 2) == "32") spec->length = CPrintfSpec::LenNone, i += 2;
        break;
      default:
        break;
    }
  }
  // Exactly one character must be left, the conversion. This refuses "%5", where none is left, and
  // "%dx", where two are.
  if (i + 1 != d.size()) return E_UNEXPECTED;
  char conv = d[i];
  if (std::string_view("diouxXfFeEgGcs").find(conv) == std::string_view::npos) return E_UNEXPECTED;
  spec->conversion = conv;
  return S_OK;
}

HRESULT FormatIntegerSpec(const CPrintfSpec& spec, int64_t value, CShortString& out) {
  char conv = spec.conversion;
  bool isSigned = conv == 'd' || conv == 'i';
  bool wide = spec.length == CPrintfSpec::LenI64 || spec.length == CPrintfSpec::LenLL;
  uint64_t magnitude;
  bool negative = false;
  if (isSigned) {
    // The value is narrowed to the size asked for before its sign is taken: 40000 with "%hd"
    // becomes -25536. Lengths other than h, ll and I64 are treated as 32 bits.
    int64_t v = spec.length == CPrintfSpec::LenH ? static_cast<int16_t>(value)
                : wide                           ? value
                                                 : static_cast<int32_t>(value);
    negative = v < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude has no
    // signed form.
    magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  } else {
    uint64_t v = static_cast<uint64_t>(value);
    // The mask drops the sign extension: -1 gives ffff with "%hx" and ffffffff with "%x".
    magnitude = spec.length == CPrintfSpec::LenH ? (v & 0xFFFFu) : wide ? v : (v & 0xFFFFFFFFu);
  }
  int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
  // The longest case, a 64-bit value in octal, has 22 digits.
  char digits[32];
  auto r = std::to_chars(digits, digits + sizeof digits, magnitude, base);
  size_t n = static_cast<size_t>(r.ptr - digits);
  if (conv == 'X')
    for (size_t k = 0; k < n; ++k) digits[k] = ToUpperAscii(digits[k]);
  // By the printf rule, zero with precision 0 has no digits; a sign or padding may still appear.
  if (spec.precision == 0 && magnitude == 0) n = 0;

  char head[2];
  size_t headLen = 0;
  // Unsigned conversions ignore the plus and space flags.
  if (isSigned) {
    if (negative) head[headLen++] = '-';
    else if (spec.plus) head[headLen++] = '+';
    else if (spec.space) head[headLen++] = ' ';
  }
  size_t precision = spec.precision > 0 ? static_cast<size_t>(spec.precision) : 0;
  CShortString body;
  // Precision is the least number of digits: 7 with precision 3 becomes "007".
  if (precision > n) body.append(precision - n, '0');
  body.append(std::string_view(digits, n));
  // An explicit precision turns zero padding off, so "%08.3d" of 7 gives five spaces and "007".
  Pad(spec, std::string_view(head, headLen), body.view(), spec.zero && !spec.minus && spec.precision < 0, out);
  return S_OK;
}

namespace {

// "%.<precision>g" (no "#": trailing zeros dropped) of a finite,
// non-negative value that is a short decimal: m / 10^k for an integer m
// below 10^15 of at most `precision` digits (its trailing zeros left out),
// found by scaling the value by the powers of ten. Rounding the value to
// `precision` digits then gives exactly m / 10^k: the scaled value is within
// one rounding (2^-53 of it) of m, far less than half a step of its last
// digit for a precision up to 15. False otherwise, with nothing written:
// the general conversion runs.
bool GeneralOfShortDecimal(double magnitude, int precision, CShortString& body) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                            1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  // For "%g" a precision of 0 counts as 1.
  const int digitsAsked = precision == 0 ? 1 : precision;
  if (digitsAsked > 15) return false;
  for (int k = 0; k < static_cast<int>(std::size(kPowersOfTen)); ++k) {
    const double scaled = magnitude * kPowersOfTen[k];
    // Further scaling just makes the value larger, so the search can stop here.
    if (!(scaled < 1e15)) return false;
    if (scaled != std::floor(scaled)) continue;
    char digits[20];
    const auto r = std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(scaled));
    int count = static_cast<int>(r.ptr - digits);
    // The exponent has to be taken before trailing zeros are dropped. 1500 has 4 digits at k = 0
    // and so exponent 3, and then keeps just "15".
    const int exponent = count - 1 - k;
    while (count > 1 && digits[count - 1] == '0') --count;
    // More digits than asked for would need rounding, which is left to the general conversion. The
    // body has not been touched yet.
    if (count > digitsAsked) return false;
    const std::string_view shown(digits, static_cast<size_t>(count));
    body.clear();
    // Zero is handled alone, as a plain "0" without exponent or decimal point.
    if (scaled == 0) {
      body.push_back('0');
    } else if (exponent < -4 || exponent >= digitsAsked) {
      // This is the scientific form of "%g": 1500 with precision 2 has exponent 3, which is not
      // below 2, and gives "1.5e+03".
      body.push_back(digits[0]);
      if (count > 1) body.push_back('.'), body.append(shown.substr(1));
      char tail[8];
      const auto e = std::to_chars(tail, tail + sizeof tail, exponent < 0 ? -exponent : exponent);
      body.push_back('e');
      body.push_back(exponent < 0 ? '-' : '+');
      // The exponent is written with at least two digits, as printf does.
      if (e.ptr - tail < 2) body.push_back('0');
      body.append(std::string_view(tail, static_cast<size_t>(e.ptr - tail)));
    } else if (exponent < 0) {
      body.append("0.");
      // 0.03125 is found at k = 5 as 3125 with exponent -2, so one zero follows "0." and the
      // result is "0.03125".
      body.append(static_cast<size_t>(-exponent - 1), '0');
      body.append(shown);
    } else {
      // The number of digits before the decimal point. 12.5 is 125 at k = 1 with 2 whole digits
      // and gives "12.5"; 1500 has "15" and 4 whole digits, so two zeros are put back.
      const int whole = exponent + 1;
      body.append(shown.substr(0, static_cast<size_t>(std::min(count, whole))));
      if (count < whole) body.append(static_cast<size_t>(whole - count), '0');
      if (count > whole) body.push_back('.'), body.append(shown.substr(static_cast<size_t>(whole)));
    }
    return true;
  }
  return false;
}

}  // namespace

HRESULT FormatRealSpec(const CPrintfSpec& spec, double value, CShortString& out) {
  char conv = spec.conversion;
  bool upper = conv == 'E' || conv == 'G' || conv == 'F';
  int precision = spec.precision < 0 ? 6 : spec.precision;
  // signbit also sees the sign of -0.0, which a comparison with 0 would miss. The digits are made
  // from the magnitude, so that Pad can put zeros between sign and number.
  bool negative = std::signbit(value);
  double magnitude = std::fabs(value);
  CShortString body;
  bool finite = std::isfinite(value);
  if (!finite) {
    body.assign(std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"));
  } else {
    std::chars_format format = (conv == 'f' || conv == 'F') ? std::chars_format::fixed
                               : (conv == 'e' || conv == 'E') ? std::chars_format::scientific
                                                              : std::chars_format::general;
    // The short-decimal path is tried just for 'g' and 'G'; when it returns false, the body is
    // still empty and std::to_chars does the work.
    if (format != std::chars_format::general || !GeneralOfShortDecimal(magnitude, precision, body)) {
      // The largest double has 309 digits before the decimal point in fixed form, so 330 leaves
      // room for them and the point. The other forms need just the asked digits, a point, some
      // zeros or an exponent.
      size_t room = static_cast<size_t>(precision) + (format == std::chars_format::fixed ? 330 : 40);
      body.resize(room);
      auto r = std::to_chars(body.data(), body.data() + room, magnitude, format, precision);
      if (r.ec != std::errc()) return E_UNEXPECTED;
      // Cuts the scratch space back to the characters really written.
      body.resize(static_cast<size_t>(r.ptr - body.data()));
    }
    if (upper)
      for (size_t k = 0; k < body.size(); ++k) body[k] = ToUpperAscii(body[k]);
  }
  char head[1];
  size_t headLen = 0;
  if (negative) head[headLen++] = '-';
  else if (spec.plus) head[headLen++] = '+';
  else if (spec.space) head[headLen++] = ' ';
  // Infinity and NaN are padded with spaces even when the zero flag is set.
  Pad(spec, std::string_view(head, headLen), body.view(), spec.zero && !spec.minus && finite, out);
  return S_OK;
}

HRESULT FormatTextSpec(const CPrintfSpec& spec, std::string_view text, CShortString& out) {
  if (spec.conversion == 's') {
    // "%s" ends at the first NUL, as it would for a C string, and precision then limits the bytes:
    // "%-5.2s" of "abc" gives "ab" and three spaces.
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (spec.precision >= 0) text = text.substr(0, static_cast<size_t>(spec.precision));
  } else {
    // A character conversion takes the first byte, even a NUL; an empty text leaves just the
    // padding.
    text = text.substr(0, 1);
  }
  CPrintfSpec plain = spec;
  // The zero flag has no effect on text. The text must not point into out, which Pad clears first.
  Pad(plain, {}, text, false, out);
  return S_OK;
}

bool IsIntegerConversion(char c) { return std::string_view("diouxX").find(c) != std::string_view::npos; }
bool IsRealConversion(char c) { return std::string_view("fFeEgG").find(c) != std::string_view::npos; }

HRESULT FormatIntegerDirective(std::string_view directive, int64_t value, CShortString& out) {
  CPrintfSpec spec;
  HRESULT hr = ParsePrintfSpec(directive, &spec);
  if (FAILED(hr)) return hr;
  // A valid specification of another kind, such as "%s" or "%f", is refused here, so
  // FormatIntegerSpec sees just the conversions it handles.
  if (!IsIntegerConversion(spec.conversion)) return E_UNEXPECTED;
  return FormatIntegerSpec(spec, value, out);
}

HRESULT FormatRealDirective(std::string_view directive, double value, CShortString& out) {
  CPrintfSpec spec;
  HRESULT hr = ParsePrintfSpec(directive, &spec);
  if (FAILED(hr)) return hr;
  if (!IsRealConversion(spec.conversion)) return E_UNEXPECTED;
  return FormatRealSpec(spec, value, out);
}

HRESULT WriteWholeText(IIoBuffer* sink, const CShortString& text, bool flush) {
  int written = 0;
  HRESULT hr = sink->WriteString(text.c_str(), &written, flush);
  if (FAILED(hr)) return hr;
  // WriteString gets no length, so a text with a NUL inside it ends early for the sink. The
  // comparison turns that, like any short write, into a failure.
  if (written != static_cast<int>(text.size())) return E_UNEXPECTED;
  return hr;
}

std::string_view EnumTypeNameIn(std::string_view directive) {
  const size_t open = directive.find('{');
  const size_t close = directive.find('}');
  // A missing brace, or a first '}' ahead of the first '{', yields an empty name, which
  // WriteEnumArrayDirective refuses in its own check of the type name.
  if (open == std::string_view::npos || close == std::string_view::npos || open > close) return {};
  // The result is a view into the directive's text and is valid just as long as that text is
  // unchanged.
  return TrimView(directive.substr(open + 1, close - open - 1));
}
