// The strict switch: "*IDN?" answers arbitrary ASCII (an indefinite response),
// so with IEEE 488.2 held to strictly it must be the last query of its program
// message. Each message runs on an instrument with the switch off and on: off,
// every query is answered; on, a query after "*IDN?" queues -440 and neither
// it nor anything after it in that message runs, while what came before it
// (commands after "*IDN?" too) has run.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/emulator/EmulatorTestSupport.h"
#include "tools/emulator/Instrument.h"

namespace ortolm::emulator::strictidn {
namespace {

const std::string kIdentity = "ORVANE,TQV-A1,EMU00001,1.00";
const std::string kUnterminated = "-440,\"Query UNTERMINATED after indefinite response\"";
const std::string kUndefinedHeader = "-113,\"Undefined header\"";

struct StrictCase {
  const char* name;
  std::string message;
  std::string laxReply;     // the switch off
  std::string strictReply;  // the switch on
  bool strictQueues440;     // on: -440 is the one error queued (off: none ever)
  // What the message left behind: `check` asked afterwards, in a message of
  // its own, answers this with the switch off and with it on.
  std::string check;
  std::string laxCheck;
  std::string strictCheck;
};
void PrintTo(const StrictCase& c, std::ostream* os) { *os << c.name; }

// Every instrument starts from the same state: current limit 1.5 A, voltage
// level 2 V, the power-on bit read, and one error (-113) queued, so that a
// "*CLS" that ran shows as an empty queue.
constexpr const char* kSetup = ":CURR 1.5;:VOLT 2\n*ESR?\nFOO\n";

const StrictCase kStrictCases[] = {
    {"IdentityTwice", "*IDN?;*IDN?", kIdentity + ";" + kIdentity + "\n", kIdentity + "\n", true, ":CURR?", "1.5\n",
     "1.5\n"},
    {"IdentityThenLimit", "*IDN?;:CURR?", kIdentity + ";1.5\n", kIdentity + "\n", true, ":CURR?", "1.5\n", "1.5\n"},
    {"LowerCaseIdentityThenLimit", "*idn?;:curr?", kIdentity + ";1.5\n", kIdentity + "\n", true, ":CURR?", "1.5\n",
     "1.5\n"},
    {"LimitThenIdentity", ":CURR?;*IDN?", "1.5;" + kIdentity + "\n", "1.5;" + kIdentity + "\n", false, ":CURR?",
     "1.5\n", "1.5\n"},
    {"IdentityAlone", "*IDN?", kIdentity + "\n", kIdentity + "\n", false, ":CURR?", "1.5\n", "1.5\n"},
    // The two queries in messages of their own: nothing follows "*IDN?" in its message.
    {"IdentityThenLimitInTwoMessages", "*IDN?\n:CURR?\n", kIdentity + "\n1.5\n", kIdentity + "\n1.5\n", false, ":CURR?",
     "1.5\n", "1.5\n"},
    // A command after "*IDN?" runs: "*CLS" empties the queue and the event
    // status register (the setup's -113 and its bit are gone).
    {"IdentityThenClear", "*IDN?;*CLS", kIdentity + "\n", kIdentity + "\n", false, ":CURR?", "1.5\n", "1.5\n"},
    // ":VOLT 3" runs; the query after it is what stops the message.
    {"IdentitySetThenQuery", "*IDN?;:VOLT 3;:VOLT?", kIdentity + ";3\n", kIdentity + "\n", true, ":VOLT?", "3\n",
     "3\n"},
    // Nothing after the refused query runs.
    {"IdentityQueryThenSet", "*IDN?;:VOLT?;:VOLT 4", kIdentity + ";2\n", kIdentity + "\n", true, ":VOLT?", "4\n",
     "2\n"},
};


class StrictIdentification : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictIdentification, ReplyErrorsAndWhatRan) {
  const StrictCase& c = GetParam();
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "not strict");
    InstrumentOptions options;
    options.strict = strict;
    Instrument inst(options);
    inst.Process(kSetup);
    EXPECT_EQ(inst.Process(c.message), strict ? c.strictReply : c.laxReply);
    const bool queued = strict && c.strictQueues440;
    const bool cleared = c.message.find("*CLS") != std::string::npos;
    // The setup's command error (32) unless "*CLS" ran; -440 adds the query error bit (4).
    EXPECT_EQ(inst.Process("*ESR?"), std::to_string((cleared ? 0 : 32) | (queued ? 4 : 0)) + "\n");
    std::vector<std::string> expected;
    if (!cleared) expected.push_back(kUndefinedHeader);
    if (queued) expected.push_back(kUnterminated);
    EXPECT_EQ(test::DrainErrors(inst), expected);
    EXPECT_EQ(inst.Process(c.check), strict ? c.strictCheck : c.laxCheck);
  }
}

INSTANTIATE_TEST_SUITE_P(Emulator, StrictIdentification, ::testing::ValuesIn(kStrictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The switch is off unless asked for.
TEST(StrictIdentificationDefault, IsOff) {
  Instrument inst;
  EXPECT_EQ(inst.Process("*IDN?;*IDN?"), kIdentity + ";" + kIdentity + "\n");
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "0,\"No error\"\n");
}

// The check is per message: after a refused query the next message of the
// same session is answered whole, and the exchange of Write and Read gives
// the same reply as Process.
TEST(StrictIdentificationDefault, TheNextMessageIsAnsweredWhole) {
  InstrumentOptions options;
  options.strict = true;
  Instrument inst(options);
  inst.Write("*IDN?;:CURR? MAX\n");
  EXPECT_EQ(inst.Read(), kIdentity + "\n");
  inst.Write(":CURR? MAX;*IDN?\n");
  EXPECT_EQ(inst.Read(), "10;" + kIdentity + "\n");
  EXPECT_EQ(inst.Process(":SYST:ERR?"), kUnterminated + "\n");
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "0,\"No error\"\n");
}

}  // namespace
}  // namespace ortolm::emulator::strictidn
