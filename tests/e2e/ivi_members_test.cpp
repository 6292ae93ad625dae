// The whole road, end to end: client -> member frame -> formatted I/O ->
// session -> transport -> ortolm-emulator and back, through the IVI inherent
// and IviDCPwr interfaces, against an emulator this test starts on a free
// port, over each transport of the table (socket, serial line, VXI-11).
// A raw SCPI client on a second connection to the same emulator sets what
// the class interfaces cannot (the output switch) and reads the truth.
// Every test runs twice per transport: plain, and with tracing on, where the
// trace file must hold a record of the calls the test made.
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/EmulatorProcess.h"
#include "tests/e2e/Transports.h"
#include "tests/members/MembersTestSupport.h"

using namespace memberstest;
using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::Number;
using ortolm::e2e::RawScpiClient;

namespace {

// The parameter is a transport row and a flag for tracing. A test opens the driver through
// Initialize here and names the trace texts it expects as it goes along. They are just collected
// then, and TearDown searches the finished file for them, so a trace failure is reported after the
// body has ended.
class EndToEnd : public ::testing::TestWithParam<std::tuple<const ortolm::e2e::TransportRow*, bool>> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
    ASSERT_TRUE(m_raw.Connected());
    if (Traced()) {
      // The name of a parameterized test holds a slash before the parameter's name, which would
      // make a nested directory. The slash becomes an underscore, and the process id keeps test
      // processes running side by side out of each other's directory.
      std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
      for (char& c : name)
        if (c == '/') c = '_';
      m_dir = std::filesystem::temp_directory_path() / ("ortolm_e2e_" + std::to_string(getpid()) + "_" + name);
      std::filesystem::create_directories(m_dir);
    }
  }
  // The driver has to be let go before the file is read, because the closing tag is written when
  // the trace ends.
  void TearDown() override {
    if (!Traced()) return;
    m_driver = Driver();  // the last release ends the trace file (or Close did)
    std::ifstream file(m_dir + "/e2e.xml", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string trace = text.str();
    // A test that expects no records may have opened no trace file at all. The text is then empty
    // and has no header to check.
    if (!m_traced.empty()) {
      EXPECT_EQ(trace.rfind("<?xml version=\"1.0\"?>\r\n<TraceRecords>\r\n", 0), 0u) << trace;
      EXPECT_TRUE(trace.ends_with("</TraceRecords>\r\n")) << trace;
    }
    // The search moves forward past each text it finds, so a text that occurs twice in the list
    // needs two places in the file. A missing text leaves the position alone, and the later ones
    // are still looked for.
    size_t from = 0;
    for (const std::string& expected : m_traced) {  // in call order
      const size_t at = trace.find(expected, from);
      EXPECT_NE(at, std::string::npos) << "not traced: " << expected << "\n" << trace;
      if (at != std::string::npos) from = at + expected.size();
    }
    // Runs after failed checks too, since the EXPECT macros do not leave the function. The failure
    // messages carry the trace text for that reason.
    std::filesystem::remove_all(m_dir);
  }
  bool Traced() const { return std::get<1>(GetParam()); }
  // GoogleTest sets the parameter before it constructs the fixture, so the member initializers
  // below can call this.
  static const ortolm::e2e::TransportRow& Transport() { return *std::get<0>(GetParam()); }
  // Adds the trace settings behind the test's own options: "QueryInstrStatus=true" becomes
  // "QueryInstrStatus=true, DriverSetup=Trace=true, TraceName=" and the file's path. DriverSetup
  // has to stay last, as the text after it belongs to the driver's own setup.
  HRESULT Initialize(const std::string& options, bool idQuery = true, bool reset = true) {
    std::string all = options;
    if (Traced())
      all += (all.empty() ? "" : ", ") + std::string("DriverSetup=Trace=true, TraceName=") + m_dir + "/e2e.xml";
    return m_driver.Initialize(all, idQuery, reset, m_resource);
  }
  // With tracing on, the trace file must hold this text (a record or a
  // parameter of one), after the texts expected before it.
  void ExpectTraced(const std::string& text) { m_traced.push_back(text); }
  // Stops before the end of the tag, so the text matches whatever attributes follow the interface
  // name.
  static std::string Method(const std::string& iface, const std::string& member) {
    return "<Method Name=\"" + member + "\" Interface=\"" + iface + "\"";
  }
  // Gives the complete element, so name, direction, value and type must all match. The value is
  // compared as text and has to be written the way the trace prints it: 12.5, or 1000000 for 1e6.
  static std::string Parameter(const std::string& name, const std::string& direction, const std::string& value,
                               const std::string& type) {
    return "<Parameter Name=\"" + name + "\" Direction=\"" + direction + "\" Value=\"" + value + "\" DataType=\"" +
           type + "\"/>";
  }

  // Stays empty in a plain run.
  std::string m_dir;
  // Must be filled in the order of the calls, because TearDown searches in that order.
  std::vector<std::string> m_traced;

  // No store is handed out, so a configuration store on the machine cannot change what Initialize
  // does.
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  // The order of these members matters: the portmapper, the resource string and the raw client are
  // all made from the running emulator, and the driver, declared last, is destroyed first.
  EmulatorProcess m_emulator{Transport().emulatorArgs};
  ortolm::e2e::ScopedVxi11Portmapper m_portmapper{m_emulator};
  std::string m_resource = Transport().resource(m_emulator);
  // Connects to the emulator's host and port whichever transport the driver uses, so it is a
  // second path to the same instrument.
  RawScpiClient m_raw{m_emulator.Host(), m_emulator.Port()};
  Driver m_driver;
};

// Sets a double property, reads it back, and checks what the instrument holds
// (the driver's read answered, so its write has been handled).
void ExpectRoundTrip(IIviDCPwrOutput* output, HRESULT (IIviDCPwrOutput::*put)(double),
                     HRESULT (IIviDCPwrOutput::*get)(double*), double value, RawScpiClient& raw, const char* query) {
  EXPECT_EQ((output->*put)(value), S_OK) << query << ": " << TakeError().description;
  // The values passed in are positive, so -1 shows a getter that reported success without writing.
  double back = -1;
  EXPECT_EQ((output->*get)(&back), S_OK) << query;
  EXPECT_DOUBLE_EQ(back, value) << query;
  EXPECT_DOUBLE_EQ(Number(raw.Query(query)), value) << query;
}

}  // namespace

// Covers Initialize with its identity query and reset, the identity members, and the closed state
// after Close.
TEST_P(EndToEnd, InitializeIdentifiesTheInstrumentAndResetsIt) {
  // Gives the reset something to undo. The "*OPC?" reply shows that the 9 V is in place before the
  // driver connects; otherwise the command could arrive after the reset on the other connection.
  ASSERT_TRUE(m_raw.Query(":VOLT 9;*OPC?").has_value());
  ASSERT_EQ(Initialize(""), S_OK) << TakeError().description;
  EXPECT_DOUBLE_EQ(Number(m_raw.Query(":VOLT?")), 0.0);  // the reset reached the instrument
  // Initialize opened the trace file on its way: the Reset it made is the first record.
  ExpectTraced(Method("IIviDriverUtility", "Reset"));
  // May stand ahead of the call it describes, since the file is searched at the end. What counts
  // is the order among the expected texts.
  ExpectTraced(Method("IIviDriverIdentity", "get_InstrumentManufacturer"));
  ExpectTraced(Parameter("val", "Out", "ORVANE", "String"));
  CComBSTR text;
  ASSERT_EQ(m_driver.identity->get_InstrumentManufacturer(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "ORVANE");
  ASSERT_EQ(m_driver.identity->get_InstrumentModel(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "TQV-A1");
  ASSERT_EQ(m_driver.identity->get_InstrumentFirmwareRevision(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "1.00");
  ASSERT_EQ(m_driver.operation->get_IoResourceDescriptor(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), m_resource);
  LONG count = 0;
  ASSERT_EQ(m_driver.outputs->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
  ExpectTraced(Parameter("val", "Out", "1", "Int32"));
  EXPECT_EQ(m_driver.driver->Close(), S_OK);
  ExpectTraced(Method("IIviDriver", "Close"));
  VARIANT_BOOL initialized = VARIANT_TRUE;
  // This member still answers on a closed driver, so it must return S_OK and not the error for a
  // closed session.
  EXPECT_EQ(m_driver.driver->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, VARIANT_FALSE);
}

// The identity query must turn down a model it does not know, and a failed Initialize must not
// leave the driver half open.
TEST_P(EndToEnd, IdQueryRefusesAModelOutsideTheFamilyAndLeavesTheDriverClosed) {
  EmulatorProcess other({"--model", "XZ-9"});
  ASSERT_TRUE(other.Running()) << other.Error();
  // Calls the driver directly, not through the fixture's Initialize, to reach the second emulator
  // by its own resource. No trace is asked for, so the test must not expect any trace text.
  EXPECT_EQ(m_driver.Initialize("", true, false, other.Resource()), MakeHr(0x8004705Eu));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Instrument ID query failed.\r\nUnrecognized model: XZ-9.");
  VARIANT_BOOL initialized = VARIANT_TRUE;
  EXPECT_EQ(m_driver.driver->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, VARIANT_FALSE);
}

// Checks each setting on three sides: the driver's return code, its read-back and the instrument's
// own answer.
TEST_P(EndToEnd, EveryOutputPropertyTheInstrumentHasRoundTrips) {
  ASSERT_EQ(Initialize(""), S_OK) << TakeError().description;
  IIviDCPwrOutput* out = m_driver.output;
  // The five values differ from one another, so a member that sent another member's command would
  // be noticed. None has more than five significant digits, so formatting does not round them.
  ExpectRoundTrip(out, &IIviDCPwrOutput::put_VoltageLevel, &IIviDCPwrOutput::get_VoltageLevel, 12.5, m_raw, ":VOLT?");
  ExpectTraced(Method("IIviDCPwrOutput", "put_VoltageLevel"));
  ExpectTraced(Parameter("val", "In", "12.5", "Double"));
  ExpectTraced(Method("IIviDCPwrOutput", "get_VoltageLevel"));
  ExpectTraced(Parameter("val", "Out", "12.5", "Double"));
  ExpectRoundTrip(out, &IIviDCPwrOutput::put_CurrentLimit, &IIviDCPwrOutput::get_CurrentLimit, 1.25, m_raw, ":CURR?");
  ExpectRoundTrip(out, &IIviDCPwrOutput::put_OVPLimit, &IIviDCPwrOutput::get_OVPLimit, 20.5, m_raw, ":VOLT:PROT?");
  ExpectRoundTrip(out, &IIviDCPwrOutput::put_TriggeredVoltageLevel, &IIviDCPwrOutput::get_TriggeredVoltageLevel, 7.5,
                  m_raw, ":VOLT:TRIG?");
  ExpectRoundTrip(out, &IIviDCPwrOutput::put_TriggeredCurrentLimit, &IIviDCPwrOutput::get_TriggeredCurrentLimit, 0.75,
                  m_raw, ":CURR:TRIG?");
  // Five significant digits reach the instrument ("%0.5lg").
  EXPECT_EQ(out->put_VoltageLevel(12.3456789), S_OK);
  double held = 0;
  EXPECT_EQ(out->get_VoltageLevel(&held), S_OK);
  EXPECT_DOUBLE_EQ(held, 12.346);
  for (const auto& [source, keyword] :
       {std::pair{IviDCPwrTriggerSourceSwTrigFunc, "BUS"}, std::pair{IviDCPwrTriggerSourceImmediate, "IMM"}}) {
    EXPECT_EQ(out->put_TriggerSource(source), S_OK);
    // Starts on a source that is neither of the two under test.
    IviDCPwrTriggerSourceEnum back = IviDCPwrTriggerSourceTTL0;
    EXPECT_EQ(out->get_TriggerSource(&back), S_OK);
    EXPECT_EQ(back, source);
    const std::optional<std::string> held = m_raw.Query("TRIG:TRAN:SOUR?");
    ASSERT_TRUE(held.has_value());
    // Three characters are enough to tell the sources apart, and the check accepts a short or a
    // long keyword such as IMM or IMMEDIATE.
    EXPECT_EQ(held->substr(0, 3), keyword);
  }
  ExpectTraced(Method("IIviDCPwrOutput", "put_TriggerSource"));
  // The trace shows an enum as its number: 2 is the software trigger source, the first one the
  // loop sets.
  ExpectTraced(Parameter("val", "In", "2", "Int32"));
  // The external source has the number 1. The driver refuses it, and the trace must still hold the
  // call with its argument and the failing HRESULT.
  EXPECT_EQ(out->put_TriggerSource(IviDCPwrTriggerSourceExternal), kError11);
  ExpectTraced(Parameter("val", "In", "1", "Int32"));
  ExpectTraced("<HRESULT Value=\"0x80047013\"");
  // The members this instrument's driver does not implement.
  EXPECT_EQ(out->put_Enabled(VARIANT_TRUE), E_NOTIMPL);
  EXPECT_EQ(out->put_OVPEnabled(VARIANT_TRUE), E_NOTIMPL);
  EXPECT_EQ(out->put_CurrentLimitBehavior(IviDCPwrCurrentLimitRegulate), E_NOTIMPL);
  // An empty error queue shows that neither the refused source nor the unimplemented members sent
  // the instrument something it rejects.
  EXPECT_EQ(m_raw.Query(":SYST:ERR?"), "0,\"No error\"");
  m_driver.ExpectBalanced();
}

// Readings must follow the output's real state, and the limits must be the instrument's own.
TEST_P(EndToEnd, MeasureAndTheMaximaComeFromTheInstrument) {
  ASSERT_EQ(Initialize(""), S_OK) << TakeError().description;
  IIviDCPwrOutput* out = m_driver.output;
  double value = -1;
  EXPECT_EQ(out->Measure(IviDCPwrMeasurementVoltage, &value), S_OK);
  EXPECT_EQ(value, 0.0);  // output off
  // The output switch is not a class member: the raw client turns it on.
  ASSERT_EQ(out->put_VoltageLevel(5.0), S_OK);
  // The limit of 1 A lies above the 0.5 A the load draws at 5 V, so the output holds its full
  // voltage.
  ASSERT_EQ(out->put_CurrentLimit(1.0), S_OK);
  // Waiting for the "*OPC?" reply makes sure that the output is on before Measure goes out on the
  // driver's connection.
  ASSERT_TRUE(m_raw.Query(":OUTP ON;*OPC?").has_value());
  EXPECT_EQ(out->Measure(IviDCPwrMeasurementVoltage, &value), S_OK);
  EXPECT_DOUBLE_EQ(value, 5.0);
  EXPECT_EQ(out->Measure(IviDCPwrMeasurementCurrent, &value), S_OK);
  EXPECT_DOUBLE_EQ(value, 0.5);  // 5 V on the default 10 ohm load
  ExpectTraced(Method("IIviDCPwrOutput", "Measure"));
  // These texts need not come from one record. The first Measure in the file is a voltage reading;
  // type 0, the current, and the result 0.5 belong to the third.
  ExpectTraced(Parameter("MeasurementType", "In", "0", "Int32"));
  ExpectTraced(Parameter("val", "Out", "0.5", "Double"));
  EXPECT_EQ(out->QueryCurrentLimitMax(5.0, &value), S_OK);
  ExpectTraced(Method("IIviDCPwrOutput", "QueryCurrentLimitMax"));
  ExpectTraced(Parameter("VoltageLevel", "In", "5", "Double"));
  // The expected maximum is the instrument's plain MAX answer, not a figure worked out from the 5
  // V passed in.
  EXPECT_DOUBLE_EQ(value, Number(m_raw.Query(":CURR? MAX")));
  EXPECT_EQ(out->QueryVoltageLevelMax(1.0, &value), S_OK);
  EXPECT_DOUBLE_EQ(value, Number(m_raw.Query(":VOLT? MAX")));
}

// Runs the trigger twice, once after an abort and once armed, to show that the triggered level is
// applied in the second case alone.
TEST_P(EndToEnd, ASoftwareTriggerAppliesTheTriggeredLevels) {
  ASSERT_EQ(Initialize(""), S_OK) << TakeError().description;
  IIviDCPwrOutput* out = m_driver.output;
  // The live level of 2 V and the triggered level of 7 V differ, so the read-back tells whether
  // the trigger was applied.
  ASSERT_EQ(out->put_VoltageLevel(2.0), S_OK);
  ASSERT_EQ(out->put_TriggeredVoltageLevel(7.0), S_OK);
  ASSERT_EQ(out->put_TriggerSource(IviDCPwrTriggerSourceSwTrigFunc), S_OK);
  EXPECT_EQ(m_driver.trigger->Initiate(), S_OK);
  EXPECT_EQ(m_driver.trigger->Abort(), S_OK);
  double level = 0;
  // Succeeds though nothing is armed: the session polls no status, so what the instrument makes of
  // the trigger does not reach the return code.
  EXPECT_EQ(m_driver.trigger->SendSoftwareTrigger(), S_OK);
  // Goes over the same connection as the trigger, so the answer comes after the trigger was
  // handled.
  EXPECT_EQ(out->get_VoltageLevel(&level), S_OK);
  EXPECT_EQ(level, 2.0);  // aborted: the trigger found nothing initiated
  // The abort ended the first initiation, so the trigger system has to be armed again.
  EXPECT_EQ(m_driver.trigger->Initiate(), S_OK);
  EXPECT_EQ(m_driver.trigger->SendSoftwareTrigger(), S_OK);
  EXPECT_EQ(out->get_VoltageLevel(&level), S_OK);
  EXPECT_EQ(level, 7.0);
  // Lists the calls in the order made. The second Initiate has to be found after the first
  // SendSoftwareTrigger, so a trace that dropped the repeated calls would fail.
  for (const char* member : {"Initiate", "Abort", "SendSoftwareTrigger", "Initiate", "SendSoftwareTrigger"})
    ExpectTraced(Method("IIviDCPwrTrigger", member));
}

TEST_P(EndToEnd, ErrorQueryReadsTheErrorOfARejectedCommand) {
  ASSERT_EQ(Initialize(""), S_OK) << TakeError().description;
  EXPECT_EQ(m_driver.output->put_VoltageLevel(1e6), S_OK);  // no status poll: accepted by the driver
  LONG code = 0;
  // Starts with a text of its own, so the check shows that ErrorQuery really replaced it.
  CComBSTR message("replaced");
  EXPECT_EQ(m_driver.utility->ErrorQuery(&code, &message.m_str), S_OK);
  EXPECT_EQ(code, -222);
  EXPECT_EQ(message.ToNarrow(), "Data out of range");
  ExpectTraced(Method("IIviDriverUtility", "ErrorQuery"));
  ExpectTraced(Parameter("ErrorCode", "Out", "-222", "Int32"));
  ExpectTraced(Parameter("ErrorMessage", "Out", "Data out of range", "String"));
  // Reading an error takes it out of the queue. The second query finds the queue empty and reports
  // that as code 0, not as a failure.
  EXPECT_EQ(m_driver.utility->ErrorQuery(&code, &message.m_str), S_OK);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(message.ToNarrow(), "No error");
}

// With the poll on, the same rejected level that passes unnoticed without it fails in the very
// call that sent it.
TEST_P(EndToEnd, QueryInstrumentStatusReportsTheRejectedCommandAsError3) {
  ASSERT_EQ(Initialize("QueryInstrStatus=true"), S_OK) << TakeError().description;
  EXPECT_EQ(m_driver.output->put_VoltageLevel(1e6), kError3);
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: Instrument error detected.  Use ErrorQuery() to determine error(s).");
  // The error names the interface of the failing member, so a client can tell where it came from.
  EXPECT_EQ(e.iid, IID_IIviDCPwrOutput);
  // The trace writes 1e6 out in full, without an exponent.
  ExpectTraced(Parameter("val", "In", "1000000", "Double"));
  ExpectTraced(
      "<HRESULT Value=\"0x80047001\" Message=\"OrvaneTolm: Instrument error detected.  Use ErrorQuery() to "
      "determine error(s).");
  // ErrorQuery polls nothing itself, finds the error, and leaves the poll on.
  LONG code = 0;
  CComBSTR message;
  EXPECT_EQ(m_driver.utility->ErrorQuery(&code, &message.m_str), S_OK);
  EXPECT_EQ(code, -222);
  VARIANT_BOOL on = VARIANT_FALSE;
  EXPECT_EQ(m_driver.operation->get_QueryInstrumentStatus(&on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  // The error was read above, so the next poll must find nothing and let a valid level through.
  EXPECT_EQ(m_driver.output->put_VoltageLevel(3.0), S_OK);
}

// A self-test that fails is still a call that worked: the outcome is in the result and the
// message, not in the HRESULT.
TEST_P(EndToEnd, SelfTestAndTheUtilityOperations) {
  ASSERT_EQ(Initialize(""), S_OK) << TakeError().description;
  LONG result = -1;
  CComBSTR message;
  EXPECT_EQ(m_driver.utility->SelfTest(&result, &message.m_str), S_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message.ToNarrow(), "Selftest passed");
  ExpectTraced(Method("IIviDriverUtility", "SelfTest"));
  ExpectTraced(Parameter("TestResult", "Out", "0", "Int32"));
  ExpectTraced(Parameter("TestMessage", "Out", "Selftest passed", "String"));
  // Makes the emulator report 3 for its self-test. The driver must hand that number on as it is
  // and choose the message by whether it is zero.
  ASSERT_TRUE(m_raw.Query("EMUL:SELF 3;*OPC?").has_value());
  EXPECT_EQ(m_driver.utility->SelfTest(&result, &message.m_str), S_OK);
  EXPECT_EQ(result, 3);
  EXPECT_EQ(message.ToNarrow(), "Selftest failed");
  // Gives Reset a level to change; 0 V afterwards could otherwise be the value from Initialize.
  ASSERT_EQ(m_driver.output->put_VoltageLevel(4.0), S_OK);
  EXPECT_EQ(m_driver.utility->Reset(), S_OK);
  EXPECT_DOUBLE_EQ(Number(m_raw.Query(":VOLT?")), 0.0);
  EXPECT_EQ(m_driver.utility->ResetWithDefaults(), S_OK);
  EXPECT_EQ(m_driver.utility->Disable(), S_OK);
  EXPECT_EQ(m_driver.output->ResetOutputProtection(), S_OK);
  EXPECT_EQ(m_driver.utility->LockObject(), kError9);
  EXPECT_EQ(m_driver.driver->Close(), S_OK);
  ExpectTraced(Method("IIviDriver", "Close"));
  ExpectTraced("</TraceRecords>");  // Close is the last record
  // A second Close is refused, not ignored. By then the trace has ended, and TearDown requires the
  // closing tag to be the last text in the file, so this call must not add a record.
  EXPECT_EQ(m_driver.driver->Close(), kError12);
}

// Covers bad numbers in both directions: a reply that is not a number, and a value the driver must
// not send.
TEST_P(EndToEnd, AnUnreadableReplyIsError23AndANotFiniteLevelIsNeverSent) {
  ASSERT_EQ(Initialize(""), S_OK) << TakeError().description;
  IIviDCPwrOutput* out = m_driver.output;
  ASSERT_EQ(out->put_VoltageLevel(3.5), S_OK);
  // The next query on the driver's own connection is answered with garbage.
  ASSERT_EQ(static_cast<CNode*>(m_driver.object.p)->WriteString("EMUL:GARB", kKeepTimeout), S_OK);
  double level = -1;
  EXPECT_EQ(out->get_VoltageLevel(&level), kError23);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Unexpected response from the instrument.");
  // The failed read does write its output: the -1 from before has become 0.
  EXPECT_EQ(level, 0.0);
  ExpectTraced("<HRESULT Value=\"0x80047059\"");
  // NaN and infinity are refused before anything is sent: the instrument
  // keeps its level and queues no error.
  for (double bad : {std::nan(""), HUGE_VAL}) {
    // HUGE_VAL is positive infinity. Both values get the same error from the driver itself.
    EXPECT_EQ(out->put_VoltageLevel(bad), kError8);
    // Compares just the start of the message, because the text after the quote depends on the
    // value.
    EXPECT_EQ(TakeError().description.rfind("OrvaneTolm: Invalid value '", 0), 0u);
  }
  EXPECT_DOUBLE_EQ(Number(m_raw.Query(":VOLT?")), 3.5);
  EXPECT_EQ(m_raw.Query(":SYST:ERR?"), "0,\"No error\"");
  // The garbage reply must have been used up, or this query would read it in place of its own
  // answer.
  EXPECT_EQ(out->get_VoltageLevel(&level), S_OK);
  EXPECT_EQ(level, 3.5);
  m_driver.ExpectBalanced();
}

// The output catalog is read during Initialize, so each new catalog is set on the emulator before
// the driver opens.
TEST_P(EndToEnd, DiscoverySkipsNumbersThatDoNotFitAndRefusesAnEmptyCatalog) {
  ASSERT_TRUE(m_raw.Query("EMUL:CAT '0,99999999999,1';*OPC?").has_value());
  ASSERT_EQ(Initialize(""), S_OK) << TakeError().description;
  LONG count = 0;
  EXPECT_EQ(m_driver.outputs->get_Count(&count), S_OK);
  // 99999999999 is beyond the largest 32-bit LONG, 2147483647. It is skipped, and the outputs 0
  // and 1 on either side of it remain.
  EXPECT_EQ(count, 2);
  EXPECT_EQ(m_driver.driver->Close(), S_OK);
  ASSERT_TRUE(m_raw.Query("EMUL:CAT ' ';*OPC?").has_value());
  // Reopens the same driver object after Close. The catalog of a single blank is reported as '',
  // so the blank does not count as content.
  EXPECT_EQ(Initialize(""), kError23);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Unexpected response from the instrument.\r\nUnexpected output catalog ''.");
  VARIANT_BOOL initialized = VARIANT_TRUE;
  EXPECT_EQ(m_driver.driver->get_Initialized(&initialized), S_OK);
  // The failure comes late, after the connection was made, and must still leave the driver
  // uninitialized.
  EXPECT_EQ(initialized, VARIANT_FALSE);
  ASSERT_TRUE(m_raw.Query("EMUL:CAT '';*OPC?").has_value());
}

// The empty field behind a final comma must be neither an output nor an error.
TEST_P(EndToEnd, DiscoveryTakesACatalogThatEndsInASeparator) {
  struct Case {
    const char* catalog;
    // The names expected after discovery. A channel's name carries its catalog number plus one, so
    // number 1 is OutputChannel2.
    std::vector<std::string> channels;
  };
  // In "0,-1,0,2," the first 0 gives OutputChannel1, -1 is dropped as negative, the second 0 as a
  // duplicate, 2 gives OutputChannel3 and the empty end gives nothing.
  const Case cases[] = {
      {"1,", {"OutputChannel2"}},
      {"0,-1,0,2,", {"OutputChannel1", "OutputChannel3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalog);
    ASSERT_TRUE(m_raw.Query(std::string("EMUL:CAT '") + c.catalog + "';*OPC?").has_value());
    ASSERT_EQ(Initialize(""), S_OK) << TakeError().description;
    LONG count = 0;
    EXPECT_EQ(m_driver.outputs->get_Count(&count), S_OK);
    std::vector<std::string> names;
    // The index of get_Name starts at 1 and includes count.
    for (LONG k = 1; k <= count; ++k) {
      CComBSTR name;
      EXPECT_EQ(m_driver.outputs->get_Name(k, &name.m_str), S_OK);
      names.push_back(name.ToNarrow());
    }
    EXPECT_EQ(names, c.channels);
    // Has to close before the next round, which needs a new Initialize to read its catalog.
    EXPECT_EQ(m_driver.driver->Close(), S_OK);
  }
  ASSERT_TRUE(m_raw.Query("EMUL:CAT '';*OPC?").has_value());
}

// Three transports, each plain and traced, make six runs of every test above.
INSTANTIATE_TEST_SUITE_P(
    Members, EndToEnd,
    ::testing::Combine(::testing::Values(&ortolm::e2e::kTransports[0], &ortolm::e2e::kTransports[1],
                                         &ortolm::e2e::kTransports[2]),
                       ::testing::Values(false, true)),
    [](const ::testing::TestParamInfo<EndToEnd::ParamType>& info) {
      // The name must be unique within the suite, so it joins the transport's name and the trace
      // setting. It also ends up in the trace directory's name.
      return std::string(std::get<0>(info.param)->name) + (std::get<1>(info.param) ? "Traced" : "Plain");
    });
