// A double setter in simulation refuses NaN and the infinities as an
// instrument session does: the same status and the same description, and the
// value put before stays. The setters are every put_<X>(double) of every
// interface in the member lists, so a new one is covered as soon as it is
// declared; the ones users met storing NaN are named, so that the table can
// never be empty.
#include <cmath>
#include <map>
#include <set>

#include "tests/members/MembersTestSupport.h"

using namespace memberstest;

namespace {

struct DoubleSetter {
  std::string interfaceName;
  std::string member;  // "put_VoltageLevel"
  const IID* iid;      // the interface's
  std::function<HRESULT(IUnknown*, double)> put;
  std::function<HRESULT(IUnknown*, double*)> get;  // get_<X> of the same interface; empty when there is none
};

void PrintTo(const DoubleSetter& s, std::ostream* os) { *os << s.interfaceName << "::" << s.member; }

// The member through interface I of `object`; E_NOINTERFACE when the object
// does not have I (the driver and its channels have different interfaces).
template <class I, class M, class... A>
HRESULT CallThrough(IUnknown* object, M member, A... args) {
  CComPtr<I> p;
  if (FAILED(QueryInterfaceTo(object, &p.p))) return E_NOINTERFACE;
  return (p.p->*member)(args...);
}

struct Collected {
  std::vector<DoubleSetter> setters;
  std::map<std::string, std::function<HRESULT(IUnknown*, double*)>> getters;  // "I::get_X"
};

template <class I, class M>
void Collect(Collected& out, const char* interfaceName, std::string_view member, M pointer) {
  if constexpr (std::is_same_v<M, HRESULT (I::*)(double)>) {
    if (member.starts_with("put_"))
      out.setters.push_back({interfaceName,
                             std::string(member),
                             &IidOf<I>(),
                             [pointer](IUnknown* o, double v) { return CallThrough<I>(o, pointer, v); },
                             {}});
  } else if constexpr (std::is_same_v<M, HRESULT (I::*)(double*)>) {
    if (member.starts_with("get_"))
      out.getters[std::string(interfaceName) + "::" + std::string(member)] = [pointer](IUnknown* o, double* v) {
        return CallThrough<I>(o, pointer, v);
      };
  }
}

const std::vector<DoubleSetter>& DoubleSetters() {
  static const std::vector<DoubleSetter> setters = [] {
    Collected c;
#define COLLECT_MEMBER(ctx, I, Mem, N, P) Collect<I>(c, #I, #Mem, &I::Mem);
#define COLLECT_INTERFACE(I, ...) ORTOLM_MEMBERS_##I(COLLECT_MEMBER, ~)
    ORTOLM_IVIDRIVER_INTERFACES(COLLECT_INTERFACE)
    ORTOLM_IVIDCPWR_INTERFACES(COLLECT_INTERFACE)
    ORTOLM_ORVANETOLM_INTERFACES(COLLECT_INTERFACE)
#undef COLLECT_INTERFACE
#undef COLLECT_MEMBER
    for (DoubleSetter& s : c.setters) {
      const auto get = c.getters.find(s.interfaceName + "::get_" + s.member.substr(4));
      if (get != c.getters.end()) s.get = get->second;
    }
    return c.setters;
  }();
  return setters;
}

// The setters users found storing NaN and the infinities in simulation.
const std::set<std::pair<std::string, std::string>> kNamed = {
    {"IIviDCPwrOutput", "put_VoltageLevel"},
    {"IIviDCPwrOutput", "put_CurrentLimit"},
    {"IIviDCPwrOutput", "put_OVPLimit"},
    {"IIviDCPwrOutput", "put_TriggeredVoltageLevel"},
    {"IOrvaneTolmOutputChannelFunction", "put_OnDelay"},
    {"IOrvaneTolmOutputChannelOffTimer", "put_OffTimerInvalid"},
    {"IOrvaneTolmOutputChannelOffTimer", "put_OffTimerCcOver"},
    {"IOrvaneTolmOutputChannelOffTimer", "put_OffTimerCcUnder"},
    {"IOrvaneTolmOutputChannelOffTimer", "put_OffTimerCvOver"},
    {"IOrvaneTolmOutputChannelOffTimer", "put_OffTimerCvUnder"},
    {"IOrvaneTolmOutputChannel", "put_TriggeredVoltageLevel"},
    {"IOrvaneTolmOutputChannelProtection", "put_WatchdogTime"},
    {"IOrvaneTolmOutputChannelProtection", "put_OCPDelay"},
};

const struct {
  double value;
  const char* text;  // as the description quotes it
} kNotFinite[] = {{std::nan(""), "nan"}, {HUGE_VAL, "inf"}, {-HUGE_VAL, "-inf"}};

// The driver of MemberFixture over the scripted instrument, and a second one
// initialized with Simulate on.
class SimulatedNotFinite : public MemberFixture, public ::testing::WithParamInterface<DoubleSetter> {
 protected:
  void SetUp() override {
    Start();
    ASSERT_EQ(m_simulated.Initialize("Simulate=true"), S_OK) << TakeError().description;
  }
  // The object of `driver` that has the setter's interface: its first channel or the driver itself.
  IUnknown* Holder(Driver& driver) {
    CComPtr<IUnknown> onChannel;
    if (SUCCEEDED(driver.output->QueryInterface(*GetParam().iid, reinterpret_cast<void**>(&onChannel.p))))
      return driver.output;
    return driver.object->GetControllingUnknown();
  }

  Driver m_simulated;
};

}  // namespace

TEST(DoubleSetters, AreTakenFromTheMemberListsAndIncludeEveryNamedOne) {
  std::set<std::pair<std::string, std::string>> found;
  for (const DoubleSetter& s : DoubleSetters()) found.emplace(s.interfaceName, s.member);
  for (const auto& named : kNamed) EXPECT_TRUE(found.contains(named)) << named.first << "::" << named.second;
  EXPECT_GE(found.size(), kNamed.size() + 10);
}

TEST_P(SimulatedNotFinite, IsRefusedAsOnAnInstrumentAndTheValueStays) {
  const DoubleSetter& s = GetParam();
  IUnknown* instrument = Holder(m_driver);
  IUnknown* simulated = Holder(m_simulated);
  const bool named = kNamed.contains({s.interfaceName, s.member});
  constexpr double kKept = 1.5;
  const HRESULT kept = s.put(simulated, kKept);
  TakeError();
  if (named) {
    EXPECT_EQ(kept, S_OK);
    EXPECT_TRUE(s.get);
  }
  for (const auto& bad : kNotFinite) {
    SCOPED_TRACE(bad.text);
    Mark();
    const HRESULT onInstrument = s.put(instrument, bad.value);
    const TakenError instrumentError = TakeError();
    EXPECT_TRUE(FAILED(onInstrument));
    EXPECT_EQ(Sent(), Messages{});

    const HRESULT inSimulation = s.put(simulated, bad.value);
    const TakenError simulationError = TakeError();
    EXPECT_EQ(inSimulation, onInstrument);
    EXPECT_EQ(simulationError.present, instrumentError.present);
    EXPECT_EQ(simulationError.description, instrumentError.description);
    EXPECT_EQ(simulationError.iid, instrumentError.iid);
    if (named) {
      EXPECT_EQ(inSimulation, kError8);
      EXPECT_EQ(simulationError.description, std::string("OrvaneTolm: Invalid value '") + bad.text + "' for method '" +
                                                 s.member + "', parameter 'val'.");
    }
    if (s.get && kept == S_OK) {
      double back = -1;
      EXPECT_EQ(s.get(simulated, &back), S_OK) << TakeError().description;
      EXPECT_EQ(back, kKept);
    }
  }
  EXPECT_EQ(Instrument().Fake().Messages().size(), m_mark);
  m_driver.ExpectBalanced();
  m_simulated.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Members, SimulatedNotFinite, ::testing::ValuesIn(DoubleSetters()),
                         [](const ::testing::TestParamInfo<DoubleSetter>& info) {
                           return info.param.interfaceName + "_" + info.param.member;
                         });
