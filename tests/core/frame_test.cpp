// The member frame: its checks, its stacks, its simulation branch and its
// command path, one member of each kind (the hooks are the tests' own).
#include <thread>

#include "core/MemberFrame.h"
#include "platform/ivi/MemoryConfigStore.h"
#include "tests/core/DriverTestSupport.h"

using namespace coretest;

// The rows are constexpr because RunFrame takes them as template arguments. This format keeps five
// significant digits, so 123.456 is sent as 123.46.
inline constexpr CMemberRow kRowPut{ortolm::members::IIviDCPwrOutput_put_VoltageLevel,
                                    {.Command = ":VOLT %0.5lg", .Sim = FrameSim::Store}};
inline constexpr CMemberRow kRowGet{ortolm::members::IIviDCPwrOutput_get_VoltageLevel,
                                    {.Command = ":VOLT?", .Reply = "%lf", .Sim = FrameSim::Store}};
// SimDefault is what a simulated read answers before any put; -1 is VARIANT_TRUE.
inline constexpr CMemberRow kRowGetBool{
    ortolm::members::IOrvaneTolmOutputChannel_get_Enabled,
    {.Command = ":OUTP?", .Reply = "%{VARIANT_BOOL}[^\n]", .Sim = FrameSim::Store, .SimDefault = -1}};
inline constexpr CMemberRow kRowZero{ortolm::members::IIviDCPwrOutput_get_CurrentLimit,
                                     {.Command = ":CURR?", .Reply = "%lf", .Sim = FrameSim::Zero}};
// Two queries travel in one message, and the two conversions of the reply format fill Min and Max
// in that order: "0;5.25" gives 0 and 5.25.
inline constexpr CMemberRow kRowMinMax{ortolm::members::IOrvaneTolmOutputChannel_QueryCurrentLevelMinMax,
                                       {.Command = ":CURR? MIN;:CURR? MAX", .Reply = "%lf;%lf"}};
// The same member as kRowPut, with only the hook kind changed and no simulation set, so the two
// results can be compared.
inline constexpr CMemberRow kRowNotImplemented{ortolm::members::IIviDCPwrOutput_put_VoltageLevel,
                                               {.Hook = FrameHook::NotImplemented, .Command = ":VOLT %0.5lg"}};
inline constexpr CMemberRow kRowInitiate{ortolm::members::IIviDCPwrTrigger_Initiate};
// The command text is built from the enum's name for the value, so a value outside the enum
// already fails while formatting.
inline constexpr CMemberRow kRowEnum{ortolm::members::IIviDCPwrOutput_put_TriggerSource,
                                     {.Command = ":TRIG:SOUR %{IviDCPwrTriggerSourceEnum}s"}};

namespace {

constexpr HRESULT kNotConnected = MakeHr(0x8004701Du);
constexpr HRESULT kNullPointer = MakeHr(0x80047058u);

// Runs the frame on a real driver over a scripted instrument. The members are destroyed in reverse
// order, so the driver goes before the instrument and the store factory it was created under.
class FrameTest : public ::testing::Test {
 protected:
  // The catalog decides the number of channels: "0,1" gives two, whose commands carry an output
  // selection, and "0" gives one, whose commands go out without it.
  void Start(const std::string& catalog = "0,1") {
    m_instrument.Typical(catalog);
    m_driver = NewDriver();
    ASSERT_EQ(Initialize(m_driver->GetControllingUnknown(), kResource, false, false, ""), S_OK)
        << TakeError().description;
    const std::vector<CNode*>* channels = m_driver->FindChildren(GetOutputChannelClassName());
    ASSERT_NE(channels, nullptr);
    // The cast relies on FindChildren having been asked for the output channel class by name.
    for (CNode* c : *channels) m_channels.push_back(static_cast<OrvaneTolmOutputChannel*>(c));
    // Initialize has sent messages of its own; counting from here leaves only those of the test to
    // NewMessages.
    m_sent = m_instrument.Fake().Messages().size();
  }
  size_t NewMessages() { return m_instrument.Fake().Messages().size() - m_sent; }
  // What a frame pushes it must pop on every way out: the call context on the driver, the command
  // and reply format on the channel. A leftover would become the top entry seen by a later call.
  void ExpectBalanced() {
    EXPECT_EQ(m_driver->GetCallContextStack().Depth(), 0u);
    for (auto* c : m_channels) {
      EXPECT_EQ(c->PendingCommandDepth(), 0u);
      EXPECT_EQ(c->PendingReplyFormatDepth(), 0u);
    }
  }

  // The factory hands out no store and fails, so a configuration store on the machine can't
  // influence the tests. Initialize still has to succeed, as Start asserts.
  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  ScriptedInstrument m_instrument;
  CComPtr<OrvaneTolm> m_driver;
  std::vector<OrvaneTolmOutputChannel*> m_channels;
  size_t m_sent = 0;
};

}  // namespace

TEST_F(FrameTest, BeforeInitializeAMemberAnswersError12WithoutRunningItsHook) {
  // Start is left out on purpose: the driver exists but has no connection.
  m_driver = NewDriver();
  int calls = 0;
  auto hook = [&](OrvaneTolm&) {
    ++calls;
    return S_OK;
  };
  EXPECT_EQ(RunFrame<kRowInitiate>(m_driver.p, hook), kNotConnected);
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: A connection to the instrument has not been established.");
  EXPECT_EQ(e.iid, IID_IIviDCPwrTrigger);
  EXPECT_EQ(calls, 0);
  // The early refusal must leave the call context stack empty as well.
  EXPECT_EQ(m_driver->GetCallContextStack().Depth(), 0u);
}

TEST_F(FrameTest, NullPointersAreCheckedInParameterOrderAndInOutValuesAreNotCleared) {
  Start();
  int calls = 0;
  auto hook = [&](OrvaneTolmOutputChannel&, double*, double*) {
    ++calls;
    return E_FAIL;
  };
  double max = 3.0;
  // Both pointers are null, yet the error names Min: the first bad parameter in order is the one
  // reported.
  EXPECT_EQ(RunFrame<kRowMinMax>(m_channels[0], hook, static_cast<double*>(nullptr), static_cast<double*>(nullptr)),
            kNullPointer);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Null pointer passed for method 'QueryCurrentLevelMinMax', parameter 'Min'.");
  double min = 2.0;
  EXPECT_EQ(RunFrame<kRowMinMax>(m_channels[0], hook, &min, static_cast<double*>(nullptr)), kNullPointer);
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: Null pointer passed for method 'QueryCurrentLevelMinMax', parameter 'Max'.");
  EXPECT_EQ(e.iid, IID_IOrvaneTolmOutputChannel);
  EXPECT_EQ(calls, 0);
  // With valid pointers the hook runs at last and fails without writing, so 2.0 and 3.0 must
  // survive. A frame that cleared these as it clears a plain result would leave zeros.
  EXPECT_EQ(RunFrame<kRowMinMax>(m_channels[0], hook, &min, &max), E_FAIL);
  EXPECT_EQ(min, 2.0);
  EXPECT_EQ(max, 3.0);
  EXPECT_EQ(calls, 1);
  ExpectBalanced();
}

TEST_F(FrameTest, TheResultIsZeroedAndTheTextsArePushedForTheHook) {
  Start();
  std::string seenCommand;
  std::string seenReply;
  auto hook = [&](OrvaneTolmOutputChannel& node, double*) {
    seenCommand = node.TopPendingCommand();
    seenReply = node.TopPendingReplyFormat();
    return E_FAIL;
  };
  // The hook writes nothing and fails, so the 0.0 found afterwards can only come from the frame.
  double value = 42.0;
  EXPECT_EQ(RunFrame<kRowGet>(m_channels[1], hook, &value), E_FAIL);
  EXPECT_EQ(value, 0.0);
  // The second of two outputs: its selection is part of the text the hook gets.
  EXPECT_EQ(seenCommand, "INST:NSEL 1;:VOLT?");
  EXPECT_EQ(seenReply, "%lf");
  auto put = [&](OrvaneTolmOutputChannel& node, double) {
    seenCommand = node.TopPendingCommand();
    // SendCommand takes no text; it sends the pending command the frame pushed, which is why the
    // instrument receives exactly what the hook saw.
    return node.SendCommand();
  };
  EXPECT_EQ(RunFrame<kRowPut>(m_channels[1], put, 12.5), S_OK);
  EXPECT_EQ(seenCommand, "INST:NSEL 1;:VOLT 12.5");
  EXPECT_EQ(m_instrument.Commands().back(), "INST:NSEL 1;:VOLT 12.5");
  ExpectBalanced();
}

TEST_F(FrameTest, TheDefaultHooksWriteAndQueryTheFormattedText) {
  Start("0");
  // Only the queries get an answer; the put is a plain write and waits for none.
  m_instrument.Answer(":VOLT?", "3.5").Answer(":CURR? MIN;:CURR? MAX", "0;5.25");
  auto* channel = m_channels[0];
  EXPECT_EQ(RunFrame<kRowPut>(channel, &OrvaneTolmOutputChannel::IIviDCPwrOutput_put_VoltageLevel, 123.456), S_OK);
  double value = 0;
  EXPECT_EQ(RunFrame<kRowGet>(channel, &OrvaneTolmOutputChannel::IIviDCPwrOutput_get_VoltageLevel, &value), S_OK);
  double min = -1;
  double max = -1;
  EXPECT_EQ(RunFrame<kRowMinMax>(channel, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_QueryCurrentLevelMinMax,
                                 &min, &max),
            S_OK);
  const std::vector<std::string> all = m_instrument.Commands();
  // Compares the last three messages only, since those of Initialize come before them.
  EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
            (std::vector<std::string>{":VOLT 123.46", ":VOLT?", ":CURR? MIN;:CURR? MAX"}));
  EXPECT_EQ(value, 3.5);
  EXPECT_EQ(min, 0.0);
  EXPECT_EQ(max, 5.25);
  ExpectBalanced();
}

TEST_F(FrameTest, ANotImplementedHookLeavesNoErrorInformation) {
  Start();
  // A record is planted first, so finding none afterwards shows that the call cleared it rather
  // than that none was ever set.
  SetErrorRecord(std::string_view("left over"), std::string_view("test"), GUID_NULL);
  EXPECT_EQ(
      RunFrame<kRowNotImplemented>(m_channels[0], &OrvaneTolmOutputChannel::IIviDCPwrOutput_put_VoltageLevel, 1.0),
      E_NOTIMPL);
  EXPECT_FALSE(TakeError().present);
  EXPECT_EQ(NewMessages(), 0u);
}

TEST_F(FrameTest, AnExceptionBecomesTheResultAndUnwindsEverything) {
  Start();
  // The return type is spelled out because a body that only throws would be deduced as void.
  auto hook = [](OrvaneTolmOutputChannel&, double) -> HRESULT { ThrowHr(E_OUTOFMEMORY); };
  EXPECT_EQ(RunFrame<kRowPut>(m_channels[0], hook, 1.0), E_OUTOFMEMORY);
  ExpectBalanced();
  bool free = false;
  // Tried from another thread, because a lock that admits its owner again would hide one left held
  // by this thread. The same thread unlocks it, and the join comes before `free` is read.
  std::thread other([&] {
    free = m_driver->GetDriverLock().TryLock();
    if (free) m_driver->GetDriverLock().Unlock();
  });
  other.join();
  EXPECT_TRUE(free);
}

TEST_F(FrameTest, AFormattingFailureCallsNoHookAndSendsNothing) {
  Start();
  int calls = 0;
  auto hook = [&](OrvaneTolmOutputChannel&, IviDCPwrTriggerSourceEnum) {
    ++calls;
    return S_OK;
  };
  // 99 is no value of the enum, so building the text fails before the hook is reached; the error
  // quotes the number as passed.
  EXPECT_EQ(RunFrame<kRowEnum>(m_channels[0], hook, static_cast<IviDCPwrTriggerSourceEnum>(99)), MakeHr(0x80047010u));
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: Invalid value '99' for method 'put_TriggerSource', parameter 'nVal'.");
  EXPECT_EQ(e.iid, IID_IIviDCPwrOutput);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(NewMessages(), 0u);
  ExpectBalanced();
}

TEST_F(FrameTest, SimulationStoresPerChannelAndNeverTalksToTheInstrument) {
  Start();
  // Switched on only after Start, so the channels come from the scripted instrument's list and its
  // messages are already counted.
  m_driver->Configuration().Options.Simulate = true;
  int calls = 0;
  auto put = [&](OrvaneTolmOutputChannel&, double) {
    ++calls;
    return S_OK;
  };
  auto get = [&](OrvaneTolmOutputChannel&, double*) {
    ++calls;
    return S_OK;
  };
  // Each output variable starts at a value other than the expected one, so a call that returned
  // S_OK without writing would be noticed.
  double value = -1;
  EXPECT_EQ(RunFrame<kRowGet>(m_channels[0], get, &value), S_OK);
  EXPECT_EQ(value, 0.0);  // never put: zero
  // Put and get use different rows but share the stored value, which belongs to the attribute and
  // not to the row.
  EXPECT_EQ(RunFrame<kRowPut>(m_channels[0], put, 5.0), S_OK);
  EXPECT_EQ(RunFrame<kRowGet>(m_channels[0], get, &value), S_OK);
  EXPECT_EQ(value, 5.0);
  EXPECT_EQ(RunFrame<kRowGet>(m_channels[1], get, &value), S_OK);
  EXPECT_EQ(value, 0.0);  // the other channel keeps its own value
  VARIANT_BOOL enabled = 0;
  auto getBool = [&](OrvaneTolmOutputChannel&, VARIANT_BOOL*) {
    ++calls;
    return S_OK;
  };
  EXPECT_EQ(RunFrame<kRowGetBool>(m_channels[0], getBool, &enabled), S_OK);
  EXPECT_EQ(enabled, VARIANT_TRUE);  // the member's own default
  double limit = 9;
  EXPECT_EQ(RunFrame<kRowZero>(m_channels[0], get, &limit), S_OK);
  EXPECT_EQ(limit, 0.0);
  // None of the hooks ran: simulation answers in their place, including for the put.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(NewMessages(), 0u);
  // A reset invalidates every simulated value of the tree.
  m_driver->CDriver::InvalidateAllAttributes();
  // The 5.0 stored above is gone, and the read answers zero again as it did before the first put.
  EXPECT_EQ(RunFrame<kRowGet>(m_channels[0], get, &value), S_OK);
  EXPECT_EQ(value, 0.0);
}
