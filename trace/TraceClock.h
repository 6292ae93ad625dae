// The clocks of the trace: wall-clock seconds for the periodic save and the
// default file name, local time for the records, and the high-resolution
// counter for time stamps and execution times. Tests hand the trace object
// a clock of their own.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/win/Time.h"

class ITraceClock {
 public:
  // Seconds since 1970-01-01 UTC.
  virtual int64_t UtcSeconds() = 0;
  // Broken-down local time of a UTC-seconds value; false when it cannot be converted.
  virtual bool LocalTimeOf(int64_t utcSeconds, std::tm* out) = 0;
  // The local wall-clock time now, milliseconds included.
  virtual void LocalNow(SYSTEMTIME* out) = 0;
  // The high-resolution counter and its ticks per second (never 0).
  virtual uint64_t Counter() = 0;
  virtual uint64_t Frequency() = 0;

 protected:
  ~ITraceClock() = default;
};

// The system's clocks.
ITraceClock& SystemTraceClock() noexcept;
