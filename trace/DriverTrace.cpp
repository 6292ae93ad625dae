/*
 * Hands out a new driver's trace object from one process-wide, replaceable factory, which a mutex
 * guards in both functions.
 */
#include "trace/DriverTrace.h"

#include "trace/TraceFile.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}

DriverTraceFactory& Factory() {
  static DriverTraceFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<IDriverTrace> CreateDriverTrace() {
  DriverTraceFactory factory;
  {
    // Copied under the lock but called after it, so a factory may itself call
    // SetDriverTraceFactory without deadlock.
    std::lock_guard<std::mutex> guard(FactoryLock());
    factory = Factory();
  }
  if (factory) {
    if (auto trace = factory()) return trace;
  }
  return std::make_unique<CTraceFile>();
}

DriverTraceFactory SetDriverTraceFactory(DriverTraceFactory factory) {
  std::lock_guard<std::mutex> guard(FactoryLock());
  return std::exchange(Factory(), std::move(factory));
}
