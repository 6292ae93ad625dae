/*
 * Counts module locks in one atomic shared by all threads; relaxed order, as it guards no other
 * data here.
 */
#include "platform/com/Unknown.h"

namespace {
std::atomic<long> g_moduleLocks{0};
}

void ModuleLock() noexcept { g_moduleLocks.fetch_add(1, std::memory_order_relaxed); }
void ModuleUnlock() noexcept { g_moduleLocks.fetch_sub(1, std::memory_order_relaxed); }
long ModuleLockCount() noexcept { return g_moduleLocks.load(std::memory_order_relaxed); }
