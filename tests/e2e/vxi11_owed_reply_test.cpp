// Replies owed over a LAN instrument (VXI-11), end to end: a direct query
// left unread, then a getter; the getter gets its own value, and the
// instrument never sees a query interrupted, since the owed reply is read and
// dropped before the getter's message goes out. With no session timeout, a
// reply owed that never comes holds the next call as long as over the other
// transports (2000 ms), not the instrument's own limit.
#include <chrono>
#include <string>

#include "platform/visa/VisaStatus.h"
#include "tests/e2e/EmulatorProcess.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"
#include "tests/members/InstrumentTestSupport.h"

using namespace memberstest;
using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::RawScpiClient;

namespace {

TEST(Vxi11OwedReply, AnUnreadDirectQueryThenAGetterGetsItsOwnValue) {
  CScopedConfigStoreFactory noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  EmulatorProcess emulator{{"--vxi11"}};
  ASSERT_TRUE(emulator.Running()) << emulator.Error();
  ortolm::e2e::ScopedVxi11Portmapper portmapper{emulator};
  RawScpiClient raw{emulator.Host(), emulator.Port()};
  ASSERT_TRUE(raw.Connected());
  Driver driver;
  ASSERT_EQ(driver.Initialize("", true, true, "TCPIP0::" + emulator.Host() + "::inst0::INSTR"), S_OK)
      << TakeError().description;
  InstrumentMembers members(driver);
  ASSERT_EQ(driver.output->put_VoltageLevel(4.25), S_OK) << TakeError().description;
  ASSERT_EQ(driver.output->put_CurrentLimit(0.375), S_OK) << TakeError().description;
  ASSERT_EQ(raw.Query("*CLS;*OPC?"), "1");
  int wrong = 0;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(members.system->WriteString(CComBSTR(round % 2 ? ":CURR?\n" : "*IDN?\n")), S_OK)
        << TakeError().description;
    double level = -1;
    EXPECT_EQ(driver.output->get_VoltageLevel(&level), S_OK) << TakeError().description;
    if (level != 4.25) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(raw.Query(":SYST:ERR?"), "0,\"No error\"");
}

// The wait for a reply owed with no session timeout (2000 ms), the RPC's
// margin after it, the new link, and slack for a loaded machine: far below
// the 10 s the emulator's VXI-11 server waits for a reply at most.
constexpr int64_t kInfiniteOwedBoundMs = 6000;

TEST(Vxi11OwedReply, WithNoTimeoutAReplyThatNeverComesCostsTheNextCallTheOwedReplyWait) {
  using namespace faulttest;
  const Watchdog watchdog("a call with no timeout over VXI-11", std::chrono::seconds(60));
  OnTransport on(ortolm::e2e::TransportNamed("Vxi11"));
  ASSERT_TRUE(on.m_emulator.Running()) << on.m_emulator.Error();
  ASSERT_EQ(on.Initialize("Cache=false"), S_OK) << TakeError().description;
  InstrumentMembers members(on.m_driver);
  CComPtr<IFormattedIO488> io;
  CComPtr<IMessage> message;
  ASSERT_EQ(members.system->get_DirectIO(&io.p), S_OK);
  ASSERT_EQ(io->get_IO(&message.p), S_OK);
  ASSERT_EQ(on.m_driver.output->put_VoltageLevel(3.5), S_OK) << TakeError().description;
  ASSERT_EQ(on.m_driver.output->put_CurrentLimit(1.25), S_OK) << TakeError().description;
  ASSERT_EQ(message->put_Timeout(ortolm::visa::VI_TMO_INFINITE), S_OK);

  // The voltage query's reply is never produced: it stays owed.
  LONG written = 0;
  ASSERT_EQ(message->WriteString(CComBSTR("EMUL:SIL\n"), &written), S_OK) << TakeError().description;
  ASSERT_EQ(message->WriteString(CComBSTR(":VOLT?\n"), &written), S_OK) << TakeError().description;
  const auto start = std::chrono::steady_clock::now();
  double limit = -1;
  const HRESULT hr = on.m_driver.output->get_CurrentLimit(&limit);
  const int64_t took = MsSince(start);
  RecordProperty("getter_ms", std::to_string(took));
  EXPECT_LT(took, kInfiniteOwedBoundMs);
  if (hr == S_OK) {
    EXPECT_EQ(limit, 1.25) << "another question's answer with S_OK";
  } else {
    const std::string why = TakeError().description;
    EXPECT_EQ(why.find("Close the session"), std::string::npos) << why;
  }

  // The session works again: the getter and a direct query get their own answers at once.
  const auto again = std::chrono::steady_clock::now();
  limit = -1;
  EXPECT_EQ(on.m_driver.output->get_CurrentLimit(&limit), S_OK) << TakeError().description;
  EXPECT_EQ(limit, 1.25);
  ASSERT_EQ(message->WriteString(CComBSTR(":CURR?\n"), &written), S_OK) << TakeError().description;
  CComBSTR reply;
  EXPECT_EQ(message->ReadString(100, &reply.m_str), S_OK) << TakeError().description;
  EXPECT_EQ(BstrToNarrow(reply.m_str), "1.25\n");
  EXPECT_LT(MsSince(again), kInfiniteOwedBoundMs);
}

}  // namespace
