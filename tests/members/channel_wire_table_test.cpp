// Every member of the output channel's five instrument-specific interfaces
// over the scripted fake transport: the exact message it sends, the canned
// reply, the result and the value it returns. One row per call; each row
// runs on a driver freshly initialized against a one-output instrument, and
// again on the second output of a two-output instrument, where every message
// starts with that output's selection. Two-value queries start with the
// caller's values -1 and -2, so a row shows what the call left in both.
#include <cmath>

#include "tests/members/ChannelTestSupport.h"

using namespace memberstest;

namespace {

// Checks the command text and results of output channel calls against tables of rows. A row holds
// canned replies, a deferred call and the expected outcome. A test body starts the driver, scripts
// the replies, wraps one channel in ChannelInterfaces, runs the call, then compares status, value
// text and recorded messages. The first table runs twice, the second time with its texts passed
// through OnOutput, while the smaller second table spells out whole messages with their selection
// and line feed, so it does not depend on that helper. The closing tests cover what a single call
// cannot show: catalog numbering, a repeated Initialize and null pointers.
struct WireCase {
  // Becomes the last part of the generated test name, so it must be unique within the table and
  // hold just letters, digits and underscores. Rows that call the same member add a suffix, as
  // get_EnabledOn and get_EnabledOff do.
  const char* name;
  // Keys are written without an output selection; the two-output test adds it through OnOutput.
  // The list stays empty for setters, for calls that hand out an interface and for calls rejected
  // before any I/O.
  std::vector<std::pair<std::string, std::string>> answers;  // command -> reply
  // Runs later against the ChannelInterfaces that the test body builds, so the table can exist
  // before any driver does. It returns an Outcome holding the status and the value as text.
  ChannelCall call;
  // The complete expected traffic of the call, in order. An empty list is a real expectation: the
  // call must not talk to the instrument at all.
  Messages sent;
  // In this table kError8 marks an argument refused before anything is sent, so its rows have an
  // empty message list. kError23 marks a reply that could not be used, so its rows still list the
  // query that went out.
  HRESULT hr;
  // The result after conversion, as text, not the raw reply: "+1.225E+01" is expected back as
  // "12.25", the reply "1" to a VARIANT_BOOL getter as "-1" (VARIANT_TRUE), and an enum as its
  // number, so "FORC" gives "2". Setters use an empty string, and a getter that hands out an
  // interface uses "(interface)".
  std::string value;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as WireCase. Without it a failing row would be printed as a dump of the struct's bytes
// instead of its name.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

// The named states run from 0 (SAFE) to 2 (FORC), so 3 is the first value past the end. The setter
// row that uses it expects kError8 and no message.
const auto kBadPon = static_cast<OrvaneTolmPonStateEnum>(3);
// CV is 0 and CC is 1, which makes 2 the first priority without a command word.
const auto kBadPriority = static_cast<OrvaneTolmStartupPriorityEnum>(2);
// NONE is 0 and CC is 2, so 3 lies just past the last mode. An enumerator added at that number
// would turn the rejection row into a valid call, and this constant would have to move.
const auto kBadCvcc = static_cast<OrvaneTolmOffTimerCvccEnum>(3);
// Used for the measurement call that must fail before a query is chosen; its row expects the value
// 0 and no traffic.
const auto kBadMeasurement = static_cast<OrvaneTolmMeasurementTypeEnum>(2);

// The table is a function-local static, built once on the first call and kept until the program
// ends, so the returned reference stays valid. Building it on demand also means the suite
// registration further down does not depend on the initialization order of a global vector.
const std::vector<WireCase>& Cases() {
  // Most limit queries shorten their second half: in ":CURR:TRIG? MIN;TRIG? MAX" the second header
  // has no leading colon, so SCPI resolves it below :CURR. Doubles go out with five significant
  // digits, 123.456 as 123.46 and 1.234567 as 1.2346, but 64-bit times keep every digit, as
  // 99999999999 shows. Boolean setters take 1 as well as VARIANT_TRUE and refuse 2 and -2. A
  // failed pair leaves both caller values alone: for "1;x" the first half is readable, yet the row
  // expects "-1;-2", so neither may be stored until both have been parsed.
  static const std::vector<WireCase> cases = {
      // --- IOrvaneTolmOutputChannel ---------------------------------------------------------------
      {"QueryCurrentLevelMinMax",
       {{":CURR? MIN;CURR? MAX", "0;10.5"}},
       CH_PAIR(channel, QueryCurrentLevelMinMax),
       {":CURR? MIN;CURR? MAX"},
       S_OK,
       "0;10.5"},
      {"QueryCurrentLevelTriggeredMinMax",
       {{":CURR:TRIG? MIN;TRIG? MAX", "0;10.5"}},
       CH_PAIR(channel, QueryCurrentLevelTriggeredMinMax),
       {":CURR:TRIG? MIN;TRIG? MAX"},
       S_OK,
       "0;10.5"},
      {"QueryVoltageLevelMinMax",
       {{":VOLT? MIN;VOLT? MAX", "0;20.475"}},
       CH_PAIR(channel, QueryVoltageLevelMinMax),
       {":VOLT? MIN;VOLT? MAX"},
       S_OK,
       "0;20.475"},
      {"QueryVoltageLevelTriggeredMinMax",
       {{":VOLT:TRIG? MIN;TRIG? MAX", "0;20.475"}},
       CH_PAIR(channel, QueryVoltageLevelTriggeredMinMax),
       {":VOLT:TRIG? MIN;TRIG? MAX"},
       S_OK,
       "0;20.475"},
      {"QueryVoltageLevelMinMaxShortReply",
       {{":VOLT? MIN;VOLT? MAX", "0"}},
       CH_PAIR(channel, QueryVoltageLevelMinMax),
       {":VOLT? MIN;VOLT? MAX"},
       kError23,
       "-1;-2"},
      {"MeasureCurrent",
       {{":MEAS:CURR?", "0.125"}},
       CH_MEASURE(OrvaneTolmMeasurementTypeCurrent),
       {":MEAS:CURR?"},
       S_OK,
       "0.125"},
      {"MeasureVoltage",
       {{":MEAS:VOLT?", "+1.225E+01"}},
       CH_MEASURE(OrvaneTolmMeasurementTypeVoltage),
       {":MEAS:VOLT?"},
       S_OK,
       "12.25"},
      {"MeasureUnknownType", {}, CH_MEASURE(kBadMeasurement), {}, kError8, "0"},
      // Both queries carry the full path: ":MEAS:CURR?;:VOLT?" would read the programmed voltage.
      {"MeasureAll",
       {{":MEAS:CURR?;:MEAS:VOLT?", "1.5;12.25"}},
       CH_PAIR(channel, MeasureAll),
       {":MEAS:CURR?;:MEAS:VOLT?"},
       S_OK,
       "1.5;12.25"},
      {"MeasureAllShortReply",
       {{":MEAS:CURR?;:MEAS:VOLT?", "1.5"}},
       CH_PAIR(channel, MeasureAll),
       {":MEAS:CURR?;:MEAS:VOLT?"},
       kError23,
       "-1;-2"},
      {"get_CurrentLevel", {{":CURR?", "2.5"}}, CH_GET(channel, get_CurrentLevel, double), {":CURR?"}, S_OK, "2.5"},
      {"put_CurrentLevel", {}, CH_CALL(channel, put_CurrentLevel, 2.5), {":CURR 2.5"}, S_OK, ""},
      {"get_VoltageLevel", {{":VOLT?", "12.5"}}, CH_GET(channel, get_VoltageLevel, double), {":VOLT?"}, S_OK, "12.5"},
      {"put_VoltageLevel", {}, CH_CALL(channel, put_VoltageLevel, 12.5), {":VOLT 12.5"}, S_OK, ""},
      {"put_VoltageLevelFiveDigits", {}, CH_CALL(channel, put_VoltageLevel, 123.456), {":VOLT 123.46"}, S_OK, ""},
      {"get_EnabledOn", {{":OUTP?", "1"}}, CH_GET(channel, get_Enabled, VARIANT_BOOL), {":OUTP?"}, S_OK, "-1"},
      {"get_EnabledOff", {{":OUTP?", "0"}}, CH_GET(channel, get_Enabled, VARIANT_BOOL), {":OUTP?"}, S_OK, "0"},
      {"get_EnabledUnknownReply",
       {{":OUTP?", "ON"}},
       CH_GET(channel, get_Enabled, VARIANT_BOOL),
       {":OUTP?"},
       kError23,
       "0"},
      {"put_EnabledTrue", {}, CH_CALL(channel, put_Enabled, VARIANT_TRUE), {":OUTP 1"}, S_OK, ""},
      {"put_EnabledOne", {}, CH_CALL(channel, put_Enabled, 1), {":OUTP 1"}, S_OK, ""},
      {"put_EnabledFalse", {}, CH_CALL(channel, put_Enabled, VARIANT_FALSE), {":OUTP 0"}, S_OK, ""},
      {"put_EnabledTwo", {}, CH_CALL(channel, put_Enabled, 2), {}, kError8, ""},
      {"get_Function", {}, CH_GET(channel, get_Function, IOrvaneTolmOutputChannelFunction*), {}, S_OK, "(interface)"},
      {"get_Protection",
       {},
       CH_GET(channel, get_Protection, IOrvaneTolmOutputChannelProtection*),
       {},
       S_OK,
       "(interface)"},
      {"get_Limit", {}, CH_GET(channel, get_Limit, IOrvaneTolmOutputChannelLimit*), {}, S_OK, "(interface)"},
      {"get_TriggeredCurrentLevel",
       {{":CURR:TRIG?", "1.25"}},
       CH_GET(channel, get_TriggeredCurrentLevel, double),
       {":CURR:TRIG?"},
       S_OK,
       "1.25"},
      {"put_TriggeredCurrentLevel",
       {},
       CH_CALL(channel, put_TriggeredCurrentLevel, 1.25),
       {":CURR:TRIG 1.25"},
       S_OK,
       ""},
      {"get_TriggeredVoltageLevel",
       {{":VOLT:TRIG?", "7.5"}},
       CH_GET(channel, get_TriggeredVoltageLevel, double),
       {":VOLT:TRIG?"},
       S_OK,
       "7.5"},
      {"put_TriggeredVoltageLevel", {}, CH_CALL(channel, put_TriggeredVoltageLevel, 7.5), {":VOLT:TRIG 7.5"}, S_OK, ""},
      {"get_OffTimer", {}, CH_GET(channel, get_OffTimer, IOrvaneTolmOutputChannelOffTimer*), {}, S_OK, "(interface)"},
      {"get_PonStateForce",
       {{":OUTP:PON?", "FORC"}},
       CH_GET(channel, get_PonState, OrvaneTolmPonStateEnum),
       {":OUTP:PON?"},
       S_OK,
       "2"},
      {"get_PonStateSafe",
       {{":OUTP:PON?", "SAFE"}},
       CH_GET(channel, get_PonState, OrvaneTolmPonStateEnum),
       {":OUTP:PON?"},
       S_OK,
       "0"},
      {"get_PonStateUnknownReply",
       {{":OUTP:PON?", "HIGH"}},
       CH_GET(channel, get_PonState, OrvaneTolmPonStateEnum),
       {":OUTP:PON?"},
       kError23,
       "0"},
      {"put_PonStateSafe", {}, CH_CALL(channel, put_PonState, OrvaneTolmPonStateSafe), {":OUTP:PON SAFE"}, S_OK, ""},
      {"put_PonStateAuto", {}, CH_CALL(channel, put_PonState, OrvaneTolmPonStateAuto), {":OUTP:PON AUTO"}, S_OK, ""},
      {"put_PonStateForce", {}, CH_CALL(channel, put_PonState, OrvaneTolmPonStateForce), {":OUTP:PON FORC"}, S_OK, ""},
      {"put_PonStateUnknown", {}, CH_CALL(channel, put_PonState, kBadPon), {}, kError8, ""},

      // --- IOrvaneTolmOutputChannelFunction -------------------------------------------------------
      {"QueryCurrentSoftStartMinMax",
       {{":CURR:SST:RISE? MIN;RISE? MAX", "0;10"}},
       CH_PAIR(function, QueryCurrentSoftStartMinMax),
       {":CURR:SST:RISE? MIN;RISE? MAX"},
       S_OK,
       "0;10"},
      {"QueryCurrentSoftStopMinMax",
       {{":CURR:SST:FALL? MIN;FALL? MAX", "0;10"}},
       CH_PAIR(function, QueryCurrentSoftStopMinMax),
       {":CURR:SST:FALL? MIN;FALL? MAX"},
       S_OK,
       "0;10"},
      {"QueryOffDelayMinMax",
       {{":OUTP:DEL:OFF? MIN;OFF? MAX", "0;99.99"}},
       CH_PAIR(function, QueryOffDelayMinMax),
       {":OUTP:DEL:OFF? MIN;OFF? MAX"},
       S_OK,
       "0;99.99"},
      {"QueryOnDelayMinMax",
       {{":OUTP:DEL:ON? MIN;ON? MAX", "0;10"}},
       CH_PAIR(function, QueryOnDelayMinMax),
       {":OUTP:DEL:ON? MIN;ON? MAX"},
       S_OK,
       "0;10"},
      {"QueryVoltageSoftStartMinMax",
       {{":VOLT:SST:RISE? MIN;RISE? MAX", "0.1;10"}},
       CH_PAIR(function, QueryVoltageSoftStartMinMax),
       {":VOLT:SST:RISE? MIN;RISE? MAX"},
       S_OK,
       "0.1;10"},
      {"QueryVoltageSoftStopMinMax",
       {{":VOLT:SST:FALL? MIN;FALL? MAX", "0.1;10"}},
       CH_PAIR(function, QueryVoltageSoftStopMinMax),
       {":VOLT:SST:FALL? MIN;FALL? MAX"},
       S_OK,
       "0.1;10"},
      {"get_OnDelay",
       {{":OUTP:DEL:ON?", "1.5"}},
       CH_GET(function, get_OnDelay, double),
       {":OUTP:DEL:ON?"},
       S_OK,
       "1.5"},
      {"put_OnDelay", {}, CH_CALL(function, put_OnDelay, 1.5), {":OUTP:DEL:ON 1.5"}, S_OK, ""},
      {"get_OffDelay",
       {{":OUTP:DEL:OFF?", "2.5"}},
       CH_GET(function, get_OffDelay, double),
       {":OUTP:DEL:OFF?"},
       S_OK,
       "2.5"},
      {"put_OffDelay", {}, CH_CALL(function, put_OffDelay, 2.5), {":OUTP:DEL:OFF 2.5"}, S_OK, ""},
      {"get_CurrentSoftStop",
       {{":CURR:SST:FALL?", "0.2"}},
       CH_GET(function, get_CurrentSoftStop, double),
       {":CURR:SST:FALL?"},
       S_OK,
       "0.2"},
      {"put_CurrentSoftStop", {}, CH_CALL(function, put_CurrentSoftStop, 0.2), {":CURR:SST:FALL 0.2"}, S_OK, ""},
      {"get_CurrentSoftStart",
       {{":CURR:SST:RISE?", "0.1"}},
       CH_GET(function, get_CurrentSoftStart, double),
       {":CURR:SST:RISE?"},
       S_OK,
       "0.1"},
      {"put_CurrentSoftStart",
       {},
       CH_CALL(function, put_CurrentSoftStart, 123.456),
       {":CURR:SST:RISE 123.46"},
       S_OK,
       ""},
      {"get_VoltageSoftStop",
       {{":VOLT:SST:FALL?", "0.4"}},
       CH_GET(function, get_VoltageSoftStop, double),
       {":VOLT:SST:FALL?"},
       S_OK,
       "0.4"},
      {"put_VoltageSoftStop", {}, CH_CALL(function, put_VoltageSoftStop, 0.4), {":VOLT:SST:FALL 0.4"}, S_OK, ""},
      {"get_VoltageSoftStart",
       {{":VOLT:SST:RISE?", "0.3"}},
       CH_GET(function, get_VoltageSoftStart, double),
       {":VOLT:SST:RISE?"},
       S_OK,
       "0.3"},
      {"put_VoltageSoftStart", {}, CH_CALL(function, put_VoltageSoftStart, 0.3), {":VOLT:SST:RISE 0.3"}, S_OK, ""},
      {"get_StartupPriorityCV",
       {{":SYST:CONF:STAR:PRI?", "CV"}},
       CH_GET(function, get_StartupPriority, OrvaneTolmStartupPriorityEnum),
       {":SYST:CONF:STAR:PRI?"},
       S_OK,
       "0"},
      {"get_StartupPriorityCC",
       {{":SYST:CONF:STAR:PRI?", "CC"}},
       CH_GET(function, get_StartupPriority, OrvaneTolmStartupPriorityEnum),
       {":SYST:CONF:STAR:PRI?"},
       S_OK,
       "1"},
      {"put_StartupPriorityCV",
       {},
       CH_CALL(function, put_StartupPriority, OrvaneTolmStartupPriorityCV),
       {":SYST:CONF:STAR:PRI CV"},
       S_OK,
       ""},
      {"put_StartupPriorityCC",
       {},
       CH_CALL(function, put_StartupPriority, OrvaneTolmStartupPriorityCC),
       {":SYST:CONF:STAR:PRI CC"},
       S_OK,
       ""},
      {"put_StartupPriorityUnknown", {}, CH_CALL(function, put_StartupPriority, kBadPriority), {}, kError8, ""},
      {"get_Bleeder",
       {{":SYST:CONF:BLE?", "1"}},
       CH_GET(function, get_Bleeder, VARIANT_BOOL),
       {":SYST:CONF:BLE?"},
       S_OK,
       "-1"},
      {"put_BleederTrue", {}, CH_CALL(function, put_Bleeder, VARIANT_TRUE), {":SYST:CONF:BLE 1"}, S_OK, ""},
      {"put_BleederFalse", {}, CH_CALL(function, put_Bleeder, VARIANT_FALSE), {":SYST:CONF:BLE 0"}, S_OK, ""},

      // --- IOrvaneTolmOutputChannelLimit ----------------------------------------------------------
      {"QueryPowerLimitMinMax",
       {{":POW:LIM:AUTO? MIN;:POW:LIM:AUTO? MAX", "0;1000"}},
       CH_PAIR(limit, QueryPowerLimitMinMax),
       {":POW:LIM:AUTO? MIN;:POW:LIM:AUTO? MAX"},
       S_OK,
       "0;1000"},
      {"get_CurrentLimitAuto",
       {{":CURR:LIM:AUTO?", "1"}},
       CH_GET(limit, get_CurrentLimitAuto, VARIANT_BOOL),
       {":CURR:LIM:AUTO?"},
       S_OK,
       "-1"},
      {"put_CurrentLimitAutoTrue",
       {},
       CH_CALL(limit, put_CurrentLimitAuto, VARIANT_TRUE),
       {":CURR:LIM:AUTO 1"},
       S_OK,
       ""},
      {"put_CurrentLimitAutoOne", {}, CH_CALL(limit, put_CurrentLimitAuto, 1), {":CURR:LIM:AUTO 1"}, S_OK, ""},
      {"get_VoltageLimitAuto",
       {{":VOLT:LIM:AUTO?", "0"}},
       CH_GET(limit, get_VoltageLimitAuto, VARIANT_BOOL),
       {":VOLT:LIM:AUTO?"},
       S_OK,
       "0"},
      {"put_VoltageLimitAuto", {}, CH_CALL(limit, put_VoltageLimitAuto, VARIANT_FALSE), {":VOLT:LIM:AUTO 0"}, S_OK, ""},
      {"put_VoltageLimitAutoMinusTwo", {}, CH_CALL(limit, put_VoltageLimitAuto, -2), {}, kError8, ""},
      {"get_PowerLimit",
       {{":POW:LIM:AUTO?", "250"}},
       CH_GET(limit, get_PowerLimit, double),
       {":POW:LIM:AUTO?"},
       S_OK,
       "250"},
      {"put_PowerLimit", {}, CH_CALL(limit, put_PowerLimit, 250.0), {":POW:LIM:AUTO 250"}, S_OK, ""},

      // --- IOrvaneTolmOutputChannelOffTimer -------------------------------------------------------
      {"QueryOffTimerTimeMinMax",
       {{":OUTP:OFFT:TIM? MIN;TIM? MAX", "1;99999999999"}},
       CH_PAIR(offTimer, QueryOffTimerTimeMinMax),
       {":OUTP:OFFT:TIM? MIN;TIM? MAX"},
       S_OK,
       "1;99999999999"},
      {"QueryOffTimerCvccTimeMinMax",
       {{":OUTP:OFFT:CVCC:TIM? MIN;TIM? MAX", "1;3600"}},
       CH_PAIR(offTimer, QueryOffTimerCvccTimeMinMax),
       {":OUTP:OFFT:CVCC:TIM? MIN;TIM? MAX"},
       S_OK,
       "1;3600"},
      {"QueryOffTimerInvalidMinMax",
       {{":OUTP:OFFT:INV:TIM? MIN;TIM? MAX", "0;3600"}},
       CH_PAIR(offTimer, QueryOffTimerInvalidMinMax),
       {":OUTP:OFFT:INV:TIM? MIN;TIM? MAX"},
       S_OK,
       "0;3600"},
      {"QueryOffTimerCcOverMinMax",
       {{":CURR:OFFT:OVER? MIN;OVER? MAX", "0;10.5"}},
       CH_PAIR(offTimer, QueryOffTimerCcOverMinMax),
       {":CURR:OFFT:OVER? MIN;OVER? MAX"},
       S_OK,
       "0;10.5"},
      {"QueryOffTimerCcUnderMinMax",
       {{":CURR:OFFT:UND? MIN;UND? MAX", "0;10.5"}},
       CH_PAIR(offTimer, QueryOffTimerCcUnderMinMax),
       {":CURR:OFFT:UND? MIN;UND? MAX"},
       S_OK,
       "0;10.5"},
      {"QueryOffTimerCvOverMinMax",
       {{":VOLT:OFFT:OVER? MIN;OVER? MAX", "0;63"}},
       CH_PAIR(offTimer, QueryOffTimerCvOverMinMax),
       {":VOLT:OFFT:OVER? MIN;OVER? MAX"},
       S_OK,
       "0;63"},
      {"QueryOffTimerCvUnderMinMax",
       {{":VOLT:OFFT:UND? MIN;UND? MAX", "0;63"}},
       CH_PAIR(offTimer, QueryOffTimerCvUnderMinMax),
       {":VOLT:OFFT:UND? MIN;UND? MAX"},
       S_OK,
       "0;63"},
      {"get_OffTimerEnabled",
       {{":OUTP:OFFT?", "1"}},
       CH_GET(offTimer, get_OffTimerEnabled, VARIANT_BOOL),
       {":OUTP:OFFT?"},
       S_OK,
       "-1"},
      {"put_OffTimerEnabled", {}, CH_CALL(offTimer, put_OffTimerEnabled, VARIANT_TRUE), {":OUTP:OFFT 1"}, S_OK, ""},
      {"put_OffTimerTime", {}, CH_CALL(offTimer, put_OffTimerTime, int64_t{60}), {":OUTP:OFFT:TIM 60"}, S_OK, ""},
      {"put_OffTimerTimeBeyond32Bits",
       {},
       CH_CALL(offTimer, put_OffTimerTime, int64_t{99999999999}),
       {":OUTP:OFFT:TIM 99999999999"},
       S_OK,
       ""},
      {"put_OffTimerTimeNegative",
       {},
       CH_CALL(offTimer, put_OffTimerTime, int64_t{-4294967296}),
       {":OUTP:OFFT:TIM -4294967296"},
       S_OK,
       ""},
      {"put_OffTimerCvccTime",
       {},
       CH_CALL(offTimer, put_OffTimerCvccTime, int64_t{2147483648}),
       {":OUTP:OFFT:CVCC:TIM 2147483648"},
       S_OK,
       ""},
      {"get_QueryOffTimerTime",
       {{":OUTP:OFFT:TIM?", "3600"}},
       CH_GET(offTimer, get_QueryOffTimerTime, double),
       {":OUTP:OFFT:TIM?"},
       S_OK,
       "3600"},
      {"get_QueryOffTimerCvccTime",
       {{":OUTP:OFFT:CVCC:TIM?", "60"}},
       CH_GET(offTimer, get_QueryOffTimerCvccTime, double),
       {":OUTP:OFFT:CVCC:TIM?"},
       S_OK,
       "60"},
      {"get_OffTimerCvccNone",
       {{":OUTP:OFFT:CVCC?", "NONE"}},
       CH_GET(offTimer, get_OffTimerCvcc, OrvaneTolmOffTimerCvccEnum),
       {":OUTP:OFFT:CVCC?"},
       S_OK,
       "0"},
      {"get_OffTimerCvccCC",
       {{":OUTP:OFFT:CVCC?", "CC"}},
       CH_GET(offTimer, get_OffTimerCvcc, OrvaneTolmOffTimerCvccEnum),
       {":OUTP:OFFT:CVCC?"},
       S_OK,
       "2"},
      {"put_OffTimerCvccNone",
       {},
       CH_CALL(offTimer, put_OffTimerCvcc, OrvaneTolmOffTimerCvccNONE),
       {":OUTP:OFFT:CVCC NONE"},
       S_OK,
       ""},
      {"put_OffTimerCvccCV",
       {},
       CH_CALL(offTimer, put_OffTimerCvcc, OrvaneTolmOffTimerCvccCV),
       {":OUTP:OFFT:CVCC CV"},
       S_OK,
       ""},
      {"put_OffTimerCvccUnknown", {}, CH_CALL(offTimer, put_OffTimerCvcc, kBadCvcc), {}, kError8, ""},
      {"get_OffTimerInvalid",
       {{":OUTP:OFFT:INV:TIM?", "10"}},
       CH_GET(offTimer, get_OffTimerInvalid, double),
       {":OUTP:OFFT:INV:TIM?"},
       S_OK,
       "10"},
      {"put_OffTimerInvalid", {}, CH_CALL(offTimer, put_OffTimerInvalid, 10.0), {":OUTP:OFFT:INV:TIM 10"}, S_OK, ""},
      {"get_QueryOffTimerRemaning",
       {{":OUTP:OFFT:TIM:REM?", "42"}},
       CH_GET(offTimer, get_QueryOffTimerRemaning, double),
       {":OUTP:OFFT:TIM:REM?"},
       S_OK,
       "42"},
      {"get_OffTimerCcOver",
       {{":CURR:OFFT:OVER?", "5"}},
       CH_GET(offTimer, get_OffTimerCcOver, double),
       {":CURR:OFFT:OVER?"},
       S_OK,
       "5"},
      {"put_OffTimerCcOver", {}, CH_CALL(offTimer, put_OffTimerCcOver, 1.5), {":CURR:OFFT:OVER 1.5"}, S_OK, ""},
      {"put_OffTimerCcOverFiveDigits",
       {},
       CH_CALL(offTimer, put_OffTimerCcOver, 1.234567),
       {":CURR:OFFT:OVER 1.2346"},
       S_OK,
       ""},
      {"get_OffTimerCcUnder",
       {{":CURR:OFFT:UND?", "0.1"}},
       CH_GET(offTimer, get_OffTimerCcUnder, double),
       {":CURR:OFFT:UND?"},
       S_OK,
       "0.1"},
      {"put_OffTimerCcUnder", {}, CH_CALL(offTimer, put_OffTimerCcUnder, 0.1), {":CURR:OFFT:UND 0.1"}, S_OK, ""},
      {"get_OffTimerCvOver",
       {{":VOLT:OFFT:OVER?", "50"}},
       CH_GET(offTimer, get_OffTimerCvOver, double),
       {":VOLT:OFFT:OVER?"},
       S_OK,
       "50"},
      {"put_OffTimerCvOver", {}, CH_CALL(offTimer, put_OffTimerCvOver, 50.0), {":VOLT:OFFT:OVER 50"}, S_OK, ""},
      {"get_OffTimerCvUnder",
       {{":VOLT:OFFT:UND?", "1"}},
       CH_GET(offTimer, get_OffTimerCvUnder, double),
       {":VOLT:OFFT:UND?"},
       S_OK,
       "1"},
      {"put_OffTimerCvUnder", {}, CH_CALL(offTimer, put_OffTimerCvUnder, 1.0), {":VOLT:OFFT:UND 1"}, S_OK, ""},

      // --- IOrvaneTolmOutputChannelProtection -----------------------------------------------------
      {"Clear", {}, CH_CALL(protection, Clear), {":OUTP:PROT:CLE"}, S_OK, ""},
      {"QueryOCPMinMax",
       {{":CURR:PROT? MIN;PROT? MAX", "1;11"}},
       CH_PAIR(protection, QueryOCPMinMax),
       {":CURR:PROT? MIN;PROT? MAX"},
       S_OK,
       "1;11"},
      {"QueryOVPMinMax",
       {{":VOLT:PROT? MIN;PROT? MAX", "6;66"}},
       CH_PAIR(protection, QueryOVPMinMax),
       {":VOLT:PROT? MIN;PROT? MAX"},
       S_OK,
       "6;66"},
      {"QueryWatchdogTimeMinMax",
       {{":OUTP:PROT:WDOG? MIN;WDOG? MAX", "0;3600"}},
       CH_PAIR(protection, QueryWatchdogTimeMinMax),
       {":OUTP:PROT:WDOG? MIN;WDOG? MAX"},
       S_OK,
       "0;3600"},
      {"QueryOCPDelayMinMax",
       {{":CURR:PROT:DEL? MIN;DEL? MAX", "0;2"}},
       CH_PAIR(protection, QueryOCPDelayMinMax),
       {":CURR:PROT:DEL? MIN;DEL? MAX"},
       S_OK,
       "0;2"},
      {"get_WatchdogTime",
       {{":OUTP:PROT:WDOG?", "100"}},
       CH_GET(protection, get_WatchdogTime, double),
       {":OUTP:PROT:WDOG?"},
       S_OK,
       "100"},
      {"put_WatchdogTime", {}, CH_CALL(protection, put_WatchdogTime, 100.0), {":OUTP:PROT:WDOG 100"}, S_OK, ""},
      {"get_OCP", {{":CURR:PROT?", "5.25"}}, CH_GET(protection, get_OCP, double), {":CURR:PROT?"}, S_OK, "5.25"},
      {"put_OCP", {}, CH_CALL(protection, put_OCP, 5.25), {":CURR:PROT 5.25"}, S_OK, ""},
      {"put_OCPFiveDigits", {}, CH_CALL(protection, put_OCP, 5.123456), {":CURR:PROT 5.1235"}, S_OK, ""},
      {"get_OCPDelay",
       {{":CURR:PROT:DEL?", "0.5"}},
       CH_GET(protection, get_OCPDelay, double),
       {":CURR:PROT:DEL?"},
       S_OK,
       "0.5"},
      {"put_OCPDelay", {}, CH_CALL(protection, put_OCPDelay, 0.5), {":CURR:PROT:DEL 0.5"}, S_OK, ""},
      {"get_OVP", {{":VOLT:PROT?", "30"}}, CH_GET(protection, get_OVP, double), {":VOLT:PROT?"}, S_OK, "30"},
      {"put_OVP", {}, CH_CALL(protection, put_OVP, 30.0), {":VOLT:PROT 30"}, S_OK, ""},

      // --- what bad input and unreadable replies get -------------------------------------------------
      {"put_VoltageLevelNaN", {}, CH_CALL(channel, put_VoltageLevel, std::nan("")), {}, kError8, ""},
      {"put_OnDelayInfinite", {}, CH_CALL(function, put_OnDelay, HUGE_VAL), {}, kError8, ""},
      {"put_OVPMinusInfinite", {}, CH_CALL(protection, put_OVP, -HUGE_VAL), {}, kError8, ""},
      {"get_OVPUnreadable",
       {{":VOLT:PROT?", "abc"}},
       CH_GET(protection, get_OVP, double),
       {":VOLT:PROT?"},
       kError23,
       "0"},
      {"QueryOCPMinMaxUnreadable",
       {{":CURR:PROT? MIN;PROT? MAX", "1;x"}},
       CH_PAIR(protection, QueryOCPMinMax),
       {":CURR:PROT? MIN;PROT? MAX"},
       kError23,
       "-1;-2"},
      {"MeasureAllUnreadable",
       {{":MEAS:CURR?;:MEAS:VOLT?", "OVER;12"}},
       CH_PAIR(channel, MeasureAll),
       {":MEAS:CURR?;:MEAS:VOLT?"},
       kError23,
       "-1;-2"},
  };
  // A new row needs no other change: both parameterized tests below pick it up, so its texts must
  // be written for the one-output case, without a selection prefix.
  return cases;
}

// Joins the shared driver and instrument setup with GetParam(). GoogleTest constructs a new
// fixture object for each test, so scripted replies and recorded messages from one row cannot leak
// into the next.
class ChannelWireTable : public MemberFixture, public ::testing::WithParamInterface<WireCase> {};

}  // namespace

TEST_P(ChannelWireTable, SendsExactlyItsTextAndReturnsTheReply) {
  const WireCase& c = GetParam();
  // Must come before the replies are scripted and the channel is wrapped, because both work on
  // what it sets up.
  Start();
  // The replies have to be in place before the call runs, since a query reads its answer within
  // the same call. For rows without answers the loop does nothing.
  for (const auto& [command, reply] : c.answers) Instrument().Answer(command, reply);
  ChannelInterfaces channel(m_driver.output);
  const Outcome outcome = c.call(channel);
  // The streamed text is evaluated only if the comparison fails, so TakeError() is not called for
  // a row whose expected error arrives. The same holds for the other checks written this way.
  EXPECT_EQ(outcome.hr, c.hr) << TakeError().description;
  EXPECT_EQ(outcome.value, c.value);
  // Compares the whole list, so an extra, missing or reordered message fails the row even when
  // status and value are right. The traffic of Start() is not part of the list.
  EXPECT_EQ(Sent(), c.sent);
  m_driver.ExpectBalanced();
}

// The same call on the second output of an instrument that lists "0,1":
// every message it sends selects output 1 first, the reply is read as before.
TEST_P(ChannelWireTable, OnTheSecondOfTwoOutputsEveryMessageSelectsIt) {
  const WireCase& c = GetParam();
  // The second argument is the output list the instrument reports. With two entries the driver has
  // to name the output in its channel messages.
  Start("", "0,1");
  // Selection and command travel as one message, so the reply must be keyed by the combined text:
  // the row's ":CURR?" is scripted here as "INST:NSEL 1;:CURR?".
  for (const auto& [command, reply] : c.answers) Instrument().Answer(OnOutput(1, command), reply);
  // Channel() counts from 1 while the listed outputs start at 0, so Channel(2) belongs with the 1
  // passed to OnOutput.
  ChannelInterfaces channel(m_driver.Channel(2));
  const Outcome outcome = c.call(channel);
  EXPECT_EQ(outcome.hr, c.hr) << TakeError().description;
  EXPECT_EQ(outcome.value, c.value);
  // Applies the same prefix to the row's expected messages. Status and value are compared
  // unchanged, because choosing an output must not alter how a reply is read or which arguments
  // are refused.
  EXPECT_EQ(Sent(), OnOutput(1, c.sent));
  m_driver.ExpectBalanced();
}

// Every row yields one test per TEST_P of the suite, hence two. The lambda replaces the default
// numeric suffix with the row's name, which keeps test filters stable when rows are inserted; a
// duplicate name makes GoogleTest abort at registration.
INSTANTIATE_TEST_SUITE_P(Members, ChannelWireTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

// Each family on an instrument with two outputs, byte for byte: the message
// (with its line feed) that one call on output `channel` (1-based) sends.
struct TwoOutputCase {
  const char* name;
  // Passed straight to Channel(). With the outputs listed as "0,1", channel 1 must produce
  // "INST:NSEL 0" and channel 2 "INST:NSEL 1", so this number is always one above the one in the
  // message.
  LONG channel;
  // An empty first string means that no reply is scripted, which is how the setters and Clear are
  // written. The key includes the selection, since this test does not add it.
  std::pair<std::string, std::string> answer;  // message -> reply, line feeds added
  ChannelCall call;
  // Exactly one message, compared byte for byte. Sending the selection separately from the command
  // would therefore fail, even if the instrument ended up in the same state.
  std::string sent;
  // Text in the same form as in the first table, empty for calls that return nothing. There is no
  // status field because the test expects S_OK for each of these rows.
  std::string value;
};

// A separate overload is needed because the two row types are unrelated; it too has to live in the
// namespace of its type.
void PrintTo(const TwoOutputCase& c, std::ostream* os) { *os << c.name; }

// Holds rows from each of the five interfaces, some on the first output and most on the second.
// The colon after the semicolon matters: in "INST:NSEL 1;:VOLT 3.5" it sends the parser back to
// the root, whereas "VOLT" without it would be looked up below INST. Expected texts are literals
// on purpose of the check: a mistake in OnOutput could not hide here.
const TwoOutputCase kTwoOutputCases[] = {
    {"put_VoltageLevel", 2, {}, CH_CALL(channel, put_VoltageLevel, 3.5), "INST:NSEL 1;:VOLT 3.5\n", ""},
    {"put_VoltageLevelFirst", 1, {}, CH_CALL(channel, put_VoltageLevel, 1.5), "INST:NSEL 0;:VOLT 1.5\n", ""},
    {"get_CurrentLevel",
     2,
     {"INST:NSEL 1;:CURR?", "0.75"},
     CH_GET(channel, get_CurrentLevel, double),
     "INST:NSEL 1;:CURR?\n",
     "0.75"},
    {"put_EnabledFirst", 1, {}, CH_CALL(channel, put_Enabled, VARIANT_TRUE), "INST:NSEL 0;:OUTP 1\n", ""},
    {"put_PonState", 2, {}, CH_CALL(channel, put_PonState, OrvaneTolmPonStateAuto), "INST:NSEL 1;:OUTP:PON AUTO\n", ""},
    {"QueryVoltageLevelMinMax",
     2,
     {"INST:NSEL 1;:VOLT? MIN;VOLT? MAX", "0;20.475"},
     CH_PAIR(channel, QueryVoltageLevelMinMax),
     "INST:NSEL 1;:VOLT? MIN;VOLT? MAX\n",
     "0;20.475"},
    {"QueryCurrentLevelTriggeredMinMaxFirst",
     1,
     {"INST:NSEL 0;:CURR:TRIG? MIN;TRIG? MAX", "0;10.5"},
     CH_PAIR(channel, QueryCurrentLevelTriggeredMinMax),
     "INST:NSEL 0;:CURR:TRIG? MIN;TRIG? MAX\n",
     "0;10.5"},
    {"MeasureVoltage",
     2,
     {"INST:NSEL 1;:MEAS:VOLT?", "3.5"},
     CH_MEASURE(OrvaneTolmMeasurementTypeVoltage),
     "INST:NSEL 1;:MEAS:VOLT?\n",
     "3.5"},
    {"MeasureAll",
     2,
     {"INST:NSEL 1;:MEAS:CURR?;:MEAS:VOLT?", "0.35;3.5"},
     CH_PAIR(channel, MeasureAll),
     "INST:NSEL 1;:MEAS:CURR?;:MEAS:VOLT?\n",
     "0.35;3.5"},
    {"put_OnDelay", 2, {}, CH_CALL(function, put_OnDelay, 1.5), "INST:NSEL 1;:OUTP:DEL:ON 1.5\n", ""},
    {"QueryVoltageSoftStartMinMax",
     2,
     {"INST:NSEL 1;:VOLT:SST:RISE? MIN;RISE? MAX", "0.1;10"},
     CH_PAIR(function, QueryVoltageSoftStartMinMax),
     "INST:NSEL 1;:VOLT:SST:RISE? MIN;RISE? MAX\n",
     "0.1;10"},
    {"put_StartupPriority",
     2,
     {},
     CH_CALL(function, put_StartupPriority, OrvaneTolmStartupPriorityCC),
     "INST:NSEL 1;:SYST:CONF:STAR:PRI CC\n",
     ""},
    {"put_PowerLimit", 2, {}, CH_CALL(limit, put_PowerLimit, 250.0), "INST:NSEL 1;:POW:LIM:AUTO 250\n", ""},
    {"get_VoltageLimitAuto",
     2,
     {"INST:NSEL 1;:VOLT:LIM:AUTO?", "1"},
     CH_GET(limit, get_VoltageLimitAuto, VARIANT_BOOL),
     "INST:NSEL 1;:VOLT:LIM:AUTO?\n",
     "-1"},
    {"put_OffTimerTime", 2, {}, CH_CALL(offTimer, put_OffTimerTime, 7200), "INST:NSEL 1;:OUTP:OFFT:TIM 7200\n", ""},
    {"get_QueryOffTimerRemaning",
     2,
     {"INST:NSEL 1;:OUTP:OFFT:TIM:REM?", "42"},
     CH_GET(offTimer, get_QueryOffTimerRemaning, double),
     "INST:NSEL 1;:OUTP:OFFT:TIM:REM?\n",
     "42"},
    {"ClearFirst", 1, {}, CH_CALL(protection, Clear), "INST:NSEL 0;:OUTP:PROT:CLE\n", ""},
    {"Clear", 2, {}, CH_CALL(protection, Clear), "INST:NSEL 1;:OUTP:PROT:CLE\n", ""},
    {"put_OVP", 2, {}, CH_CALL(protection, put_OVP, 30.0), "INST:NSEL 1;:VOLT:PROT 30\n", ""},
    {"QueryOCPMinMax",
     2,
     {"INST:NSEL 1;:CURR:PROT? MIN;PROT? MAX", "0.1;11"},
     CH_PAIR(protection, QueryOCPMinMax),
     "INST:NSEL 1;:CURR:PROT? MIN;PROT? MAX\n",
     "0.1;11"},
};

// A parameterized suite has a single parameter type, so rows of TwoOutputCase need their own
// fixture class even though the setup is the same.
class ChannelWireTwoOutputs : public MemberFixture, public ::testing::WithParamInterface<TwoOutputCase> {};

TEST_P(ChannelWireTwoOutputs, SendsOneMessageThatSelectsItsOutputFirst) {
  const TwoOutputCase& c = GetParam();
  Start("", "0,1");
  // Setter rows carry an empty pair; the check keeps an empty command from being registered with
  // the instrument.
  if (!c.answer.first.empty()) Instrument().Answer(c.answer.first, c.answer.second);
  ChannelInterfaces channel(m_driver.Channel(c.channel));
  // Remembers how long the raw log is after startup, so the messages of Start() can be cut off
  // below. It has to be read before the call. The raw log is used instead of Sent() because the
  // line feed is part of what is checked, and Sent() yields texts without it.
  const size_t before = Instrument().Fake().Messages().size();
  const Outcome outcome = c.call(channel);
  EXPECT_EQ(outcome.hr, S_OK) << TakeError().description;
  EXPECT_EQ(outcome.value, c.value);
  // One named copy supplies both iterators of the slice below. Calling Messages() separately for
  // each end could pair iterators of two different vectors if it returns by value.
  const std::vector<std::string> all = Instrument().Fake().Messages();
  // Keeps the entries from index `before` to the end and expects a single one. If startup logged 4
  // messages and the call added one, the slice is just entry 4. The cast is there because iterator
  // arithmetic takes a signed offset while the size is unsigned.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            std::vector<std::string>{c.sent});
  m_driver.ExpectBalanced();
}

// The instance name Members can be used again because it belongs to a different suite. For the
// same reason row names such as MeasureAll may appear in both tables, but each must be unique
// within its own.
INSTANTIATE_TEST_SUITE_P(
    Members, ChannelWireTwoOutputs, ::testing::ValuesIn(kTwoOutputCases),
    [](const ::testing::TestParamInfo<TwoOutputCase>& info) { return std::string(info.param.name); });

// Plain fixture for scenarios that need several calls or a special startup and so do not fit one
// row per call.
class ChannelMembers : public MemberFixture {};

// Each channel selects the output "INST:CAT?" listed for it (not its
// position); the driver's own members and direct I/O select nothing, also
// between two channel calls.
TEST_F(ChannelMembers, EachChannelSelectsTheOutputTheCatalogListed) {
  // Neither number equals a channel's position, counted from 0 or from 1, so a driver that
  // selected by position would send different texts and fail.
  Start("", "3,7");
  // The variable names count the outputs from 1, so output 3 is `fourth` and output 7 is `eighth`.
  // The index passed to Channel() is still the position in the list, here 1.
  ChannelInterfaces fourth(m_driver.Channel(1));
  ChannelInterfaces eighth(m_driver.Channel(2));
  // The system interface is queried from the driver object itself, not from a channel, so text
  // written through it has no output attached.
  CComPtr<IOrvaneTolmSystem> system = As<IOrvaneTolmSystem>(m_driver.object->GetControllingUnknown());
  EXPECT_EQ(fourth.protection->put_OVP(30.0), S_OK);
  EXPECT_EQ(eighth.protection->put_OVP(20.0), S_OK);
  EXPECT_EQ(m_driver.trigger->Abort(), S_OK);
  // Direct I/O passes the caller's text on as it is. No selection may be put in front, even though
  // the text is a voltage command and a channel call came before it.
  EXPECT_EQ(system->WriteString(CComBSTR(":VOLT 1\n")), S_OK);
  // Output 7 was already the last one selected, yet the expected message selects it again. The
  // driver must not skip the prefix on the strength of an earlier call, since direct I/O in
  // between could have changed the selection.
  EXPECT_EQ(eighth.channel->put_Enabled(VARIANT_TRUE), S_OK);
  // Goes through the output the fixture holds by default, which is the first channel, so the
  // expected text selects 3 although 7 was used just before.
  EXPECT_EQ(m_driver.output->ResetOutputProtection(), S_OK);
  // One list for the six calls, in call order. It shows the prefix on the four channel calls and
  // its absence on Abort and the direct write.
  EXPECT_EQ(Sent(), (Messages{"INST:NSEL 3;:VOLT:PROT 30", "INST:NSEL 7;:VOLT:PROT 20", ":ABOR", ":VOLT 1",
                              "INST:NSEL 7;:OUTP 1", "INST:NSEL 3;:OUTP:PROT:CLE"}));
}

// One output, whatever its number: the texts go out as they are.
TEST_F(ChannelMembers, OneOutputSendsThePlainTexts) {
  // The single output is deliberately not number 0: what decides about the prefix is how many
  // outputs are listed, not which number they have.
  Start("", "5");
  ChannelInterfaces sixth(m_driver.Channel(1));
  EXPECT_EQ(sixth.protection->put_OVP(30.0), S_OK);
  // Covers a member called through the fixture's own output interface as well as the
  // instrument-specific one above. The software trigger source is sent as BUS.
  EXPECT_EQ(m_driver.output->put_TriggerSource(IviDCPwrTriggerSourceSwTrigFunc), S_OK);
  EXPECT_EQ(Sent(), (Messages{":VOLT:PROT 30", "TRIG:TRAN:SOUR BUS"}));
}

// A new Initialize that finds one output sends the plain texts again.
TEST_F(ChannelMembers, ANewInitializeWithOneOutputDropsTheSelection) {
  // Begins with two outputs so that the driver has a selection to forget; starting with one would
  // prove nothing.
  Start("", "0,1");
  // ASSERT stops the test here on failure, because the steps after it make sense only with a
  // closed session.
  ASSERT_EQ(m_driver.driver->Close(), S_OK);
  // Must be set before the next Initialize, which reads the list again. It replaces the two-output
  // answer scripted by Start().
  m_instrument.Answer("INST:CAT?", "0");
  ASSERT_EQ(m_driver.Initialize(""), S_OK) << TakeError().description;
  // Restarts the recording that Sent() reports. Without it the traffic of Close and the second
  // Initialize would appear in front of the one message expected at the end.
  Mark();
  // Wrapped after the second Initialize, so the call goes through a channel of the new session and
  // not one obtained under the two-output list.
  ChannelInterfaces only(m_driver.Channel(1));
  EXPECT_EQ(only.channel->put_VoltageLevel(2.0), S_OK);
  EXPECT_EQ(Sent(), (Messages{":VOLT 2"}));
}

// The second pointer of a two-value query is looked at only when the first is there.
TEST_F(ChannelMembers, ATwoValueQueryNamesItsFirstNullPointer) {
  Start();
  ChannelInterfaces channel(m_driver.output);
  // A recognizable start value: if the query stored anything before noticing the missing second
  // pointer, it would no longer be 3.
  double min = 3;
  // With both pointers null the error must name Min, which fixes the order of the checks.
  EXPECT_EQ(channel.protection->QueryOVPMinMax(nullptr, nullptr), kError22);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Null pointer passed for method 'QueryOVPMinMax', parameter 'Min'.");
  // Here the first pointer is valid, so the check moves on and the message names Max. The
  // description also carries the method name, so it has to match the member that was called.
  EXPECT_EQ(channel.channel->QueryCurrentLevelMinMax(&min, nullptr), kError22);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Null pointer passed for method 'QueryCurrentLevelMinMax', parameter 'Max'.");
  // Checked before the next call receives the same variable, so it speaks for
  // QueryCurrentLevelMinMax alone.
  EXPECT_EQ(min, 3.0);
  // The measuring pair goes through the same check, but its second parameter is reported as
  // Voltage, not Max.
  EXPECT_EQ(channel.channel->MeasureAll(&min, nullptr), kError22);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Null pointer passed for method 'MeasureAll', parameter 'Voltage'.");
  // Covers the three calls together: pointers are examined before any query is sent, so a refused
  // call leaves no unread reply behind.
  EXPECT_EQ(Sent(), Messages{});
}
