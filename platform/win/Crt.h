// The C run-time conversions the driver relies on, with the exact behaviour
// of the Windows C library in its startup ("C") locale, independent of
// whatever setlocale a host program made.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <locale.h>
#include <string>
#include <string_view>

// --- character classes -----------------------------------------------------------
// Applied to the byte as a signed char: bytes >= 0x80 are in no class.
constexpr bool CrtIsSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool CrtIsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool CrtIsUpper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool CrtIsLower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool CrtIsAlpha(char c) noexcept { return CrtIsUpper(c) || CrtIsLower(c); }
constexpr bool CrtIsAlnum(char c) noexcept { return CrtIsAlpha(c) || CrtIsDigit(c); }
constexpr bool CrtIsXDigit(char c) noexcept {
  return CrtIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// --- integers ----------------------------------------------------------------------

// atoi: leading C spaces, an optional sign, decimal digits up to the first other
// character; 0 without digits; saturates at the 32-bit limits. Null gives 0.
int32_t CrtAtoi(const char* s) noexcept;
int32_t CrtAtoi(std::string_view s) noexcept;

// _strtoi64: leading C spaces, optional sign, then digits of `radix` (2..36;
// 0 = by prefix: "0x" hex, "0" octal, else decimal; radix 16 accepts a "0x"/"0X"
// prefix). Saturates at INT64_MAX / INT64_MIN and sets *overflow (when given).
// *end (when given) points after the last character used, or at `s` when no
// digit was converted. An invalid radix converts nothing.
int64_t CrtStrtoi64(const char* s, char** end, int radix, bool* overflow = nullptr) noexcept;
// strtol of the driver's 32-bit long: the same rules, saturating at the 32-bit limits.
int32_t CrtStrtol(const char* s, char** end, int radix, bool* overflow = nullptr) noexcept;
// strtoul of a 32-bit unsigned long ("-1" gives 4294967295 as in C; saturates at UINT32_MAX).
uint32_t CrtStrtoul(const char* s, char** end, int radix, bool* overflow = nullptr) noexcept;

// _itoa_s / _i64toa_s: radix 10 writes a sign for negative values; any other
// radix (2..36) writes the two's-complement pattern as unsigned (so -1 in radix
// 2 is 32 or 64 ones). Lower-case letters. "" for a radix outside 2..36.
std::string CrtItoa(int32_t value, int radix);
std::string CrtI64toa(int64_t value, int radix);

// --- scan sets -------------------------------------------------------------------

// What sscanf_s("%1[...]" / "[...]", text of the one character c) returns: 1 when
// c is in the set, 0 when not (or the format is malformed), -1 (EOF) for c == 0.
// Set rules: "^" first negates; "]" right after "[" or "[^" is a member; "-"
// first or last is a member, between two characters a range (ends in either
// order); bytes compare as unsigned.
int ScanSetTest(std::string_view format, char c) noexcept;
// The character passes the scan-set test: ScanSetTest is not 0 (so NUL passes).
inline bool ScanSetAccepts(std::string_view format, char c) noexcept { return ScanSetTest(format, c) != 0; }

// --- reals and formatting in the C locale --------------------------------------

// The "C" locale object (created once, never freed).
locale_t CLocale() noexcept;
// strtod in the C locale. *end as for CrtStrtoi64.
double CrtStrtod(const char* s, char** end) noexcept;
// vsnprintf / snprintf in the C locale (the thread's locale is switched for
// the call only). Same results as vsnprintf: the length the full text needs.
int CrtVsnprintf(char* buffer, size_t size, const char* format, va_list args) noexcept;
int CrtSnprintf(char* buffer, size_t size, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
// The same into a std::string (throws std::bad_alloc only).
std::string CrtVFormat(const char* format, va_list args);
std::string CrtFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
