// The connection controls on every front end of the emulator: the TCP socket,
// the pseudo-terminal (a serial line) and VXI-11, each reached through the
// driver's own transport for it. EMUL:DEL, EMUL:LATE and EMUL:TRIC act on
// all three; EMUL:CLOS drops a TCP connection and a VXI-11 link, and answers
// an error on the serial line, which has no connection to drop; EMUL:STR
// sends a line unasked on the byte streams, and answers an error on VXI-11,
// where the instrument speaks only when read. A definite block whose last
// data byte is a line feed or a carriage return is echoed whole on each.
//
// The holds are checked without a race against them. A held reply is shown
// by the time it takes at least, counted from before the query left: the
// emulator starts the hold once the message is in, so a slow machine only
// makes that time longer. A reply that must not be held is one that the hold
// in question would keep far beyond the wait for it. No read is made to time
// out in the middle of a hold: on VXI-11 the driver gives up a call answered
// well after its own timeout, and the held reply goes with the link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"
#include "ortolm/VisaCom.h"
#include "platform/visa/ResourceString.h"
#include "platform/visa/Transport.h"
#include "tools/emulator/Instrument.h"
#include "tools/emulator/PtyServer.h"
#include "tools/emulator/Server.h"
#include "tools/emulator/Vxi11Server.h"

namespace ortolm::emulator {
namespace {

using namespace ortolm::visa;

using Clock = std::chrono::steady_clock;

constexpr int32_t kWaitMs = 3000;  // a reply that is due comes well within this
constexpr int kHoldMs = 300;       // EMUL:DEL, EMUL:LATE
constexpr int kGapMs = 200;        // EMUL:TRIC
constexpr int kLongestGapMs = 1000;
constexpr int kLongestHoldMs = 600000;
static_assert(27 * kGapMs > kWaitMs, "an identification (28 bytes) trickled kGapMs apart outlasts the wait for it");
const std::string kIdn = "ORVANE,TQV-A1,EMU00001,1.00\n";

struct FrontEnd {
  const char* name;
  bool dropsOnClose;  // EMUL:CLOS ends the connection
  bool sendsUnasked;  // EMUL:STR sends a line nobody asked for
};
const FrontEnd kFrontEnds[] = {{"Tcp", true, true}, {"Pty", false, true}, {"Vxi11", true, false}};

class FrontEndControls : public ::testing::TestWithParam<FrontEnd> {
 protected:
  void SetUp() override {
    const std::string name = GetParam().name;
    std::string resource;
    if (name == "Tcp") {
      tcp = std::make_unique<Server>(instrument, "127.0.0.1", 0);
      ASSERT_NO_THROW(tcp->Start());
      resource = "TCPIP0::127.0.0.1::" + std::to_string(tcp->Port()) + "::SOCKET";
    } else if (name == "Pty") {
      pty = std::make_unique<PtyServer>(instrument);
      ASSERT_NO_THROW(pty->Start());
      resource = "ASRL" + pty->Path() + "::INSTR";
    } else {
      vxi11 = std::make_unique<Vxi11Server>(instrument, "127.0.0.1", 0);
      ASSERT_NO_THROW(vxi11->Start());
      setenv("ORTOLM_VXI11_PORTMAPPER_PORT", std::to_string(vxi11->Port()).c_str(), 1);
      resource = "TCPIP0::127.0.0.1::inst0::INSTR";
    }
    ResourceDescriptor r;
    ASSERT_EQ(ParseResourceString(resource, r, error), VI_SUCCESS) << error;
    ASSERT_EQ(DefaultTransportFactory(r, kWaitMs, transport, error), VI_SUCCESS) << error;
  }
  void TearDown() override { unsetenv("ORTOLM_VXI11_PORTMAPPER_PORT"); }

  ViStatus Send(const std::string& message) {
    const std::string text = message + "\n";
    uint32_t written = 0;
    return transport->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), true,
                            kWaitMs, written, error);
  }
  // One reply up to its line feed (or `count` bytes), within `timeoutMs`; the
  // status of the read in `status`.
  std::string Receive(int32_t timeoutMs = kWaitMs, uint32_t count = 1000, ViStatus* status = nullptr) {
    std::string buffer(count, '\0');
    uint32_t got = 0;
    const ViStatus st = transport->Read(reinterpret_cast<uint8_t*>(buffer.data()), count, true, '\n', timeoutMs, got,
                                        error);
    if (status) *status = st;
    return buffer.substr(0, got);
  }
  // The reply of `query` comes whole, and not before `holdMs` after the query left.
  void ExpectReplyNotBefore(const std::string& query, const std::string& reply, int holdMs) {
    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(Send(query), VI_SUCCESS) << error;
    ViStatus st = VI_SUCCESS;
    EXPECT_EQ(Receive(kWaitMs, 1000, &st), reply) << st << " " << error;
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(holdMs));
  }
  std::string Query(const std::string& message) {
    if (Send(message) != VI_SUCCESS) return "(write failed: " + error + ")";
    return Receive();
  }

  Instrument instrument;
  std::unique_ptr<Server> tcp;
  std::unique_ptr<PtyServer> pty;
  std::unique_ptr<Vxi11Server> vxi11;
  std::shared_ptr<ITransport> transport;
  std::string error;
};

TEST_P(FrontEndControls, DelayHoldsEveryReplyAndANewMessageDropsTheHeldOne) {
  ASSERT_EQ(Send("*CLS;EMUL:DEL " + std::to_string(kHoldMs)), VI_SUCCESS) << error;
  ExpectReplyNotBefore("*IDN?", kIdn, kHoldMs);
  ExpectReplyNotBefore("*OPC?", "1\n", kHoldMs);
  // A message that comes before the held reply drops it. The driver's
  // transports wait for an owed reply before they send another message, so
  // both messages go in one write; the dropped reply stays owed on this
  // transport, and the error queue is read on the instrument itself.
  ASSERT_EQ(Send("*IDN?\n*ESR?"), VI_SUCCESS) << error;
  EXPECT_EQ(Receive(), "4\n");  // a query error, and no identification before it
  EXPECT_EQ(instrument.Process(":SYST:ERR?"), "-410,\"Query INTERRUPTED\"\n");
}

TEST_P(FrontEndControls, LateHoldsOnlyTheNextReply) {
  ASSERT_EQ(Send("EMUL:LATE " + std::to_string(kHoldMs)), VI_SUCCESS) << error;
  ExpectReplyNotBefore("*IDN?", kIdn, kHoldMs);
  // Held ten minutes, the identification is dropped by the query after it
  // (one write, as above), whose reply comes within kWaitMs: the hold was
  // for the identification alone.
  ASSERT_EQ(Send("EMUL:LATE " + std::to_string(kLongestHoldMs)), VI_SUCCESS) << error;
  ASSERT_EQ(Send("*IDN?\n*OPC?"), VI_SUCCESS) << error;
  ViStatus st = VI_SUCCESS;
  EXPECT_EQ(Receive(kWaitMs, 1000, &st), "1\n") << st << " " << error;
}

TEST_P(FrontEndControls, TrickleSendsTheNextReplyByteByByteTheGapApart) {
  // Four bytes, three gaps: the last byte comes three gaps after the query at the earliest.
  ASSERT_EQ(Send("EMUL:TRIC " + std::to_string(kGapMs)), VI_SUCCESS) << error;
  ExpectReplyNotBefore("*OPC?;*OPC?", "1;1\n", 3 * kGapMs);
  // Only that reply trickled: this one would take 27 gaps, longer than the wait for it.
  EXPECT_EQ(Query("*IDN?"), kIdn);
  // The first byte goes at once: with the longest gap the last byte of the
  // identification is 27 s away, far beyond the wait for the first. The rest
  // is still trickling when the test ends and the server stops.
  ASSERT_EQ(Send("EMUL:TRIC " + std::to_string(kLongestGapMs)), VI_SUCCESS) << error;
  ASSERT_EQ(Send("*IDN?"), VI_SUCCESS) << error;
  EXPECT_EQ(Receive(kWaitMs, 1), "O");
}

TEST_P(FrontEndControls, CloseDropsTheConnectionOrSaysItDoesNotApply) {
  ASSERT_EQ(Send("EMUL:CLOS"), VI_SUCCESS) << error;
  if (GetParam().dropsOnClose) {
    // The next message runs, and then the connection is gone.
    Send(":VOLT 9;*IDN?");
    ViStatus st = VI_SUCCESS;
    EXPECT_EQ(Receive(kWaitMs, 1000, &st), "");
    EXPECT_LT(st, 0);
    Session truth;
    instrument.Write(truth, ":VOLT?");
    EXPECT_EQ(instrument.Read(truth), "9\n");
  } else {
    EXPECT_EQ(Query(":VOLT 9;*IDN?"), kIdn);
    EXPECT_EQ(Query(":SYST:ERR?"), "-221,\"Settings conflict;EMUL:CLOS does not apply to a serial line\"\n");
  }
}

TEST_P(FrontEndControls, StraySendsALineUnaskedOrSaysItCannot) {
  ASSERT_EQ(Send("EMUL:STR '9.75',0"), VI_SUCCESS) << error;
  EXPECT_EQ(Query("*OPC?"), "1\n");
  if (GetParam().sendsUnasked) {
    EXPECT_EQ(Receive(), "9.75\n");
    EXPECT_EQ(Query("EMUL:STR?"), "1\n");
  } else {
    EXPECT_EQ(Query(":SYST:ERR?"), "-221,\"Settings conflict;EMUL:STR needs a raw socket or a serial line\"\n");
    EXPECT_EQ(Query("EMUL:STR?"), "0\n");
  }
}

// The echo is read by its count with the termination character off (and, on
// the serial line, END-in none), so that no byte of the block ends the read.
TEST_P(FrontEndControls, ABlockEndingInALineFeedOrCarriageReturnIsEchoedWhole) {
  const bool vxi11 = std::string(GetParam().name) == "Vxi11";
  if (std::string(GetParam().name) == "Pty") {
    ASSERT_EQ(transport->SetAttribute(VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE, error), VI_SUCCESS) << error;
  }
  std::vector<const char*> terminators = {"\n", "\r\n"};
  if (vxi11) terminators.push_back("");  // END alone ends the message
  for (const test::BlockEndRow& row : test::kBlockEndRows) {
    for (const char* terminator : terminators) {
      SCOPED_TRACE(std::string(row.name) + (*terminator == 0 ? " END" : terminator[0] == '\r' ? " CR LF" : " LF"));
      const std::string text = std::string(row.message) + terminator;
      uint32_t written = 0;
      ASSERT_EQ(transport->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                                 true, kWaitMs, written, error),
                VI_SUCCESS)
          << error;
      const std::string reply = row.reply;
      std::string echo(reply.size(), '\0');
      uint32_t got = 0;
      const ViStatus st = transport->Read(reinterpret_cast<uint8_t*>(echo.data()), static_cast<uint32_t>(echo.size()),
                                          false, '\n', kWaitMs, got, error);
      EXPECT_EQ(st, vxi11 ? VI_SUCCESS : VI_SUCCESS_MAX_CNT) << error;
      EXPECT_EQ(echo.substr(0, got), reply);
      EXPECT_EQ(Query(":SYST:ERR?"), "0,\"No error\"\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFrontEnd, FrontEndControls, ::testing::ValuesIn(kFrontEnds),
                         [](const ::testing::TestParamInfo<FrontEnd>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ortolm::emulator
