// HRESULT, the status codes of the driver and its runtime, and CHrException,
// the exception the owning helpers (CComBSTR, CComVariant) throw when memory
// runs out.
#pragma once

#include <exception>

#include "ortolm/com/Export.h"
#include "ortolm/com/Types.h"

using HRESULT = int32_t;
using SCODE = int32_t;

// Codes are written as unsigned literals and stored as the 32-bit signed HRESULT.
constexpr HRESULT MakeHr(uint32_t bits) { return static_cast<HRESULT>(bits); }

#define ORTOLM_HRESULT_CODES(X)                     \
  X(S_OK, 0x00000000u)                              \
  X(S_FALSE, 0x00000001u)                           \
  X(S_IO_MORE_DATA, 0x00040102u)                    \
  X(E_NOTIMPL, 0x80004001u)                         \
  X(E_NOINTERFACE, 0x80004002u)                     \
  X(E_POINTER, 0x80004003u)                         \
  X(E_ABORT, 0x80004004u)                           \
  X(E_FAIL, 0x80004005u)                            \
  X(E_UNEXPECTED, 0x8000FFFFu)                      \
  X(E_ACCESSDENIED, 0x80070005u)                    \
  X(E_HANDLE, 0x80070006u)                          \
  X(E_OUTOFMEMORY, 0x8007000Eu)                     \
  X(E_INVALIDARG, 0x80070057u)                      \
  X(DISP_E_UNKNOWNINTERFACE, 0x80020001u)           \
  X(DISP_E_MEMBERNOTFOUND, 0x80020003u)             \
  X(DISP_E_PARAMNOTFOUND, 0x80020004u)              \
  X(DISP_E_TYPEMISMATCH, 0x80020005u)               \
  X(DISP_E_UNKNOWNNAME, 0x80020006u)                \
  X(DISP_E_NONAMEDARGS, 0x80020007u)                \
  X(DISP_E_BADVARTYPE, 0x80020008u)                 \
  X(DISP_E_EXCEPTION, 0x80020009u)                  \
  X(DISP_E_OVERFLOW, 0x8002000Au)                   \
  X(DISP_E_BADINDEX, 0x8002000Bu)                   \
  X(DISP_E_ARRAYISLOCKED, 0x8002000Du)              \
  X(DISP_E_BADPARAMCOUNT, 0x8002000Eu)              \
  X(DISP_E_PARAMNOTOPTIONAL, 0x8002000Fu)           \
  X(CLASS_E_NOAGGREGATION, 0x80040110u)             \
  X(CLASS_E_CLASSNOTAVAILABLE, 0x80040111u)         \
  X(REGDB_E_READREGDB, 0x80040150u)                 \
  X(REGDB_E_WRITEREGDB, 0x80040151u)                \
  X(REGDB_E_CLASSNOTREG, 0x80040154u)               \
  X(CO_E_NOTINITIALIZED, 0x800401F0u)               \
  X(CO_E_CLASSSTRING, 0x800401F3u)                  \
  X(RPC_E_CHANGED_MODE, 0x80010106u)                \
  X(SELFREG_E_CLASS, 0x80040201u)                   \
  X(SELFREG_E_TYPELIB, 0x80040200u)

#define ORTOLM_DEFINE_HRESULT(name, bits) inline constexpr HRESULT name = MakeHr(bits);
ORTOLM_HRESULT_CODES(ORTOLM_DEFINE_HRESULT)
#undef ORTOLM_DEFINE_HRESULT

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr uint32_t SEVERITY_SUCCESS = 0;
inline constexpr uint32_t SEVERITY_ERROR = 1;
inline constexpr uint32_t FACILITY_ITF = 4;
inline constexpr uint32_t FACILITY_WIN32 = 7;

constexpr HRESULT MAKE_HRESULT(uint32_t sev, uint32_t fac, uint32_t code) {
  return MakeHr((sev << 31) | ((fac & 0x1FFFu) << 16) | (code & 0xFFFFu));
}
// A Win32 error code (0 stays S_OK, other codes become 0x8007xxxx).
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t err) {
  return static_cast<HRESULT>(err) <= 0 ? static_cast<HRESULT>(err)
                                         : MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, err);
}
constexpr uint32_t HRESULT_CODE(HRESULT hr) { return static_cast<uint32_t>(hr) & 0xFFFFu; }
constexpr uint32_t HRESULT_FACILITY(HRESULT hr) { return (static_cast<uint32_t>(hr) >> 16) & 0x1FFFu; }

// An HRESULT as an exception. `what()` gives a fixed text; the description
// travels in the thread's error information, not in the exception.
struct CHrException : std::exception {
  HRESULT hr;
  explicit CHrException(HRESULT code) noexcept : hr(code) {}
  const char* what() const noexcept override { return "HRESULT failure"; }
};
