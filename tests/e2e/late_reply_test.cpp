// A reply that comes after its exchange gave up, over real TCP against the
// emulator: it is dropped, never taken as the answer to a later question.
// The emulator's controls make the reply late: EMUL:TRICkle sends it a byte
// at a time (it completes later, while the driver already moved on),
// EMUL:DELay holds it back (a message that arrives meanwhile would drop it).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/e2e/EmulatorProcess.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/members/MembersTestSupport.h"

using namespace memberstest;
using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::RawScpiClient;

namespace {

// The session's timeout in these tests. A trickled reply of eight bytes takes
// 7 x 120 = 840 ms (it ends while the next call waits for it) or 7 x 250 =
// 1750 ms (it ends after that wait, also 300 ms later); a reply held back
// 1000 ms ends while the next message waits.
constexpr int kTimeoutMs = 600;

// Three levels whose replies tell the questions apart.
constexpr double kVolt = 12.3456;
constexpr double kCurr = 1.23456;
constexpr double kOvp = 23.4567;

struct Question {
  const char* name;
  HRESULT (IIviDCPwrOutput::*get)(double*);
  double expected;
};
constexpr Question kQuestions[] = {{"VoltageLevel", &IIviDCPwrOutput::get_VoltageLevel, kVolt},
                                   {"CurrentLimit", &IIviDCPwrOutput::get_CurrentLimit, kCurr},
                                   {"OVPLimit", &IIviDCPwrOutput::get_OVPLimit, kOvp}};

class LateReply : public ::testing::Test {
 protected:
  void Open(bool statusPoll) {
    ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
    ASSERT_TRUE(m_raw.Connected());
    ASSERT_TRUE(m_raw.Query("VOLT 12.3456;CURR 1.23456;VOLT:PROT 23.4567;*OPC?").has_value());
    ASSERT_EQ(m_driver.Initialize(statusPoll ? "QueryInstrStatus=true" : "", false, false, m_emulator.Resource()),
              S_OK)
        << TakeError().description;
    ASSERT_EQ(Session().SetTimeout(kTimeoutMs), S_OK);
  }
  IIoSession& Session() { return *m_driver.object->GetIoSession(); }
  // A control for the emulator on the driver's own connection (no status poll).
  void Control(const std::string& command) {
    ASSERT_EQ(Session().WriteStringNoPoll(command, true, kKeepTimeout), S_OK) << command;
  }

  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  EmulatorProcess m_emulator;
  RawScpiClient m_raw{m_emulator.Host(), m_emulator.Port()};
  Driver m_driver;
};

struct LateCase {
  const char* name;
  const char* control;   // makes the next reply late
  const char* afterTimeout;  // sent right after the timeout ("" for nothing)
  int gapMs;             // pause between the timeout and the next call
  bool statusPoll;
};

class LateReplyCases : public LateReply, public ::testing::WithParamInterface<LateCase> {};

// The late reply completes before the next call's wait ends (it is dropped
// there), or only long after (the connection is opened again): either way
// every later question gets its own answer, and the instrument saw no
// interrupted query.
TEST_P(LateReplyCases, EveryLaterQuestionGetsItsOwnAnswer) {
  const LateCase& c = GetParam();
  Open(c.statusPoll);
  IIviDCPwrOutput* out = m_driver.output;
  Control(c.control);
  double value = -1;
  EXPECT_TRUE(FAILED(out->get_VoltageLevel(&value)));  // gives up after the timeout
  TakeError();
  std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
  if (*c.afterTimeout) Control(c.afterTimeout);
  int wrong = 0;
  for (int i = 0; i < 30; ++i) {
    const Question& q = kQuestions[(i + 1) % 3];
    value = -1;
    const HRESULT hr = (out->*q.get)(&value);
    EXPECT_EQ(hr, S_OK) << q.name << " #" << i << ": " << TakeError().description;
    if (value != q.expected) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(m_raw.Query(":SYST:ERR?"), "0,\"No error\"");
}

INSTANTIATE_TEST_SUITE_P(
    Emulator, LateReplyCases,
    ::testing::Values(LateCase{"TrickleDroppedAtOnce", "EMUL:TRIC 120", "", 0, false},
                      LateCase{"TrickleDroppedAfter300", "EMUL:TRIC 120", "", 300, true},
                      LateCase{"TrickleReconnectAtOnce", "EMUL:TRIC 250", "", 0, false},
                      LateCase{"TrickleReconnectAtOncePolled", "EMUL:TRIC 250", "", 0, true},
                      LateCase{"TrickleReconnectAfter300", "EMUL:TRIC 250", "", 300, false},
                      LateCase{"TrickleReconnectAfter300Polled", "EMUL:TRIC 250", "", 300, true},
                      LateCase{"HeldReplyAtOnce", "EMUL:DEL 1000", "EMUL:DEL 0", 0, false},
                      LateCase{"HeldReplyAtOncePolled", "EMUL:DEL 1000", "EMUL:DEL 0", 0, true},
                      LateCase{"HeldReplyAfter300Polled", "EMUL:DEL 1000", "EMUL:DEL 0", 300, true}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

// Eight threads ask the three questions on one driver while late replies are
// injected now and then (under the driver's lock, so that the trickled reply
// is the injector's own): no call may ever return another question's answer.
TEST_F(LateReply, EightThreadsNeverGetAnotherQuestionsAnswer) {
  Open(true);
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished; })) {
      std::fprintf(stderr, "watchdog: the threads did not finish within 60 s\n");
      std::abort();
    }
  });
  // At least three seconds, two injected late replies (one dropped when it
  // completes, one that outlasts the wait) and kLeastCalls calls; the
  // watchdog bounds it all.
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::milliseconds(3000);
  constexpr int kLeastCalls = 100;
  // `slow`: other questions that timed out, which a loaded machine can cause;
  // any other failure counts in `failed`.
  std::atomic<int> calls{0}, failed{0}, slow{0}, wrong{0}, injected{0};
  auto running = [&] {
    return std::chrono::steady_clock::now() < until || injected.load() < 2 || calls.load() <= kLeastCalls;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      CComPtr<IIviDCPwrOutput> out = m_driver.output;
      auto nextInjection = start + std::chrono::milliseconds(300);
      for (int i = 0; running(); ++i) {
        if (t == 0 && std::chrono::steady_clock::now() >= nextInjection) {
          nextInjection = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
          // A late reply: the trickled answer to this question arrives after
          // the call gave up (and, on every other injection, only after the
          // next call stopped waiting for it).
          CCritSecLock lock(m_driver.object->GetDriverLock());
          const int n = injected++;
          Session().WriteStringNoPoll(n % 2 ? "EMUL:TRIC 250" : "EMUL:TRIC 120", true, kKeepTimeout);
          double ignored = 0;
          if (FAILED(out->get_OVPLimit(&ignored))) ++failed;
          continue;
        }
        const Question& q = kQuestions[(i + t) % 3];
        double value = -1;
        ++calls;
        const HRESULT hr = (out->*q.get)(&value);
        if (hr == faulttest::kVisaTimeout) ++slow;
        else if (FAILED(hr)) ++failed;
        else if (value != q.expected) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  {
    std::lock_guard<std::mutex> lock(m);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_GE(injected.load(), 2);
  EXPECT_GT(calls.load(), kLeastCalls);
  EXPECT_EQ(wrong.load(), 0) << "of " << calls.load() << " calls";
  EXPECT_EQ(failed.load(), injected.load());  // only the injected questions failed
  EXPECT_LE(slow.load() * 50, calls.load());   // and hardly any other timed out
  EXPECT_EQ(m_raw.Query(":SYST:ERR?"), "0,\"No error\"");
}

}  // namespace
