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

  // The id operations, one per row of ORTOLM_ID_REPORTS.
#define ORTOLM_DECLARE_RAISE(operation, error, shape, ...) \
  HRESULT operation ORTOLM_RAISE_PARAMS(= {}, shape, __VA_ARGS__) override;
#define ORTOLM_DECLARE_CURRENT(operation, twin, shape) HRESULT operation ORTOLM_CURRENT_PARAMS(= {}, shape) override;
  ORTOLM_ID_REPORTS(ORTOLM_DECLARE_RAISE, ORTOLM_DECLARE_CURRENT)
#undef ORTOLM_DECLARE_RAISE
#undef ORTOLM_DECLARE_CURRENT

  HRESULT RaiseError(ErrorId id, std::string_view text) override;

  // Id 45, no inserts.
  virtual HRESULT ReportTriggerSourceNotSoftware(std::string_view extra = {});
};
