// The C functions that forward to the driver, over the scripted instrument:
// one table row per call (function, arguments, the instrument's answers, the
// exact messages sent, the status and the outputs), each on a fresh session
// of a two-output instrument; then the selector roads (every channel in
// order, the first channel only, nothing sent for a bad selector), null
// outputs, the channel name's text rule, pass-through I/O and simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ortolm/ortolm.h"
#include "tests/core/DriverTestSupport.h"
#include "tests/ivic/ScriptedSession.h"

namespace {

using coretest::ScriptedInstrument;
using ivictest::Messages;
using ivictest::Session;
using ivictest::Show;
using ivictest::TakeError;

// What one call produced. The outputs are rendered as one comma-separated text, so functions with
// no, one, two or ten outputs all compare through the same string; a call without outputs leaves
// it empty.
struct Outcome {
  ViStatus status;
  std::string outputs;
};

// One row of the table. The name is the function's name, optionally followed by a space and a
// variant, and the coverage test relies on that space. Rows are filled by position, so a new field
// belongs at the end with a default, as text has, or the existing rows shift.
struct ExportCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> answers;  // command -> reply
  std::function<Outcome(ViSession)> call;
  // Compared whole against the messages the call sent; an empty list states that the call must not
  // reach the instrument at all.
  Messages sent;
  ViStatus status;
  std::string outputs;
  const char* text = nullptr;  // the description a refusal records, when the row names it
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
// messages; without it the parameter would be dumped as raw bytes.
void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

// The expression is pasted into a lambda that captures nothing, so it has to name the session vi
// and can use no local variable of the surrounding code.
#define NO_OUTPUT(expr) [](ViSession vi) { return Outcome{expr, ""}; }
// The output starts at -1, so a function that returns without writing shows up as "-1" in the row.
// At least one argument must follow fn, because the comma after __VA_ARGS__ is unconditional.
#define ONE_OUTPUT(fn, ...)                        \
  [](ViSession vi) {                               \
    double value = -1;                             \
    const ViStatus s = fn(vi, __VA_ARGS__, &value); \
    return Outcome{s, Show(value)};                \
  }
// __VA_OPT__ drops the comma when there are no extra arguments: MIN_MAX(fn) calls fn(vi, &min,
// &max), while MIN_MAX(fn, "OutputChannel2") calls fn(vi, "OutputChannel2", &min, &max). It serves
// any pair of double outputs, so the MeasureAll row uses it for current and voltage.
#define MIN_MAX(fn, ...)                                         \
  [](ViSession vi) {                                             \
    double min = -1, max = -1;                                   \
    const ViStatus s = fn(vi __VA_OPT__(, ) __VA_ARGS__, &min, &max); \
    return Outcome{s, Show(min) + "," + Show(max)};              \
  }
// A range query of OutputChannel2, the instrument's output 1.
#define CHANNEL_MIN_MAX_ROW(fn, command)                                                                    \
  {#fn, {{"INST:NSEL 1;" command, "0.5;20"}}, MIN_MAX(fn, "OutputChannel2"), {"INST:NSEL 1;" command}, VI_SUCCESS, \
   "0.5,20"}
// These functions take no channel, so the command carries no INST:NSEL prefix. The scripted reply
// "1;99" has to be split at the semicolon into min 1 and max 99; different values make swapped
// outputs visible.
#define SEQUENCE_MIN_MAX_ROW(fn, command) \
  {#fn, {{command, "1;99"}}, MIN_MAX(fn), {command}, VI_SUCCESS, "1,99"}
// For functions that take nothing but the session: no scripted reply, no output, and exactly one
// message.
#define DRIVER_ROW(fn, command) {#fn, {}, NO_OUTPUT(fn(vi)), {command}, VI_SUCCESS, ""}

// The table is built on the first call and then shared, so the parameterised test and the coverage
// count below read the same rows.
const std::vector<ExportCase>& Cases() {
  static const std::vector<ExportCase> cases = {
      // --- driver members ---------------------------------------------------------------------
      DRIVER_ROW(ortolm_Abort, ":ABOR"),
      DRIVER_ROW(ortolm_Initiate, ":INIT:TRAN"),
      DRIVER_ROW(ortolm_SendSoftwareTrigger, ":TRIG:TRAN"),
      DRIVER_ROW(ortolm_Abort2, ":ABOR"),
      DRIVER_ROW(ortolm_Initiate2, ":INIT:TRAN"),
      DRIVER_ROW(ortolm_SendSoftwareTrigger2, ":TRIG:TRAN"),
      DRIVER_ROW(ortolm_StatusClear, "*CLS"),
      DRIVER_ROW(ortolm_Preset, ":STAT:PRES"),
      DRIVER_ROW(ortolm_Disable, "*RST;*OPC?"),
      DRIVER_ROW(ortolm_ResetWithDefaults, "*RST;*OPC?"),
      {"ortolm_InvalidateAllAttributes", {}, NO_OUTPUT(ortolm_InvalidateAllAttributes(vi)), {},
       VI_SUCCESS, ""},
      {"ortolm_ClearInterchangeWarnings", {}, NO_OUTPUT(ortolm_ClearInterchangeWarnings(vi)), {},
       kNotSupported, ""},
      {"ortolm_ResetInterchangeCheck", {}, NO_OUTPUT(ortolm_ResetInterchangeCheck(vi)), {},
       kNotSupported, ""},
      {"ortolm_SaveMemory", {}, NO_OUTPUT(ortolm_SaveMemory(vi, 2)), {":MEM:SAVE 2"},
       VI_SUCCESS, ""},
      {"ortolm_RecallMemory", {}, NO_OUTPUT(ortolm_RecallMemory(vi, 3)), {":MEM:REC 3"},
       VI_SUCCESS, ""},
      {"ortolm_SaveSetMemory", {}, NO_OUTPUT(ortolm_SaveSetMemory(vi, 1.5)), {"*SAV 1.5"},
       VI_SUCCESS, ""},
      {"ortolm_RecallSetMemory", {}, NO_OUTPUT(ortolm_RecallSetMemory(vi, 4)), {"*RCL 4"},
       VI_SUCCESS, ""},
      SEQUENCE_MIN_MAX_ROW(ortolm_QueryMemorySequenceTimeaMinMax, ":MEM:SEQ:TIMEA? MIN;TIMEA? MAX"),
      SEQUENCE_MIN_MAX_ROW(ortolm_QueryMemorySequenceTimebMinMax, ":MEM:SEQ:TIMEB? MIN;TIMEB? MAX"),
      SEQUENCE_MIN_MAX_ROW(ortolm_QueryMemorySequenceTimecMinMax, ":MEM:SEQ:TIMEC? MIN;TIMEC? MAX"),
      SEQUENCE_MIN_MAX_ROW(ortolm_QueryMemorySequenceLoopMinMax, ":MEM:SEQ:LOOP? MIN;LOOP? MAX"),
      {"ortolm_PreviewMemory",
       {{"MEM:REC:PREV? 3", "1,2,3,4,5,6,7,8,9,10"}},
       [](ViSession vi) {
         // Ten separate outputs, laid out as an array so that they can be filled and joined in a
         // loop.
         double v[10];
         // An output the function fails to write then reads as -1 instead of an indeterminate
         // value.
         std::fill(std::begin(v), std::end(v), -1.0);
         const ViStatus s = ortolm_PreviewMemory(vi, 3, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                                                 &v[9]);
         std::string out;
         // Joins the values in parameter order, with no comma before the first. The reply holds
         // ten different numbers, so two swapped outputs would change the text.
         for (double d : v) out += (out.empty() ? "" : ",") + Show(d);
         return Outcome{s, out};
       },
       {"MEM:REC:PREV? 3"},
       VI_SUCCESS,
       "1,2,3,4,5,6,7,8,9,10"},
      {"ortolm_PreviewMemory out of range (refused)",
       {},
       [](ViSession vi) {
         // Slot 4 is refused before anything is sent, while slot 3 in the row above is accepted.
         double v[10];
         std::fill(std::begin(v), std::end(v), -1.0);
         const ViStatus s = ortolm_PreviewMemory(vi, 4, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                                                 &v[9]);
         // The first and last outputs stand for all ten here: "-1,-1" shows that the refusal left
         // both as they were.
         return Outcome{s, Show(v[0]) + "," + Show(v[9])};
       },
       {},
       kInvalidValue,
       "-1,-1",
       "OrvaneTolm: Invalid value '4' for method 'IOrvaneTolmMemory_PreviewMemory', parameter 'MemoryNo'."},
      // --- every selected channel ------------------------------------------------------------
      {"ortolm_ConfigureVoltageLevel", {}, NO_OUTPUT(ortolm_ConfigureVoltageLevel(vi, "OutputChannel2", 12.5)),
       {"INST:NSEL 1;:VOLT 12.5"}, VI_SUCCESS, ""},
      {"ortolm_ConfigureVoltageLevel not a number (refused)", {},
       NO_OUTPUT(ortolm_ConfigureVoltageLevel(vi, "OutputChannel1", std::nan(""))), {}, kInvalidValue, ""},
      {"ortolm_ConfigureTriggeredVoltageLevel", {},
       NO_OUTPUT(ortolm_ConfigureTriggeredVoltageLevel(vi, "OutputChannel1", 3.25)), {"INST:NSEL 0;:VOLT:TRIG 3.25"}, VI_SUCCESS, ""},
      {"ortolm_ConfigureTriggeredCurrentLimit", {},
       NO_OUTPUT(ortolm_ConfigureTriggeredCurrentLimit(vi, "OutputChannel1", 0.75)), {"INST:NSEL 0;:CURR:TRIG 0.75"}, VI_SUCCESS,
       ""},
      {"ortolm_ConfigureTriggerSource software", {},
       NO_OUTPUT(ortolm_ConfigureTriggerSource(vi, "OutputChannel1", IVIDCPWR_VAL_SOFTWARE_TRIG)),
       {"INST:NSEL 0;:TRIG:TRAN:SOUR BUS"}, VI_SUCCESS, ""},
      {"ortolm_ConfigureTriggerSource immediate", {},
       NO_OUTPUT(ortolm_ConfigureTriggerSource(vi, "OutputChannel1", IVIDCPWR_VAL_TRIG_IMMEDIATE)),
       {"INST:NSEL 0;:TRIG:TRAN:SOUR IMM"}, VI_SUCCESS, ""},
      {"ortolm_ConfigureTriggerSource external (refused)", {},
       NO_OUTPUT(ortolm_ConfigureTriggerSource(vi, "OutputChannel1", IVIDCPWR_VAL_TRIG_EXTERNAL)), {},
       kValueNotSupported, ""},
      // A trigger line reaches the class member as the class value of the same name.
      {"ortolm_ConfigureTriggerSource TTL0 (refused)", {},
       NO_OUTPUT(ortolm_ConfigureTriggerSource(vi, "OutputChannel1", IVIDCPWR_VAL_TRIG_TTL0)), {},
       kValueNotSupported, "",
       "OrvaneTolm: Does not support this class-compliant feature: Enumeration value '3' passed as the value for "
       "parameter 'val' in method 'put_TriggerSource'."},
      {"ortolm_ConfigureTriggerSource RTSI_6 (refused)", {},
       NO_OUTPUT(ortolm_ConfigureTriggerSource(vi, "OutputChannel1", IVIDCPWR_VAL_TRIG_RTSI_6)), {},
       kValueNotSupported, "",
       "OrvaneTolm: Does not support this class-compliant feature: Enumeration value '20' passed as the value for "
       "parameter 'val' in method 'put_TriggerSource'."},
      {"ortolm_ResetOutputProtection", {}, NO_OUTPUT(ortolm_ResetOutputProtection(vi, "OutputChannel1")),
       {"INST:NSEL 0;:OUTP:PROT:CLE"}, VI_SUCCESS, ""},
      {"ortolm_Clear", {}, NO_OUTPUT(ortolm_Clear(vi, "OutputChannel1")), {"INST:NSEL 0;:OUTP:PROT:CLE"},
       VI_SUCCESS, ""},
      // The class members the instrument has no command for.
      {"ortolm_ConfigureCurrentLimit", {},
       NO_OUTPUT(ortolm_ConfigureCurrentLimit(vi, "OutputChannel1", IVIDCPWR_VAL_CURRENT_REGULATE, 1.5)), {},
       kNotImplemented, ""},
      {"ortolm_ConfigureOVP", {}, NO_OUTPUT(ortolm_ConfigureOVP(vi, "OutputChannel1", 2, 5.0)), {},
       kNotImplemented, ""},
      {"ortolm_ConfigureOutputRange", {},
       NO_OUTPUT(ortolm_ConfigureOutputRange(vi, "OutputChannel1", IVIDCPWR_VAL_RANGE_VOLTAGE, 10.0)), {},
       kNotImplemented, ""},
      {"ortolm_ConfigureOutputEnabled", {},
       NO_OUTPUT(ortolm_ConfigureOutputEnabled(vi, "OutputChannel1", VI_TRUE)), {}, kNotImplemented, ""},
      // --- the first selected channel ----------------------------------------------------------
      {"ortolm_Measure", {{"INST:NSEL 1;:MEAS:VOLT?", "12.25"}},
       ONE_OUTPUT(ortolm_Measure, "OutputChannel2,OutputChannel1", IVIDCPWR_VAL_MEASURE_VOLTAGE),
       {"INST:NSEL 1;:MEAS:VOLT?"}, VI_SUCCESS, "12.25"},
      {"ortolm_Measure2", {{"INST:NSEL 0;:MEAS:CURR?", "0.125"}},
       ONE_OUTPUT(ortolm_Measure2, "OutputChannel1", ORTOLM_VAL_MEASUREMENT_TYPE_CURRENT), {"INST:NSEL 0;:MEAS:CURR?"}, VI_SUCCESS,
       "0.125"},
      {"ortolm_MeasureAll", {{"INST:NSEL 0;:MEAS:CURR?;:MEAS:VOLT?", "1.5;12.25"}},
       MIN_MAX(ortolm_MeasureAll, "OutputChannel1"), {"INST:NSEL 0;:MEAS:CURR?;:MEAS:VOLT?"}, VI_SUCCESS, "1.5,12.25"},
      {"ortolm_QueryMaxCurrentLimit", {{"INST:NSEL 0;:CURR? MAX", "10.5"}},
       ONE_OUTPUT(ortolm_QueryMaxCurrentLimit, "OutputChannel1", 5.0), {"INST:NSEL 0;:CURR? MAX"}, VI_SUCCESS, "10.5"},
      {"ortolm_QueryMaxVoltageLevel", {{"INST:NSEL 0;:VOLT? MAX", "35"}},
       ONE_OUTPUT(ortolm_QueryMaxVoltageLevel, "OutputChannel1", 1.0), {"INST:NSEL 0;:VOLT? MAX"}, VI_SUCCESS, "35"},
      {"ortolm_QueryOutputState",
       {},
       [](ViSession vi) {
         // 77 is neither VI_TRUE nor VI_FALSE, so finding it again after the call shows that the
         // failing function did not write its output.
         ViBoolean in = 77;
         const ViStatus s = ortolm_QueryOutputState(vi, "OutputChannel1", IVIDCPWR_VAL_OUTPUT_CONSTANT_VOLTAGE, &in);
         return Outcome{s, std::to_string(in)};
       },
       {},
       kNotImplemented,
       "77"},
      CHANNEL_MIN_MAX_ROW(ortolm_QueryCurrentLevelMinMax, ":CURR? MIN;CURR? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryCurrentLevelTriggeredMinMax, ":CURR:TRIG? MIN;TRIG? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryVoltageLevelMinMax, ":VOLT? MIN;VOLT? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryVoltageLevelTriggeredMinMax, ":VOLT:TRIG? MIN;TRIG? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryCurrentSoftStartMinMax, ":CURR:SST:RISE? MIN;RISE? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryCurrentSoftStopMinMax, ":CURR:SST:FALL? MIN;FALL? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryVoltageSoftStartMinMax, ":VOLT:SST:RISE? MIN;RISE? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryVoltageSoftStopMinMax, ":VOLT:SST:FALL? MIN;FALL? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOnDelayMinMax, ":OUTP:DEL:ON? MIN;ON? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOffDelayMinMax, ":OUTP:DEL:OFF? MIN;OFF? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryPowerLimitMinMax, ":POW:LIM:AUTO? MIN;:POW:LIM:AUTO? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOCPMinMax, ":CURR:PROT? MIN;PROT? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOCPDelayMinMax, ":CURR:PROT:DEL? MIN;DEL? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryVoltageLevelMinMax2, ":VOLT:PROT? MIN;PROT? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryWatchdogTimeMinMax, ":OUTP:PROT:WDOG? MIN;WDOG? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOffTimerTimeMinMax, ":OUTP:OFFT:TIM? MIN;TIM? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOffTimerCvccTimeMinMax, ":OUTP:OFFT:CVCC:TIM? MIN;TIM? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOffTimerInvalidMinMax, ":OUTP:OFFT:INV:TIM? MIN;TIM? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOffTimerCcOverMinMax, ":CURR:OFFT:OVER? MIN;OVER? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOffTimerCcUnderMinMax, ":CURR:OFFT:UND? MIN;UND? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOffTimerCvOverMinMax, ":VOLT:OFFT:OVER? MIN;OVER? MAX"),
      CHANNEL_MIN_MAX_ROW(ortolm_QueryOffTimerCvUnderMinMax, ":VOLT:OFFT:UND? MIN;UND? MAX"),
      // --- the channel name ------------------------------------------------------------------------
      {"ortolm_GetChannelName",
       {},
       [](ViSession vi) {
         // The index counts from 1: index 2 names OutputChannel2, although the instrument's own
         // selection for that output is INST:NSEL 1.
         char name[32] = "untouched";
         const ViStatus s = ortolm_GetChannelName(vi, 2, sizeof name, name);
         return Outcome{s, name};
       },
       {},
       VI_SUCCESS,
       "OutputChannel2"},
  };
  return cases;
}

// Holds no state. The session is opened in the test body, so no row sees the messages, settings or
// errors of another.
class FunctionExports : public ::testing::TestWithParam<ExportCase> {};

// Runs one row: scripts the replies, makes the call, then compares messages, status, outputs and,
// for a refusal, the recorded error.
TEST_P(FunctionExports, SendsAndReturns) {
  const ExportCase& c = GetParam();
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS) << TakeError(VI_NULL).text;
  // The replies have to be in place before the call, because a query reads its answer while the
  // call is still running.
  for (const auto& [command, reply] : c.answers) s.Instrument().Answer(command, reply);
  const Outcome got = c.call(s.vi());
  const Messages sent = s.Sent();
  EXPECT_EQ(sent, c.sent);
  // The streamed part is evaluated on a mismatch only, so a row with the expected status still has
  // its error record for the checks further down.
  EXPECT_EQ(got.status, c.status) << TakeError(s.vi()).text;
  EXPECT_EQ(got.outputs, c.outputs);
  // VISA error codes have the top bit set and are therefore negative as a ViStatus. Rows expecting
  // kNotImplemented are left out, so their record is not checked here.
  if (c.status < 0 && c.status != kNotImplemented) {
    // A refusal of the driver carries its description.
    const Recorded r = TakeError(s.vi());
    EXPECT_EQ(r.code, c.status);
    // rfind with position 0 can match at the very start only, which makes this a "starts with"
    // test.
    EXPECT_EQ(r.text.rfind("OrvaneTolm: ", 0), 0u) << r.text;
    // Most refusals check just the prefix above; a row that names its text is compared in full,
    // including the value and the parameter in the description.
    if (c.text != nullptr) {
      EXPECT_EQ(r.text, c.text);
    }
  }
}

// GoogleTest accepts letters, digits and underscores in a parameter name and needs the names to be
// unique. "ortolm_PreviewMemory out of range (refused)" becomes
// "ortolm_PreviewMemory_out_of_range__refused_", so two rows must differ in more than punctuation.
std::string RowName(const ::testing::TestParamInfo<ExportCase>& info) {
  std::string name = info.param.name;
  // The cast matters because isalnum is undefined for negative values, which a plain char may
  // hold.
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Tests come out as Table/FunctionExports.SendsAndReturns/ortolm_Abort, which is the form to use
// in a test filter.
INSTANTIATE_TEST_SUITE_P(Table, FunctionExports, ::testing::ValuesIn(Cases()), RowName);

// The table names every forwarding function once.
TEST(FunctionExportsTable, CoversTheSixtyOneFunctions) {
  // A set, so the variants of one function count once.
  std::set<std::string> names;
  for (const ExportCase& c : Cases()) {
    std::string name = c.name;
    // Cuts the variant off: "ortolm_ConfigureTriggerSource TTL0 (refused)" gives
    // "ortolm_ConfigureTriggerSource". Without a space find returns npos and substr keeps the
    // whole name.
    names.insert(name.substr(0, name.find(' ')));
  }
  // The table has 67 rows: PreviewMemory and ConfigureVoltageLevel have two each and
  // ConfigureTriggerSource has five, which leaves 61 names. A row for a new function changes this
  // number, another variant of a listed one does not.
  EXPECT_EQ(names.size(), 61u);
}

}  // namespace

namespace {

// --- selectors on the way to the channels ----------------------------------------------------------

TEST(ChannelSelection, WritesEverySelectedChannelInOrderAfterResolvingAll) {
  // Channel names count from 1 and the instrument's outputs from 0, so OutputChannel1 is selected
  // with INST:NSEL 0.
  const std::string first = "INST:NSEL 0;:VOLT 7.5";
  const std::string second = "INST:NSEL 1;:VOLT 7.5";
  const struct {
    const char* selector;
    ViStatus status;
    // The order is part of the expectation: "[OutputChannel2,OutputChannel1]" writes to the second
    // output first, following the selector and not the channel numbers.
    Messages writes;
  } cases[] = {
      {"OutputChannel1,OutputChannel2", VI_SUCCESS, {first, second}},
      {"OutputChannel1-OutputChannel2", VI_SUCCESS, {first, second}},
      {"[OutputChannel2,OutputChannel1]", VI_SUCCESS, {second, first}},
      {"outputchannel2", VI_SUCCESS, {second}},
      {"OutputChannel1,OutputChannel9", kUnknownChannel, {}},  // nothing changes on OutputChannel1
      {"OutputChannel9-OutputChannel1", St(0xBFFA0064u), {}},
      {"", kUnknownChannel, {}},  // two outputs: the empty name selects none
      {" ", VI_SUCCESS, {}},
      {"[]", VI_SUCCESS, {}},
      {"OutputChannel1,", VI_SUCCESS, {first}},
      {"OutputChannel1:x,OutputChannel2:y", VI_SUCCESS, {first, second}},  // only level 0 is looked up
      {"OutputChannel1,OutputChannel1", kBadlyFormed, {}},
      {"Output Channel1", kBadlyFormed, {}},
  };
  // A fresh session per selector keeps the writes and the error of one case out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    Session s;
    ASSERT_EQ(s.status(), VI_SUCCESS);
    // A selector naming nothing, such as " " or "[]", succeeds here without a write, whereas the
    // empty text is an unknown channel on this two-output instrument.
    EXPECT_EQ(ortolm_ConfigureVoltageLevel(s.vi(), c.selector, 7.5), c.status);
    EXPECT_EQ(s.Sent(), c.writes);
    if (c.status < 0) {
      EXPECT_EQ(TakeError(s.vi()).code, c.status);
    }
  }
  // A null selector is the empty one.
  Session s;
  EXPECT_EQ(ortolm_ConfigureVoltageLevel(s.vi(), nullptr, 7.5), kUnknownChannel);
  EXPECT_TRUE(s.Sent().empty());
}

// Both names resolve here, so the failure comes from the call on a channel and not from the
// selector, and its status is what the caller gets.
TEST(ChannelSelection, StopsAtTheFirstChannelThatFails) {
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS);
  // A trigger source the instrument lacks fails on the first channel; the second is never called.
  EXPECT_EQ(ortolm_ConfigureTriggerSource(s.vi(), "OutputChannel1,OutputChannel2", IVIDCPWR_VAL_TRIG_EXTERNAL),
            kValueNotSupported);
  EXPECT_TRUE(s.Sent().empty());
}

// A reading function has one value to return, so selectors that a writing function accepts fail
// here: a range, and also " " and "[]", which leave no channel to read. A list is accepted, but
// all its names must resolve: "OutputChannel2,OutputChannel9" fails although its first channel
// exists.
TEST(ChannelSelection, ReadingFunctionsReadTheFirstChannelOnlyAndRefuseRanges) {
  const struct {
    const char* selector;
    ViStatus status;
    Messages reads;
    // Null means the description is not compared; the empty text means that a successful read left
    // no error behind.
    const char* text;
  } cases[] = {
      {"OutputChannel1,OutputChannel2", VI_SUCCESS, {"INST:NSEL 0;:MEAS:CURR?"}, ""},
      {"OutputChannel2,OutputChannel1", VI_SUCCESS, {"INST:NSEL 1;:MEAS:CURR?"}, ""},
      {"OutputChannel1-OutputChannel2", kBadlyFormed, {}, "The repeated capability selector is badly-formed."},
      {" ", kBadlyFormed, {}, "The repeated capability selector is badly-formed."},
      {"[]", kBadlyFormed, {}, "The repeated capability selector is badly-formed."},
      {"OutputChannel2,OutputChannel9", kUnknownChannel, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    Session s;
    // Both outputs can answer, and with the same value, so it is the message sent and not the
    // result that tells which output was read.
    s.Instrument().Answer("INST:NSEL 0;:MEAS:CURR?", "0.5").Answer("INST:NSEL 1;:MEAS:CURR?", "0.5");
    double value = -1;
    EXPECT_EQ(ortolm_Measure(s.vi(), c.selector, IVIDCPWR_VAL_MEASURE_CURRENT, &value), c.status);
    EXPECT_EQ(s.Sent(), c.reads);
    // One expected read means the scripted 0.5 arrived; with none, the output must still hold its
    // initial -1.
    EXPECT_EQ(value, c.reads.size() == 1 ? 0.5 : -1);
    const Recorded r = TakeError(s.vi());
    if (c.text != nullptr) {
      EXPECT_EQ(r.text, c.text);
    }
  }
}

TEST(ChannelSelection, NullOutputsAreRefusedFirstInParameterOrder) {
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS);
  // Serves as the valid output beside the null ones. The lambdas capture it by reference, and one
  // check at the end shows that no refused call wrote to it.
  double d = -1;
  const struct {
    const char* name;
    std::function<ViStatus(ViSession)> call;
    const char* text;
  } cases[] = {
      {"Measure", [](ViSession vi) { return ortolm_Measure(vi, "OutputChannel1", 0, nullptr); },
       "Parameter Measurement is VI_NULL."},
      {"Measure2", [](ViSession vi) { return ortolm_Measure2(vi, "OutputChannel1", 0, nullptr); },
       "Parameter Val is VI_NULL."},
      {"MeasureAll", [&](ViSession vi) { return ortolm_MeasureAll(vi, "OutputChannel1", nullptr, nullptr); },
       "Parameter Current is VI_NULL."},
      {"MeasureAll voltage", [&](ViSession vi) { return ortolm_MeasureAll(vi, "OutputChannel1", &d, nullptr); },
       "Parameter Voltage is VI_NULL."},
      {"QueryMaxCurrentLimit", [](ViSession vi) { return ortolm_QueryMaxCurrentLimit(vi, "", 1, nullptr); },
       "Parameter MaxCurrentLimit is VI_NULL."},
      {"QueryMaxVoltageLevel", [](ViSession vi) { return ortolm_QueryMaxVoltageLevel(vi, "", 1, nullptr); },
       "Parameter MaxVoltageLevel is VI_NULL."},
      {"QueryOutputState", [](ViSession vi) { return ortolm_QueryOutputState(vi, "", 0, nullptr); },
       "Parameter InState is VI_NULL."},
      {"QueryOCPMinMax", [](ViSession vi) { return ortolm_QueryOCPMinMax(vi, "OutputChannel1", nullptr, nullptr); },
       "Parameter Min is VI_NULL."},
      {"QueryOffTimerCvUnderMinMax",
       [&](ViSession vi) { return ortolm_QueryOffTimerCvUnderMinMax(vi, "OutputChannel1", &d, nullptr); },
       "Parameter Max is VI_NULL."},
      {"QueryMemorySequenceLoopMinMax",
       [&](ViSession vi) { return ortolm_QueryMemorySequenceLoopMinMax(vi, nullptr, &d); }, "Parameter Min is VI_NULL."},
      {"PreviewMemory",
       [&](ViSession vi) {
         // The second and the last output are both null, and the description names the second: the
         // first null output found is the one reported.
         return ortolm_PreviewMemory(vi, 1, &d, nullptr, &d, &d, &d, &d, &d, &d, &d, nullptr);
       },
       "Parameter Voltage is VI_NULL."},
      {"viRead", [](ViSession vi) { return ortolm_viRead(vi, 10, nullptr, nullptr); },
       "Parameter ReturnCount is VI_NULL."},
      {"viWrite", [](ViSession vi) { return ortolm_viWrite(vi, 3, nullptr, nullptr); },
       "Parameter ReturnCount is VI_NULL."},
  };
  // Some rows pass an empty selector, which ConfigureVoltageLevel refuses as an unknown channel on
  // this instrument. Getting the null-pointer status instead shows that outputs are checked before
  // the selector.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(s.vi()), kNullPointer) << c.name;
    const Recorded r = TakeError(s.vi());
    EXPECT_EQ(r.code, kNullPointer) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
    // Before the session is looked at.
    EXPECT_EQ(c.call(0xDEAD0001u), kNullPointer) << c.name;
  }
  EXPECT_EQ(d, -1);
  EXPECT_TRUE(s.Sent().empty());
}

TEST(ChannelSelection, BadHandlesAreInvalidSessionsAndSendNothing) {
  // Both this value and the name below are known in advance and checked after all the calls, so a
  // write through a bad handle by any of them would show.
  double d = -1;
  char name[8] = "x";
  EXPECT_EQ(ortolm_Abort(0xDEAD0001u), kInvalidSession);
  EXPECT_EQ(ortolm_ConfigureVoltageLevel(0xDEAD0001u, "OutputChannel1", 1), kInvalidSession);
  EXPECT_EQ(ortolm_Measure(0xDEAD0001u, "OutputChannel1", 0, &d), kInvalidSession);
  EXPECT_EQ(ortolm_QueryMemorySequenceLoopMinMax(VI_NULL, &d, &d), kInvalidSession);
  EXPECT_EQ(ortolm_GetChannelName(VI_NULL, 1, sizeof name, name), kInvalidSession);
  // A selector failure against a bad handle gives the handle's status.
  EXPECT_EQ(ortolm_ConfigureVoltageLevel(0xDEAD0001u, "[", 1), kInvalidSession);
  EXPECT_EQ(d, -1);
  EXPECT_STREQ(name, "x");
}

// The name is 14 characters, 15 bytes with its NUL. With size 14 the call returns the 15 needed
// and copies 13 characters plus the NUL, "OutputChannel"; with size 15 it fits and returns 0. Size
// 0 writes nothing, size 1 only the NUL. Size -1 copies without a limit, so the caller must
// provide enough room.
TEST(ChannelName, FollowsTheTextRule) {
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS);
  const struct {
    ViInt32 size;
    bool buffer;
    ViStatus status;
    const char* text;
  } cases[] = {
      {0, true, 15, "untouched"}, {5, false, 15, ""},          {14, true, 15, "OutputChannel"},
      {15, true, 0, "OutputChannel2"}, {-1, true, 0, "OutputChannel2"}, {1, true, 15, ""},
  };
  for (const auto& c : cases) {
    // Filled again for each size, because size 0 is recognised by the buffer staying "untouched".
    char name[32] = "untouched";
    // A null buffer is no error here: the call returns the size needed, even though the size
    // passed is 5.
    EXPECT_EQ(ortolm_GetChannelName(s.vi(), 2, c.size, c.buffer ? name : nullptr), c.status) << c.size;
    if (c.buffer) {
      EXPECT_STREQ(name, c.text) << c.size;
    }
  }
  char name[32] = "untouched";
  // Index 3 is past the last of the two outputs. The refusal leaves the buffer alone, unlike a
  // short buffer, which receives a cut name.
  EXPECT_EQ(ortolm_GetChannelName(s.vi(), 3, sizeof name, name), kInvalidValue);
  EXPECT_STREQ(name, "untouched");
  EXPECT_NE(TakeError(s.vi()).text.find("Index"), std::string::npos);
}

// --- pass-through I/O ------------------------------------------------------------------------------

TEST(PassThrough, RefusesBadArgumentsBeforeAnyIo) {
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS);
  ViByte buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Shared by all the cases as the return count and checked after the loop, so a refused transfer
  // must leave it at 77, not set it to 0.
  ViInt64 count = 77;
  // These rows pass a valid return count, so a null buffer is what gets reported; with both null,
  // as in the viRead row of the null output test, the return count is named instead. The count 1
  // << 31 is 2147483648, one above the largest 32-bit signed value, and ViInt64{1} keeps the shift
  // itself in 64 bits.
  const struct {
    const char* name;
    std::function<ViStatus(ViSession)> call;
    ViStatus status;
    const char* text;
  } cases[] = {
      {"read into nothing", [&](ViSession vi) { return ortolm_viRead(vi, 10, nullptr, &count); }, kNullPointer,
       "Parameter Buffer is VI_NULL."},
      {"read a negative count", [&](ViSession vi) { return ortolm_viRead(vi, -1, buffer, &count); }, kInvalidValue,
       "Invalid value '-1' for function 'viRead', parameter 'Count'."},
      {"write a negative count", [&](ViSession vi) { return ortolm_viWrite(vi, -5, buffer, &count); }, kInvalidValue,
       "Invalid value '-5' for function 'viWrite', parameter 'Count'."},
      {"write past a byte array",
       [&](ViSession vi) { return ortolm_viWrite(vi, ViInt64{1} << 31, buffer, &count); }, kInvalidValue,
       "Invalid value '2147483648' for function 'viWrite', parameter 'Count'."},
      {"write bytes from nowhere", [&](ViSession vi) { return ortolm_viWrite(vi, 3, nullptr, &count); }, kNullPointer,
       "Parameter Buffer is VI_NULL."},
      // No array reaches the driver's WriteBytes: an invalid argument whose
      // description names the parameter.
      {"write nothing from nowhere", [&](ViSession vi) { return ortolm_viWrite(vi, 0, nullptr, &count); }, VI_ERROR,
       "OrvaneTolm: Null pointer passed for method 'WriteBytes', parameter 'ppsaData'."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(s.vi()), c.status) << c.name;
    const Recorded r = TakeError(s.vi());
    EXPECT_EQ(r.code, c.status) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
  }
  EXPECT_EQ(count, 77);
  EXPECT_TRUE(s.Sent().empty());
  // The negative read was given this buffer, so its first byte must still be the initial 1.
  EXPECT_EQ(buffer[0], 1);
}

TEST(PassThrough, WritesAndReadsThroughTheDriversDirectIo) {
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS);
  // Exactly six bytes with no NUL, so sizeof is the count to send and the newline is part of it.
  ViByte command[] = {'*', 'I', 'D', 'N', '?', '\n'};
  ViInt64 written = -1;
  const ViStatus writeStatus = ortolm_viWrite(s.vi(), sizeof command, command, &written);
  ASSERT_EQ(writeStatus, VI_SUCCESS) << TakeError(s.vi()).text;
  EXPECT_EQ(written, 6);
  // The written count includes the newline, but the scripted instrument lists the message without
  // it.
  EXPECT_EQ(s.Sent(), Messages{"*IDN?"});

  // 23 bytes of reply: a count of 10 copies 10, a count of 100 all, a count of 0 none.
  const struct {
    ViInt32 count;
    ViInt64 copied;
  } reads[] = {{10, 10}, {100, 23}, {0, 0}};
  for (const auto& r : reads) {
    // A full reply is queued for each read. The second read expects all 23 bytes from the start,
    // so the 13 bytes left over from the first one must not turn up in it.
    s.Instrument().Fake().QueueReply("ORVANE,TQV-B1,SN42,2.0\n");
    ViByte buffer[128];
    // 0xEE does not occur in the ASCII reply, so any byte the call did not write can be
    // recognised.
    std::memset(buffer, 0xEE, sizeof buffer);
    ViInt64 got = -1;
    EXPECT_EQ(ortolm_viRead(s.vi(), r.count, buffer, &got), VI_SUCCESS) << r.count;
    EXPECT_EQ(got, r.copied) << r.count;
    // The data has no terminator, so the string is built from the returned count and not from a
    // NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got)),
              std::string("ORVANE,TQV-B1,SN42,2.0\n").substr(0, static_cast<std::size_t>(r.copied)));
    // The byte right after the copied data must keep its fill value: the read adds no NUL, and
    // with a count of 0 even the first byte stays as it was.
    EXPECT_EQ(buffer[got], 0xEE) << "written past the count " << r.count;
  }
}

// --- simulation ----------------------------------------------------------------------------------

TEST(Simulation, SettingsAreStoredAndTheInstrumentIsNotAsked) {
  // Simulation has one output. That is why the empty selector works here although two outputs make
  // it an unknown channel, and why OutputChannel2 is refused further down.
  Session s("Simulate=1");
  ASSERT_EQ(s.status(), VI_SUCCESS);
  EXPECT_EQ(ortolm_ConfigureVoltageLevel(s.vi(), "", 5.0), VI_SUCCESS);
  EXPECT_EQ(ortolm_ConfigureVoltageLevel(s.vi(), "OutputChannel1", 5.0), VI_SUCCESS);
  // Succeeds in simulation, while the same call on the scripted instrument is kNotImplemented in
  // the table above.
  EXPECT_EQ(ortolm_ConfigureOutputEnabled(s.vi(), "OutputChannel1", VI_TRUE), VI_SUCCESS);
  EXPECT_EQ(ortolm_ConfigureTriggeredVoltageLevel(s.vi(), "OutputChannel1", 5.0), VI_SUCCESS);
  char name[32] = "";
  EXPECT_EQ(ortolm_GetChannelName(s.vi(), 1, sizeof name, name), VI_SUCCESS);
  EXPECT_STREQ(name, "OutputChannel1");
  // Measurements need the instrument.
  double value = -1;
  // Unlike a setting, a measurement has no stored value to fall back on, so it fails and leaves
  // the output at -1.
  EXPECT_EQ(ortolm_Measure(s.vi(), "OutputChannel1", IVIDCPWR_VAL_MEASURE_VOLTAGE, &value), kNotInitialized);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(ortolm_ConfigureVoltageLevel(s.vi(), "OutputChannel2", 5.0), kUnknownChannel);
  // Checked last, so it covers the accepted settings as well as the refused calls.
  EXPECT_TRUE(s.Sent().empty());
}

}  // namespace
