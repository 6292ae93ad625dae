// What README's "Direct I/O" says of the termination character, a binary
// read on a serial line and a serial Clear, measured on the emulator through
// the message session behind IOrvaneTolmSystem::DirectIO:
// - after Initialize the termination character is the line feed everywhere,
//   on over the raw socket and the serial line, off over VXI-11, where a read
//   ends at END and a character ends it only with the switch on too;
// - on a serial line a block holding line feeds is read whole only with the
//   switch off and END-in (VI_ATTR_ASRL_END_IN) none: either alone still
//   stops at the first line feed;
// - a serial Clear takes back nothing that was written: a piece of a message
//   (a direct write without its line feed) still reaches the instrument and
//   is ended before the driver's next query, so it runs as written and the
//   query gets its own answer; a line feed alone after the Clear ends it
//   the same way;
// - a definite block whose last data byte is a line feed or a carriage
//   return, written directly over a raw socket, reaches the instrument as
//   data: its echo, read by its count, is the block whole, and the
//   instrument queued no error.
#include <chrono>
#include <memory>
#include <string>

#include "ortolm/VisaCom.h"
#include "tests/e2e/FaultSupport.h"
#include "tests/e2e/Transports.h"
#include "tests/emulator/EmulatorTestSupport.h"
#include "tests/members/InstrumentTestSupport.h"

using namespace faulttest;

namespace {
namespace termclear {

constexpr HRESULT kEndedAtTermChar = 0x00040005;
constexpr HRESULT kCountReached = 0x00040006;

// The emulator echoes the block back: "#210" and its 10 bytes, then a line feed.
constexpr const char* kEchoBlock = "EMUL:ECHO? #2100123\n56789\n";
const std::string kEchoReply("#2100123\n56789\n");

struct Bytes {
  HRESULT hr = E_FAIL;
  std::string data;
};

class TerminationAndClear : public ::testing::Test {
 protected:
  void Open(const char* transport) {
    m_on = std::make_unique<OnTransport>(ortolm::e2e::TransportNamed(transport));
    ASSERT_TRUE(m_on->m_emulator.Running()) << m_on->m_emulator.Error();
    ASSERT_EQ(m_on->Initialize("Cache=false"), S_OK) << TakeError().description;
    m_system = As<IOrvaneTolmSystem>(m_on->m_driver.object->GetControllingUnknown());
    ASSERT_TRUE(m_system);
    CComPtr<IFormattedIO488> io;
    ASSERT_EQ(m_system->get_DirectIO(&io.p), S_OK);
    ASSERT_EQ(io->get_IO(&m_message.p), S_OK);
    ASSERT_EQ(m_system->put_IOTimeout(kTimeoutMs), S_OK);
  }
  IIviDCPwrOutput& Output() { return *m_on->m_driver.output; }
  void Write(const std::string& text) {
    LONG written = 0;
    ASSERT_EQ(m_message->WriteString(CComBSTR(text.c_str()), &written), S_OK) << TakeError().description;
  }
  Bytes ReadString() {
    Bytes out;
    CComBSTR reply;
    out.hr = m_message->ReadString(1024, &reply.m_str);
    if (reply.m_str) out.data = BstrToNarrow(reply.m_str);
    return out;
  }
  Bytes Read(LONG count) {
    Bytes out;
    CComSafeArrayPtr array;
    out.hr = m_message->Read(count, &array);
    if (SUCCEEDED(out.hr) && array.get()) {
      LONG last = -1;
      SafeArrayGetUBound(array, 1, &last);
      CSafeArrayAccess<unsigned char> bytes(array);
      out.data.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(last + 1));
    }
    return out;
  }
  HRESULT EndIn(uint32_t mode) { return m_message->SetAttribute(VI_ATTR_ASRL_END_IN, CComVariant(mode)); }

  std::unique_ptr<OnTransport> m_on;
  CComPtr<IOrvaneTolmSystem> m_system;
  CComPtr<IMessage> m_message;
};

TEST_F(TerminationAndClear, TheSwitchIsOnOverTheSocketAndTheSerialLineOffOverVxi11) {
  for (const char* transport : {"Socket", "Serial", "Vxi11"}) {
    SCOPED_TRACE(transport);
    Open(transport);
    BYTE character = 0;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(m_message->get_TerminationCharacter(&character), S_OK);
    EXPECT_EQ(m_message->get_TerminationCharacterEnabled(&enabled), S_OK);
    EXPECT_EQ(character, '\n');
    EXPECT_EQ(enabled, std::string(transport) == "Vxi11" ? VARIANT_FALSE : VARIANT_TRUE);
    m_message.Release();
    m_system.Release();
    m_on.reset();
  }
}

TEST_F(TerminationAndClear, OverVxi11ACharacterEndsAReadOnlyWithTheSwitchOn) {
  Open("Vxi11");
  ASSERT_EQ(Output().put_VoltageLevel(1.25), S_OK);
  ASSERT_EQ(Output().put_CurrentLimit(0.5), S_OK);
  ASSERT_EQ(m_message->put_TerminationCharacter(';'), S_OK);
  Write(":VOLT?;:CURR?\n");
  Bytes whole = ReadString();
  EXPECT_EQ(whole.hr, S_OK);  // ended at END
  EXPECT_EQ(whole.data, "1.25;0.5\n");

  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  Write(":VOLT?;:CURR?\n");
  Bytes first = ReadString();
  EXPECT_EQ(first.hr, kEndedAtTermChar);
  EXPECT_EQ(first.data, "1.25;");
  Bytes rest = ReadString();
  EXPECT_EQ(rest.hr, S_OK);
  EXPECT_EQ(rest.data, "0.5\n");

  ASSERT_EQ(m_message->put_TerminationCharacter('\n'), S_OK);
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
  double level = 0;
  EXPECT_EQ(Output().get_VoltageLevel(&level), S_OK) << TakeError().description;
  EXPECT_EQ(level, 1.25);
}

// A read that stops at another termination character has not read the whole
// reply: the rest is still on its way (the emulator sends it a byte every
// 20 ms) and is still owed. The getter after it waits for that rest and drops
// it, and gets its own answer; so does a direct query after that.
TEST_F(TerminationAndClear, AReadStoppedAtAnotherCharacterLeavesTheRestOwed) {
  for (const char* transport : {"Socket", "Serial", "Vxi11"}) {
    SCOPED_TRACE(transport);
    const bool vxi11 = std::string(transport) == "Vxi11";
    for (int round = 1; round <= 5; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      if (round == 1) Open(transport);
      ASSERT_EQ(Output().put_CurrentLimit(0.5), S_OK) << TakeError().description;
      ASSERT_EQ(Output().put_VoltageLevel(1.25), S_OK) << TakeError().description;
      Write("EMUL:TRIC 20\n");
      Write(":CURR?;:VOLT?\n");
      ASSERT_EQ(m_message->put_TerminationCharacter(';'), S_OK);
      if (vxi11) {
        ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
      }
      const Bytes first = ReadString();
      EXPECT_EQ(first.hr, kEndedAtTermChar) << TakeError().description;
      EXPECT_EQ(first.data, "0.5;");
      ASSERT_EQ(m_message->put_TerminationCharacter('\n'), S_OK);
      if (vxi11) {
        ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
      }

      double limit = 0;
      EXPECT_EQ(Output().get_CurrentLimit(&limit), S_OK) << TakeError().description;
      EXPECT_EQ(limit, 0.5);
      Write("EMUL:ECHO? 'own'\n");
      const Bytes echo = ReadString();
      EXPECT_TRUE(SUCCEEDED(echo.hr)) << TakeError().description;
      EXPECT_EQ(echo.data, "\"own\"\n");
      double level = 0;
      EXPECT_EQ(Output().get_VoltageLevel(&level), S_OK) << TakeError().description;
      EXPECT_EQ(level, 1.25);
    }
    m_message.Release();
    m_system.Release();
    m_on.reset();
  }
}

TEST_F(TerminationAndClear, ABlockEndingInALineFeedOrCarriageReturnIsSentAndEchoedWhole) {
  Open("Socket");
  for (const auto& row : ortolm::emulator::test::kBlockEndRows) {
    SCOPED_TRACE(row.name);
    Write(std::string(row.message) + "\n");
    const std::string reply = row.reply;
    ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
    const Bytes echo = Read(static_cast<LONG>(reply.size()));
    ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(echo.hr, kCountReached) << TakeError().description;
    EXPECT_EQ(echo.data, reply);
    Write(":SYST:ERR?\n");
    const Bytes error = ReadString();
    EXPECT_EQ(error.hr, kEndedAtTermChar) << TakeError().description;
    EXPECT_EQ(error.data, "0,\"No error\"\n");
  }
  double level = 0;
  EXPECT_EQ(Output().put_VoltageLevel(1.25), S_OK) << TakeError().description;
  EXPECT_EQ(Output().get_VoltageLevel(&level), S_OK) << TakeError().description;
  EXPECT_EQ(level, 1.25);
}

// The session object a program kept past the driver's Close: its settings
// go nowhere, and are refused like its reads and writes.
TEST_F(TerminationAndClear, ASessionKeptPastTheDriversCloseRefusesEverySetting) {
  constexpr HRESULT kInvalidObject = 0x8004000E;
  struct Setting {
    const char* name;
    HRESULT (*call)(IMessage&);
  };
  static const Setting kSettings[] = {
      {"put_Timeout", [](IMessage& m) { return m.put_Timeout(1000); }},
      {"put_TerminationCharacter", [](IMessage& m) { return m.put_TerminationCharacter(';'); }},
      {"put_TerminationCharacterEnabled", [](IMessage& m) { return m.put_TerminationCharacterEnabled(VARIANT_FALSE); }},
      {"put_SendEndEnabled", [](IMessage& m) { return m.put_SendEndEnabled(VARIANT_FALSE); }},
      {"put_IOProtocol", [](IMessage& m) { return m.put_IOProtocol(1); }},
      {"SetAttribute(VI_ATTR_TMO_VALUE)",
       [](IMessage& m) { return m.SetAttribute(VI_ATTR_TMO_VALUE, CComVariant(LONG{1000})); }},
      {"WriteString", [](IMessage& m) {
         LONG written = 0;
         return m.WriteString(CComBSTR("*IDN?\n"), &written);
       }},
  };
  for (const char* transport : {"Socket", "Serial"}) {
    SCOPED_TRACE(transport);
    Open(transport);
    ASSERT_EQ(m_on->m_driver.driver->Close(), S_OK);
    for (const Setting& setting : kSettings) {
      EXPECT_EQ(setting.call(*m_message), kInvalidObject) << setting.name;
      EXPECT_EQ(TakeError().description, "The VISA session is closed") << setting.name;
    }
    LONG timeout = 0;
    EXPECT_EQ(m_message->get_Timeout(&timeout), S_OK);
    EXPECT_EQ(timeout, kTimeoutMs);  // the refused setting changed nothing
    m_message.Release();
    m_system.Release();
    m_on.reset();
  }
}

TEST_F(TerminationAndClear, OverVxi11ABlockEndsAtItsEnd) {
  Open("Vxi11");
  Write(kEchoBlock);
  Bytes block = Read(static_cast<LONG>(kEchoReply.size()));
  EXPECT_EQ(block.hr, S_OK);
  EXPECT_EQ(block.data, kEchoReply);
}

TEST_F(TerminationAndClear, OnASerialLineABlockNeedsTheSwitchOffAndEndInNone) {
  Open("Serial");
  const LONG count = static_cast<LONG>(kEchoReply.size());
  double level = 0;

  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
  Write(kEchoBlock);
  Bytes switchOff = Read(count);
  EXPECT_EQ(switchOff.hr, S_OK);  // END-in ended it
  EXPECT_EQ(switchOff.data, "#2100123\n");
  EXPECT_EQ(Output().get_VoltageLevel(&level), S_OK) << TakeError().description;  // drops the rest

  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  ASSERT_EQ(EndIn(VI_ASRL_END_NONE), S_OK) << TakeError().description;
  Write(kEchoBlock);
  Bytes endInNone = Read(count);
  EXPECT_EQ(endInNone.hr, kEndedAtTermChar);
  EXPECT_EQ(endInNone.data, "#2100123\n");
  EXPECT_EQ(Output().get_VoltageLevel(&level), S_OK) << TakeError().description;

  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_FALSE), S_OK);
  Write(kEchoBlock);
  Bytes both = Read(count);
  EXPECT_EQ(both.hr, kCountReached);
  EXPECT_EQ(both.data, kEchoReply);

  ASSERT_EQ(EndIn(VI_ASRL_END_TERMCHAR), S_OK) << TakeError().description;
  ASSERT_EQ(m_message->put_TerminationCharacterEnabled(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Output().put_VoltageLevel(4.5), S_OK) << TakeError().description;
  EXPECT_EQ(Output().get_VoltageLevel(&level), S_OK) << TakeError().description;
  EXPECT_EQ(level, 4.5);
}

LONG ErrorCode(Driver& driver) {
  LONG code = 1;
  CComBSTR message;
  EXPECT_EQ(driver.utility->ErrorQuery(&code, &message.m_str), S_OK) << TakeError().description;
  return code;
}

// The piece reaches the instrument whatever Clear does, and the driver's
// next query ends it first: it runs as written, the query gets its own
// answer, and the instrument saw no error. Rounds, since whether the piece
// is still on its way at the Clear is up to the scheduler.
TEST_F(TerminationAndClear, APieceWrittenBeforeASerialClearRunsAsWritten) {
  Open("Serial");
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(Output().put_VoltageLevel(1.0), S_OK) << TakeError().description;
    Write(":VOLT 4");
    ASSERT_EQ(m_message->Clear(), S_OK) << TakeError().description;
    double level = 0;
    EXPECT_EQ(Output().get_VoltageLevel(&level), S_OK) << TakeError().description;
    EXPECT_EQ(level, 4.0);
    EXPECT_EQ(ErrorCode(m_on->m_driver), 0);
  }
}

TEST_F(TerminationAndClear, ASerialPieceEndedWithItsLineFeedRunsAsSent) {
  Open("Serial");
  ASSERT_EQ(Output().put_VoltageLevel(1.0), S_OK);
  Write(":VOLT 4");
  Write("\n");
  double level = 0;
  EXPECT_EQ(Output().get_VoltageLevel(&level), S_OK) << TakeError().description;
  EXPECT_EQ(level, 4.0);
  EXPECT_EQ(ErrorCode(m_on->m_driver), 0);
}

TEST_F(TerminationAndClear, ALineFeedAfterASerialClearEndsWhatTheInstrumentHolds) {
  Open("Serial");
  ASSERT_EQ(Output().put_VoltageLevel(1.0), S_OK);
  Write(":VOLT 4");
  ASSERT_EQ(m_message->Clear(), S_OK);
  Write("\n");
  double level = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Output().get_VoltageLevel(&level), S_OK) << TakeError().description;
  EXPECT_LT(MsSince(start), kTimeoutMs);
  EXPECT_EQ(level, 4.0);
  EXPECT_EQ(ErrorCode(m_on->m_driver), 0);
}

}  // namespace termclear
}  // namespace
