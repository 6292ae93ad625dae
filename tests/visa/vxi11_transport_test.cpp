// The TCPIP INSTR transport (VXI-11) against the emulator's VXI-11 front end
// in this process: END and the termination character, device clear, the
// status byte, lock contention between two sessions, a server that goes away
// in the middle of a call, and what Open says when there is no server, the
// link is refused or a reply does not parse.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "LoopbackServer.h"
#include "platform/visa/VisaObjects.h"
#include "platform/visa/Vxi11Transport.h"
#include "tools/emulator/Instrument.h"
#include "tools/emulator/Vxi11Server.h"
#include "tests/support/ClosedPort.h"

using namespace ortolm::visa;
using ortolm::emulator::Instrument;
using ortolm::emulator::Vxi11Server;

namespace {

constexpr int32_t kTimeout = 5000;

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
    return DefaultTransportFactory(r, kTimeout, out, error);
  }
  ViStatus Send(const std::string& text, bool end = true) {
    uint32_t written = 0;
    return transport->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), end,
                            kTimeout, written, error);
  }
  ViStatus Receive(std::string& text, uint32_t count = 1000, bool term = false, char termChar = '\n',
                   int32_t timeout = kTimeout) {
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
                             kTimeout, written, error),
            VI_SUCCESS)
      << error;
  EXPECT_EQ(written, list.size());
  EXPECT_EQ(Truth(":VOLT?"), "4\n");
}

TEST_F(Vxi11, TheStatusByteAndDeviceClear) {
  uint16_t stb = 0xFF;
  ASSERT_EQ(transport->ReadStatusByte(kTimeout, stb, error), VI_SUCCESS) << error;
  EXPECT_EQ(stb & 0x10, 0);
  ASSERT_EQ(Send("*IDN?\n"), VI_SUCCESS) << error;
  ASSERT_EQ(transport->ReadStatusByte(kTimeout, stb, error), VI_SUCCESS) << error;
  EXPECT_EQ(stb & 0x10, 0x10);  // a message is available
  // Device clear drops it: the next read has nothing to give.
  ASSERT_EQ(transport->Clear(kTimeout, error), VI_SUCCESS) << error;
  ASSERT_EQ(transport->ReadStatusByte(kTimeout, stb, error), VI_SUCCESS) << error;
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
  EXPECT_EQ(b->LockRsrc(EXCLUSIVE_LOCK, kTimeout, nullptr, &key), S_OK) << Description();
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
  ASSERT_EQ(other->Write(reinterpret_cast<const uint8_t*>(":VOLT 7\n"), 8, true, kTimeout, written, error),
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
           ": Connection refused"},
      {"ORTOLM_VXI11_PORTMAPPER_PORT", closed, "TCPIP0::127.0.0.1::inst0::INSTR",
       HResultFromViStatus(VI_ERROR_RSRC_NFOUND),
       "No VXI-11 server on 127.0.0.1 (portmapper: Cannot connect to 127.0.0.1:" + std::to_string(closed) +
           ": Connection refused)"},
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
