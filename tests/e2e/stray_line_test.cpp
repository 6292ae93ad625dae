// A line the instrument sends with nobody asking (a value, a late empty line,
// a reply's late second line), the whole road (member, formatted I/O,
// session, transport, emulator) over the raw socket and the serial line.
// Without the look for stray bytes before a query, such a line is taken as
// the next query's reply, and the getter after that gets the answer of the
// one before it, with S_OK. The line is waited for before the next query, so
// the look finds it there: every getter after the first must get its own
// value. The first may still take the line (a line on its way when a query
// leaves is taken as its reply), or fail; never a shifted answer after that.
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"
#include "tests/members/InstrumentTestSupport.h"

using namespace faulttest;
using ortolm::e2e::RawScpiClient;

namespace {

// Rounds: without the look the shift shows when the stray line is read
// alone; now and then the reply behind it has already arrived, is read with
// it, and what is left over makes the driver look before the next query.
constexpr int kStrayRounds = 3;
constexpr int kStrayGets = 30;
constexpr int kStrayAfterMs = 30;

// Read in turn after the stray line, current limit first; distinct values.
const Quantity kStrayQuantities[] = {
    {"CurrentLimit", &IIviDCPwrOutput::get_CurrentLimit, &IIviDCPwrOutput::put_CurrentLimit, 0.5},
    {"VoltageLevel", &IIviDCPwrOutput::get_VoltageLevel, &IIviDCPwrOutput::put_VoltageLevel, 1.25},
};

struct StrayKind {
  const char* name;
  const char* text;  // the line without its line feed
};
const StrayKind kStrayKinds[] = {
    {"StrayValue", "9.75"},      // a value nobody asked for
    {"LateEmptyLine", ""},       // a lone line feed
    {"LateSecondLine", "1.25"},  // the voltage's own reply once more
};
void PrintTo(const StrayKind& kind, std::ostream* out) { *out << kind.name; }

class StrayLine : public ::testing::TestWithParam<std::tuple<const char*, StrayKind>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
    ASSERT_EQ(m_on.Initialize("Cache=false"), S_OK) << TakeError().description;
    ASSERT_EQ(SetSessionTimeout(m_driver.object, kTimeoutMs), S_OK);
    for (const Quantity& q : kStrayQuantities)
      ASSERT_EQ((m_driver.output->*q.put)(q.value), S_OK) << q.name << ": " << TakeError().description;
  }

  // Polls the emulator's count of lines sent unasked over a connection of its
  // own, until it reaches `count`; false when the guard ran out first.
  bool WaitForStrayLines(int count) {
    RawScpiClient raw(m_on.m_emulator.Host(), m_on.m_emulator.Port());
    const auto start = std::chrono::steady_clock::now();
    while (raw.Connected() && MsSince(start) < ortolm::e2e::kGuardMs) {
      if (raw.Query("EMUL:STR?") == std::to_string(count)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  OnTransport m_on{ortolm::e2e::TransportNamed(std::get<0>(GetParam()))};
  Driver& m_driver = m_on.m_driver;
};

TEST_P(StrayLine, EveryGetterAfterItGetsItsOwnValue) {
  const StrayKind& stray = std::get<1>(GetParam());
  const std::string strayText = stray.text;
  int wrong = 0;
  std::ostringstream log;
  for (int round = 1; round <= kStrayRounds; ++round) {
    ASSERT_EQ(SendOnDriverConnection(m_driver.object, "EMUL:STR '" + strayText + "'," + std::to_string(kStrayAfterMs)),
              S_OK)
        << TakeError().description;
    double level = -1;
    ASSERT_EQ(m_driver.output->get_VoltageLevel(&level), S_OK) << TakeError().description;
    ASSERT_EQ(level, kStrayQuantities[1].value);
    ASSERT_TRUE(WaitForStrayLines(round)) << "the emulator never sent the line";
    for (int i = 0; i < kStrayGets; ++i) {
      const Quantity& q = kStrayQuantities[i % std::size(kStrayQuantities)];
      double value = -1;
      const HRESULT hr = (m_driver.output->*q.get)(&value);
      const std::string error = FAILED(hr) ? TakeError().description : std::string();
      if (SUCCEEDED(hr) && value == q.value) continue;
      const bool tookTheLine = SUCCEEDED(hr) && !strayText.empty() && value == std::strtod(stray.text, nullptr);
      if (i == 0 && (FAILED(hr) || tookTheLine)) continue;
      if (++wrong <= 4)
        log << "\n  round " << round << ", get " << i + 1 << " (" << q.name
            << "): " << (FAILED(hr) ? error : std::to_string(value));
    }
  }
  EXPECT_EQ(wrong, 0) << wrong << " of " << kStrayRounds << " x " << kStrayGets
                      << " gets after a stray line got another answer or failed:" << log.str();
}

INSTANTIATE_TEST_SUITE_P(Rows, StrayLine,
                         ::testing::Combine(::testing::Values("Socket", "Serial"), ::testing::ValuesIn(kStrayKinds)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + std::get<1>(info.param).name;
                         });

}  // namespace
