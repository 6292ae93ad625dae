// The driver's error reporter.  CErrorReporter implements the generic
// operations and message formatting; COrvaneTolmErrorReporter implements the
// id operations and RaiseError.  One reporter per driver object; it keeps no
// state between calls.
#pragma once

#include <string>
#include <string_view>

#include "core/CallContext.h"
#include "errors/IErrorReporter.h"
#include "platform/com/Guid.h"

// The id operations that take no insert: X(operation, error id), each raising
// the error of the same name.
#define ORTOLM_PLAIN_REPORT(X, name) X(Report##name, kError##name)
#define ORTOLM_PLAIN_ERROR_REPORTS(X)                                                                        \
  ORTOLM_PLAIN_REPORT(X, AlreadyInitialized) ORTOLM_PLAIN_REPORT(X, BadlyFormedSelector)                          \
  ORTOLM_PLAIN_REPORT(X, SimulationStateLocked) ORTOLM_PLAIN_REPORT(X, CannotOpenFile)                           \
  ORTOLM_PLAIN_REPORT(X, UnrecoverableFailure) ORTOLM_PLAIN_REPORT(X, ChannelNameRequired)                       \
  ORTOLM_PLAIN_REPORT(X, FileNotFound) ORTOLM_PLAIN_REPORT(X, IdQueryFailed) ORTOLM_PLAIN_REPORT(X, InstrumentError) \
  ORTOLM_PLAIN_REPORT(X, InvalidFileFormat) ORTOLM_PLAIN_REPORT(X, InvalidPathName)                              \
  ORTOLM_PLAIN_REPORT(X, MissingOptionName) ORTOLM_PLAIN_REPORT(X, MissingOptionValue)                           \
  ORTOLM_PLAIN_REPORT(X, NotConnected) ORTOLM_PLAIN_REPORT(X, OperationInProgress)                               \
  ORTOLM_PLAIN_REPORT(X, OutOfMemory) ORTOLM_PLAIN_REPORT(X, FileReadError) ORTOLM_PLAIN_REPORT(X, ResetFailed)      \
  ORTOLM_PLAIN_REPORT(X, UnknownResource) ORTOLM_PLAIN_REPORT(X, StatusNotAvailable)                             \
  ORTOLM_PLAIN_REPORT(X, TooManyFilesOpen) ORTOLM_PLAIN_REPORT(X, UnexpectedResponse)                            \
  ORTOLM_PLAIN_REPORT(X, UnknownChannelName) ORTOLM_PLAIN_REPORT(X, UnknownNameInSelector)                       \
  ORTOLM_PLAIN_REPORT(X, UnknownPhysicalSelector) ORTOLM_PLAIN_REPORT(X, FileWriteError)                         \
  ORTOLM_PLAIN_REPORT(X, ErrorQueryNotSupported) ORTOLM_PLAIN_REPORT(X, IdQueryNotSupported)                     \
  ORTOLM_PLAIN_REPORT(X, ResetNotSupported) ORTOLM_PLAIN_REPORT(X, FirmwareRevisionNotSupported)                 \
  ORTOLM_PLAIN_REPORT(X, SelfTestNotSupported)

class CErrorReporter : public IErrorReporter {
 public:
  // `classId`: the driver class, whose registered ProgID is the source of the
  // error information.  `provider` (not owned) gives the current call; null
  // means "no call context" (interface id GUID_NULL, empty method names).
  CErrorReporter(const CLSID& classId, ICallContextProvider* provider);
  virtual ~CErrorReporter() = default;
  CErrorReporter(const CErrorReporter&) = delete;
  CErrorReporter& operator=(const CErrorReporter&) = delete;

  HRESULT ReportHResult(HRESULT hr, std::string_view text) override;
  HRESULT ReportError(ErrorId id, MessageInserts inserts = {}) override;
  HRESULT ReportErrorV(ErrorId id, MessageInserts inserts) override;
  HRESULT ReportErrorWithText(ErrorId id, std::string_view extra, MessageInserts inserts = {}) override;
  HRESULT ReportErrorWithTextV(ErrorId id, std::string_view extra, MessageInserts inserts) override;
  HRESULT FormatMessageText(ErrorId id, MessageInserts inserts, std::string& out) override;

  const CLSID& ClassId() const { return m_classId; }
  ICallContextProvider* CallContextProvider() const { return m_provider; }

 protected:
  // The ProgID registered for the class id; empty when the look-up fails.
  std::string SourceProgId() const;
  // The current call's descriptor (null without a provider or a call);
  // throws what the provider throws.
  const CMethodDescriptor* CurrentCall() const;
  std::string CurrentMethodName() const;

 private:
  CLSID m_classId;
  ICallContextProvider* m_provider;
};

class COrvaneTolmErrorReporter : public CErrorReporter {
 public:
  using CErrorReporter::CErrorReporter;

  HRESULT ReportIoError(std::string_view extra = {}) override;
  HRESULT ReportIoTimeout(std::string_view extra = {}) override;
  HRESULT ReportModelNotSupported(std::string_view feature, std::string_view extra = {}) override;
  HRESULT ReportMethodNotSupported(std::string_view method, std::string_view extra = {}) override;
  HRESULT ReportCurrentMethodNotSupported(std::string_view extra = {}) override;
  HRESULT ReportPropertyNotSupported(std::string_view property, std::string_view extra = {}) override;
  HRESULT ReportCurrentPropertyNotSupported(std::string_view extra = {}) override;
  HRESULT ReportInvalidBool(std::string_view method, std::string_view parameter, bool value,
                            std::string_view extra = {}) override;
  HRESULT ReportInvalidNumber(std::string_view method, std::string_view parameter, int32_t value,
                              std::string_view format, std::string_view extra = {}) override;
  HRESULT ReportInvalidReal(std::string_view method, std::string_view parameter, double value,
                            std::string_view format, std::string_view extra = {}) override;
  HRESULT ReportInvalidString(std::string_view method, std::string_view parameter, std::string_view value,
                              std::string_view extra = {}) override;
  HRESULT ReportInvalidWideString(std::string_view method, std::string_view parameter, const char16_t* value,
                                  std::string_view extra = {}) override;
  HRESULT ReportInvalidCString(std::string_view method, std::string_view parameter, std::string_view value,
                               std::string_view extra = {}) override;
  HRESULT ReportCurrentInvalidBool(std::string_view parameter, bool value, std::string_view extra = {}) override;
  HRESULT ReportCurrentInvalidNumber(std::string_view parameter, int32_t value, std::string_view format,
                                     std::string_view extra = {}) override;
  HRESULT ReportCurrentInvalidReal(std::string_view parameter, double value, std::string_view format,
                                   std::string_view extra = {}) override;
  HRESULT ReportCurrentInvalidString(std::string_view parameter, std::string_view value,
                                     std::string_view extra = {}) override;
  HRESULT ReportCurrentInvalidWideString(std::string_view parameter, const char16_t* value,
                                         std::string_view extra = {}) override;
  HRESULT ReportCurrentInvalidCString(std::string_view parameter, std::string_view value,
                                      std::string_view extra = {}) override;
  HRESULT ReportUnknownOptionName(std::string_view name, std::string_view extra = {}) override;
  HRESULT ReportUnknownOptionValue(std::string_view value, std::string_view extra = {}) override;
  HRESULT ReportInvalidSelectorLevels(std::string_view repCap, std::string_view extra = {}) override;
  HRESULT ReportInvalidSelectorRange(std::string_view range, std::string_view repCap,
                                     std::string_view extra = {}) override;
  HRESULT ReportCurrentNullPointer(std::string_view parameter, std::string_view extra = {}) override;
  HRESULT ReportNullPointer(std::string_view method, std::string_view parameter,
                            std::string_view extra = {}) override;
  HRESULT ReportCurrentEnumNotSupported(std::string_view value, std::string_view parameter,
                                        std::string_view extra = {}) override;
  HRESULT ReportEnumNotSupported(std::string_view value, std::string_view parameter, std::string_view method,
                                 std::string_view extra = {}) override;

  // The operations that raise their id with no insert.
#define ORTOLM_DECLARE_PLAIN_REPORT(name, id) HRESULT name(std::string_view extra = {}) override;
  ORTOLM_PLAIN_ERROR_REPORTS(ORTOLM_DECLARE_PLAIN_REPORT)
#undef ORTOLM_DECLARE_PLAIN_REPORT

  HRESULT RaiseError(ErrorId id, std::string_view text) override;

  // Id 45, no inserts.
  virtual HRESULT ReportTriggerSourceNotSoftware(std::string_view extra = {});

 private:
  // Id 42 or 43 with the description of the thread's error object as %1.
  HRESULT ReportIoFailure(ErrorId id, std::string_view extra);
};
