// NaN and the infinities through the C API in simulation: every ViReal64
// attribute that can be written and every named ViReal64 accessor refuses
// them as an instrument session does (the same status, the same recorded
// description), and the value written before stays.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "ivic/AttributeTable.h"
#include "ortolm/ortolm.h"
#include "tests/ivic/ScriptedSession.h"

namespace {

using ivictest::Messages;
using ivictest::Session;
using ivictest::TakeError;

constexpr const char* kFirstOutput = "OutputChannel1";

struct RealSetter {
  std::string name;
  ViAttr id;
  bool channel;
  std::function<ViStatus(ViSession, ViConstString, ViReal64)> set;
};

// Every writable ViReal64 row of the attribute table, through ortolm_SetAttributeViReal64.
std::vector<RealSetter> AttributeSetters() {
  std::vector<RealSetter> out;
  ortolm::ivic::ForEachAttribute([&](const ortolm::ivic::AttributeEntry& e) {
    if (e.type != ortolm::ivic::AttributeType::kReal64 || e.setter == nullptr) return;
    out.push_back(
        {std::string(e.name), e.id, e.level == ortolm::ivic::AttributeLevel::kChannel,
         [id = e.id](ViSession vi, ViConstString c, ViReal64 v) { return ortolm_SetAttributeViReal64(vi, c, id, v); }});
  });
  return out;
}

template <class T>
void AddAccessor(std::vector<RealSetter>& out, const char* name, ViAttr id,
                 ViStatus (*f)(ViSession, ViConstString, T)) {
  if constexpr (std::is_same_v<T, ViReal64>)
    out.push_back({name, id, true, [f](ViSession vi, ViConstString c, ViReal64 v) { return f(vi, c, v); }});
}
template <class T>
void AddAccessor(std::vector<RealSetter>& out, const char* name, ViAttr id, ViStatus (*f)(ViSession, T)) {
  if constexpr (std::is_same_v<T, ViReal64>)
    out.push_back({name, id, false, [f](ViSession vi, ViConstString, ViReal64 v) { return f(vi, v); }});
}

// Every named ViReal64 set accessor the header declares.
std::vector<RealSetter> AccessorSetters() {
  std::vector<RealSetter> out;
#define NO_GETTER(ctx, name, type, level, id)
#define REAL_SETTER(ctx, name, type, level, id) AddAccessor(out, #name, id, &name);
  ORTOLM_C_ACCESSORS(NO_GETTER, REAL_SETTER, ~)
#undef REAL_SETTER
#undef NO_GETTER
  return out;
}

const struct {
  double value;
  const char* text;  // as the description quotes it
} kNotFinite[] = {{std::nan(""), "nan"}, {HUGE_VAL, "inf"}, {-HUGE_VAL, "-inf"}};

// Each setter: refused in simulation exactly as on the scripted instrument,
// nothing sent there, the value read back unchanged in simulation.
void ExpectRefusedAsOnAnInstrument(const std::vector<RealSetter>& setters) {
  Session instrument("", "0");
  ASSERT_EQ(instrument.status(), VI_SUCCESS);
  std::string resource = coretest::kResource;
  ViSession simulated = VI_NULL;
  ASSERT_EQ(ortolm_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "Simulate=1", &simulated), VI_SUCCESS);
  for (const RealSetter& s : setters) {
    SCOPED_TRACE(s.name);
    const char* channel = s.channel ? kFirstOutput : VI_NULL;
    constexpr ViReal64 kKept = 1.5;
    ASSERT_EQ(s.set(simulated, channel, kKept), VI_SUCCESS) << TakeError(simulated).text;
    for (const auto& bad : kNotFinite) {
      SCOPED_TRACE(bad.text);
      instrument.Mark();
      const ViStatus onInstrument = s.set(instrument.vi(), channel, bad.value);
      const Recorded instrumentError = TakeError(instrument.vi());
      EXPECT_EQ(onInstrument, kInvalidValue);
      EXPECT_EQ(instrument.Sent(), Messages{});

      const ViStatus inSimulation = s.set(simulated, channel, bad.value);
      const Recorded simulationError = TakeError(simulated);
      EXPECT_EQ(inSimulation, onInstrument);
      EXPECT_EQ(simulationError.code, instrumentError.code);
      EXPECT_EQ(simulationError.text, instrumentError.text);
      EXPECT_NE(simulationError.text.find(std::string("Invalid value '") + bad.text + "'"), std::string::npos)
          << simulationError.text;

      ViReal64 back = -1;
      EXPECT_EQ(ortolm_GetAttributeViReal64(simulated, channel, s.id, &back), VI_SUCCESS);
      EXPECT_EQ(back, kKept);
    }
  }
  EXPECT_EQ(ortolm_close(simulated), VI_SUCCESS);
}

}  // namespace

TEST(NotFiniteInSimulation, EveryWritableReal64AttributeIsRefusedAsOnAnInstrument) {
  const std::vector<RealSetter> setters = AttributeSetters();
  std::vector<ViAttr> ids;
  for (const RealSetter& s : setters) ids.push_back(s.id);
  // The ones users met storing NaN are among them.
  for (ViAttr named : {IVIDCPWR_ATTR_VOLTAGE_LEVEL, IVIDCPWR_ATTR_CURRENT_LIMIT, IVIDCPWR_ATTR_OVP_LIMIT,
                       IVIDCPWR_ATTR_TRIGGERED_VOLTAGE_LEVEL, ORTOLM_ATTR_ON_DELAY, ORTOLM_ATTR_WATCHDOG_TIME,
                       ORTOLM_ATTR_OCP_DELAY, ORTOLM_ATTR_OFF_TIMER_INVALID})
    EXPECT_NE(std::find(ids.begin(), ids.end(), named), ids.end()) << named;
  ExpectRefusedAsOnAnInstrument(setters);

  // The description names the member and its parameter, as on an instrument.
  Session simulated("Simulate=1");
  ASSERT_EQ(simulated.status(), VI_SUCCESS);
  EXPECT_EQ(ortolm_SetAttributeViReal64(simulated.vi(), kFirstOutput, IVIDCPWR_ATTR_VOLTAGE_LEVEL, std::nan("")),
            kInvalidValue);
  EXPECT_EQ(TakeError(simulated.vi()).text,
            "OrvaneTolm: Invalid value 'nan' for method 'put_VoltageLevel', parameter 'val'.");
}

TEST(NotFiniteInSimulation, EveryNamedReal64AccessorIsRefusedAsOnAnInstrument) {
  const std::vector<RealSetter> setters = AccessorSetters();
  std::vector<std::string> names;
  for (const RealSetter& s : setters) names.push_back(s.name);
  for (const char* named : {"ortolm_SetVoltageLevel2", "ortolm_SetWatchdogTime", "ortolm_SetOcpDelay",
                            "ortolm_SetOnDelay", "ortolm_SetOffTimerInvalid", "ortolm_SetTriggeredVoltageLevel2"})
    EXPECT_NE(std::find(names.begin(), names.end(), named), names.end()) << named;
  ExpectRefusedAsOnAnInstrument(setters);
}
