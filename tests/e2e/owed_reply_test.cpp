// Replies left unread by direct I/O, over the raw socket and the serial line
// against the emulator, the whole road (member, session, transport,
// emulator): each row leaves the instrument owing a reply (or its rest) in
// its own way, round after round, and the next question must get its own
// answer every time.
#include <string>

#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"
#include "tests/members/InstrumentTestSupport.h"

using namespace faulttest;
using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::TransportRow;

namespace {

std::string Text(const CComBSTR& text) { return text.m_str ? BstrToNarrow(text.m_str) : std::string(); }

class OwedReply : public ::testing::TestWithParam<const TransportRow*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
    ASSERT_EQ(m_driver.Initialize("", false, true, GetParam()->resource(m_emulator)), S_OK) << TakeError().description;
    ASSERT_EQ(SetSessionTimeout(m_driver.object, kTimeoutMs), S_OK);
    for (const Quantity& q : kQuantities) ASSERT_EQ((m_driver.output->*q.put)(q.value), S_OK) << q.name;
    ASSERT_EQ(Write("*IDN?\n"), S_OK);
    m_idn = Read();
    ASSERT_FALSE(m_idn.empty());
  }
  HRESULT Write(const std::string& text) { return m_members.system->WriteString(CComBSTR(text.c_str())); }
  std::string Read() {
    CComBSTR reply;
    EXPECT_EQ(m_members.system->ReadString(&reply.m_str), S_OK) << TakeError().description;
    return Text(reply);
  }
  // Every quantity read back through its getter, each its own value.
  void ExpectOwnAnswers(int round) {
    for (const Quantity& q : kQuantities) {
      double value = -1;
      EXPECT_EQ((m_driver.output->*q.get)(&value), S_OK) << "round " << round << ", " << q.name;
      EXPECT_EQ(value, q.value) << "round " << round << ", " << q.name << " got another answer";
    }
  }

  EmulatorProcess m_emulator{GetParam()->emulatorArgs};
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  Driver m_driver;
  InstrumentMembers m_members{m_driver};
  std::string m_idn;
};

TEST_P(OwedReply, ADirectQueryLeftUnreadIsDroppedBeforeTheNextGetter) {
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(Write(":CURR?\n"), S_OK);
    ExpectOwnAnswers(round);
  }
  m_driver.ExpectBalanced();
}

TEST_P(OwedReply, TwoQueriesInOneWriteOweTwoReplies) {
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(Write("VOLT?\n*IDN?\n"), S_OK);
    ASSERT_EQ(Write("*OPC?\n"), S_OK);
    EXPECT_EQ(Read(), "1\n") << "round " << round;
  }
  ExpectOwnAnswers(50);
}

// The block's bytes run 0, 1, 2, ...: a read up to the termination character
// stops at its byte 10, the rest (with more line feeds) stays owed.
TEST_P(OwedReply, ABlockReadInPartIsDroppedWholeBeforeTheNextQuery) {
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(Write("EMUL:BLOC? 100000\n"), S_OK);
    std::string head = "#6100000";
    for (char c = 0; c <= '\n'; ++c) head.push_back(c);
    EXPECT_EQ(Read(), head) << "round " << round;
    ASSERT_EQ(Write("*IDN?\n"), S_OK);
    EXPECT_EQ(Read(), m_idn) << "round " << round;
    ExpectOwnAnswers(round);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, OwedReply,
                         ::testing::Values(&ortolm::e2e::kTransports[0], &ortolm::e2e::kTransports[1]),
                         ortolm::e2e::TransportRowName());

}  // namespace
