// The C API over the driver, the whole road: sessions opened in simulation and
// against the emulator over TCP, the utility functions, failed inits that
// leave nothing behind, every bad handle and null output, locking across
// threads, and a close while another thread still holds the driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "core/module/Module.h"
#include "ivic/DriverCall.h"
#include "ortolm/IviDriver.h"
#include "ortolm/ortolm.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Runtime.h"
#include "platform/ivi/IviSession.h"
#include "tests/e2e/EmulatorProcess.h"
#include "tests/ivic/ScriptedSession.h"
#include "tests/support/ClosedPort.h"

namespace {

using namespace std::chrono_literals;

// The driver's classes are registered when the library is loaded; this
// program links the objects statically, so it names the module once.
[[maybe_unused]] const auto* const kModule = &ortolm::COrvaneTolmModule::Instance();

// The error recorded for `vi`, checking that it could be read.
Recorded TakeCheckedError(ViSession vi) {
  Recorded r;
  char text[1024] = "";
  EXPECT_GE(ortolm_GetError(vi, &r.code, sizeof text, text), VI_SUCCESS);
  r.text = text;
  return r;
}

// Opens a session; closes it at the end unless the test did.
struct OpenSession {
  ViSession vi = VI_NULL;
  ViStatus status;
  explicit OpenSession(std::string resource, const char* options = "Simulate=1")
      : status(ortolm_InitWithOptions(resource.data(), VI_TRUE, VI_FALSE, options, &vi)) {}
  ~OpenSession() {
    if (vi != VI_NULL) ortolm_close(vi);
  }
};

class CApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ortolm_ClearError(VI_NULL);
    m_sessions = ortolm::ivi::OpenSessionCount();
    m_objects = ModuleLockCount();
  }
  // Nothing of a session outlives it: no handle, no driver object.
  void ExpectNothingLeft() {
    EXPECT_EQ(ortolm::ivi::OpenSessionCount(), m_sessions);
    EXPECT_EQ(ModuleLockCount(), m_objects);
  }
  std::size_t m_sessions = 0;
  long m_objects = 0;
};

TEST_F(CApi, SimulatedSessionRunsTheUtilityFunctionsAndClosesOnce) {
  {
    OpenSession s("TCPIP0::127.0.0.1::5025::SOCKET");
    ASSERT_EQ(s.status, VI_SUCCESS);
    ASSERT_NE(s.vi, VI_NULL);

    char driverRev[256] = "", instrRev[256] = "";
    EXPECT_EQ(ortolm_revision_query(s.vi, driverRev, instrRev), VI_SUCCESS);
    EXPECT_STREQ(driverRev, "1.0.0.0");
    EXPECT_STREQ(instrRev, "Sim1.0.0.0");
    EXPECT_EQ(ortolm_reset(s.vi), VI_SUCCESS);

    ViInt16 result = 99;
    char message[256] = "";
    EXPECT_EQ(ortolm_self_test(s.vi, &result, message), VI_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(message, "Selftest passed");

    ViInt32 code = 99;
    EXPECT_EQ(ortolm_error_query(s.vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(message, "No error.");
    // A null message buffer: the code is still stored, the size is the result.
    code = 99;
    EXPECT_EQ(ortolm_error_query(s.vi, &code, nullptr), 10);
    EXPECT_EQ(code, 0);

    // No coercion record or interchange warning is ever queued.
    char record[8] = "x";
    EXPECT_EQ(ortolm_GetNextCoercionRecord(s.vi, sizeof record, record), VI_SUCCESS);
    EXPECT_STREQ(record, "");
    EXPECT_EQ(ortolm_GetNextCoercionRecord(s.vi, 0, nullptr), 1);

    EXPECT_EQ(ortolm_close(s.vi), VI_SUCCESS);
    EXPECT_EQ(ortolm_close(s.vi), kInvalidSession);
    EXPECT_EQ(ortolm_reset(s.vi), kInvalidSession);
    s.vi = VI_NULL;
  }
  ExpectNothingLeft();
}

TEST_F(CApi, AFailedInitLeavesNothingAndRecordsWhyForTheThread) {
  const std::string refused = ortolm::test::RefusedResource();
  const struct {
    std::string resource;
    const char* options;
    ViStatus status;
    const char* textPart;
  } cases[] = {
      {refused, "", St(0xBFFA4214u), "Cannot connect"},
      {"bogus", "", St(0xBFFA4214u), "bogus"},
      {"TCPIP0::127.0.0.1::5025::SOCKET", "Simulate=maybe", St(0xBFFA004Cu), "maybe"},
      {"TCPIP0::127.0.0.1::5025::SOCKET", "Simulate=1, DriverSetup=Trace=maybe", St(0xBFFA004Cu), "maybe"},
      // A trace file that cannot be created: VI_ERROR (the system's error has no IVI code), described.
      {"TCPIP0::127.0.0.1::5025::SOCKET", "Simulate=1, DriverSetup=Trace=true, TraceName=/nonexistent-ortolm/run.xml",
       VI_ERROR, "Cannot open file.\r\nTrace file '/nonexistent-ortolm/run.xml': No such file or directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource + " / " + c.options);
    std::string resource = c.resource;
    ViSession vi = 0x1234;
    EXPECT_EQ(ortolm_InitWithOptions(resource.data(), VI_TRUE, VI_FALSE, c.options, &vi), c.status);
    EXPECT_EQ(vi, VI_NULL);
    const Recorded r = TakeCheckedError(VI_NULL);
    EXPECT_EQ(r.code, c.status);
    EXPECT_NE(r.text.find(c.textPart), std::string::npos) << r.text;
  }
  // A null resource name is refused by the driver.
  ViSession vi = 0x1234;
  EXPECT_LT(ortolm_init(nullptr, VI_FALSE, VI_FALSE, &vi), 0);
  EXPECT_EQ(vi, VI_NULL);
  ExpectNothingLeft();
}

TEST_F(CApi, NullSessionPointerOfInitIsRefusedWithNothingRecorded) {
  std::string resource = "TCPIP0::127.0.0.1::5025::SOCKET";
  ortolm_ClearError(VI_NULL);
  EXPECT_EQ(ortolm_init(resource.data(), VI_FALSE, VI_FALSE, nullptr), kNullPointer);
  EXPECT_EQ(ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "Simulate=1", nullptr), kNullPointer);
  EXPECT_EQ(TakeCheckedError(VI_NULL).code, VI_SUCCESS);
  ExpectNothingLeft();
}

// Every function that needs a session, with outputs the call must not touch.
struct Outputs {
  ViInt16 result = 77;
  ViInt32 code = 77;
  ViBoolean has = VI_FALSE;
  char a[256] = "untouched";
  char b[256] = "untouched";
  bool Untouched() const {
    return result == 77 && code == 77 && has == VI_FALSE && std::strcmp(a, "untouched") == 0 &&
           std::strcmp(b, "untouched") == 0;
  }
};
struct HandleCall {
  const char* name;
  std::function<ViStatus(ViSession, Outputs&)> call;
};
const HandleCall kHandleCalls[] = {
    {"close", [](ViSession vi, Outputs&) { return ortolm_close(vi); }},
    {"reset", [](ViSession vi, Outputs&) { return ortolm_reset(vi); }},
    {"self_test", [](ViSession vi, Outputs& o) { return ortolm_self_test(vi, &o.result, o.a); }},
    {"error_query", [](ViSession vi, Outputs& o) { return ortolm_error_query(vi, &o.code, o.a); }},
    {"revision_query", [](ViSession vi, Outputs& o) { return ortolm_revision_query(vi, o.a, o.b); }},
    {"GetNextCoercionRecord",
     [](ViSession vi, Outputs& o) { return ortolm_GetNextCoercionRecord(vi, sizeof o.a, o.a); }},
    {"GetNextInterchangeWarning",
     [](ViSession vi, Outputs& o) { return ortolm_GetNextInterchangeWarning(vi, sizeof o.a, o.a); }},
    {"LockSession", [](ViSession vi, Outputs& o) { return ortolm_LockSession(vi, &o.has); }},
    {"UnlockSession",
     [](ViSession vi, Outputs& o) {
       o.has = VI_TRUE;
       const ViStatus st = ortolm_UnlockSession(vi, &o.has);
       if (o.has == VI_TRUE) o.has = VI_FALSE;
       return st;
     }},
};

TEST_F(CApi, EveryBadHandleIsAnInvalidSessionAndTouchesNothing) {
  ViSession closed = VI_NULL;
  {
    OpenSession s("TCPIP0::127.0.0.1::5025::SOCKET");
    ASSERT_EQ(s.status, VI_SUCCESS);
    closed = s.vi;
  }
  for (const ViSession vi : {ViSession{VI_NULL}, ViSession{0xDEAD0001u}, closed}) {
    for (const HandleCall& c : kHandleCalls) {
      Outputs o;
      EXPECT_EQ(c.call(vi, o), kInvalidSession) << c.name << " on handle " << vi;
      EXPECT_TRUE(o.Untouched()) << c.name << " on handle " << vi;
    }
  }
  // The error record functions know handle 0 (the thread's record), not the others.
  ViStatus code = 0;
  char text[16];
  EXPECT_EQ(ortolm_GetError(0xDEAD0001u, &code, sizeof text, text), kInvalidSession);
  EXPECT_EQ(ortolm_ClearError(closed), kInvalidSession);
  EXPECT_EQ(ortolm_ClearError(VI_NULL), VI_SUCCESS);
  ExpectNothingLeft();
}

TEST_F(CApi, NullOutputsAreRefusedFirstAndNamed) {
  OpenSession s("TCPIP0::127.0.0.1::5025::SOCKET");
  ASSERT_EQ(s.status, VI_SUCCESS);
  char message[256] = "untouched";
  const struct {
    const char* name;
    std::function<ViStatus(ViSession)> call;
    const char* text;
  } cases[] = {
      {"error_query", [&](ViSession vi) { return ortolm_error_query(vi, nullptr, message); },
       "Parameter ErrorCode is VI_NULL."},
      {"self_test", [&](ViSession vi) { return ortolm_self_test(vi, nullptr, message); },
       "Parameter TestResult is VI_NULL."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(s.vi), kNullPointer) << c.name;
    const Recorded r = TakeCheckedError(s.vi);
    EXPECT_EQ(r.code, kNullPointer) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
    // Before the session is looked at.
    EXPECT_EQ(c.call(0xDEAD0001u), kNullPointer) << c.name;
    EXPECT_STREQ(message, "untouched") << c.name;
  }
}

TEST_F(CApi, EmulatorSessionThroughTheWholeRoad) {
  ortolm::e2e::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.Running()) << emulator.Error();
  {
    OpenSession s(emulator.Resource(), "");
    ASSERT_EQ(s.status, VI_SUCCESS) << TakeCheckedError(VI_NULL).text;

    char driverRev[256] = "", instrRev[256] = "";
    EXPECT_EQ(ortolm_revision_query(s.vi, driverRev, instrRev), VI_SUCCESS);
    EXPECT_STREQ(driverRev, "1.0.0.0");
    EXPECT_STRNE(instrRev, "");
    EXPECT_EQ(ortolm_reset(s.vi), VI_SUCCESS);

    // The instrument's error queue: an unknown command leaves -113.
    ortolm::e2e::RawScpiClient raw(emulator.Host(), emulator.Port());
    ASSERT_TRUE(raw.Write(":BOGUS 1"));
    ASSERT_EQ(raw.Query("*OPC?"), "1");
    ViInt32 code = 0;
    char message[256] = "";
    EXPECT_EQ(ortolm_error_query(s.vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, -113);
    EXPECT_NE(std::string(message), "");

    // Self-test results that do not fit 16 bits keep their sign and never read as passed.
    const struct {
      const char* result;
      ViInt16 expected;
    } selfTests[] = {{"0", 0}, {"5", 5}, {"65536", 32767}, {"65537", 32767}, {"-70000", -32768}, {"-1", -1}};
    for (const auto& t : selfTests) {
      ASSERT_TRUE(raw.Write(std::string("EMUL:SELF ") + t.result));
      ASSERT_EQ(raw.Query("*OPC?"), "1");
      ViInt16 result = 1234;
      EXPECT_EQ(ortolm_self_test(s.vi, &result, message), VI_SUCCESS) << t.result;
      EXPECT_EQ(result, t.expected) << t.result;
      EXPECT_STREQ(message, t.expected == 0 ? "Selftest passed" : "Selftest failed") << t.result;
    }
    EXPECT_EQ(ortolm_close(s.vi), VI_SUCCESS);
    s.vi = VI_NULL;
  }
  ExpectNothingLeft();
}

TEST_F(CApi, ALockedSessionMakesOtherThreadsWait) {
  OpenSession s("TCPIP0::127.0.0.1::5025::SOCKET");
  ASSERT_EQ(s.status, VI_SUCCESS);
  ViBoolean has = VI_FALSE;
  ASSERT_EQ(ortolm_LockSession(s.vi, &has), VI_SUCCESS);
  // The holder goes on using the session.
  EXPECT_EQ(ortolm_reset(s.vi), VI_SUCCESS);
  std::atomic<bool> done{false};
  auto other = std::async(std::launch::async, [&] {
    const ViStatus st = ortolm_reset(s.vi);
    done = true;
    return st;
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(done) << "another thread ran while the session was locked";
  ASSERT_EQ(ortolm_UnlockSession(s.vi, &has), VI_SUCCESS);
  EXPECT_EQ(has, VI_FALSE);
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(other.get(), VI_SUCCESS);
}

TEST_F(CApi, CloseWhileAnotherThreadHoldsTheDriver) {
  {
    OpenSession s("TCPIP0::127.0.0.1::5025::SOCKET");
    ASSERT_EQ(s.status, VI_SUCCESS);
    CComPtr<IIviDriverUtility> utility;
    ASSERT_EQ(ortolm::ivic::GetDriverInterface(s.vi, utility), VI_SUCCESS);
    auto closer = std::async(std::launch::async, [&] { return ortolm_close(s.vi); });
    ASSERT_EQ(closer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(closer.get(), VI_SUCCESS);
    s.vi = VI_NULL;
    // The driver is closed but alive while held: a call fails cleanly.
    EXPECT_TRUE(FAILED(utility->Reset()));
    ClearErrorInfo();
  }
  ExpectNothingLeft();
}

// A TCPIP resource without ::SOCKET is a VXI-11 instrument: with no VXI-11
// server there (the portmapper's port refuses), init fails with a text that
// says how to name the raw socket that was probably meant.
TEST_F(CApi, AResourceWithoutSocketIsVxi11AndItsFailureSaysHowToNameARawSocket) {
  const std::string closed = std::to_string(ortolm::test::ClosedPort());
  ASSERT_EQ(setenv("ORTOLM_VXI11_PORTMAPPER_PORT", closed.c_str(), 1), 0);
  std::string resource = "TCPIP0::127.0.0.1::5025";
  ViSession vi = 0x1234;
  EXPECT_EQ(ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "", &vi), St(0xBFFA4214u));
  unsetenv("ORTOLM_VXI11_PORTMAPPER_PORT");
  EXPECT_EQ(vi, VI_NULL);
  EXPECT_EQ(TakeCheckedError(VI_NULL).text,
            "OrvaneTolm: I/O error: No VXI-11 server on 127.0.0.1 (portmapper: Cannot connect to 127.0.0.1:" + closed +
                ": Connection refused). A TCPIP resource without ::SOCKET is taken as VXI-11; for a raw socket add "
                "::SOCKET (TCPIP0::host::port::SOCKET).\r\nFailed to open VISA resource.");
  ExpectNothingLeft();
}

TEST_F(CApi, ThreadsKeepTheirApartment) {
  // A thread in a single-threaded apartment keeps it; one already in the
  // multithreaded apartment is not counted a second time.
  for (const DWORD mode : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED}) {
    std::thread([mode] {
      ASSERT_EQ(CoInitializeEx(nullptr, mode), S_OK);
      std::string resource = "TCPIP0::127.0.0.1::5025::SOCKET";
      ViSession vi = VI_NULL;
      EXPECT_EQ(ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "Simulate=1", &vi), VI_SUCCESS);
      EXPECT_EQ(ortolm_reset(vi), VI_SUCCESS);
      EXPECT_EQ(ortolm_close(vi), VI_SUCCESS);
      EXPECT_EQ(CoInitializeCount(), 1u);
      CoUninitialize();
    }).join();
  }
  ExpectNothingLeft();
}

}  // namespace
