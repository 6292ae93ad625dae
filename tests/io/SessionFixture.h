// A VISA-COM session opened on a FakeTransport, inside a running member call
// (so the driver's error reporter can name the current method), with a
// counting status poller, under a call clock that moves only when the test
// moves it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FakeTransport.h"
#include "core/CallContext.h"
#include "core/services/ErrorReporter.h"
#include "formatted_io/IEnumFormatter.h"
#include "io/CVisaComSession.h"
#include "io/IInstrErrorPoller.h"
#include "platform/com/Com.h"
#include "tests/support/CallInProgress.h"
#include "tests/support/ManualClock.h"

namespace iotest {

inline constexpr CLSID kDriverClsid = MakeGuid("{0B6F3C2A-61D4-4A8E-B1F7-5E2D9C4A7B10}");
inline constexpr IID kTestIid = MakeGuid("{0B6F3C2A-61D4-4A8E-B1F7-5E2D9C4A7B11}");
inline constexpr HRESULT kError8 = MakeHr(0x80047010u);
inline constexpr HRESULT kError12 = MakeHr(0x8004701Du);
inline constexpr HRESULT kError20 = MakeHr(0x80047056u);
inline constexpr HRESULT kError22 = MakeHr(0x80047058u);
inline constexpr HRESULT kError23 = MakeHr(0x80047059u);
inline constexpr HRESULT kError42 = MakeHr(0x80044214u);
inline constexpr HRESULT kVisaTimeout = MakeHr(0x80040015u);

class CountingPoller : public IInstrErrorPoller {
 public:
  HRESULT PollInstrumentStatus() override {
    ++polls;
    return result;
  }
  int polls = 0;
  HRESULT result = S_OK;
};

using ortolm::test::NoEnumFormatter;

// The thread's error description (empty when there is none); the record stays.
inline std::string ErrorDescription() {
  auto record = PeekErrorRecord();
  return record ? WideToNarrow(record->description) : std::string();
}

// A session that counts the timeout calls made on it.
class CountingSession : public CVisaComSession {
 public:
  HRESULT GetTimeout(int* ms) override {
    ++timeoutGets;
    return CVisaComSession::GetTimeout(ms);
  }
  HRESULT SetTimeout(int ms) override {
    ++timeoutSets;
    return CVisaComSession::SetTimeout(ms);
  }
  int timeoutGets = 0;
  int timeoutSets = 0;
};

class SessionTest : public ::testing::Test {
 protected:
  static constexpr const char* kResource = "TCPIP0::sim::5025::SOCKET";

  void SetUp() override {
    ClearErrorInfo();
    RegisterProgId("OrvaneTolm.OrvaneTolm.1", kDriverClsid);
    ASSERT_EQ(S_OK, session.Open(kResource, &poller, &reporter, &formatter));
    session.timeoutGets = session.timeoutSets = 0;
  }
  void TearDown() override {
    session.Close();
    RevokeProgId("OrvaneTolm.OrvaneTolm.1");
    ClearErrorInfo();
  }
  // Bytes as a string (binary data in expectations).
  static std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
  }

  ortolm::test::ManualClock clock;
  ortolm::testing::ScopedFakeTransport fake;
  CCallContextStack stack;
  CCallContextStackProvider provider{stack};
  COrvaneTolmErrorReporter reporter{kDriverClsid, &provider};
  CMethodDescriptor descriptor{kTestIid, "IOrvaneTolmTest", "Exchange"};
  CCallContextScope scope{stack, descriptor};
  CountingPoller poller;
  NoEnumFormatter formatter;
  CountingSession session;
};

}  // namespace iotest
