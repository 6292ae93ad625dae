// Helpers shared by the session classes: the SAFEARRAY check, the element
// traits of the typed families and locale-independent number texts.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "errors/IErrorReporter.h"
#include "platform/com/Com.h"

// The check of every SAFEARRAY argument of the I/O layer: not null, one
// dimension, lower bound 0, and the expected VARTYPE (VT_NULL, 1, accepts any).
// Reports errors 22 and 8 through the reporter, or returns E_POINTER /
// E_INVALIDARG when there is none.
HRESULT ValidateSafeArray(SAFEARRAY* psa, VARTYPE expected, IErrorReporter* reporter);

// Element traits of the five typed families. The integer checks take what
// truncation toward zero keeps inside the type (255.9 is stored as 255, 256
// and -0.5 are refused).
template <class T>
struct IoElement;
template <>
struct IoElement<BYTE> {
  static constexpr VARTYPE vt = VT_UI1;
  static constexpr const char* name = "a BYTE";
  static bool InRange(double d) { return !(d >= 256.0 || d < 0.0); }
};
template <>
struct IoElement<int16_t> {
  static constexpr VARTYPE vt = VT_I2;
  static constexpr const char* name = "a short";
  static bool InRange(double d) { return !(d >= 32768.0 || d < -32768.0); }
};
template <>
struct IoElement<int32_t> {
  static constexpr VARTYPE vt = VT_I4;
  static constexpr const char* name = "a long";
  static bool InRange(double d) { return !(d >= 2147483648.0 || d < -2147483648.0); }
};
template <>
struct IoElement<float> {
  static constexpr VARTYPE vt = VT_R4;
  static constexpr const char* name = "a single-precision float";
  static bool InRange(double d) {
    const double m = std::fabs(d);
    return !(m > 3.4028234663852886e38 || (m > 2.2250738585072014e-308 && m < 1.1754943508222875e-38));
  }
};
template <>
struct IoElement<double> {
  static constexpr VARTYPE vt = VT_R8;
  static constexpr const char* name = "a double";
  static bool InRange(double) { return true; }
};
template <>
struct IoElement<BSTR> {
  static constexpr VARTYPE vt = VT_BSTR;
};

// "%d" of an integer, "%f" of a real, "%e" of a real: the C library's texts,
// independent of the process locale.
template <class T>
std::string FormatDecimal(T value) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(value));
  return std::string(buf, r.ptr);
}
std::string FormatFixed6(double value);       // "%f"
std::string FormatExponent6(double value);    // "%e"
