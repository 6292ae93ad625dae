// The emulator's message exchange, time-based behaviour, measurement model and framing.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "EmulatorTestSupport.h"
#include "tools/emulator/Framer.h"
#include "tools/emulator/Instrument.h"

namespace ortolm::emulator {
namespace {

// ---- The IEEE 488.2 exchange: query interruption and sessions ----

// The whole reply of one message is capped: one largest block and short
// answers beside it pass; a query past the cap answers nothing and queues
// -225, and the queries after it still run.
TEST(EmulatorExchange, TheReplyOfOneMessageIsCapped) {
  Instrument inst;
  const std::string block = ":EMUL:BLOC? 16777216";
  std::string message = "*OPC?;" + block;
  for (int i = 0; i < 3; ++i) message += ";" + block;
  message += ";:EMUL:LIST? 3";
  const std::string reply = inst.Process(message);
  const std::string header = "1;#816777216";
  ASSERT_GE(reply.size(), header.size());
  EXPECT_EQ(reply.substr(0, header.size()), header);
  EXPECT_EQ(reply.size(), header.size() + 16777216 + std::string(";0,1,2\n").size());
  EXPECT_TRUE(reply.ends_with(";0,1,2\n"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(inst.Process(":SYST:ERR?"), "-225,\"Out of memory\"\n");
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "0,\"No error\"\n");
  // A list that would pass the cap after a block is refused the same way.
  EXPECT_EQ(inst.Process("EMUL:BLOC? 16777216;:EMUL:LIST? 1000000").size(), 16777216 + 11u);
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "-225,\"Out of memory\"\n");
}

// Lower bounds on the bulk test data (as the fuzz target sets them): the
// largest count passes, one more is out of range like a count past the
// emulator's own bound, and a bound above the emulator's own changes nothing.
TEST(EmulatorExchange, BulkTestDataTakesLowerBounds) {
  InstrumentOptions options;
  options.maxBlockBytes = 4;
  options.maxListCount = 3;
  Instrument inst(options);
  EXPECT_EQ(inst.Process("EMUL:BLOC? 4"), std::string("#14\0\1\2\3\n", 8));
  EXPECT_EQ(inst.Process("EMUL:LIST? 3"), "0,1,2\n");
  EXPECT_EQ(inst.Process("EMUL:BLOC? 5"), "");
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "-222,\"Data out of range\"\n");
  EXPECT_EQ(inst.Process("EMUL:LIST? 4"), "");
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "-222,\"Data out of range\"\n");
  options.maxListCount = 1LL << 40;
  Instrument wide(options);
  EXPECT_EQ(wide.Process("EMUL:LIST? 1000001"), "");
  EXPECT_EQ(wide.Process(":SYST:ERR?"), "-222,\"Data out of range\"\n");
}

TEST(EmulatorExchange, UnreadReplyIsDroppedByTheNextMessage) {
  Instrument inst;
  inst.Process("*CLS");
  inst.Write("*IDN?\n");
  inst.Write("*OPC?\n");  // the identification was never read
  EXPECT_EQ(inst.Read(), "1\n");
  EXPECT_EQ(inst.Process("*ESR?"), "4\n");
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "-410,\"Query INTERRUPTED\"\n");
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "0,\"No error\"\n");
}

TEST(EmulatorExchange, ReadReplyIsNotInterrupted) {
  Instrument inst;
  inst.Process("*CLS");
  inst.Write("*IDN?");
  EXPECT_EQ(inst.Read(), "ORVANE,TQV-A1,EMU00001,1.00\n");
  inst.Write("*OPC?");
  EXPECT_EQ(inst.Read(), "1\n");
  EXPECT_EQ(inst.Read(), "");
  EXPECT_EQ(inst.Process("*ESR?"), "0\n");
}

TEST(EmulatorExchange, SessionsHaveTheirOwnOutputQueueAndShareTheState) {
  Instrument inst;
  inst.Process("*CLS");
  Session a, b;
  inst.Write(a, ":VOLT 5");
  inst.Write(a, "*IDN?");
  inst.Write(b, ":VOLT?");  // another client: a's unread reply stays
  EXPECT_EQ(inst.Read(b), "5\n");
  EXPECT_EQ(inst.Read(a), "ORVANE,TQV-A1,EMU00001,1.00\n");
  EXPECT_EQ(inst.Process("*ESR?"), "0\n");
}

TEST(EmulatorExchange, ProcessRunsEachMessageAndCollectsTheReplies) {
  Instrument inst;
  inst.Process("*CLS");
  EXPECT_EQ(inst.Process(":VOLT 2\n*OPC?\n:VOLT?\n"), "1\n2\n");
  EXPECT_EQ(inst.Process("*ESR?"), "0\n");
}

TEST(EmulatorExchange, PowerOnBitIsSetUntilRead) {
  Instrument inst;
  EXPECT_EQ(inst.Process("*ESR?"), "128\n");
  EXPECT_EQ(inst.Process("*ESR?"), "0\n");
}

TEST(EmulatorExchange, ErrorQueueOverflowKeepsTheFirstAndMarksTheLast) {
  Instrument inst;
  for (int i = 0; i < 25; ++i) inst.Process("FOO");
  std::vector<std::string> errors;
  for (;;) {
    const std::string e = inst.Process(":SYST:ERR?");
    if (e == "0,\"No error\"\n" || errors.size() > 30) break;
    errors.push_back(e);
  }
  ASSERT_EQ(errors.size(), 20u);
  EXPECT_EQ(errors.front(), "-113,\"Undefined header\"\n");
  EXPECT_EQ(errors.back(), "-350,\"Queue overflow\"\n");
}

// ---- Test controls that act inside the instrument ----

TEST(EmulatorControls, GarbageReplacesTheNextReplyOnly) {
  Instrument inst;
  inst.Process("*CLS");
  EXPECT_EQ(inst.Process("EMUL:GARB"), "");
  EXPECT_EQ(inst.Process(":VOLT 1"), "");  // no reply: the control waits for the next one
  EXPECT_EQ(inst.Process("*IDN?"), Instrument::kGarbage);
  EXPECT_EQ(inst.Process("*IDN?"), "ORVANE,TQV-A1,EMU00001,1.00\n");
  EXPECT_EQ(inst.Process("*ESR?"), "0\n");
}

TEST(EmulatorControls, SilentDropsTheNextReplyWithoutError) {
  Instrument inst;
  inst.Process("*CLS");
  inst.Process("EMUL:SIL");
  inst.Write("*IDN?");
  EXPECT_EQ(inst.Read(), "");
  inst.Write("*OPC?");  // nothing was left unread, so nothing is interrupted
  EXPECT_EQ(inst.Read(), "1\n");
  EXPECT_EQ(inst.Process("*ESR?"), "0\n");
}

TEST(EmulatorControls, TransportControlsAreRecordedInTheSession) {
  Instrument inst;
  Session s;
  inst.Write(s, "EMUL:DEL 250;CLOS;TRIC 7");
  EXPECT_EQ(s.delayMs, 250);
  EXPECT_TRUE(s.closeAfterNext);
  EXPECT_TRUE(s.trickleNext);
  EXPECT_EQ(s.trickleGapMs, 7);
  inst.Write(s, "EMUL:DEL?");
  EXPECT_EQ(inst.Read(s), "250\n");
}

// ---- Measurement model: a CV/CC supply on a resistive load ----

struct LoadCase {
  const char* name;
  double load;
  std::string setup;
  std::string reply;  // :MEAS:VOLT?;:MEAS:CURR?;:STAT:OPER:COND?;:STAT:QUES:COND?
};

class MeasurementModel : public ::testing::TestWithParam<LoadCase> {};

TEST_P(MeasurementModel, OperatingPoint) {
  const auto& c = GetParam();
  InstrumentOptions options;
  options.loadOhms = c.load;
  Instrument inst(options);
  inst.Process(c.setup);
  EXPECT_EQ(inst.Process(":MEAS:VOLT?;:MEAS:CURR?;:STAT:OPER:COND?;:STAT:QUES:COND?"), c.reply);
}

const LoadCase kLoadCases[] = {
    {"OutputOff", 10, ":VOLT 5", "0;0;0;0\n"},
    {"ConstantVoltage", 10, ":VOLT 5;:CURR 1;:OUTP 1", "5;0.5;256;0\n"},
    {"ConstantCurrent", 10, ":VOLT 20;:CURR 1;:OUTP 1", "10;1;1024;0\n"},
    {"ConstantPower", 100, ":VOLT 60;:POW:LIM:AUTO 9;:OUTP 1", "30;0.3;0;8\n"},
    {"ShortCircuit", 0, ":VOLT 5;:CURR 2;:OUTP 1", "0;2;1024;0\n"},
    {"HighResistance", 1e6, ":VOLT 50;:OUTP 1", "50;5e-05;256;0\n"},
};

INSTANTIATE_TEST_SUITE_P(Emulator, MeasurementModel, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmulatorMeasurement, MeasurePowerIsTheProduct) {
  Instrument inst;
  EXPECT_EQ(inst.Process(":VOLT 10;:OUTP 1;:MEAS:POW?"), "10\n");
}

// ---- Time-based behaviour on a clock the test drives ----

class EmulatorClock : public ::testing::Test {
 protected:
  Instrument Make() {
    InstrumentOptions options;
    options.clock = [this] { return now; };
    return Instrument(options);
  }
  double now = 100;
};

TEST_F(EmulatorClock, OffTimerCountsDownAndSwitchesOff) {
  Instrument inst = Make();
  inst.Process(":VOLT 5;:OUTP:OFFT 1;:OUTP:OFFT:TIM 10;:OUTP 1");
  now += 4;
  EXPECT_EQ(inst.Process(":OUTP:OFFT:TIM:REM?;:OUTP?"), "6;1\n");
  now += 6;
  EXPECT_EQ(inst.Process(":OUTP?;:OUTP:OFFT:TIM:REM?"), "0;10\n");
}

TEST_F(EmulatorClock, OcpTripsOnlyAfterItsDelay) {
  Instrument inst = Make();
  inst.Process(":VOLT 20;:CURR:PROT 1;:CURR:PROT:DEL 1;:OUTP 1");
  now += 0.5;
  EXPECT_EQ(inst.Process(":OUTP?;:STAT:QUES:COND?"), "1;0\n");
  now += 0.5;
  EXPECT_EQ(inst.Process(":OUTP?;:STAT:QUES:COND?"), "0;2\n");
}

TEST_F(EmulatorClock, WatchdogSwitchesOffAfterSilence) {
  Instrument inst = Make();
  inst.Process(":VOLT 5;:OUTP:PROT:WDOG 5;:OUTP 1");
  now += 4;
  EXPECT_EQ(inst.Process(":OUTP?"), "1\n");  // talking keeps it alive
  now += 4;
  EXPECT_EQ(inst.Process(":OUTP?"), "1\n");
  now += 6;
  EXPECT_EQ(inst.Process(":OUTP?"), "0\n");
}

// ---- Concurrency: several clients at once on one state ----

TEST(EmulatorConcurrency, ParallelSessionsKeepTheirRepliesApart) {
  Instrument inst;
  inst.Process("*CLS");
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&inst, &mismatches, t] {
      Session s;
      const std::string level = std::to_string(t + 1);
      for (int i = 0; i < 200; ++i) {
        inst.Write(s, ":VOLT " + level + ";:VOLT?");
        if (inst.Read(s) != level + "\n") ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  EXPECT_EQ(inst.Process("*ESR?"), "0\n");
}

// ---- Framing of a byte stream into messages ----

TEST(EmulatorFramer, SplitsAtLineFeedsAndKeepsTheRest) {
  MessageFramer f;
  f.Feed("*IDN?\r\n:VOLT 5\n:VO");
  auto m = f.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "*IDN?");
  m = f.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, ":VOLT 5");
  EXPECT_FALSE(f.Next());
  f.Feed("LT?\n");
  m = f.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, ":VOLT?");
}

TEST(EmulatorFramer, LineFeedInsideADefiniteBlockDoesNotEndTheMessage) {
  MessageFramer f;
  const std::string message = "EMUL:ECHO? #212ab\n\ncd\n;;efg;x";
  const std::string bytes = message + "\n";
  for (std::size_t i = 0; i < bytes.size(); ++i) {  // one byte at a time, as a slow link delivers it
    f.Feed(bytes.substr(i, 1));
    if (i + 1 < bytes.size()) {
      EXPECT_FALSE(f.Next()) << "message ended early at byte " << i;
    }
  }
  auto m = f.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, message);
  EXPECT_FALSE(f.Next());
}

TEST(EmulatorFramer, TooLongMessageIsDroppedAndReported) {
  MessageFramer f(16);
  f.Feed(std::string(40, 'A') + "\n*OPC?\n");
  auto m = f.Next();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->overrun);
  m = f.Next();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->overrun);
  EXPECT_EQ(m->text, "*OPC?");
}

TEST(EmulatorFramer, BlockLongerThanTheCapIsAnOverrun) {
  MessageFramer f(16);
  f.Feed("EMUL:ECHO? #3999");
  EXPECT_FALSE(f.Next());
  f.Feed("abc\n*OPC?\n");
  auto m = f.Next();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->overrun);
  m = f.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "*OPC?");
}

// A definite block whose last data bytes are a line feed or a carriage
// return: only what follows the block is the terminator.
class BlockAtTheEnd : public ::testing::TestWithParam<test::BlockEndRow> {};

TEST_P(BlockAtTheEnd, TheFramerKeepsTheBlockWholeAndStripsOnlyTheTerminator) {
  const test::BlockEndRow& row = GetParam();
  for (const char* terminator : {"\n", "\r\n"}) {
    SCOPED_TRACE(terminator[0] == '\r' ? "CR LF" : "LF");
    MessageFramer f;
    f.Feed(std::string(row.message) + terminator + "*OPC?\n");
    auto m = f.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, row.message);
    m = f.Next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text, "*OPC?");
    EXPECT_FALSE(f.Next());
    EXPECT_FALSE(f.End()) << "nothing is left for END to end";
  }
  // Ended by END alone (VXI-11): no line feed follows the block.
  MessageFramer f;
  f.Feed(row.message);
  EXPECT_FALSE(f.Next());
  auto m = f.End();
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->overrun);
  EXPECT_EQ(m->text, row.message);
  EXPECT_FALSE(f.End());
  f.Feed("*OPC?\n");
  m = f.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "*OPC?");
}

TEST_P(BlockAtTheEnd, TheEchoIsTheBlockWholeAndNoErrorIsQueued) {
  const test::BlockEndRow& row = GetParam();
  for (const char* terminator : {"", "\n", "\r\n"}) {
    SCOPED_TRACE(*terminator == 0 ? "no terminator" : terminator[0] == '\r' ? "CR LF" : "LF");
    Instrument inst;
    EXPECT_EQ(inst.Process(std::string(row.message) + terminator), row.reply);
    EXPECT_EQ(inst.Process(":SYST:ERR?"), "0,\"No error\"\n");
    // One message handed over as a whole (its terminator optional).
    inst.Write(std::string(row.message) + terminator);
    EXPECT_EQ(inst.Read(), row.reply);
    EXPECT_EQ(inst.Process(":SYST:ERR?"), "0,\"No error\"\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BlockAtTheEnd, ::testing::ValuesIn(test::kBlockEndRows), test::BlockEndRowName());

// A carriage return before the message's line feed is stripped after a block as elsewhere, and an
// indefinite block ends at the terminator.
TEST(EmulatorFramer, ACarriageReturnAfterABlockIsPartOfTheTerminator) {
  Instrument inst;
  EXPECT_EQ(inst.Process("EMUL:ECHO? #13abc\r\nEMUL:ECHO? #0abc\r\nEMUL:ECHO? #0abc"), "#13abc\n#13abc\n#13abc\n");
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "0,\"No error\"\n");
}

TEST(EmulatorFramer, AMessageOverTheCapEndedByEndIsAnOverrun) {
  MessageFramer f(16);
  f.Feed("EMUL:ECHO? #3999abc");
  EXPECT_FALSE(f.Next());
  auto m = f.End();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->overrun);
  EXPECT_FALSE(f.End());
  f.Feed("*OPC?\n");
  m = f.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "*OPC?");
}

TEST(EmulatorFramer, OverrunRaisesTheInputBufferError) {
  Instrument inst;
  inst.Process("*CLS");
  Session s;
  inst.InputOverrun(s);
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "-363,\"Input buffer overrun\"\n");
}

}  // namespace
}  // namespace ortolm::emulator

namespace ortolm::emulator {
namespace {

// ---- Hostile input: every byte sequence gets an answer or an error, never a crash ----

TEST(EmulatorRobustness, MalformedMessagesRaiseErrors) {
  const char* const bad[] = {
      "#",
      "#9",
      "#9999999999",
      "#0",
      "'",
      "\"abc",
      ":",
      "::",
      "*",
      "?",
      ":VOLT:",
      ":VOLT??",
      "#H",
      "#HZZ",
      ":VOLT 1e99999",
      ":VOLT 1e",
      ":VOLT --1",
      ":VOLT .",
      ":VOLT ,",
      ":VOLT 1,",
      "*ESE #H1FFFFFFFFFFFFFFFFF",
      "\x7f",
      ":VOLT (1)",
      "EMUL:BLOC? 99999999999",
      "EMUL:LIST? -1",
      "*SAV 1e300",
  };
  for (const char* message : bad) {
    SCOPED_TRACE(message);
    Instrument inst;
    inst.Process("*CLS");
    const std::string reply = inst.Process(message);
    EXPECT_TRUE(reply.empty() || reply.back() == '\n');
    const std::string esr = inst.Process("*ESR?");
    EXPECT_NE(esr, "0\n") << "no error for a malformed message";
  }
}

TEST(EmulatorRobustness, RandomBytesAreSurvived) {
  const std::string alphabet = ":;,?*#'\" \r\t0123456789.eE+-HQBVOLTCURMEASPRTINSYDXF\x01\xff";
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  Instrument inst;
  for (int i = 0; i < 3000; ++i) {
    std::string message;
    const std::size_t length = next() % 40;
    for (std::size_t k = 0; k < length; ++k) message.push_back(alphabet[next() % alphabet.size()]);
    const std::string reply = inst.Process(message);
    ASSERT_TRUE(reply.empty() || reply.back() == '\n') << message;
  }
  inst.Process("*CLS");
  EXPECT_EQ(inst.Process("*RST;*OPC?"), "1\n");
}

}  // namespace
}  // namespace ortolm::emulator
