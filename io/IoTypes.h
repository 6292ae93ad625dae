// Codes and constants shared by the session interfaces.
#pragma once

#include <cstdint>

#include "platform/com/HResult.h"

// Element type of the SAFEARRAY list and block readers.
enum IoElementType : int32_t {
  IoElementByte = 0,    // VT_UI1
  IoElementShort = 1,   // VT_I2
  IoElementLong = 2,    // VT_I4
  IoElementFloat = 4,   // VT_R4
  IoElementDouble = 5,  // VT_R8
  IoElementText = 6,    // VT_BSTR (list readers only)
};

// Timeout argument: -2 keeps the session timeout (values below -2 act as -2),
// -1 or more replaces it for the one operation.
inline constexpr int kKeepTimeout = -2;

// The HRESULTs of the driver errors the I/O layer raises, for the places where
// no reporter is at hand (a closed session holds none).
inline constexpr HRESULT kHrInvalidValue = MakeHr(0x80047010u);     // error 8
inline constexpr HRESULT kHrNotConnected = MakeHr(0x8004701Du);     // error 12
inline constexpr HRESULT kHrOutOfMemory = MakeHr(0x80047056u);      // error 20
inline constexpr HRESULT kHrNullPointer = MakeHr(0x80047058u);      // error 22
inline constexpr HRESULT kHrUnexpectedResponse = MakeHr(0x80047059u);  // error 23
inline constexpr HRESULT kHrIoError = MakeHr(0x80044214u);          // error 42

// The default cap on the byte count of a binary block the session reads.
inline constexpr int64_t kDefaultBinaryBlockLimit = 256 * 1024 * 1024;
