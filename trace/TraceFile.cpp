#include "trace/TraceFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"
#include "platform/win/Crt.h"
#include "platform/win/Module.h"
#include "platform/win/Process.h"
#include "platform/win/Registry.h"
#include "platform/win/Text.h"
#include "platform/win/WinError.h"
#include "trace/TraceText.h"

namespace {

constexpr std::string_view kRootElement = "TraceRecords";
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>\r\n";
constexpr std::string_view kLineEnd = "\r\n";
constexpr unsigned kMaxNameSuffix = 9999;
// ERROR_FILE_EXISTS: a default name is taken; the next suffix is tried.
constexpr HRESULT kHrFileExists = HRESULT_FROM_WIN32(80);
// ERROR_SHARING_VIOLATION: another session writes the file; the next suffix is tried.
constexpr HRESULT kHrFileInUse = HRESULT_FROM_WIN32(static_cast<uint32_t>(ERROR_SHARING_VIOLATION));

// The Win32 code a failed file creation reports for an errno value.
struct ErrnoCode {
  int err;
  LONG win32;
};
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, ERROR_PATH_NOT_FOUND},     {ENOTDIR, ERROR_PATH_NOT_FOUND},   {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},       {EROFS, ERROR_ACCESS_DENIED},      {EISDIR, ERROR_ACCESS_DENIED},
    {ETXTBSY, ERROR_ACCESS_DENIED},     {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {ENOSPC, ERROR_WRITE_FAULT},
    {ENAMETOOLONG, ERROR_PATH_NOT_FOUND},   {EFBIG, ERROR_WRITE_FAULT},        {EDQUOT, ERROR_WRITE_FAULT},
    {EIO, ERROR_WRITE_FAULT},
};

HRESULT HrFromErrno(int err) {
  for (const ErrnoCode& row : kErrnoCodes)
    if (row.err == err) return HRESULT_FROM_WIN32(static_cast<uint32_t>(row.win32));
  return HRESULT_FROM_WIN32(static_cast<uint32_t>(ERROR_CANTOPEN));  // ELOOP (a symbolic link), ENXIO (a FIFO without reader), ...
}

// Writes all of `text` at `offset`; 0, or the errno of the write that failed
// (EIO for a write that made no progress).
int WriteAt(int fd, std::string_view text, uint64_t offset) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    text.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

std::string ErrnoText(int err) { return strerror_l(err, CLocale()); }

}  // namespace

CTraceFile::CTraceFile() : m_processId(GetCurrentProcessId()), m_clock(&SystemTraceClock()) {}

CTraceFile::~CTraceFile() { CloseFile(); }

// --- driver core -----------------------------------------------------------------------------

void CTraceFile::ApplySetup(const TraceSetup& setup) {
  if (setup.TraceName) m_options.TraceName = Latin1ToUtf8(*setup.TraceName);
  if (setup.TraceSizeMax) m_options.TraceSizeMax = *setup.TraceSizeMax;
  if (setup.TraceArray) m_options.TraceArray = *setup.TraceArray;
  if (setup.TraceArraySizeMax) m_options.TraceArraySizeMax = *setup.TraceArraySizeMax;
  if (setup.TraceSaveInterval) m_options.TraceSaveInterval = *setup.TraceSaveInterval;
  if (setup.TraceTransform) m_options.TraceTransform = Latin1ToUtf8(*setup.TraceTransform);
  if (setup.Trace) {
    m_options.Trace = *setup.Trace;
    if (!m_options.Trace) CloseFile();
  }
}

HRESULT CTraceFile::Start(std::string_view identifier) {
  m_identifier = std::string(identifier);
  m_failure.clear();
  HRESULT hr = CreateSinks();
  if (FAILED(hr)) return hr;
  if (!m_options.Trace) return S_OK;
  CloseFile();  // a file of an earlier Initialize ends before the new one starts
  if (m_options.TraceName.empty()) return OpenDefault(m_clock->UtcSeconds());
  return OpenFirstFree(MakeTraceFilePath(m_options.TraceName, GetCurrentDirectoryString()), false);
}

void CTraceFile::CloseFile() noexcept {
  if (m_fd >= 0) {
    EndElementsDownTo(0, false);
    Commit();
    ::close(m_fd);
    m_fd = -1;
  }
  ResetWriter();
  m_pending.clear();
  m_capture.clear();
  m_state = TraceFileClosed;
  m_closeRequested = false;
}

// --- the file ----------------------------------------------------------------------------------

HRESULT CTraceFile::Open(const std::string& path) { return OpenFile(path, false); }

HRESULT CTraceFile::OpenDefault(int64_t utcSeconds) {
  std::tm local{};
  if (!m_clock->LocalTimeOf(utcSeconds, &local)) {
    m_failure = "The default trace file name needs the local time, which the system cannot tell.";
    return E_INVALIDARG;
  }
  return OpenFirstFree(
      JoinPath(GetCurrentDirectoryString(), MakeDefaultTraceFileName(Latin1ToUtf8(m_identifier), m_processId, local)),
      true);
}

HRESULT CTraceFile::OpenFirstFree(const std::string& path, bool fresh) {
  for (unsigned suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
    const HRESULT hr = OpenFile(WithNameSuffix(path, suffix), fresh);
    if (hr != kHrFileExists && hr != kHrFileInUse) return hr;
  }
  return Failed(path, kHrFileInUse, "it and its numbered alternatives are all in use or taken");
}

HRESULT CTraceFile::Failed(const std::string& path, HRESULT hr, std::string_view reason) {
  m_failure = "Trace file '" + QuotedExcerpt(Utf8ToLatin1(path)) + "': " + std::string(reason) + ".";
  return hr;
}

HRESULT CTraceFile::OpenFile(const std::string& path, bool fresh) {
  CloseFile();
  // O_NONBLOCK: a FIFO without a reader fails instead of blocking the call.
  // No O_TRUNC: the file is emptied only once its lock is ours.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (fresh ? O_EXCL : 0);
  const int fd = path.empty() ? -1 : ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    const int err = path.empty() ? ENOENT : errno;
    if (err == EEXIST && fresh) return kHrFileExists;
    return Failed(path, HrFromErrno(err), ErrnoText(err));
  }
  // The lock says "a session writes this file" to every other session, in
  // this process or another; it goes with the descriptor.
  const auto refuse = [&](int err, std::string_view reason) {
    ::close(fd);
    return Failed(path, HrFromErrno(err), reason);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(errno, ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return refuse(EINVAL, "not a regular file");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return refuse(errno, ErrnoText(errno));
    ::close(fd);
    return kHrFileInUse;
  }
  if (::ftruncate(fd, 0) != 0) return refuse(errno, ErrnoText(errno));
  if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  m_fd = fd;
  m_path = path;
  ++m_generation;
  m_state = TraceFileOpen;
  // The periodic save counts from the opening: the first record is not
  // flushed to disk at once.
  m_lastSaveTime = m_clock->UtcSeconds();
  m_written = m_end = m_boundary = 0;
  m_boundaryTail.clear();
  m_writeError = 0;

  const HRESULT hr = HrFromException([&] {
    Emit(kDeclaration, false);
    m_options.TraceTransform = ComposeTransformPath(m_options.TraceTransform, GetDefaultTraceTransformDir());
    if (FileExists(m_options.TraceTransform)) {
      std::string pi = "<?xml-stylesheet type=\"text/xsl\" href=\"";
      AppendEscapedAttribute(pi, MakeFileUri(m_options.TraceTransform, GetCurrentDirectoryString()));
      pi += "\"?>";
      pi += kLineEnd;
      Emit(pi, false);
    }
    ResetWriter();
    StartElement(kRootElement, false);
  });
  Commit();
  if (SUCCEEDED(hr) && m_writeError == 0) return S_OK;
  // No memory for the head, or no room for it: no half-made file stays.
  const int err = FAILED(hr) ? ENOMEM : m_writeError;
  ::unlink(path.c_str());
  CloseFile();
  return Failed(path, FAILED(hr) ? hr : HrFromErrno(err), ErrnoText(err));
}

// --- the XML writer -------------------------------------------------------------------------------

void CTraceFile::Emit(std::string_view text, bool mirror) {
  m_pending += text;
  if (mirror && !m_sinks.empty()) m_capture += text;
}

void CTraceFile::ResetWriter() noexcept {
  m_elements.clear();
  m_startTagOpen = false;
}

void CTraceFile::ChildWritten() noexcept {
  if (m_startTagOpen && !m_elements.empty()) m_elements.back().HasChildren = true;
  m_startTagOpen = false;
}

void CTraceFile::AppendEndTag(CTextAppender& text, const OpenElement& element, size_t depth) {
  if (element.HasChildren)
    text.Tabs(depth) << "</" << element.Name << '>' << kLineEnd;
  else
    text << "/>" << kLineEnd;
}

HRESULT CTraceFile::EndElement(bool mirror) {
  if (m_elements.empty()) return E_FAIL;
  EmitInPlace(mirror, [&](std::string& out) {
    CTextAppender text(out);
    AppendEndTag(text, m_elements.back(), m_elements.size() - 1);
    text.Flush();
  });
  m_elements.pop_back();
  m_startTagOpen = false;
  return S_OK;
}

void CTraceFile::EndElementsDownTo(size_t count, bool mirror) noexcept {
  while (m_elements.size() > count) {
    try {
      EndElement(mirror);
    } catch (...) {
      m_elements.pop_back();
      m_startTagOpen = false;
    }
  }
}

// The pending text goes out in one write, followed by the end tags of the
// elements still open: the file is a whole document after every commit, and
// the next commit writes over those end tags. A write that fails or is cut
// (disk full, file size limit) takes the file back to the end of its last
// complete record with the end tags it had then, and ends the tracing into it.
void CTraceFile::Commit() noexcept {
  if (m_fd < 0 || m_writeError != 0) {
    m_pending.clear();
    return;
  }
  const size_t record = m_pending.size();
  int err = 0;
  try {
    CTextAppender tail(m_pending);
    for (size_t i = m_elements.size(); i-- > 0;) AppendEndTag(tail, m_elements[i], i);
    tail.Flush();
    err = WriteAt(m_fd, m_pending, m_written);
    if (err == 0) {
      const uint64_t end = m_written + m_pending.size();
      if (end < m_end && ::ftruncate(m_fd, static_cast<off_t>(end)) != 0) err = errno;
      m_end = end;
      m_written += record;
      if (err == 0 && m_elements.size() <= 1) {
        m_boundary = m_written;
        m_boundaryTail.assign(m_pending, record, std::string::npos);
      }
    }
  } catch (...) {
    err = ENOMEM;  // no memory for the end tags
  }
  m_pending.clear();
  if (err == 0) return;
  // The trace never fails a call because of its file: what the last complete
  // record left stays, and no more records are written.
  WriteAt(m_fd, m_boundaryTail, m_boundary);
  m_end = m_boundary + m_boundaryTail.size();
  if (::ftruncate(m_fd, static_cast<off_t>(m_end)) != 0) {
    // Nothing more can be done for the file.
  }
  m_written = m_boundary;
  m_writeError = err;
  if (m_state == TraceFileOpen) m_state = TraceFileSizeLimit;
}

// --- end of a member call -------------------------------------------------------------------

void CTraceFile::PeriodicSave() noexcept {
  const int64_t now = m_clock->UtcSeconds();
  int64_t elapsed = 0;
  // Whole minutes since the last save; a clock that went back saves at once.
  const bool overflow = __builtin_sub_overflow(now, m_lastSaveTime, &elapsed);
  if (!overflow && elapsed >= 0 && elapsed / 60 < m_options.TraceSaveInterval) return;
  Commit();
  if (m_fd < 0 || ::fsync(m_fd) != 0) {
    m_lastSaveTime = now;
    return;
  }
  struct stat st {};
  if (::fstat(m_fd, &st) == 0) {
    const auto size = static_cast<uint64_t>(st.st_size);
    // A negative limit never trips.
    const auto limit = static_cast<uint64_t>(static_cast<int64_t>(m_options.TraceSizeMax));
    if (size > limit && m_options.Trace && m_state != TraceFileClosed) m_state = TraceFileSizeLimit;
  }
  m_lastSaveTime = now;
}

void CTraceFile::HonourCloseRequest() noexcept {
  // Inside a traced call (its "Method" still open) the request waits for the
  // end of that call, so no outer element is ended early.
  if (m_closeRequested && m_elements.size() <= 1) CloseFile();
}

// --- trace sinks --------------------------------------------------------------------------------

HRESULT CTraceFile::CreateSinks() {
  m_sinks.clear();
  CComPtr<ICatInformation> categories;
  HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatInformation,
                                reinterpret_cast<void**>(&categories.p));
  if (FAILED(hr)) return hr;
  CComPtr<IEnumGUID> classes;
  hr = categories->EnumClassesOfCategories(1, &CATID_TraceSinks, 0, nullptr, &classes.p);
  if (FAILED(hr)) return hr;
  if (!classes) return E_POINTER;
  std::array<CLSID, 64> batch{};
  for (;;) {
    ULONG fetched = 0;
    hr = classes->Next(static_cast<ULONG>(batch.size()), batch.data(), &fetched);
    if (FAILED(hr)) break;
    for (ULONG i = 0; i < fetched && i < batch.size(); ++i) {
      CComPtr<IUnknown> unknown;
      if (FAILED(CoCreateInstance(batch[i], nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown.p))) ||
          !unknown)
        continue;
      CComPtr<IDispatch> dispatch;
      if (FAILED(QueryInterfaceTo(unknown.p, &dispatch.p)) || !dispatch) continue;
      m_sinks.push_back(std::move(dispatch));
    }
    if (hr != S_OK) break;  // a short batch was the last one
  }
  return S_OK;
}

HRESULT CTraceFile::FireTraceEvent() {
  if (m_sinks.empty()) return S_OK;
  // Taken out first: a sink that calls the driver back starts a capture of its own.
  const std::string capture = std::exchange(m_capture, std::string());
  const size_t start = capture.find('<');
  if (start == std::string::npos) return S_OK;
  const CComVariant args[] = {
      CComVariant(m_processId),
      CComVariant(std::string_view(m_identifier)),
      CComVariant(int32_t{1}),
      CComVariant(std::u16string_view(Utf8ToWide(std::string_view(capture).substr(start)))),
  };
  const std::vector<CComPtr<IDispatch>> sinks = m_sinks;
  for (const CComPtr<IDispatch>& sink : sinks) InvokeMethodByName(sink.p, u"OnTraceEvent", args, nullptr);
  return S_OK;
}

// --- paths ------------------------------------------------------------------------------------------

std::string CTraceFile::MakeTraceFilePath(std::string_view traceName, std::string_view currentDir) {
  std::string name(traceName);
  if (PathExtension(name).empty()) name += ".xml";
  return IsAbsolutePath(name) ? name : JoinPath(currentDir, name);
}

std::string CTraceFile::WithNameSuffix(std::string_view path, unsigned suffix) {
  std::string out(path);
  if (suffix == 0) return out;
  const std::string_view extension = PathExtension(path);
  out.insert(out.size() - extension.size(), "_" + FormatUnsigned(suffix));
  return out;
}

std::string CTraceFile::MakeDefaultTraceFileName(std::string_view identifier, uint32_t processId,
                                                 const std::tm& localTime, unsigned suffix) {
  std::string name(identifier);
  for (char& c : name)
    if (c == '/') c = '_';
  char stamp[128];
  const size_t n = strftime_l(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &localTime, CLocale());
  name += '_';
  name += FormatUnsigned(processId);
  name += '_';
  name.append(stamp, n);
  name += ".xml";
  return WithNameSuffix(name, suffix);
}

std::string CTraceFile::MakeTraceTransformPath(std::string_view name, std::string_view transformDir) {
  std::string file(name);
  if (PathExtension(file).empty()) file += ".xslt";
  return JoinPath(transformDir, file);
}

std::string CTraceFile::GetTraceTransformDir(std::string_view iviRoot, std::string_view company) {
  const std::string components = JoinPath(iviRoot, "Components");
  const std::string own = JoinPath(components, company);
  return !company.empty() && DirectoryExists(own) ? own : JoinPath(components, "Halvern Systems");
}

std::string CTraceFile::ComposeTransformPath(std::string_view traceTransform, std::string_view transformDir) {
  if (traceTransform.empty()) return MakeTraceTransformPath("trace.xslt", transformDir);
  if (traceTransform.find('/') == std::string_view::npos) return MakeTraceTransformPath(traceTransform, transformDir);
  return std::string(traceTransform);
}

std::string CTraceFile::GetModuleCompanyName() { return GetFileVersionString(GetModuleFilePath(), "CompanyName"); }

std::string CTraceFile::GetDefaultTraceTransformDir() {
  return GetTraceTransformDir(GetIviStandardRootDir(), GetModuleCompanyName());
}
