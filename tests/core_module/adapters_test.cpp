// The interface adapters: every table entry of every interface of both classes
// reaches the body of the interface that declares the member, with its
// arguments and result unchanged.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "FakeClasses.h"

namespace {

using fake::g_bodyResult;
using fake::g_lastCall;
using fake::Show;
using DriverPtr = CComPtr<fake::Driver>;
using ChannelPtr = CComPtr<fake::Channel>;

// Calls member `fn` of interface pointer `p` with value-initialised arguments.
template <class... A, class I, class F>
HRESULT CallWithDefaults(I* p, F fn) {
  return (p->*fn)(A{}...);
}

// One table entry of an interface: reached through `viaIid`, it must run `body`.
struct Route {
  // Selects the base subobject that the call goes through; via and member serve the failure
  // messages.
  const IID* viaIid;
  std::string via;
  std::string member;
  // Names the interface that declares the member, which differs from via when the member is
  // inherited.
  std::string body;
  // The argument must be exactly a pointer to the via interface, converted to void*: the lambda
  // casts it straight back, and a pointer to another base would use the wrong table.
  HRESULT (*call)(void* itf);
};

#define ROUTE_ROW(Via, I, Mem, N, P)                                                    \
  Route{&IID_##Via, #Via, #Mem, "Body_" #I "_" #Mem, [](void* itf) -> HRESULT {         \
          return CallWithDefaults<ORTOLM_PTYPES_##N P>(static_cast<Via*>(itf), &Via::Mem); \
        }},
#define ROUTES_OF(I, Base, ...) ORTOLM_MEMBERS_##Base(ROUTE_ROW, I) ORTOLM_MEMBERS_##I(ROUTE_ROW, I)

// Built on the first call and shared by both classes. It holds the routes of all three interface
// groups, so CheckEveryRoute has to skip those that the object at hand does not implement.
const std::vector<Route>& AllRoutes() {
  static const std::vector<Route> routes = {ORTOLM_IVIDRIVER_INTERFACES(ROUTES_OF) ORTOLM_IVIDCPWR_INTERFACES(ROUTES_OF)
                                                ORTOLM_ORVANETOLM_INTERFACES(ROUTES_OF)};
  return routes;
}

// The class's own base subobject for an interface (not what QueryInterface
// gives, which answers IIviDriver with the IOrvaneTolm branch).
#define SUBOBJECT_OF(Class, I) \
  if (iid == IID_##I) return static_cast<I*>(static_cast<__##I<Class>*>(obj));
// Compares the id with the class's interfaces one after another and returns the matching base as a
// borrowed pointer, with no reference added. An unlisted id falls through to nullptr.
void* DriverSubobject(fake::Driver* obj, const IID& iid) {
  ORTOLM_CLASS_INTERFACES_OrvaneTolm(SUBOBJECT_OF, fake::Driver) return nullptr;
}
// Works like DriverSubobject over the channel's list, so the id of a driver interface gives
// nullptr here.
void* ChannelSubobject(fake::Channel* obj, const IID& iid) {
  ORTOLM_CLASS_INTERFACES_OrvaneTolmOutputChannel(SUBOBJECT_OF, fake::Channel) return nullptr;
}

// Runs the routes that the object has and returns how many there were. The callers compare that
// number with a fixed total, because a route skipped by mistake would otherwise go unnoticed.
template <class Obj>
int CheckEveryRoute(Obj* obj, void* (*subobject)(Obj*, const IID&)) {
  int reached = 0;
  for (const Route& r : AllRoutes()) {
    void* itf = subobject(obj, *r.viaIid);
    if (!itf) continue;
    // Cleared before the call so that an entry which reaches no body cannot pass on the record of
    // the one before.
    g_lastCall = {};
    EXPECT_EQ(r.call(itf), S_OK) << r.via << "::" << r.member;
    EXPECT_EQ(g_lastCall.body, r.body) << "through " << r.via << "::" << r.member;
    ++reached;
  }
  return reached;
}

// Creates one object of each class per test. The result that the bodies return is a thread-wide
// variable, so it is set to S_OK before and after each test; a failure code chosen by one test
// would otherwise reach the next.
class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_bodyResult = S_OK;
    ASSERT_EQ(CreateComObject(driver), S_OK);
    ASSERT_EQ(CreateComObject(channel), S_OK);
  }
  void TearDown() override { g_bodyResult = S_OK; }
  CComPtr<fake::Driver> driver;
  CComPtr<fake::Channel> channel;
};

TEST_F(AdapterTest, EveryTableEntryOfTheDriverReachesTheBodyOfItsDeclaringInterface) {
  // 20 interfaces, inherited members included: 168 table entries.
  EXPECT_EQ(CheckEveryRoute<fake::Driver>(driver.p, &DriverSubobject), 168);
}

TEST_F(AdapterTest, EveryTableEntryOfTheChannelReachesTheBodyOfItsDeclaringInterface) {
  // Counts table entries, not distinct bodies, so an inherited member adds one for each interface
  // that carries it. The total changes when a member or an interface is added.
  EXPECT_EQ(CheckEveryRoute<fake::Channel>(channel.p, &ChannelSubobject), 116);
}

TEST_F(AdapterTest, SameNamedMembersOfTwoInterfacesReachTheirOwnBodies) {
  // The calls take both pointers, whichever they use, so that driver and channel rows share one
  // function type.
  struct Case {
    HRESULT (*call)(const DriverPtr&, const ChannelPtr&);
    const char* body;
  };
  // The output variables can stay uninitialised and the BSTR unfreed, because the recording bodies
  // note the address and neither read nor write what is there.
  const Case cases[] = {
      {[](const DriverPtr&, const ChannelPtr& c) { VARIANT_BOOL v; return c.As<IIviDCPwrOutput>()->get_Enabled(&v); },
       "Body_IIviDCPwrOutput_get_Enabled"},
      {[](const DriverPtr&, const ChannelPtr& c) {
         VARIANT_BOOL v;
         return c.As<IOrvaneTolmOutputChannel>()->get_Enabled(&v);
       },
       "Body_IOrvaneTolmOutputChannel_get_Enabled"},
      {[](const DriverPtr&, const ChannelPtr& c) { return c.As<IIviDCPwrOutput>()->put_VoltageLevel(1.0); },
       "Body_IIviDCPwrOutput_put_VoltageLevel"},
      {[](const DriverPtr&, const ChannelPtr& c) { return c.As<IOrvaneTolmOutputChannel>()->put_VoltageLevel(1.0); },
       "Body_IOrvaneTolmOutputChannel_put_VoltageLevel"},
      {[](const DriverPtr& d, const ChannelPtr&) {
         LONG n;
         return d.As<IIviDCPwrOutputs>()->get_Count(&n);
       },
       "Body_IIviDCPwrOutputs_get_Count"},
      {[](const DriverPtr& d, const ChannelPtr&) {
         LONG n;
         return d.As<IOrvaneTolmOutputs>()->get_Count(&n);
       },
       "Body_IOrvaneTolmOutputs_get_Count"},
      {[](const DriverPtr& d, const ChannelPtr&) { return d.As<IIviDCPwrTrigger>()->Abort(); },
       "Body_IIviDCPwrTrigger_Abort"},
      {[](const DriverPtr& d, const ChannelPtr&) { return d.As<IOrvaneTolmTrigger>()->Abort(); },
       "Body_IOrvaneTolmTrigger_Abort"},
      {[](const DriverPtr& d, const ChannelPtr&) {
         SHORT v;
         return d.As<IOrvaneTolmStatusOperation>()->get_EventRegister(&v);
       },
       "Body_IOrvaneTolmStatusOperation_get_EventRegister"},
      {[](const DriverPtr& d, const ChannelPtr&) {
         SHORT v;
         return d.As<IOrvaneTolmStatusQuestionable>()->get_EventRegister(&v);
       },
       "Body_IOrvaneTolmStatusQuestionable_get_EventRegister"},
      {[](const DriverPtr& d, const ChannelPtr&) { return d.As<IOrvaneTolmStatus>()->Clear(); },
       "Body_IOrvaneTolmStatus_Clear"},
      {[](const DriverPtr&, const ChannelPtr& c) { return c.As<IOrvaneTolmOutputChannelProtection>()->Clear(); },
       "Body_IOrvaneTolmOutputChannelProtection_Clear"},
      // Inherited members run the body of the interface that declares them.
      {[](const DriverPtr& d, const ChannelPtr&) {
         VARIANT_BOOL v;
         return d.As<IIviDCPwr>()->get_Initialized(&v);
       },
       "Body_IIviDriver_get_Initialized"},
      {[](const DriverPtr& d, const ChannelPtr&) {
         VARIANT_BOOL v;
         return d.As<IOrvaneTolm>()->get_Initialized(&v);
       },
       "Body_IIviDriver_get_Initialized"},
      {[](const DriverPtr& d, const ChannelPtr&) {
         BSTR v;
         return d.As<IIviDriverIdentity>()->get_Vendor(&v);
       },
       "Body_IIviComponentIdentity_get_Vendor"},
  };
  for (const Case& c : cases) {
    // Two neighbouring rows expect the same get_Initialized body; without this, the second could
    // pass on the record left by the first.
    g_lastCall = {};
    EXPECT_EQ(c.call(driver, channel), S_OK);
    EXPECT_EQ(g_lastCall.body, c.body);
  }
}

TEST_F(AdapterTest, ArgumentsReachTheBodyUnchangedAndInOrder) {
  CComPtr<IOrvaneTolmMemory> memory = driver.As<IOrvaneTolmMemory>();
  // Ten different addresses, so two swapped outputs would show up as a mismatch.
  double v[10] = {};
  EXPECT_EQ(memory->PreviewMemory(3, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]), S_OK);
  std::vector<std::string> expected = {"3"};
  // Taken by reference, since the address of a copy would not match the one passed to
  // PreviewMemory.
  for (double& d : v) expected.push_back(Show(&d));
  EXPECT_EQ(g_lastCall.body, "Body_IOrvaneTolmMemory_PreviewMemory");
  EXPECT_EQ(g_lastCall.args, expected);

  BSTR resource = SysAllocString(u"TCPIP0::127.0.0.1::5025::SOCKET");
  BSTR options = SysAllocString(u"Simulate=true");
  EXPECT_EQ(driver.As<IIviDCPwr>()->Initialize(resource, VARIANT_TRUE, 1, options), S_OK);
  // Strings are compared by address, so passing a copy would fail. VARIANT_TRUE shows as -1; had
  // it been turned into a bool on the way, it would show as 1.
  EXPECT_EQ(g_lastCall.args, (std::vector<std::string>{Show(resource), "-1", "1", Show(options)}));
  SysFreeString(resource);
  SysFreeString(options);

  CComPtr<IOrvaneTolmOutputChannelOffTimer> offTimer = channel.As<IOrvaneTolmOutputChannelOffTimer>();
  // Needs all 64 bits: cut down to 32, this value would arrive as -1.
  EXPECT_EQ(offTimer->put_OffTimerTime(std::numeric_limits<int64_t>::max()), S_OK);
  EXPECT_EQ(g_lastCall.args, std::vector<std::string>{"9223372036854775807"});

  CComPtr<IIviDCPwrOutput> output = channel.As<IIviDCPwrOutput>();
  double measured = 0;
  EXPECT_EQ(output->Measure(IviDCPwrMeasurementVoltage, &measured), S_OK);
  // Show prints an enum as its number, here 1 for the voltage measurement.
  EXPECT_EQ(g_lastCall.args, (std::vector<std::string>{"1", Show(&measured)}));
}

TEST_F(AdapterTest, NullArgumentsPassThroughToTheBody) {
  EXPECT_EQ(driver.As<IIviDCPwrOutputs>()->get_Item(nullptr, nullptr), S_OK);
  EXPECT_EQ(g_lastCall.body, "Body_IIviDCPwrOutputs_get_Item");
  // Show needs the parameter's type spelled out, because a bare nullptr is not a pointer type to
  // it. Both sides then read ptr: followed by the null address, which shows that the adapters
  // leave null checks to the bodies.
  EXPECT_EQ(g_lastCall.args, (std::vector<std::string>{Show<BSTR>(nullptr), Show<IIviDCPwrOutput**>(nullptr)}));
  EXPECT_EQ(channel.As<IOrvaneTolmOutputChannel>()->MeasureAll(nullptr, nullptr), S_OK);
  EXPECT_EQ(g_lastCall.args, (std::vector<std::string>{Show<double*>(nullptr), Show<double*>(nullptr)}));
}

TEST_F(AdapterTest, TheBodysResultReachesTheCallerUnchanged) {
  // Success codes other than S_OK (the warnings) and failures alike.
  for (HRESULT hr : {S_FALSE, MakeHr(0x00047065u), MakeHr(0x80047058u), E_NOTIMPL}) {
    // The loop ends with E_NOTIMPL still set; TearDown puts S_OK back.
    g_bodyResult = hr;
    EXPECT_EQ(driver.As<IIviDriverUtility>()->Reset(), hr);
    VARIANT_BOOL v;
    EXPECT_EQ(channel.As<IIviDCPwrOutput>()->get_OVPEnabled(&v), hr);
  }
}

}  // namespace
