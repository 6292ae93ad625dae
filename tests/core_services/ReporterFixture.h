// A reporter inside a running member call: the driver's call-context stack
// with one descriptor pushed, a class id whose ProgID is registered, and
// readers of the thread's error information.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/CallContext.h"
#include "core/services/ErrorReporter.h"
#include "platform/com/Bstr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Runtime.h"

inline constexpr CLSID kTestDriverClsid = MakeGuid("{6F1C3A52-0B7D-4E27-9A55-2C81D0E4B913}");
inline constexpr IID kIIviDCPwrOutput = MakeGuid("{47ED51B8-A398-11D4-BA58-000064657374}");
// A ProgID of its own, so the driver module's registration is never disturbed.
inline constexpr const char* kTestProgId = "OrvaneTolmTest.ReporterClass.1";

struct ErrorSnapshot {
  bool present = false;
  std::string description;
  std::string source;
  GUID iid = GUID_NULL;
  std::string helpFile;
  DWORD helpContext = 0;
};

// Reads (without taking) the thread's error record.
inline ErrorSnapshot PeekError() {
  ErrorSnapshot s;
  if (auto record = PeekErrorRecord()) {
    s.present = true;
    s.description = WideToNarrow(record->description);
    s.source = WideToNarrow(record->source);
    s.iid = record->iid;
    s.helpFile = WideToNarrow(record->helpFile);
    s.helpContext = record->helpContext;
  }
  return s;
}

class ReporterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearErrorInfo();
    ASSERT_TRUE(SUCCEEDED(RegisterProgId(kTestProgId, kTestDriverClsid)));
  }
  void TearDown() override {
    RevokeProgId(kTestProgId);
    ClearErrorInfo();
  }

  CCallContextStack stack;
  CCallContextStackProvider provider{stack};
  COrvaneTolmErrorReporter reporter{kTestDriverClsid, &provider};
  CMethodDescriptor putVoltage{kIIviDCPwrOutput, "IIviDCPwrOutput", "put_VoltageLevel"};
  CCallContextScope scope{stack, putVoltage};
};
