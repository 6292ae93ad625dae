// Close and Initialize again at once on the same serial line, the whole road
// (member, formatted I/O, session, serial transport, the emulator's
// pseudo-terminal). A setter that returned S_OK has handed its command to the
// line for good: when the next session opens the line while the command is
// still on its way to the instrument, the command must still reach it.
//
// Two rows. The instrument reading as fast as it can: whether the command is
// still on its way when the line is opened again is up to the scheduler (a
// lost command showed in one round of ten to twenty here), so many rounds. The
// instrument busy, reading nothing from before the setter until the new
// session has the line open, with a backlog of empty lines sent ahead of the
// command: the far end of a pseudo-terminal takes in a few KiB while nobody
// reads it and the rest waits in the line, so the command is on its way at
// the open in every round.
#include <ostream>
#include <string>

#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"

using namespace faulttest;

namespace {

// More than the far end takes in (4 KiB), well less than the line holds
// besides (about 9.5 KiB; a write beyond that would wait for the reader).
constexpr size_t kBacklogBytes = 6 * 1024;

struct ReopenRow {
  const char* name;
  int rounds;
  bool busy;  // the emulator stopped, with a backlog, from before the setter until the line is open again
};
void PrintTo(const ReopenRow& row, std::ostream* out) { *out << row.name; }
const ReopenRow kReopenRows[] = {
    {"InstrumentReadsAtOnce", 100, false},
    {"InstrumentBusyWithABacklog", 5, true},
};

class SerialReopen : public ::testing::TestWithParam<ReopenRow> {
 protected:
  // No reset (it would set the limit back), no cache (the getter asks the
  // instrument).
  HRESULT Initialize() { return m_on.Initialize("Cache=false", false); }

  OnTransport m_on{ortolm::e2e::TransportNamed("Serial")};
  Driver& m_driver = m_on.m_driver;
  // A session just opened lets a stopped emulator go on: the new session has
  // the line by then, and has dropped at its open whatever it drops.
  ortolm::e2e::ScopedSessionOpened m_resume{[this](IVisaSession&) {
    m_on.m_emulator.Resume();
    return S_OK;
  }};
};

TEST_P(SerialReopen, ASettingMadeJustBeforeCloseReachesTheInstrument) {
  ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
  ASSERT_EQ(Initialize(), S_OK) << TakeError().description;
  int lost = 0;
  for (int round = 1; round <= GetParam().rounds; ++round) {
    const double limit = round / 16.0;  // each round its own value, in range and exact in text
    if (GetParam().busy) {
      m_on.m_emulator.Suspend();
      ASSERT_EQ(SendOnDriverConnection(m_driver.object, std::string(kBacklogBytes - 1, '\n')), S_OK)
          << "round " << round << ": " << TakeError().description;
    }
    ASSERT_EQ(m_driver.output->put_CurrentLimit(limit), S_OK) << "round " << round << ": " << TakeError().description;
    ASSERT_EQ(m_driver.driver->Close(), S_OK) << "round " << round << ": " << TakeError().description;
    ASSERT_EQ(Initialize(), S_OK) << "round " << round << ": " << TakeError().description;
    double held = -1;
    ASSERT_EQ(m_driver.output->get_CurrentLimit(&held), S_OK) << "round " << round << ": " << TakeError().description;
    if (held != limit) {
      ++lost;
      ADD_FAILURE() << "round " << round << ": put " << limit << ", the instrument holds " << held;
    }
  }
  EXPECT_EQ(lost, 0) << "settings lost, of " << GetParam().rounds << " rounds";
  EXPECT_EQ(m_driver.driver->Close(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialReopen, ::testing::ValuesIn(kReopenRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
