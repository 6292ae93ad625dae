// CTraceFile: the driver's one trace object. It holds the trace options that
// DriverSetup names, the optional XML trace file with its streaming writer
// (the stack of open elements), the text mirrored for the trace sinks and the
// sinks themselves.
//
// Life of a trace file:
//   Start (at every Initialize)  sinks created anew; with Trace on a new file
//                                is opened (an open one is ended first)
//   member calls (CMethodTrace)  one "Method" element per traced call; the end
//                                of every traced call runs the periodic save
//   RequestClose (Close)         the file is ended and closed after the record
//                                of the top-level call that is running
//   CloseFile / ApplySetup with Trace=false / destruction
//                                the file is ended (root end tag) and closed now
//
// Text in the file is UTF-8. The trace object takes no lock: the driver's one
// lock serialises every member call of a driver and of its channels.
//
// The file is a whole XML document after every write: each write carries the
// end tags of the elements still open, and the next one writes over them. A
// write that fails or is cut (disk full, file size limit) takes the file back
// to its last complete record and ends the tracing into it. Two sessions never
// write one file: an open file holds an exclusive lock (flock), and a session
// that finds its TraceName locked writes "<name>_1<ext>", "<name>_2<ext>", ...
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "trace/DriverTrace.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Runtime.h"
#include "trace/TraceClock.h"
#include "trace/TraceText.h"

enum TraceFileState : int32_t {
  TraceFileOpen = 0,       // the file is open and calls are traced
  TraceFileClosed = 1,     // no file
  TraceFileSizeLimit = 2,  // the file grew past TraceSizeMax: still open, no new records
};

// The component category under which trace-sink classes register; the driver
// creates one instance of each at Initialize and calls "OnTraceEvent" on it
// through IDispatch with (VT_UI4 process id, VT_BSTR identifier, VT_I4 1,
// VT_BSTR record text) after every top-level traced call.
inline constexpr CATID CATID_TraceSinks = MakeGuid("{6D3A9F21-4C7E-4B58-A1E2-7F0C3B9D5E84}");

class CTraceFile final : public IDriverTrace {
 public:
  CTraceFile();
  // Ends and closes an open file (root end tag), releases the sinks.
  ~CTraceFile() override;
  CTraceFile(const CTraceFile&) = delete;
  CTraceFile& operator=(const CTraceFile&) = delete;

  // --- what the driver core calls (see trace-api notes) -------------------------
  // The trace keys DriverSetup named: a set field overrides the option.
  // Trace == false switches tracing off and ends and closes an open file;
  // it always succeeds, also after Close.
  void ApplySetup(const TraceSetup& setup) override;
  TraceOptions GetOptions() const override { return m_options; }
  void SetOptions(const TraceOptions& options) override { m_options = options; }
  // At every Initialize: keeps the driver's identifier (ISO-8859-1), creates
  // the sinks anew (their failure is returned) and, with Trace on, opens a new
  // trace file (TraceName, else the default name in the current directory),
  // ending a file that is still open first. A name another session writes
  // gets the first free suffix "_1", "_2", ... before its extension. Failure:
  // the file could not be created (the system's error as HRESULT, the path
  // and the reason in StartFailure()); nothing else changed.
  HRESULT Start(std::string_view identifier) override;
  std::string StartFailure() const override { return m_failure; }
  bool IsFileOpen() const override { return m_fd >= 0; }
  // Close: the file is ended and closed after the record of the top-level call running now.
  void RequestClose() override { m_closeRequested = true; }
  // Ends (end tags of every open element) and closes an open file now; the
  // state becomes TraceFileClosed and a pending close request is dropped.
  void CloseFile() noexcept override;
  CTraceFile* TraceFile() noexcept override { return this; }

  // --- options and state --------------------------------------------------------------
  TraceOptions& Options() noexcept { return m_options; }
  const TraceOptions& Options() const noexcept { return m_options; }
  TraceFileState State() const noexcept { return m_state; }
  bool CloseRequested() const noexcept { return m_closeRequested; }
  const std::string& Identifier() const noexcept { return m_identifier; }
  uint32_t ProcessId() const noexcept { return m_processId; }
  int64_t LastSaveTime() const noexcept { return m_lastSaveTime; }
  void SetLastSaveTime(int64_t utcSeconds) noexcept { m_lastSaveTime = utcSeconds; }
  // The path of the open file (of the last one after a close).
  const std::string& FilePath() const noexcept { return m_path; }
  // Counts the files opened by this object; a record started in one file is
  // never finished in another.
  uint64_t FileGeneration() const noexcept { return m_generation; }
  ITraceClock& Clock() const noexcept { return *m_clock; }
  // Null restores the system clock.
  void SetClock(ITraceClock* clock) noexcept { m_clock = clock ? clock : &SystemTraceClock(); }

  // --- the file --------------------------------------------------------------------------
  // Creates the file anew (an existing file is replaced; a symbolic link as
  // the last component and anything but a regular file are refused; a file
  // another session writes is refused with ERROR_SHARING_VIOLATION; new files
  // get mode 0644), ending a file that is open first, and writes the head: the
  // XML declaration, the stylesheet instruction when the stylesheet exists,
  // and the root's start tag, left open. The state becomes TraceFileOpen. A
  // head that cannot be written removes the file again and fails.
  HRESULT Open(const std::string& path);
  // The default file, `<Identifier>_<pid>_<YYYY-MM-DD_HH-MM-SS>.xml` in the
  // current directory, local time of `utcSeconds`; an existing name gets
  // "_1", "_2", ... before ".xml". E_INVALIDARG when the time has no local form.
  HRESULT OpenDefault(int64_t utcSeconds);
  // The errno of the write that ended the tracing into the open file; 0 while writes succeed.
  int WriteError() const noexcept { return m_writeError; }

  // --- the XML writer ------------------------------------------------------------------
  // Text goes to an internal buffer and reaches the file at Commit (the
  // method trace commits a top-level record whole, after its exit record).
  // Mirrored text is also appended to the capture while sinks exist. Each
  // step adds its whole text or, when memory runs out (std::bad_alloc is
  // thrown), nothing.
  //
  // Opens `name` as a child of the innermost open element, its start tag
  // left open; `attributes(text)` appends the attribute text to the
  // CTextAppender `text` (` Name="value"` each, the values UTF-8 and escaped).
  template <class Attributes>
  void StartElement(std::string_view name, bool mirror, const Attributes& attributes);
  void StartElement(std::string_view name, bool mirror) {
    StartElement(name, mirror, [](CTextAppender&) {});
  }
  // A child of the innermost open element without children of its own:
  // "<name", the attribute text `attributes(text)` appends, "/>". Mirrored.
  template <class Attributes>
  void WriteElement(std::string_view name, const Attributes& attributes);
  // E_FAIL when no element is open.
  HRESULT EndElement(bool mirror);
  void Commit() noexcept;
  size_t OpenElementCount() const noexcept { return m_elements.size(); }
  // Ends the innermost elements until `count` are open (without memory for
  // an end tag the element is dropped from the stack all the same).
  void EndElementsDownTo(size_t count, bool mirror) noexcept;

  // --- the end of a member call (CMethodTrace) --------------------------------------------
  // After a traced call: when TraceSaveInterval whole minutes have passed
  // since the last save (since the file opened, before the first save), the
  // file is flushed to disk and a file larger than TraceSizeMax stops
  // tracing (TraceFileSizeLimit).
  void PeriodicSave() noexcept;
  // After every call: a pending close request is carried out when no traced
  // call is still open around this one.
  void HonourCloseRequest() noexcept;

  // --- trace sinks ----------------------------------------------------------------------------
  // Releases the sinks held and creates one instance of every class registered
  // in CATID_TraceSinks that offers IDispatch; classes that fail are skipped.
  // Fails only when the category manager or the enumeration fails.
  HRESULT CreateSinks();
  // Hands the captured record (from its first "<") to every sink's
  // "OnTraceEvent" and empties the capture. Always S_OK.
  HRESULT FireTraceEvent();
  size_t SinkCount() const noexcept { return m_sinks.size(); }
  const std::string& Capture() const noexcept { return m_capture; }

  // --- paths (UTF-8, "/" separators) ----------------------------------------------------------
  // TraceName with ".xml" added when it has no extension, relative to currentDir.
  static std::string MakeTraceFilePath(std::string_view traceName, std::string_view currentDir);
  // `path` with "_<suffix>" before the extension of its last component (unchanged for 0).
  static std::string WithNameSuffix(std::string_view path, unsigned suffix);
  // "<identifier>_<pid>_<YYYY-MM-DD_HH-MM-SS>[_<suffix>].xml" ("/" in the identifier becomes "_").
  static std::string MakeDefaultTraceFileName(std::string_view identifier, uint32_t processId,
                                              const std::tm& localTime, unsigned suffix = 0);
  // `name` with ".xslt" added when it has no extension, inside transformDir.
  static std::string MakeTraceTransformPath(std::string_view name, std::string_view transformDir);
  // "<iviRoot>/Components/<company>" when that folder exists, else
  // "<iviRoot>/Components/Halvern Systems".
  static std::string GetTraceTransformDir(std::string_view iviRoot, std::string_view company);
  // The stylesheet of a new file: empty -> "trace.xslt" in transformDir; a
  // bare file name -> inside transformDir; anything with a "/" unchanged.
  static std::string ComposeTransformPath(std::string_view traceTransform, std::string_view transformDir);
  // This module's "CompanyName" ("Orvane").
  static std::string GetModuleCompanyName();
  // The stylesheet folder of this machine (IVI standard root, module's company).
  static std::string GetDefaultTraceTransformDir();

 private:
  struct OpenElement {
    std::string Name;
    bool HasChildren = false;
  };

  // `fresh`: only a file that does not exist yet (kHrFileExists otherwise).
  HRESULT OpenFile(const std::string& path, bool fresh);
  // `path`, else the first of its suffixed names that is neither in use nor (`fresh`) taken.
  HRESULT OpenFirstFree(const std::string& path, bool fresh);
  // Keeps the description of a failed open ("Trace file '<path>': <reason>.") and returns `hr`.
  HRESULT Failed(const std::string& path, HRESULT hr, std::string_view reason);
  static void AppendEndTag(CTextAppender& text, const OpenElement& element, size_t depth);
  void Emit(std::string_view text, bool mirror);
  // Runs `append(m_pending)`; a failure takes back what it appended.
  template <class Append>
  void EmitInPlace(bool mirror, const Append& append);
  // The text that opens a child of the innermost open element: the end of
  // that element's start tag while it is open, the indentation, "<name".
  void AppendChildStart(CTextAppender& text, std::string_view name) const {
    if (m_startTagOpen) text << ">\r\n";
    text.Tabs(m_elements.size()) << '<' << name;
  }
  // The innermost open element now has a child: its start tag has ended.
  void ChildWritten() noexcept;
  void ResetWriter() noexcept;

  TraceOptions m_options;
  std::string m_identifier;
  uint32_t m_processId;
  TraceFileState m_state = TraceFileClosed;
  bool m_closeRequested = false;
  int64_t m_lastSaveTime = 0;
  ITraceClock* m_clock;

  int m_fd = -1;
  std::string m_path;
  std::string m_failure;       // why the last Start failed
  uint64_t m_written = 0;      // end of the text committed so far (the end tags on disk follow it)
  uint64_t m_end = 0;          // size of the file
  uint64_t m_boundary = 0;     // end of the last complete record
  std::string m_boundaryTail;  // the end tags written after it
  int m_writeError = 0;
  uint64_t m_generation = 0;
  bool m_startTagOpen = false;
  std::vector<OpenElement> m_elements;
  std::string m_pending;  // written since the last Commit
  std::string m_capture;  // mirrored text while sinks exist
  std::vector<CComPtr<IDispatch>> m_sinks;
};

template <class Append>
void CTraceFile::EmitInPlace(bool mirror, const Append& append) {
  const size_t start = m_pending.size();
  try {
    append(m_pending);
    if (mirror && !m_sinks.empty()) m_capture.append(m_pending, start, std::string::npos);
  } catch (...) {
    m_pending.resize(start);
    throw;
  }
}

template <class Attributes>
void CTraceFile::StartElement(std::string_view name, bool mirror, const Attributes& attributes) {
  OpenElement element{std::string(name), false};
  m_elements.reserve(m_elements.size() + 1);  // the push below cannot fail after the text is in
  EmitInPlace(mirror, [&](std::string& out) {
    CTextAppender text(out);
    AppendChildStart(text, name);
    attributes(text);
    text.Flush();
  });
  ChildWritten();
  m_elements.push_back(std::move(element));
  m_startTagOpen = true;
}

template <class Attributes>
void CTraceFile::WriteElement(std::string_view name, const Attributes& attributes) {
  EmitInPlace(true, [&](std::string& out) {
    CTextAppender text(out);
    AppendChildStart(text, name);
    attributes(text);
    text << "/>\r\n";
    text.Flush();
  });
  ChildWritten();
}
