#include "platform/com/Unknown.h"

namespace {
std::atomic<long> g_moduleLocks{0};
}

void ModuleLock() noexcept { g_moduleLocks.fetch_add(1, std::memory_order_relaxed); }
void ModuleUnlock() noexcept { g_moduleLocks.fetch_sub(1, std::memory_order_relaxed); }
long ModuleLockCount() noexcept { return g_moduleLocks.load(std::memory_order_relaxed); }

bool IsSameObject(IUnknown* a, IUnknown* b) noexcept {
  if (!a || !b) return a == b;
  CComPtr<IUnknown> ia;
  CComPtr<IUnknown> ib;
  if (FAILED(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia.p)))) return false;
  if (FAILED(b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib.p)))) return false;
  return ia.p == ib.p;
}
