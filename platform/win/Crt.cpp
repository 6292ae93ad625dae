/*
 * Converts text to numbers and back, formats printf-style text, and tests a character against a
 * scanf set. The integer parsers share one scanner, which yields a sign and a saturated 64-bit
 * magnitude; each parser then clamps or wraps that to its own width. Floating-point parsing and
 * formatting use one C locale object, created on first use and shared by all threads. The
 * formatting functions all end in CrtVsnprintf, which switches the calling thread's locale for the
 * length of the call.
 */
#include "platform/win/Crt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// 99 is above the largest radix, 36, so any character that is no digit ends the scan at the `d >=
// radix` test.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The integer scanner behind atoi / strtol / _strtoi64 / strtoul: C spaces,
// sign, optional prefix, digits. Returns the magnitude saturated at `limit`
// (plus whether it saturated), the sign, and where it stopped.
struct Scan {
  bool negative = false;
  bool any = false;
  bool overflow = false;
  uint64_t magnitude = 0;
  const char* end = nullptr;
};

Scan ScanInteger(const char* s, const char* stop, int radix, uint64_t limit) {
  Scan r;
  r.end = s;
  // A bad radix leaves `any` false, so callers see the value 0 and an end pointer at the start of
  // the text.
  if (radix != 0 && (radix < 2 || radix > 36)) return r;
  const char* p = s;
  while (p < stop && CrtIsSpace(*p)) ++p;
  if (p < stop && (*p == '+' || *p == '-')) {
    r.negative = *p == '-';
    ++p;
  }
  const char* afterZero = nullptr;  // "0x" without hex digits: the "0" alone counts
  // For "0xg" the digit loop stops at once, so the result is 0 with the end at the "x".
  if ((radix == 0 || radix == 16) && p + 1 < stop && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    afterZero = p + 1;
    p += 2;
    radix = 16;
  } else if (radix == 0) {
    radix = (p < stop && *p == '0') ? 8 : 10;
  }
  const char* digits = p;
  for (; p < stop; ++p) {
    const int d = DigitValue(*p);
    if (d >= radix) break;
    // Tests magnitude * radix + d > limit without computing it, as the product could wrap. With
    // the limit 18446744073709551615 and radix 10, 1844674407370955161 may still take a 5 but not
    // a 6. After saturation the loop goes on, so the end pointer lands behind the whole number.
    if (r.magnitude > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(radix)) {
      r.overflow = true;
      r.magnitude = limit;
    } else if (!r.overflow) {
      r.magnitude = r.magnitude * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    }
  }
  if (p != digits) {
    r.any = true;
    r.end = p;
  } else if (afterZero) {
    r.any = true;
    r.end = afterZero;
  }
  return r;
}

// Signed conversion with saturation at [min, max].
int64_t SignedResult(const Scan& sc, int64_t min, int64_t max, bool* overflow) {
  bool over = sc.overflow;
  int64_t v = 0;
  if (sc.negative) {
    // The magnitude of min, reached without negating min itself, which would overflow for
    // INT64_MIN. For INT32_MIN it is 2147483647 + 1 = 2147483648.
    const uint64_t lim = static_cast<uint64_t>(-(min + 1)) + 1;
    if (sc.magnitude > lim) over = true;
    v = over ? min : (sc.magnitude == lim ? min : -static_cast<int64_t>(sc.magnitude));
  } else {
    if (sc.magnitude > static_cast<uint64_t>(max)) over = true;
    v = over ? max : static_cast<int64_t>(sc.magnitude);
  }
  if (overflow) *overflow = over;
  return v;
}

const char* StopOf(const char* s) { return s + std::strlen(s); }

// The strtol family's common start: clears *overflow, scans the whole of s
// and sets *end. A null s scans as nothing, with *end null.
Scan ScanText(const char* s, char** end, int radix, bool* overflow) {
  if (overflow) *overflow = false;
  if (!s) {
    if (end) *end = nullptr;
    return Scan{};
  }
  const Scan sc = ScanInteger(s, StopOf(s), radix, std::numeric_limits<uint64_t>::max());
  if (end) *end = const_cast<char*>(sc.any ? sc.end : s);
  return sc;
}

}  // namespace

int32_t CrtAtoi(std::string_view s) noexcept {
  // The limit 2^40 lies well outside the int32 range, so a saturated magnitude still clamps to
  // INT32_MIN or INT32_MAX. The view needs no terminator, since the scan is bounded by its size.
  const Scan sc = ScanInteger(s.data(), s.data() + s.size(), 10, uint64_t{1} << 40);
  return static_cast<int32_t>(SignedResult(sc, INT32_MIN, INT32_MAX, nullptr));
}

int32_t CrtAtoi(const char* s) noexcept { return s ? CrtAtoi(std::string_view(s)) : 0; }

int64_t CrtStrtoi64(const char* s, char** end, int radix, bool* overflow) noexcept {
  const Scan sc = ScanText(s, end, radix, overflow);
  // Sets *overflow a second time: ScanText cleared it, and the final range is known here.
  return SignedResult(sc, INT64_MIN, INT64_MAX, overflow);
}

int32_t CrtStrtol(const char* s, char** end, int radix, bool* overflow) noexcept {
  const Scan sc = ScanText(s, end, radix, overflow);
  return static_cast<int32_t>(SignedResult(sc, INT32_MIN, INT32_MAX, overflow));
}

uint32_t CrtStrtoul(const char* s, char** end, int radix, bool* overflow) noexcept {
  const Scan sc = ScanText(s, end, radix, overflow);
  if (sc.overflow || sc.magnitude > UINT32_MAX) {
    if (overflow) *overflow = true;
    return UINT32_MAX;
  }
  const auto m = static_cast<uint32_t>(sc.magnitude);
  // A minus sign wraps modulo 2^32 and is no overflow: "-1" gives 4294967295.
  return sc.negative ? 0u - m : m;
}

namespace {
std::string UnsignedToText(uint64_t v, int radix) {
  if (radix < 2 || radix > 36) return {};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // 64 binary digits are the longest result, so 65 bytes suffice. Digits are filled in from the
  // back, and the do-while yields "0" for zero.
  char buf[65];
  int i = 65;
  do {
    buf[--i] = kDigits[v % static_cast<uint64_t>(radix)];
    v /= static_cast<uint64_t>(radix);
  } while (v);
  return std::string(buf + i, buf + 65);
}
}  // namespace

std::string CrtItoa(int32_t value, int radix) {
  if (radix == 10 && value < 0)
    return std::string(1, '-').append(UnsignedToText(0 - static_cast<uint64_t>(static_cast<int64_t>(value)), 10));
  // Other radixes show the two's complement bits. Going through uint32_t keeps them to 32: -1 in
  // radix 16 is "ffffffff", not sixteen digits.
  return UnsignedToText(static_cast<uint32_t>(value), radix);
}

std::string CrtI64toa(int64_t value, int radix) {
  // Subtracting in unsigned arithmetic also gives the right magnitude for INT64_MIN, which has no
  // positive int64_t counterpart.
  if (radix == 10 && value < 0) return std::string(1, '-').append(UnsignedToText(0 - static_cast<uint64_t>(value), 10));
  return UnsignedToText(static_cast<uint64_t>(value), radix);
}

// Returns 1 for a match, 0 for no match or a malformed set, and -1 for a null character with a
// well-formed set.
int ScanSetTest(std::string_view format, char c) noexcept {
  // Accept "%[width][...]" or "[...]".
  size_t p = 0;
  if (p < format.size() && format[p] == '%') {
    ++p;
    while (p < format.size() && CrtIsDigit(format[p])) ++p;
  }
  if (p >= format.size() || format[p] != '[') return 0;
  ++p;
  bool negate = false;
  if (p < format.size() && format[p] == '^') {
    negate = true;
    ++p;
  }
  const size_t first = p;
  // "]" right after the opening is a member; the set ends at the next "]".
  size_t close = format.find(']', p < format.size() && format[p] == ']' ? p + 1 : p);
  if (close == std::string_view::npos) return 0;
  if (c == '\0') return -1;  // an empty input: sscanf reports EOF
  const auto uc = static_cast<unsigned char>(c);
  bool member = false;
  for (size_t i = first; i < close; ++i) {
    const auto a = static_cast<unsigned char>(format[i]);
    // A range needs a character after the "-" inside the set, so in "[a-]" the "-" is a plain
    // member. Reversed bounds are swapped: "z-a" equals "a-z".
    if (i + 2 < close && format[i + 1] == '-') {
      const auto b = static_cast<unsigned char>(format[i + 2]);
      const unsigned char lo = a < b ? a : b;
      const unsigned char hi = a < b ? b : a;
      if (uc >= lo && uc <= hi) member = true;
      i += 2;
    } else if (a == uc) {
      member = true;
    }
  }
  return member != negate ? 1 : 0;
}

locale_t CLocale() noexcept {
  // The static is initialized once, even with threads racing. It is null if newlocale fails, so
  // users check it.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

namespace {
// Switches the calling thread to the C locale for one call.
class CLocaleScope {
 public:
  // uselocale affects the calling thread alone and returns its previous locale, which the
  // destructor puts back. Without a C locale, m_old stays null and nothing is switched or
  // restored.
  CLocaleScope() noexcept : m_old(CLocale() ? uselocale(CLocale()) : nullptr) {}
  ~CLocaleScope() {
    if (m_old) uselocale(m_old);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t m_old;
};
}  // namespace

double CrtStrtod(const char* s, char** end) noexcept {
  if (!s) {
    if (end) *end = nullptr;
    return 0;
  }
  if (locale_t loc = CLocale()) return strtod_l(s, end, loc);
  CLocaleScope scope;
  return std::strtod(s, end);
}

int CrtVsnprintf(char* buffer, size_t size, const char* format, va_list args) noexcept {
  if (!format) return -1;
  CLocaleScope scope;
  return std::vsnprintf(buffer, size, format, args);
}

int CrtSnprintf(char* buffer, size_t size, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const int n = CrtVsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

std::string CrtVFormat(const char* format, va_list args) {
  char small[256];
  va_list again;
  // The first formatting pass uses up args, so a second pass needs its own copy, made beforehand.
  va_copy(again, args);
  const int n = CrtVsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return {};
  }
  // n excludes the terminator: 255 characters fit the 256 bytes, 256 need the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(again);
    return std::string(small, static_cast<size_t>(n));
  }
  std::string out(static_cast<size_t>(n), '\0');
  // The extra byte lets vsnprintf write its terminator over the string's own.
  CrtVsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}

std::string CrtFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s;
  // Building the string can throw, and va_end must run in this function before the exception
  // leaves it.
  try {
    s = CrtVFormat(format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  return s;
}
