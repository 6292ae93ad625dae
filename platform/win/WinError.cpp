/*
 * Keeps one last-error code per thread, starting at 0.
 */
#include "platform/win/WinError.h"

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() noexcept { return t_lastError; }
void SetLastError(DWORD code) noexcept { t_lastError = code; }
