// The ASRL transport on a pseudo-terminal the test holds the other end of:
// the line settings that reach the terminal, what END means on a serial line,
// reads that never hang, Clear (what was written leaves, the replies owed are
// read out) and Close, stray input, what an open drops and keeps, exclusive
// open and the device paths it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "PtyFarEnd.h"
#include "platform/visa/SerialTransport.h"
#include "platform/visa/VisaObjects.h"

using namespace ortolm::visa;
using visatest::FarEnd;

namespace {

constexpr int32_t kSerialTimeout = 5000;

class SerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(far.Path().empty());
    ASSERT_EQ(CSerialTransport::Open(far.Path(), transport, error), VI_SUCCESS) << error;
  }
  ViStatus Set(LONG attribute, uint32_t value) { return transport->SetAttribute(attribute, value, error); }
  ViStatus Send(const std::string& text, bool end = true, int32_t timeout = kSerialTimeout) {
    uint32_t written = 0;
    return transport->Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), end,
                            timeout, written, error);
  }
  ViStatus Receive(std::string& text, uint32_t count = 100, bool term = true, int32_t timeout = kSerialTimeout) {
    std::string buffer(count, '\0');
    uint32_t got = 0;
    const ViStatus st =
        transport->Read(reinterpret_cast<uint8_t*>(buffer.data()), count, term, '\n', timeout, got, error);
    text.assign(buffer.data(), got);
    return st;
  }

  FarEnd far;
  std::shared_ptr<ITransport> transport;
  std::string error;
};

TEST_F(SerialLine, OpensRaw9600EightNoneOneWithoutFlowControl) {
  const termios t = far.Settings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw: no line editing, no echo
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST(SerialLineSettings, FramingParityAndFlowControlBecomeTheirTermiosFlags) {
  using Line = CSerialTransport::Line;
  struct Case {
    Line line;
    tcflag_t cflagMask, cflag, iflagMask, iflag;
  };
  constexpr tcflag_t kFrame = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  constexpr tcflag_t kIn = IXON | IXOFF | INPCK;
  const Case cases[] = {
      {Line{}, kFrame, CS8, kIn, 0},
      {Line{9600, 7, VI_ASRL_PAR_EVEN}, kFrame, CS7 | PARENB, kIn, INPCK},
      {Line{9600, 7, VI_ASRL_PAR_ODD}, kFrame, CS7 | PARENB | PARODD, kIn, INPCK},
      {Line{9600, 8, VI_ASRL_PAR_MARK}, kFrame, CS8 | PARENB | PARODD | CMSPAR, kIn, INPCK},
      {Line{9600, 8, VI_ASRL_PAR_SPACE}, kFrame, CS8 | PARENB | CMSPAR, kIn, INPCK},
      {Line{9600, 5, VI_ASRL_PAR_NONE, VI_ASRL_STOP_TWO}, kFrame, CS5 | CSTOPB, kIn, 0},
      {Line{9600, 6, VI_ASRL_PAR_NONE, VI_ASRL_STOP_ONE, VI_ASRL_FLOW_RTS_CTS}, kFrame, CS6 | CRTSCTS, kIn, 0},
      {Line{9600, 8, VI_ASRL_PAR_NONE, VI_ASRL_STOP_ONE, VI_ASRL_FLOW_XON_XOFF}, kFrame, CS8, kIn, IXON | IXOFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.line.dataBits) + " bits, parity " + std::to_string(c.line.parity));
    termios t{};
    t.c_cflag = PARENB | CSTOPB | CRTSCTS;  // whatever the port held before
    t.c_iflag = IXON | INPCK;
    std::string error;
    ASSERT_EQ(CSerialTransport::LineTermios(c.line, t, error), VI_SUCCESS) << error;
    EXPECT_EQ(t.c_cflag & c.cflagMask, c.cflag);
    EXPECT_EQ(t.c_iflag & c.iflagMask, c.iflag);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
  }
}

TEST_F(SerialLine, BaudStopBitsAndFlowControlReachTheLine) {
  for (auto [attribute, value] : {std::pair<LONG, uint32_t>{VI_ATTR_ASRL_BAUD, 115200},
                                  {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO},
                                  {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS}}) {
    ASSERT_EQ(Set(attribute, value), VI_SUCCESS) << error;
    uint32_t back = 0;
    EXPECT_EQ(transport->GetAttribute(attribute, back), VI_SUCCESS);
    EXPECT_EQ(back, value);
  }
  const termios t = far.Settings();
  EXPECT_EQ(far.Speed(), B115200);
  EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), tcflag_t(CSTOPB | CRTSCTS));
}

TEST_F(SerialLine, AFramingThePortDoesNotHoldIsRefusedAndTheLineKeepsItsSettings) {
  // A pseudo-terminal keeps 8 data bits without parity whatever it is told.
  EXPECT_EQ(Set(VI_ATTR_ASRL_DATA_BITS, 7), VI_ERROR_NSUP_ATTR_STATE);
  EXPECT_EQ(error.rfind("Serial port " + far.Path() + " does not take 9600 baud, 7 data bits", 0), 0u) << error;
  uint32_t back = 0;
  EXPECT_EQ(transport->GetAttribute(VI_ATTR_ASRL_DATA_BITS, back), VI_SUCCESS);
  EXPECT_EQ(back, 8u);
  EXPECT_EQ(far.Settings().c_cflag & CSIZE, tcflag_t(CS8));
}

TEST_F(SerialLine, ASettingTheLineCannotTakeIsRefusedAndChangesNothing) {
  for (auto [attribute, value] : {std::pair<LONG, uint32_t>{VI_ATTR_ASRL_BAUD, 12345},
                                  {VI_ATTR_ASRL_DATA_BITS, 9},
                                  {VI_ATTR_ASRL_PARITY, 5},
                                  {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5},
                                  {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR},
                                  {VI_ATTR_ASRL_END_IN, VI_ASRL_END_BREAK}}) {
    SCOPED_TRACE(std::to_string(attribute) + " = " + std::to_string(value));
    EXPECT_EQ(Set(attribute, value), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_NE(error.find(std::to_string(value)), std::string::npos) << error;
  }
  const termios t = far.Settings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
}

TEST_F(SerialLine, EndInDecidesWhereAReadEnds) {
  struct Case {
    uint32_t endIn;
    bool termEnabled;
    std::string sent;
    ViStatus status;
    std::string read;
  };
  const Case cases[] = {
      // The default: the termination character is END on a serial line,
      // whether or not the session switched termination on.
      {VI_ASRL_END_TERMCHAR, false, "ab\ncd\n", VI_SUCCESS, "ab\n"},
      {VI_ASRL_END_TERMCHAR, true, "ab\ncd\n", VI_SUCCESS_TERM_CHAR, "ab\n"},
      // Without END-in only the session's switch ends a read there.
      {VI_ASRL_END_NONE, false, "ab\ncd", VI_SUCCESS_MAX_CNT, "ab\ncd"},
      {VI_ASRL_END_NONE, true, "ab\ncd\n", VI_SUCCESS_TERM_CHAR, "ab\n"},
      // Last bit: a byte with its highest data bit set ends the message.
      {VI_ASRL_END_LAST_BIT, false, "ab\n\xC3zz", VI_SUCCESS, "ab\n\xC3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.endIn) + (c.termEnabled ? " term" : " no term"));
    ASSERT_EQ(Set(VI_ATTR_ASRL_END_IN, c.endIn), VI_SUCCESS);
    ASSERT_EQ(transport->Clear(kSerialTimeout, error), VI_SUCCESS);
    far.Send(c.sent);
    std::string text;
    EXPECT_EQ(Receive(text, 5, c.termEnabled), c.status) << error;
    EXPECT_EQ(text, c.read);
  }
}

TEST_F(SerialLine, EndOutAddsTheTerminatorOrTheLastBitOnlyToAWriteWithEnd) {
  struct Case {
    uint32_t endOut;
    bool end;
    std::string arrives;
  };
  const Case cases[] = {
      {VI_ASRL_END_NONE, true, "VOLT 1"},
      {VI_ASRL_END_TERMCHAR, true, "VOLT 1\n"},
      {VI_ASRL_END_TERMCHAR, false, "VOLT 1"},
      {VI_ASRL_END_LAST_BIT, true, "VOLT \xB1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endOut);
    ASSERT_EQ(Set(VI_ATTR_ASRL_END_OUT, c.endOut), VI_SUCCESS);
    ASSERT_EQ(Send("VOLT 1", c.end), VI_SUCCESS) << error;
    // The session's first message ends a line first.
    const std::string arrives = (&c == cases ? "\n" : "") + c.arrives;
    EXPECT_EQ(far.Receive(arrives.size()), arrives);
    if (!c.end) {
      ASSERT_EQ(Send("\n", true), VI_SUCCESS);  // end the message begun: the terminator follows it
      EXPECT_EQ(far.Receive(2), "\n\n");
    }
  }
}

TEST_F(SerialLine, BytesWithoutTerminationCostTheCountOrTheTimeoutNeverAHang) {
  far.Send("12345");
  std::string text;
  EXPECT_EQ(Receive(text, 3), VI_SUCCESS_MAX_CNT);
  EXPECT_EQ(text, "123");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Receive(text, 100, true, 150), VI_ERROR_TMO);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(text, "");
  EXPECT_EQ(error, "Timeout expired before operation completed");
}

TEST_F(SerialLine, ANewMessageStartsFromAnEmptyInputAndClearDropsWhatCameIn) {
  far.Send("stale\n");
  ASSERT_TRUE(visatest::AwaitAvailable(*transport, 6, kSerialTimeout)) << "the line never came in";
  ASSERT_EQ(Send("*IDN?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(far.Receive(7), "\n*IDN?\n");
  far.Send("fresh\n");
  std::string text;
  EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(text, "fresh\n");

  far.Send("old reply\n");
  ASSERT_TRUE(visatest::AwaitAvailable(*transport, 10, kSerialTimeout)) << "the reply never came in";
  ASSERT_EQ(transport->Clear(kSerialTimeout, error), VI_SUCCESS) << error;
  far.Send("new\n");
  EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(text, "new\n");
}

// A serial line has no device clear: a reply owed when Clear is called
// still comes, and Clear waits for it (at most its timeout) and drops it. The
// far end answers the first query 100 ms late, then the second.
TEST_F(SerialLine, ClearWaitsForAReplyStillOwedAndDropsIt) {
  std::thread instrument([this] {
    EXPECT_EQ(far.Receive(5), "\nA1?\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    far.Send("late\n");
    EXPECT_EQ(far.Receive(4), "A2?\n");
    far.Send("own\n");
  });
  ASSERT_EQ(Send("A1?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(transport->Clear(kSerialTimeout, error), VI_SUCCESS) << error;
  EXPECT_EQ(Send("A2?\n"), VI_SUCCESS) << error;
  std::string text;
  EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR) << error;
  EXPECT_EQ(text, "own\n");
  instrument.join();
}

// Close ends a piece of a line the program left before it reads out what is
// owed, so that the next session's first message is not run into it; and it
// does not wait again for a reply a read already waited out.
TEST_F(SerialLine, CloseEndsAPieceLeftOpenAndWaitsOnlyForRepliesNotWaitedOut) {
  ASSERT_EQ(Send(":VOLT 4", false), VI_SUCCESS) << error;
  transport->ReadOutOwed(kSerialTimeout);
  transport->Close();
  EXPECT_EQ(far.Receive(9), "\n:VOLT 4\n");

  ASSERT_EQ(CSerialTransport::Open(far.Path(), transport, error), VI_SUCCESS) << error;
  ASSERT_EQ(Send("A1?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(far.Receive(5), "\nA1?\n");
  std::string text;
  EXPECT_EQ(Receive(text, 100, true, 200), VI_ERROR_TMO);
  const auto start = std::chrono::steady_clock::now();
  transport->ReadOutOwed(kSerialTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kSerialTimeout - 1000))
      << "Close waited again for the reply the read waited out";
}

// What was written before Clear is not taken back: more than the far end
// takes in while it reads nothing, so that the rest is still on its way.
TEST_F(SerialLine, ClearDoesNotDiscardWhatWasWritten) {
  const std::string written = std::string(6 * 1024, '\n') + "CURR 1\n";
  ASSERT_EQ(Send(written), VI_SUCCESS) << error;
  ASSERT_EQ(transport->Clear(kSerialTimeout, error), VI_SUCCESS) << error;
  const std::string received = far.Receive(written.size() + 1);
  EXPECT_TRUE(received == "\n" + written) << received.size() << " of " << written.size() + 1 << " bytes arrived";
}

// A direct write without its line feed leaves part of a line at the
// instrument; after Clear the driver's next message still ends it first.
TEST_F(SerialLine, APieceWrittenBeforeClearIsEndedBeforeTheDriversNextMessage) {
  ASSERT_EQ(Send(":VOLT 4", false), VI_SUCCESS) << error;
  ASSERT_EQ(transport->Clear(kSerialTimeout, error), VI_SUCCESS) << error;
  uint32_t written = 0;
  const std::string own = ":VOLT?\n";
  ASSERT_EQ(transport->WriteDriverMessage(reinterpret_cast<const uint8_t*>(own.data()), uint32_t(own.size()), true,
                                          kSerialTimeout, written, error),
            VI_SUCCESS)
      << error;
  EXPECT_EQ(far.Receive(16), "\n:VOLT 4\n:VOLT?\n");
}

// Close reads out a reply still owed (the far end answers 100 ms late), so
// the next session on the port never reads it.
TEST_F(SerialLine, CloseReadsOutAReplyStillOwed) {
  ASSERT_EQ(Send("A1?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(far.Receive(5), "\nA1?\n");
  std::thread instrument([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    far.Send("late\n");
  });
  transport->ReadOutOwed(kSerialTimeout);
  transport->Close();
  ASSERT_EQ(CSerialTransport::Open(far.Path(), transport, error), VI_SUCCESS) << error;
  instrument.join();
  far.Send("fresh\n");
  std::string text;
  EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR) << error;
  EXPECT_EQ(text, "fresh\n");
}

// Output still queued when Clear's wait ends is discarded, and the replies
// owed by the writes wholly within it are not waited for. A pseudo-terminal
// queues nothing (each write goes to the far end's buffers at once), so this
// part is shown on the record alone.
TEST(SerialOwingWrites, OnlyWritesWhollyDiscardedOweNothing) {
  OwingWrites writes;
  writes.Wrote(0, 1);   // bytes 0..9
  writes.Wrote(10, 2);  // bytes 10..29
  writes.Wrote(30, 1);  // bytes 30..39
  EXPECT_EQ(writes.OwedFrom(40), 0u);
  EXPECT_EQ(writes.OwedFrom(30), 1u);
  EXPECT_EQ(writes.OwedFrom(31), 0u) << "a write partly discarded keeps what it owes";
  EXPECT_EQ(writes.OwedFrom(12), 1u);
  EXPECT_EQ(writes.OwedFrom(10), 3u);
  EXPECT_EQ(writes.OwedFrom(0), 4u);
  // Writes too old to be remembered are taken as sent: owing more, never less.
  OwingWrites many;
  for (uint64_t i = 0; i < 100; ++i) many.Wrote(i * 5, 1);
  EXPECT_GT(many.OwedFrom(0), 0u);
  EXPECT_LT(many.OwedFrom(0), 100u);
  EXPECT_EQ(many.OwedFrom(490), 2u);
  many.Forget();
  EXPECT_EQ(many.OwedFrom(0), 0u);
}

TEST_F(SerialLine, ASecondOpenOfTheSamePortIsBusyUntilTheFirstCloses) {
  std::shared_ptr<ITransport> second;
  EXPECT_EQ(CSerialTransport::Open(far.Path(), second, error), VI_ERROR_RSRC_BUSY);
  EXPECT_EQ(error, "Cannot open serial port " + far.Path() + ": the port is in use by another session");
  EXPECT_EQ(second, nullptr);
  transport->Close();
  EXPECT_EQ(CSerialTransport::Open(far.Path(), second, error), VI_SUCCESS) << error;
}

TEST_F(SerialLine, AnOpenDropsWhatWaitedToBeReadButNotWhatAnEarlierSessionWrote) {
  // More than the far end takes in while it reads nothing (4 KiB): the rest,
  // the command last, is still on its way when the line is opened again.
  const std::string written = std::string(6 * 1024, '\n') + "CURR 1\n";
  ASSERT_EQ(Send(written), VI_SUCCESS) << error;
  far.Send("unread reply\n");
  ASSERT_TRUE(visatest::AwaitAvailable(*transport, 13, kSerialTimeout)) << "the reply never came in";
  transport->Close();
  ASSERT_EQ(CSerialTransport::Open(far.Path(), transport, error), VI_SUCCESS) << error;
  const std::string received = far.Receive(written.size() + 1);
  EXPECT_TRUE(received == "\n" + written) << received.size() << " of " << written.size() + 1 << " bytes arrived";
  far.Send("fresh\n");
  std::string text;
  EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(text, "fresh\n");
}

TEST(SerialOpen, WhatIsNotASerialPortIsRefusedAtOpenAndNothingIsCreated) {
  const std::string file = testing::TempDir() + "ortolm_not_a_port";
  unlink(file.c_str());
  struct Case {
    std::string resource;
    LONG status;
    std::string text;
  };
  const Case cases[] = {
      {"ASRL/dev/ortolm-no-such-port::INSTR", HResultFromViStatus(VI_ERROR_RSRC_NFOUND),
       "Cannot open serial port /dev/ortolm-no-such-port: No such file or directory"},
      {"ASRL/dev/null::INSTR", HResultFromViStatus(VI_ERROR_RSRC_NFOUND),
       "Cannot open serial port /dev/null: not a serial port (no terminal device)"},
      {"ASRL/dev/pts::INSTR", HResultFromViStatus(VI_ERROR_RSRC_NFOUND),
       "Cannot open serial port /dev/pts: not a serial port (no terminal device)"},
      {"ASRL/dev/../tmp/x::INSTR", HResultFromViStatus(VI_ERROR_INV_RSRC_NAME),
       "Invalid resource name 'ASRL/dev/../tmp/x::INSTR': invalid serial device path"},
      {"ASRL" + file + "::INSTR", HResultFromViStatus(VI_ERROR_INV_RSRC_NAME),
       "Invalid resource name 'ASRL" + file + "::INSTR': invalid serial device path"},
      {"ASRL0::INSTR", HResultFromViStatus(VI_ERROR_RSRC_NFOUND),
       "ASRL0::INSTR names no serial port (ASRL1 is /dev/ttyS0; a device is named as in ASRL/dev/ttyUSB0::INSTR)"},
  };
  CVisaResourceManager* manager = nullptr;
  ASSERT_EQ(NewComObject<CVisaResourceManager>(nullptr, &manager), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    IVisaSession* session = reinterpret_cast<IVisaSession*>(1);
    EXPECT_EQ(manager->Open(CComBSTR(c.resource), NO_LOCK, 2000, CComBSTR(""), &session), c.status);
    EXPECT_EQ(session, nullptr);
    auto record = PeekErrorRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(WideToNarrow(record->description), c.text);
  }
  manager->Release();
  EXPECT_NE(access(file.c_str(), F_OK), 0);  // never created
}

TEST(SerialOpen, TheSessionCarriesTheSerialAttributesToTheLine) {
  FarEnd far;
  ASSERT_FALSE(far.Path().empty());
  CVisaResourceManager* manager = nullptr;
  ASSERT_EQ(NewComObject<CVisaResourceManager>(nullptr, &manager), S_OK);
  IVisaSession* session = nullptr;
  ASSERT_EQ(manager->Open(CComBSTR("ASRL" + far.Path() + "::INSTR"), NO_LOCK, 2000, CComBSTR(""), &session), S_OK);
  manager->Release();
  CComVariant value;
  value.vt = VT_I4;
  value.lVal = 19200;
  EXPECT_EQ(session->SetAttribute(VI_ATTR_ASRL_BAUD, value), S_OK);
  EXPECT_EQ(far.Speed(), B19200);
  value.lVal = VI_ASRL_STOP_TWO;
  EXPECT_EQ(session->SetAttribute(VI_ATTR_ASRL_STOP_BITS, value), S_OK);
  CComVariant back;
  EXPECT_EQ(session->GetAttribute(VI_ATTR_ASRL_STOP_BITS, &back), S_OK);
  EXPECT_EQ(back.lVal, LONG(VI_ASRL_STOP_TWO));
  value.lVal = 12345;
  EXPECT_EQ(session->SetAttribute(VI_ATTR_ASRL_BAUD, value), HResultFromViStatus(VI_ERROR_NSUP_ATTR_STATE));
  EXPECT_EQ(far.Speed(), B19200);
  EXPECT_EQ(session->GetAttribute(VI_ATTR_INTF_TYPE, &back), S_OK);
  EXPECT_EQ(back.lVal, 4);  // ASRL
  EXPECT_EQ(session->Close(), S_OK);
  session->Release();
}

}  // namespace
