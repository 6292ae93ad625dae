#include "trace/TraceClock.h"

#include <time.h>

namespace {

// The local time of one second, kept per thread: the records of the calls
// within that second need no new conversion (a conversion of the same second
// gives the same result; the zone is read once per process).
struct CachedLocalSecond {
  time_t second = -1;
  std::tm local{};
};
thread_local CachedLocalSecond t_localSecond;

class CSystemTraceClock final : public ITraceClock {
 public:
  int64_t UtcSeconds() override { return ::UtcSeconds(); }
  bool LocalTimeOf(int64_t utcSeconds, std::tm* out) override { return ::LocalTimeOf(utcSeconds, out); }
  void LocalNow(SYSTEMTIME* out) override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    CachedLocalSecond& cached = t_localSecond;
    if (now.tv_sec != cached.second) {
      if (!::LocalTimeOf(static_cast<int64_t>(now.tv_sec), &cached.local)) cached.local = std::tm{};
      cached.second = now.tv_sec;
    }
    FillSystemTime(out, cached.local, now.tv_nsec);
  }
  uint64_t Counter() override {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return static_cast<uint64_t>(count.QuadPart);
  }
  uint64_t Frequency() override {
    // Read once per process; concurrent first reads store the same value.
    static const uint64_t frequency = [] {
      LARGE_INTEGER f{};
      QueryPerformanceFrequency(&f);
      return f.QuadPart > 0 ? static_cast<uint64_t>(f.QuadPart) : uint64_t{1};
    }();
    return frequency;
  }
};

}  // namespace

ITraceClock& SystemTraceClock() noexcept {
  static CSystemTraceClock clock;
  return clock;
}
