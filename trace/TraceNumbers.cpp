#include "trace/TraceNumbers.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr double kDecimalLimit = 1e15;  // at most 15 digits

// A decimal `digits` × 10^-`scale` that is read back as the value; `digits`
// ends in a zero only when `scale` is 0.
struct ExactDecimal {
  uint64_t digits;
  int scale;
};

// The decimal form of a finite `value` > 0 with at most 15 digits and at
// most 22 after the point, when it has one.
//
// It is tried with the most places after the point that keep 15 digits: a
// decimal with fewer places has the same value with zeros added. The scaled
// value lies within 0.2 of the digits (the value is within half a unit of
// its 53rd bit of the decimal, the scaling adds half a unit of its own), so
// rounding finds them; and the division (of two exactly held numbers,
// rounded once to the nearest) is what reading the decimal back gives.
bool FindExactDecimal(double value, ExactDecimal& decimal) noexcept {
  if (std::fegetround() != FE_TONEAREST) return false;  // the reasoning holds for the default rounding
  constexpr int kMaxScale = static_cast<int>(std::size(kPowersOfTen)) - 1;
  // value < 2^(exponent + 1): a first guess of the places, at most one off.
  const int exponent = static_cast<int>((std::bit_cast<uint64_t>(value) >> 52) & 0x7FF) - 1023;
  int scale = std::clamp(14 - ((exponent * 78913) >> 18), 0, kMaxScale);  // 78913 / 2^18 ~ log10(2)
  while (scale > 0 && value * kPowersOfTen[scale] >= kDecimalLimit) --scale;
  while (scale < kMaxScale && value * kPowersOfTen[scale + 1] < kDecimalLimit) ++scale;
  const double scaled = value * kPowersOfTen[scale];
  if (scaled >= kDecimalLimit) return false;
  const double digits = (scaled + 0x1p52) - 0x1p52;  // rounded to the nearest integer (scaled < 2^52)
  if (digits < 1 || digits / kPowersOfTen[scale] != value) return false;
  decimal = {static_cast<uint64_t>(digits), scale};
  // Without the zeros at its end (down to no places after the point).
  for (const auto& [zeros, power] : {std::pair{8, uint64_t{100'000'000}}, std::pair{4, uint64_t{10'000}},
                                     std::pair{2, uint64_t{100}}, std::pair{1, uint64_t{10}}}) {
    if (decimal.scale >= zeros && decimal.digits % power == 0) decimal.digits /= power, decimal.scale -= zeros;
  }
  return true;
}

char* Put(char* out, std::string_view text) noexcept {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* PutZeros(char* out, int count) noexcept {
  for (int i = 0; i < count; ++i) *out++ = '0';
  return out;
}

// "e+05", "e-10", "e+300": the sign and at least two digits.
char* PutExponent(char* out, int exponent) noexcept {
  *out++ = 'e';
  *out++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) *out++ = '0';
  return std::to_chars(out, out + 4, magnitude).ptr;
}

template <class... Format>
char* WriteWithToChars(char* out, double value, Format... format) noexcept {
  return std::to_chars(out, out + kMaxNumberText, value, format...).ptr;
}

// "%e" of `value`, the decimal (if `exact`) being its exact decimal form.
char* WriteScientificOf(char* out, double value, bool exact, ExactDecimal decimal) noexcept {
  constexpr int kDigits = 7;  // one before the point, six after
  if (!std::isfinite(value) || (value != 0 && !exact))
    return WriteWithToChars(out, value, std::chars_format::scientific, 6);
  uint64_t kept = 0;
  int exponent = 0;
  if (value != 0) {
    char digits[20];
    const int count = static_cast<int>(std::to_chars(digits, std::end(digits), decimal.digits).ptr - digits);
    exponent = count - 1 - decimal.scale;
    kept = decimal.digits;
    if (count <= kDigits) {
      for (int i = count; i < kDigits; ++i) kept *= 10;
    } else {
      // Rounded to 7 digits. Between the decimal and the value itself (less
      // than half a unit of the 17th digit apart) lies no point halfway
      // between two 7-digit numbers, unless the decimal is that point: then
      // the value's own side of it decides, which std::to_chars knows.
      uint64_t unit = 1;
      for (int i = kDigits; i < count; ++i) unit *= 10;
      kept = decimal.digits / unit;
      const uint64_t rest = decimal.digits % unit;
      if (rest == unit / 2) return WriteWithToChars(out, value, std::chars_format::scientific, 6);
      if (rest > unit / 2 && ++kept == 10'000'000) kept = 1'000'000, ++exponent;
    }
  }
  if (std::signbit(value)) *out++ = '-';
  char mantissa[kDigits] = {'0', '0', '0', '0', '0', '0', '0'};
  if (kept != 0) std::to_chars(mantissa, std::end(mantissa), kept);
  *out++ = mantissa[0];
  *out++ = '.';
  out = Put(out, std::string_view(mantissa + 1, kDigits - 1));
  return PutExponent(out, exponent);
}

template <class T>
std::string Formatted(char* (*write)(char*, T) noexcept, T value) {
  char text[kMaxNumberText];
  return std::string(text, write(text, value));
}

}  // namespace

char* WriteSigned(char* out, int64_t value) noexcept { return std::to_chars(out, out + kMaxNumberText, value).ptr; }
char* WriteUnsigned(char* out, uint64_t value) noexcept { return std::to_chars(out, out + kMaxNumberText, value).ptr; }

char* WriteGeneral15(char* out, double value) noexcept {
  ExactDecimal decimal{};
  if (!std::isfinite(value) || (value != 0 && !FindExactDecimal(std::fabs(value), decimal)))
    return WriteWithToChars(out, value, std::chars_format::general, 15);
  if (std::signbit(value)) *out++ = '-';
  if (value == 0) return Put(out, "0");
  char digits[20];
  int count = static_cast<int>(std::to_chars(digits, std::end(digits), decimal.digits).ptr - digits);
  int scale = decimal.scale;
  while (count > 1 && digits[count - 1] == '0') --count, --scale;  // "%g" writes no trailing zeros
  const int exponent = count - 1 - scale;                          // of the first digit
  const std::string_view all(digits, static_cast<size_t>(count));
  if (exponent < -4 || exponent >= 15) {
    *out++ = digits[0];
    if (count > 1) out = Put(Put(out, "."), all.substr(1));
    return PutExponent(out, exponent);
  }
  if (exponent < 0) return Put(PutZeros(Put(out, "0."), -exponent - 1), all);
  if (count <= exponent + 1) return PutZeros(Put(out, all), exponent + 1 - count);
  const auto point = static_cast<size_t>(exponent + 1);
  return Put(Put(Put(out, all.substr(0, point)), "."), all.substr(point));
}

char* WriteScientific(char* out, double value) noexcept {
  ExactDecimal decimal{};
  const bool exact = std::isfinite(value) && value != 0 && FindExactDecimal(std::fabs(value), decimal);
  return WriteScientificOf(out, value, exact, decimal);
}

char* WriteScientificRatio(char* out, int64_t ticks, uint64_t frequency) noexcept {
  const double divisor = static_cast<double>(frequency);
  const double value = static_cast<double>(ticks) / divisor;
  // Ticks of a power of ten: the ticks are the digits (held exactly, as the
  // power is; the quotient rounded once to the nearest).
  const auto power = std::find(std::begin(kPowersOfTen), std::end(kPowersOfTen), divisor);
  if (ticks > 0 && static_cast<double>(ticks) < kDecimalLimit && power != std::end(kPowersOfTen) &&
      std::fegetround() == FE_TONEAREST)
    return WriteScientificOf(out, value, true,
                             ExactDecimal{static_cast<uint64_t>(ticks), static_cast<int>(power - kPowersOfTen)});
  return WriteScientific(out, value);
}

char* WriteHResult(char* out, int32_t hr) noexcept {
  if (hr == 0) return Put(out, "0x00000000");
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto bits = static_cast<uint32_t>(hr);
  *out++ = '0';
  *out++ = 'x';
  for (int shift = 28; shift >= 0; shift -= 4) *out++ = kHex[(bits >> shift) & 0xF];
  return out;
}

std::string FormatSigned(int64_t value) { return Formatted(&WriteSigned, value); }
std::string FormatUnsigned(uint64_t value) { return Formatted(&WriteUnsigned, value); }
std::string FormatGeneral15(double value) { return Formatted(&WriteGeneral15, value); }
std::string FormatScientific(double value) { return Formatted(&WriteScientific, value); }
std::string FormatHResult(int32_t hr) { return Formatted(&WriteHResult, hr); }
