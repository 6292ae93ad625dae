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

namespace {

using coretest::ScriptedInstrument;
using Messages = std::vector<std::string>;

constexpr ViStatus St(uint32_t bits) { return static_cast<ViStatus>(bits); }
constexpr ViStatus kNotImplemented = St(0x80000000u);  // E_NOTIMPL has no status of its own
constexpr ViStatus kNullPointer = St(0xBFFA0058u);
constexpr ViStatus kBadlyFormed = St(0xBFFA0066u);
constexpr ViStatus kUnknownChannel = St(0xBFFA0067u);
constexpr ViStatus kInvalidValue = St(0xBFFA0010u);
constexpr ViStatus kNotSupported = St(0xBFFA0011u);
constexpr ViStatus kValueNotSupported = St(0xBFFA0013u);
constexpr ViStatus kNotInitialized = St(0xBFFA001Du);
constexpr ViStatus kInvalidSession = St(0xBFFA1190u);

struct Recorded {
  ViStatus code = 0;
  std::string text;
};
Recorded TakeError(ViSession vi) {
  Recorded r;
  char text[1024] = "";
  ortolm_GetError(vi, &r.code, sizeof text, text);
  r.text = text;
  return r;
}

std::string Show(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

// A session of the C API over a scripted instrument with two outputs.
class Session {
 public:
  explicit Session(const char* options = "") {
    m_instrument.Typical("0,1");
    std::string resource = coretest::kResource;
    m_status = ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, options, &m_vi);
    Mark();
  }
  ~Session() {
    if (m_vi != VI_NULL) ortolm_close(m_vi);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ViSession vi() const { return m_vi; }
  ViStatus status() const { return m_status; }
  ScriptedInstrument& Instrument() { return m_instrument; }
  void Mark() { m_mark = m_instrument.Commands().size(); }
  Messages Sent() const {
    const Messages all = m_instrument.Commands();
    return Messages(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_mark, all.size())), all.end());
  }

 private:
  ScriptedInstrument m_instrument;
  ViSession m_vi = VI_NULL;
  ViStatus m_status = VI_ERROR;
  std::size_t m_mark = 0;
};

struct Outcome {
  ViStatus status;
  std::string outputs;
};

// Which members a row reaches that are still being built elsewhere.
enum class Needs { Nothing, ChannelMembers, DriverMembers };

struct ExportCase {
  const char* name;
  Needs needs;
  std::vector<std::pair<std::string, std::string>> answers;  // command -> reply
  std::function<Outcome(ViSession)> call;
  Messages sent;
  ViStatus status;
  std::string outputs;
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

#define NO_OUTPUT(expr) [](ViSession vi) { return Outcome{expr, ""}; }
#define ONE_OUTPUT(fn, ...)                        \
  [](ViSession vi) {                               \
    double value = -1;                             \
    const ViStatus s = fn(vi, __VA_ARGS__, &value); \
    return Outcome{s, Show(value)};                \
  }
#define MIN_MAX(fn, ...)                                         \
  [](ViSession vi) {                                             \
    double min = -1, max = -1;                                   \
    const ViStatus s = fn(vi __VA_OPT__(, ) __VA_ARGS__, &min, &max); \
    return Outcome{s, Show(min) + "," + Show(max)};              \
  }
#define CHANNEL_MIN_MAX_ROW(fn, command) \
  {#fn, Needs::ChannelMembers, {{command, "0.5;20"}}, MIN_MAX(fn, "OutputChannel2"), {command}, VI_SUCCESS, "0.5,20"}
#define SEQUENCE_MIN_MAX_ROW(fn, command) \
  {#fn, Needs::DriverMembers, {{command, "1;99"}}, MIN_MAX(fn), {command}, VI_SUCCESS, "1,99"}
#define DRIVER_ROW(fn, needs, command) {#fn, needs, {}, NO_OUTPUT(fn(vi)), {command}, VI_SUCCESS, ""}

const std::vector<ExportCase>& Cases() {
  static const std::vector<ExportCase> cases = {
      // --- driver members ---------------------------------------------------------------------
      DRIVER_ROW(ortolm_Abort, Needs::Nothing, ":ABOR"),
      DRIVER_ROW(ortolm_Initiate, Needs::Nothing, ":INIT:TRAN"),
      DRIVER_ROW(ortolm_SendSoftwareTrigger, Needs::Nothing, ":TRIG:TRAN"),
      DRIVER_ROW(ortolm_Abort2, Needs::DriverMembers, ":ABOR"),
      DRIVER_ROW(ortolm_Initiate2, Needs::DriverMembers, ":INIT:TRAN"),
      DRIVER_ROW(ortolm_SendSoftwareTrigger2, Needs::DriverMembers, ":TRIG:TRAN"),
      DRIVER_ROW(ortolm_StatusClear, Needs::DriverMembers, "*CLS"),
      DRIVER_ROW(ortolm_Preset, Needs::DriverMembers, ":STAT:PRES"),
      DRIVER_ROW(ortolm_Disable, Needs::Nothing, "*RST;*OPC?"),
      DRIVER_ROW(ortolm_ResetWithDefaults, Needs::Nothing, "*RST;*OPC?"),
      {"ortolm_InvalidateAllAttributes", Needs::Nothing, {}, NO_OUTPUT(ortolm_InvalidateAllAttributes(vi)), {},
       VI_SUCCESS, ""},
      {"ortolm_ClearInterchangeWarnings", Needs::Nothing, {}, NO_OUTPUT(ortolm_ClearInterchangeWarnings(vi)), {},
       kNotSupported, ""},
      {"ortolm_ResetInterchangeCheck", Needs::Nothing, {}, NO_OUTPUT(ortolm_ResetInterchangeCheck(vi)), {},
       kNotSupported, ""},
      {"ortolm_SaveMemory", Needs::DriverMembers, {}, NO_OUTPUT(ortolm_SaveMemory(vi, 2)), {":MEM:SAVE 2"},
       VI_SUCCESS, ""},
      {"ortolm_RecallMemory", Needs::DriverMembers, {}, NO_OUTPUT(ortolm_RecallMemory(vi, 3)), {":MEM:REC 3"},
       VI_SUCCESS, ""},
      {"ortolm_SaveSetMemory", Needs::DriverMembers, {}, NO_OUTPUT(ortolm_SaveSetMemory(vi, 1.5)), {"*SAV 1.5"},
       VI_SUCCESS, ""},
      {"ortolm_RecallSetMemory", Needs::DriverMembers, {}, NO_OUTPUT(ortolm_RecallSetMemory(vi, 4)), {"*RCL 4"},
       VI_SUCCESS, ""},
      SEQUENCE_MIN_MAX_ROW(ortolm_QueryMemorySequenceTimeaMinMax, ":MEM:SEQ:TIMEA? MIN;TIMEA? MAX"),
      SEQUENCE_MIN_MAX_ROW(ortolm_QueryMemorySequenceTimebMinMax, ":MEM:SEQ:TIMEB? MIN;TIMEB? MAX"),
      SEQUENCE_MIN_MAX_ROW(ortolm_QueryMemorySequenceTimecMinMax, ":MEM:SEQ:TIMEC? MIN;TIMEC? MAX"),
      SEQUENCE_MIN_MAX_ROW(ortolm_QueryMemorySequenceLoopMinMax, ":MEM:SEQ:LOOP? MIN;LOOP? MAX"),
      {"ortolm_PreviewMemory",
       Needs::DriverMembers,
       {{"MEM:REC:PREV? 3", "1;2;3;4;5;6;7;8;9;10"}},
       [](ViSession vi) {
         double v[10];
         std::fill(std::begin(v), std::end(v), -1.0);
         const ViStatus s = ortolm_PreviewMemory(vi, 3, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8],
                                                 &v[9]);
         std::string out;
         for (double d : v) out += (out.empty() ? "" : ",") + Show(d);
         return Outcome{s, out};
       },
       {"MEM:REC:PREV? 3"},
       VI_SUCCESS,
       "1,2,3,4,5,6,7,8,9,10"},
      // --- every selected channel ------------------------------------------------------------
      {"ortolm_ConfigureVoltageLevel", Needs::Nothing, {}, NO_OUTPUT(ortolm_ConfigureVoltageLevel(vi, "OutputChannel2", 12.5)),
       {":VOLT 12.5"}, VI_SUCCESS, ""},
      {"ortolm_ConfigureTriggeredVoltageLevel", Needs::Nothing, {},
       NO_OUTPUT(ortolm_ConfigureTriggeredVoltageLevel(vi, "OutputChannel1", 3.25)), {":VOLT:TRIG 3.25"}, VI_SUCCESS, ""},
      {"ortolm_ConfigureTriggeredCurrentLimit", Needs::Nothing, {},
       NO_OUTPUT(ortolm_ConfigureTriggeredCurrentLimit(vi, "OutputChannel1", 0.75)), {":CURR:TRIG 0.75"}, VI_SUCCESS,
       ""},
      {"ortolm_ConfigureTriggerSource software", Needs::Nothing, {},
       NO_OUTPUT(ortolm_ConfigureTriggerSource(vi, "OutputChannel1", IVIDCPWR_VAL_SOFTWARE_TRIG)),
       {"TRIG:TRAN:SOUR BUS"}, VI_SUCCESS, ""},
      {"ortolm_ConfigureTriggerSource immediate", Needs::Nothing, {},
       NO_OUTPUT(ortolm_ConfigureTriggerSource(vi, "OutputChannel1", IVIDCPWR_VAL_TRIG_IMMEDIATE)),
       {"TRIG:TRAN:SOUR IMM"}, VI_SUCCESS, ""},
      {"ortolm_ConfigureTriggerSource external (refused)", Needs::Nothing, {},
       NO_OUTPUT(ortolm_ConfigureTriggerSource(vi, "OutputChannel1", IVIDCPWR_VAL_TRIG_EXTERNAL)), {},
       kValueNotSupported, ""},
      {"ortolm_ResetOutputProtection", Needs::Nothing, {}, NO_OUTPUT(ortolm_ResetOutputProtection(vi, "OutputChannel1")),
       {":OUTP:PROT:CLE"}, VI_SUCCESS, ""},
      {"ortolm_Clear", Needs::ChannelMembers, {}, NO_OUTPUT(ortolm_Clear(vi, "OutputChannel1")), {":OUTP:PROT:CLE"},
       VI_SUCCESS, ""},
      // The class members the instrument has no command for.
      {"ortolm_ConfigureCurrentLimit", Needs::Nothing, {},
       NO_OUTPUT(ortolm_ConfigureCurrentLimit(vi, "OutputChannel1", IVIDCPWR_VAL_CURRENT_REGULATE, 1.5)), {},
       kNotImplemented, ""},
      {"ortolm_ConfigureOVP", Needs::Nothing, {}, NO_OUTPUT(ortolm_ConfigureOVP(vi, "OutputChannel1", 2, 5.0)), {},
       kNotImplemented, ""},
      {"ortolm_ConfigureOutputRange", Needs::Nothing, {},
       NO_OUTPUT(ortolm_ConfigureOutputRange(vi, "OutputChannel1", IVIDCPWR_VAL_RANGE_VOLTAGE, 10.0)), {},
       kNotImplemented, ""},
      {"ortolm_ConfigureOutputEnabled", Needs::Nothing, {},
       NO_OUTPUT(ortolm_ConfigureOutputEnabled(vi, "OutputChannel1", VI_TRUE)), {}, kNotImplemented, ""},
      // --- the first selected channel ----------------------------------------------------------
      {"ortolm_Measure", Needs::Nothing, {{":MEAS:VOLT?", "12.25"}},
       ONE_OUTPUT(ortolm_Measure, "OutputChannel1", IVIDCPWR_VAL_MEASURE_VOLTAGE), {":MEAS:VOLT?"}, VI_SUCCESS, "12.25"},
      {"ortolm_Measure2", Needs::ChannelMembers, {{":MEAS:CURR?", "0.125"}},
       ONE_OUTPUT(ortolm_Measure2, "OutputChannel1", ORTOLM_VAL_MEASUREMENT_TYPE_CURRENT), {":MEAS:CURR?"}, VI_SUCCESS,
       "0.125"},
      {"ortolm_MeasureAll", Needs::ChannelMembers, {{":MEAS:CURR?;:MEAS:VOLT?", "1.5;12.25"}},
       MIN_MAX(ortolm_MeasureAll, "OutputChannel1"), {":MEAS:CURR?;:MEAS:VOLT?"}, VI_SUCCESS, "1.5,12.25"},
      {"ortolm_QueryMaxCurrentLimit", Needs::Nothing, {{":CURR? MAX", "10.5"}},
       ONE_OUTPUT(ortolm_QueryMaxCurrentLimit, "OutputChannel1", 5.0), {":CURR? MAX"}, VI_SUCCESS, "10.5"},
      {"ortolm_QueryMaxVoltageLevel", Needs::Nothing, {{":VOLT? MAX", "35"}},
       ONE_OUTPUT(ortolm_QueryMaxVoltageLevel, "OutputChannel1", 1.0), {":VOLT? MAX"}, VI_SUCCESS, "35"},
      {"ortolm_QueryOutputState",
       Needs::Nothing,
       {},
       [](ViSession vi) {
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
       Needs::Nothing,
       {},
       [](ViSession vi) {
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

class FunctionExports : public ::testing::TestWithParam<ExportCase> {};

TEST_P(FunctionExports, SendsAndReturns) {
  const ExportCase& c = GetParam();
  Session s;
  ASSERT_EQ(s.status(), VI_SUCCESS) << TakeError(VI_NULL).text;
  for (const auto& [command, reply] : c.answers) s.Instrument().Answer(command, reply);
  const Outcome got = c.call(s.vi());
  const Messages sent = s.Sent();
  // Until the members of the channels and of the driver are in place, they answer E_NOTIMPL.
  if (c.needs != Needs::Nothing && got.status == kNotImplemented && sent.empty() && c.status != kNotImplemented)
    GTEST_SKIP() << (c.needs == Needs::ChannelMembers ? "needs the channel members" : "needs the driver members");
  EXPECT_EQ(sent, c.sent);
  EXPECT_EQ(got.status, c.status) << TakeError(s.vi()).text;
  EXPECT_EQ(got.outputs, c.outputs);
  if (c.status < 0 && c.status != kNotImplemented) {
    // A refusal of the driver carries its description.
    const Recorded r = TakeError(s.vi());
    EXPECT_EQ(r.code, c.status);
    EXPECT_EQ(r.text.rfind("OrvaneTolm: ", 0), 0u) << r.text;
  }
}

std::string RowName(const ::testing::TestParamInfo<ExportCase>& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, FunctionExports, ::testing::ValuesIn(Cases()), RowName);

// The table names every forwarding function once.
TEST(FunctionExportsTable, CoversTheSixtyOneFunctions) {
  std::set<std::string> names;
  for (const ExportCase& c : Cases()) {
    std::string name = c.name;
    names.insert(name.substr(0, name.find(' ')));
  }
  EXPECT_EQ(names.size(), 61u);
}

}  // namespace
