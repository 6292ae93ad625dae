// Several outputs: every per-output command acts on the output INST:NSEL selected, in the same
// message as the selection, and each output keeps its own state (levels, limits, protection and
// its trips, measurements, the off timer, soft start and stop, delays, power-on state).
// Command texts are the driver's own.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "tools/emulator/Instrument.h"

namespace ortolm::emulator {
namespace {

// "INST:NSEL <n>;" and the text read from the root.
std::string On(int output, const std::string& text) { return "INST:NSEL " + std::to_string(output) + ";:" + text; }

// An instrument with two outputs (10 ohm load on each), on `clock` when one is given.
InstrumentOptions TwoOutputs(std::function<double()> clock = {}) {
  InstrumentOptions options;
  options.outputs = 2;
  options.clock = std::move(clock);
  return options;
}

struct PerOutputSetting {
  const char* header;  // as the driver sends it
  const char* first;   // what output 0 is set to and answers
  const char* second;  // the same for output 1
};

std::ostream& operator<<(std::ostream& os, const PerOutputSetting& s) { return os << s.header; }

const PerOutputSetting kSettings[] = {
    {"VOLT", "1.5", "3.5"},
    {"CURR", "0.5", "2.25"},
    {"VOLT:TRIG", "4", "7"},
    {"CURR:TRIG", "1", "3"},
    {"VOLT:PROT", "30", "20"},
    {"CURR:PROT", "5", "8"},
    {"CURR:PROT:DEL", "0.5", "1.5"},
    {"OUTP:PROT:WDOG", "3000", "2000"},
    {"OUTP", "1", "0"},
    {"OUTP:PON", "AUTO", "FORC"},
    {"OUTP:DEL:ON", "1.5", "2.5"},
    {"OUTP:DEL:OFF", "3", "4"},
    {"CURR:SST:RISE", "0.5", "1"},
    {"CURR:SST:FALL", "2", "3"},
    {"VOLT:SST:RISE", "4", "5"},
    {"VOLT:SST:FALL", "6", "7"},
    {"SYST:CONF:STAR:PRI", "CC", "CV"},
    {"SYST:CONF:BLE", "0", "1"},
    {"CURR:LIM:AUTO", "1", "0"},
    {"VOLT:LIM:AUTO", "0", "1"},
    {"POW:LIM:AUTO", "250", "500"},
    {"OUTP:OFFT", "1", "0"},
    {"OUTP:OFFT:TIM", "7200", "99999999999"},
    {"OUTP:OFFT:CVCC", "CV", "CC"},
    {"OUTP:OFFT:CVCC:TIM", "60", "120"},
    {"OUTP:OFFT:INV:TIM", "10", "20"},
    {"CURR:OFFT:OVER", "9", "8"},
    {"CURR:OFFT:UND", "1", "2"},
    {"VOLT:OFFT:OVER", "50", "40"},
    {"VOLT:OFFT:UND", "3", "6"},
};

class PerOutput : public ::testing::TestWithParam<PerOutputSetting> {};

TEST_P(PerOutput, EachOutputKeepsWhatWasSetOnIt) {
  const PerOutputSetting& s = GetParam();
  Instrument inst(TwoOutputs());
  inst.Process("*CLS");
  const std::string header = s.header;
  // Set in the other order than read back, each in one message with its selection.
  EXPECT_EQ(inst.Process(On(1, header + " " + s.second)), "");
  EXPECT_EQ(inst.Process(On(0, header + " " + s.first)), "");
  EXPECT_EQ(inst.Process(On(1, header + "?")), std::string(s.second) + "\n");
  EXPECT_EQ(inst.Process(On(0, header + "?")), std::string(s.first) + "\n");
  // The selection stays until the next one: a plain query reads output 0.
  EXPECT_EQ(inst.Process(":" + header + "?"), std::string(s.first) + "\n");
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "0,\"No error\"\n");
}

INSTANTIATE_TEST_SUITE_P(Emulator, PerOutput, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<PerOutputSetting>& info) {
                           std::string name;
                           for (const char* c = info.param.header; *c != '\0'; ++c) name += *c == ':' ? '_' : *c;
                           return name;
                         });

// An OVP trip on one output leaves the other on; measurements, the trip and its clear are the
// selected output's own.
TEST(EmulatorOutputs, ProtectionTripsMeasurementsAndClearArePerOutput) {
  Instrument inst(TwoOutputs());
  inst.Process("*CLS");
  inst.Process(On(0, "VOLT 5;:OUTP 1"));
  inst.Process(On(1, "VOLT 10;:OUTP 1"));
  EXPECT_EQ(inst.Process(On(1, "MEAS:VOLT?;:MEAS:CURR?")), "10;1\n");
  inst.Process(On(1, "VOLT:PROT 8"));  // below what output 1 gives: it trips
  EXPECT_EQ(inst.Process(On(1, "OUTP?;:MEAS:VOLT?")), "0;0\n");
  EXPECT_EQ(inst.Process(On(0, "OUTP?;:MEAS:VOLT?;:MEAS:CURR?")), "1;5;0.5\n");
  EXPECT_EQ(inst.Process(":STAT:QUES:COND?"), "1\n");
  // Clearing output 0 does not clear output 1's trip: it still refuses to switch on.
  inst.Process(On(0, "OUTP:PROT:CLE"));
  inst.Process(On(1, "OUTP 1"));
  EXPECT_EQ(inst.Process(":SYST:ERR?"), "-221,\"Settings conflict\"\n");
  EXPECT_EQ(inst.Process(On(1, "OUTP?")), "0\n");
  inst.Process(On(1, "VOLT:PROT 20;:OUTP:PROT:CLE;:OUTP 1"));
  EXPECT_EQ(inst.Process(On(1, "OUTP?;:MEAS:VOLT?")), "1;10\n");
  EXPECT_EQ(inst.Process(On(0, "OUTP?;:MEAS:VOLT?")), "1;5\n");
  EXPECT_EQ(inst.Process(":STAT:QUES:COND?"), "0\n");
}

// Each output's off timer runs from its own switch-on.
TEST(EmulatorOutputs, OffTimersRunPerOutput) {
  double now = 100;
  Instrument inst(TwoOutputs([&now] { return now; }));
  inst.Process(On(0, "VOLT 5;:OUTP:OFFT 1;:OUTP:OFFT:TIM 10;:OUTP 1"));
  now += 4;
  inst.Process(On(1, "VOLT 5;:OUTP:OFFT 1;:OUTP:OFFT:TIM 10;:OUTP 1"));
  now += 2;
  EXPECT_EQ(inst.Process(On(0, "OUTP:OFFT:TIM:REM?")), "4\n");
  EXPECT_EQ(inst.Process(On(1, "OUTP:OFFT:TIM:REM?")), "8\n");
  now += 4;
  EXPECT_EQ(inst.Process(On(0, "OUTP?")), "0\n");
  EXPECT_EQ(inst.Process(On(1, "OUTP?")), "1\n");
}

}  // namespace
}  // namespace ortolm::emulator
