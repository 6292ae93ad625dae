// CDriver: the root node of the driver's tree. It holds everything that
// belongs to one driver rather than to one channel: the configuration that
// Initialize loaded (options, DriverSetup, store values), the identity of the
// instrument and of the driver, the utility timeouts, the coercion queue,
// the trace object and the call-context stack. It is the status poller of
// the instrument session, the call-context provider of the error reporter
// and the enumeration formatter of the formatted-I/O engine.
//
// The COM-style operations below are what the member hooks of the driver
// class run (Initialize, Close, the inherent utility and identity members).
// None of them checks Initialized or takes the lock: the member frame does.
// They share their names with interface members but are not part of any
// interface table; call them qualified (CDriver::Close()) from the class.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/CallContext.h"
#include "trace/DriverTrace.h"
#include "core/Node.h"
#include "core/services/CoercionQueue.h"
#include "core/services/DriverConfiguration.h"
#include "formatted_io/EnumFormatting.h"
#include "formatted_io/IEnumFormatter.h"

// The fixed values the driver class gives its driver (OrvaneTolm's are the
// defaults below).
struct DriverIdentity {
  std::string ComponentPrefix = "ortolm";
  std::string Identifier = "OrvaneTolm";
  std::string Vendor = "Orvane";
  std::string Description = "IVI Driver for OrvaneTolm";
  std::string Revision = "1.0.0.0";
  std::string GroupCapabilities = "IviDCPwrBase,IviDCPwrTrigger,IviDCPwrSoftwareTrigger,IviDCPwrMeasurement";
  std::string SupportedInstrumentModels = "TQV-A1,TQV-A2,TQV-B1,TQV-B2,TQV-C1,TQV-D1,TQV-E1,TQV-F1,TQV-G1";
  std::string DefaultModel = "TQV-A1";
  int32_t SpecificationMajorVersion = 3;
  int32_t SpecificationMinorVersion = 0;
  bool InterchangeCheckSupported = false;
  int32_t SelfTestTimeout = 2000;
  int32_t DisableTimeout = 2000;
  int32_t ResetTimeout = 2000;
  int32_t CoercionRecordMaximum = 1000;
};

// The identification read with "*IDN?".
struct InstrumentIdentity {
  std::string Manufacturer;
  std::string SerialNumber;
  std::string FirmwareRevision;
  std::string Reply;  // the whole reply
};

class CDriver : public CNode, public IEnumFormatter {
 public:
  CDriver();
  ~CDriver() override;

  // --- CNode -------------------------------------------------------------------
  CDriver* GetDriver() override { return this; }
  CNode* GetRootNode() override { return this; }
  IDriverTrace* GetTraceFile() override { return m_trace.get(); }
  bool IsSessionOpen() override { return m_sessionOpen; }
  // The model when initialized, else "".
  std::string GetModel() override;
  std::string GetResourceDescriptor() override { return m_config.IoResourceDescriptor; }
  std::string GetInitOption(std::string_view name) override { return m_config.GetInitOption(name); }
  std::string GetDriverSetupOption(std::string_view key) override { return m_config.GetDriverSetupOption(key); }
  bool GetConfigBool(std::string_view name, bool& out) override { return m_config.GetConfigBool(name, out); }
  bool GetConfigDouble(std::string_view name, double& out) override { return m_config.GetConfigDouble(name, out); }
  bool GetConfigLong(std::string_view name, int32_t& out) override { return m_config.GetConfigLong(name, out); }
  bool GetConfigString(std::string_view name, std::string& out) override {
    return m_config.GetConfigString(name, out);
  }
  bool GetConfigVariant(std::string_view name, VARIANT* out) override;
  std::string GetPhysicalName(std::string_view name) override { return m_config.GetPhysicalName(name); }
  std::string GetVirtualName(std::string_view name) override { return m_config.GetVirtualName(name); }
  std::string MapNestedRepCapName(std::string_view repCapName, std::string_view name) override {
    return m_config.MapNestedRepCapName(repCapName, name);
  }
  bool IsInitialized() override { return m_initialized; }
  bool GetCacheFlag() override { return m_config.Options.Cache; }
  bool GetInterchangeCheckFlag() override { return m_config.Options.InterchangeCheck; }
  bool GetQueryInstrumentStatusFlag() override { return m_config.Options.QueryInstrumentStatus; }
  bool GetRangeCheckFlag() override { return m_config.Options.RangeCheck; }
  bool GetRecordCoercionsFlag() override { return m_config.Options.RecordCoercions; }
  bool GetSimulateFlag() override { return m_config.Options.Simulate; }
  CCoercionQueue* GetCoercionQueue() override { return m_coercions.get(); }

  // --- the call context, the status poll, the enumeration formatter -------

  // The top of the call-context stack; CHrException(E_FAIL) when empty.
  const CMethodDescriptor* GetCurrentCallContext() override { return m_callContext.Top(); }
  CCallContextStack& GetCallContextStack() { return m_callContext; }
  // S_OK at once while QueryInstrumentStatus is off; else "*ESR?" with the
  // NoPoll operations: a failed exchange (after a device clear) or any of the
  // bits 0x3C in the reply is error 3.
  HRESULT PollInstrumentStatus() override;
  HRESULT FormatEnumValue(const CEnumType& type, int32_t value, std::string* keyword) override;
  HRESULT ParseEnumValue(const CEnumType& type, std::string_view text, int32_t* value) override;
  int32_t GetMaxEnumTextLength(const CEnumType& type) override;

  // --- Initialize, Close and the inherent operations ---------------------------

  HRESULT Initialize(BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset, BSTR optionString);
  HRESULT Close();
  HRESULT get_Initialized(VARIANT_BOOL* val);
  HRESULT Disable();
  HRESULT ErrorQuery(LONG* errorCode, BSTR* errorMessage);
  HRESULT LockObject();
  HRESULT Reset();
  HRESULT ResetWithDefaults();
  HRESULT SelfTest(LONG* testResult, BSTR* testMessage);
  HRESULT UnlockObject();
  HRESULT get_Description(BSTR* val);
  HRESULT get_Revision(BSTR* val);
  HRESULT get_Vendor(BSTR* val);
  HRESULT get_GroupCapabilities(BSTR* val);
  HRESULT get_Identifier(BSTR* val);
  HRESULT get_InstrumentFirmwareRevision(BSTR* val);
  HRESULT get_InstrumentManufacturer(BSTR* val);
  HRESULT get_InstrumentModel(BSTR* val);
  HRESULT get_SpecificationMajorVersion(LONG* val);
  HRESULT get_SpecificationMinorVersion(LONG* val);
  HRESULT get_SupportedInstrumentModels(BSTR* val);
  HRESULT get_LogicalName(BSTR* val);
  HRESULT get_IoResourceDescriptor(BSTR* val);
  HRESULT get_Cache(VARIANT_BOOL* val);
  HRESULT put_Cache(VARIANT_BOOL val);
  HRESULT get_InterchangeCheck(VARIANT_BOOL* val);
  HRESULT put_InterchangeCheck(VARIANT_BOOL val);
  HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* val);
  HRESULT put_QueryInstrumentStatus(VARIANT_BOOL val);
  HRESULT get_RangeCheck(VARIANT_BOOL* val);
  HRESULT put_RangeCheck(VARIANT_BOOL val);
  HRESULT get_RecordCoercions(VARIANT_BOOL* val);
  HRESULT put_RecordCoercions(VARIANT_BOOL val);
  HRESULT get_Simulate(VARIANT_BOOL* val);
  HRESULT put_Simulate(VARIANT_BOOL val);
  HRESULT get_DriverSetup(BSTR* val);
  HRESULT InvalidateAllAttributes();
  HRESULT ClearInterchangeWarnings();
  HRESULT GetNextInterchangeWarning(BSTR* val);
  HRESULT ResetInterchangeCheck();
  HRESULT GetNextCoercionRecord(BSTR* val);
  HRESULT AttachToExistingCSession();
  HRESULT get_NativeCHandle(LONG* val);

  // The steps Initialize and Close are made of.
  HRESULT OpenIoSession();
  HRESULT ClearInstrumentStatus();
  // Where a late reply is not fenced off (a serial line), the session finds
  // its place in the instrument's replies before anything else is sent;
  // the identification found there stands for the "*IDN?" exchange.
  HRESULT FindSessionPlace(std::optional<std::string>& identification);
  HRESULT ReadInstrumentIdentity(const std::optional<std::string>& found);
  HRESULT CloseIoSession();
  HRESULT ApplyInitialOperationFlags();

  std::string GetSerialNumber() const { return m_instrument.SerialNumber; }
  void SetQueryInstrumentStatus(bool on) { m_config.Options.QueryInstrumentStatus = on; }
  bool GetResetFlag() const { return m_resetArgument; }
  bool GetIdQueryFlag() const { return m_idQueryArgument; }

  const DriverIdentity& FixedIdentity() const { return m_identity; }
  const InstrumentIdentity& Instrument() const { return m_instrument; }
  // The current model whether initialized or not ("" before any load).
  const std::string& CurrentModel() const { return m_config.Model; }
  CDriverConfiguration& Configuration() { return m_config; }
  const CDriverConfiguration& Configuration() const { return m_config; }

 protected:
  // The driver class's second-phase construction and final release.
  virtual HRESULT OnFinalConstruct() = 0;
  virtual void OnFinalRelease() = 0;
  // Stores the driver class's fixed values.
  void SetIdentity(const DriverIdentity& identity) { m_identity = identity; }
  // Second-phase construction: OnFinalConstruct, then the coercion queue.
  HRESULT FinalConstructDriver();
  // The last client reference is going: a driver that was not closed is
  // closed (session, trace file) and its channels are detached. Run by the
  // driver class before its own members (the session) are destroyed.
  void FinalReleaseDriver() noexcept;

 private:
  // Initialize once the start state is settled: loading, tracing, session,
  // identification, channels, reset.
  HRESULT RunInitialize(BSTR resourceName, BSTR optionString);
  // What a failing Initialize undoes after the session was opened.
  void UndoInitialize(bool sessionOpened, bool traceOpenedHere);
  // The trace file could not be opened: the error information names the
  // file and the reason (error 4's text and the trace's description) and
  // carries the system's HRESULT `hr`.
  HRESULT DescribeTraceFailure(HRESULT hr);
  HRESULT CloseSessionAlways();
  // The reporter, property key and model the enumeration conversions of the
  // current call use (throws as GetCurrentCallContext does).
  EnumCallContext CurrentEnumCall();
  // Splits a "*IDN?" reply.
  void StoreIdentification(const std::string& reply);

  CDriverConfiguration m_config;
  DriverIdentity m_identity;
  InstrumentIdentity m_instrument;
  bool m_resetArgument = false;
  bool m_idQueryArgument = false;
  bool m_initialized = false;
  // What an Initialize starts from, of what it takes from its own option
  // string. A failed Initialize leaves what it took in the object (the
  // DriverSetup text, the model, the trace options) until the next one
  // begins, which puts this back first, as Close would have left it:
  // DriverSetup empty, the model and the trace options as they were before
  // the failed one. Held from an Initialize's start until it succeeds.
  struct InitializeStart {
    std::string DriverSetup;
    std::string Model;
    TraceOptions Trace;
  };
  std::optional<InitializeStart> m_initializeStart;
  // The session was opened by the last Initialize and not closed since.
  bool m_sessionOpen = false;
  std::unique_ptr<CCoercionQueue> m_coercions;
  std::unique_ptr<IDriverTrace> m_trace;
  CCallContextStack m_callContext;
};

// The fields of one "*IDN?" reply: the reply is split at every comma and an
// empty field stays empty; the first four fields (manufacturer, model,
// serial number, firmware revision) are trimmed, missing ones are empty.
struct IdnFields {
  std::string Manufacturer;
  std::string Model;
  std::string SerialNumber;
  std::string FirmwareRevision;
};
IdnFields SplitIdnReply(std::string_view reply);
