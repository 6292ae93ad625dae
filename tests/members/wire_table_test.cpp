// Every member of the IVI inherent and IviDCPwr interfaces over the scripted
// fake transport: the exact messages it sends, the canned replies, the result
// and the value it returns. One row per call; each row runs on a driver
// freshly initialized against a one-output instrument, and each row of the
// output's members again on the second output of a two-output instrument.
#include <type_traits>

#include "tests/members/MembersTestSupport.h"

using namespace memberstest;

namespace {

// `ptr` is the name of a Driver member and is looked up when the row is called, not when the table
// is built. OutputWireTable relies on this: it replaces `output` and the same row then reaches the
// second channel. The macro fits only members whose single parameter is the out pointer; the
// others spell out their lambda.
#define GET(ptr, Member, T) [](Driver& d) { return Out<T>([&](T* v) { return d.ptr->Member(v); }); }
// For members without an out value, which is why the last column of these rows is empty.
#define CALL(ptr, Member, ...) [](Driver& d) { return Do([&] { return d.ptr->Member(__VA_ARGS__); }); }

struct DriverWireCase {
  const char* name;
  // Registering a reply does not claim that it is used: get_Enabled offers "1" for ":OUTP?", but
  // its `sent` list is empty because the member ends in E_NOTIMPL without asking.
  std::vector<std::pair<std::string, std::string>> answers;  // command -> reply
  std::function<Outcome(Driver&)> call;
  // Compared whole and in order. An empty list is a claim too: the call must not reach the
  // instrument.
  Messages sent;
  HRESULT hr;
  // The out value as text: strings in single quotes, so that an empty one ('') differs from
  // "(null)", an interface pointer as "(interface)", VARIANT_TRUE as "-1".
  std::string value;
};

void PrintTo(const DriverWireCase& c, std::ostream* os) { *os << c.name; }

// The rows of the output's own members (IIviDCPwrOutput, on the channel object).
const std::vector<DriverWireCase>& OutputCases() {
  // Built on the first call and shared afterwards: OutputWireTable runs these rows directly,
  // DriverCases() copies them. Numbers are checked in both directions: 123.456 is sent as
  // "123.46", and a reply of "+2.000E+00" is read as 2.
  static const std::vector<DriverWireCase> cases = {
      // --- IIviDCPwrOutput -------------------------------------------------------------------
      {"ConfigureCurrentLimit",
       {},
       CALL(output, ConfigureCurrentLimit, IviDCPwrCurrentLimitRegulate, 1.5),
       {},
       E_NOTIMPL,
       ""},
      {"ConfigureRange", {}, CALL(output, ConfigureRange, IviDCPwrRangeVoltage, 10.0), {}, E_NOTIMPL, ""},
      {"ConfigureOVP", {}, CALL(output, ConfigureOVP, VARIANT_TRUE, 5.0), {}, E_NOTIMPL, ""},
      {"MeasureCurrent",
       {{":MEAS:CURR?", "0.125"}},
       [](Driver& d) {
         // The measurement type comes before the out pointer, so GET does not fit. The type alone
         // picks the query, hence one row for current and one for voltage.
         return Out<double>([&](double* v) { return d.output->Measure(IviDCPwrMeasurementCurrent, v); });
       },
       {":MEAS:CURR?"},
       S_OK,
       "0.125"},
      {"MeasureVoltage",
       {{":MEAS:VOLT?", "12.25"}},
       [](Driver& d) {
         return Out<double>([&](double* v) { return d.output->Measure(IviDCPwrMeasurementVoltage, v); });
       },
       {":MEAS:VOLT?"},
       S_OK,
       "12.25"},
      {"QueryCurrentLimitMax",
       {{":CURR? MAX", "10.5"}},
       [](Driver& d) { return Out<double>([&](double* v) { return d.output->QueryCurrentLimitMax(5.0, v); }); },
       {":CURR? MAX"},
       S_OK,
       "10.5"},
      {"QueryState",
       {},
       [](Driver& d) {
         // The "0" in this row is VARIANT_FALSE: the out value is defined even though the member
         // is not implemented.
         return Out<VARIANT_BOOL>(
             [&](VARIANT_BOOL* v) { return d.output->QueryState(IviDCPwrOutputConstantVoltage, v); });
       },
       {},
       E_NOTIMPL,
       "0"},
      {"QueryVoltageLevelMax",
       {{":VOLT? MAX", "35"}},
       [](Driver& d) { return Out<double>([&](double* v) { return d.output->QueryVoltageLevelMax(1.0, v); }); },
       {":VOLT? MAX"},
       S_OK,
       "35"},
      {"ResetOutputProtection", {}, CALL(output, ResetOutputProtection), {":OUTP:PROT:CLE"}, S_OK, ""},
      {"put_Enabled", {}, CALL(output, put_Enabled, VARIANT_TRUE), {}, E_NOTIMPL, ""},
      {"get_Enabled", {{":OUTP?", "1"}}, GET(output, get_Enabled, VARIANT_BOOL), {}, E_NOTIMPL, "0"},
      {"put_TriggerSourceImmediate",
       {},
       CALL(output, put_TriggerSource, IviDCPwrTriggerSourceImmediate),
       {"TRIG:TRAN:SOUR IMM"},
       S_OK,
       ""},
      {"put_TriggerSourceSoftware",
       {},
       CALL(output, put_TriggerSource, IviDCPwrTriggerSourceSwTrigFunc),
       {"TRIG:TRAN:SOUR BUS"},
       S_OK,
       ""},
      {"get_TriggerSourceImmediate",
       {{"TRIG:TRAN:SOUR?", "IMM"}},
       GET(output, get_TriggerSource, IviDCPwrTriggerSourceEnum),
       {"TRIG:TRAN:SOUR?"},
       S_OK,
       "0"},
      {"get_TriggerSourceSoftware",
       {{"TRIG:TRAN:SOUR?", "BUS"}},
       GET(output, get_TriggerSource, IviDCPwrTriggerSourceEnum),
       {"TRIG:TRAN:SOUR?"},
       S_OK,
       "2"},
      {"put_TriggeredCurrentLimit", {}, CALL(output, put_TriggeredCurrentLimit, 1.25), {":CURR:TRIG 1.25"}, S_OK, ""},
      {"get_TriggeredCurrentLimit",
       {{":CURR:TRIG?", "1.25"}},
       GET(output, get_TriggeredCurrentLimit, double),
       {":CURR:TRIG?"},
       S_OK,
       "1.25"},
      {"put_TriggeredVoltageLevel", {}, CALL(output, put_TriggeredVoltageLevel, 7.5), {":VOLT:TRIG 7.5"}, S_OK, ""},
      {"get_TriggeredVoltageLevel",
       {{":VOLT:TRIG?", "7.5"}},
       GET(output, get_TriggeredVoltageLevel, double),
       {":VOLT:TRIG?"},
       S_OK,
       "7.5"},
      {"put_VoltageLevel", {}, CALL(output, put_VoltageLevel, 12.5), {":VOLT 12.5"}, S_OK, ""},
      {"put_VoltageLevelRounded", {}, CALL(output, put_VoltageLevel, 123.456), {":VOLT 123.46"}, S_OK, ""},
      {"get_VoltageLevel",
       {{":VOLT?", "12.5"}},
       GET(output, get_VoltageLevel, double),
       {":VOLT?"},
       S_OK,
       "12.5"},
      {"put_CurrentLimit", {}, CALL(output, put_CurrentLimit, 2.0), {":CURR 2"}, S_OK, ""},
      {"get_CurrentLimit",
       {{":CURR?", "+2.000E+00"}},
       GET(output, get_CurrentLimit, double),
       {":CURR?"},
       S_OK,
       "2"},
      {"put_CurrentLimitBehavior",
       {},
       CALL(output, put_CurrentLimitBehavior, IviDCPwrCurrentLimitTrip),
       {},
       E_NOTIMPL,
       ""},
      {"get_CurrentLimitBehavior",
       {},
       GET(output, get_CurrentLimitBehavior, IviDCPwrCurrentLimitBehaviorEnum),
       {},
       E_NOTIMPL,
       "0"},
      {"put_OVPLimit", {}, CALL(output, put_OVPLimit, 33.0), {":VOLT:PROT 33"}, S_OK, ""},
      {"get_OVPLimit",
       {{":VOLT:PROT?", "33"}},
       GET(output, get_OVPLimit, double),
       {":VOLT:PROT?"},
       S_OK,
       "33"},
      {"put_OVPEnabled", {}, CALL(output, put_OVPEnabled, VARIANT_FALSE), {}, E_NOTIMPL, ""},
      {"get_OVPEnabled", {}, GET(output, get_OVPEnabled, VARIANT_BOOL), {}, E_NOTIMPL, "0"},
  };
  return cases;
}

const std::vector<DriverWireCase>& DriverCases() {
  static const std::vector<DriverWireCase> cases = [] {
    // A copy, because the rows below are appended to it. Adding them to the shared vector would
    // also run them in OutputWireTable, where they do not belong.
    std::vector<DriverWireCase> all = OutputCases();
    // The get rows of the flags record the state right after Initialize, such as Cache and
    // RangeCheck on, Simulate and RecordCoercions off. get_Name counts from 1: on one output, 1
    // answers 'OutputChannel1' and 2 gives kError8. ResetOpcZero shows that the reply to
    // "*RST;*OPC?" is read but not judged, since "0" still ends in S_OK.
    std::vector<DriverWireCase> driver = {
      // --- IIviDCPwr, IIviDCPwrOutputs, IIviDCPwrTrigger ----------------------------------------
      {"get_Outputs", {}, GET(dcpwr, get_Outputs, IIviDCPwrOutputs*), {}, S_OK, "(interface)"},
      {"get_Trigger", {}, GET(dcpwr, get_Trigger, IIviDCPwrTrigger*), {}, S_OK, "(interface)"},
      {"get_Item",
       {},
       [](Driver& d) {
         // The lookup ignores case and surrounding blanks: " outputchannel1 " finds
         // OutputChannel1. The temporary string lives until the call has returned.
         return Out<IIviDCPwrOutput*>(
             [&](IIviDCPwrOutput** v) { return d.outputs->get_Item(CComBSTR(" outputchannel1 "), v); });
       },
       {},
       S_OK,
       "(interface)"},
      {"get_ItemUnknown",
       {},
       [](Driver& d) {
         // A name that matches no channel gives an error of its own, kError36, and a null pointer,
         // whereas an index out of range in get_Name gives kError8.
         return Out<IIviDCPwrOutput*>([&](IIviDCPwrOutput** v) { return d.outputs->get_Item(CComBSTR("Out9"), v); });
       },
       {},
       kError36,
       "(null)"},
      {"get_Count", {}, GET(outputs, get_Count, LONG), {}, S_OK, "1"},
      {"get_Name",
       {},
       [](Driver& d) { return Out<BSTR>([&](BSTR* v) { return d.outputs->get_Name(1, v); }); },
       {},
       S_OK,
       "'OutputChannel1'"},
      {"get_NameOutOfRange",
       {},
       [](Driver& d) { return Out<BSTR>([&](BSTR* v) { return d.outputs->get_Name(2, v); }); },
       {},
       kError8,
       "(null)"},
      {"Abort", {}, CALL(trigger, Abort), {":ABOR"}, S_OK, ""},
      {"Initiate", {}, CALL(trigger, Initiate), {":INIT:TRAN"}, S_OK, ""},
      {"SendSoftwareTrigger", {}, CALL(trigger, SendSoftwareTrigger), {":TRIG:TRAN"}, S_OK, ""},

      // --- IIviDriver, IIviComponentIdentity, IIviDriverIdentity ---------------------------------
      {"get_DriverOperation",
       {},
       GET(driver, get_DriverOperation, IIviDriverOperation*),
       {},
       S_OK,
       "(interface)"},
      {"get_Identity", {}, GET(driver, get_Identity, IIviDriverIdentity*), {}, S_OK, "(interface)"},
      {"get_Utility", {}, GET(driver, get_Utility, IIviDriverUtility*), {}, S_OK, "(interface)"},
      {"get_Initialized", {}, GET(driver, get_Initialized, VARIANT_BOOL), {}, S_OK, "-1"},
      {"get_Description",
       {},
       GET(component, get_Description, BSTR),
       {},
       S_OK,
       "'IVI Driver for OrvaneTolm [Compiled for 64-bit.]'"},
      {"get_Revision", {}, GET(component, get_Revision, BSTR), {}, S_OK, "'1.0.0.0'"},
      {"get_Vendor", {}, GET(component, get_Vendor, BSTR), {}, S_OK, "'Orvane'"},
      {"get_InstrumentManufacturer",
       {},
       GET(identity, get_InstrumentManufacturer, BSTR),
       {},
       S_OK,
       "'ORVANE'"},
      {"get_InstrumentModel", {}, GET(identity, get_InstrumentModel, BSTR), {}, S_OK, "'TQV-B1'"},
      {"get_InstrumentFirmwareRevision",
       {},
       GET(identity, get_InstrumentFirmwareRevision, BSTR),
       {},
       S_OK,
       "'2.0'"},
      {"get_Identifier", {}, GET(identity, get_Identifier, BSTR), {}, S_OK, "'OrvaneTolm'"},
      {"get_SupportedInstrumentModels",
       {},
       GET(identity, get_SupportedInstrumentModels, BSTR),
       {},
       S_OK,
       "'TQV-A1,TQV-A2,TQV-B1,TQV-B2,TQV-C1,TQV-D1,TQV-E1,TQV-F1,TQV-G1'"},
      {"get_SpecificationMajorVersion",
       {},
       GET(identity, get_SpecificationMajorVersion, LONG),
       {},
       S_OK,
       "3"},
      {"get_SpecificationMinorVersion",
       {},
       GET(identity, get_SpecificationMinorVersion, LONG),
       {},
       S_OK,
       "0"},
      {"get_GroupCapabilities",
       {},
       GET(identity, get_GroupCapabilities, BSTR),
       {},
       S_OK,
       "'IviDCPwrBase,IviDCPwrTrigger,IviDCPwrSoftwareTrigger,IviDCPwrMeasurement'"},

      // --- IIviDriverOperation --------------------------------------------------------------------
      {"get_LogicalName", {}, GET(operation, get_LogicalName, BSTR), {}, S_OK, "''"},
      {"get_IoResourceDescriptor",
       {},
       GET(operation, get_IoResourceDescriptor, BSTR),
       {},
       S_OK,
       "'TCPIP0::127.0.0.1::5025::SOCKET'"},
      {"get_Cache", {}, GET(operation, get_Cache, VARIANT_BOOL), {}, S_OK, "-1"},
      {"put_Cache", {}, CALL(operation, put_Cache, VARIANT_FALSE), {}, S_OK, ""},
      {"get_InterchangeCheck",
       {},
       GET(operation, get_InterchangeCheck, VARIANT_BOOL),
       {},
       S_OK,
       "0"},
      {"put_InterchangeCheckOff", {}, CALL(operation, put_InterchangeCheck, VARIANT_FALSE), {}, S_OK, ""},
      {"put_InterchangeCheckOn", {}, CALL(operation, put_InterchangeCheck, 1), {}, kError11, ""},
      {"get_QueryInstrumentStatus",
       {},
       GET(operation, get_QueryInstrumentStatus, VARIANT_BOOL),
       {},
       S_OK,
       "0"},
      {"put_QueryInstrumentStatusOn",
       {},
       CALL(operation, put_QueryInstrumentStatus, VARIANT_TRUE),
       {"*CLS", "*ESR?"},
       S_OK,
       ""},
      {"put_QueryInstrumentStatusOff", {}, CALL(operation, put_QueryInstrumentStatus, VARIANT_FALSE), {}, S_OK, ""},
      {"get_RangeCheck", {}, GET(operation, get_RangeCheck, VARIANT_BOOL), {}, S_OK, "-1"},
      {"put_RangeCheck", {}, CALL(operation, put_RangeCheck, VARIANT_FALSE), {}, S_OK, ""},
      {"get_RecordCoercions",
       {},
       GET(operation, get_RecordCoercions, VARIANT_BOOL),
       {},
       S_OK,
       "0"},
      {"put_RecordCoercions", {}, CALL(operation, put_RecordCoercions, VARIANT_TRUE), {}, S_OK, ""},
      {"get_Simulate", {}, GET(operation, get_Simulate, VARIANT_BOOL), {}, S_OK, "0"},
      {"put_Simulate", {}, CALL(operation, put_Simulate, VARIANT_TRUE), {}, S_OK, ""},
      {"get_DriverSetup", {}, GET(operation, get_DriverSetup, BSTR), {}, S_OK, "''"},
      {"InvalidateAllAttributes", {}, CALL(operation, InvalidateAllAttributes), {}, S_OK, ""},
      {"ClearInterchangeWarnings", {}, CALL(operation, ClearInterchangeWarnings), {}, kError9, ""},
      {"GetNextInterchangeWarning",
       {},
       GET(operation, GetNextInterchangeWarning, BSTR),
       {},
       kError9,
       "(null)"},
      {"ResetInterchangeCheck", {}, CALL(operation, ResetInterchangeCheck), {}, kError9, ""},
      {"GetNextCoercionRecord", {}, GET(operation, GetNextCoercionRecord, BSTR), {}, S_OK, "''"},

      // --- IIviDriverUtility -----------------------------------------------------------------------
      {"Reset", {{"*RST;*OPC?", "1"}}, CALL(utility, Reset), {"*RST;*OPC?"}, S_OK, ""},
      {"ResetOpcZero", {{"*RST;*OPC?", "0"}}, CALL(utility, Reset), {"*RST;*OPC?"}, S_OK, ""},
      {"ResetWithDefaults", {{"*RST;*OPC?", "1"}}, CALL(utility, ResetWithDefaults), {"*RST;*OPC?"}, S_OK, ""},
      {"Disable", {{"*RST;*OPC?", "1"}}, CALL(utility, Disable), {"*RST;*OPC?"}, S_OK, ""},
      {"SelfTestPassed",
       {{"*TST?", "0"}},
       [](Driver& d) {
         // Starts at -1 because the expected result is 0; a member that never wrote it would
         // otherwise pass.
         LONG result = -1;
         CComBSTR message;
         const HRESULT hr = d.utility->SelfTest(&result, &message.m_str);
         // An Outcome holds a single text, so the two out values are joined by a blank: "0
         // 'Selftest passed'".
         return Outcome{hr, Show(result) + " " + Show(message.m_str)};
       },
       {"*TST?"},
       S_OK,
       "0 'Selftest passed'"},
      {"SelfTestFailed",
       {{"*TST?", "5"}},
       [](Driver& d) {
         LONG result = 0;
         // Starts with a text to show that the message is replaced and not kept. The call itself
         // succeeds even though the test failed: the 5 is reported in `result`, not in the status.
         CComBSTR message("old message");
         const HRESULT hr = d.utility->SelfTest(&result, &message.m_str);
         return Outcome{hr, Show(result) + " " + Show(message.m_str)};
       },
       {"*TST?"},
       S_OK,
       "5 'Selftest failed'"},
      {"ErrorQuery",
       {{":SYST:ERR?", "-113,\"Undefined header\""}},
       [](Driver& d) {
         LONG code = 0;
         CComBSTR message("old message");
         // The reply is split at the comma and loses its double quotes: -113,"Undefined header"
         // becomes the code -113 and the text Undefined header. The single quotes in the expected
         // value come from Show.
         const HRESULT hr = d.utility->ErrorQuery(&code, &message.m_str);
         return Outcome{hr, Show(code) + " " + Show(message.m_str)};
       },
       {":SYST:ERR?"},
       S_OK,
       "-113 'Undefined header'"},
      {"ErrorQueryNoError",
       {{":SYST:ERR?", "+0,\"No error\""}},
       [](Driver& d) {
         // 7, so that the expected 0 has to come from the "+0" in the reply. The text is the
         // instrument's own "No error"; in simulation the driver answers "No error." with a full
         // stop.
         LONG code = 7;
         CComBSTR message;
         const HRESULT hr = d.utility->ErrorQuery(&code, &message.m_str);
         return Outcome{hr, Show(code) + " " + Show(message.m_str)};
       },
       {":SYST:ERR?"},
       S_OK,
       "0 'No error'"},
      {"LockObject", {}, CALL(utility, LockObject), {}, kError9, ""},
      {"UnlockObject", {}, CALL(utility, UnlockObject), {}, kError9, ""},
    };
    // Both parts end up in one suite, and GoogleTest requires unique test names within it, so a
    // new row must not reuse the name of an output row.
    all.insert(all.end(), driver.begin(), driver.end());
    return all;
  }();
  return cases;
}
#undef CALL
#undef GET

// MemberFixture is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class WireTable : public MemberFixture, public ::testing::WithParamInterface<DriverWireCase> {};
// A class of its own because GoogleTest runs each TEST_P of a fixture with each table instantiated
// for that fixture. With one shared class, the rows of the trigger or the identity would also run
// in the test for the second output.
class OutputWireTable : public MemberFixture, public ::testing::WithParamInterface<DriverWireCase> {};

}  // namespace

TEST_P(WireTable, SendsExactlyItsTextAndReturnsTheReply) {
  const DriverWireCase& c = GetParam();
  // The rows list only what their own call sends; the messages of Initialize are already behind
  // the mark when Start() returns.
  Start();
  for (const auto& [command, reply] : c.answers) Instrument().Answer(command, reply);
  const Outcome outcome = c.call(m_driver);
  // The streamed part is evaluated only when the comparison fails, so a row that expects an error
  // does not take it here.
  EXPECT_EQ(outcome.hr, c.hr) << TakeError().description;
  EXPECT_EQ(outcome.value, c.value);
  EXPECT_EQ(Sent(), c.sent);
  m_driver.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Members, WireTable, ::testing::ValuesIn(DriverCases()),
                         [](const ::testing::TestParamInfo<DriverWireCase>& info) {
                           return std::string(info.param.name);
                         });

// An output's member on the second output of an instrument that lists
// "0,1": every message selects output 1 first, the reply is read as before.
TEST_P(OutputWireTable, OnTheSecondOfTwoOutputsEveryMessageSelectsIt) {
  // The rows are reused unchanged. Only the commands are rewritten, so status and value must be
  // the same as on an instrument with a single output.
  const DriverWireCase& c = GetParam();
  Start("", "0,1");
  // The 1 is the instrument's number for the output, counted from 0, while Channel(2) below counts
  // from 1. The reply is registered under the full text with the selection in front, so a query
  // sent without it would not get this answer.
  for (const auto& [command, reply] : c.answers) Instrument().Answer(OnOutput(1, command), reply);
  // Has to come before the call: the rows read `d.output` only when they run, and this is what
  // sends them to the second channel.
  m_driver.output = m_driver.Channel(2);
  const Outcome outcome = c.call(m_driver);
  EXPECT_EQ(outcome.hr, c.hr) << TakeError().description;
  EXPECT_EQ(outcome.value, c.value);
  // An empty list stays empty: a member that ends in E_NOTIMPL must not send a lone selection
  // either.
  EXPECT_EQ(Sent(), OnOutput(1, c.sent));
  m_driver.ExpectBalanced();
}

// Only the output's own rows. The others in DriverCases() go through the trigger, identity,
// operation or utility objects, which replacing `output` does not redirect.
INSTANTIATE_TEST_SUITE_P(Members, OutputWireTable, ::testing::ValuesIn(OutputCases()),
                         [](const ::testing::TestParamInfo<DriverWireCase>& info) {
                           return std::string(info.param.name);
                         });

// Initialize and Close on a fresh driver: what each sends.
struct LifecycleCase {
  const char* name;
  const char* options;
  // Adds no message: the Plain and IdQuery rows list the same two. Its effect shows in the last
  // test of this file, where an unknown model is refused.
  bool idQuery;
  // Adds "*RST;*OPC?" at the end, after the outputs have been listed with "INST:CAT?".
  bool reset;
  Messages sent;
  HRESULT hr;
};

void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }

class InitializeTable : public MemberFixture, public ::testing::WithParamInterface<LifecycleCase> {};

// Start() is not used here, because the messages of Initialize are themselves what is tested.
TEST_P(InitializeTable, SendsTheIdentificationAndTheResetItIsAskedFor) {
  const LifecycleCase& c = GetParam();
  // All four replies are registered for every row, including those a row never asks for; the
  // `sent` list decides which queries are expected.
  Instrument().Answer("*IDN?", kIdn).Answer("INST:CAT?", "0").Answer("*ESR?", "0").Answer("*RST;*OPC?", "1");
  EXPECT_EQ(m_driver.Initialize(c.options, c.idQuery, c.reset), c.hr) << TakeError().description;
  EXPECT_EQ(Sent(), c.sent);
  VARIANT_BOOL initialized = 0;
  // Answers S_OK in either state, unlike the operation members, which refuse to work without an
  // initialized driver.
  EXPECT_EQ(m_driver.driver->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, SUCCEEDED(c.hr) ? VARIANT_TRUE : VARIANT_FALSE);
  m_driver.ExpectBalanced();
  if (SUCCEEDED(c.hr)) {
    // Leaves out what Initialize sent, so the empty list below means that Close itself sends
    // nothing: it only closes the connection.
    Mark();
    EXPECT_EQ(m_driver.driver->Close(), S_OK);
    EXPECT_EQ(Sent(), Messages{});
    // The Simulated row never opens a transport, so OpenCount() is 0 and Closed() must be false.
    // In the other rows it was opened and must be closed now.
    EXPECT_EQ(Instrument().Fake().Closed(), Instrument().Fake().OpenCount() > 0);
    EXPECT_EQ(m_driver.driver->get_Initialized(&initialized), S_OK);
    EXPECT_EQ(initialized, VARIANT_FALSE);
  }
}

// QueryStatus shows the option acting from the start: "*CLS" and a first "*ESR?" come before
// "*IDN?", which is followed by a status query of its own, while "INST:CAT?" is not. The Simulated
// row asks for the ID query and the reset and still expects no message.
INSTANTIATE_TEST_SUITE_P(
    Members, InitializeTable,
    ::testing::Values(LifecycleCase{"Plain", "", false, false, {"*IDN?", "INST:CAT?"}, S_OK},
                      LifecycleCase{"IdQuery", "", true, false, {"*IDN?", "INST:CAT?"}, S_OK},
                      LifecycleCase{"Reset", "", false, true, {"*IDN?", "INST:CAT?", "*RST;*OPC?"}, S_OK},
                      LifecycleCase{"QueryStatus",
                                    "QueryInstrStatus=true",
                                    false,
                                    false,
                                    {"*CLS", "*ESR?", "*IDN?", "*ESR?", "INST:CAT?"},
                                    S_OK},
                      LifecycleCase{"Simulated", "Simulate=true", true, true, {}, S_OK}),
    [](const ::testing::TestParamInfo<LifecycleCase>& info) { return std::string(info.param.name); });

TEST_F(MemberFixture, InitializeWithIdQueryRefusesAModelOutsideTheFamily) {
  // The model is the second field of the reply, XY-1, and it is the one that the description below
  // quotes.
  Instrument().Answer("*IDN?", "OTHER,XY-1,1,1.0").Answer("INST:CAT?", "0");
  EXPECT_EQ(m_driver.Initialize("", true, false), MakeHr(0x8004705Eu));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Instrument ID query failed.\r\nUnrecognized model: XY-1.");
  // A reply to "INST:CAT?" is registered but never asked for: the refusal comes right after the
  // identification, before the outputs are listed.
  EXPECT_EQ(Sent(), (Messages{"*IDN?"}));
}
