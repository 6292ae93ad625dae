// The output channel's instrument-specific members on a driver initialized
// with Simulate on: what each property answers before its first put, what
// it answers after one, and which members have no simulation branch (the
// session a simulated driver never opened refuses them with error 12).
#include "tests/members/ChannelTestSupport.h"

using namespace memberstest;

namespace {

// Drives a simulated channel through two tables, one test per row, and compares results as text. A
// property row is read twice, put once and read again; a call row runs once and is judged by its
// HRESULT and value. The rows hold functions over ChannelInterfaces rather than bound calls,
// because the channel's pointers exist only after the test body has initialized the driver. Each
// test gets a new fixture and so a new driver. Both table tests also require that the fake
// transport was not opened and that no pending entries remain. A last test mixes two interfaces on
// one channel.
struct SimPropertyCase {
  const char* name;
  ChannelCall get;
  std::string before;  // the get before any put
  ChannelCall put;     // must succeed
  std::string after;   // the get after the put
};

// GoogleTest finds this overload by argument lookup and prints the row's name in a failure
// message; without it the row would appear as a dump of raw bytes.
void PrintTo(const SimPropertyCase& c, std::ostream* os) { *os << c.name; }

// Builds a row from one property name: #Prop becomes the row's name, and ## forms the getter and
// the setter. PowerLimit with 250.0 on limit gives the name "PowerLimit", a get through
// c.limit->get_PowerLimit and a put through c.limit->put_PowerLimit(250.0). The property therefore
// needs both members on the same interface, with a getter of type T; rows that differ are written
// out by hand.
#define SIM_PROPERTY(ptr, Prop, T, value, before, after) \
  SimPropertyCase { #Prop, CH_GET(ptr, get_##Prop, T), before, CH_CALL(ptr, put_##Prop, value), after }

// The expected texts follow Show: a double is written in its shortest form that reads back the
// same, so 250.0 is "250" and 0.1 is "0.1". A VARIANT_BOOL shows its number, -1 for VARIANT_TRUE,
// and an enum its integer value.
const std::vector<SimPropertyCase>& PropertyCases() {
  // A function-local static is built on the first call, so the table is ready whenever the test
  // generator asks for it, whatever the order in which other globals are initialized.
  static const std::vector<SimPropertyCase> cases = {
      SIM_PROPERTY(channel, CurrentLevel, double, 2.5, "0", "2.5"),
      SIM_PROPERTY(channel, VoltageLevel, double, 12.5, "0", "12.5"),
      // Starts on; a put of 1 is kept as 1, not mapped to VARIANT_TRUE.
      SIM_PROPERTY(channel, Enabled, VARIANT_BOOL, 1, "-1", "1"),
      SIM_PROPERTY(channel, TriggeredCurrentLevel, double, 1.25, "0", "1.25"),
      SIM_PROPERTY(channel, TriggeredVoltageLevel, double, 7.5, "0", "7.5"),
      SIM_PROPERTY(function, OnDelay, double, 1.5, "0", "1.5"),
      SIM_PROPERTY(function, OffDelay, double, 2.5, "0", "2.5"),
      SIM_PROPERTY(function, CurrentSoftStop, double, 0.2, "0", "0.2"),
      SIM_PROPERTY(function, CurrentSoftStart, double, 0.1, "0", "0.1"),
      SIM_PROPERTY(function, VoltageSoftStop, double, 0.4, "0", "0.4"),
      SIM_PROPERTY(function, VoltageSoftStart, double, 123.456, "0", "123.456"),
      // Stored unchecked: 7 has no keyword.
      SIM_PROPERTY(function, StartupPriority, OrvaneTolmStartupPriorityEnum,
                   static_cast<OrvaneTolmStartupPriorityEnum>(7), "0", "7"),
      SIM_PROPERTY(function, Bleeder, VARIANT_BOOL, VARIANT_FALSE, "-1", "0"),
      SIM_PROPERTY(limit, CurrentLimitAuto, VARIANT_BOOL, VARIANT_FALSE, "-1", "0"),
      SIM_PROPERTY(limit, VoltageLimitAuto, VARIANT_BOOL, VARIANT_FALSE, "-1", "0"),
      SIM_PROPERTY(limit, PowerLimit, double, 250.0, "0", "250"),
      // The off timer's switch starts off, unlike the other switches.
      SIM_PROPERTY(offTimer, OffTimerEnabled, VARIANT_BOOL, VARIANT_TRUE, "0", "-1"),
      SIM_PROPERTY(offTimer, OffTimerCvcc, OrvaneTolmOffTimerCvccEnum, static_cast<OrvaneTolmOffTimerCvccEnum>(3), "0",
                   "3"),
      SIM_PROPERTY(offTimer, OffTimerInvalid, double, 10.0, "0", "10"),
      SIM_PROPERTY(offTimer, OffTimerCcOver, double, 5.0, "0", "5"),
      SIM_PROPERTY(offTimer, OffTimerCcUnder, double, 0.1, "0", "0.1"),
      SIM_PROPERTY(offTimer, OffTimerCvOver, double, 30.0, "0", "30"),
      SIM_PROPERTY(offTimer, OffTimerCvUnder, double, 1.0, "0", "1"),
      SIM_PROPERTY(protection, WatchdogTime, double, 100.0, "0", "100"),
      SIM_PROPERTY(protection, OCP, double, 5.25, "0", "5.25"),
      SIM_PROPERTY(protection, OCPDelay, double, 0.5, "0", "0.5"),
      SIM_PROPERTY(protection, OVP, double, 30.0, "0", "30"),
      // The two times are put as integers, and the read-only members answer zero whatever was put.
      {"OffTimerTime", CH_GET(offTimer, get_QueryOffTimerTime, double), "0",
       CH_CALL(offTimer, put_OffTimerTime, int64_t{60}), "0"},
      {"OffTimerCvccTime", CH_GET(offTimer, get_QueryOffTimerCvccTime, double), "0",
       CH_CALL(offTimer, put_OffTimerCvccTime, int64_t{60}), "0"},
      {"OffTimerRemaning", CH_GET(offTimer, get_QueryOffTimerRemaning, double), "0",
       CH_CALL(offTimer, put_OffTimerTime, int64_t{60}), "0"},
  };
  return cases;
}

#undef SIM_PROPERTY

class ChannelSimulationTable : public MemberFixture, public ::testing::WithParamInterface<SimPropertyCase> {};

// The members without a simulation branch, and the child getters (which need none).
struct SimCallCase {
  // Also the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  ChannelCall call;
  // S_OK or kError12; the latter also makes the test compare the error description.
  HRESULT hr;
  std::string value;  // two-value queries: the caller's -1 and -2 left alone
};

void PrintTo(const SimCallCase& c, std::ostream* os) { *os << c.name; }

// In a refused two-value query "-1;-2" shows that neither variable was written. A refused single
// get shows "0", which is also what Out starts from, so that text cannot tell an untouched
// variable from one set to zero. Members without a result have an empty text.
const std::vector<SimCallCase>& CallCases() {
  static const std::vector<SimCallCase> cases = {
      {"QueryCurrentLevelMinMax", CH_PAIR(channel, QueryCurrentLevelMinMax), kError12, "-1;-2"},
      {"QueryCurrentLevelTriggeredMinMax", CH_PAIR(channel, QueryCurrentLevelTriggeredMinMax), kError12, "-1;-2"},
      {"QueryVoltageLevelMinMax", CH_PAIR(channel, QueryVoltageLevelMinMax), kError12, "-1;-2"},
      {"QueryVoltageLevelTriggeredMinMax", CH_PAIR(channel, QueryVoltageLevelTriggeredMinMax), kError12, "-1;-2"},
      {"Measure", CH_MEASURE(OrvaneTolmMeasurementTypeVoltage), kError12, "0"},
      {"MeasureAll", CH_PAIR(channel, MeasureAll), kError12, "-1;-2"},
      {"get_PonState", CH_GET(channel, get_PonState, OrvaneTolmPonStateEnum), kError12, "0"},
      {"put_PonState", CH_CALL(channel, put_PonState, OrvaneTolmPonStateAuto), kError12, ""},
      {"get_Function", CH_GET(channel, get_Function, IOrvaneTolmOutputChannelFunction*), S_OK, "(interface)"},
      {"get_Protection", CH_GET(channel, get_Protection, IOrvaneTolmOutputChannelProtection*), S_OK, "(interface)"},
      {"get_Limit", CH_GET(channel, get_Limit, IOrvaneTolmOutputChannelLimit*), S_OK, "(interface)"},
      {"get_OffTimer", CH_GET(channel, get_OffTimer, IOrvaneTolmOutputChannelOffTimer*), S_OK, "(interface)"},
      {"QueryCurrentSoftStartMinMax", CH_PAIR(function, QueryCurrentSoftStartMinMax), kError12, "-1;-2"},
      {"QueryCurrentSoftStopMinMax", CH_PAIR(function, QueryCurrentSoftStopMinMax), kError12, "-1;-2"},
      {"QueryOffDelayMinMax", CH_PAIR(function, QueryOffDelayMinMax), kError12, "-1;-2"},
      {"QueryOnDelayMinMax", CH_PAIR(function, QueryOnDelayMinMax), kError12, "-1;-2"},
      {"QueryVoltageSoftStartMinMax", CH_PAIR(function, QueryVoltageSoftStartMinMax), kError12, "-1;-2"},
      {"QueryVoltageSoftStopMinMax", CH_PAIR(function, QueryVoltageSoftStopMinMax), kError12, "-1;-2"},
      {"QueryPowerLimitMinMax", CH_PAIR(limit, QueryPowerLimitMinMax), kError12, "-1;-2"},
      {"QueryOffTimerTimeMinMax", CH_PAIR(offTimer, QueryOffTimerTimeMinMax), kError12, "-1;-2"},
      {"QueryOffTimerCvccTimeMinMax", CH_PAIR(offTimer, QueryOffTimerCvccTimeMinMax), kError12, "-1;-2"},
      {"QueryOffTimerInvalidMinMax", CH_PAIR(offTimer, QueryOffTimerInvalidMinMax), kError12, "-1;-2"},
      {"QueryOffTimerCcOverMinMax", CH_PAIR(offTimer, QueryOffTimerCcOverMinMax), kError12, "-1;-2"},
      {"QueryOffTimerCcUnderMinMax", CH_PAIR(offTimer, QueryOffTimerCcUnderMinMax), kError12, "-1;-2"},
      {"QueryOffTimerCvOverMinMax", CH_PAIR(offTimer, QueryOffTimerCvOverMinMax), kError12, "-1;-2"},
      {"QueryOffTimerCvUnderMinMax", CH_PAIR(offTimer, QueryOffTimerCvUnderMinMax), kError12, "-1;-2"},
      {"Clear", CH_CALL(protection, Clear), kError12, ""},
      {"QueryOCPMinMax", CH_PAIR(protection, QueryOCPMinMax), kError12, "-1;-2"},
      {"QueryOVPMinMax", CH_PAIR(protection, QueryOVPMinMax), kError12, "-1;-2"},
      {"QueryWatchdogTimeMinMax", CH_PAIR(protection, QueryWatchdogTimeMinMax), kError12, "-1;-2"},
      {"QueryOCPDelayMinMax", CH_PAIR(protection, QueryOCPDelayMinMax), kError12, "-1;-2"},
  };
  return cases;
}

class ChannelSimulationCalls : public MemberFixture, public ::testing::WithParamInterface<SimCallCase> {};

}  // namespace

TEST_P(ChannelSimulationTable, AnswersItsDefaultThenWhatWasPut) {
  const SimPropertyCase& c = GetParam();
  Simulate();
  // Must follow Simulate: m_driver.output is filled only when Initialize succeeds, and the
  // constructor queries it for the five interfaces.
  ChannelInterfaces channel(m_driver.output);
  Outcome got = c.get(channel);
  // The streamed part runs only when the check fails, so TakeError is not called for a passing
  // row.
  EXPECT_EQ(got.hr, S_OK) << TakeError().description;
  EXPECT_EQ(got.value, c.before);
  got = c.get(channel);  // a get does not store the default
  EXPECT_EQ(got.value, c.before);
  // The put comes after both default reads, since a stored value would hide the default. For
  // Enabled the reads give "-1" twice, then the put of 1 makes the next one "1".
  EXPECT_EQ(c.put(channel).hr, S_OK) << TakeError().description;
  got = c.get(channel);
  EXPECT_EQ(got.hr, S_OK) << TakeError().description;
  EXPECT_EQ(got.value, c.after);
  // The values must come from the simulation alone: the transport may not have been opened even
  // once, by Initialize or by the calls above.
  EXPECT_EQ(Instrument().Fake().OpenCount(), 0);
  m_driver.ExpectBalanced();
}

// ValuesIn copies the rows, and each copy becomes a test with its own fixture. Two rows can
// therefore put the same member, as OffTimerTime and OffTimerRemaning do, without sharing a
// driver.
INSTANTIATE_TEST_SUITE_P(Members, ChannelSimulationTable, ::testing::ValuesIn(PropertyCases()),
                         [](const ::testing::TestParamInfo<SimPropertyCase>& info) {
                           // Names the test after its row instead of its index, so adding a row in
                           // the middle does not rename the others.
                           return std::string(info.param.name);
                         });

TEST_P(ChannelSimulationCalls, HasNoSimulationBranchOrNeedsNone) {
  const SimCallCase& c = GetParam();
  Simulate();
  ChannelInterfaces channel(m_driver.output);
  const Outcome outcome = c.call(channel);
  EXPECT_EQ(outcome.hr, c.hr);
  // Only the refusals have a description to compare; the four child getters return S_OK and skip
  // this.
  if (c.hr == kError12) {
    EXPECT_EQ(TakeError().description, "OrvaneTolm: A connection to the instrument has not been established.");
  }
  EXPECT_EQ(outcome.value, c.value);
  // A refused member must fail without trying to connect: error 12 reports the absent session and
  // does not cause one to be opened.
  EXPECT_EQ(Instrument().Fake().OpenCount(), 0);
  m_driver.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Members, ChannelSimulationCalls, ::testing::ValuesIn(CallCases()),
                         [](const ::testing::TestParamInfo<SimCallCase>& info) {
                           // The accessor rows keep their get_ and put_ prefixes, which keeps the
                           // two PonState tests apart.
                           return std::string(info.param.name);
                         });

// Each channel keeps its own simulated values, and the protection level is
// not the class interface's OVP limit.
TEST_F(MemberFixture, EachChannelAndEachInterfaceKeepsItsOwnSimulatedValue) {
  Simulate();
  ChannelInterfaces channel(m_driver.output);
  // Both puts are made before either get. If the two members shared one stored value, the later 12
  // would replace the 30 and the first get below would fail.
  EXPECT_EQ(channel.protection->put_OVP(30.0), S_OK);
  EXPECT_EQ(m_driver.output->put_OVPLimit(12.0), S_OK);
  double value = -1;
  EXPECT_EQ(channel.protection->get_OVP(&value), S_OK);
  EXPECT_EQ(value, 30.0);
  EXPECT_EQ(m_driver.output->get_OVPLimit(&value), S_OK);
  EXPECT_EQ(value, 12.0);
  // The same check across the two voltage levels: 5 is put through the instrument-specific
  // interface, and the class interface must still answer its own default.
  EXPECT_EQ(channel.channel->put_VoltageLevel(5.0), S_OK);
  EXPECT_EQ(m_driver.output->get_VoltageLevel(&value), S_OK);
  // The variable held 12 from the get before, so a 0 here was written by this call and is not a
  // leftover.
  EXPECT_EQ(value, 0.0);
}
