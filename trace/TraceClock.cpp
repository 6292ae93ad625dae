#include "trace/TraceClock.h"

namespace {

class CSystemTraceClock final : public ITraceClock {
 public:
  int64_t UtcSeconds() override { return ::UtcSeconds(); }
  bool LocalTimeOf(int64_t utcSeconds, std::tm* out) override { return ::LocalTimeOf(utcSeconds, out); }
  void LocalNow(SYSTEMTIME* out) override { GetLocalTime(out); }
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
