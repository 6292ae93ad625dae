// Codes and constants shared by the session interfaces.
#pragma once

#include <cstdint>

#include "errors/ErrorIds.h"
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

// The default cap on the byte count of a binary block the session reads.
inline constexpr int64_t kDefaultBinaryBlockLimit = 256 * 1024 * 1024;
