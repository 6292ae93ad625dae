// The output channel's instrument-specific members the whole road: client ->
// member frame -> formatted I/O -> session -> TCP -> ortolm-emulator and
// back. A raw SCPI client on a second connection reads what the instrument
// holds. The output is switched on and measured, an over-voltage trip is
// seen and cleared, and every setting and range query of the five
// interfaces is understood by the instrument.
#include <cmath>

#include "tests/e2e/EmulatorProcess.h"
#include "tests/members/ChannelTestSupport.h"

using namespace memberstest;
using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::Number;
using ortolm::e2e::RawScpiClient;

namespace {

// Each test gets its own emulator process, a driver connected to it and a raw client on a separate
// connection, so what the driver reports can be compared with what the instrument itself answers.
// SetUp checks only the emulator and the raw client; the test must call Start before it uses C(),
// Measured or Enabled, because Start is what opens the driver and fills m_channel.
class ChannelEndToEnd : public ::testing::Test {
 protected:
  // The members are already built here, so this only checks that they came up. A fatal failure in
  // SetUp keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
    ASSERT_TRUE(m_raw.Connected());
  }
  // Kept out of SetUp because the tests pass different option strings.
  void Start(const std::string& options = "") {
    ASSERT_EQ(m_driver.Initialize(options, true, true, m_emulator.Resource()), S_OK) << TakeError().description;
    m_channel.emplace(m_driver.output);
  }
  // Holds only after Start has run to its end; before that the optional is empty.
  ChannelInterfaces& C() { return *m_channel; }
  double Measured(OrvaneTolmMeasurementTypeEnum type) {
    // NAN equals no number, so a Measure that writes nothing also fails the caller's comparison.
    double value = NAN;
    EXPECT_EQ(C().channel->Measure(type, &value), S_OK) << TakeError().description;
    return value;
  }
  VARIANT_BOOL Enabled() {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that leaves the value
    // untouched matches neither expectation.
    VARIANT_BOOL on = 7;
    EXPECT_EQ(C().channel->get_Enabled(&on), S_OK) << TakeError().description;
    return on;
  }
  // Reading the queue also takes the entry it returns off it, so a test that expects an error must
  // read that error before calling this.
  void ExpectNoInstrumentError() { EXPECT_EQ(m_raw.Query(":SYST:ERR?"), "0,\"No error\""); }

  // A factory that fails and gives no store keeps a configuration store on the test machine from
  // influencing Initialize. It stands before m_driver so that it is in place for the driver's
  // whole life.
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  // Must stay above m_raw, whose initializer asks it for host and port. Members are destroyed in
  // reverse order, so the emulator outlives both of its clients.
  EmulatorProcess m_emulator;
  RawScpiClient m_raw{m_emulator.Host(), m_emulator.Port()};
  Driver m_driver;
  // Declared after m_driver so that the channel interfaces are released before the driver goes.
  std::optional<ChannelInterfaces> m_channel;
};

}  // namespace

TEST_F(ChannelEndToEnd, SwitchesTheOutputOnMeasuresTheLoadAndSwitchesItOff) {
  Start();
  EXPECT_EQ(Enabled(), VARIANT_FALSE);
  ASSERT_EQ(C().channel->put_VoltageLevel(5.0), S_OK);
  ASSERT_EQ(C().channel->put_CurrentLevel(1.0), S_OK);
  // The levels are programmed but the output is still off, so the reading is 0 V and not 5 V.
  EXPECT_EQ(Measured(OrvaneTolmMeasurementTypeVoltage), 0.0);
  ASSERT_EQ(C().channel->put_Enabled(VARIANT_TRUE), S_OK) << TakeError().description;
  EXPECT_EQ(Enabled(), VARIANT_TRUE);
  EXPECT_EQ(m_raw.Query(":OUTP?"), "1");
  EXPECT_DOUBLE_EQ(Measured(OrvaneTolmMeasurementTypeVoltage), 5.0);
  EXPECT_DOUBLE_EQ(Measured(OrvaneTolmMeasurementTypeCurrent), 0.5);  // 5 V on the default 10 ohm load
  double current = -1;
  double voltage = -1;
  EXPECT_EQ(C().channel->MeasureAll(&current, &voltage), S_OK) << TakeError().description;
  EXPECT_DOUBLE_EQ(current, 0.5);
  EXPECT_DOUBLE_EQ(voltage, 5.0);  // the measured voltage, not the programmed one
  ASSERT_EQ(C().channel->put_VoltageLevel(8.0), S_OK);
  // The raw client switches the output off behind the driver's back. Waiting for the *OPC? reply
  // makes sure this has been handled before the driver measures over its own connection.
  ASSERT_TRUE(m_raw.Query(":OUTP 0;*OPC?").has_value());  // the instrument holds 8 V programmed, 0 V out
  EXPECT_EQ(C().channel->MeasureAll(&current, &voltage), S_OK);
  EXPECT_EQ(voltage, 0.0);
  EXPECT_EQ(current, 0.0);
  // The driver itself last wrote true, so a put skipped as unchanged would leave the output off,
  // and the next reading would be 0 V instead of 8 V.
  ASSERT_EQ(C().channel->put_Enabled(VARIANT_TRUE), S_OK);
  EXPECT_DOUBLE_EQ(Measured(OrvaneTolmMeasurementTypeVoltage), 8.0);
  ASSERT_EQ(C().channel->put_Enabled(VARIANT_FALSE), S_OK);
  EXPECT_EQ(Enabled(), VARIANT_FALSE);
  EXPECT_EQ(Measured(OrvaneTolmMeasurementTypeCurrent), 0.0);
  ExpectNoInstrumentError();
  m_driver.ExpectBalanced();
}

TEST_F(ChannelEndToEnd, AnOverVoltageTripSwitchesTheOutputOffUntilCleared) {
  // With status checking on, a command the instrument refuses comes back as a failed call, which
  // the second switch-on below relies on.
  Start("QueryInstrStatus=true");
  double min = -1;
  double max = -1;
  ASSERT_EQ(C().protection->QueryOVPMinMax(&min, &max), S_OK) << TakeError().description;
  // 10 V must lie strictly inside the range, or the trip level set next would prove nothing.
  ASSERT_LT(min, 10.0);
  ASSERT_GT(max, 10.0);
  ASSERT_EQ(C().protection->put_OVP(10.0), S_OK) << TakeError().description;
  double ovp = 0;
  EXPECT_EQ(C().protection->get_OVP(&ovp), S_OK);
  EXPECT_EQ(ovp, 10.0);
  ASSERT_EQ(C().channel->put_VoltageLevel(12.0), S_OK) << TakeError().description;
  // The command itself is accepted, so the call succeeds although 12 V is above the 10 V trip
  // level; the trip shows only when the state is read back.
  ASSERT_EQ(C().channel->put_Enabled(VARIANT_TRUE), S_OK) << TakeError().description;
  EXPECT_EQ(Enabled(), VARIANT_FALSE);                     // tripped at once
  EXPECT_EQ(Number(m_raw.Query("STAT:QUES:COND?")), 1.0);  // over-voltage
  // A tripped output refuses to switch on until the alarm is cleared.
  EXPECT_EQ(C().channel->put_Enabled(VARIANT_TRUE), kError3);
  LONG code = 0;
  CComBSTR message;
  // The refused switch-on left -221 (settings conflict) in the instrument's queue. Reading it here
  // also removes it, so the check at the end of the test finds the queue empty.
  EXPECT_EQ(m_driver.utility->ErrorQuery(&code, &message.m_str), S_OK);
  EXPECT_EQ(code, -221);
  EXPECT_EQ(C().protection->Clear(), S_OK) << TakeError().description;
  EXPECT_EQ(Number(m_raw.Query("STAT:QUES:COND?")), 0.0);
  // Clearing the alarm leaves the trip level at 10 V, so the voltage must come below it or the
  // output would trip again.
  ASSERT_EQ(C().channel->put_VoltageLevel(9.0), S_OK);
  EXPECT_EQ(C().channel->put_Enabled(VARIANT_TRUE), S_OK) << TakeError().description;
  EXPECT_EQ(Enabled(), VARIANT_TRUE);
  EXPECT_DOUBLE_EQ(Measured(OrvaneTolmMeasurementTypeVoltage), 9.0);
  ExpectNoInstrumentError();
}

namespace {

// A setting put through the driver, read back through the driver and from the instrument.
struct RoundTrip {
  const char* name;
  // The calls take the interfaces as an argument, so the table can be built without a driver and
  // shared.
  ChannelCall put;
  ChannelCall get;
  std::string value;  // what the get shows
  const char* query;  // the raw query of the same setting
  std::string held;   // what the instrument answers to it
};

// Builds a row from one property name: CurrentLevel on channel gives put_CurrentLevel(1.25),
// get_CurrentLevel and the row name "CurrentLevel". A setting whose getter has another name needs
// its row written out.
#define TRIP(ptr, Prop, T, value, shown, query, held) \
  RoundTrip { #Prop, CH_CALL(ptr, put_##Prop, value), CH_GET(ptr, get_##Prop, T), shown, query, held }

// The two expected texts differ in form: VARIANT_TRUE shows as "-1" through the driver and "1"
// from the instrument, and an enum shows as its number against a mnemonic. 12.345678 comes back as
// 12.346 on both sides. The rows run in order on one instrument and nothing is reset between them,
// so a new row must be valid with the settings before it. 4294967297 is 2^32 + 1, which would read
// 1 if cut to 32 bits.
const std::vector<RoundTrip>& RoundTrips() {
  static const std::vector<RoundTrip> cases = {
      TRIP(channel, CurrentLevel, double, 1.25, "1.25", ":CURR?", "1.25"),
      TRIP(channel, VoltageLevel, double, 12.345678, "12.346", ":VOLT?", "12.346"),
      TRIP(channel, TriggeredCurrentLevel, double, 0.75, "0.75", ":CURR:TRIG?", "0.75"),
      TRIP(channel, TriggeredVoltageLevel, double, 7.5, "7.5", ":VOLT:TRIG?", "7.5"),
      TRIP(channel, PonState, OrvaneTolmPonStateEnum, OrvaneTolmPonStateForce, "2", ":OUTP:PON?", "FORC"),
      TRIP(function, OnDelay, double, 1.5, "1.5", ":OUTP:DEL:ON?", "1.5"),
      TRIP(function, OffDelay, double, 2.5, "2.5", ":OUTP:DEL:OFF?", "2.5"),
      TRIP(function, CurrentSoftStop, double, 0.2, "0.2", ":CURR:SST:FALL?", "0.2"),
      TRIP(function, CurrentSoftStart, double, 0.1, "0.1", ":CURR:SST:RISE?", "0.1"),
      TRIP(function, VoltageSoftStop, double, 0.4, "0.4", ":VOLT:SST:FALL?", "0.4"),
      TRIP(function, VoltageSoftStart, double, 0.3, "0.3", ":VOLT:SST:RISE?", "0.3"),
      TRIP(function, StartupPriority, OrvaneTolmStartupPriorityEnum, OrvaneTolmStartupPriorityCC, "1",
           ":SYST:CONF:STAR:PRI?", "CC"),
      TRIP(function, Bleeder, VARIANT_BOOL, VARIANT_FALSE, "0", ":SYST:CONF:BLE?", "0"),
      TRIP(limit, CurrentLimitAuto, VARIANT_BOOL, VARIANT_TRUE, "-1", ":CURR:LIM:AUTO?", "1"),
      TRIP(limit, VoltageLimitAuto, VARIANT_BOOL, VARIANT_TRUE, "-1", ":VOLT:LIM:AUTO?", "1"),
      TRIP(limit, PowerLimit, double, 250.0, "250", ":POW:LIM:AUTO?", "250"),
      TRIP(offTimer, OffTimerEnabled, VARIANT_BOOL, VARIANT_TRUE, "-1", ":OUTP:OFFT?", "1"),
      TRIP(offTimer, OffTimerCvcc, OrvaneTolmOffTimerCvccEnum, OrvaneTolmOffTimerCvccCV, "1", ":OUTP:OFFT:CVCC?", "CV"),
      TRIP(offTimer, OffTimerInvalid, double, 10.0, "10", ":OUTP:OFFT:INV:TIM?", "10"),
      TRIP(offTimer, OffTimerCcOver, double, 5.0, "5", ":CURR:OFFT:OVER?", "5"),
      TRIP(offTimer, OffTimerCcUnder, double, 0.1, "0.1", ":CURR:OFFT:UND?", "0.1"),
      TRIP(offTimer, OffTimerCvOver, double, 50.0, "50", ":VOLT:OFFT:OVER?", "50"),
      TRIP(offTimer, OffTimerCvUnder, double, 1.0, "1", ":VOLT:OFFT:UND?", "1"),
      // A time beyond 32 bits keeps every digit; each has its own read-only member.
      {"OffTimerTime", CH_CALL(offTimer, put_OffTimerTime, int64_t{4294967297}),
       CH_GET(offTimer, get_QueryOffTimerTime, double), "4294967297", ":OUTP:OFFT:TIM?", "4294967297"},
      {"OffTimerCvccTime", CH_CALL(offTimer, put_OffTimerCvccTime, int64_t{90}),
       CH_GET(offTimer, get_QueryOffTimerCvccTime, double), "90", ":OUTP:OFFT:CVCC:TIM?", "90"},
      {"OffTimerRemaning", CH_CALL(offTimer, put_OffTimerTime, int64_t{120}),
       CH_GET(offTimer, get_QueryOffTimerRemaning, double), "120", ":OUTP:OFFT:TIM:REM?", "120"},
      TRIP(protection, WatchdogTime, double, 0.0, "0", ":OUTP:PROT:WDOG?", "0"),
      TRIP(protection, OCP, double, 5.25, "5.25", ":CURR:PROT?", "5.25"),
      TRIP(protection, OCPDelay, double, 0.5, "0.5", ":CURR:PROT:DEL?", "0.5"),
      TRIP(protection, OVP, double, 30.0, "30", ":VOLT:PROT?", "30"),
  };
  return cases;
}

#undef TRIP

// Every range query: two numbers, the first not above the second, from one message the instrument understood.
struct Range {
  const char* name;
  ChannelCall call;
};

// The member name serves as both the call and the row name; the call's outcome holds both numbers
// as one text, "min;max".
#define RANGE(ptr, Member) \
  Range { #Member, CH_PAIR(ptr, Member) }

const std::vector<Range>& Ranges() {
  static const std::vector<Range> cases = {
      RANGE(channel, QueryCurrentLevelMinMax),
      RANGE(channel, QueryCurrentLevelTriggeredMinMax),
      RANGE(channel, QueryVoltageLevelMinMax),
      RANGE(channel, QueryVoltageLevelTriggeredMinMax),
      RANGE(function, QueryCurrentSoftStartMinMax),
      RANGE(function, QueryCurrentSoftStopMinMax),
      RANGE(function, QueryOffDelayMinMax),
      RANGE(function, QueryOnDelayMinMax),
      RANGE(function, QueryVoltageSoftStartMinMax),
      RANGE(function, QueryVoltageSoftStopMinMax),
      RANGE(limit, QueryPowerLimitMinMax),
      RANGE(offTimer, QueryOffTimerTimeMinMax),
      RANGE(offTimer, QueryOffTimerCvccTimeMinMax),
      RANGE(offTimer, QueryOffTimerInvalidMinMax),
      RANGE(offTimer, QueryOffTimerCcOverMinMax),
      RANGE(offTimer, QueryOffTimerCcUnderMinMax),
      RANGE(offTimer, QueryOffTimerCvOverMinMax),
      RANGE(offTimer, QueryOffTimerCvUnderMinMax),
      RANGE(protection, QueryOCPMinMax),
      RANGE(protection, QueryOVPMinMax),
      RANGE(protection, QueryWatchdogTimeMinMax),
      RANGE(protection, QueryOCPDelayMinMax),
  };
  return cases;
}

#undef RANGE

}  // namespace

TEST_F(ChannelEndToEnd, EverySettingReachesTheInstrumentAndReadsBack) {
  Start();
  for (const RoundTrip& c : RoundTrips()) {
    SCOPED_TRACE(c.name);
    // EXPECT and not ASSERT, so one failing setting does not hide the rows after it.
    EXPECT_EQ(c.put(C()).hr, S_OK) << TakeError().description;
    const Outcome got = c.get(C());
    EXPECT_EQ(got.hr, S_OK) << TakeError().description;
    EXPECT_EQ(got.value, c.value);
    // Asked after the driver's get, since the two connections are separate and a raw query sent
    // straight after the put could overtake it.
    EXPECT_EQ(m_raw.Query(c.query), c.held);
  }
  ExpectNoInstrumentError();
  m_driver.ExpectBalanced();
}

TEST_F(ChannelEndToEnd, EveryRangeQueryIsOneMessageTheInstrumentUnderstands) {
  Start("QueryInstrStatus=true");
  for (const Range& c : Ranges()) {
    SCOPED_TRACE(c.name);
    const Outcome got = c.call(C());
    // Fatal, because a failed call leaves no pair of numbers to split.
    ASSERT_EQ(got.hr, S_OK) << TakeError().description;
    const size_t semicolon = got.value.find(';');
    // Without a semicolon, npos + 1 wraps to 0 and both halves would be the same whole text.
    ASSERT_NE(semicolon, std::string::npos);
    // Strictly less, so a range whose two ends are equal fails as well.
    EXPECT_LT(std::stod(got.value.substr(0, semicolon)), std::stod(got.value.substr(semicolon + 1)));
  }
  // Read once after the loop: an error left by any of the queries would still be in the queue.
  ExpectNoInstrumentError();
}
