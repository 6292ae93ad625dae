// The driver's trace object as the driver core sees it: what Initialize,
// Close and the final release of a driver ask of it. Every driver gets the
// tracing subsystem's CTraceFile (the XML trace file and its sinks) unless a
// factory installed with SetDriverTraceFactory makes another one (tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"
#include "trace/TraceSetup.h"

class CTraceFile;

// The DriverSetup trace keys. Texts are UTF-8 (ApplySetup converts the
// driver's ISO-8859-1 text).
struct TraceOptions {
  bool Trace = false;              // "Trace": open a trace file at the next Initialize
  std::string TraceName;           // "TraceName": file path or name; empty: the default name
  int32_t TraceSizeMax = 1000000;  // "TraceSizeMax": bytes above which no more records are written
  bool TraceArray = false;         // "TraceArray": write the elements of one-dimensional arrays
  int32_t TraceArraySizeMax = 10;  // "TraceArraySizeMax": most elements written per array
  int32_t TraceSaveInterval = 1;   // "TraceSaveInterval": minutes between periodic saves
  std::string TraceTransform;      // "TraceTransform": stylesheet; the composed path once a file opened
};

class IDriverTrace {
 public:
  virtual ~IDriverTrace() = default;

  // The trace settings DriverSetup named at the last configuration load; a
  // field that is not set keeps the trace's own value, Trace == false
  // switches tracing off (and never fails).
  virtual void ApplySetup(const TraceSetup& setup) = 0;
  // The options as they stand (they stay from one Initialize to the next),
  // and putting earlier ones back: the driver's way to let what a failed
  // Initialize set go. SetOptions opens, ends and closes no file.
  virtual TraceOptions GetOptions() const = 0;
  virtual void SetOptions(const TraceOptions& options) = 0;
  // Tracing starts at Initialize: the identifier names the records and the
  // trace sinks; when Trace is on, the trace file is opened. Its failure
  // ends Initialize before any session is opened.
  virtual HRESULT Start(std::string_view identifier) = 0;
  // Why the last Start failed, as ISO-8859-1 text naming the file and the
  // reason ("Trace file '/tmp/run.xml': Permission denied."); empty when
  // Start did not fail or its failure has no such description.
  virtual std::string StartFailure() const { return {}; }
  // True while a trace file is open.
  virtual bool IsFileOpen() const = 0;
  // Close asks for the file to be closed after the record of the member call
  // that is running.
  virtual void RequestClose() = 0;
  // Closes an open file at once, with its end tag: a failed Initialize that
  // opened it, or the final release of a driver that was not closed.
  virtual void CloseFile() = 0;
  // The trace file object behind this trace (what member calls write their
  // records to); null for a trace that writes no file.
  virtual CTraceFile* TraceFile() noexcept { return nullptr; }
};

// A trace that never opens a file.
class CNullDriverTrace : public IDriverTrace {
 public:
  void ApplySetup(const TraceSetup&) override {}
  TraceOptions GetOptions() const override { return {}; }
  void SetOptions(const TraceOptions&) override {}
  HRESULT Start(std::string_view) override { return S_OK; }
  bool IsFileOpen() const override { return false; }
  void RequestClose() override {}
  void CloseFile() override {}
};

using DriverTraceFactory = std::function<std::unique_ptr<IDriverTrace>()>;

// The trace object of a new driver: the installed factory's, else a
// CTraceFile. Never null.
std::unique_ptr<IDriverTrace> CreateDriverTrace();
// Installs the factory for drivers created from now on (an empty function
// restores the default) and returns the previous one.
DriverTraceFactory SetDriverTraceFactory(DriverTraceFactory factory);
