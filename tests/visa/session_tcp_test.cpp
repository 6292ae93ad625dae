// A VISA-COM session over real loopback TCP: queries, blocks, the
// termination set-up, a late reply after a timeout, and a lost connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "core/CallContext.h"
#include "core/services/ErrorReporter.h"
#include "formatted_io/IEnumFormatter.h"
#include "io/CVisaComSession.h"
#include "io/IInstrErrorPoller.h"
#include "platform/visa/TcpTransport.h"
#include "tests/support/CallInProgress.h"

using visatest::Connection;
using visatest::LoopbackServer;

namespace {

// These tests drive a session and a scripted instrument against each other. A test passes a lambda
// to LoopbackServer to play the instrument, opens the fixture's session on the server's port, then
// checks the returned status together with the data or the error text. Where the order of events
// matters, promises hold one side back until the other has reached a known point. Error text comes
// from the current error record, so it is read straight after the call that set it.
constexpr CLSID kClsid = MakeGuid("{3D0E57C1-9A2B-4C6D-8E1F-7A6B5C4D3E21}");
constexpr IID kIid = MakeGuid("{3D0E57C1-9A2B-4C6D-8E1F-7A6B5C4D3E22}");

class SessionOverTcp : public ::testing::Test {
 protected:
  std::string Resource(uint16_t port) { return "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET"; }
  // Gives an empty string when there is no error record, so it can be streamed into an assertion
  // whatever the outcome.
  std::string Description() {
    auto r = PeekErrorRecord();
    return r ? WideToNarrow(r->description) : std::string();
  }

  ortolm::test::CallInProgress call{kClsid, kIid, "Exchange"};
  ortolm::test::NoStatusPoller poller;
  ortolm::test::NoEnumFormatter formatter;
  // Declared last and so destroyed first: Open is given pointers to the reporter, poller and
  // formatter above, which must outlive the session.
  CVisaComSession session;
};

TEST_F(SessionOverTcp, QueriesAndBlocks) {
  LoopbackServer server([](Connection& c) {
    // ReadLine keeps the line feed, so the comparisons include it, and an empty result ends the
    // loop.
    for (std::string line = c.ReadLine(); !line.empty(); line = c.ReadLine()) {
      if (line == "*IDN?\n") c.Send("ORVANE,TQV-A1,1234,1.0\n");
      else if (line == "MEAS:VOLT?\n") c.Send("+1.25E+01\n");
      else if (line == "DATA?\n") c.Send(std::string("#216") + std::string("\x3F\xF0\0\0\0\0\0\0\x40\x00\0\0\0\0\0\0", 16) + "\n");
      else if (line == "LIST?\n") c.Send("1,2,3\n");
    }
  });
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(S_OK, session.Open(Resource(server.port()), &poller, &call.reporter, &formatter)) << Description();
  std::string name;
  ASSERT_EQ(S_OK, session.GetResourceName(name));
  EXPECT_EQ("TCPIP0::127.0.0.1::" + std::to_string(server.port()) + "::SOCKET", name);
  std::string idn;
  ASSERT_EQ(S_OK, session.QueryString("*IDN?", &idn, -2));
  EXPECT_EQ("ORVANE,TQV-A1,1234,1.0", idn);
  double volts = 0;
  ASSERT_EQ(S_OK, session.QueryNumberDouble("MEAS:VOLT?", &volts, true, -2));
  EXPECT_EQ(12.5, volts);
  ASSERT_EQ(S_OK, session.WriteString("DATA?", true, -2));
  double block[2] = {};
  int actual = 0;
  // The line feed after the block must not be left as an answer: the LIST? query below would pick
  // it up.
  ASSERT_EQ(S_OK, session.ReadBinaryBlockDouble(block, 2, &actual, false, true, -2));
  EXPECT_EQ(2, actual);
  EXPECT_EQ(1.0, block[0]);
  EXPECT_EQ(2.0, block[1]);
  int32_t list[8] = {};
  ASSERT_EQ(S_OK, session.QueryListLong("LIST?", list, 8, &actual, ",", -2));
  EXPECT_EQ(3, actual);
  EXPECT_EQ(3, list[2]);
  EXPECT_EQ(S_OK, session.Close());
}

// The raw reads return the same bytes whether the VISA layer hands them over
// in a SAFEARRAY, a BSTR or the caller's own storage: across its read pieces
// and growth steps, up to the termination character or the count.
TEST_F(SessionOverTcp, RawReadsInEveryFormReturnTheSameBytes) {
  std::string payload(200000, '\0');
  // The payload holds no line feed, so only the last byte of the reply can end a read. A lost or
  // repeated piece shifts the letters or changes the size.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('A' + i % 26);
  const std::string reply = payload + "\n";
  LoopbackServer server([&reply](Connection& c) {
    for (std::string line = c.ReadLine(); !line.empty(); line = c.ReadLine())
      if (line == "BIG?\n") c.Send(reply);
  });
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(S_OK, session.Open(Resource(server.port()), &poller, &call.reporter, &formatter)) << Description();
  ASSERT_EQ(S_OK, session.SetTimeout(5000));
  // The reads below ask for 300000 bytes but the reply has 200001, so it is the line feed that
  // ends them, not the count.
  ASSERT_EQ(S_OK, session.SetTerminationCharacterEnabled(true));
  auto ask = [&] { ASSERT_EQ(S_OK, session.LowLevelWriteStringNoPoll("BIG?\n", nullptr, kKeepTimeout)); };

  ask();
  CComSafeArrayPtr array;
  ASSERT_EQ(S_OK, session.LowLevelReadSafeArrayNoPoll(&array, 300000, kKeepTimeout));
  // The termination character is delivered too, hence 200001 elements and not 200000.
  ASSERT_EQ(reply.size(), SafeArrayElementCount(array));
  EXPECT_EQ(0, std::memcmp(array.get()->pvData, reply.data(), reply.size()));

  ask();
  CComBSTR text;
  ASSERT_EQ(S_OK, session.LowLevelReadStringBstrNoPoll(&text, 300000, kKeepTimeout));
  EXPECT_EQ(reply, text.ToNarrow());

  ask();
  std::vector<BYTE> bytes(300000, 0);
  int actual = 0;
  ASSERT_EQ(S_OK, session.LowLevelReadNoPoll(bytes.data(), 300000, &actual, kKeepTimeout));
  ASSERT_EQ(static_cast<int>(reply.size()), actual);
  EXPECT_EQ(0, std::memcmp(bytes.data(), reply.data(), reply.size()));

  // A count short of the reply: that many bytes, and the rest still to read.
  ask();
  CComSafeArrayPtr head;
  ASSERT_EQ(S_IO_MORE_DATA, session.LowLevelReadSafeArrayNoPoll(&head, 150000, kKeepTimeout));
  ASSERT_EQ(150000u, SafeArrayElementCount(head));
  EXPECT_EQ(0, std::memcmp(head.get()->pvData, reply.data(), 150000));
  // No new request here: this takes the remaining 50001 bytes. They start with 'G' (150000 % 26 is
  // 6), while the buffer still starts with 'A' from the read before, so stale contents cannot pass
  // the comparison.
  ASSERT_EQ(S_OK, session.LowLevelReadNoPoll(bytes.data(), 300000, &actual, kKeepTimeout));
  ASSERT_EQ(static_cast<int>(reply.size()) - 150000, actual);
  EXPECT_EQ(0, std::memcmp(bytes.data(), reply.data() + 150000, reply.size() - 150000));
}

TEST_F(SessionOverTcp, ALateReplyIsNotTakenAsTheNextAnswer) {
  std::promise<void> sendLate;
  std::promise<void> lateSent;
  LoopbackServer server([&](Connection& c) {
    if (c.ReadLine() != "SLOW?\n") return;
    // Holds the reply back until the client's query has timed out, so the 100 ms timeout cannot
    // race with it.
    sendLate.get_future().wait();
    c.Send("111\n");
    lateSent.set_value();
    if (c.ReadLine() == "FAST?\n") c.Send("222\n");
    c.ReadLine();
  });
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(S_OK, session.Open(Resource(server.port()), &poller, &call.reporter, &formatter));
  double value = 0;
  EXPECT_EQ(MakeHr(0x80040015u), session.QueryNumberDouble("SLOW?", &value, true, 100));
  sendLate.set_value();
  // Without this wait FAST? could go out before "111" was sent, and the test would not cover a
  // reply that is already late.
  lateSent.get_future().wait();
  ASSERT_EQ(S_OK, session.QueryNumberDouble("FAST?", &value, true, 5000));
  EXPECT_EQ(222.0, value);
}

// A late reply whose string holds a line feed, its first line arrived by the
// next query: dropping what has arrived is no read of a reply to its end, so
// the rest stays owed and is waited for, not taken as the next answer (the
// rest comes a moment later, on its own).
TEST_F(SessionOverTcp, ALateReplyCutAtALineFeedInItsStringStaysOwedToItsEnd) {
  std::promise<void> sendLate;
  std::promise<void> lateSent;
  LoopbackServer server([&](Connection& c) {
    if (c.ReadLine() != "SLOW?\n") return;
    sendLate.get_future().wait();
    // The quote is still open at this line feed, so the whole reply is "a, line feed, b" and a
    // final line feed.
    c.Send("\"a\n");
    lateSent.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Send("b\"\n");
    // FAST? is read only after the rest has been sent, so "222" always follows the old reply on
    // the wire.
    if (c.ReadLine() == "FAST?\n") c.Send("222\n");
    c.ReadLine();
  });
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(S_OK, session.Open(Resource(server.port()), &poller, &call.reporter, &formatter));
  std::string text;
  EXPECT_EQ(MakeHr(0x80040015u), session.QueryString("SLOW?", &text, 100));
  sendLate.set_value();
  lateSent.get_future().wait();
  ASSERT_EQ(S_OK, session.QueryString("FAST?", &text, 5000)) << Description();
  EXPECT_EQ("222", text);
}

TEST_F(SessionOverTcp, ALostConnectionIsReportedNotHung) {
  LoopbackServer server([](Connection& c) {
    c.ReadLine();
    c.Close();
  });
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(S_OK, session.Open(Resource(server.port()), &poller, &call.reporter, &formatter));
  std::string idn;
  // A closed connection has its own code, distinct from the 0x80040015 of a timeout.
  EXPECT_EQ(MakeHr(0x800400A6u), session.QueryString("*IDN?", &idn, 5000));
  EXPECT_EQ("Connection to 127.0.0.1:" + std::to_string(server.port()) +
                " lost: the instrument closed the connection",
            Description());
}

// A message that only partly left makes the session unusable until it is
// opened again: no later call sends anything, each says what happened.
TEST_F(SessionOverTcp, AWriteThatFailsMidMessageBreaksTheSessionUntilItIsOpenedAgain) {
  std::promise<void> release;
  // A shared_future can be copied into the handler; a plain future can only be moved.
  std::shared_future<void> released = release.get_future().share();
  LoopbackServer server([released](Connection&) { released.wait(); },  // never reads
                        [](Connection& c) {
                          if (c.ReadLine() == "*IDN?\n") c.Send("ORVANE,TQV-A1,1,1.0\n");
                          c.ReadLine();
                        },
                        false);
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(S_OK, session.Open(Resource(server.port()), &poller, &call.reporter, &formatter));
  // 64 MiB is meant to exceed what the socket buffers take while the peer reads nothing, so the
  // send stalls partway and the 200 ms run out.
  EXPECT_EQ(MakeHr(0x800400A6u), session.WriteString(std::string(64u << 20, 'x'), true, 200));
  const std::string lost = "Connection to 127.0.0.1:" + std::to_string(server.port()) + " lost: a send failed after ";
  // rfind with position 0 can match only at the start, making this a prefix test. The byte count
  // that follows varies with the buffers, so it is not compared.
  EXPECT_EQ(0u, Description().rfind(lost, 0)) << Description();
  std::string idn;
  EXPECT_EQ(MakeHr(0x800400A6u), session.QueryString("*IDN?", &idn, 200));
  EXPECT_EQ(0u, Description().rfind(lost, 0)) << Description();
  EXPECT_TRUE(Description().ends_with(". Close the session and open it again.")) << Description();
  release.set_value();
  // The same session object is opened again without a Close in between, and the second handler
  // answers.
  ASSERT_EQ(S_OK, session.Open(Resource(server.port()), &poller, &call.reporter, &formatter));
  ASSERT_EQ(S_OK, session.QueryString("*IDN?", &idn, 5000)) << Description();
  EXPECT_EQ("ORVANE,TQV-A1,1,1.0", idn);
}

TEST_F(SessionOverTcp, ARefusedConnectionFailsOpen) {
  uint16_t port = 0;
  {
    LoopbackServer probe([](Connection&) {});
    port = probe.port();
    std::shared_ptr<ortolm::visa::ITransport> t;
    std::string e;
    // The result is ignored: this connection only lets the probe's accept return. When the scope
    // ends the port has no listener, so the Open below is refused.
    ortolm::visa::CTcpTransport::Connect("127.0.0.1", port, 1000, t, e);
  }
  // Makes sure the description checked below comes from this Open.
  ClearErrorInfo();
  EXPECT_EQ(MakeHr(0x80044214u), session.Open(Resource(port), &poller, &call.reporter, &formatter));
  // The transport's own message sits in the middle, between the I/O error prefix and the session's
  // closing line.
  EXPECT_EQ("OrvaneTolm: I/O error: Cannot connect to 127.0.0.1:" + std::to_string(port) +
                ": Connection refused.\r\nFailed to open VISA resource.",
            Description());
  EXPECT_FALSE(session.IsOpen());
}

}  // namespace
