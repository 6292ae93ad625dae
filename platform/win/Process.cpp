#include "platform/win/Process.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

// The thread id is asked of the kernel once per thread. A fork gives the
// child's thread a new id: the child handler moves the generation on, so the
// copy of the cached id the child inherited is asked again.
std::atomic<unsigned> g_forkGeneration{1};

struct CCachedThreadId {
  unsigned generation = 0;
  DWORD id = 0;
};
thread_local CCachedThreadId t_threadId;

void OnForkInChild() noexcept { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

const bool g_forkHandlerInstalled = [] { return ::pthread_atfork(nullptr, nullptr, &OnForkInChild) == 0; }();

}  // namespace

DWORD GetCurrentThreadId() noexcept {
  const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
  CCachedThreadId& cached = t_threadId;
  if (cached.generation != generation || !g_forkHandlerInstalled) {
    cached.id = static_cast<DWORD>(::syscall(SYS_gettid));
    cached.generation = generation;
  }
  return cached.id;
}

DWORD GetCurrentProcessId() noexcept { return static_cast<DWORD>(::getpid()); }
