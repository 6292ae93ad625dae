// The driver's one lock, the weak link from a channel to its driver, the
// close at the last release, and the detached channel.
#include <atomic>
#include <thread>

#include "core/MemberFrame.h"
#include "trace/DriverTrace.h"
#include "platform/ivi/MemoryConfigStore.h"
#include "tests/core/DriverTestSupport.h"

using namespace coretest;

// A channel member and a driver member as the frame runs them (their hooks
// are the tests' own).
inline constexpr CMemberRow kRowChannelProbe{ortolm::members::IIviDCPwrOutput_get_VoltageLevel};
// The exempt row: its hook runs on a detached channel too, where the row above answers error 12
// without calling its hook.
inline constexpr CMemberRow kRowChannelChild{ortolm::members::IOrvaneTolmOutputChannel_get_Function,
                                             {.Exempt = true}};
inline constexpr CMemberRow kRowDriverProbe{ortolm::members::IIviDCPwrTrigger_Abort};

namespace {

constexpr HRESULT kNotConnectedError = MakeHr(0x8004701Du);

class LifetimeTest : public ::testing::Test {
 protected:
  // The catalog "0,1" gives the driver two channels, and the tests work on the second one.
  // m_channel is the implementation object behind m_output, so it stays valid only while a
  // reference to the channel is held.
  void Start(const std::string& options = "") {
    m_instrument.Typical("0,1");
    m_driver = NewDriver();
    ASSERT_EQ(Initialize(m_driver->GetControllingUnknown(), kResource, false, false, options), S_OK)
        << TakeError().description;
    CComBSTR name("OutputChannel2");
    ASSERT_EQ(As<IIviDCPwrOutputs>(m_driver->GetControllingUnknown())->get_Item(name, &m_output.p), S_OK);
    m_channel = static_cast<OrvaneTolmOutputChannel*>(
        static_cast<__IIviDCPwrOutput<OrvaneTolmOutputChannel>*>(m_output.p));
  }

  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  // Members are destroyed in reverse order, so the channel and the driver go before the scripted
  // instrument that the driver closes at its last release.
  ScriptedInstrument m_instrument;
  CComPtr<OrvaneTolm> m_driver;
  CComPtr<IIviDCPwrOutput> m_output;  // keeps the channel alive
  OrvaneTolmOutputChannel* m_channel = nullptr;
};

// Counts how often a probe's hook ran.
struct ProbeHook {
  // A pointer to the test's own counter, so the count reaches the test even though the call
  // operator is const and the hook is passed as a temporary.
  int* calls;
  template <class Node, class... A>
  HRESULT operator()(Node&, A...) const {
    ++*calls;
    return S_OK;
  }
};

// Lets a destroyed trace object tell that its driver is gone.
class CWatchedTrace final : public CNullDriverTrace {
 public:
  // The counter is shared, so a test can read it after the driver and its trace object are
  // destroyed.
  explicit CWatchedTrace(std::shared_ptr<std::atomic<int>> alive) : m_alive(std::move(alive)) { ++*m_alive; }
  ~CWatchedTrace() override { --*m_alive; }

 private:
  std::shared_ptr<std::atomic<int>> m_alive;
};

}  // namespace

// --- one lock -------------------------------------------------------------------------------

TEST_F(LifetimeTest, AChannelSharesItsDriversLockObject) {
  Start();
  EXPECT_EQ(&m_channel->GetDriverLock(), &m_driver->GetDriverLock());
}

TEST_F(LifetimeTest, WhileADriverMemberRunsAChannelCannotTakeTheLock) {
  Start();
  // Starts as true, so the false expected below can only come from a refused TryLock.
  bool channelLockFree = true;
  auto hook = [&](OrvaneTolm&) {
    // A critical section lets the thread that owns it in again, so the attempt has to come from a
    // second thread. TryLock does not wait; a waiting lock would hang, because the hook joins the
    // thread while the driver member still holds the lock.
    std::thread other([&] {
      CCriticalSection& lock = m_channel->GetDriverLock();
      channelLockFree = lock.TryLock();
      if (channelLockFree) lock.Unlock();
    });
    other.join();
    return S_OK;
  };
  ASSERT_EQ(RunFrame<kRowDriverProbe>(m_driver.p, hook), S_OK);
  EXPECT_FALSE(channelLockFree);
}

TEST_F(LifetimeTest, TwoThreadsOnTheDriverAndAChannelEachGetTheirOwnInterfaceId) {
  Start();
  constexpr int kCalls = 500;
  // The threads count mismatches and the main thread checks the totals after both joins. COM keeps
  // error information per thread, so each loop takes the error that its own call left.
  std::atomic<int> wrongDriver{0};
  std::atomic<int> wrongChannel{0};
  std::thread driverThread([&] {
    auto utility = As<IIviDriverUtility>(m_driver->GetControllingUnknown());
    for (int i = 0; i < kCalls; ++i) {
      if (utility->LockObject() != MakeHr(0x80047011u)) ++wrongDriver;
      const TakenError e = TakeError();
      if (e.iid != IID_IIviDriverUtility ||
          e.description != "OrvaneTolm: Does not support this class-compliant feature: method 'LockObject'.")
        ++wrongDriver;
    }
  });
  std::thread channelThread([&] {
    // The hook lets the other thread run between the push and the report.
    auto hook = [](OrvaneTolmOutputChannel& node, double*) {
      std::this_thread::yield();
      return node.ReportError(23);
    };
    for (int i = 0; i < kCalls; ++i) {
      double value = 0;
      if (RunFrame<kRowChannelProbe>(m_channel, hook, &value) != MakeHr(0x80047059u)) ++wrongChannel;
      const TakenError e = TakeError();
      if (e.iid != IID_IIviDCPwrOutput || e.description != "OrvaneTolm: Unexpected response from the instrument.")
        ++wrongChannel;
    }
  });
  driverThread.join();
  channelThread.join();
  EXPECT_EQ(wrongDriver.load(), 0);
  EXPECT_EQ(wrongChannel.load(), 0);
  // Each call pushes a context and has to pop it on its error path as well, so 1000 failing calls
  // leave a depth of 0.
  EXPECT_EQ(m_driver->GetCallContextStack().Depth(), 0u);
}

// --- the detached channel ----------------------------------------------------------------------

TEST_F(LifetimeTest, AChannelKeptAfterCloseAnswersError12AndTouchesNothing) {
  Start();
  ASSERT_EQ(As<IIviDriver>(m_driver->GetControllingUnknown())->Close(), S_OK);
  EXPECT_EQ(m_channel->GetRoot(), nullptr);
  // Counted after Close, so messages sent by Close itself do not matter to the comparison below.
  const size_t sent = m_instrument.Fake().Messages().size();
  int calls = 0;
  // A marker value: still 7 afterwards shows that the refused call did not write its out
  // parameter.
  double value = 7;
  EXPECT_EQ(RunFrame<kRowChannelProbe>(m_channel, ProbeHook{&calls}, &value), kNotConnectedError);
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: A connection to the instrument has not been established.");
  EXPECT_EQ(e.iid, IID_IIviDCPwrOutput);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(m_instrument.Fake().Messages().size(), sent);
  EXPECT_EQ(m_driver->GetCallContextStack().Depth(), 0u);
}

TEST_F(LifetimeTest, ADetachedChannelStillHandsOutItsChildInterfaces) {
  Start();
  ASSERT_EQ(As<IIviDriver>(m_driver->GetControllingUnknown())->Close(), S_OK);
  auto getter = [](OrvaneTolmOutputChannel& node, IOrvaneTolmOutputChannelFunction** val) {
    return DefaultHook(node, val);
  };
  CComPtr<IOrvaneTolmOutputChannelFunction> function;
  EXPECT_EQ(RunFrame<kRowChannelChild>(m_channel, getter, &function.p), S_OK);
  EXPECT_TRUE(IsSameObject(function, m_output));
  // The exempt row skips the connection check, not the check for null pointers: a null out
  // parameter is still error 22 with the channel's own interface id.
  EXPECT_EQ(RunFrame<kRowChannelChild>(m_channel, getter, static_cast<IOrvaneTolmOutputChannelFunction**>(nullptr)),
            MakeHr(0x80047058u));
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: Null pointer passed for method 'get_Function', parameter 'val'.");
  EXPECT_EQ(e.iid, IID_IOrvaneTolmOutputChannel);
}

TEST_F(LifetimeTest, AChannelAnswersError12AfterItsDriverIsGone) {
  Start();
  // Only m_output holds the channel now, so the calls below have to notice the missing driver
  // instead of following a pointer to it.
  m_driver.Release();
  int calls = 0;
  double value = 0;
  EXPECT_EQ(RunFrame<kRowChannelProbe>(m_channel, ProbeHook{&calls}, &value), kNotConnectedError);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(m_channel->IsInitialized());
  EXPECT_EQ(m_channel->GetIoSession(), nullptr);
  EXPECT_EQ(m_channel->GetVisaComSession(), nullptr);
}

// --- no reference cycle -----------------------------------------------------------------------------

TEST_F(LifetimeTest, AHeldChannelDoesNotKeepItsDriverAlive) {
  auto alive = std::make_shared<std::atomic<int>>(0);
  // The factory is swapped before Start, since the driver gets its trace object there, and put
  // back right after it so that later drivers do not get a watched one.
  DriverTraceFactory previous = SetDriverTraceFactory([alive] { return std::make_unique<CWatchedTrace>(alive); });
  Start();
  SetDriverTraceFactory(std::move(previous));
  ASSERT_EQ(alive->load(), 1);
  m_driver.Release();  // the last client reference of the driver
  EXPECT_EQ(alive->load(), 0);
  EXPECT_TRUE(m_instrument.Fake().Closed());
  EXPECT_EQ(m_channel->GetRoot(), nullptr);
  EXPECT_EQ(m_channel->GetParent(), nullptr);
}

TEST_F(LifetimeTest, TheLastReleaseOfADriverThatWasNotClosedClosesIt) {
  // Taken before the driver exists, so equality at the end means that nothing created by this test
  // is still counted.
  const long before = ModuleLockCount();
  Start();
  m_output.Release();
  // This pointer holds no reference and would dangle after the driver's release.
  m_channel = nullptr;
  m_driver.Release();
  EXPECT_TRUE(m_instrument.Fake().Closed());
  // The driver, both channels and the session's objects are gone.
  EXPECT_EQ(ModuleLockCount(), before);
}

TEST(LifetimeSimulated, ReleasingAnInitializedSimulatedDriverFreesDriverAndChannels) {
  CScopedConfigStoreFactory noStore([](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  });
  const long before = ModuleLockCount();
  {
    auto driver = NewDriver();
    ASSERT_EQ(Initialize(driver->GetControllingUnknown(), "Dev", false, false, "Simulate=true"), S_OK);
    // A simulated driver adds two to the count; both have to go when the smart pointer leaves this
    // block.
    EXPECT_EQ(ModuleLockCount(), before + 2);
  }
  EXPECT_EQ(ModuleLockCount(), before);
}

TEST(LifetimeCreation, ADriverIsCreatedThroughCoCreateInstance) {
  ASSERT_TRUE(kModuleLoaded);
  CComPtr<IIviDriver> driver;
  ASSERT_EQ(CoCreateInstance(CLSID_OrvaneTolm, nullptr, CLSCTX_INPROC_SERVER, IID_IIviDriver,
                             reinterpret_cast<void**>(&driver.p)),
            S_OK);
  CComBSTR identifier;
  ASSERT_EQ(As<IIviDriverIdentity>(driver)->get_Identifier(&identifier), S_OK);
  EXPECT_EQ(identifier.ToNarrow(), "OrvaneTolm");
  // Starts as true, so the expected false must have been written by the getter.
  VARIANT_BOOL initialized = VARIANT_TRUE;
  ASSERT_EQ(driver->get_Initialized(&initialized), S_OK);
  EXPECT_EQ(initialized, VARIANT_FALSE);
}
