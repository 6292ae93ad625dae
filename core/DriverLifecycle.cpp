// CDriver: Initialize, Close, the steps they are made of, the inherent
// utility operations and the final release of a driver that was not closed.
#include "core/Driver.h"

#include "ortolm/IviDriver.h"
#include "platform/win/Crt.h"
#include "platform/win/Text.h"

namespace {


// Keeps the thread's error information across work that might replace it.
class CErrorInfoKeeper {
 public:
  CErrorInfoKeeper() { GetErrorInfo(0, &m_info.p); }
  ~CErrorInfoKeeper() { SetErrorInfo(0, m_info.p); }
  CErrorInfoKeeper(const CErrorInfoKeeper&) = delete;
  CErrorInfoKeeper& operator=(const CErrorInfoKeeper&) = delete;

 private:
  CComPtr<IErrorInfo> m_info;
};

// Frees the BSTR an in/out message holds and leaves it null.
void FreeInOut(BSTR* text) {
  SysFreeString(*text);
  *text = nullptr;
}

HRESULT SetText(BSTR* target, std::string_view text) {
  *target = NarrowToBstr(text);
  if (*target == nullptr) ThrowHr(E_OUTOFMEMORY);
  return S_OK;
}

}  // namespace

// --- Initialize ------------------------------------------------------------------------

HRESULT CDriver::Initialize(BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset, BSTR optionString) {
  if (resourceName == nullptr) return ReportInvalidValueLong("Initialize", "ResourceName", 0);
  IErrorReporter& reporter = ReporterOrThrow();
  if (m_initialized) return reporter.ReportAlreadyInitialized();
  m_idQueryArgument = idQuery != 0;
  m_resetArgument = reset != 0;

  // A failed Initialize before this one leaves nothing it took for this one.
  if (m_initializeStart) {
    m_config.DriverSetup = m_initializeStart->DriverSetup;
    m_config.Model = m_initializeStart->Model;
    m_trace->SetOptions(m_initializeStart->Trace);
  } else {
    m_initializeStart = InitializeStart{m_config.DriverSetup, m_config.Model, m_trace->GetOptions()};
  }
  const HRESULT hr = RunInitialize(resourceName, optionString);
  if (SUCCEEDED(hr)) m_initializeStart.reset();
  return hr;
}

HRESULT CDriver::RunInitialize(BSTR resourceName, BSTR optionString) {
  IErrorReporter& reporter = ReporterOrThrow();
  const ConfigurationDefaults defaults{m_identity.ComponentPrefix, m_identity.DefaultModel};
  HRESULT hr = m_config.LoadConfiguration(BstrToNarrow(resourceName), BstrToNarrow(optionString), reporter, defaults);
  // Trace settings applied before a failing pair stay applied (until the
  // next Initialize begins).
  m_trace->ApplySetup(m_config.Trace);
  if (FAILED(hr)) return hr;
  if (m_config.Options.InterchangeCheck && !m_identity.InterchangeCheckSupported)
    return reporter.ReportUnknownOptionValue("True", "Interchange checking is not supported by the driver.");

  const bool traceWasOpen = m_trace->IsFileOpen();
  hr = m_trace->Start(m_identity.Identifier);
  if (FAILED(hr)) hr = DescribeTraceFailure(hr);
  const bool traceOpenedHere = !traceWasOpen && m_trace->IsFileOpen();
  if (SUCCEEDED(hr)) hr = OpenIoSession();
  if (FAILED(hr)) {
    if (traceOpenedHere) {
      CErrorInfoKeeper keep;
      m_trace->CloseFile();
    }
    return hr;
  }
  const bool sessionOpened = m_sessionOpen;
  m_initialized = true;

  hr = HrFromException([&]() -> HRESULT {
    std::optional<std::string> identification;
    HRESULT step = FindSessionPlace(identification);
    if (SUCCEEDED(step) && m_config.Options.QueryInstrumentStatus) step = ClearInstrumentStatus();
    if (SUCCEEDED(step)) step = ReadInstrumentIdentity(identification);
    if (SUCCEEDED(step) && m_idQueryArgument && !IsModelSupported())
      step = reporter.ReportIdQueryFailed("Unrecognized model: " + QuotedExcerpt(m_config.Model) + ".");
    if (SUCCEEDED(step)) step = Attach(this, nullptr);
    if (SUCCEEDED(step)) step = OnInitialize();
    if (SUCCEEDED(step)) step = InitializeChildren();
    if (SUCCEEDED(step) && m_resetArgument) {
      // Through the object's own interface, so the whole Reset member runs.
      CComPtr<IIviDriverUtility> utility;
      step = QueryOwnInterface(IID_IIviDriverUtility, reinterpret_cast<void**>(&utility.p));
      if (SUCCEEDED(step)) step = utility->Reset();
      if (FAILED(step)) step = reporter.ReportResetFailed();
    }
    return step;
  });
  if (FAILED(hr)) UndoInitialize(sessionOpened, traceOpenedHere);
  return hr;
}

HRESULT CDriver::DescribeTraceFailure(HRESULT hr) {
  const std::string failure = m_trace->StartFailure();
  if (failure.empty()) return hr;
  IErrorReporter& reporter = ReporterOrThrow();
  std::string text;
  if (FAILED(reporter.FormatMessageText(kErrorCannotOpenFile, {}, text))) text.clear();
  // As the reporter adds an extra text: on a line of its own after the message.
  return reporter.ReportHResult(hr, text + "\r\n" + failure);
}

void CDriver::UndoInitialize(bool sessionOpened, bool traceOpenedHere) {
  // The failure's error information is what the caller gets, not whatever
  // the undoing might leave.
  CErrorInfoKeeper keep;
  if (sessionOpened) CloseIoSession();
  m_initialized = false;
  ReleaseChildren();
  if (traceOpenedHere) m_trace->CloseFile();
}

HRESULT CDriver::OpenIoSession() {
  if (GetSimulateFlag()) return S_OK;
  IIoSession* session = GetIoSession();
  if (session == nullptr) return E_UNEXPECTED;
  const HRESULT hr = session->Open(m_config.IoResourceDescriptor, this, GetErrorReporter(), this);
  if (hr == kHrUnknownResource)
    return ReporterOrThrow().ReportUnknownResource("Resource descriptor = " +
                                                      QuotedExcerpt(m_config.IoResourceDescriptor) + ".");
  if (SUCCEEDED(hr)) m_sessionOpen = true;
  return hr;
}

HRESULT CDriver::ClearInstrumentStatus() {
  if (GetSimulateFlag()) return S_OK;
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  return session->WriteStringPsz("*CLS", true, kKeepTimeout);
}

HRESULT CDriver::FindSessionPlace(std::optional<std::string>& identification) {
  if (GetSimulateFlag()) return S_OK;
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  // A new connection holds no late reply. A serial line may hold what an
  // earlier session left (a reply it gave up on, whole or its rest, the
  // answers to its own questions): the session asks a question only it can
  // know the answer to, drops everything up to that answer, and then asks
  // for the identification.
  if (session->FencesLateReplies()) return S_OK;
  std::string found;
  const HRESULT hr = session->FindPlace(&found);
  if (hr == E_NOTIMPL) return S_OK;  // a session that cannot: "*IDN?" as usual
  if (SUCCEEDED(hr)) identification = std::move(found);
  return hr;
}

HRESULT CDriver::ReadInstrumentIdentity(const std::optional<std::string>& found) {
  if (GetSimulateFlag()) return S_OK;
  if (found) {
    StoreIdentification(*found);
    return S_OK;
  }
  IIoSession* session = OpenSession();
  if (session == nullptr) return NotConnected();
  std::string reply;
  const HRESULT hr = session->QueryString("*IDN?", &reply, kKeepTimeout);
  if (FAILED(hr)) return hr;
  // The terminator, where the read left it (a read terminator other than the
  // instrument's, or "\r\n" read up to its line feed).
  while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
  StoreIdentification(reply);
  return S_OK;
}

HRESULT CDriver::CloseIoSession() {
  // The session the last Initialize opened is closed whatever Simulate says now.
  if (!m_sessionOpen) return S_OK;
  m_sessionOpen = false;
  IIoSession* session = GetIoSession();
  return session ? session->Close() : S_OK;
}

// --- Close ---------------------------------------------------------------------------------

HRESULT CDriver::Close() {
  if (!m_initialized) return ReporterOrThrow().ReportNotConnected();
  m_trace->RequestClose();
  CloseIoSession();
  GetCacheMap().Clear();
  m_config.DriverSetup.clear();
  m_initialized = false;
  // Every channel is closed and released, whichever of them fails.
  HRESULT hr = CloseChildren();
  const HRESULT closed = OnClose();
  if (SUCCEEDED(hr)) hr = closed;
  const HRESULT released = ReleaseChildren();
  if (SUCCEEDED(hr)) hr = released;
  return hr;
}

void CDriver::FinalReleaseDriver() noexcept {
  CCritSecLock guard(GetDriverLock());
  // The client that dropped the last reference keeps its own error information.
  CErrorInfoKeeper keep;
  static const CMethodDescriptor kClose(IID_IIviDriver, "IIviDriver", "Close");
  HrFromException([&] {
    CCallContextScope scope(m_callContext, kClose);
    if (m_initialized) Close();
  });
  // Whatever happened above: no channel may keep pointing at this driver,
  // no session and no trace file stay open.
  ReleaseChildren();
  CloseIoSession();
  m_trace->CloseFile();
  OnFinalRelease();
}

// --- utility operations -------------------------------------------------------------------

HRESULT CDriver::Reset() {
  HRESULT hr = S_OK;
  if (!GetSimulateFlag()) {
    int32_t ignored = 0;
    hr = QueryNumberLong("*RST;*OPC?", &ignored, m_identity.ResetTimeout);
  }
  // The channels are reset and the cache is invalid even when the instrument did not answer.
  ResetChildren();
  if (CNode* root = GetRoot()) root->InvalidateCacheTree();
  return hr;
}

HRESULT CDriver::ResetWithDefaults() {
  const HRESULT hr = Reset();
  return SUCCEEDED(hr) ? ApplyInitialOperationFlags() : hr;
}

HRESULT CDriver::Disable() {
  if (GetSimulateFlag()) return S_OK;
  int32_t ignored = 0;
  return QueryNumberLong("*RST;*OPC?", &ignored, m_identity.DisableTimeout);
}

HRESULT CDriver::SelfTest(LONG* testResult, BSTR* testMessage) {
  if (testMessage == nullptr) return ReportError(kErrorNullPointer, {"SelfTest", "TestMessage"});
  FreeInOut(testMessage);
  if (testResult == nullptr) return ReportError(kErrorNullPointer, {"SelfTest", "TestResult"});
  *testResult = 0;
  if (GetSimulateFlag()) return SetText(testMessage, "Selftest passed");
  const HRESULT hr = QueryNumberLong("*TST?", testResult, m_identity.SelfTestTimeout);
  if (FAILED(hr)) return hr;
  SetText(testMessage, *testResult != 0 ? "Selftest failed" : "Selftest passed");
  return hr;
}

HRESULT CDriver::ErrorQuery(LONG* errorCode, BSTR* errorMessage) {
  if (errorMessage == nullptr) return ReportError(kErrorNullPointer, {"ErrorQuery", "ErrorMessage"});
  FreeInOut(errorMessage);
  if (errorCode == nullptr) return ReportError(kErrorNullPointer, {"ErrorQuery", "ErrorCode"});
  *errorCode = 0;
  if (GetSimulateFlag()) return SetText(errorMessage, "No error.");
  if (OpenSession() == nullptr) return NotConnected();

  // The query's own status poll would ask "*ESR?"; it is off for this exchange.
  struct Restore {
    bool& flag;
    bool saved;
    ~Restore() { flag = saved; }
  } restore{m_config.Options.QueryInstrumentStatus, m_config.Options.QueryInstrumentStatus};
  m_config.Options.QueryInstrumentStatus = false;

  // The checked query: a reply without both the number and the text, or one
  // it cannot read, writes neither.
  int32_t code = 0;
  std::string message;
  HRESULT hr = S_OK;
  {
    static const CFormat reply(FormatSide::Read, "%d,%$Ct");
    CPendingTextScope pending(*this, ":SYST:ERR?", reply);
    hr = QueryCommand(kKeepTimeout, &code, &message);
  }
  if (FAILED(hr)) return ReporterOrThrow().ReportUnexpectedResponse();
  *errorCode = code;
  std::string_view text = TrimView(message);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  SetText(errorMessage, TrimView(text));
  return hr;
}
