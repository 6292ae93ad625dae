// Trace sinks: classes registered in the trace-sink category are created at
// Start and receive every finished top-level record through "OnTraceEvent".
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TraceTestSupport.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Runtime.h"
#include "platform/win/Process.h"

namespace {

using namespace tracetest;

// What a sink received, in the order of the declared parameters.
struct SinkEvent {
  // The creation number of the receiving CSink, counted from 1, which tells apart two sinks that
  // got the same record.
  int sink;
  DISPID id;
  WORD flags;
  UINT namedArgs;
  std::vector<VARTYPE> types;
  uint32_t processId = 0;
  std::u16string identifier;
  int32_t one = 0;
  std::u16string text;
};

// One log shared by all sinks of a test. The fixture resets it before any sink exists, since a
// reset while sinks live would make their destructors drive `alive` below zero.
struct SinkLog {
  std::vector<SinkEvent> events;
  int created = 0;
  int alive = 0;
  // Counts Invoke calls that reach a WithoutMethod sink although it offers no name to look up.
  // Tests expect it to stay 0.
  int invokedWithoutName = 0;
  CTraceFile* callBackInto = nullptr;  // a sink that makes a traced call of its own
};
// A global, because sinks are created through class factories and the tests never hold a pointer
// to them.
SinkLog g_log;

constexpr DISPID kOnTraceEvent = 7;

// The values index kCreate in TraceSinkTest::Register, so both lists must keep the same order.
enum class SinkKind { Recording, WithoutMethod, Failing, WithoutDispatch, CallingBack };

class CSink final : public CComObjectImpl<CSink, IDispatch> {
 public:
  static constexpr bool kAggregatable = false;
  explicit CSink(SinkKind kind) : m_kind(kind), m_id(++g_log.created) { ++g_log.alive; }
  ~CSink() override { --g_log.alive; }

  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    static constexpr DispatchName kNames[] = {{u"OnTraceEvent", kOnTraceEvent}};
    // An empty table makes "OnTraceEvent" unknown to this kind, while the object still offers
    // IDispatch and so still counts as a sink.
    const std::span<const DispatchName> table =
        m_kind == SinkKind::WithoutMethod ? std::span<const DispatchName>() : std::span<const DispatchName>(kNames);
    return DispatchIdsOfNames(table, names, count, ids);
  }

  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (m_kind == SinkKind::WithoutMethod) ++g_log.invokedWithoutName;
    SinkEvent event{m_id, id, flags, params->cNamedArgs, {}, 0, {}, 0, {}};
    // Automation order: the last declared argument comes first.
    for (UINT i = params->cArgs; i-- > 0;) event.types.push_back(params->rgvarg[i].vt);
    // The union members are read only when the count fits the declared four parameters. Because of
    // the reversed order, rgvarg[3] is the first declared one, the process id, and rgvarg[0] the
    // last, the record text. Both strings are copied into the event, so the log does not depend on
    // the caller's BSTRs.
    if (params->cArgs == 4) {
      event.processId = params->rgvarg[3].ulVal;
      event.identifier = BstrView(params->rgvarg[2].bstrVal);
      event.one = params->rgvarg[1].lVal;
      event.text = BstrView(params->rgvarg[0].bstrVal);
    }
    // Logged before the callback below, so the record being delivered precedes the one that the
    // callback produces.
    g_log.events.push_back(std::move(event));
    if (m_kind == SinkKind::CallingBack && g_log.callBackInto != nullptr) {
      // Taking the pointer out before the traced call lets it happen once. The callback's own
      // record comes back to this method, finds null and starts no further call.
      CTraceFile* file = std::exchange(g_log.callBackInto, nullptr);
      HRESULT result = S_OK;
      CMethodTrace callback(file, "IIviDriver", "get_Initialized", result, CTraceSignature{});
    }
    return E_FAIL;  // whatever a sink answers is ignored
  }

 private:
  SinkKind m_kind;
  int m_id;
};

// Can be created but has no IDispatch, so a request for that interface cannot be met.
class CNotDispatch final : public CComObjectImpl<CNotDispatch, ISupportErrorInfo> {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }
};

// The kind is a template argument because a factory takes a plain function pointer, which has no
// room for state. Each kind thus gets its own function.
template <SinkKind Kind>
HRESULT CreateSink(IUnknown* outer, REFIID riid, void** ppv) {
  if constexpr (Kind == SinkKind::Failing) {
    (void)outer, (void)riid;
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  } else if constexpr (Kind == SinkKind::WithoutDispatch) {
    return CreateComObject<CNotDispatch>(outer, riid, ppv);
  } else {
    return CreateComObject<CSink>(outer, riid, ppv, Kind);
  }
}

// A sink class registered in the trace-sink category for the scope.
class ScopedSinkClass {
 public:
  // The number goes into the first CLSID field, so different numbers give different classes: 1
  // becomes 0x5A1E0001 and 130 becomes 0x5A1E0082.
  ScopedSinkClass(uint32_t number, PFN_CREATEINSTANCE create)
      : m_clsid{0x5A1E0000u + number, 0x7C3B, 0x4E21, {0x9A, 0x10, 0x33, 0x42, 0x51, 0x60, 0x7F, 0x8E}} {
    CComPtr<IUnknown> factory;
    EXPECT_EQ(CreateClassFactory(create, IID_IClassFactory, reinterpret_cast<void**>(&factory.p)), S_OK);
    EXPECT_EQ(CoRegisterClassObject(m_clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie), S_OK);
    // Listed in the category last, once the class object is registered, so a class found there can
    // already be created. The destructor undoes the two steps in reverse.
    EXPECT_EQ(RegisterClassInCategory(m_clsid, CATID_TraceSinks), S_OK);
  }
  ~ScopedSinkClass() {
    UnregisterClassInCategory(m_clsid, CATID_TraceSinks);
    CoRevokeClassObject(m_cookie);
  }
  // A copy would unregister the same class and revoke the same cookie a second time.
  ScopedSinkClass(const ScopedSinkClass&) = delete;
  ScopedSinkClass& operator=(const ScopedSinkClass&) = delete;

 private:
  CLSID m_clsid;
  DWORD m_cookie = 0;
};

class TraceSinkTest : public ::testing::Test {
 protected:
  TraceSinkTest() { g_log = SinkLog{}; }
  // Runs before the members are destroyed, so no sink is left with a pointer to the dying trace
  // object.
  ~TraceSinkTest() override { g_log.callBackInto = nullptr; }

  // Adds classes to those already registered. `next` runs on across calls, so CLSIDs stay distinct
  // within a test. Sinks for them appear only at the next Start.
  void Register(SinkKind kind, int count = 1) {
    static const PFN_CREATEINSTANCE kCreate[] = {&CreateSink<SinkKind::Recording>, &CreateSink<SinkKind::WithoutMethod>,
                                                 &CreateSink<SinkKind::Failing>, &CreateSink<SinkKind::WithoutDispatch>,
                                                 &CreateSink<SinkKind::CallingBack>};
    for (int i = 0; i < count; ++i)
      classes.push_back(std::make_unique<ScopedSinkClass>(next++, kCreate[static_cast<int>(kind)]));
  }

  // The file's records as one text: from the first "<Method" to the root's end tag.
  std::u16string FileRecords() {
    // Closed before reading, so that the root's end tag is there to search for.
    trace.CloseFile();
    const std::string text = ReadFile(dir / "run.xml");
    // The match begins after the tab that indents the first record, which is why tests joining
    // several records put a tab only between them. With no record in the file, substr throws.
    const size_t from = text.find("<Method");
    const size_t to = text.rfind("</TraceRecords>");
    return Utf8ToWide(std::string_view(text).substr(from, to - from));
  }

  // The record is finished when `t` is destroyed on return, so a top-level call has reached the
  // sinks by the time the caller goes on.
  void Call(std::string_view method, double val = 1.0) {
    static constexpr std::string_view kNames[] = {"val"};
    HRESULT result = S_OK;
    CMethodTrace t(&trace, "IIviDCPwrOutput", method, result, CTraceSignature{kNames}, val);
  }

  // Declaration order matters, as destruction runs backwards: the trace object goes first, then
  // the sink classes are unregistered, the environment variable is restored, and last the folder
  // checks its XML files and is removed. `iviRoot` also needs `dir` constructed before it.
  TempDir dir;
  EnvScope iviRoot{"IVI_STANDARD_ROOT_DIR", dir.path().c_str()};
  std::vector<std::unique_ptr<ScopedSinkClass>> classes;
  uint32_t next = 1;
  CTraceFile trace;
};

TEST_F(TraceSinkTest, NoSinksNothingCapturedNoEvent) {
  StartTracing(trace, dir);
  EXPECT_EQ(trace.SinkCount(), 0u);
  Call("put_VoltageLevel");
  EXPECT_TRUE(trace.Capture().empty());
  EXPECT_TRUE(g_log.events.empty());
}

TEST_F(TraceSinkTest, EverySinkGetsTheRecordWithItsArguments) {
  Register(SinkKind::Recording, 2);
  Register(SinkKind::Failing);
  Register(SinkKind::WithoutMethod);
  Register(SinkKind::WithoutDispatch);
  StartTracing(trace, dir);
  EXPECT_EQ(trace.SinkCount(), 3u);  // the two recording sinks and the one without the method
  Call("put_VoltageLevel", 12.5);
  EXPECT_TRUE(trace.Capture().empty());
  const std::u16string records = FileRecords();
  ASSERT_EQ(g_log.events.size(), 2u);
  for (const SinkEvent& e : g_log.events) {
    EXPECT_EQ(e.id, kOnTraceEvent);
    EXPECT_EQ(e.flags, DISPATCH_METHOD);
    EXPECT_EQ(e.namedArgs, 0u);
    EXPECT_EQ(e.types, (std::vector<VARTYPE>{VT_UI4, VT_BSTR, VT_I4, VT_BSTR}));
    EXPECT_EQ(e.processId, GetCurrentProcessId());
    EXPECT_EQ(e.identifier, u"OrvaneTolm");
    EXPECT_EQ(e.one, 1);
    // The record exactly as in the file, from its "<" to the line break after its end tag.
    EXPECT_EQ(e.text, records);
    EXPECT_TRUE(e.text.starts_with(u"<Method Name=\"put_VoltageLevel\""));
    EXPECT_TRUE(e.text.ends_with(u"\t</Method>\r\n"));
  }
  // Two events could also come from one sink called twice; different numbers rule that out.
  EXPECT_NE(g_log.events[0].sink, g_log.events[1].sink);
  // The sink without the method is among the three counted above, yet it must not be invoked.
  EXPECT_EQ(g_log.invokedWithoutName, 0);
}

TEST_F(TraceSinkTest, NestedRecordTravelsInsideItsTopLevelRecord) {
  Register(SinkKind::Recording);
  StartTracing(trace, dir);
  {
    HRESULT result = S_OK;
    CMethodTrace outer(&trace, "IIviDriverUtility", "Reset", result, CTraceSignature{});
    Call("put_VoltageLevel", 2.0);
    // Checked while `outer` is still alive: the inner call has ended, but its record must wait for
    // the enclosing one.
    EXPECT_TRUE(g_log.events.empty());  // only the top-level record is handed out
  }
  Call("get_VoltageLevel", 3.0);
  const std::u16string records = FileRecords();
  ASSERT_EQ(g_log.events.size(), 2u);
  const std::u16string& first = g_log.events[0].text;
  const std::u16string& second = g_log.events[1].text;
  EXPECT_TRUE(first.starts_with(u"<Method Name=\"Reset\""));
  EXPECT_NE(first.find(u"\t\t<Method Name=\"put_VoltageLevel\""), std::u16string::npos);
  EXPECT_TRUE(second.starts_with(u"<Method Name=\"get_VoltageLevel\""));
  // Each event starts at its "<" and ends after its line break, so the file differs from the
  // joined texts only by the tab indenting the second record.
  EXPECT_EQ(first + u"\t" + second, records);
}

TEST_F(TraceSinkTest, NonAsciiTextArrivesIntact) {
  Register(SinkKind::Recording);
  StartTracing(trace, dir);
  {
    static constexpr std::string_view kNames[] = {"Name"};
    CComBSTR name(u"Ausgang \u00e4 \u20ac");
    HRESULT result = S_OK;
    CMethodTrace t(&trace, "IOrvaneTolmOutputs", "get_Item", result, CTraceSignature{kNames}, name.m_str);
  }
  ASSERT_EQ(g_log.events.size(), 1u);
  EXPECT_NE(g_log.events[0].text.find(u"Value=\"Ausgang \u00e4 \u20ac\""), std::u16string::npos);
}

TEST_F(TraceSinkTest, ManyClassesAreAllCreated) {
  Register(SinkKind::Recording, 64);
  EXPECT_EQ(trace.Start("OrvaneTolm"), S_OK);
  EXPECT_EQ(trace.SinkCount(), 64u);
  Register(SinkKind::Recording, 66);  // 130: three batches
  EXPECT_EQ(trace.Start("OrvaneTolm"), S_OK);
  // The first 64 classes are still registered, so the second Start finds 64 + 66 = 130.
  EXPECT_EQ(trace.SinkCount(), 130u);
}

TEST_F(TraceSinkTest, EveryStartReplacesTheSinks) {
  Register(SinkKind::Recording, 2);
  EXPECT_EQ(trace.Start("OrvaneTolm"), S_OK);
  EXPECT_EQ(trace.Start("OrvaneTolm"), S_OK);
  EXPECT_EQ(trace.SinkCount(), 2u);
  // Two Starts with two classes create 2 + 2 sinks, and the first pair must be released, leaving
  // two alive.
  EXPECT_EQ(g_log.created, 4);
  EXPECT_EQ(g_log.alive, 2);
  StartTracing(trace, dir);
  Call("put_VoltageLevel");
  // StartTracing calls Start a third time. One call still yields two events, not six, so replaced
  // sinks receive nothing.
  EXPECT_EQ(g_log.events.size(), 2u);
}

TEST_F(TraceSinkTest, WithoutATraceFileNoEventIsFired) {
  Register(SinkKind::Recording);
  // Sinks are created even so, which shows that the missing events below are due to the missing
  // file and not to missing sinks.
  EXPECT_EQ(trace.Start("OrvaneTolm"), S_OK);  // Trace is off
  EXPECT_EQ(trace.SinkCount(), 1u);
  Call("put_VoltageLevel");
  EXPECT_TRUE(trace.Capture().empty());
  EXPECT_TRUE(g_log.events.empty());
}

TEST_F(TraceSinkTest, SinksOutliveTheirDriverOnlyAsLongAsTheTraceObject) {
  Register(SinkKind::Recording, 3);
  {
    // A local object instead of the fixture's, so its end can be observed while the classes are
    // still registered: registration alone keeps no sink alive.
    CTraceFile t;
    EXPECT_EQ(t.Start("OrvaneTolm"), S_OK);
    EXPECT_EQ(g_log.alive, 3);
  }
  EXPECT_EQ(g_log.alive, 0);
}

TEST_F(TraceSinkTest, ASinkThatCallsBackGetsItsOwnRecordSeparately) {
  Register(SinkKind::CallingBack);
  StartTracing(trace, dir);
  // Set only after tracing has started, so the single callback is spent on the record of the call
  // below.
  g_log.callBackInto = &trace;
  Call("put_VoltageLevel");
  const std::u16string records = FileRecords();
  ASSERT_EQ(g_log.events.size(), 2u);
  EXPECT_TRUE(g_log.events[0].text.starts_with(u"<Method Name=\"put_VoltageLevel\""));
  EXPECT_TRUE(g_log.events[1].text.starts_with(u"<Method Name=\"get_Initialized\""));
  // The callback runs during delivery of the first record, whose text is already complete, so its
  // call must become a second top-level record and not a nested one.
  EXPECT_EQ(g_log.events[0].text.find(u"get_Initialized"), std::u16string::npos);
  EXPECT_EQ(g_log.events[0].text + u"\t" + g_log.events[1].text, records);
}

}  // namespace
