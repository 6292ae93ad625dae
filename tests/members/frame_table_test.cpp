// The member frame as the clients meet it, one member of each kind: the
// initialized check (error 12, nothing sent), the pointer checks (error 22
// naming the member and the parameter), the interface id in the error
// information, E_NOTIMPL without error information, and the driver's stacks
// and lock left as found after success, failure and an exception.
#include <new>
#include <thread>

#include "tests/members/MembersTestSupport.h"

using namespace memberstest;

namespace {

struct KindCase {
  const char* name;
  const char* member;                        // the member `call` runs
  bool exempt;                               // works before Initialize
  std::function<HRESULT(Driver&)> call;      // valid arguments
  std::function<HRESULT(Driver&)> nullCall;  // the first pointer null (none: no pointer)
  const char* nullText;                      // error 22's text for nullCall
  IID iid;                                   // the member's interface
  std::vector<std::pair<std::string, std::string>> answers;
  HRESULT initialized;  // the result of `call` on an initialized driver
  bool exchanges;       // `call` talks to the instrument
  // The description when the transport fails (the VISA layer's, as it gave it).
  const char* transportFailure = "peer went away";
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kKinds[] = {
    {"PutOfAValue",
     "put_VoltageLevel",
     false,
     [](Driver& d) { return d.output->put_VoltageLevel(1.5); },
     nullptr,
     "",
     IID_IIviDCPwrOutput,
     {},
     S_OK,
     true},
    {"GetOfAValue",
     "get_VoltageLevel",
     false,
     [](Driver& d) {
       double v = 0;
       return d.output->get_VoltageLevel(&v);
     },
     [](Driver& d) { return d.output->get_VoltageLevel(nullptr); },
     "OrvaneTolm: Null pointer passed for method 'get_VoltageLevel', parameter 'val'.",
     IID_IIviDCPwrOutput,
     {{":VOLT?", "1.5"}},
     S_OK,
     true},
    {"GetOfAnEnumeration",
     "get_TriggerSource",
     false,
     [](Driver& d) {
       IviDCPwrTriggerSourceEnum v{};
       return d.output->get_TriggerSource(&v);
     },
     [](Driver& d) { return d.output->get_TriggerSource(nullptr); },
     "OrvaneTolm: Null pointer passed for method 'get_TriggerSource', parameter 'val'.",
     IID_IIviDCPwrOutput,
     {{"TRIG:TRAN:SOUR?", "IMM"}},
     S_OK,
     true},
    {"MethodWithoutAResult",
     "Initiate",
     false,
     [](Driver& d) { return d.trigger->Initiate(); },
     nullptr,
     "",
     IID_IIviDCPwrTrigger,
     {},
     S_OK,
     true},
    {"MethodWithAnInValueAndAResult",
     "Measure",
     false,
     [](Driver& d) {
       double v = 0;
       return d.output->Measure(IviDCPwrMeasurementCurrent, &v);
     },
     [](Driver& d) { return d.output->Measure(IviDCPwrMeasurementCurrent, nullptr); },
     "OrvaneTolm: Null pointer passed for method 'Measure', parameter 'val'.",
     IID_IIviDCPwrOutput,
     {{":MEAS:CURR?", "0.5"}},
     S_OK,
     true},
    {"ChildGetter",
     "get_Outputs",
     true,
     [](Driver& d) {
       CComPtr<IIviDCPwrOutputs> v;
       return d.dcpwr->get_Outputs(&v.p);
     },
     [](Driver& d) { return d.dcpwr->get_Outputs(nullptr); },
     "OrvaneTolm: Null pointer passed for method 'get_Outputs', parameter 'val'.",
     IID_IIviDCPwr,
     {},
     S_OK,
     false},
    {"Collection",
     "get_Item",
     false,
     [](Driver& d) {
       CComPtr<IIviDCPwrOutput> v;
       return d.outputs->get_Item(nullptr, &v.p);  // one channel: a null name takes it
     },
     [](Driver& d) { return d.outputs->get_Item(CComBSTR("OutputChannel1"), nullptr); },
     "OrvaneTolm: Null pointer passed for method 'get_Item', parameter 'val'.",
     IID_IIviDCPwrOutputs,
     {},
     S_OK,
     false},
    {"NotImplemented",
     "ConfigureOVP",
     false,
     [](Driver& d) { return d.output->ConfigureOVP(VARIANT_TRUE, 3.0); },
     nullptr,
     "",
     IID_IIviDCPwrOutput,
     {},
     E_NOTIMPL,
     false},
    {"NotImplementedGet",
     "get_OVPEnabled",
     false,
     [](Driver& d) {
       VARIANT_BOOL v = VARIANT_TRUE;
       return d.output->get_OVPEnabled(&v);
     },
     [](Driver& d) { return d.output->get_OVPEnabled(nullptr); },
     "OrvaneTolm: Null pointer passed for method 'get_OVPEnabled', parameter 'val'.",
     IID_IIviDCPwrOutput,
     {},
     E_NOTIMPL,
     false},
    {"CustomInOut",
     "SelfTest",
     false,
     [](Driver& d) {
       LONG result = 0;
       CComBSTR message;
       return d.utility->SelfTest(&result, &message.m_str);
     },
     [](Driver& d) {
       CComBSTR message;
       return d.utility->SelfTest(nullptr, &message.m_str);
     },
     "OrvaneTolm: Null pointer passed for method 'SelfTest', parameter 'TestResult'.",
     IID_IIviDriverUtility,
     {{"*TST?", "0"}},
     S_OK,
     true},
    {"CustomInOutSecond",
     "ErrorQuery",
     false,
     [](Driver& d) {
       LONG code = 0;
       CComBSTR message;
       return d.utility->ErrorQuery(&code, &message.m_str);
     },
     [](Driver& d) {
       LONG code = 0;
       return d.utility->ErrorQuery(&code, nullptr);
     },
     "OrvaneTolm: Null pointer passed for method 'ErrorQuery', parameter 'ErrorMessage'.",
     IID_IIviDriverUtility,
     {{":SYST:ERR?", "0,\"No error\""}},
     S_OK,
     true,
     "OrvaneTolm: Unexpected response from the instrument."},  // whatever failed
    {"CustomFlag",
     "get_Cache",
     false,
     [](Driver& d) {
       VARIANT_BOOL v = 0;
       return d.operation->get_Cache(&v);
     },
     [](Driver& d) { return d.operation->get_Cache(nullptr); },
     "OrvaneTolm: Null pointer passed for method 'get_Cache', parameter 'val'.",
     IID_IIviDriverOperation,
     {},
     S_OK,
     false},
    {"FixedIdentity",
     "get_Description",
     true,
     [](Driver& d) {
       CComBSTR v;
       return d.identity->get_Description(&v.m_str);
     },
     [](Driver& d) { return d.identity->get_Description(nullptr); },
     "OrvaneTolm: Null pointer passed for method 'get_Description', parameter 'val'.",
     IID_IIviComponentIdentity,
     {},
     S_OK,
     false},
};

std::vector<KindCase> KindsWhere(bool (*keep)(const KindCase&)) {
  std::vector<KindCase> out;
  for (const KindCase& c : kKinds)
    if (keep(c)) out.push_back(c);
  return out;
}

class FrameTable : public MemberFixture, public ::testing::WithParamInterface<KindCase> {
 protected:
  // Whether another thread can take the driver's lock now.
  bool LockIsFree() {
    bool free = false;
    std::thread other([&] {
      free = m_driver.object->GetDriverLock().TryLock();
      if (free) m_driver.object->GetDriverLock().Unlock();
    });
    other.join();
    return free;
  }
};

// The kinds of the driver object (a channel exists only from Initialize to
// Close; the channel kinds meet a channel kept after Close instead), the
// kinds with a pointer parameter, the kinds that talk to the instrument.
class DriverKinds : public FrameTable {};
class PointerKinds : public FrameTable {};
class ExchangeKinds : public FrameTable {};

}  // namespace

TEST_P(DriverKinds, BeforeInitializeOnlyTheExemptMembersRun) {
  const KindCase& c = GetParam();
  if (c.exempt) {
    EXPECT_EQ(c.call(m_driver), S_OK);
    EXPECT_FALSE(TakeError().present);
  } else {
    EXPECT_EQ(c.call(m_driver), kError12);
    const TakenError e = TakeError();
    EXPECT_EQ(e.description, "OrvaneTolm: A connection to the instrument has not been established.");
    EXPECT_EQ(e.iid, c.iid);
    EXPECT_EQ(e.source, "OrvaneTolm.OrvaneTolm.1");
  }
  EXPECT_EQ(Instrument().Fake().OpenCount(), 0);
  m_driver.ExpectBalanced();
}

TEST_P(FrameTable, AfterCloseOnlyTheExemptMembersRunAndNothingIsSent) {
  const KindCase& c = GetParam();
  Start();
  ASSERT_EQ(m_driver.driver->Close(), S_OK);
  Mark();
  const HRESULT hr = c.call(m_driver);  // a channel kept after Close included
  if (c.exempt) {
    EXPECT_EQ(hr, S_OK);
  } else {
    EXPECT_EQ(hr, kError12);
    const TakenError e = TakeError();
    EXPECT_EQ(e.description, "OrvaneTolm: A connection to the instrument has not been established.");
    EXPECT_EQ(e.iid, c.iid);
  }
  EXPECT_EQ(Sent(), Messages{});
  m_driver.ExpectBalanced();
}

TEST_P(PointerKinds, ANullPointerIsError22NamingTheMemberAndTheParameter) {
  const KindCase& c = GetParam();
  Start();
  EXPECT_EQ(c.nullCall(m_driver), kError22);
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, c.nullText);
  EXPECT_EQ(e.iid, c.iid);
  EXPECT_EQ(Sent(), Messages{});
  m_driver.ExpectBalanced();
}

TEST_P(FrameTable, SuccessAndFailureLeaveTheStacksAndTheLockAsFound) {
  const KindCase& c = GetParam();
  Start();
  for (const auto& [command, reply] : c.answers) Instrument().Answer(command, reply);
  SetErrorRecord(std::string_view("left over"), std::string_view("test"), GUID_NULL);
  EXPECT_EQ(c.call(m_driver), c.initialized);
  EXPECT_FALSE(TakeError().present);  // cleared, and E_NOTIMPL adds none
  m_driver.ExpectBalanced();
  EXPECT_TRUE(LockIsFree());
  if (!c.exchanges) return;
  // The transport fails: the exchange's error (with the VISA layer's error
  // information), the same clean state.
  Instrument().Fake().FailNextWrite(ortolm::visa::VI_ERROR_CONN_LOST, "peer went away");
  EXPECT_TRUE(FAILED(c.call(m_driver)));
  EXPECT_EQ(TakeError().description, c.transportFailure);
  m_driver.ExpectBalanced();
  EXPECT_TRUE(LockIsFree());
}

TEST_P(ExchangeKinds, AnExceptionBelowTheMemberBecomesItsResult) {
  const KindCase& c = GetParam();
  Start();
  Instrument().Fake().SetResponder([](const std::string&) -> std::optional<std::string> { throw std::bad_alloc(); });
  EXPECT_EQ(c.call(m_driver), E_OUTOFMEMORY);
  m_driver.ExpectBalanced();
  EXPECT_TRUE(LockIsFree());
}

const auto kName = [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Members, FrameTable, ::testing::ValuesIn(kKinds), kName);
INSTANTIATE_TEST_SUITE_P(Members, DriverKinds, ::testing::ValuesIn(KindsWhere([](const KindCase& c) {
                           return c.iid != IID_IIviDCPwrOutput;
                         })),
                         kName);
INSTANTIATE_TEST_SUITE_P(Members, PointerKinds,
                         ::testing::ValuesIn(KindsWhere([](const KindCase& c) { return c.nullCall != nullptr; })),
                         kName);
INSTANTIATE_TEST_SUITE_P(Members, ExchangeKinds,
                         ::testing::ValuesIn(KindsWhere([](const KindCase& c) { return c.exchanges; })), kName);

// The same kinds with tracing on: a call refused by the initialized check or
// a pointer check leaves no record; every other call leaves one whose exit
// shows the call's real result, also when an exception ended it.
namespace {

class TracedKinds : public FrameTable {
 protected:
  // Initialize with tracing on; the records the test looks at come after
  // those of the fixture's own calls.
  void StartTraced() {
    Start(m_trace.Option());
    // The file ends with the root's end tag ("</TraceRecords>", or "/>" while
    // it has no record), which the next record writes over.
    const std::string text = m_trace.Text();
    const size_t end = text.rfind("</TraceRecords>");
    m_from = end != std::string::npos ? end : text.rfind("/>");
    ASSERT_NE(m_from, std::string::npos) << text;
  }
  // Where the record of the member starts, or npos.
  size_t RecordOf(const KindCase& c) const { return m_trace.Text().find(MethodRecord(c.member), m_from); }
  bool Recorded(const KindCase& c) const { return RecordOf(c) != std::string::npos; }
  static std::string Result(HRESULT hr) {
    char text[64];
    std::snprintf(text, sizeof text, "<HRESULT Value=\"0x%08X\"", static_cast<unsigned>(hr));
    return text;
  }

  TraceDir m_trace;
  size_t m_from = 0;
};
class TracedDriverKinds : public TracedKinds {};
class TracedPointerKinds : public TracedKinds {};
class TracedExchangeKinds : public TracedKinds {};

}  // namespace

TEST_P(TracedDriverKinds, BeforeInitializeARefusedCallIsNotTraced) {
  const KindCase& c = GetParam();
  // A trace file open on a driver that is not initialized.
  TraceSetup setup;
  setup.Trace = true;
  setup.TraceName = m_trace.File();
  IDriverTrace* trace = m_driver.object->GetTraceFile();
  trace->ApplySetup(setup);
  ASSERT_EQ(trace->Start("OrvaneTolm"), S_OK);
  const HRESULT hr = c.call(m_driver);
  EXPECT_EQ(Recorded(c), c.exempt) << m_trace.Text();
  EXPECT_EQ(hr, c.exempt ? S_OK : kError12);
}

TEST_P(TracedPointerKinds, ANullPointerIsNotTraced) {
  const KindCase& c = GetParam();
  StartTraced();
  EXPECT_EQ(c.nullCall(m_driver), kError22);
  EXPECT_FALSE(Recorded(c)) << m_trace.Text();
}

TEST_P(TracedKinds, TheExitRecordShowsTheResult) {
  const KindCase& c = GetParam();
  StartTraced();
  for (const auto& [command, reply] : c.answers) Instrument().Answer(command, reply);
  EXPECT_EQ(c.call(m_driver), c.initialized);
  const std::string text = m_trace.Text();
  const size_t at = RecordOf(c);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(Result(c.initialized), at), std::string::npos) << text;
}

TEST_P(TracedExchangeKinds, AnExceptionIsTheResultTheExitRecordShows) {
  const KindCase& c = GetParam();
  StartTraced();
  Instrument().Fake().SetResponder([](const std::string&) -> std::optional<std::string> { throw std::bad_alloc(); });
  EXPECT_EQ(c.call(m_driver), E_OUTOFMEMORY);
  const std::string text = m_trace.Text();
  const size_t at = RecordOf(c);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(Result(E_OUTOFMEMORY), at), std::string::npos) << text;
  EXPECT_NE(text.find("</Method>", at), std::string::npos) << text;
  m_driver.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Members, TracedKinds, ::testing::ValuesIn(kKinds), kName);
INSTANTIATE_TEST_SUITE_P(Members, TracedDriverKinds, ::testing::ValuesIn(KindsWhere([](const KindCase& c) {
                           return c.iid != IID_IIviDCPwrOutput;
                         })),
                         kName);
INSTANTIATE_TEST_SUITE_P(Members, TracedPointerKinds,
                         ::testing::ValuesIn(KindsWhere([](const KindCase& c) { return c.nullCall != nullptr; })),
                         kName);
INSTANTIATE_TEST_SUITE_P(Members, TracedExchangeKinds,
                         ::testing::ValuesIn(KindsWhere([](const KindCase& c) { return c.exchanges; })), kName);
