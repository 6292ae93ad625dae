// What an instrument session needs around it when a test or a benchmark opens
// one without a driver object: a member call in progress (so the driver's
// error reporter can name the current method), a status poller that finds
// nothing and an enumeration formatter that knows no enumeration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/CallContext.h"
#include "core/services/ErrorReporter.h"
#include "formatted_io/IEnumFormatter.h"
#include "io/IInstrErrorPoller.h"
#include "platform/com/Com.h"

namespace ortolm::test {

class NoStatusPoller : public IInstrErrorPoller {
 public:
  HRESULT PollInstrumentStatus() override { return S_OK; }
};

class NoEnumFormatter : public IEnumFormatter {
 public:
  HRESULT FormatEnumValue(const CEnumType&, int32_t, std::string*) override { return E_NOTIMPL; }
  HRESULT ParseEnumValue(const CEnumType&, std::string_view, int32_t*) override { return E_NOTIMPL; }
  int32_t GetMaxEnumTextLength(const CEnumType&) override { return 0; }
};

// The method `method` of the interface "IOrvaneTolmTest" runs for the object's
// lifetime; `reporter` reports its errors for the class `classId`.
class CallInProgress {
 public:
  CallInProgress(const CLSID& classId, const IID& interfaceId, const char* method)
      : reporter(classId, &provider), descriptor{interfaceId, "IOrvaneTolmTest", method}, scope(stack, descriptor) {}
  CallInProgress(const CallInProgress&) = delete;
  CallInProgress& operator=(const CallInProgress&) = delete;

  CCallContextStack stack;
  CCallContextStackProvider provider{stack};
  COrvaneTolmErrorReporter reporter;
  CMethodDescriptor descriptor;
  CCallContextScope scope;
};

}  // namespace ortolm::test
