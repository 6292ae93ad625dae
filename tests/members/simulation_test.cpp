// The members on a driver initialized with Simulate on: every property of
// IIviDCPwrOutput answers its default before the first put and the value put
// afterwards, each channel keeps its own values, the members without a
// simulation branch meet the missing session, the inherent operations answer
// for the instrument; no byte reaches a transport.
#include "tests/members/MembersTestSupport.h"

using namespace memberstest;

namespace {

struct OutputSimCase {
  const char* name;
  std::function<HRESULT(IIviDCPwrOutput*)> put;
  // The Outcome carries the value as text, so one struct serves flags, enums and doubles:
  // VARIANT_TRUE reads "-1", an enum its number, 1e9 "1e+09".
  std::function<Outcome(IIviDCPwrOutput*)> get;
  std::string initial;  // before the first put
  std::string stored;   // after the put
};

void PrintTo(const OutputSimCase& c, std::ostream* os) { *os << c.name; }

#define SIM_PUT(Member, value) [](IIviDCPwrOutput* o) { return o->Member(value); }
#define SIM_GET(Member, T) [](IIviDCPwrOutput* o) { return Out<T>([&](T* v) { return o->Member(v); }); }

// Each value put differs from the default, so the second read cannot pass on a put that was
// ignored. The store takes numbers as they come: -2 as a current limit and 1e9 as an OVP limit are
// kept, and 123.456 keeps the digits that the message to an instrument rounds to 123.46.
const OutputSimCase kOutputSimCases[] = {
    {"Enabled", SIM_PUT(put_Enabled, VARIANT_FALSE), SIM_GET(get_Enabled, VARIANT_BOOL), "-1", "0"},
    {"TriggerSource", SIM_PUT(put_TriggerSource, IviDCPwrTriggerSourceExternal),
     SIM_GET(get_TriggerSource, IviDCPwrTriggerSourceEnum), "0", "1"},
    {"TriggeredCurrentLimit", SIM_PUT(put_TriggeredCurrentLimit, 1.5), SIM_GET(get_TriggeredCurrentLimit, double), "0",
     "1.5"},
    {"TriggeredVoltageLevel", SIM_PUT(put_TriggeredVoltageLevel, 4.25), SIM_GET(get_TriggeredVoltageLevel, double), "0",
     "4.25"},
    {"VoltageLevel", SIM_PUT(put_VoltageLevel, 123.456), SIM_GET(get_VoltageLevel, double), "0", "123.456"},
    {"CurrentLimit", SIM_PUT(put_CurrentLimit, -2.0), SIM_GET(get_CurrentLimit, double), "0", "-2"},
    {"CurrentLimitBehavior", SIM_PUT(put_CurrentLimitBehavior, IviDCPwrCurrentLimitTrip),
     SIM_GET(get_CurrentLimitBehavior, IviDCPwrCurrentLimitBehaviorEnum), "0", "1"},
    {"OVPLimit", SIM_PUT(put_OVPLimit, 1e9), SIM_GET(get_OVPLimit, double), "0", "1e+09"},
    {"OVPEnabled", SIM_PUT(put_OVPEnabled, VARIANT_FALSE), SIM_GET(get_OVPEnabled, VARIANT_BOOL), "-1", "0"},
};
#undef SIM_GET
#undef SIM_PUT

// Two channels, as a configuration store names them.
class SimulationTable : public ::testing::TestWithParam<OutputSimCase> {
 protected:
  void SetUp() override {
    CConfigStoreBuilder store;
    store.Session("PowerSim").Module("ortolm").Flag(ConfigSessionFlag::Simulate, true);
    // The two physical names are what gives the driver two channels, since no instrument is there
    // to list its outputs.
    store.Module("ortolm")
        .PhysicalName("OutputChannel1", "OutputChannel")
        .PhysicalName("OutputChannel2", "OutputChannel");
    m_store.emplace(store.Factory());
    // The ID query and the reset are both asked for, yet TearDown finds no message: simulation
    // skips them. A fatal failure in SetUp also keeps the test body from running on a driver that
    // is not set up.
    ASSERT_EQ(m_driver.Initialize("", true, true, "PowerSim"), S_OK) << TakeError().description;
    LONG count = 0;
    ASSERT_EQ(m_driver.outputs->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    m_second = m_driver.Channel(2);
  }
  void TearDown() override {
    EXPECT_EQ(m_fake->Messages().size(), 0u);
    // Stronger than an empty message list: the transport must not even have been opened.
    EXPECT_EQ(m_fake->OpenCount(), 0);
    m_driver.ExpectBalanced();
  }

  // Members are destroyed in reverse order, so the channel and the driver go before the
  // configuration store and the fake transport they were set up with. Keep this order when adding
  // members.
  ortolm::testing::ScopedFakeTransport m_fake;
  std::optional<CScopedConfigStoreFactory> m_store;
  Driver m_driver;
  CComPtr<IIviDCPwrOutput> m_second;
};

}  // namespace

TEST_P(SimulationTable, APropertyAnswersItsDefaultThenTheValuePutOnItsOwnChannel) {
  const OutputSimCase& c = GetParam();
  IIviDCPwrOutput* first = m_driver.output;
  // Has to come before the put, as it is the only read of the default that no earlier call has
  // touched.
  Outcome before = c.get(first);
  EXPECT_EQ(before.hr, S_OK);
  EXPECT_EQ(before.value, c.initial);
  EXPECT_EQ(c.put(first), S_OK);
  Outcome after = c.get(first);
  EXPECT_EQ(after.hr, S_OK);
  EXPECT_EQ(after.value, c.stored);
  // Read after the put on the first channel: a store shared by both channels would answer
  // `c.stored` here.
  Outcome other = c.get(m_second);
  EXPECT_EQ(other.value, c.initial);
  // Every value is forgotten again: reset, and the operation of that name.
  EXPECT_EQ(m_driver.utility->Reset(), S_OK);
  EXPECT_EQ(c.get(first).value, c.initial);
  // Put again because Reset has just emptied the store; without it InvalidateAllAttributes would
  // have nothing to forget and the last check would prove nothing.
  EXPECT_EQ(c.put(first), S_OK);
  EXPECT_EQ(m_driver.operation->InvalidateAllAttributes(), S_OK);
  EXPECT_EQ(c.get(first).value, c.initial);
}

INSTANTIATE_TEST_SUITE_P(Members, SimulationTable, ::testing::ValuesIn(kOutputSimCases),
                         [](const ::testing::TestParamInfo<OutputSimCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SimulationTable, MembersWithoutASimulationBranchMeetTheMissingSession) {
  // A value other than zero, so that the 0.0 below shows Measure clearing its result when it
  // fails.
  double value = 7;
  // The driver is initialized and its properties answer, but these members go straight to the
  // session, which simulation never creates. They therefore return the same status as before
  // Initialize.
  EXPECT_EQ(m_driver.output->Measure(IviDCPwrMeasurementVoltage, &value), kError12);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: A connection to the instrument has not been established.");
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(m_driver.output->QueryVoltageLevelMax(1.0, &value), kError12);
  EXPECT_EQ(m_driver.output->QueryCurrentLimitMax(1.0, &value), kError12);
  EXPECT_EQ(m_driver.output->ResetOutputProtection(), kError12);
  EXPECT_EQ(m_driver.trigger->Abort(), kError12);
  EXPECT_EQ(m_driver.trigger->Initiate(), kError12);
  EXPECT_EQ(m_driver.trigger->SendSoftwareTrigger(), kError12);
  // Not implemented, also in simulation.
  VARIANT_BOOL state = VARIANT_TRUE;
  EXPECT_EQ(m_driver.output->QueryState(IviDCPwrOutputConstantCurrent, &state), E_NOTIMPL);
  EXPECT_EQ(state, VARIANT_FALSE);
  // No TakeError() follows the kError12 calls just above, so this also shows that QueryState
  // leaves no error of an earlier call standing.
  EXPECT_FALSE(TakeError().present);
  EXPECT_EQ(m_driver.output->ConfigureCurrentLimit(IviDCPwrCurrentLimitTrip, 1.0), E_NOTIMPL);
  EXPECT_EQ(m_driver.output->ConfigureRange(IviDCPwrRangeCurrent, 1.0), E_NOTIMPL);
  EXPECT_EQ(m_driver.output->ConfigureOVP(VARIANT_TRUE, 1.0), E_NOTIMPL);
}

TEST_F(SimulationTable, TheInherentOperationsAnswerForTheInstrument) {
  LONG code = 5;
  // Holds a text beforehand, and `&message.m_str` passes that string in, so the members have to
  // replace it and not merely fill a null.
  CComBSTR message("stale");
  EXPECT_EQ(m_driver.utility->SelfTest(&code, &message.m_str), S_OK);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(message.ToNarrow(), "Selftest passed");
  code = 5;
  EXPECT_EQ(m_driver.utility->ErrorQuery(&code, &message.m_str), S_OK);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(message.ToNarrow(), "No error.");
  EXPECT_EQ(m_driver.utility->Disable(), S_OK);
  // On a driver initialized in simulation this keeps Simulate on, as get_Simulate confirms below.
  // Only a Simulate switched on later is put back to off.
  EXPECT_EQ(m_driver.utility->ResetWithDefaults(), S_OK);
  CComBSTR text;
  EXPECT_EQ(m_driver.identity->get_InstrumentManufacturer(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "Orvane");
  EXPECT_EQ(m_driver.identity->get_InstrumentFirmwareRevision(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "Sim1.0.0.0");
  EXPECT_EQ(m_driver.identity->get_InstrumentModel(&text), S_OK);
  // A fixed simulated model. With Simulate switched on after a real Initialize, the model read
  // from the instrument stays.
  EXPECT_EQ(text.ToNarrow(), "TQV-A1");
  EXPECT_EQ(m_driver.operation->get_LogicalName(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "PowerSim");
  // Initialized in simulation: Simulate cannot be switched off.
  EXPECT_EQ(m_driver.operation->put_Simulate(VARIANT_FALSE), kError31);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: The simulation state cannot be changed.");
  VARIANT_BOOL simulate = 0;
  EXPECT_EQ(m_driver.operation->get_Simulate(&simulate), S_OK);
  EXPECT_EQ(simulate, VARIANT_TRUE);
  EXPECT_EQ(m_driver.operation->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);  // no "*CLS" while simulating
  EXPECT_EQ(m_driver.driver->Close(), S_OK);
}

// Simulate switched on after a real Initialize: the property members use the
// store, the instrument hears nothing, and switching it off again returns
// them to the instrument.
TEST_F(MemberFixture, SimulateSwitchedOnAfterARealInitializeKeepsValuesInTheStore) {
  Start();
  EXPECT_EQ(m_driver.operation->put_Simulate(VARIANT_TRUE), S_OK);
  EXPECT_EQ(m_driver.output->put_VoltageLevel(3.5), S_OK);
  double value = 0;
  EXPECT_EQ(m_driver.output->get_VoltageLevel(&value), S_OK);
  EXPECT_EQ(value, 3.5);
  EXPECT_EQ(m_driver.output->put_Enabled(VARIANT_TRUE), S_OK);  // stored, while the command path answers E_NOTIMPL
  // The identity is mixed at this point: the manufacturer is the simulated "Orvane", not the
  // "ORVANE" of the instrument, while the model is still the instrument's TQV-B1.
  CComBSTR text;
  EXPECT_EQ(m_driver.identity->get_InstrumentManufacturer(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "Orvane");
  EXPECT_EQ(m_driver.identity->get_InstrumentModel(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "TQV-B1");
  // Checked before Simulate goes off, so it covers the switch itself, both puts and each read
  // above.
  EXPECT_EQ(Sent(), Messages{});
  EXPECT_EQ(m_driver.operation->put_Simulate(VARIANT_FALSE), S_OK);
  // 9 differs from the stored 3.5, so the read below tells which source answered.
  Instrument().Answer(":VOLT?", "9");
  EXPECT_EQ(m_driver.output->get_VoltageLevel(&value), S_OK);
  EXPECT_EQ(value, 9.0);
  EXPECT_EQ(Sent(), Messages{":VOLT?"});
}
