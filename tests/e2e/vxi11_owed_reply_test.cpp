// Replies owed over a LAN instrument (VXI-11), end to end: a direct query
// left unread, then a getter; the getter gets its own value, and the
// instrument never sees a query interrupted, since the owed reply is read and
// dropped before the getter's message goes out.
#include <string>

#include "tests/e2e/EmulatorProcess.h"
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

}  // namespace
