// Win32 error codes (DWORD) used by the registry and message functions.
#pragma once

#include "platform/com/Types.h"

using LSTATUS = LONG;

#define ORTOLM_WIN32_CODES(X)              \
  X(ERROR_SUCCESS, 0)                      \
  X(ERROR_FILE_NOT_FOUND, 2)               \
  X(ERROR_PATH_NOT_FOUND, 3)               \
  X(ERROR_ACCESS_DENIED, 5)                \
  X(ERROR_INVALID_HANDLE, 6)               \
  X(ERROR_NOT_ENOUGH_MEMORY, 8)            \
  X(ERROR_INVALID_DATA, 13)                \
  X(ERROR_OUTOFMEMORY, 14)                 \
  X(ERROR_WRITE_FAULT, 29)                 \
  X(ERROR_READ_FAULT, 30)                  \
  X(ERROR_SHARING_VIOLATION, 32)           \
  X(ERROR_INVALID_PARAMETER, 87)           \
  X(ERROR_INSUFFICIENT_BUFFER, 122)        \
  X(ERROR_MORE_DATA, 234)                  \
  X(ERROR_NO_MORE_ITEMS, 259)              \
  X(ERROR_MR_MID_NOT_FOUND, 317)           \
  X(ERROR_CANTOPEN, 1011)                  \
  X(ERROR_CANTREAD, 1012)                  \
  X(ERROR_CANTWRITE, 1013)                 \
  X(ERROR_KEY_DELETED, 1018)               \
  X(ERROR_KEY_HAS_CHILDREN, 1020)          \
  X(ERROR_RESOURCE_DATA_NOT_FOUND, 1812)   \
  X(ERROR_RESOURCE_TYPE_NOT_FOUND, 1813)   \
  X(ERROR_RESOURCE_NAME_NOT_FOUND, 1814)   \
  X(ERROR_RESOURCE_LANG_NOT_FOUND, 1815)   \
  X(ERROR_UNSUPPORTED_TYPE, 1630)

// Typed LONG as the system's own constants are, so they compare cleanly with
// LSTATUS results and DWORD last-error codes alike.
#define ORTOLM_DEFINE_WIN32(name, value) inline constexpr LONG name = value;
ORTOLM_WIN32_CODES(ORTOLM_DEFINE_WIN32)
#undef ORTOLM_DEFINE_WIN32

// The calling thread's last error code (set by functions of platform/win that
// fail the Win32 way).
DWORD GetLastError() noexcept;
void SetLastError(DWORD code) noexcept;
