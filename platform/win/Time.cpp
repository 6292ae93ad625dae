/*
 * Reads two clocks: the real-time one for dates and the monotonic one for the counter, the ticks
 * and measured intervals. Dates pass through std::tm into SYSTEMTIME or formatted text. The
 * counter and the tick counts share one nanosecond source, so they advance together.
 */
#include "platform/win/Time.h"

#include <cerrno>
#include <ctime>
#include <time.h>

#include "platform/win/Crt.h"

void FillSystemTime(SYSTEMTIME* st, const std::tm& tm, long nanoseconds) {
  // std::tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  st->wSecond = static_cast<WORD>(tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

namespace {

// The current time, broken down by `convert` (localtime_r or gmtime_r).
void FillNow(SYSTEMTIME* st, std::tm* (*convert)(const time_t*, std::tm*)) {
  if (!st) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  // The _r converters fill the caller's `tm`, so threads don't share a static result.
  convert(&ts.tv_sec, &tm);
  FillSystemTime(st, tm, ts.tv_nsec);
}

int64_t MonotonicNanoseconds() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}
}  // namespace

void GetLocalTime(SYSTEMTIME* st) { FillNow(st, &localtime_r); }

void GetSystemTime(SYSTEMTIME* st) { FillNow(st, &gmtime_r); }

int64_t UtcSeconds() noexcept { return static_cast<int64_t>(std::time(nullptr)); }

bool LocalTimeOf(int64_t utcSeconds, std::tm* out) noexcept {
  if (!out) return false;
  const auto t = static_cast<time_t>(utcSeconds);
  return localtime_r(&t, out) != nullptr;
}

std::string FormatLocalTime(int64_t utcSeconds, const char* format) {
  std::tm tm{};
  if (!format || !LocalTimeOf(utcSeconds, &tm)) return {};
  char buf[256];
  // strftime_l returns 0 when the text doesn't fit the buffer, whose contents are then
  // unspecified; taking `n` bytes gives "".
  const size_t n = strftime_l(buf, sizeof buf, format, &tm, CLocale());
  return std::string(buf, n);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) noexcept {
  if (!count) return FALSE;
  count->QuadPart = MonotonicNanoseconds();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) noexcept {
  if (!frequency) return FALSE;
  frequency->QuadPart = 1000000000;
  return TRUE;
}

ULONGLONG GetTickCount64() noexcept { return static_cast<ULONGLONG>(MonotonicNanoseconds() / 1000000); }
// Keeps the low 32 bits, so the value starts again from 0 after 2^32 ms, about 49.7 days.
DWORD GetTickCount() noexcept { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD milliseconds) {
  // tv_nsec has to stay below one second, hence the split: 1500 ms is 1 s and 500000000 ns.
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
  // When a signal interrupts it, nanosleep stores the time left in `ts`, so the next round sleeps
  // only the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
