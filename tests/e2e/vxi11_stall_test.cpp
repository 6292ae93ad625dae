// A LAN instrument (VXI-11) that stops for longer than the session timeout
// while a member getter runs, with a direct query left unread before it (a
// reply owed, so the getter gives up the link and makes it again) and
// without. Every call made while the instrument is stopped ends within the
// timeout plus the RPC's margin (with slack for a loaded machine), failing
// with a timeout or getting its own value; once the instrument goes on, the
// session answers right within a call or two, round after round. A lost link
// costs the calls that meet it, never the session.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/e2e/FaultSupport.h"
#include "tests/members/InstrumentTestSupport.h"

using namespace faulttest;

namespace {

constexpr int kStallTimeoutMs = 300;
// The current limit set before the stall: every answer must be this one.
constexpr double kStallLimit = 1.25;
// The session timeout, the RPC's margin over it (half of it), and slack.
constexpr int64_t kStallCallBoundMs = kStallTimeoutMs + kStallTimeoutMs / 2 + 1000;
// A stall of several calls' worth: calls keep meeting it, one after another.
constexpr int kLongStallMs = 2500;
// More calls than a stall can hold at one per timeout: a guard, not a count.
constexpr int kMaxStalledCalls = 12;

struct StallRow {
  const char* name;
  bool owedReply;  // a direct query left unread before the getter
  int stallMs;
  int rounds;
};
const StallRow kStallRows[] = {
    {"OwedReply", true, 600, 3},
    {"NoOwedReply", false, 600, 3},
    {"OwedReplyLongStall", true, kLongStallMs, 1},
    {"NoOwedReplyLongStall", false, kLongStallMs, 1},
};
void PrintTo(const StallRow& row, std::ostream* os) { *os << row.name; }

class Vxi11Stall : public ::testing::TestWithParam<StallRow> {
 protected:
  Vxi11Stall() : m_on(ortolm::e2e::TransportNamed("Vxi11")), m_members(m_on.m_driver) {}

  // The current limit read back: S_OK with the value set, or a timeout that
  // does not send the program to close the session.
  HRESULT GetCurrent(const char* when, int64_t& took) {
    const auto start = std::chrono::steady_clock::now();
    double value = -1;
    const HRESULT hr = m_on.m_driver.output->get_CurrentLimit(&value);
    took = MsSince(start);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(value, kStallLimit) << when << ": another value with a success code";
    } else {
      const std::string why = TakeError().description;
      EXPECT_EQ(hr, kVisaTimeout) << when << ": " << why;
      EXPECT_EQ(why.find("Close the session"), std::string::npos) << when << ": " << why;
    }
    return hr;
  }

  OnTransport m_on;
  InstrumentMembers m_members;
};

TEST_P(Vxi11Stall, CallsEndInTimeAndTheSessionAnswersOnceTheInstrumentGoesOn) {
  const StallRow& row = GetParam();
  ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
  ASSERT_EQ(m_on.Initialize(), S_OK) << TakeError().description;
  ASSERT_EQ(SetSessionTimeout(m_on.m_driver.object, kStallTimeoutMs), S_OK);
  ASSERT_EQ(m_on.m_driver.output->put_CurrentLimit(kStallLimit), S_OK) << TakeError().description;
  CComPtr<IFormattedIO488> io;
  CComPtr<IMessage> message;
  ASSERT_EQ(m_members.system->get_DirectIO(&io.p), S_OK);
  ASSERT_EQ(io->get_IO(&message.p), S_OK);

  for (int round = 0; round < row.rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (row.owedReply) {
      LONG written = 0;
      ASSERT_EQ(message->WriteString(CComBSTR(":VOLT?\n"), &written), S_OK) << TakeError().description;
    }
    m_on.m_emulator.Suspend();
    std::atomic<bool> resumed{false};
    std::thread resumer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(row.stallMs));
      m_on.m_emulator.Resume();
      resumed = true;
    });
    // The getter that meets the stall, and those after it while it lasts.
    for (int call = 0; call < kMaxStalledCalls && (call == 0 || !resumed); ++call) {
      const std::string when = "call " + std::to_string(call) + " in the stall";
      int64_t took = 0;
      GetCurrent(when.c_str(), took);
      EXPECT_LE(took, kStallCallBoundMs) << when;
    }
    resumer.join();

    bool answered = false;
    for (int call = 0; call < 2 && !answered; ++call) {
      int64_t took = 0;
      answered = SUCCEEDED(GetCurrent("after the stall", took));
    }
    EXPECT_TRUE(answered) << "the session does not answer again after the instrument went on";
  }
  m_on.m_driver.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Rows, Vxi11Stall, ::testing::ValuesIn(kStallRows),
                         [](const ::testing::TestParamInfo<StallRow>& info) { return info.param.name; });

}  // namespace
