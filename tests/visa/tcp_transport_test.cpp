// The SOCKET transport over real loopback TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "LoopbackServer.h"
#include "platform/visa/TcpTransport.h"

using namespace ortolm::visa;
using visatest::Connection;
using visatest::LoopbackServer;

namespace {

constexpr int32_t kTimeout = 5000;  // generous: a reply that is sent arrives long before

struct Client {
  std::shared_ptr<ITransport> transport;
  std::string error;

  ViStatus Connect(uint16_t port, const char* host = "127.0.0.1") {
    return CTcpTransport::Connect(host, port, kTimeout, transport, error);
  }
  ViStatus Send(const std::string& text) {
    uint32_t written = 0;
    return transport->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), true,
                            kTimeout, written, error);
  }
  // One read; the bytes read go to `text`.
  ViStatus Receive(std::string& text, uint32_t count = 1000, bool term = true, int32_t timeout = kTimeout) {
    std::string buffer(count, '\0');
    uint32_t got = 0;
    const ViStatus st =
        transport->Read(reinterpret_cast<uint8_t*>(buffer.data()), count, term, '\n', timeout, got, error);
    text.assign(buffer.data(), got);
    return st;
  }
};

TEST(TcpTransport, AReplySentByteByByteEndsAtTheTerminationCharacter) {
  LoopbackServer server([](Connection& c) {
    if (c.ReadLine() != "MEAS?\n") return;
    for (char ch : std::string("12.5\n")) c.Send(std::string(1, ch));
    c.ReadLine();
  });
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port())) << client.error;
  ASSERT_EQ(VI_SUCCESS, client.Send("MEAS?\n"));
  std::string reply;
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply));
  EXPECT_EQ("12.5\n", reply);
  client.transport->Close();
}

TEST(TcpTransport, TheSurplusAfterTheTerminationCharacterIsKept) {
  LoopbackServer server([](Connection& c) {
    c.ReadLine();
    c.Send("A\nBCDEFG\n");
    c.ReadLine();
  });
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  ASSERT_EQ(VI_SUCCESS, client.Send("Q?\n"));
  std::string reply;
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply));
  EXPECT_EQ("A\n", reply);
  EXPECT_EQ(VI_SUCCESS_MAX_CNT, client.Receive(reply, 3));
  EXPECT_EQ("BCD", reply);
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply, 4));  // the count and the terminator together
  EXPECT_EQ("EFG\n", reply);
}

TEST(TcpTransport, AReadWithoutAReplyTimesOut) {
  LoopbackServer server([](Connection& c) {
    c.ReadLine();             // "PING\n" comes after the timeout
    c.Send("PONG\n");
    c.ReadLine();
  });
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  std::string reply;
  EXPECT_EQ(VI_ERROR_TMO, client.Receive(reply, 100, true, 50));
  EXPECT_EQ("Timeout expired before operation completed", client.error);
  EXPECT_EQ(VI_ERROR_TMO, client.Receive(reply, 100, true, 0));
  ASSERT_EQ(VI_SUCCESS, client.Send("PING\n"));
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply));
  EXPECT_EQ("PONG\n", reply);
}

// Each read waits for its own timeout: not the longer one of the read before,
// and not anew for each piece of a reply that comes in bits.
TEST(TcpTransport, EachReadWaitsForItsOwnTimeoutOnly) {
  std::promise<void> done;
  LoopbackServer server([&](Connection& c) {
    c.ReadLine();
    c.Send("A\n");
    c.ReadLine();
    c.Send("B");  // and the rest never
    done.get_future().wait_for(std::chrono::seconds(20));
  });
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  std::string reply;
  ASSERT_EQ(VI_SUCCESS, client.Send("Q?\n"));
  ASSERT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply, 100, true, 20000));
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  EXPECT_EQ(VI_ERROR_TMO, client.Receive(reply, 100, true, 100));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));  // not the 20 s of the read before
  ASSERT_EQ(VI_SUCCESS, client.Send("R?\n"));
  start = Clock::now();
  EXPECT_EQ(VI_ERROR_TMO, client.Receive(reply, 100, true, 300));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  done.set_value();
}

TEST(TcpTransport, APeerClosingMidReplyIsAConnectionLoss) {
  LoopbackServer server([](Connection& c) {
    c.ReadLine();
    c.Send("12");
    c.Close();
  });
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  ASSERT_EQ(VI_SUCCESS, client.Send("MEAS?\n"));
  std::string reply;
  EXPECT_EQ(VI_ERROR_CONN_LOST, client.Receive(reply));
  EXPECT_EQ("Connection to 127.0.0.1:" + std::to_string(server.port()) +
                " lost: the instrument closed the connection",
            client.error);
  // Later writes fail the same way; no SIGPIPE ends the process.
  EXPECT_EQ(VI_ERROR_CONN_LOST, client.Send("MEAS?\n"));
  EXPECT_EQ(VI_ERROR_CONN_LOST, client.Receive(reply));
}

TEST(TcpTransport, DeviceClearDrainsPendingInput) {
  LoopbackServer server([](Connection& c) {
    c.ReadLine();
    c.Send("junk one\njunk two\n");
    if (c.ReadLine() == "NEXT?\n") c.Send("ok\n");
    c.ReadLine();
  });
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  ASSERT_EQ(VI_SUCCESS, client.Send("GO\n"));
  std::string reply;
  ASSERT_EQ(VI_SUCCESS_MAX_CNT, client.Receive(reply, 1));  // the junk has arrived
  EXPECT_EQ(VI_SUCCESS, client.transport->Clear(kTimeout, client.error));
  ASSERT_EQ(VI_SUCCESS, client.Send("NEXT?\n"));
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply));
  EXPECT_EQ("ok\n", reply);
}

// The rest of a reply the reader gave up on arrives while the next message is
// about to go out (it is sent once the read has given up): it is awaited and
// dropped, and the next read gets the answer to the next message.
TEST(TcpTransport, TheRestOfAReplyGivenUpOnIsDroppedBeforeTheNextMessage) {
  std::promise<void> gaveUp;
  LoopbackServer server([given = gaveUp.get_future().share()](Connection& c) {
    if (c.ReadLine() != "SLOW?\n") return;
    c.Send("12");
    if (given.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return;
    c.Send("34\n");
    if (c.ReadLine() == "FAST?\n") c.Send("ok\n");
    c.ReadLine();
  });
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  ASSERT_EQ(VI_SUCCESS, client.Send("SLOW?\n"));
  std::string reply;
  EXPECT_EQ(VI_ERROR_TMO, client.Receive(reply, 100, true, 50));
  gaveUp.set_value();
  ASSERT_EQ(VI_SUCCESS, client.Send("FAST?\n")) << client.error;
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply));
  EXPECT_EQ("ok\n", reply);
}

// A reply that never comes (the instrument dropped it, or will send it much
// later): after waiting the write's timeout for it, the transport opens the
// connection again, so that nothing of the old exchange can arrive.
TEST(TcpTransport, AnOwedReplyThatDoesNotComeOpensTheConnectionAgain) {
  LoopbackServer server(
      [](Connection& c) {
        while (!c.ReadLine().empty()) {
        }  // never answers; ends when the client closes this connection
      },
      [](Connection& c) {
        if (c.ReadLine() == "NEXT?\n") c.Send("fresh\n");
        c.ReadLine();
      },
      false);
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  ASSERT_EQ(VI_SUCCESS, client.Send("LOST?\n"));
  std::string reply;
  EXPECT_EQ(VI_ERROR_TMO, client.Receive(reply, 100, true, 50));
  uint32_t written = 0;
  const std::string next = "NEXT?\n";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(VI_SUCCESS, client.transport->Write(reinterpret_cast<const uint8_t*>(next.data()),
                                                static_cast<uint32_t>(next.size()), true, 300, written, client.error))
      << client.error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply));
  EXPECT_EQ("fresh\n", reply);
}

// A binary read (no termination character) that gives up delivers nothing:
// what arrived stays buffered for the next read, and the count decides.
TEST(TcpTransport, ABinaryReadThatTimesOutKeepsWhatArrived) {
  LoopbackServer server([](Connection& c) {
    if (c.ReadLine() != "DATA?\n") return;
    c.Send("ABC");
    c.ReadLine();  // until the client closes
  });
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  ASSERT_EQ(VI_SUCCESS, client.Send("DATA?\n"));
  std::string reply;
  EXPECT_EQ(VI_ERROR_TMO, client.Receive(reply, 10, false, 100));
  EXPECT_EQ("", reply);
  EXPECT_EQ(VI_SUCCESS_MAX_CNT, client.Receive(reply, 2, false, 100));
  EXPECT_EQ("AB", reply);
  EXPECT_EQ(VI_SUCCESS_MAX_CNT, client.Receive(reply, 1, false, 100));
  EXPECT_EQ("C", reply);
}

// A definite block read whole without the termination character, line feeds
// inside and the final one included: nothing of it is owed, and the next
// message goes out on the same connection at once (not after a timeout on a
// new one).
TEST(TcpTransport, ABinaryReadToTheFinalLineFeedOwesNothing) {
  LoopbackServer server(
      [](Connection& c) {
        if (c.ReadLine() != "BLOCK?\n") return;
        c.Send("#15a\nb\nc\n");
        if (c.ReadLine() == "NEXT?\n") c.Send("same\n");
        c.ReadLine();
      },
      [](Connection& c) {
        if (c.ReadLine() == "NEXT?\n") c.Send("reopened\n");
        c.ReadLine();
      },
      false);
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  ASSERT_EQ(VI_SUCCESS, client.Send("BLOCK?\n"));
  std::string reply;
  EXPECT_EQ(VI_SUCCESS_MAX_CNT, client.Receive(reply, 4, false));
  EXPECT_EQ("#15a", reply);
  EXPECT_EQ(VI_SUCCESS_MAX_CNT, client.Receive(reply, 2, false));  // a line feed inside the block ends nothing
  EXPECT_EQ("\nb", reply);
  EXPECT_EQ(VI_SUCCESS_MAX_CNT, client.Receive(reply, 3, false));
  EXPECT_EQ("\nc\n", reply);
  ASSERT_EQ(VI_SUCCESS, client.Send("NEXT?\n")) << client.error;
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply));
  EXPECT_EQ("same\n", reply);
}

// A command is not answered: a read after it that gives up leaves nothing
// owed, and the next message goes out on the same connection at once.
TEST(TcpTransport, AReadGivenUpAfterACommandOwesNothing) {
  LoopbackServer server(
      [](Connection& c) {
        if (c.ReadLine() != "VOLT 5\n") return;
        if (c.ReadLine() == "VOLT?\n") c.Send("same\n");
        c.ReadLine();
      },
      [](Connection& c) {
        if (c.ReadLine() == "VOLT?\n") c.Send("reopened\n");
        c.ReadLine();
      },
      false);
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  ASSERT_EQ(VI_SUCCESS, client.Send("VOLT 5\n"));
  std::string reply;
  EXPECT_EQ(VI_ERROR_TMO, client.Receive(reply, 100, true, 50));
  ASSERT_EQ(VI_SUCCESS, client.Send("VOLT?\n")) << client.error;
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply));
  EXPECT_EQ("same\n", reply);
}

// The answer to a query nobody read, there before the next message goes out,
// is dropped: the next read gets the answer to the next question. A query
// sent in parts counts as one.
TEST(TcpTransport, AnAnswerNeverReadIsDroppedBeforeTheNextMessage) {
  std::promise<void> answered;
  auto answeredFuture = answered.get_future();
  LoopbackServer server([&answered](Connection& c) {
    if (c.ReadLine() != "*IDN?\n") return;
    c.Send("ORVANE,TQV-A1\n");
    answered.set_value();
    if (c.ReadLine() == "MEAS?\n") c.Send("1.5\n");
    c.ReadLine();
  });
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  uint32_t written = 0;
  const std::string first = "*IDN", second = "?\n";
  ASSERT_EQ(VI_SUCCESS, client.transport->Write(reinterpret_cast<const uint8_t*>(first.data()),
                                                static_cast<uint32_t>(first.size()), false, kTimeout, written,
                                                client.error));
  ASSERT_EQ(VI_SUCCESS, client.transport->Write(reinterpret_cast<const uint8_t*>(second.data()),
                                                static_cast<uint32_t>(second.size()), true, kTimeout, written,
                                                client.error));
  ASSERT_EQ(std::future_status::ready, answeredFuture.wait_for(std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the answer crosses loopback
  ASSERT_EQ(VI_SUCCESS, client.Send("MEAS?\n")) << client.error;
  std::string reply;
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply));
  EXPECT_EQ("1.5\n", reply);
}

// A send that fails after part of a message left: the instrument would take
// the next bytes as the rest of it, so nothing more goes out.
TEST(TcpTransport, ASendThatFailsMidMessageBreaksTheConnection) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  LoopbackServer server([released](Connection&) { released.wait(); });  // never reads
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  const std::string huge(64u << 20, 'x');
  uint32_t written = 0;
  EXPECT_EQ(VI_ERROR_CONN_LOST, client.transport->Write(reinterpret_cast<const uint8_t*>(huge.data()),
                                                        static_cast<uint32_t>(huge.size()), true, 200, written,
                                                        client.error));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, huge.size());
  const std::string peer = "Connection to 127.0.0.1:" + std::to_string(server.port()) + " lost: ";
  EXPECT_EQ(peer + "a send failed after " + std::to_string(written) + " of " + std::to_string(huge.size()) +
                " bytes had left: Timeout expired before operation completed",
            client.error);
  EXPECT_EQ(VI_ERROR_CONN_LOST, client.Send("VOLT 5\n"));
  EXPECT_EQ(peer + "a send failed after " + std::to_string(written) + " of " + std::to_string(huge.size()) +
                " bytes had left: Timeout expired before operation completed. Close the session and open it again.",
            client.error);
  std::string reply;
  EXPECT_EQ(VI_ERROR_CONN_LOST, client.Receive(reply));
  release.set_value();
}

TEST(TcpTransport, StatusByteIsAskedWithStb) {
  LoopbackServer server([](Connection& c) {
    if (c.ReadLine() == "*STB?\n") c.Send("+16\n");
    if (c.ReadLine() == "*STB?\n") c.Send("nonsense\n");
    c.ReadLine();
  });
  ASSERT_TRUE(server.ok());
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port()));
  uint16_t stb = 0;
  EXPECT_EQ(VI_SUCCESS, client.transport->ReadStatusByte(kTimeout, stb, client.error));
  EXPECT_EQ(16, stb);
  EXPECT_EQ(VI_ERROR_IO, client.transport->ReadStatusByte(kTimeout, stb, client.error));
  EXPECT_EQ("Invalid status byte reply 'nonsense'", client.error);
}

TEST(TcpTransport, ARefusedConnectionNamesThePeer) {
  uint16_t port = 0;
  {
    LoopbackServer probe([](Connection&) {});
    ASSERT_TRUE(probe.ok());
    port = probe.port();
    Client unblock;  // let the probe's accept return
    unblock.Connect(port);
  }
  Client client;
  EXPECT_EQ(VI_ERROR_RSRC_NFOUND, client.Connect(port));
  EXPECT_EQ("Cannot connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused", client.error);
}

TEST(TcpTransport, Ipv6Loopback) {
  LoopbackServer server(
      [](Connection& c) {
        if (c.ReadLine() == "*IDN?\n") c.Send("V6\n");
        c.ReadLine();
      },
      true);
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  Client client;
  ASSERT_EQ(VI_SUCCESS, client.Connect(server.port(), "::1")) << client.error;
  ASSERT_EQ(VI_SUCCESS, client.Send("*IDN?\n"));
  std::string reply;
  EXPECT_EQ(VI_SUCCESS_TERM_CHAR, client.Receive(reply));
  EXPECT_EQ("V6\n", reply);
}

}  // namespace
