// The trace settings a driver's configuration names, as the trace object
// takes them: each field is either set or left to the trace's own value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The trace settings DriverSetup named during the last LoadConfiguration (or
// since the last ClearTraceSetup).  A field that stays empty was not named;
// the trace object keeps its own value for it.  Apply them to the trace
// object after LoadConfiguration whatever its result: settings applied before
// a failing pair stay applied.  Trace == false means "switch tracing off"
// (close a trace file that is open or stopped, and clear the Trace flag).
struct TraceSetup {
  std::optional<bool> Trace;
  std::optional<std::string> TraceName;
  std::optional<int32_t> TraceSizeMax;
  std::optional<bool> TraceArray;
  std::optional<int32_t> TraceArraySizeMax;
  std::optional<int32_t> TraceSaveInterval;
  std::optional<std::string> TraceTransform;
  bool Empty() const {
    return !Trace && !TraceName && !TraceSizeMax && !TraceArray && !TraceArraySizeMax && !TraceSaveInterval &&
           !TraceTransform;
  }
};
