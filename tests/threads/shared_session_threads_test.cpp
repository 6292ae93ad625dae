// A program that uses the session's own IMessage on one thread while another
// thread calls members of the same driver, over the raw socket, the serial
// line and VXI-11 against the emulator. The direct thread writes ":VOLT?\n"
// and reads the reply; the member thread reads the current limit; each 200
// times, starting together. Neither serialises with the other, so the direct
// thread may lose a reply (a member waits for and drops what the direct write
// asked before its own message) but no thread may ever get the other's
// answer, and the session must stay usable: afterwards both getters and a
// direct query are answered right.
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"

using namespace faulttest;
using ortolm::e2e::TransportRow;

namespace {

constexpr double kVoltage = 1.25;
constexpr double kCurrent = 0.5;
constexpr int kRounds = 200;

std::string Narrow(const CComBSTR& text) { return text.m_str ? BstrToNarrow(text.m_str) : std::string(); }

class SharedSession : public ::testing::TestWithParam<const TransportRow*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_on.m_emulator.Running()) << m_on.m_emulator.Error();
    ASSERT_EQ(m_on.Initialize(), S_OK) << TakeError().description;
    ASSERT_EQ(SetSessionTimeout(m_on.m_driver.object, kTimeoutMs), S_OK);
    m_output = m_on.m_driver.output;
    ASSERT_EQ(m_output->put_VoltageLevel(kVoltage), S_OK);
    ASSERT_EQ(m_output->put_CurrentLimit(kCurrent), S_OK);
    CComPtr<IOrvaneTolmSystem> system = As<IOrvaneTolmSystem>(m_on.m_driver.object->GetControllingUnknown());
    CComPtr<IFormattedIO488> io;
    ASSERT_EQ(system->get_DirectIO(&io.p), S_OK);
    ASSERT_EQ(io->get_IO(&m_message.p), S_OK);
  }

  // One direct query through IMessage: the write, then the read of its reply.
  HRESULT DirectQuery(std::string& reply) {
    LONG written = 0;
    HRESULT hr = m_message->WriteString(CComBSTR(":VOLT?\n"), &written);
    if (FAILED(hr)) return hr;
    CComBSTR text;
    hr = m_message->ReadString(256, &text.m_str);
    reply = Narrow(text);
    return hr;
  }

  OnTransport m_on{*GetParam()};
  CComPtr<IIviDCPwrOutput> m_output;
  CComPtr<IMessage> m_message;
};

TEST_P(SharedSession, DirectIoBesideMembersOnAnotherThreadNeverGetsAnotherAnswer) {
  Watchdog watchdog("the shared-session threads", std::chrono::seconds(120));
  std::atomic<int> memberWrong{0}, memberFailed{0}, directWrong{0}, directLost{0};
  std::string firstMemberFailure, firstDirectFailure;
  std::latch start(2);
  std::thread members([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      double value = -1;
      const HRESULT hr = m_output->get_CurrentLimit(&value);
      if (FAILED(hr)) {
        if (memberFailed++ == 0) firstMemberFailure = TakeError().description;
      } else if (value != kCurrent) {
        ++memberWrong;
      }
    }
  });
  std::thread direct([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kRounds; ++i) {
      std::string reply;
      const HRESULT hr = DirectQuery(reply);
      if (FAILED(hr)) {
        // A reply a member dropped before its own message: the read waits
        // for it until the timeout. Any other failure is a fault.
        if (hr == kVisaTimeout)
          ++directLost;
        else if (firstDirectFailure.empty())
          firstDirectFailure = TakeError().description + " (" + std::to_string(hr) + ")";
        TakeError();
      } else if (reply != "1.25\n") {
        ++directWrong;
      }
    }
  });
  members.join();
  direct.join();

  EXPECT_EQ(memberWrong.load(), 0) << "a getter returned another question's answer with S_OK";
  EXPECT_EQ(directWrong.load(), 0) << "a direct read returned a member's answer";
  EXPECT_EQ(firstDirectFailure, "") << "a direct query failed otherwise than by losing its reply";
  // A getter waits for the reply a direct write asked, which the emulator
  // sends at once: it fails at most rarely.
  EXPECT_LE(memberFailed.load(), kRounds / 10) << firstMemberFailure;
  RecordProperty("directLost", directLost.load());

  // The session is whole: both getters and a direct query are answered right.
  double voltage = -1, current = -1;
  EXPECT_EQ(m_output->get_VoltageLevel(&voltage), S_OK) << TakeError().description;
  EXPECT_EQ(m_output->get_CurrentLimit(&current), S_OK) << TakeError().description;
  EXPECT_EQ(voltage, kVoltage);
  EXPECT_EQ(current, kCurrent);
  std::string reply;
  EXPECT_TRUE(SUCCEEDED(DirectQuery(reply))) << TakeError().description;
  EXPECT_EQ(reply, "1.25\n");
  m_on.m_driver.ExpectBalanced();
}

// Two drivers of one process on one instrument, each on a thread of its own:
// each sets and reads back a quantity of its own. Their sessions share
// nothing but the instrument (over VXI-11 both decode replies at once).
class TwoDriversOnOneInstrument : public ::testing::TestWithParam<const TransportRow*> {};

TEST_P(TwoDriversOnOneInstrument, EachThreadGetsItsOwnDriversAnswers) {
  const TransportRow& row = *GetParam();
  ortolm::e2e::EmulatorProcess emulator{row.emulatorArgs};
  ASSERT_TRUE(emulator.Running()) << emulator.Error();
  ortolm::e2e::ScopedVxi11Portmapper portmapper{emulator};
  CScopedNoConfigStore noStore;
  Driver drivers[2];
  for (Driver& d : drivers)
    ASSERT_EQ(d.Initialize("", false, true, row.resource(emulator)), S_OK) << TakeError().description;
  Watchdog watchdog("the two drivers' threads", std::chrono::seconds(120));
  const Quantity* own[2] = {&kQuantities[0], &kQuantities[1]};
  std::atomic<int> wrong{0}, failed{0};
  std::latch start(2);
  std::vector<std::thread> threads;
  for (int n = 0; n < 2; ++n) {
    threads.emplace_back([&, n] {
      IIviDCPwrOutput* out = drivers[n].output;
      const Quantity& q = *own[n];
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        const double value = (q.value * 100 + i % 10) / 100;  // as the instrument's text of it reads back
        double back = -1;
        if (FAILED((out->*q.put)(value)) || FAILED((out->*q.get)(&back)))
          ++failed;
        else if (back != value)
          ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, TwoDriversOnOneInstrument,
                         ::testing::Values(&ortolm::e2e::TransportNamed("Socket"),
                                           &ortolm::e2e::TransportNamed("Vxi11")),
                         ortolm::e2e::TransportRowName());

INSTANTIATE_TEST_SUITE_P(Transports, SharedSession, ::testing::ValuesIn(ortolm::e2e::AllTransports()),
                         ortolm::e2e::TransportRowName());

}  // namespace
