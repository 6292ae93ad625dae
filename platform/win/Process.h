// Thread and process ids.
#pragma once

#include "platform/com/Types.h"

DWORD GetCurrentThreadId() noexcept;   // the kernel thread id
DWORD GetCurrentProcessId() noexcept;
