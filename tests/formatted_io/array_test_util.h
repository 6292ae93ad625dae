// Helpers of the array, block and enum-array tests: SAFEARRAYs made from and
// read back into vectors, byte strings with embedded NULs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formatted_io/FormattedIo.h"
#include "platform/com/Com.h"

// A byte string from a literal that may hold NULs: B("\x00\x01").
template <size_t N>
std::string B(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// A new one-dimensional SAFEARRAY of vt with lower bound `lower` holding `values`.
template <class T>
SAFEARRAY* MakeVector(VARTYPE vt, const std::vector<T>& values, LONG lower = 0) {
  SAFEARRAY* psa = SafeArrayCreateVector(vt, lower, static_cast<ULONG>(values.size()));
  if (psa && !values.empty()) std::memcpy(psa->pvData, values.data(), values.size() * sizeof(T));
  return psa;
}

inline SAFEARRAY* MakeBstrVector(const std::vector<std::string>& texts) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) static_cast<BSTR*>(psa->pvData)[i] = NarrowToBstr(texts[i]);
  return psa;
}

// A two-dimensional 2x2 SAFEARRAY of vt.
inline SAFEARRAY* MakeMatrix(VARTYPE vt) {
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  return SafeArrayCreate(vt, 2, bounds);
}

// The elements of a vector SAFEARRAY; checks one dimension, lower bound 0 and vt.
template <class T>
std::vector<T> VectorOf(SAFEARRAY* psa, VARTYPE vt) {
  std::vector<T> out;
  VARTYPE actual = VT_EMPTY;
  LONG lower = -1;
  if (!psa || SafeArrayGetDim(psa) != 1 || FAILED(SafeArrayGetVartype(psa, &actual)) || actual != vt ||
      FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0)
    return {T{}, T{}, T{}, T{}, T{}, T{}, T{}};  // seven defaults: never an expected result
  out.resize(psa->rgsabound[0].cElements);
  if (!out.empty()) std::memcpy(out.data(), psa->pvData, out.size() * sizeof(T));
  return out;
}

inline std::vector<std::string> TextsOf(SAFEARRAY* psa) {
  std::vector<std::string> out;
  VARTYPE actual = VT_EMPTY;
  if (!psa || FAILED(SafeArrayGetVartype(psa, &actual)) || actual != VT_BSTR) return {"<not a BSTR array>"};
  for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i)
    out.push_back(BstrToNarrow(static_cast<BSTR*>(psa->pvData)[i]));
  return out;
}

// Owner of a SAFEARRAY a test hands out or gets back.
struct SafeArrayHolder {
  SAFEARRAY* psa = nullptr;
  SafeArrayHolder() = default;
  explicit SafeArrayHolder(SAFEARRAY* p) : psa(p) {}
  ~SafeArrayHolder() { SafeArrayDestroy(psa); }
  SafeArrayHolder(const SafeArrayHolder&) = delete;
  SafeArrayHolder& operator=(const SafeArrayHolder&) = delete;
};

// Scanf over a cursor built here from the arguments.
template <class... A>
HRESULT Scan(IIoBuffer* source, IEnumFormatter* formatter, std::string_view format, A&&... a) {
  auto pack = MakeArgs(a...);
  CArgCursor cursor = pack.Cursor();
  return CFormattedIo::Scanf(source, formatter, format, cursor);
}
