// The node's execute operations, its session facade, the status poll, the
// model checks and the tree operations.
#include <cstring>

#include "core/MemberFrame.h"
#include "platform/ivi/MemoryConfigStore.h"
#include "tests/core/DriverTestSupport.h"

using namespace coretest;
using Commands = std::vector<std::string>;

// A driver member whose hook is each test's own.
inline constexpr CMemberRow kRowProbe{ortolm::members::IIviDCPwrTrigger_Abort};

namespace {

class NodeTest : public ::testing::Test {
 protected:
  // Only the options differ between tests. The count of commands is taken after Initialize, so
  // Sent leaves out whatever Initialize itself sent.
  void Start(const std::string& options = "") {
    m_instrument.Typical("0");
    m_driver = NewDriver();
    ASSERT_EQ(Initialize(m_driver->GetControllingUnknown(), kResource, false, false, options), S_OK)
        << TakeError().description;
    m_sent = m_instrument.Commands().size();
  }
  // Runs `work` on the driver inside a member call.
  template <class Work>
  HRESULT InCall(Work&& work) {
    // The frame supplies the lock, the call context and the error report, so an error raised in
    // `work` carries IID_IIviDCPwrTrigger, the interface of the probe's member.
    return RunFrame<kRowProbe>(m_driver.p, [&](OrvaneTolm& node) { return work(node); });
  }
  // The commands sent since Start.
  Commands Sent() {
    Commands all = m_instrument.Commands();
    return Commands(all.begin() + static_cast<std::ptrdiff_t>(m_sent), all.end());
  }

  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  ScriptedInstrument m_instrument;
  CComPtr<OrvaneTolm> m_driver;
  size_t m_sent = 0;
};

}  // namespace

// --- execute operations ---------------------------------------------------------------------

TEST_F(NodeTest, SendCommandWithAnEmptyStackSendsNothingAndSucceeds) {
  Start();
  // An empty message leaves the write buffer empty, and an empty buffer is not sent.
  EXPECT_EQ(InCall([](CNode& node) { return node.SendCommand(); }), S_OK);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(m_instrument.Fake().PendingInput(), 0u);
}

// The percent signs are the point: the pending text is not a printf format, so "%s", "%%" and "%d"
// have to reach the instrument unchanged. Only the second text, the reply format, is interpreted.
TEST_F(NodeTest, WriteAndQueryCommandSendThePendingTextLiterally) {
  Start();
  m_instrument.Answer("LEVEL? 50%d", "1.25");
  double value = 0;
  EXPECT_EQ(InCall([&](CNode& node) {
              CPendingTextScope pending(node, "SET 5%s%%", "%lf");
              HRESULT hr = node.SendCommand();
              if (FAILED(hr)) return hr;
              // Pushed on top of the first text, which is still pending; QueryCommand uses the top
              // entry, so LEVEL? goes out and SET is not sent twice.
              CPendingTextScope query(node, "LEVEL? 50%d", "%lf");
              return node.QueryCommand(kKeepTimeout, &value);
            }),
            S_OK);
  EXPECT_EQ(Sent(), (Commands{"SET 5%s%%", "LEVEL? 50%d"}));
  EXPECT_EQ(value, 1.25);
}

TEST_F(NodeTest, QueryCommandFillsTwoTargetsInOrderFromOneReply) {
  Start();
  m_instrument.Answer(":CURR? MIN;:CURR? MAX", "0.5;10.25");
  double low = 0;
  double high = 0;
  EXPECT_EQ(InCall([&](CNode& node) {
              // The semicolon in the format matches the one in the reply: "0.5;10.25" gives 0.5 to
              // the first target and 10.25 to the second.
              CPendingTextScope pending(node, ":CURR? MIN;:CURR? MAX", "%lf;%lf");
              return node.QueryCommand(kKeepTimeout, &low, &high);
            }),
            S_OK);
  EXPECT_EQ(low, 0.5);
  EXPECT_EQ(high, 10.25);
}

TEST_F(NodeTest, PendingTextsNestAndAreBalancedAfterAFailingHook) {
  Start();
  EXPECT_EQ(InCall([](CNode& node) {
              CPendingTextScope outer(node, "OUTER", "%d");
              {
                // Without a format argument the scope pushes a command only, so the outer format
                // "%d" stays on top of its own stack.
                CPendingTextScope inner(node, "INNER");
                EXPECT_EQ(node.TopPendingCommand(), "INNER");
                EXPECT_EQ(node.TopPendingReplyFormat(), "%d");
              }
              EXPECT_EQ(node.TopPendingCommand(), "OUTER");
              // Leaving with an error still runs the scope's destructor, which pops both stacks;
              // the checks after the call rely on that.
              return E_FAIL;
            }),
            E_FAIL);
  EXPECT_EQ(m_driver->PendingCommandDepth(), 0u);
  EXPECT_EQ(m_driver->PendingReplyFormatDepth(), 0u);
  EXPECT_EQ(m_driver->TopPendingCommand(), "");
}

// --- facade -----------------------------------------------------------------------------------------

TEST_F(NodeTest, QueryIntoBufferNeverWritesPastTheCapacity) {
  Start();
  m_instrument.Answer("NAME? 100%", "ABCDEFGHIJ");
  char buffer[8];
  // The filler shows which bytes were written. With a capacity of 4 the reply "ABCDEFGHIJ" is cut
  // to "ABC" plus the terminator, and bytes 4 to 7 keep their '#'.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_TRUE(SUCCEEDED(InCall([&](CNode& node) { return node.QueryIntoBuffer("NAME? 100%", buffer, 4, kKeepTimeout); })));
  EXPECT_STREQ(buffer, "ABC");
  EXPECT_EQ(std::string(buffer + 4, 4), "####");
  EXPECT_EQ(Sent(), Commands{"NAME? 100%"});
  EXPECT_EQ(InCall([&](CNode& node) { return node.QueryIntoBuffer("NAME?", buffer, 0, kKeepTimeout); }),
            E_INVALIDARG);
}

TEST_F(NodeTest, QueryPendingBoolWithANullOutSendsNothing) {
  Start();
  EXPECT_EQ(InCall([](CNode& node) {
              CPendingTextScope pending(node, "OUTP?");
              // The out pointer is checked before the command goes out, so no reply is left
              // waiting that nobody could receive.
              return node.QueryPendingBool(nullptr, kKeepTimeout);
            }),
            E_POINTER);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(NodeTest, QueryPendingBoolReadsTheBooleanKeyword) {
  Start();
  m_instrument.Answer("OUTP?", "1");
  // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a value that was not written would
  // show.
  VARIANT_BOOL value = 5;
  EXPECT_EQ(InCall([&](CNode& node) {
              CPendingTextScope pending(node, "OUTP?");
              return node.QueryPendingBool(&value, kKeepTimeout);
            }),
            S_OK);
  EXPECT_EQ(value, VARIANT_TRUE);
}

TEST_F(NodeTest, RefusedVariantTypesAndBufferMasksSendNothing) {
  Start();
  VARIANT flag;
  VariantInit(&flag);
  flag.vt = VT_BOOL;
  flag.boolVal = VARIANT_TRUE;
  // These four calls are made straight on the driver, outside a member call. Each argument is
  // refused up front with a plain E_INVALIDARG, before anything is sent.
  EXPECT_EQ(m_driver->WriteNumberVariant(flag, 0, true, kKeepTimeout), E_INVALIDARG);
  EXPECT_EQ(m_driver->SetBufferSize(64, 1024), E_INVALIDARG);
  SAFEARRAY* list = nullptr;
  EXPECT_EQ(m_driver->ReadListSafeArray(VT_BOOL, ",", &list, kKeepTimeout), E_INVALIDARG);
  EXPECT_EQ(m_driver->ReadBinaryBlockSafeArray(VT_BSTR, &list, true, true, kKeepTimeout), E_INVALIDARG);
  EXPECT_TRUE(Sent().empty());
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 42;
  // The counterpart: the same method takes a VT_I4 and sends 42 as decimal text, so the refusal
  // above was due to the type.
  EXPECT_EQ(InCall([&](CNode& node) { return node.WriteNumberVariant(number, 0, true, kKeepTimeout); }), S_OK);
  EXPECT_EQ(Sent(), Commands{"42"});
}

TEST_F(NodeTest, ReadStatusByteWidensTheSessionsValue) {
  Start();
  m_instrument.Fake().SetStatusByte(0x41);
  int32_t status = 0;
  EXPECT_EQ(InCall([&](CNode& node) { return node.ReadStatusByte(&status); }), S_OK);
  EXPECT_EQ(status, 0x41);
}

// --- the status poll ----------------------------------------------------------------------------

// What the poll makes of an answer: the call goes on, error 3 (bits 2..5
// set), or error 23 (no register byte at all).
enum class Poll { Ok, Error3, NotAStatus };

struct PollCase {
  const char* esr;
  Poll outcome;
};

class StatusPoll : public NodeTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(StatusPoll, BitsTwoToFiveOfTheEventStatusAreError3AndAnythingButAByteIsError23) {
  Start("QueryInstrStatus=true");
  m_instrument.Answer("*ESR?", GetParam().esr);
  // Read after Start, so the switch below sees only the device clears caused by this one command.
  const int clears = m_instrument.Fake().ClearCount();
  const HRESULT hr = InCall([](CNode& node) {
    CPendingTextScope pending(node, ":ABOR");
    return node.SendCommand();
  });
  EXPECT_EQ(Sent(), (Commands{":ABOR", "*ESR?"}));
  switch (GetParam().outcome) {
    case Poll::Ok:
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(m_instrument.Fake().ClearCount(), clears);
      return;
    case Poll::Error3: {
      EXPECT_EQ(hr, MakeHr(0x80047001u));
      const TakenError e = TakeError();
      EXPECT_EQ(e.description, "OrvaneTolm: Instrument error detected.  Use ErrorQuery() to determine error(s).");
      EXPECT_EQ(e.iid, IID_IIviDCPwrTrigger);
      EXPECT_EQ(m_instrument.Fake().ClearCount(), clears);
      return;
    }
    case Poll::NotAStatus: {
      // The session may be one reply behind: it is cleared before the error.
      EXPECT_EQ(hr, MakeHr(0x80047059u));
      const TakenError e = TakeError();
      EXPECT_EQ(e.description, std::string("OrvaneTolm: Unexpected response from the instrument.\r\n"
                                           "The status poll read '") +
                                   GetParam().esr + "' where \"*ESR?\" answers a whole number from 0 to 255.");
      EXPECT_EQ(e.iid, IID_IIviDCPwrTrigger);
      EXPECT_EQ(m_instrument.Fake().ClearCount(), clears + 1);
      return;
    }
  }
}

// Bits 2 to 5 make the mask 4+8+16+32 = 60. 193 is 128+64+1 and shares no bit with it, so the call
// goes on; 255 and 32 do share bits and are error 3. A leading plus sign is accepted, but leading
// blanks, trailing letters, a fraction and 256, one past a byte, are no status.
INSTANTIATE_TEST_SUITE_P(Replies, StatusPoll,
                         ::testing::Values(PollCase{"0", Poll::Ok}, PollCase{"1", Poll::Ok}, PollCase{"128", Poll::Ok},
                                           PollCase{"193", Poll::Ok}, PollCase{"255", Poll::Error3},
                                           PollCase{"32", Poll::Error3}, PollCase{"4", Poll::Error3},
                                           PollCase{"+16", Poll::Error3}, PollCase{"8", Poll::Error3},
                                           PollCase{"  8", Poll::NotAStatus}, PollCase{"1abc", Poll::NotAStatus},
                                           PollCase{"256", Poll::NotAStatus}, PollCase{"0.25", Poll::NotAStatus}));

TEST_F(NodeTest, AFailedStatusExchangeClearsTheDeviceAndIsError3) {
  Start("QueryInstrStatus=true");
  const int clears = m_instrument.Fake().ClearCount();
  m_instrument.Fake().SetResponder([&](const std::string& m) -> std::optional<std::string> {
    // The responder sees the message with its line end. The read fails only for the poll, so the
    // failure cannot come from another exchange.
    if (m == "*ESR?\n") m_instrument.Fake().FailNextRead(ortolm::visa::VI_ERROR_IO, "injected failure");
    return std::string();
  });
  // The command stack is empty, so no command goes out, yet the poll still runs. An exchange that
  // fails is error 3, unlike an answer that can be read but is no byte, which is error 23; both
  // clear the device.
  EXPECT_EQ(InCall([](CNode& node) { return node.SendCommand(); }), MakeHr(0x80047001u));
  EXPECT_EQ(m_instrument.Fake().ClearCount(), clears + 1);
}

TEST_F(NodeTest, WithQueryInstrStatusOffNothingIsPolled) {
  Start();
  // 32 would be error 3 if it were read, so S_OK and the command list both show that no poll took
  // place.
  m_instrument.Answer("*ESR?", "32");
  EXPECT_EQ(InCall([](CNode& node) {
              CPendingTextScope pending(node, ":ABOR");
              return node.SendCommand();
            }),
            S_OK);
  EXPECT_EQ(Sent(), Commands{":ABOR"});
}

// --- model checks --------------------------------------------------------------------------------

TEST_F(NodeTest, ModelChecksCompareExactlyAndOnlyWhenInitialized) {
  auto fresh = NewDriver();
  EXPECT_FALSE(fresh->IsModelSupported());
  EXPECT_FALSE(fresh->IsModelInFamily("DefaultFamily"));
  Start();  // the instrument says TQV-B1
  EXPECT_TRUE(m_driver->IsModel("TQV-B1"));
  EXPECT_FALSE(m_driver->IsModel("tqv-b1"));
  EXPECT_TRUE(m_driver->IsModelSupported());
  EXPECT_TRUE(m_driver->IsModelInFamily("DefaultFamily"));
  EXPECT_FALSE(m_driver->IsModelInFamily("defaultfamily"));
  // This form takes the model as text and needs no driver. The trailing blank in the next call is
  // not trimmed, so that text matches no model in the family.
  EXPECT_TRUE(CNode::ModelInFamily("TQV-G1", "DefaultFamily"));
  EXPECT_FALSE(CNode::ModelInFamily("TQV-G1 ", "DefaultFamily"));
}

// --- tree operations -------------------------------------------------------------------------------

namespace {

// A node with a hand-made reference count, for the tree operations.
class CTestNode final : public CRepCap, public IUnknown {
 public:
  // The counters and scripts are static because the factory is a plain function without access to
  // the test; TreeTest::SetUp resets them before each test.
  static inline int destroyed = 0;
  static inline int made = 0;
  static inline int failFactoryAt = -1;            // the factory answers null at this call
  static inline std::vector<HRESULT> closeResults;  // OnClose of the k-th child made
  static inline std::vector<std::string> closed;

  explicit CTestNode(bool root) : m_isRoot(root) {}
  ~CTestNode() override { ++destroyed; }

  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    // The new count is copied first: after `delete this` the member m_refs no longer exists.
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  IUnknown* GetNodeUnknown() override { return this; }
  HRESULT QueryOwnInterface(REFIID, void** ppv) override { return QueryInterface(IID_IUnknown, ppv); }
  HRESULT OnInitialize() override { return S_OK; }
  HRESULT OnClose() override {
    closed.push_back(GetInstanceName());
    return m_closeResult;
  }
  const std::string& GetClassName() const override {
    static const std::string name = "TestNode";
    return name;
  }
  RepCapDescriptorTable GetRepCapDescriptors() override {
    static const CRepCapDescriptor child{"Child", &Make, &Names};
    static const CRepCapDescriptor* const table[] = {&child};
    // Only the root describes children. If a child did too, each one would create its own children
    // without end.
    return m_isRoot ? RepCapDescriptorTable(table) : RepCapDescriptorTable();
  }

 private:
  static CRepCap* Make() {
    // Every call is counted, the one that answers null included, so k is both the call number for
    // failFactoryAt and the position in closeResults. Children beyond the end of closeResults keep
    // S_OK.
    const int k = made++;
    if (k == failFactoryAt) return nullptr;
    auto* node = new CTestNode(false);
    if (static_cast<size_t>(k) < closeResults.size()) node->m_closeResult = closeResults[static_cast<size_t>(k)];
    return node;
  }
  static std::vector<std::string> Names(CNode&, const CRepCapDescriptor&) { return {"a", "b", "c", "", "d"}; }

  bool m_isRoot;
  // Starts at 1: the creator owns the first reference, which the tests give back with
  // root->Release().
  ULONG m_refs = 1;
  HRESULT m_closeResult = S_OK;
};

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CTestNode::destroyed = 0;
    CTestNode::made = 0;
    CTestNode::failFactoryAt = -1;
    CTestNode::closeResults.clear();
    CTestNode::closed.clear();
  }
};

}  // namespace

TEST_F(TreeTest, CloseChildrenClosesEveryChildAndReleaseChildrenReleasesThemAll) {
  CTestNode::closeResults = {S_OK, E_FAIL, E_ABORT};
  auto* root = new CTestNode(true);
  ASSERT_EQ(root->Attach(root, nullptr), S_OK);
  const std::vector<CNode*>* children = root->FindChildren("Child");
  ASSERT_NE(children, nullptr);
  ASSERT_EQ(children->size(), 3u);  // the static names end at the first empty one
  EXPECT_EQ(static_cast<CRepCap*>((*children)[2])->GetInstanceName(), "c");
  EXPECT_EQ((*children)[1]->GetParent(), root);
  EXPECT_EQ(&(*children)[1]->GetDriverLock(), &root->GetDriverLock());

  // "b" answers E_FAIL and "c" E_ABORT: the first failure is the result, and it does not stop the
  // closing of "c".
  EXPECT_EQ(root->CloseChildren(), E_FAIL);
  EXPECT_EQ(CTestNode::closed, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(root->ReleaseChildren(), S_OK);
  EXPECT_EQ(CTestNode::destroyed, 3);
  EXPECT_EQ(root->FindChildren("Child"), nullptr);
  EXPECT_EQ(root->GetRoot(), nullptr);
  root->Release();
}

TEST_F(TreeTest, AFailedCreationKeepsNoInstance) {
  // Calls 0 and 1 make "a" and "b", call 2 answers null. The failure undoes the whole array, so no
  // half-filled list is left to find.
  CTestNode::failFactoryAt = 2;
  auto* root = new CTestNode(true);
  EXPECT_EQ(root->Attach(root, nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(root->FindChildren("Child"), nullptr);
  EXPECT_EQ(CTestNode::destroyed, 2);  // the two instances made before are released
  root->Release();
}

TEST_F(TreeTest, ANewArrayReplacesAndReleasesTheOldOne) {
  auto* root = new CTestNode(true);
  ASSERT_EQ(root->Attach(root, nullptr), S_OK);
  // A copy, since the second Attach replaces the list. The old pointers are used for a comparison
  // of addresses only; their objects are deleted by then.
  const std::vector<CNode*> first = *root->FindChildren("Child");
  ASSERT_EQ(root->Attach(root, nullptr), S_OK);
  EXPECT_EQ(CTestNode::destroyed, 3);
  EXPECT_NE(root->FindChildren("Child")->front(), first.front());
  root->ReleaseChildren();
  root->Release();
}

TEST_F(TreeTest, InvalidateCacheTreeReachesEveryChild) {
  auto* root = new CTestNode(true);
  ASSERT_EQ(root->Attach(root, nullptr), S_OK);
  CNode* child = root->FindChildren("Child")->at(1);
  child->GetCacheEntry<double>("K")->Store(5.0);
  // The same key on both nodes: each node has its own cache, so the two entries can differ in type
  // and both have to be cleared.
  root->GetCacheEntry<short>("K")->Store(1);
  root->InvalidateCacheTree();
  double value = 0;
  EXPECT_FALSE(child->GetCacheEntry<double>("K")->GetValue(&value));
  EXPECT_FALSE(root->GetCacheEntry<short>("K")->IsValid());
  root->ReleaseChildren();
  root->Release();
}

TEST_F(NodeTest, AQueryNeverTakesALateEarlierReplyAsItsAnswer) {
  Start();
  double value = 0;
  auto query = [&](CNode& node) {
    CPendingTextScope pending(node, ":VOLT?", "%lf");
    return node.QueryCommand(kKeepTimeout, &value);
  };
  // The first answer does not come in time ...
  EXPECT_TRUE(FAILED(InCall(query)));
  // ... and arrives late, after the exchange gave up.
  m_instrument.Fake().QueueReply("9.75\n");
  // Set up after the late reply, so 9.75 is already waiting when the second query starts. The
  // query has to drop it before it sends, or it would return 9.75 and leave 2.5 for the next
  // question.
  m_instrument.Answer(":VOLT?", "2.5");
  EXPECT_EQ(InCall(query), S_OK);
  EXPECT_EQ(value, 2.5);
}

// With the status poll on, a reply longer than its format is discarded before
// "*ESR?" goes out: the poll reads the instrument's own answer (here an
// execution error), and that answer is not left for the next question.
TEST_F(NodeTest, TheStatusPollReadsItsOwnAnswerNotTheRestOfTheReply) {
  Start("QueryInstrStatus=true");
  // The format takes 5 and leaves ";0.25" unread; without the discard the poll would read that
  // rest and report error 23. The 16 is one of bits 2 to 5, so error 3 is expected.
  m_instrument.Answer(":VOLT?;:CURR?", "5;0.25").Answer("*ESR?", "16").Answer(":CURR?", "0.25");
  double value = 0;
  auto query = [&](const char* command) {
    return InCall([&](CNode& node) {
      CPendingTextScope pending(node, command, "%lf");
      return node.QueryCommand(kKeepTimeout, &value);
    });
  };
  EXPECT_EQ(query(":VOLT?;:CURR?"), MakeHr(0x80047001u));  // error 3
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Instrument error detected.  Use ErrorQuery() to determine error(s).");
  m_instrument.Answer("*ESR?", "0");
  EXPECT_EQ(query(":CURR?"), S_OK);
  EXPECT_EQ(value, 0.25);
  EXPECT_EQ(Sent(), (Commands{":VOLT?;:CURR?", "*ESR?", ":CURR?", "*ESR?"}));
}

TEST_F(NodeTest, AShortReplyIsError23AndLeavesNoValueBehind) {
  Start();
  m_instrument.Answer(":CURR? MIN;:CURR? MAX", "1.5");
  // The format needs two numbers and the reply has one. Although 1.5 would fit the first target,
  // both keep -1: targets are written after the whole reply has matched, not one by one.
  double low = -1;
  double high = -1;
  EXPECT_EQ(InCall([&](CNode& node) {
              CPendingTextScope pending(node, ":CURR? MIN;:CURR? MAX", "%lf;%lf");
              return node.QueryCommand(kKeepTimeout, &low, &high);
            }),
            MakeHr(0x80047059u));
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Unexpected response from the instrument.");
  EXPECT_EQ(low, -1);
  EXPECT_EQ(high, -1);
}

TEST(NodeWithoutSession, EveryExchangeIsError12WithItsErrorInformation) {
  CScopedConfigStoreFactory noStore([](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  });
  auto driver = NewDriver();
  // Simulation lets Initialize succeed without opening a session, so the driver counts as
  // initialized, yet a query has nothing to talk to.
  ASSERT_EQ(Initialize(driver->GetControllingUnknown(), "Dev", false, false, "Simulate=true"), S_OK);
  double value = 3;
  const HRESULT hr = RunFrame<kRowProbe>(driver.p, [&](OrvaneTolm& node) {
    CPendingTextScope pending(node, ":MEAS:VOLT?", "%lf");
    return node.QueryCommand(kKeepTimeout, &value);
  });
  EXPECT_EQ(hr, MakeHr(0x8004701Du));
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: A connection to the instrument has not been established.");
  EXPECT_EQ(e.iid, IID_IIviDCPwrTrigger);
  EXPECT_EQ(value, 3);
}
