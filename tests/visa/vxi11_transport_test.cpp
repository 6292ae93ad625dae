// The TCPIP INSTR transport (VXI-11) against the emulator's VXI-11 front end
// in this process: END and the termination character, device clear, the
// status byte, lock contention between two sessions, a server that goes away
// in the middle of a call, and what Open says when there is no server, the
// link is refused or a reply does not parse. A relay of the test's own in
// front of the emulator spoils one reply (another transaction id, a record
// that does not decode, 200 MB announced for a small read, a reply later than
// the call waits, one never passed on), counts the reads, for replies owed by
// the message structure, and stops passing calls on, as an instrument that
// stalls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "LoopbackServer.h"
#include "platform/visa/VisaObjects.h"
#include "platform/visa/Vxi11Transport.h"
#include "tools/emulator/Instrument.h"
#include "tools/emulator/TcpListener.h"
#include "tools/emulator/Vxi11Server.h"
#include "tests/support/ClosedPort.h"

using namespace ortolm::visa;
using ortolm::emulator::Instrument;
using ortolm::emulator::TcpListener;
using ortolm::emulator::Vxi11Server;

namespace {

constexpr int32_t kVxi11Timeout = 5000;

// How a text that found no VXI-11 server ends: the way to name a raw socket,
// since a TCPIP resource without ::SOCKET is taken as VXI-11.
const std::string kRawSocketHint =
    ". A TCPIP resource without ::SOCKET is taken as VXI-11; for a raw socket add ::SOCKET "
    "(TCPIP0::host::port::SOCKET)";

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

HRESULT OpenSession(const std::string& resource, IMessage** out) {
  CVisaResourceManager* manager = nullptr;
  if (HRESULT hr = NewComObject<CVisaResourceManager>(nullptr, &manager); FAILED(hr)) return hr;
  IVisaSession* session = nullptr;
  const HRESULT hr = manager->Open(CComBSTR(resource), NO_LOCK, 2000, CComBSTR(""), &session);
  manager->Release();
  *out = static_cast<IMessage*>(session);
  return hr;
}

std::string Description() {
  auto r = PeekErrorRecord();
  return r ? WideToNarrow(r->description) : std::string();
}

class Vxi11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(server.Start());
    // The driver finds the core channel through the emulator's portmapper answer.
    portmapper = std::make_unique<ScopedEnv>("ORTOLM_VXI11_PORTMAPPER_PORT", std::to_string(server.Port()));
    ASSERT_EQ(Connect(transport), VI_SUCCESS) << error;
  }
  ViStatus Connect(std::shared_ptr<ITransport>& out, const std::string& resource = "TCPIP0::127.0.0.1::inst0::INSTR") {
    ResourceDescriptor r;
    if (ViStatus st = ParseResourceString(resource, r, error); st != VI_SUCCESS) return st;
    return DefaultTransportFactory(r, kVxi11Timeout, out, error);
  }
  ViStatus Send(const std::string& text, bool end = true) {
    uint32_t written = 0;
    return transport->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), end,
                            kVxi11Timeout, written, error);
  }
  ViStatus Receive(std::string& text, uint32_t count = 1000, bool term = false, char termChar = '\n',
                   int32_t timeout = kVxi11Timeout) {
    std::string buffer(count, '\0');
    uint32_t got = 0;
    const ViStatus st = transport->Read(reinterpret_cast<uint8_t*>(buffer.data()), count, term,
                                        static_cast<uint8_t>(termChar), timeout, got, error);
    text.assign(buffer.data(), got);
    return st;
  }
  // What the instrument answers on a session of its own.
  std::string Truth(const std::string& query) {
    ortolm::emulator::Session s;
    instrument.Write(s, query);
    return instrument.Read(s);
  }

  Instrument instrument;
  Vxi11Server server{instrument, "127.0.0.1", 0};
  std::unique_ptr<ScopedEnv> portmapper;
  std::shared_ptr<ITransport> transport;
  std::string error;
};

TEST_F(Vxi11, EndEndsAReplyAndTheTerminationCharacterOnlyWhenAsked) {
  const std::string idn = "ORVANE,TQV-A1,EMU00001,1.00\n";
  std::string text;
  ASSERT_EQ(Send("*IDN?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(Receive(text), VI_SUCCESS) << error;  // END with the last byte
  EXPECT_EQ(text, idn);

  ASSERT_EQ(Send("*IDN?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(Receive(text, 1000, true, ','), VI_SUCCESS_TERM_CHAR) << error;
  EXPECT_EQ(text, "ORVANE,");
  EXPECT_EQ(Receive(text, 5), VI_SUCCESS_MAX_CNT) << error;
  EXPECT_EQ(text, "TQV-A");
  EXPECT_EQ(Receive(text, 1000, false, ','), VI_SUCCESS) << error;  // ',' ignored when termination is off
  EXPECT_EQ(text, "1,EMU00001,1.00\n");
}

// A reply owed to a message of the driver's own is never a direct read's:
// the direct read drops it (whole, or the rest the driver left) and, with no
// reply of its own owed, times out. The driver's own reads take it, and a
// direct query afterwards gets its own answer.
TEST_F(Vxi11, ADirectReadNeverTakesAReplyOwedToTheDriversOwnMessage) {
  constexpr int32_t kShort = 200;
  auto driverSend = [&](const std::string& text) {
    uint32_t written = 0;
    return transport->WriteDriverMessage(reinterpret_cast<const uint8_t*>(text.data()),
                                         static_cast<uint32_t>(text.size()), true, kVxi11Timeout, written, error);
  };
  using ReadFn = ViStatus (ITransport::*)(uint8_t*, uint32_t, bool, uint8_t, int32_t, uint32_t&, std::string&);
  auto read = [&](ReadFn fn, uint32_t count, int32_t timeout, std::string& text) {
    std::string buffer(count, '\0');
    uint32_t got = 0;
    const ViStatus st =
        (transport.get()->*fn)(reinterpret_cast<uint8_t*>(buffer.data()), count, false, '\n', timeout, got, error);
    text.assign(buffer.data(), got);
    return st;
  };
  ASSERT_EQ(Send(":VOLT 2.5\n"), VI_SUCCESS) << error;
  std::string text;
  // The whole reply left unread by the driver, then the rest of one it read in part.
  for (const uint32_t driverRead : {0u, 2u}) {
    SCOPED_TRACE(driverRead);
    ASSERT_EQ(driverSend(":VOLT?\n"), VI_SUCCESS) << error;
    if (driverRead > 0) {
      EXPECT_EQ(read(&ITransport::ReadDriverReply, driverRead, kShort, text), VI_SUCCESS_MAX_CNT) << error;
      EXPECT_EQ(text, "2.");
    }
    EXPECT_EQ(read(&ITransport::Read, 1000, kShort, text), VI_ERROR_TMO) << text;
    EXPECT_EQ(text, "");
    ASSERT_EQ(Send("*IDN?\n"), VI_SUCCESS) << error;
    EXPECT_EQ(Receive(text), VI_SUCCESS) << error;
    EXPECT_EQ(text, "ORVANE,TQV-A1,EMU00001,1.00\n");
  }
  // The driver reading on in its reply takes the rest.
  ASSERT_EQ(driverSend(":VOLT?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(read(&ITransport::ReadDriverReply, 2, kShort, text), VI_SUCCESS_MAX_CNT) << error;
  EXPECT_EQ(read(&ITransport::ReadDriverRest, 1000, kShort, text), VI_SUCCESS) << error;
  EXPECT_EQ(text, "5\n");
}

TEST_F(Vxi11, AMessageWithoutEndWaitsForItsRest) {
  ASSERT_EQ(Send(":VOLT 2.5"), VI_SUCCESS) << error;
  ASSERT_EQ(Truth(":VOLT?"), "2.5\n");
  ASSERT_EQ(Send(":VOLT ", false), VI_SUCCESS) << error;
  ASSERT_EQ(Send("3", false), VI_SUCCESS) << error;
  EXPECT_EQ(Truth(":VOLT?"), "2.5\n");  // not a message yet
  ASSERT_EQ(Send("\n"), VI_SUCCESS) << error;
  EXPECT_EQ(Truth(":VOLT?"), "3\n");
}

TEST_F(Vxi11, ALongWriteGoesInPiecesTheServerTakes) {
  // Longer than the emulator's maximum receive size: several calls, END with the last.
  std::string list = ":VOLT 1";
  while (list.size() < 40000) list += ";:VOLT 1";
  list += ";:VOLT 4\n";
  uint32_t written = 0;
  ASSERT_EQ(transport->Write(reinterpret_cast<const uint8_t*>(list.data()), static_cast<uint32_t>(list.size()), true,
                             kVxi11Timeout, written, error),
            VI_SUCCESS)
      << error;
  EXPECT_EQ(written, list.size());
  EXPECT_EQ(Truth(":VOLT?"), "4\n");
}

TEST_F(Vxi11, TheStatusByteAndDeviceClear) {
  uint16_t stb = 0xFF;
  ASSERT_EQ(transport->ReadStatusByte(kVxi11Timeout, stb, error), VI_SUCCESS) << error;
  EXPECT_EQ(stb & 0x10, 0);
  ASSERT_EQ(Send("*IDN?\n"), VI_SUCCESS) << error;
  ASSERT_EQ(transport->ReadStatusByte(kVxi11Timeout, stb, error), VI_SUCCESS) << error;
  EXPECT_EQ(stb & 0x10, 0x10);  // a message is available
  // Device clear drops it: the next read has nothing to give.
  ASSERT_EQ(transport->Clear(kVxi11Timeout, error), VI_SUCCESS) << error;
  ASSERT_EQ(transport->ReadStatusByte(kVxi11Timeout, stb, error), VI_SUCCESS) << error;
  EXPECT_EQ(stb & 0x10, 0);
  std::string text;
  EXPECT_EQ(Receive(text, 1000, false, '\n', 100), VI_ERROR_TMO);
  EXPECT_EQ(error, "Timeout expired before operation completed (VXI-11 device_read error 15)");
  EXPECT_EQ(text, "");
  // The link goes on.
  ASSERT_EQ(Send("*IDN?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(Receive(text), VI_SUCCESS) << error;
}

TEST_F(Vxi11, ALockKeepsAnotherSessionOutUntilItIsReleased) {
  IMessage* a = nullptr;
  IMessage* b = nullptr;
  ASSERT_EQ(OpenSession("TCPIP::127.0.0.1::INSTR", &a), S_OK) << Description();
  ASSERT_EQ(OpenSession("TCPIP0::127.0.0.1::inst0::INSTR", &b), S_OK) << Description();
  BSTR key = nullptr;
  ASSERT_EQ(a->LockRsrc(EXCLUSIVE_LOCK, 1000, nullptr, &key), S_OK) << Description();
  SysFreeString(key);
  LONG written = 0;
  EXPECT_EQ(b->WriteString(CComBSTR("*IDN?\n"), &written), HResultFromViStatus(VI_ERROR_RSRC_LOCKED));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b->LockRsrc(EXCLUSIVE_LOCK, 150, nullptr, &key), HResultFromViStatus(VI_ERROR_RSRC_LOCKED));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  EXPECT_EQ(Description(), "The resource is locked by another session; the lock was not released within 150 ms");
  // The holder works as usual.
  EXPECT_EQ(a->WriteString(CComBSTR(":VOLT 1.5\n"), &written), S_OK) << Description();
  // A lock waited for is taken once the holder lets go.
  auto release = std::async(std::launch::async, [a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return a->UnlockRsrc();
  });
  EXPECT_EQ(b->LockRsrc(EXCLUSIVE_LOCK, kVxi11Timeout, nullptr, &key), S_OK) << Description();
  SysFreeString(key);
  EXPECT_EQ(release.get(), S_OK);
  EXPECT_EQ(a->WriteString(CComBSTR(":VOLT 2\n"), &written), HResultFromViStatus(VI_ERROR_RSRC_LOCKED));
  EXPECT_EQ(b->UnlockRsrc(), S_OK);
  EXPECT_EQ(a->WriteString(CComBSTR(":VOLT 2\n"), &written), S_OK) << Description();
  EXPECT_EQ(Truth(":VOLT?"), "2\n");
  a->Close();
  b->Close();
  a->Release();
  b->Release();
}

TEST_F(Vxi11, AServerGoneInTheMiddleOfACallBreaksTheSession) {
  ASSERT_EQ(Send("EMUL:CLOS\n"), VI_SUCCESS) << error;
  // The server takes the next message and goes away without an answer.
  EXPECT_EQ(Send("*IDN?\n"), VI_ERROR_CONN_LOST);
  EXPECT_EQ(error.rfind("Connection to 127.0.0.1:" + std::to_string(server.Port()) + " lost: ", 0), 0u) << error;
  std::string text;
  EXPECT_EQ(Receive(text), VI_ERROR_CONN_LOST);
  EXPECT_NE(error.find("Close the session and open it again."), std::string::npos) << error;
  // A new link works.
  ASSERT_EQ(Connect(transport), VI_SUCCESS) << error;
  ASSERT_EQ(Send("*IDN?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(Receive(text), VI_SUCCESS) << error;
}

TEST_F(Vxi11, AnIpv6HostAndTheCorePortGivenDirectly) {
  Vxi11Server v6(instrument, "::1", 0);
  ASSERT_NO_THROW(v6.Start());
  ScopedEnv direct("ORTOLM_VXI11_PORT", std::to_string(v6.Port()));
  std::shared_ptr<ITransport> other;
  ASSERT_EQ(Connect(other, "TCPIP0::[::1]::inst1::INSTR"), VI_SUCCESS) << error;
  uint32_t written = 0;
  ASSERT_EQ(other->Write(reinterpret_cast<const uint8_t*>(":VOLT 7\n"), 8, true, kVxi11Timeout, written, error),
            VI_SUCCESS);
  EXPECT_EQ(Truth(":VOLT?"), "7\n");
}

TEST_F(Vxi11, OpenFailsClearlyWithoutAServerALinkOrAReadableReply) {
  const uint16_t closed = ortolm::test::ClosedPort();
  // A server that answers the first call with the right transaction id and a body that does not parse.
  visatest::LoopbackServer garbage([](visatest::Connection& c) {
    std::string call;
    if (!Vxi11Server::ReadRecord(c.Fd(), -1, call) || call.size() < 4) return;
    std::string reply = call.substr(0, 4);
    reply += std::string("\0\0\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);  // accepted, success, 2 bytes of result
    Vxi11Server::WriteRecord(c.Fd(), reply);
    Vxi11Server::ReadRecord(c.Fd(), -1, call);  // until the client goes
  });
  ASSERT_TRUE(garbage.ok());
  const std::string p = std::to_string(server.Port());
  struct Case {
    const char* variable;
    uint16_t port;
    std::string resource;
    HRESULT status;
    std::string text;
  };
  const Case cases[] = {
      {"ORTOLM_VXI11_PORTMAPPER_PORT", server.Port(), "TCPIP0::127.0.0.1::gpib0,5::INSTR",
       HResultFromViStatus(VI_ERROR_RSRC_NFOUND),
       "The VXI-11 server on 127.0.0.1:" + p +
           " refused a link to 'gpib0,5': device not accessible (VXI-11 create_link error 3)"},
      {"ORTOLM_VXI11_PORT", closed, "TCPIP0::127.0.0.1::inst0::INSTR", HResultFromViStatus(VI_ERROR_RSRC_NFOUND),
       "No VXI-11 server on 127.0.0.1: Cannot connect to 127.0.0.1:" + std::to_string(closed) +
           ": Connection refused" + kRawSocketHint},
      {"ORTOLM_VXI11_PORTMAPPER_PORT", closed, "TCPIP0::127.0.0.1::inst0::INSTR",
       HResultFromViStatus(VI_ERROR_RSRC_NFOUND),
       "No VXI-11 server on 127.0.0.1 (portmapper: Cannot connect to 127.0.0.1:" + std::to_string(closed) +
           ": Connection refused)" + kRawSocketHint},
      {"ORTOLM_VXI11_PORT", garbage.port(), "TCPIP0::127.0.0.1::inst0::INSTR", HResultFromViStatus(VI_ERROR_IO),
       "Cannot create a link to 'inst0' on 127.0.0.1:" + std::to_string(garbage.port()) +
           ": The reply of the VXI-11 server on 127.0.0.1:" + std::to_string(garbage.port()) + " does not parse: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedEnv setting(c.variable, std::to_string(c.port));
    IMessage* session = reinterpret_cast<IMessage*>(1);
    EXPECT_EQ(OpenSession(c.resource, &session), c.status);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(Description().substr(0, c.text.size()), c.text);
  }
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

constexpr u_int kDeviceRead = 12;  // the core channel's device_read procedure

// What the relay does to the reply of one device_read.
enum class Spoil { kNone, kOtherXid, kUndecodable, kHuge, kLate, kHeld };

// A VXI-11 server of the test's own: every connection is relayed to the
// emulator's front end on a connection of its own, record by record, and the
// reply to the chosen device_read (counted over all connections) is spoiled.
// While `stopped` is set, calls are taken but not passed on (new connections
// are still accepted, as the kernel does for a stopped process).
class Relay {
 public:
  Relay(uint16_t upstream, Spoil spoil, int spoiledRead = 1)
      : upstream_(upstream), spoil_(spoil), spoiledRead_(spoiledRead) {
    listener_.Start();
  }
  ~Relay() { listener_.Stop(); }
  uint16_t Port() const { return listener_.Port(); }

  std::atomic<bool> stopped{false};
  std::atomic<int> reads{0};             // device_read calls seen
  std::atomic<int> connections{0};       // connections accepted
  std::atomic<std::size_t> hugeSent{0};  // bytes of the 200 MB reply the client took before it went

  static constexpr uint32_t kHugeBytes = 200'000'000;
  static constexpr int kLateMs = 600;

 private:
  void Serve(int client, int stopFd) {
    ++connections;
    std::string why;
    int up = -1;
    if (TransportConnect("127.0.0.1", upstream_, 1000, "emulator", up, why) != VI_SUCCESS) return;
    std::string call, reply;
    while (Vxi11Server::ReadRecord(client, stopFd, call) && call.size() >= 24) {
      for (pollfd stop{stopFd, POLLIN, 0}; stopped && ::poll(&stop, 1, 5) == 0;) {
      }
      if (!Vxi11Server::WriteRecord(up, call) || !Vxi11Server::ReadRecord(up, stopFd, reply)) break;
      uint32_t procedure = 0;
      std::memcpy(&procedure, call.data() + 20, 4);  // after xid, type, RPC version, program, version
      const bool spoiled = ntohl(procedure) == kDeviceRead && ++reads == spoiledRead_;
      if (!(spoiled ? Spoiled(client, stopFd, reply) : Vxi11Server::WriteRecord(client, reply))) break;
    }
    ::close(up);
  }
  bool Spoiled(int client, int stopFd, std::string reply) {
    switch (spoil_) {
      case Spoil::kNone: break;
      case Spoil::kOtherXid: reply[3] = static_cast<char>(reply[3] ^ 0x5A); break;
      case Spoil::kUndecodable: reply.resize(26); break;  // the header, and 2 bytes of a 12-byte result
      case Spoil::kLate: {
        pollfd stop{stopFd, POLLIN, 0};
        ::poll(&stop, 1, kLateMs);
        break;
      }
      case Spoil::kHeld: {
        // Passed on to no one: the relay keeps it until it stops.
        pollfd stop{stopFd, POLLIN, 0};
        ::poll(&stop, 1, -1);
        return false;
      }
      case Spoil::kHuge: {
        // A reply record of 200 MB: the header, error 0, END, 200 MB of data.
        std::string head = reply.substr(0, 24);
        for (uint32_t word : {0u, 4u, kHugeBytes}) {
          const uint32_t n = htonl(word);
          head.append(reinterpret_cast<const char*>(&n), 4);
        }
        const uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(head.size() + kHugeBytes));
        head.insert(0, reinterpret_cast<const char*>(&mark), 4);
        std::string chunk(1 << 16, 'x');
        std::size_t sent = 0;
        for (const std::string* part = &head; sent < kHugeBytes; part = &chunk) {
          const ssize_t n = ::send(client, part->data(), part->size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
          hugeSent = sent;
        }
        return false;
      }
    }
    return Vxi11Server::WriteRecord(client, reply);
  }

  uint16_t upstream_;
  Spoil spoil_;
  int spoiledRead_;
  TcpListener listener_{"127.0.0.1", 0, 8, false, [this](int fd, int stopFd) { Serve(fd, stopFd); }};
};

int64_t MaxRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class Vxi11Relay : public Vxi11 {
 protected:
  static constexpr int32_t kShort = 200;  // the session timeout of these cases
  // The timeout of a call that gives a link up for an owed reply and makes it
  // again: what its margin keeps for the new link is time enough for the
  // relay and the emulator to take a connection on a busy machine.
  static constexpr int32_t kLinkAgain = 2000;

  void Through(Spoil spoil, int spoiledRead = 1) {
    relay = std::make_unique<Relay>(server.Port(), spoil, spoiledRead);
    direct.reset();
    direct = std::make_unique<ScopedEnv>("ORTOLM_VXI11_PORT", std::to_string(relay->Port()));
    ASSERT_EQ(Connect(transport), VI_SUCCESS) << error;
  }
  ViStatus SendWithin(const std::string& text, int32_t timeout) {
    uint32_t written = 0;
    return transport->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), true,
                            timeout, written, error);
  }
  ViStatus SendShort(const std::string& text) { return SendWithin(text, kShort); }
  // A query and its reply, each within the timeout.
  std::string Ask(const std::string& query, int32_t timeout = kShort) {
    std::string text;
    EXPECT_EQ(SendWithin(query, timeout), VI_SUCCESS) << query << ": " << error;
    EXPECT_EQ(Receive(text, 1000, false, '\n', timeout), VI_SUCCESS) << query << ": " << error;
    return text;
  }
  static int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  }

  std::unique_ptr<Relay> relay;
  std::unique_ptr<ScopedEnv> direct;
};

// One spoiled reply costs the call it answers, within its timeout and one
// more, and nothing else: memory stays bounded, and the calls after it get
// their own answers at once on a new link.
TEST_F(Vxi11Relay, ASpoiledReplyCostsItsCallAndTheLinkNotTheCallsAfter) {
  struct Row {
    const char* name;
    Spoil spoil;
    ViStatus status;
    const char* text;  // the start of the description
  };
  const Row rows[] = {
      {"another transaction id", Spoil::kOtherXid, VI_ERROR_IO, "The reply of the VXI-11 server on 127.0.0.1:"},
      {"a record that does not decode", Spoil::kUndecodable, VI_ERROR_IO,
       "The reply of the VXI-11 server on 127.0.0.1:"},
      {"200 MB for a 4 KiB read", Spoil::kHuge, VI_ERROR_IO, "The reply of the VXI-11 server on 127.0.0.1:"},
      {"a reply 600 ms late at a 200 ms timeout", Spoil::kLate, VI_ERROR_TMO,
       "Timeout expired before operation completed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Through(row.spoil);
    ASSERT_EQ(SendShort(":VOLT 2.5;:CURR 0.75\n"), VI_SUCCESS) << error;
    ASSERT_EQ(SendShort("*IDN?\n"), VI_SUCCESS) << error;
    const int64_t rssBefore = MaxRssKiB();
    const Clock::time_point start = Clock::now();
    std::string text;
    EXPECT_EQ(Receive(text, 4096, false, '\n', kShort), row.status);
    EXPECT_LT(MsSince(start), 2 * kShort);
    EXPECT_EQ(error.rfind(row.text, 0), 0u) << error;
    EXPECT_EQ(text, "");
    EXPECT_LT(MaxRssKiB() - rssBefore, 32 * 1024);
    EXPECT_LT(relay->hugeSent.load(), std::size_t{32} << 20);
    // The next calls: their own answers, promptly.
    const Clock::time_point next = Clock::now();
    EXPECT_EQ(Ask(":VOLT?\n"), "2.5\n");
    EXPECT_EQ(Ask(":CURR?\n"), "0.75\n");
    EXPECT_EQ(Ask("*IDN?\n"), "ORVANE,TQV-A1,EMU00001,1.00\n");
    EXPECT_LT(MsSince(next), kShort);
    EXPECT_EQ(relay->connections.load(), 2);  // the link was made again once
    transport.reset();
  }
}

// Replies owed by the message structure are read and dropped before the next
// message, so each question gets its own answer; a command owes nothing and
// costs no read.
TEST_F(Vxi11Relay, OwedRepliesAreDroppedBeforeTheNextMessageAndACommandCostsNoRead) {
  Through(Spoil::kNone);
  ASSERT_EQ(SendShort(":VOLT 1.5\n"), VI_SUCCESS) << error;
  ASSERT_EQ(SendShort(":CURR 0.5;:OUTP ON\n"), VI_SUCCESS) << error;
  EXPECT_EQ(relay->reads.load(), 0);
  // A direct query left unread: its reply is read and dropped, and the next
  // question gets its own.
  ASSERT_EQ(SendShort(":CURR?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(Ask(":VOLT?\n"), "1.5\n");
  EXPECT_EQ(relay->reads.load(), 2);
  // A reply read in part: its rest is dropped, not taken as the next answer.
  ASSERT_EQ(SendShort("*IDN?\n"), VI_SUCCESS) << error;
  std::string text;
  EXPECT_EQ(Receive(text, 7, false, '\n', kShort), VI_SUCCESS_MAX_CNT) << error;
  EXPECT_EQ(text, "ORVANE,");
  EXPECT_EQ(Ask(":CURR?\n"), "0.5\n");
  EXPECT_EQ(relay->connections.load(), 1);
  // A '?' in a string or a block asks nothing.
  ASSERT_EQ(SendShort("*IDN?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(Receive(text, 1000, false, '\n', kShort), VI_SUCCESS) << error;
  const int before = relay->reads.load();
  ASSERT_EQ(SendShort("EMUL:IDN \"A?B\"\n"), VI_SUCCESS) << error;
  ASSERT_EQ(SendShort(":VOLT 1.5\n"), VI_SUCCESS) << error;
  EXPECT_EQ(relay->reads.load(), before);
  EXPECT_EQ(relay->connections.load(), 1);
  // A block holding line feeds is one reply: dropped whole.
  ASSERT_EQ(SendShort("EMUL:BLOC? 3000\n"), VI_SUCCESS) << error;
  EXPECT_EQ(Ask(":VOLT?\n"), "1.5\n");
  EXPECT_EQ(relay->connections.load(), 1);
}

// A query the instrument never answers costs the next message one timeout and
// a new link; that message and the ones after it go on. The messages that
// meet such a reply have a timeout long enough that the link is made again
// well within its margin: the point is what the driver spends, not how fast
// a loaded machine takes a connection. Each costs its timeout once, not twice.
TEST_F(Vxi11Relay, AnOwedReplyThatNeverEndsCostsOneTimeoutAndTheLink) {
  Through(Spoil::kNone);
  ASSERT_EQ(SendShort(":VOLT 4\n"), VI_SUCCESS) << error;
  ASSERT_EQ(SendShort(":VOLT:NOSUCH?\n"), VI_SUCCESS) << error;  // an error, no reply
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(SendWithin(":CURR 0.25\n", kLinkAgain), VI_SUCCESS) << error;
  EXPECT_GE(MsSince(start), kLinkAgain - 10);
  EXPECT_LT(MsSince(start), 2 * kLinkAgain);
  EXPECT_EQ(relay->connections.load(), 2);
  EXPECT_EQ(Ask(":CURR?\n"), "0.25\n");
  EXPECT_EQ(Ask(":VOLT?\n"), "4\n");
  // Two queries in one message stream owe two replies. The instrument drops
  // the first when the second message comes (-410, query interrupted), so the
  // second owed reply never ends: one timeout and a new link, then the next
  // question gets its own answer.
  ASSERT_EQ(SendShort(":VOLT?\n*IDN?\n"), VI_SUCCESS) << error;
  const Clock::time_point both = Clock::now();
  EXPECT_EQ(Ask("*OPC?\n", kLinkAgain), "1\n");
  EXPECT_GE(MsSince(both), kLinkAgain - 10);
  EXPECT_LT(MsSince(both), 2 * kLinkAgain);
  EXPECT_EQ(relay->connections.load(), 3);
  // An owed reply that does not come at all, not even as the instrument's
  // timeout (the relay holds it): the call gives the link up at the end of
  // its wait, makes it again, and its message still goes out.
  Relay held(server.Port(), Spoil::kHeld);
  ScopedEnv viaHeld("ORTOLM_VXI11_PORT", std::to_string(held.Port()));
  ASSERT_EQ(Connect(transport), VI_SUCCESS) << error;
  ASSERT_EQ(SendShort("*IDN?\n"), VI_SUCCESS) << error;
  const Clock::time_point again = Clock::now();
  ASSERT_EQ(SendWithin(":VOLT 6\n", kLinkAgain), VI_SUCCESS) << error;
  EXPECT_GE(MsSince(again), kLinkAgain - 10);
  EXPECT_LT(MsSince(again), 2 * kLinkAgain);
  EXPECT_EQ(held.connections.load(), 2);
  EXPECT_EQ(Ask(":VOLT?\n"), "6\n");
}

// An instrument that stops while a reply is owed: the call that meets it gives
// the link up and cannot make it again; it fails within its timeout and the
// RPC's margin, and so does each call while the stop lasts, each trying a new
// link. Once the instrument goes on, the next call makes the link and goes on
// (what the failed calls were to write never went out).
TEST_F(Vxi11Relay, ALinkThatCannotBeMadeAgainCostsTheCallNotTheSession) {
  Through(Spoil::kNone);
  ASSERT_EQ(SendShort(":VOLT 1.5\n"), VI_SUCCESS) << error;
  ASSERT_EQ(SendShort(":VOLT?\n"), VI_SUCCESS) << error;
  relay->stopped = true;
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(SendShort(":VOLT 2\n"), VI_ERROR_TMO);
    EXPECT_LT(MsSince(start), 2 * kShort);
    EXPECT_NE(error.find("could not be made again"), std::string::npos) << error;
    EXPECT_NE(error.find("The next call tries again."), std::string::npos) << error;
    EXPECT_EQ(error.find("Close the session"), std::string::npos) << error;
  }
  relay->stopped = false;
  EXPECT_EQ(Ask(":VOLT?\n"), "1.5\n");
  EXPECT_EQ(relay->connections.load(), 4);  // the first link, two that could not be made, the one made

  // A link given up in the middle of a message begun without END: no new
  // link can finish the message, and the session is lost.
  ASSERT_EQ(SendShort(":VOLT?\n"), VI_SUCCESS) << error;
  uint32_t written = 0;
  ASSERT_EQ(transport->Write(reinterpret_cast<const uint8_t*>(":VOLT 3"), 7, false, kShort, written, error),
            VI_SUCCESS)
      << error;
  relay->stopped = true;
  std::string text;
  EXPECT_EQ(Receive(text, 1000, false, '\n', kShort), VI_ERROR_TMO);
  relay->stopped = false;
  EXPECT_EQ(SendShort("\n"), VI_ERROR_CONN_LOST);
  EXPECT_NE(error.find("cannot be finished on a new link"), std::string::npos) << error;
  EXPECT_NE(error.find("Close the session and open it again."), std::string::npos) << error;
}

// When the connection drops, the call says the connection is lost, and so
// does every call after it.
TEST_F(Vxi11Relay, AConnectionThatDropsIsConnectionLost) {
  Through(Spoil::kOtherXid);
  ASSERT_EQ(SendShort("*IDN?\n"), VI_SUCCESS) << error;
  relay.reset();  // nothing listens any more
  std::string text;
  EXPECT_EQ(Receive(text, 1000, false, '\n', kShort), VI_ERROR_CONN_LOST);
  EXPECT_NE(error.find(" lost"), std::string::npos) << error;
  EXPECT_EQ(SendShort("*IDN?\n"), VI_ERROR_CONN_LOST);
  EXPECT_NE(error.find("Close the session and open it again."), std::string::npos) << error;
}

}  // namespace
