// Close and Initialize while other threads call the driver and its channels,
// over TCP against the emulator. A call made meanwhile either answers right
// or fails with a description (not initialized, a detached channel); none
// crashes, hangs (watchdog) or races (the ThreadSanitizer run), and after the
// last Initialize every answer is right again.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/e2e/FaultSupport.h"

using namespace faulttest;
using ortolm::e2e::EmulatorProcess;

namespace {

class LifecycleThreads : public ::testing::Test {
 protected:
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  EmulatorProcess m_emulator;
  Driver m_driver;
};

TEST_F(LifecycleThreads, CloseAndInitializeWhileOtherThreadsCall) {
  ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
  ASSERT_EQ(m_driver.Initialize("", true, true, m_emulator.Resource()), S_OK) << TakeError().description;
  ASSERT_EQ(m_driver.output->put_VoltageLevel(12.5), S_OK);
  Watchdog watchdog("Close and Initialize under calls", std::chrono::seconds(120));

  std::atomic<bool> stop{false};
  std::atomic<long> answered{0}, refused{0}, wrong{0}, silent{0};
  auto check = [&](int t, HRESULT hr, bool right) {
    if (SUCCEEDED(hr)) {
      ++answered;
      if (!right && ++wrong < 5) ADD_FAILURE() << "thread " << t << " got a wrong answer";
    } else {
      ++refused;
      if (TakeError().description.empty()) ++silent;
    }
  };
  std::vector<std::thread> threads;
  // A channel kept from before the first Close, and channels fetched anew.
  CComPtr<IIviDCPwrOutput> kept = m_driver.output;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!stop) {
        double value = -1;
        switch (t) {
          case 0: {
            const HRESULT hr = kept->get_VoltageLevel(&value);
            check(t, hr, value == 12.5);
            break;
          }
          case 1: {
            CComBSTR model;
            const HRESULT hr = m_driver.identity->get_InstrumentModel(&model);
            check(t, hr, SUCCEEDED(hr) && Text(model) == "TQV-A1");
            break;
          }
          case 2: {
            CComBSTR name;
            CComPtr<IIviDCPwrOutput> channel;
            HRESULT hr = m_driver.outputs->get_Name(1, &name);
            if (SUCCEEDED(hr)) hr = m_driver.outputs->get_Item(name, &channel.p);
            if (SUCCEEDED(hr)) hr = channel->get_VoltageLevel(&value);
            check(t, hr, value == 12.5);
            break;
          }
          default: {
            VARIANT_BOOL initialized = VARIANT_FALSE;
            check(t, m_driver.driver->get_Initialized(&initialized), true);
            break;
          }
        }
      }
    });
  }
  for (int round = 0; round < 5; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_driver.driver->Close(), S_OK) << TakeError().description;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(coretest::Initialize(m_driver.object->GetControllingUnknown(), m_emulator.Resource(), true, false, ""),
              S_OK)
        << TakeError().description;
  }
  // Calls go on after the last Initialize, at least until some were answered and some met a closed driver.
  LetThreadsRun(std::chrono::milliseconds(100), [&] { return answered > 0 && refused > 0; });
  stop = true;
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(silent.load(), 0) << "a call failed without a description";
  EXPECT_GT(answered.load(), 0);
  EXPECT_GT(refused.load(), 0) << "no call met a closed driver";
  // The kept channel was detached by the first Close; a new one answers.
  double value = -1;
  EXPECT_TRUE(FAILED(kept->get_VoltageLevel(&value)));
  TakeError();
  CComPtr<IIviDCPwrOutput> fresh = m_driver.Channel(1);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->get_VoltageLevel(&value), S_OK);
  EXPECT_EQ(value, 12.5);
  m_driver.ExpectBalanced();
}

}  // namespace
