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
  ASSERT_EQ(Send("*IDN?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(far.Receive(7), "\n*IDN?\n");
  far.Send("fresh\n");
  std::string text;
  EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR);
  EXPECT_EQ(text, "fresh\n");

  far.Send("old reply\n");
  usleep(20000);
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

// A reply that does not come within Clear's wait is not forgotten: Clear
// ends any part of a line, asks for the identification twice in one message
// (once more than a reply owed ends with) and drops everything up to the
// line that is that answer, or ends with it. What the far end sends before
// it (the late reply, the identification alone, another instrument's) never
// answers a later question.
class SerialPlace : public SerialLine {
 protected:
  static constexpr int32_t kClearTimeout = 300;
  static constexpr const char* kIdentification = "ACME,PSU-1,SN7,1.0";
  static constexpr const char* kAskForPlace = "\n*IDN?;*IDN?\n";
  // The answer to kAskForPlace.
  static std::string Answer(const std::string& identification = kIdentification, int times = 2) {
    std::string answer = identification;
    for (int k = 1; k < times; ++k) answer += ";" + identification;
    return answer + "\n";
  }

  void SetUp() override {
    SerialLine::SetUp();
    transport->KnowIdentification(std::string(kIdentification) + "\n", 0);
  }
  ViStatus SendDriver(const std::string& text, int32_t timeout = kSerialTimeout) {
    uint32_t written = 0;
    return transport->WriteDriverMessage(reinterpret_cast<const uint8_t*>(text.data()),
                                         static_cast<uint32_t>(text.size()), true, timeout, written, error);
  }
  ViStatus ReceiveDriver(std::string& text, int32_t timeout = kSerialTimeout) {
    std::string buffer(100, '\0');
    uint32_t got = 0;
    const ViStatus st = transport->ReadDriverReply(reinterpret_cast<uint8_t*>(buffer.data()), 100, true, '\n',
                                                   timeout, got, error);
    text.assign(buffer.data(), got);
    return st;
  }
  // Asks `query` as the driver and expects the far end's answer `own`,
  // whatever the far end sends before it (`before`).
  void ExpectOwnAnswer(const std::string& query = "A2?\n", const std::string& before = "") {
    std::thread instrument([&] {
      EXPECT_EQ(far.Receive(query.size()), query);
      far.Send(before + "own\n");
    });
    EXPECT_EQ(SendDriver(query), VI_SUCCESS) << error;
    std::string text;
    EXPECT_EQ(ReceiveDriver(text), VI_SUCCESS_TERM_CHAR) << error;
    EXPECT_EQ(text, "own\n");
    instrument.join();
  }
  // Sends `query` directly (the reply given up on), lets Clear wait for it
  // and ask `question`, which the far end answers with `answer`.
  ViStatus GiveUpAndClear(const std::string& query, const std::string& question, const std::string& answer) {
    EXPECT_EQ(Send(query), VI_SUCCESS) << error;
    // The session's first message begins a line.
    const std::string sent = (first_ ? "\n" : "") + query;
    first_ = false;
    EXPECT_EQ(far.Receive(sent.size()), sent);
    std::thread instrument([&] {
      EXPECT_EQ(far.Receive(question.size()), question);
      far.Send(answer);
    });
    const auto start = std::chrono::steady_clock::now();
    const ViStatus st = transport->Clear(kClearTimeout, error);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kClearTimeout - 10))
        << "Clear waited for the reply owed";
    instrument.join();
    return st;
  }

  // The driver asks `query` (the far end receives `sent`) and gives up on
  // it: two Clears, each asking for the place, get no answer.
  void AskAndClearTwiceUnanswered(const std::string& query, const std::string& sent) {
    ASSERT_EQ(SendDriver(query), VI_SUCCESS) << error;
    EXPECT_EQ(far.Receive(sent.size()), sent);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(transport->Clear(kClearTimeout, error), VI_ERROR_TMO);
      EXPECT_EQ(far.Receive(13), kAskForPlace);
    }
  }

  bool first_ = true;
};

TEST_F(SerialPlace, ClearAsksForTheIdentificationTwiceAndDropsEverythingBeforeTheAnswer) {
  struct Row {
    const char* name;
    const char* identification;  // what the driver took ("": none, a session of its own)
    std::string before;          // what the far end sends between the question and the answer
    std::string answer;
  };
  const std::string id = kIdentification;
  const Row rows[] = {
      {"the late reply", kIdentification, "late\n", Answer()},
      {"the identification alone is no answer", kIdentification, "late\n" + id + "\n" + id + "\r\n", Answer()},
      {"another instrument's identification", kIdentification, "ACME,PSU-2,SN8,1.0;ACME,PSU-2,SN8,1.0\n0,1,2,3\n",
       Answer()},
      {"nothing", kIdentification, "", Answer()},
      // An instrument that drops the reply it was sending answers right after the piece.
      {"a reply cut short", kIdentification, "1,2,3,", Answer()},
      {"a carriage return", kIdentification, "late\n", id + ";" + id + "\r\n"},
      // Without one, the last field shaped like an identification, twice.
      {"none taken", "", "late\n0,1,2,3;0,1,2,3\n" + id + "\n137,138", Answer("ACME,PSU-3,SN9,2.0")},
      // A plain identification (an odd instrument answers "1") marks the place as well.
      {"a plain identification", "1", "late\n1\n", Answer("1")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    transport->KnowIdentification(row.identification, 0);
    EXPECT_EQ(GiveUpAndClear("A1?\n", kAskForPlace, row.before + row.answer), VI_SUCCESS) << error;
    ExpectOwnAnswer();
  }
}

// Replies given up on, and what the far end sends once Clear asks: the
// answer is the one line that no reply owed can be or end with. A message
// owed that ends with "*IDN?" twice makes Clear ask three times. An
// identification line, a compound reply ending with the identification (a
// long one too, longer than what is kept of a line while looking), the
// identification sent unasked before the reply owed, a reply the instrument
// dropped (-410): none is taken for the place, and nothing is counted, so
// Clear succeeds after one wait each time and the next question gets its own
// answer.
TEST_F(SerialPlace, RepliesGivenUpComeBeforeThePlaceAndNoneIsAnotherQuestionsAnswer) {
  struct Row {
    const char* givenUp;
    int times;           // "*IDN?" in the question Clear asks
    std::string before;  // what the far end sends before the answer
  };
  const std::string id = std::string(kIdentification) + "\n";
  const std::string bare = kIdentification;
  std::string list;
  for (int k = 0; k < 200; ++k) list += std::to_string(k) + ",";
  const Row rows[] = {
      {"*IDN?\n:A?\n*IDN?\n", 2, id + "stale\n" + id},
      {"*IDN?;:A?\n", 2, bare + ";5\n"},
      {":A?;*IDN?\n", 2, "5;" + id},
      {"*IDN?;*IDN?\n", 3, bare + ";" + id},
      {"*IDN?;:A?\n*IDN?;*IDN?\n", 3, bare + ";5\n" + bare + ";" + id},
      {"*IDN?\n", 2, ""},  // the instrument dropped it
      {"*IDN?\n:A?\n", 2, id},  // ... the second
      {":L?;*IDN?\n", 2, list + "1;" + id},
      {":A?\n", 2, id + "5\n"},  // the identification sent unasked first
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.givenUp);
    std::string question = "\n*IDN?";
    for (int k = 1; k < row.times; ++k) question += ";*IDN?";
    EXPECT_EQ(GiveUpAndClear(row.givenUp, question + "\n", row.before + Answer(kIdentification, row.times)),
              VI_SUCCESS)
        << error;
    ExpectOwnAnswer("A2?\n");
  }
}

// The answer does not come within Clear's wait either: Clear fails with a
// timeout that says so, and the session goes on looking for it. Until it is
// in, nothing leaves: a read fails, and so does a command, saying it was
// not sent. Once it is in, the command goes out, and the next query gets its
// own answer; the late reply before it is never an answer.
TEST_F(SerialPlace, NothingLeavesUntilTheAnswerIsIn) {
  ASSERT_EQ(SendDriver("A1?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(far.Receive(5), "\nA1?\n");
  EXPECT_EQ(transport->Clear(kClearTimeout, error), VI_ERROR_TMO);
  EXPECT_NE(error.find("\"*IDN?;*IDN?\""), std::string::npos) << error;
  EXPECT_NE(error.find("another Clear asks again"), std::string::npos) << error;
  EXPECT_EQ(far.Receive(13), kAskForPlace);
  far.Send("late\n");
  std::string text;
  EXPECT_EQ(Receive(text, 100, true, 200), VI_ERROR_TMO);
  EXPECT_EQ(text, "");
  EXPECT_NE(error.find("\"*IDN?;*IDN?\""), std::string::npos) << error;
  for (const char* command : {":VOLT 1\n", "*RST\n"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(SendDriver(command, 200), VI_ERROR_TMO);
    EXPECT_NE(error.find("The message was not sent"), std::string::npos) << error;
    EXPECT_EQ(Send(command, true, 200), VI_ERROR_TMO);
    EXPECT_NE(error.find("The message was not sent"), std::string::npos) << error;
    EXPECT_TRUE(far.Quiet()) << "sent while the place was looked for: " << far.Receive(1);
  }
  far.Send(Answer());
  ASSERT_EQ(SendDriver(":VOLT 2\n"), VI_SUCCESS) << error;
  EXPECT_EQ(far.Receive(8), ":VOLT 2\n");
  ExpectOwnAnswer();
}

// Clear asks again while the first answer has not come; both answers come
// in the end. The second is dropped where the answer to another question is
// owed, a compound one holding "*IDN?" too. While it may still come, the
// next search asks once more, so that it is not taken for the new place,
// ahead of a reply given up after it.
TEST_F(SerialPlace, ClearAsksAgainAndTheSecondAnswerIsNeverAnotherQuestionsAnswer) {
  AskAndClearTwiceUnanswered("A1?\n", "\nA1?\n");
  far.Send("late\n" + Answer());
  ExpectOwnAnswer("*IDN?;:A2?\n", Answer());

  // Two answers asked, one taken: the other may still come when the next
  // search begins.
  AskAndClearTwiceUnanswered("A3?\n", "A3?\n");
  far.Send("late A3\n" + Answer());
  first_ = false;
  EXPECT_EQ(GiveUpAndClear("A4?\n", "\n*IDN?;*IDN?;*IDN?\n", Answer() + "late A4\n" + Answer(kIdentification, 3)),
            VI_SUCCESS)
      << error;
  ExpectOwnAnswer();
}

// After the place was found, the other answer of the two Clears may still
// come first. It is dropped wherever the reply owed is to any message but
// the question itself: one that ends with the identification twice after
// another query, asks it three times or once. Where the reply owed is to
// the same question (a command between its queries changes nothing), the
// two are the same text and the one left over is dropped before the next
// reply. A direct query and read, as a program makes them.
TEST_F(SerialPlace, AnEarlierAnswerIsDroppedUnlessTheReplyOwedAsksTheSameQuestion) {
  const std::string id = kIdentification;
  struct Row {
    std::string query;
    std::string reply;
  };
  const Row rows[] = {
      {":A2?;*IDN?;*IDN?\n", "5;" + Answer()},
      {"*IDN?;:A2?\n", id + ";5\n"},
      {"*IDN?;*IDN?;*IDN?\n", Answer(id, 3)},
      {"*IDN?\n", id + "\n"},
      {"*IDN?;*IDN?\n", Answer()},
      {"*IDN?;*CLS;*IDN?\n", Answer()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    AskAndClearTwiceUnanswered("A1?\n", first_ ? "\nA1?\n" : "A1?\n");
    first_ = false;
    far.Send("late\n" + Answer());
    ASSERT_EQ(Send(row.query), VI_SUCCESS) << error;
    EXPECT_EQ(far.Receive(row.query.size()), row.query);
    far.Send(Answer() + row.reply);
    std::string text;
    EXPECT_EQ(Receive(text, 1000), VI_SUCCESS_TERM_CHAR) << error;
    EXPECT_EQ(text, row.reply);
    ExpectOwnAnswer();
  }
}

// Initialize took the identification from the answer to "*IDN?;*IDN?": the
// line may have been an earlier session's answer to the same question, and
// then the session's own still comes, where another answer is owed; it is
// dropped there. Once a reply owed has come that is no such answer, none
// comes any more (the instrument answers in order) and Clear asks twice;
// while one may still come, it asks three times.
TEST_F(SerialPlace, TheIdentificationsOwnAnswerMayStillComeOnce) {
  transport->KnowIdentification(kIdentification, 2);
  EXPECT_EQ(GiveUpAndClear("A1?\n", "\n*IDN?;*IDN?;*IDN?\n", Answer() + "late\n" + Answer(kIdentification, 3)),
            VI_SUCCESS)
      << error;
  ExpectOwnAnswer();

  // The own answer comes, or the reply owed shows it never will.
  for (const std::string& before : {Answer(), std::string()}) {
    SCOPED_TRACE(before);
    transport->KnowIdentification(kIdentification, 2);
    ExpectOwnAnswer("A2?\n", before);
    EXPECT_EQ(GiveUpAndClear("A3?\n", kAskForPlace, "late\n" + Answer()), VI_SUCCESS) << error;
    ExpectOwnAnswer();
  }
}

// No count of "*IDN?" stops below what a message holds: a reply given up on
// that ends with the identification 300 times makes Clear ask 301 times.
TEST_F(SerialPlace, ClearAsksOnceMoreThanAnyCountAReplyOwedEndsWith) {
  std::string query = "*IDN?";
  std::string question = "\n*IDN?";
  for (int k = 1; k < 300; ++k) query += ";*IDN?";
  for (int k = 1; k < 301; ++k) question += ";*IDN?";
  const std::string givenUp = Answer(kIdentification, 300);
  EXPECT_EQ(GiveUpAndClear(query + "\n", question + "\n", givenUp + Answer(kIdentification, 301)), VI_SUCCESS)
      << error;
  ExpectOwnAnswer();
}

// An identification line where another answer is owed is a late answer to
// "*IDN?" (an earlier session's, or one the driver gave up on): dropped
// wherever it comes. Where "*IDN?" is owed, it is the answer.
TEST_F(SerialPlace, AnIdentificationLineIsOnlyTheAnswerToAnIdentificationQuery) {
  std::thread instrument([this] {
    EXPECT_EQ(far.Receive(4), "\nV?\n");
    far.Send(std::string(kIdentification) + "\r\n");
    far.Send("1.5\n");
    EXPECT_EQ(far.Receive(6), "*IDN?\n");
    far.Send(std::string(kIdentification) + "\n");
  });
  ASSERT_EQ(SendDriver("V?\n"), VI_SUCCESS) << error;
  std::string text;
  EXPECT_EQ(ReceiveDriver(text), VI_SUCCESS_TERM_CHAR) << error;
  EXPECT_EQ(text, "1.5\n");
  ASSERT_EQ(SendDriver("*IDN?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(ReceiveDriver(text), VI_SUCCESS_TERM_CHAR) << error;
  EXPECT_EQ(text, std::string(kIdentification) + "\n");
  instrument.join();
}

// A direct read never takes the reply owed to the driver's own message: the
// driver gave up on it (its read timed out); the direct read drops it when
// it comes and, with no reply of its own owed, times out.
TEST_F(SerialPlace, ADirectReadNeverTakesTheReplyTheDriverGaveUpOn) {
  ASSERT_EQ(Send("E?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(far.Receive(4), "\nE?\n");
  far.Send("echo\n");
  ASSERT_EQ(SendDriver("V?\n"), VI_SUCCESS) << error;  // drops the echo's reply first
  EXPECT_EQ(far.Receive(3), "V?\n");
  std::string text;
  EXPECT_EQ(ReceiveDriver(text, 100), VI_ERROR_TMO);
  far.Send("1.5\n");
  EXPECT_EQ(Receive(text, 100, true, 200), VI_ERROR_TMO) << text;
  EXPECT_EQ(text, "");
  // What comes after the driver's reply (a line sent unasked) is the direct read's.
  ASSERT_EQ(SendDriver("V?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(far.Receive(3), "V?\n");
  EXPECT_EQ(ReceiveDriver(text, 100), VI_ERROR_TMO);
  far.Send("2.5\nunasked\n");
  EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR) << error;
  EXPECT_EQ(text, "unasked\n");
}

// An identification without the shape of one (an odd instrument answers
// "*IDN?" with "1") marks the place Clear looks for (above), but is no sign
// of a late answer: "1" where another answer is owed is that answer.
TEST_F(SerialLine, APlainIdentificationIsNoLateAnswer) {
  transport->KnowIdentification("1", 0);
  ASSERT_EQ(Send("*OPC?\n"), VI_SUCCESS) << error;
  EXPECT_EQ(far.Receive(7), "\n*OPC?\n");
  far.Send("1\n");
  std::string text;
  EXPECT_EQ(Receive(text), VI_SUCCESS_TERM_CHAR) << error;
  EXPECT_EQ(text, "1\n");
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
