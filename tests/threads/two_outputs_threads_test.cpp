// Two threads on one driver over TCP against ortolm-emulator --outputs 2,
// each driving its own output: it puts a voltage level and a current level of
// its own range and reads both back. The ranges do not overlap, so a value
// set on or read from the other output shows as a crossed value; there must
// be none, and no error. At the end each output holds what its thread last
// put (asked over a raw socket). ORTOLM_STRESS_SECONDS runs it longer
// (default 2).
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/e2e/FaultSupport.h"

using namespace faulttest;
using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::RawScpiClient;

namespace {

// What the thread of one output writes: low + k / 100, k in 0..99 (made as
// (100 low + k) / 100, the double the instrument's text of it reads back as).
struct OutputRange {
  double voltageLow;
  double currentLow;
};
constexpr OutputRange kRanges[] = {{10, 1}, {30, 3}};

struct OutputTally {
  std::atomic<long> rounds[2]{};  // the rounds of each output's thread
  std::atomic<long> errors{0};
  std::atomic<long> crossed{0};
};

class TwoOutputThreads : public ::testing::Test {
 protected:
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  EmulatorProcess m_emulator{{"--outputs", "2"}};
  Driver m_driver;
};

}  // namespace

TEST_F(TwoOutputThreads, EachThreadDrivesOnlyItsOwnOutput) {
  ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
  ASSERT_EQ(m_driver.Initialize("", true, true, m_emulator.Resource()), S_OK) << TakeError().description;
  CComPtr<IIviDCPwrOutput> outputs[] = {m_driver.Channel(1), m_driver.Channel(2)};

  const int seconds = SecondsFromEnvironment("ORTOLM_STRESS_SECONDS", 2);
  Watchdog watchdog("the two-output threads", std::chrono::seconds(seconds + 60));
  OutputTally tally;
  std::atomic<bool> stop{false};
  double last[2][2] = {};  // [output][voltage, current], written by the output's own thread only

  std::vector<std::thread> threads;
  for (int n = 0; n < 2; ++n) {
    threads.emplace_back([&, n] {
      IIviDCPwrOutput* out = outputs[n];
      const OutputRange& range = kRanges[n];
      for (int k = 0; !stop; k = (k + 1) % 100) {
        const double voltage = (range.voltageLow * 100 + k) / 100.0;
        const double current = (range.currentLow * 100 + k) / 100.0;
        double readVoltage = NAN;
        double readCurrent = NAN;
        HRESULT hr = out->put_VoltageLevel(voltage);
        if (SUCCEEDED(hr)) hr = out->put_CurrentLimit(current);
        if (SUCCEEDED(hr)) hr = out->get_VoltageLevel(&readVoltage);
        if (SUCCEEDED(hr)) hr = out->get_CurrentLimit(&readCurrent);
        if (FAILED(hr)) {
          ++tally.errors;
          ADD_FAILURE() << "output " << n << ": " << std::hex << hr << " " << TakeError().description;
          return;
        }
        if (readVoltage != voltage || readCurrent != current) {
          if (tally.crossed++ == 0)  // the first one tells; the count tells the rest
            ADD_FAILURE() << "output " << n << " put " << voltage << " V, " << current << " A and read "
                        << readVoltage << " V, " << readCurrent << " A";
        }
        last[n][0] = voltage;
        last[n][1] = current;
        ++tally.rounds[n];
      }
    });
  }
  // Every thread has driven its output a few rounds: what each output holds at the end is its thread's.
  constexpr long kLeastRounds = 5;
  LetThreadsRun(std::chrono::seconds(seconds),
                [&] { return tally.rounds[0] > kLeastRounds && tally.rounds[1] > kLeastRounds; });
  stop = true;
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(tally.errors.load(), 0);
  EXPECT_EQ(tally.crossed.load(), 0);
  for (int n = 0; n < 2; ++n) EXPECT_GT(tally.rounds[n].load(), kLeastRounds) << "output " << n;
  RawScpiClient raw(m_emulator.Host(), m_emulator.Port());
  for (int n = 0; n < 2; ++n) {
    const std::string select = "INST:NSEL " + std::to_string(n) + ";:";
    EXPECT_EQ(std::stod(raw.Query(select + "VOLT?").value_or("nan")), last[n][0]) << "output " << n;
    EXPECT_EQ(std::stod(raw.Query(select + "CURR?").value_or("nan")), last[n][1]) << "output " << n;
  }
}
