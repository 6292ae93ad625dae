#include "platform/win/Process.h"

#include <sys/syscall.h>
#include <unistd.h>

DWORD GetCurrentThreadId() noexcept { return static_cast<DWORD>(::syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() noexcept { return static_cast<DWORD>(::getpid()); }
