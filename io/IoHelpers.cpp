/*
 * Formats reals as fixed or exponent text with std::to_chars and tests a SAFEARRAY argument step
 * by step, stopping at the first test that fails.
 */
#include "io/IoHelpers.h"

namespace {

std::string FormatReal(double value, std::chars_format fmt) {
  // The sign comes from signbit because a comparison such as value < 0 is false for a NaN.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The longest text is that of -DBL_MAX in fixed form: sign, 309 digits, point and 6 decimals,
  // 317 characters.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, fmt, 6);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string FormatFixed6(double value) { return FormatReal(value, std::chars_format::fixed); }
std::string FormatExponent6(double value) { return FormatReal(value, std::chars_format::scientific); }

HRESULT ValidateSafeArray(SAFEARRAY* psa, VARTYPE expected, IErrorReporter* reporter) {
  auto invalid = [&](std::string_view text) {
    return reporter ? reporter->ReportInvalidString("psa", "<Unknown Value>", text) : E_INVALIDARG;
  };
  if (!psa) return reporter ? reporter->ReportCurrentNullPointer("SAFEARRAY is NULL.") : E_POINTER;
  if (SafeArrayGetDim(psa) != 1) return invalid("SAFEARRAY is not one-dimensional.");
  LONG lower = 0;
  if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0) return invalid("SAFEARRAY is not zero-based.");
  if (expected == VT_NULL) return S_OK;
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(psa, &vt)) || vt != expected) return invalid("SAFEARRAY was not of the expected type.");
  return S_OK;
}
