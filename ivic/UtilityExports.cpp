// The inherent utility functions: status texts, the instrument's error queue,
// self-test, revisions, reset, and the driver's coercion and interchange
// records. Each is a use of the calling pattern of DriverCall.h.
#include <algorithm>
#include <limits>

#include "ivic/DriverCall.h"
#include "ortolm/IviDriver.h"
#include "platform/ivi/TextOut.h"

using namespace ortolm::ivic;

namespace {
// The fixed size of the inherent functions' text buffers.
constexpr ViInt32 kInherentBufferSize = 256;

// A self-test result that does not fit 16 bits keeps its sign and its
// distance from 0: it never wraps to a value that reads as "passed".
ViInt16 ClampTo16Bits(LONG value) noexcept {
  return static_cast<ViInt16>(
      std::clamp<LONG>(value, std::numeric_limits<ViInt16>::min(), std::numeric_limits<ViInt16>::max()));
}

// GetNextCoercionRecord and GetNextInterchangeWarning.
ViStatus NextRecord(ViSession vi, ViInt32 bufferSize, ViChar* buffer,
                    HRESULT (IIviDriverOperation::*member)(BSTR*)) noexcept {
  CComBSTR text;
  return CallDriver<IIviDriverOperation>(
      vi, [&](IIviDriverOperation* operation) { return (operation->*member)(&text.m_str); },
      [&] { return CopyBstrToBuffer(text, buffer, bufferSize); });
}

}  // namespace

extern "C" {

ViStatus ortolm_error_message(ViSession, ViStatus errorCode, ViChar message[256]) {
  return CopyTextToBuffer(LookupStatusMessage(errorCode), message, kInherentBufferSize);
}

ViStatus ortolm_error_query(ViSession vi, ViInt32* errorCode, ViChar errorMessage[256]) {
  if (const ViStatus status = CheckOutputs(vi, {{errorCode, "ErrorCode"}})) return status;
  LONG code = *errorCode;
  CComBSTR message;
  return CallDriver<IIviDriverUtility>(
      vi, [&](IIviDriverUtility* utility) { return utility->ErrorQuery(&code, &message.m_str); },
      [&] {
        *errorCode = code;
        return CopyBstrToBuffer(message, errorMessage, kInherentBufferSize);
      });
}

ViStatus ortolm_self_test(ViSession vi, ViInt16* testResult, ViChar testMessage[256]) {
  if (const ViStatus status = CheckOutputs(vi, {{testResult, "TestResult"}})) return status;
  LONG result = *testResult;
  CComBSTR message;
  return CallDriver<IIviDriverUtility>(
      vi, [&](IIviDriverUtility* utility) { return utility->SelfTest(&result, &message.m_str); },
      [&] {
        *testResult = ClampTo16Bits(result);
        return CopyBstrToBuffer(message, testMessage, kInherentBufferSize);
      });
}

ViStatus ortolm_revision_query(ViSession vi, ViChar driverRev[256], ViChar instrRev[256]) {
  return ExportBoundary(vi, [&]() -> ViStatus {
    CComPtr<IIviDriverIdentity> identity;
    ViStatus status = GetDriverInterface(vi, identity);
    if (status != VI_SUCCESS) return status;
    CComBSTR revision;
    const HRESULT revisionHr = identity->get_Revision(&revision.m_str);
    status = HResultToViStatus(vi, revisionHr);
    if (FAILED(revisionHr)) return status;
    CopyBstrToBuffer(revision, driverRev, kInherentBufferSize);
    CComBSTR firmware;
    const HRESULT firmwareHr = identity->get_InstrumentFirmwareRevision(&firmware.m_str);
    status = HResultToViStatus(vi, firmwareHr);
    if (FAILED(firmwareHr)) return status;
    const ViInt32 copied = CopyBstrToBuffer(firmware, instrRev, kInherentBufferSize);
    return status == VI_SUCCESS ? copied : status;
  });
}

ViStatus ortolm_reset(ViSession vi) {
  return CallDriver<IIviDriverUtility>(vi, [](IIviDriverUtility* utility) { return utility->Reset(); });
}

ViStatus ortolm_GetNextCoercionRecord(ViSession vi, ViInt32 bufferSize, ViChar record[]) {
  return NextRecord(vi, bufferSize, record, &IIviDriverOperation::GetNextCoercionRecord);
}

ViStatus ortolm_GetNextInterchangeWarning(ViSession vi, ViInt32 bufferSize, ViChar warning[]) {
  return NextRecord(vi, bufferSize, warning, &IIviDriverOperation::GetNextInterchangeWarning);
}

}  // extern "C"
