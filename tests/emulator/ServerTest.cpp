// The TCP server in-process: several clients on one state, and one test per fault-injection control.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "tools/emulator/Instrument.h"
#include "tools/emulator/Server.h"

namespace ortolm::emulator {
namespace {

using test::RawClient;

const std::string kIdnReply = "ORVANE,TQV-A1,EMU00001,1.00\n";

class EmulatorServer : public ::testing::Test {
 protected:
  void SetUp() override { server.Start(); }

  std::unique_ptr<RawClient> Connect() {
    auto c = std::make_unique<RawClient>("127.0.0.1", server.Port());
    EXPECT_TRUE(c->Connected());
    return c;
  }

  Instrument instrument;
  Server server{instrument, "127.0.0.1", 0};
};

TEST_F(EmulatorServer, EndpointNamesTheBoundPort) {
  EXPECT_NE(server.Port(), 0);
  EXPECT_EQ(server.Endpoint(), "127.0.0.1:" + std::to_string(server.Port()));
}

TEST_F(EmulatorServer, SeveralClientsShareOneState) {
  auto a = Connect();
  auto b = Connect();
  ASSERT_TRUE(a->Send(":VOLT 5\n"));
  EXPECT_EQ(a->Query("*OPC?"), "1\n");  // a's setting has been applied
  EXPECT_EQ(b->Query(":VOLT?"), "5\n");
  EXPECT_EQ(a->Query("*IDN?"), kIdnReply);
}

TEST_F(EmulatorServer, CompoundQueryRepliesInOneLine) {
  auto c = Connect();
  EXPECT_EQ(c->Query(":VOLT:TRIG? MIN;TRIG? MAX"), "0;60\n");
}

TEST_F(EmulatorServer, LineFeedInsideABlockStaysInTheMessage) {
  auto c = Connect();
  ASSERT_TRUE(c->Send("EMUL:ECHO? #15a\nb;c\n"));
  std::string got;
  while (got.size() < 9) {
    const auto chunk = c->ReceiveOnce();
    ASSERT_TRUE(chunk && !chunk->empty());
    got += *chunk;
  }
  EXPECT_EQ(got, "#15a\nb;c\n");
}

TEST_F(EmulatorServer, DelayHoldsRepliesAndTheNextMessageInterruptsThem) {
  auto c = Connect();
  ASSERT_TRUE(c->Send("*CLS\nEMUL:DEL 1000\n"));
  // The identification is held back; the next message, in the same write,
  // arrives long before it is due and drops it.
  ASSERT_TRUE(c->Send("*IDN?\n*ESR?\n"));
  EXPECT_EQ(c->ReadLine(), "4\n");  // query error, and no identification before it
  ASSERT_TRUE(c->Send("EMUL:DEL 0\n"));
  EXPECT_EQ(c->Query(":SYST:ERR?"), "-410,\"Query INTERRUPTED\"\n");
}

TEST_F(EmulatorServer, CloseDropsTheConnectionAfterRunningTheNextMessage) {
  auto c = Connect();
  ASSERT_TRUE(c->Send("EMUL:CLOS\n"));
  ASSERT_TRUE(c->Send(":VOLT 9;*IDN?\n"));  // runs, but its reply never comes
  EXPECT_TRUE(c->ClosedByPeer());
  auto again = Connect();
  EXPECT_EQ(again->Query(":VOLT?"), "9\n");
}

TEST_F(EmulatorServer, GarbageAnswersTheNextQuery) {
  auto c = Connect();
  ASSERT_TRUE(c->Send("EMUL:GARB\n"));
  EXPECT_EQ(c->Query("*IDN?"), Instrument::kGarbage);
  EXPECT_EQ(c->Query("*IDN?"), kIdnReply);
}

TEST_F(EmulatorServer, SilentNeverAnswersTheNextQuery) {
  auto c = Connect();
  ASSERT_TRUE(c->Send("EMUL:SIL\n*IDN?\n*OPC?\n"));
  EXPECT_EQ(c->ReadLine(), "1\n");        // replies come in order: nothing was sent for *IDN?
  EXPECT_EQ(c->Query("*ESR?"), "128\n");  // power-on only: silence is no error
}

TEST_F(EmulatorServer, TrickleSendsTheNextReplyByteByByte) {
  auto c = Connect();
  ASSERT_TRUE(c->Send("EMUL:TRIC 20\n"));
  // 20 ms before every byte but the first: the whole reply takes at least
  // that long, however late the test reads it.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->Send("*IDN?\n"));
  std::string got;
  while (got.find('\n') == std::string::npos) {
    const auto chunk = c->ReceiveOnce();
    ASSERT_TRUE(chunk && !chunk->empty());
    got += *chunk;
  }
  EXPECT_EQ(got, kIdnReply);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(20 * (got.size() - 1)));
  EXPECT_EQ(c->Query("*OPC?"), "1\n");  // only the next reply trickles
}

TEST_F(EmulatorServer, LateHoldsOnlyTheNextReplyAndANewMessageDropsIt) {
  auto c = Connect();
  ASSERT_TRUE(c->Send("*CLS\nEMUL:LATE 300\n*IDN?\n"));
  EXPECT_EQ(c->ReadLine(), kIdnReply);  // arrives, late
  EXPECT_EQ(c->Query("*OPC?"), "1\n");  // the next reply is on time
  // A message that comes before the late reply is due drops it.
  ASSERT_TRUE(c->Send("EMUL:LATE 1000\n*IDN?\n*ESR?\n"));
  EXPECT_EQ(c->ReadLine(), "4\n");
  EXPECT_EQ(c->Query(":SYST:ERR?"), "-410,\"Query INTERRUPTED\"\n");
}

TEST_F(EmulatorServer, ReplyAnswersTheNextQueryWithTheGivenText) {
  auto c = Connect();
  ASSERT_TRUE(c->Send("EMUL:REPL '#19abc'\n"));
  EXPECT_EQ(c->Query("*IDN?"), "#19abc\n");
  EXPECT_EQ(c->Query("*IDN?"), kIdnReply);
}

TEST_F(EmulatorServer, StraySendsOneLineUnaskedAfterTheNextReplyAndCountsIt) {
  auto c = Connect();
  ASSERT_TRUE(c->Send("EMUL:STR '9.75',30\n"));
  EXPECT_EQ(c->Query(":VOLT?"), "0\n");  // the reply first
  EXPECT_EQ(c->ReadLine(), "9.75\n");    // then the line nobody asked for
  EXPECT_EQ(c->Query("EMUL:STR?"), "1\n");
  auto other = Connect();
  EXPECT_EQ(other->Query("EMUL:STR?"), "1\n");  // the count is the instrument's
  // Once per arming: were it armed still, a line due at once would follow the
  // second *OPC? reply and come before the count.
  ASSERT_TRUE(c->Send("EMUL:STR '',0\n*OPC?\n"));
  EXPECT_EQ(c->ReadLine(), "1\n");
  EXPECT_EQ(c->ReadLine(), "\n");  // an empty text is a lone line feed
  EXPECT_EQ(c->Query("*OPC?"), "1\n");
  EXPECT_EQ(c->Query("EMUL:STR?"), "2\n");
}

TEST_F(EmulatorServer, StrayAndHeldRepliesLeaveEachOtherAlone) {
  auto c = Connect();
  // The timer starts when the reply has gone out, not when it was made.
  ASSERT_TRUE(c->Send("*CLS\nEMUL:STR 'x',0\nEMUL:LATE 300\n*IDN?\n"));
  EXPECT_EQ(c->ReadLine(), kIdnReply);
  EXPECT_EQ(c->ReadLine(), "x\n");
  // A timer running while messages come and a reply is held back: both lines
  // come once, in either order, and the stray line interrupts nothing.
  ASSERT_TRUE(c->Send("EMUL:STR 'y',100\n*OPC?\n"));
  EXPECT_EQ(c->ReadLine(), "1\n");
  ASSERT_TRUE(c->Send("EMUL:LATE 200\n*IDN?\n"));
  std::multiset<std::string> lines;
  for (int i = 0; i < 2; ++i) lines.insert(c->ReadLine().value_or("(nothing)"));
  EXPECT_EQ(lines, (std::multiset<std::string>{"y\n", kIdnReply}));
  EXPECT_EQ(c->Query("EMUL:STR?"), "2\n");
  EXPECT_EQ(c->Query(":SYST:ERR?"), "0,\"No error\"\n");
}

TEST_F(EmulatorServer, StopDisconnectsClients) {
  auto c = Connect();
  EXPECT_EQ(c->Query("*OPC?"), "1\n");
  server.Stop();
  EXPECT_TRUE(c->ClosedByPeer());
  server.Stop();  // twice is harmless
}

TEST(EmulatorServerHosts, ListensOnIpv6Loopback) {
  Instrument instrument;
  Server server(instrument, "::1", 0);
  try {
    server.Start();
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  EXPECT_EQ(server.Endpoint(), "[::1]:" + std::to_string(server.Port()));
  RawClient c("::1", server.Port());
  ASSERT_TRUE(c.Connected());
  EXPECT_EQ(c.Query("*OPC?"), "1\n");
}

TEST(EmulatorServerHosts, BadHostIsRefusedWithAReason) {
  Instrument instrument;
  Server server(instrument, "256.1.1.1", 0);
  EXPECT_THROW(server.Start(), std::runtime_error);
}

}  // namespace
}  // namespace ortolm::emulator
