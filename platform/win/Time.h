// Local and UTC time, a monotonic high-resolution counter, tick counts, Sleep.
#pragma once

#include <ctime>
#include <string>

#include "platform/com/Types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1..12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct LARGE_INTEGER {
  LONGLONG QuadPart;
};

// The fields of a broken-down time, the milliseconds from `nanoseconds`.
void FillSystemTime(SYSTEMTIME* st, const std::tm& tm, long nanoseconds);
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);  // UTC
// Seconds since 1970-01-01 UTC.
int64_t UtcSeconds() noexcept;
// Broken-down local time of a UTC-seconds value; false when it cannot be converted.
bool LocalTimeOf(int64_t utcSeconds, std::tm* out) noexcept;
// strftime of the local time of `utcSeconds` (C locale names); "" on failure.
std::string FormatLocalTime(int64_t utcSeconds, const char* format);

// Monotonic counter and its ticks per second (nanoseconds: 1e9). Always TRUE.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count) noexcept;
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) noexcept;
// Monotonic milliseconds.
ULONGLONG GetTickCount64() noexcept;
DWORD GetTickCount() noexcept;
void Sleep(DWORD milliseconds);
