// Eight threads on one driver over TCP against the emulator. Owner threads
// each own one quantity and put a value of their own, then read it back;
// reader threads read every quantity and check that each value lies in the
// range its owner writes (the ranges do not overlap, so an answer given to
// the wrong question shows). One thread makes direct queries: "*IDN?" written
// with IOrvaneTolmSystem::WriteString and its answer read with ReadString,
// the pair under the driver's own lock (the public members take it again), so
// that no other thread's call comes between; every answer must be the
// identity. Midway a query meets a reply later than the timeout, which
// arrives while the driver is idle: no thread may take it.
// Any error, mis-paired answer or deadlock (watchdog) fails the test.
// ORTOLM_STRESS_SECONDS runs it longer (default 3).
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/e2e/FaultSupport.h"

using namespace faulttest;
using ortolm::e2e::EmulatorProcess;

namespace {

struct Owned {
  const char* name;
  HRESULT (IIviDCPwrOutput::*get)(double*);
  HRESULT (IIviDCPwrOutput::*put)(double);
  double low;  // the owner writes low + k / 100, k in 0..99
};

const Owned kOwned[] = {
    {"VoltageLevel", &IIviDCPwrOutput::get_VoltageLevel, &IIviDCPwrOutput::put_VoltageLevel, 10},
    {"CurrentLimit", &IIviDCPwrOutput::get_CurrentLimit, &IIviDCPwrOutput::put_CurrentLimit, 1},
    {"OVPLimit", &IIviDCPwrOutput::get_OVPLimit, &IIviDCPwrOutput::put_OVPLimit, 40},
    {"TriggeredVoltageLevel", &IIviDCPwrOutput::get_TriggeredVoltageLevel,
     &IIviDCPwrOutput::put_TriggeredVoltageLevel, 30},
    {"TriggeredCurrentLimit", &IIviDCPwrOutput::get_TriggeredCurrentLimit,
     &IIviDCPwrOutput::put_TriggeredCurrentLimit, 3},
};
constexpr int kOwners = 5;
constexpr int kReaders = 2;  // and one direct-query thread
constexpr int kLateReplyMs = 1500;  // past the session timeout of this test
constexpr int kStressTimeoutMs = 1000;

struct Tally {
  std::atomic<long> calls{0};
  std::atomic<long> errors{0};
  std::atomic<long> misPaired{0};
};

class ThreadStress : public ::testing::Test {
 protected:
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  EmulatorProcess m_emulator;
  Driver m_driver;
};

TEST_F(ThreadStress, EightThreadsGetTheirOwnAnswersAndALateReplyReachesNoOne) {
  ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
  ASSERT_EQ(m_driver.Initialize("QueryInstrumentStatus=true", true, true, m_emulator.Resource()), S_OK)
      << TakeError().description;
  ASSERT_EQ(SetSessionTimeout(m_driver.object, kStressTimeoutMs), S_OK);
  IIviDCPwrOutput* out = m_driver.output;
  for (const Owned& o : kOwned) ASSERT_EQ((out->*o.put)(o.low), S_OK) << o.name;

  const int seconds = SecondsFromEnvironment("ORTOLM_STRESS_SECONDS", 3);
  Watchdog watchdog("the thread stress", std::chrono::seconds(seconds + 60));
  Tally tally;
  std::atomic<bool> stop{false};
  auto report = [&tally](const char* who, HRESULT hr) {
    ++tally.errors;
    ADD_FAILURE() << who << ": " << std::hex << hr << " " << TakeError().description;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kOwners; ++t) {
    threads.emplace_back([&, t] {
      const Owned& o = kOwned[t];
      for (int k = 0; !stop; k = (k + 1) % 100) {
        const double value = o.low + k / 100.0;
        HRESULT hr = (out->*o.put)(value);
        ++tally.calls;
        if (FAILED(hr)) {
          report(o.name, hr);
          continue;
        }
        double back = -1;
        hr = (out->*o.get)(&back);
        ++tally.calls;
        if (FAILED(hr)) report(o.name, hr);
        else if (std::fabs(back - value) > 1e-9) {
          ++tally.misPaired;
          ADD_FAILURE() << o.name << ": put " << value << ", read back " << back;
        }
      }
    });
  }
  // The direct queries' answer, asked once before the threads start.
  CComPtr<IOrvaneTolmSystem> system = As<IOrvaneTolmSystem>(m_driver.object->GetControllingUnknown());
  ASSERT_TRUE(system);
  auto directQuery = [&](std::string& answer) {
    CCritSecLock lock(m_driver.object->GetDriverLock());
    HRESULT hr = system->WriteString(CComBSTR(std::string_view("*IDN?\n")));
    CComBSTR text;
    if (SUCCEEDED(hr)) hr = system->ReadString(&text.m_str);
    answer = Text(text);
    return hr;
  };
  std::string identity;
  ASSERT_EQ(directQuery(identity), S_OK) << TakeError().description;
  ASSERT_NE(identity.find("TQV-"), std::string::npos) << identity;
  threads.emplace_back([&] {
    while (!stop) {
      std::string answer;
      const HRESULT hr = directQuery(answer);
      ++tally.calls;
      if (FAILED(hr)) report("direct *IDN?", hr);
      else if (answer != identity) {
        ++tally.misPaired;
        ADD_FAILURE() << "direct *IDN? answered '" << answer << "'";
      }
    }
  });
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      for (int i = r; !stop; ++i) {
        const Owned& o = kOwned[i % kOwners];
        double value = -1;
        const HRESULT hr = (out->*o.get)(&value);
        ++tally.calls;
        if (FAILED(hr)) report(o.name, hr);
        else if (value < o.low - 1e-9 || value > o.low + 0.99 + 1e-9) {
          ++tally.misPaired;
          ADD_FAILURE() << o.name << ": read " << value << ", outside [" << o.low << ", " << o.low + 0.99 << "]";
        }
      }
    });
  }

  // Midway: one query meets a late reply. The driver's lock is held until the
  // reply has arrived, so it waits in the socket when the threads go on.
  std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 500));
  HRESULT late = S_OK;
  double lateValue = -1;
  ASSERT_EQ(AsMember(m_driver.object,
                     [&](OrvaneTolm&, IIoSession& session) {
                       HRESULT hr = session.WriteString("EMUL:LATE " + std::to_string(kLateReplyMs) + "\n", true,
                                                        kKeepTimeout);
                       if (FAILED(hr)) return hr;
                       late = out->get_VoltageLevel(&lateValue);
                       TakeError();
                       std::this_thread::sleep_for(std::chrono::milliseconds(kLateReplyMs - kStressTimeoutMs + 300));
                       return S_OK;
                     }),
            S_OK);
  EXPECT_EQ(late, kVisaTimeout);
  constexpr long kLeastCalls = 8 * 10;
  LetThreadsRun(std::chrono::milliseconds(seconds * 500), [&] { return tally.calls > kLeastCalls; });
  stop = true;
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(tally.errors.load(), 0);
  EXPECT_EQ(tally.misPaired.load(), 0);
  EXPECT_GT(tally.calls.load(), kLeastCalls) << "the threads hardly ran";
  RecordProperty("calls", std::to_string(tally.calls.load()));
  m_driver.ExpectBalanced();
}

}  // namespace
