// Initialize and Close against a scripted instrument and in simulation.
#include <memory>

#include "trace/DriverTrace.h"
#include "platform/ivi/MemoryConfigStore.h"
#include "tests/core/DriverTestSupport.h"
#include "tests/support/TestFolder.h"

using namespace coretest;
using Commands = std::vector<std::string>;

namespace {

constexpr const char* kNotConnectedText = "OrvaneTolm: A connection to the instrument has not been established.";

// Needs an initialized driver, because get_InstrumentModel answers error 12 before Initialize and
// after Close.
std::string Model(IUnknown* driver) {
  CComBSTR model;
  EXPECT_EQ(As<IIviDriverIdentity>(driver)->get_InstrumentModel(&model), S_OK);
  return model.ToNarrow();
}

// The start value -1 is no possible channel count, so a result that was not written cannot be
// taken for an empty collection.
LONG Count(IUnknown* driver) {
  LONG count = -1;
  EXPECT_EQ(As<IIviDCPwrOutputs>(driver)->get_Count(&count), S_OK);
  return count;
}

// May be asked in any state: get_Initialized returns S_OK before Initialize, after a failed one
// and after Close, with the answer in the flag. VARIANT_TRUE alone counts as initialized.
bool Initialized(IUnknown* driver) {
  VARIANT_BOOL flag = 7;
  EXPECT_EQ(As<IIviDriver>(driver)->get_Initialized(&flag), S_OK);
  return flag == VARIANT_TRUE;
}

// No configuration store: only the option string counts.
class NoStore : public ::testing::Test {
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
};

}  // namespace

// --- the command order of Initialize and Close ---------------------------------------

struct CommandOrderCase {
  const char* options;
  bool reset;
  // The whole list in order, so a message too many fails the case as surely as one missing.
  Commands expected;
};

// Takes the parameter through WithParamInterface because NoStore is already a ::testing::Test;
// TestWithParam would bring in a second Test base.
class InitializeCommands : public NoStore, public ::testing::WithParamInterface<CommandOrderCase> {};

TEST_P(InitializeCommands, SendsTheStepsInOrderAndCloseSendsNothing) {
  const CommandOrderCase& c = GetParam();
  ScriptedInstrument instrument;
  instrument.Typical("0");
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  // The streamed TakeError() is evaluated only when the assertion fails, so a passing run does not
  // consume the error information.
  ASSERT_EQ(Initialize(unk, kResource, true, c.reset, c.options), S_OK) << TakeError().description;
  EXPECT_EQ(instrument.Commands(), c.expected);
  EXPECT_EQ(instrument.Scope().Opened(), Commands{kResource});
  EXPECT_TRUE(Initialized(unk));

  ASSERT_EQ(As<IIviDriver>(unk)->Close(), S_OK);
  // The same list as before Close: closing ends the session without a last message, so no reset or
  // status poll is sent on the way out.
  EXPECT_EQ(instrument.Commands(), c.expected);
  EXPECT_TRUE(instrument.Fake().Closed());
  EXPECT_FALSE(Initialized(unk));
}

// The reset comes last, after the channels are discovered by "INST:CAT?". With QueryInstrStatus
// on, "*CLS" and a first "*ESR?" open the session, and a further "*ESR?" follows "*IDN?" and the
// reset but not "INST:CAT?". "*RST;*OPC?" is one message whose reply arrives when the reset is
// complete, so Initialize does not return while it is still running. The option takes "1" and
// "true" alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitializeCommands,
    ::testing::Values(
        CommandOrderCase{"", false, {"*IDN?", "INST:CAT?"}},
        CommandOrderCase{"QueryInstrStatus=true", false, {"*CLS", "*ESR?", "*IDN?", "*ESR?", "INST:CAT?"}},
        CommandOrderCase{"", true, {"*IDN?", "INST:CAT?", "*RST;*OPC?"}},
        CommandOrderCase{"QueryInstrStatus=1",
                         true,
                         {"*CLS", "*ESR?", "*IDN?", "*ESR?", "INST:CAT?", "*RST;*OPC?", "*ESR?"}}));

// --- identity after Initialize ------------------------------------------------------------

TEST_F(NoStore, IdentityComesFromTheIdnReply) {
  ScriptedInstrument instrument;
  // Blanks around the commas and a fifth field at once. IdQuery is on, so the model check has to
  // see the trimmed "TQV-D1"; with its leading blank it would not match a known model.
  instrument.Typical().Answer("*IDN?", " ORVANE , TQV-D1 ,SN-7 , 3.1 ,extra");
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  ASSERT_EQ(Initialize(unk, kResource, true, false, ""), S_OK);
  auto identity = As<IIviDriverIdentity>(unk);
  CComBSTR text;
  ASSERT_EQ(identity->get_InstrumentManufacturer(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "ORVANE");
  ASSERT_EQ(identity->get_InstrumentModel(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "TQV-D1");
  ASSERT_EQ(identity->get_InstrumentFirmwareRevision(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "3.1");
  // Read from the driver object itself; the three values above come through the identity
  // interface.
  EXPECT_EQ(driver->GetSerialNumber(), "SN-7");
}

TEST_F(NoStore, AnEmptyIdnFieldStaysEmpty) {
  ScriptedInstrument instrument;
  instrument.Typical().Answer("*IDN?", "MAKER,,SER,1.0");
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  // IdQuery is off, so the empty model is not held against the list of known models.
  ASSERT_EQ(Initialize(unk, kResource, false, false, ""), S_OK);
  // If the empty field were skipped, "SER" would become the model and "1.0" the serial number.
  EXPECT_EQ(Model(unk), "");
  EXPECT_EQ(driver->GetSerialNumber(), "SER");
  EXPECT_EQ(driver->Instrument().FirmwareRevision, "1.0");
}

// --- refusals before anything happens ---------------------------------------------------------

TEST_F(NoStore, NullResourceNameIsError8AndNothingOpens) {
  ScriptedInstrument instrument;
  auto driver = NewDriver();
  CComBSTR options("");
  // Calls the interface itself, because the argument under test is a null BSTR.
  EXPECT_EQ(As<IIviDriver>(driver->GetControllingUnknown())->Initialize(nullptr, VARIANT_FALSE, VARIANT_FALSE, options),
            MakeHr(0x80047010u));
  const TakenError e = TakeError();
  // The description shows the null pointer as '0'.
  EXPECT_EQ(e.description, "OrvaneTolm: Invalid value '0' for method 'Initialize', parameter 'ResourceName'.");
  EXPECT_EQ(e.iid, IID_IIviDriver);
  EXPECT_EQ(e.source, "OrvaneTolm.OrvaneTolm.1");
  EXPECT_TRUE(instrument.Scope().Opened().empty());
}

TEST_F(NoStore, SecondInitializeIsError30AndTheFirstSessionKeepsWorking) {
  ScriptedInstrument instrument;
  instrument.Typical("0,1");
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  ASSERT_EQ(Initialize(unk, kResource, false, false, ""), S_OK);
  // This refusal must not run the cleanup that other failing Initializes do, because the session
  // it would close belongs to the first call. The checks below show that it stays open, that its
  // two channels are still there and that no second session was opened.
  EXPECT_EQ(Initialize(unk, kResource, false, false, ""), MakeHr(0x80047061u));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: The driver is already initialized.");
  EXPECT_TRUE(Initialized(unk));
  EXPECT_EQ(Count(unk), 2);
  EXPECT_FALSE(instrument.Fake().Closed());
  EXPECT_EQ(instrument.Scope().Opened().size(), 1u);
}

TEST_F(NoStore, InterchangeCheckIsRefusedWithError19BeforeAnySession) {
  ScriptedInstrument instrument;
  auto driver = NewDriver();
  EXPECT_EQ(Initialize(driver->GetControllingUnknown(), kResource, false, false, "InterchangeCheck=true"),
            MakeHr(0x8004704Cu));
  // The option was given as "true" and is quoted as 'True': the text shows the value as parsed,
  // not as typed.
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: The 'True' value in the option string is unknown.\r\n"
            "Interchange checking is not supported by the driver.");
  // The option string is judged before the resource is touched, so there is no session to undo.
  EXPECT_TRUE(instrument.Scope().Opened().empty());
}

// --- a failing Initialize undoes what it did ---------------------------------------------------

// Records what the driver asks of its trace object; "opens" a file when Trace is on.
struct TraceLog {
  // The Trace option as last set. Start looks at it, so the order is: setup first, then Start.
  bool traceOn = false;
  bool open = false;
  // Counts closes of an open file alone. A value of 1 therefore proves that the file had been
  // opened, which open == false cannot show.
  int closes = 0;
  bool destroyed = false;
};

// The driver owns this object through a unique_ptr and may destroy it at any time, so the findings
// are kept in a shared TraceLog that the test holds as well.
class CRecordingTrace final : public IDriverTrace {
 public:
  explicit CRecordingTrace(std::shared_ptr<TraceLog> log) : m_log(std::move(log)) {}
  ~CRecordingTrace() override { m_log->destroyed = true; }
  // An absent Trace setting leaves the option as it was, whereas SetOptions below overwrites it.
  void ApplySetup(const TraceSetup& setup) override {
    if (setup.Trace) m_log->traceOn = *setup.Trace;
  }
  TraceOptions GetOptions() const override {
    TraceOptions options;
    options.Trace = m_log->traceOn;
    return options;
  }
  void SetOptions(const TraceOptions& options) override { m_log->traceOn = options.Trace; }
  // Succeeds with tracing off too and then opens nothing, so S_OK does not mean that a file is
  // open.
  HRESULT Start(std::string_view) override {
    if (m_log->traceOn) m_log->open = true;
    return S_OK;
  }
  bool IsFileOpen() const override { return m_log->open; }
  // Leaves the log untouched: a mere request is not counted as a close, so the tests see what
  // CloseFile did.
  void RequestClose() override {}
  // A repeated call finds open already false and adds nothing to the count.
  void CloseFile() override {
    if (m_log->open) ++m_log->closes;
    m_log->open = false;
  }

 private:
  std::shared_ptr<TraceLog> m_log;
};

// Puts the recording trace in place for one test. The tests create it before NewDriver, so the
// driver is destroyed first and the previous factory returns after that.
class RecordingTrace {
 public:
  // The factory copies the shared_ptr and not this object's address, so the trace objects it makes
  // do not depend on the lifetime of RecordingTrace.
  RecordingTrace()
      : log(std::make_shared<TraceLog>()),
        m_previous(SetDriverTraceFactory([l = log] { return std::make_unique<CRecordingTrace>(l); })) {}
  ~RecordingTrace() { SetDriverTraceFactory(std::move(m_previous)); }
  // Must stay declared before m_previous: members are initialized in declaration order, and the
  // lambda passed while m_previous is initialized copies log.
  std::shared_ptr<TraceLog> log;

 private:
  DriverTraceFactory m_previous;
};

TEST_F(NoStore, UnknownModelWithIdQueryIsError27AndUndoesSessionChannelsAndTrace) {
  ScriptedInstrument instrument;
  instrument.Typical("0").Answer("*IDN?", "ORVANE,XYZ-9,1,1.0");
  RecordingTrace trace;
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  // Trace=true gives the failure a trace file to undo besides the session and the channels.
  EXPECT_EQ(Initialize(unk, kResource, true, false, "DriverSetup=Trace=true"), MakeHr(0x8004705Eu));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Instrument ID query failed.\r\nUnrecognized model: XYZ-9.");
  EXPECT_TRUE(instrument.Fake().Closed());
  EXPECT_FALSE(Initialized(unk));
  // A null result means that the output channel collection itself is gone, not that it is empty.
  EXPECT_EQ(driver->FindChildren(GetOutputChannelClassName()), nullptr);
  EXPECT_FALSE(trace.log->open);
  // Together with open == false this says that the file was opened and then closed exactly once.
  EXPECT_EQ(trace.log->closes, 1);
}

TEST_F(NoStore, WithoutIdQueryAnyModelIsAccepted) {
  ScriptedInstrument instrument;
  instrument.Typical().Answer("*IDN?", "ORVANE,XYZ-9,1,1.0");
  auto driver = NewDriver();
  // The same reply that fails above with IdQuery on; here the unknown name is accepted and
  // reported as the model.
  EXPECT_EQ(Initialize(driver->GetControllingUnknown(), kResource, false, false, ""), S_OK);
  EXPECT_EQ(Model(driver->GetControllingUnknown()), "XYZ-9");
}

TEST_F(NoStore, AFailedResetIsError28AndUndoesSessionAndChannels) {
  ScriptedInstrument instrument;
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  // The reset's reply never comes: its read fails at once.
  instrument.Fake().SetResponder([&](const std::string& m) -> std::optional<std::string> {
    // The responder sees each message with its "\n" and has to end its replies the same way.
    if (m == "*IDN?\n") return std::string("ORVANE,TQV-A1,1,1.0\n");
    if (m == "INST:CAT?\n") return std::string("0,1\n");
    // Armed while the reset message is being handled, so the failure hits the read of its reply.
    // Armed before Initialize it would hit the "*IDN?" read, and the reset would not be reached.
    if (m == "*RST;*OPC?\n") instrument.Fake().FailNextRead(ortolm::visa::VI_ERROR_IO, "injected failure");
    return std::string();
  });
  EXPECT_EQ(Initialize(unk, kResource, false, true, ""), MakeHr(0x8004705Fu));
  const TakenError e = TakeError();
  // The transport's "injected failure" does not appear; the description is the driver's own text
  // for a failed reset.
  EXPECT_EQ(e.description, "OrvaneTolm: Instrument reset failed.");
  EXPECT_EQ(e.iid, IID_IIviDriver);  // raised after the Reset member returned
  EXPECT_TRUE(instrument.Fake().Closed());
  EXPECT_FALSE(Initialized(unk));
  // Discovery runs before the reset, so the channels existed when it failed and had to be removed
  // again.
  EXPECT_EQ(driver->FindChildren(GetOutputChannelClassName()), nullptr);
}

TEST_F(NoStore, AFailedOpenLeavesTheDriverUninitializedAndClosesTheTraceItOpened) {
  ScriptedInstrument instrument;
  RecordingTrace trace;
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  // The resource class is not a valid one, so opening the session fails. The exact status is not
  // the point here; what counts is that the driver cleans up.
  EXPECT_TRUE(FAILED(Initialize(unk, "TCPIP0::1.2.3.4::5025::NOTACLASS", false, false, "DriverSetup=Trace=1")));
  EXPECT_FALSE(Initialized(unk));
  EXPECT_FALSE(trace.log->open);
  // The trace is started before the session is opened, which is why a failed open still has a file
  // to close.
  EXPECT_EQ(trace.log->closes, 1);
}

// --- a failed Initialize leaves nothing for the next ----------------------------------------

// What a failed Initialize took from its own option string (DriverSetup:
// trace settings, a model) stays in the object until the next Initialize
// begins (the getters answer error 12 until one succeeds);
// that one starts as after Close, from its own option string: DriverSetup
// empty, the model and the trace options as they were before the failed one.
class AfterAFailedInitialize : public NoStore {
 protected:
  // get_DriverSetup of an initialized driver.
  std::string DriverSetup() {
    // Works on an initialized driver only. After a failure the tests read
    // Configuration().DriverSetup instead.
    CComBSTR text;
    EXPECT_EQ(As<IIviDriverOperation>(m_unk)->get_DriverSetup(&text), S_OK);
    return text.ToNarrow();
  }
  // Asks the trace object directly, which is possible in any state, also right after a failed
  // Initialize.
  TraceOptions Trace() { return m_driver->GetTraceFile()->GetOptions(); }
  // Simulated, with IdQuery (the model is checked).
  HRESULT Initialize(const std::string& options) { return coretest::Initialize(m_unk, "Dev", true, false, options); }

  // Each option string below names no DriverSetup of its own.
  void ExpectTheNextInitializeToStartAfresh(const std::string& model, bool traceOn) {
    // Two rounds: the first Initialize follows the failure directly, the second follows a
    // successful run and its Close. Both must show the same state. An ASSERT that fails here
    // leaves this helper alone, and the calling test goes on.
    for (const char* options : {"Simulate=true", "Simulate=true,Cache=false"}) {
      ASSERT_EQ(Initialize(options), S_OK) << options << ": " << TakeError().description;
      EXPECT_EQ(Model(m_unk), model) << options;
      EXPECT_EQ(DriverSetup(), "") << options;
      // Since the options name no trace setting, an open file can come only from what an earlier
      // successful Initialize left behind.
      EXPECT_EQ(m_driver->GetTraceFile()->IsFileOpen(), traceOn) << options;
      // Without this Close the next round would be refused with error 30.
      ASSERT_EQ(As<IIviDriver>(m_unk)->Close(), S_OK);
    }
  }

  // Declared before the driver so that it outlives it: the driver and its trace object are gone
  // before the folder object is destroyed.
  ortolm::test::TestFolder m_folder{"ortolm-failed-initialize"};
  CComPtr<OrvaneTolm> m_driver = NewDriver();
  // Initialized from m_driver, so it has to stay declared after it.
  IUnknown* m_unk = m_driver->GetControllingUnknown();
};

TEST_F(AfterAFailedInitialize, ATraceFileThatCannotBeOpenedIsNotAskedForAgain) {
  // DriverSetup takes the rest of the option string, commas included, so both trace settings
  // belong to it; the Configuration() check below shows the whole text.
  EXPECT_EQ(Initialize("Simulate=true,DriverSetup=Trace=true,TraceName=/nonexistent/dir/t"),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_NE(TakeError().description.find("Trace file '/nonexistent/dir/t.xml': No such file or directory."),
            std::string::npos);
  EXPECT_EQ(m_driver->Configuration().DriverSetup, "Trace=true,TraceName=/nonexistent/dir/t");
  EXPECT_TRUE(Trace().Trace);
  EXPECT_EQ(Trace().TraceName, "/nonexistent/dir/t");
  // If the trace name or the Trace option had survived, these runs would fail with the same path
  // error.
  ExpectTheNextInitializeToStartAfresh("TQV-A1", false);
  EXPECT_FALSE(Trace().Trace);
}

TEST_F(AfterAFailedInitialize, AnUnknownModelIsNotCheckedAgain) {
  // In simulation the model comes from DriverSetup, and IdQuery checks it just like one reported
  // by an instrument.
  EXPECT_EQ(Initialize("Simulate=true,DriverSetup=Model=NOPE-9"), MakeHr(0x8004705Eu));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Instrument ID query failed.\r\nUnrecognized model: NOPE-9.");
  EXPECT_EQ(m_driver->Configuration().DriverSetup, "Model=NOPE-9");
  EXPECT_EQ(m_driver->Configuration().Model, "NOPE-9");
  // The driver is back at its default model, which passes the check that NOPE-9 failed.
  ExpectTheNextInitializeToStartAfresh("TQV-A1", false);
}

// What a successful Initialize set carries past Close into the next one, as
// it did before; a failed Initialize after it changes nothing of that.
TEST_F(AfterAFailedInitialize, WhatASuccessfulOneSetCarriesAsBefore) {
  const std::string trace = m_folder.File("run");
  ASSERT_EQ(Initialize("Simulate=true,DriverSetup=Model=TQV-B1,Trace=true,TraceName=" + trace), S_OK)
      << TakeError().description;
  ASSERT_EQ(As<IIviDriver>(m_unk)->Close(), S_OK);
  // DriverSetup itself reads empty again, but the model and the trace options it set stay in
  // force, so the trace file is open in both runs.
  ExpectTheNextInitializeToStartAfresh("TQV-B1", true);

  // Trace is not named here: it is still on from the first run, so the new TraceName leads to an
  // attempt to open the file. The path error and not error 27 comes back, so the trace is started
  // before the model is checked.
  EXPECT_EQ(Initialize("Simulate=true,DriverSetup=Model=NOPE-9,TraceName=/nonexistent/dir/t"),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  ExpectTheNextInitializeToStartAfresh("TQV-B1", true);
  // The name from the successful run, not the one from the failed Initialize.
  EXPECT_EQ(Trace().TraceName, trace);
  // All five successful runs wrote to the one file: "run" with ".xml" added.
  EXPECT_EQ(m_folder.Names(), Commands{"run.xml"});
}

// --- Close ---------------------------------------------------------------------------------------

TEST_F(NoStore, CloseTwiceIsError12) {
  ScriptedInstrument instrument;
  instrument.Typical();
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  ASSERT_EQ(Initialize(unk, kResource, false, false, ""), S_OK);
  ASSERT_EQ(As<IIviDriver>(unk)->Close(), S_OK);
  // The first Close has ended the session, so the driver answers as if it had not been initialized
  // at all.
  EXPECT_EQ(As<IIviDriver>(unk)->Close(), MakeHr(0x8004701Du));
  EXPECT_EQ(TakeError().description, kNotConnectedText);
}

TEST_F(NoStore, CloseBeforeInitializeIsError12) {
  auto driver = NewDriver();
  EXPECT_EQ(As<IIviDriver>(driver->GetControllingUnknown())->Close(), MakeHr(0x8004701Du));
  EXPECT_EQ(TakeError().description, kNotConnectedText);
}

TEST_F(NoStore, CloseClosesTheSessionAlsoWhenSimulateWasSwitchedOnAfterwards) {
  ScriptedInstrument instrument;
  instrument.Typical();
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  ASSERT_EQ(Initialize(unk, kResource, false, false, ""), S_OK);
  // Changes the flag under an open session. Close has to go by the session it holds; if it went by
  // Simulate, the connection would stay open.
  driver->Configuration().Options.Simulate = true;
  ASSERT_EQ(As<IIviDriver>(unk)->Close(), S_OK);
  EXPECT_TRUE(instrument.Fake().Closed());
}

TEST_F(NoStore, CloseEmptiesDriverSetupAndTheDriversSimulationStore) {
  ScriptedInstrument instrument;
  instrument.Typical();
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  ASSERT_EQ(Initialize(unk, kResource, false, false, "DriverSetup=Model=TQV-B1"), S_OK);
  EXPECT_EQ(driver->Configuration().DriverSetup, "Model=TQV-B1");
  // Puts one value into the driver's store, so that the size of 0 after Close shows that it was
  // emptied.
  driver->GetCacheEntry<double>("IOrvaneTolmMemoryFunction.MemorySequenceLoop")->Store(3.0);
  ASSERT_EQ(As<IIviDriver>(unk)->Close(), S_OK);
  EXPECT_EQ(driver->Configuration().DriverSetup, "");
  EXPECT_EQ(driver->GetCacheMap().Size(), 0u);
}

TEST_F(NoStore, AfterCloseANewInitializeDiscoversNewChannels) {
  ScriptedInstrument instrument;
  instrument.Typical("0");
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  ASSERT_EQ(Initialize(unk, kResource, false, false, ""), S_OK);
  // Held past Close on purpose. The reference keeps the old channel object alive, so a new one
  // cannot be created at its address and be taken for the same.
  CComPtr<IIviDCPwrOutput> first;
  // A null name is accepted here, where the driver has a single channel.
  ASSERT_EQ(As<IIviDCPwrOutputs>(unk)->get_Item(nullptr, &first.p), S_OK);
  ASSERT_EQ(As<IIviDriver>(unk)->Close(), S_OK);
  // Switches off the first instrument's replies, so that the second Initialize is answered by the
  // new script with its two channels.
  instrument.Fake().SetResponder(nullptr);
  ScriptedInstrument again;
  again.Typical("0,1");
  ASSERT_EQ(Initialize(unk, kResource, false, false, ""), S_OK);
  EXPECT_EQ(Count(unk), 2);
  CComPtr<IIviDCPwrOutput> second;
  // This name exists in both sessions, so the comparison below is between the old and the new
  // object for the same channel.
  CComBSTR name("OutputChannel1");
  ASSERT_EQ(As<IIviDCPwrOutputs>(unk)->get_Item(name, &second.p), S_OK);
  EXPECT_FALSE(IsSameObject(first, second));
}

// --- simulation -------------------------------------------------------------------------------------

TEST_F(NoStore, SimulatedInitializeOpensNothingAndHasOneChannelAndTheDefaultModel) {
  ScriptedInstrument instrument;
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  // IdQuery and the reset are both asked for, and still nothing may be opened or sent. The default
  // model has to pass the IdQuery check.
  ASSERT_EQ(Initialize(unk, "GPIB0::1::INSTR", true, true, "Simulate=true"), S_OK) << TakeError().description;
  EXPECT_TRUE(instrument.Scope().Opened().empty());
  EXPECT_TRUE(instrument.Commands().empty());
  EXPECT_TRUE(Initialized(unk));
  EXPECT_EQ(Model(unk), "TQV-A1");
  EXPECT_EQ(Count(unk), 1);
  CComBSTR name;
  // Channel indexes start at 1.
  ASSERT_EQ(As<IIviDCPwrOutputs>(unk)->get_Name(1, &name), S_OK);
  EXPECT_EQ(name.ToNarrow(), "OutputChannel1");
  auto identity = As<IIviDriverIdentity>(unk);
  CComBSTR text;
  ASSERT_EQ(identity->get_InstrumentManufacturer(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "Orvane");
  ASSERT_EQ(identity->get_InstrumentFirmwareRevision(&text), S_OK);
  EXPECT_EQ(text.ToNarrow(), "Sim1.0.0.0");
  ASSERT_EQ(As<IIviDriver>(unk)->Close(), S_OK);
  EXPECT_TRUE(instrument.Scope().Opened().empty());
}

TEST_F(NoStore, SimulatedInitializeKeepsTheConfiguredModel) {
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  // The blank after the comma is tolerated, and the value of DriverSetup may itself contain an
  // equals sign.
  ASSERT_EQ(Initialize(unk, "Dev", true, false, "Simulate=1, DriverSetup=Model=TQV-C1"), S_OK);
  EXPECT_EQ(Model(unk), "TQV-C1");
}

// Uses TEST and not the NoStore fixture because it installs a store of its own.
TEST(SimulatedChannels, TheStoresPhysicalNamesNameTheChannels) {
  CConfigStoreBuilder store;
  // Added in the order 2, 1, 10 and expected as 1, 2, 10. That is neither the order of entry nor
  // plain text order, which would put OutputChannel10 before OutputChannel2.
  store.Module("ortolm")
      .PhysicalName("OutputChannel2", "OutputChannel")
      .PhysicalName("OutputChannel1", "OutputChannel")
      .PhysicalName("OutputChannel10", "OutputChannel");
  CScopedConfigStoreFactory factory(store.Factory());
  auto driver = NewDriver();
  IUnknown* unk = driver->GetControllingUnknown();
  ASSERT_EQ(Initialize(unk, "Dev", false, false, "Simulate=true"), S_OK) << TakeError().description;
  // An ASSERT, because the loop below asks for the indexes 1 to 3.
  ASSERT_EQ(Count(unk), 3);
  std::vector<std::string> names;
  for (LONG i = 1; i <= 3; ++i) {
    CComBSTR name;
    ASSERT_EQ(As<IIviDCPwrOutputs>(unk)->get_Name(i, &name), S_OK);
    names.push_back(name.ToNarrow());
  }
  EXPECT_EQ(names, (Commands{"OutputChannel1", "OutputChannel2", "OutputChannel10"}));
}

// --- outside text quoted by error descriptions --------------------------------------------

// A description quotes at most 256 bytes of what it was given, then "...":
// a long resource string or model gives a short description.
TEST_F(NoStore, ErrorDescriptionsQuoteOutsideTextInPartOnly) {
  // 65536 characters, far beyond the 256 that may be quoted.
  const std::string huge(64 << 10, 'q');
  const std::string excerpt = std::string(256, 'q') + "...";
  ScriptedInstrument instrument;
  instrument.Typical("0").Answer("*IDN?", "ORVANE," + huge + ",1,1.0");
  struct Case {
    std::string resource;
    std::string options;
    bool idQuery;
    HRESULT hr;
    std::string description;
  };
  // The limit counts from the start of the quoted text: "TCPIP0::" takes 8 of the 256 bytes, which
  // leaves 248 for the q's. The trailing "::X" makes five fields and so causes the refusal. The
  // second case opens normally and quotes the model alone, so all 256 are q's.
  const Case cases[] = {
      {"TCPIP0::" + huge + "::5025::SOCKET::X", "", false, MakeHr(0x80044214u),
       "OrvaneTolm: I/O error: Invalid resource name 'TCPIP0::" + std::string(248, 'q') + "...': too many fields.\r\nFailed to open VISA resource."},
      {kResource, "", true, MakeHr(0x8004705Eu),
       "OrvaneTolm: Instrument ID query failed.\r\nUnrecognized model: " + excerpt + "."},
  };
  // A new driver for each case, so that nothing from one failure reaches the next.
  for (const Case& c : cases) {
    auto driver = NewDriver();
    EXPECT_EQ(Initialize(driver->GetControllingUnknown(), c.resource, c.idQuery, false, c.options), c.hr);
    const std::string description = TakeError().description;
    // Both expected texts are shorter than 400 characters (355 and 321), so this still compares
    // them whole. The cut keeps the huge string out of the failure output should the shortening
    // break.
    EXPECT_EQ(description.substr(0, 400), c.description.substr(0, 400));
    EXPECT_LT(description.size(), 2048u);
  }
}
