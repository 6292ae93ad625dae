// An instrument with two outputs, the whole road: client -> member frame ->
// formatted I/O -> session -> TCP -> ortolm-emulator --outputs 2 and back.
// Each output object sets and reads its own output: levels, limits and an
// over-voltage trip differ per output, read back through the driver and over
// a raw socket that selects the output itself ("INST:NSEL n;:VOLT?").
#include <cmath>

#include "tests/e2e/EmulatorProcess.h"
#include "tests/members/ChannelTestSupport.h"

using namespace memberstest;
using ortolm::e2e::EmulatorProcess;
using ortolm::e2e::Number;
using ortolm::e2e::RawScpiClient;

namespace {

// A per-output setting: how the driver sets and reads it, the instrument's
// own query, and the value each output is given.
struct Setting {
  const char* name;
  HRESULT (*put)(ChannelInterfaces&, double);
  HRESULT (*get)(ChannelInterfaces&, double*);
  const char* query;
  double first;
  double second;
};

const Setting kSettings[] = {
    {"VoltageLevel", [](ChannelInterfaces& c, double v) { return c.channel->put_VoltageLevel(v); },
     [](ChannelInterfaces& c, double* v) { return c.channel->get_VoltageLevel(v); }, "VOLT?", 1.5, 3.5},
    {"CurrentLevel", [](ChannelInterfaces& c, double v) { return c.channel->put_CurrentLevel(v); },
     [](ChannelInterfaces& c, double* v) { return c.channel->get_CurrentLevel(v); }, "CURR?", 0.5, 2.25},
    {"OVP", [](ChannelInterfaces& c, double v) { return c.protection->put_OVP(v); },
     [](ChannelInterfaces& c, double* v) { return c.protection->get_OVP(v); }, "VOLT:PROT?", 30, 20},
    {"OCP", [](ChannelInterfaces& c, double v) { return c.protection->put_OCP(v); },
     [](ChannelInterfaces& c, double* v) { return c.protection->get_OCP(v); }, "CURR:PROT?", 5, 8},
    {"PowerLimit", [](ChannelInterfaces& c, double v) { return c.limit->put_PowerLimit(v); },
     [](ChannelInterfaces& c, double* v) { return c.limit->get_PowerLimit(v); }, "POW:LIM:AUTO?", 250, 500},
    {"OnDelay", [](ChannelInterfaces& c, double v) { return c.function->put_OnDelay(v); },
     [](ChannelInterfaces& c, double* v) { return c.function->get_OnDelay(v); }, "OUTP:DEL:ON?", 1.5, 2.5},
    {"OffTimerCcOver", [](ChannelInterfaces& c, double v) { return c.offTimer->put_OffTimerCcOver(v); },
     [](ChannelInterfaces& c, double* v) { return c.offTimer->get_OffTimerCcOver(v); }, "CURR:OFFT:OVER?", 9, 8},
};

class TwoOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_emulator.Running()) << m_emulator.Error();
    ASSERT_TRUE(m_raw.Connected());
    ASSERT_EQ(m_driver.Initialize("", true, true, m_emulator.Resource()), S_OK) << TakeError().description;
    LONG count = 0;
    ASSERT_EQ(m_driver.outputs->get_Count(&count), S_OK);
    ASSERT_EQ(count, 2);
    m_first.emplace(m_driver.Channel(1));
    m_second.emplace(m_driver.Channel(2));
  }
  // What output n holds, asked over the raw socket.
  double Held(int n, const std::string& query) { return Number(m_raw.Query("INST:NSEL " + std::to_string(n) + ";:" + query)); }
  VARIANT_BOOL Enabled(ChannelInterfaces& c) {
    VARIANT_BOOL on = 7;
    EXPECT_EQ(c.channel->get_Enabled(&on), S_OK) << TakeError().description;
    return on;
  }
  double Measured(ChannelInterfaces& c) {
    double value = NAN;
    EXPECT_EQ(c.channel->Measure(OrvaneTolmMeasurementTypeVoltage, &value), S_OK) << TakeError().description;
    return value;
  }

  CScopedConfigStoreFactory m_noStore{[](std::shared_ptr<IConfigStore>& out) {
    out = nullptr;
    return E_FAIL;
  }};
  EmulatorProcess m_emulator{{"--outputs", "2"}};
  RawScpiClient m_raw{m_emulator.Host(), m_emulator.Port()};
  Driver m_driver;
  std::optional<ChannelInterfaces> m_first;
  std::optional<ChannelInterfaces> m_second;
};

}  // namespace

TEST_F(TwoOutputs, EachOutputHoldsItsOwnLevelsAndLimits) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(s.put(*m_second, s.second), S_OK) << TakeError().description;
    ASSERT_EQ(s.put(*m_first, s.first), S_OK) << TakeError().description;
    double first = NAN;
    double second = NAN;
    EXPECT_EQ(s.get(*m_second, &second), S_OK);
    EXPECT_EQ(s.get(*m_first, &first), S_OK);
    EXPECT_EQ(first, s.first);
    EXPECT_EQ(second, s.second);
    EXPECT_EQ(Held(0, s.query), s.first);
    EXPECT_EQ(Held(1, s.query), s.second);
  }
  // The class interface of each output reads its own output too.
  double level = NAN;
  EXPECT_EQ(m_driver.Channel(2)->get_VoltageLevel(&level), S_OK);
  EXPECT_EQ(level, 3.5);
  EXPECT_EQ(m_raw.Query(":SYST:ERR?"), "0,\"No error\"");
}

TEST_F(TwoOutputs, AnOverVoltageTripOnEachOutputIsItsOwn) {
  // 7 V and 10 V on the emulator's 10 ohm loads.
  ASSERT_EQ(m_first->channel->put_VoltageLevel(7.0), S_OK);
  ASSERT_EQ(m_second->channel->put_VoltageLevel(10.0), S_OK);
  ASSERT_EQ(m_first->channel->put_Enabled(VARIANT_TRUE), S_OK);
  ASSERT_EQ(m_second->channel->put_Enabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(Measured(*m_first), 7.0);
  EXPECT_EQ(Measured(*m_second), 10.0);

  // The second output trips below its 10 V; the first stays on.
  ASSERT_EQ(m_second->protection->put_OVP(8.0), S_OK);
  EXPECT_EQ(Enabled(*m_second), VARIANT_FALSE);
  EXPECT_EQ(Enabled(*m_first), VARIANT_TRUE);
  EXPECT_EQ(Measured(*m_first), 7.0);
  EXPECT_EQ(Held(1, "OUTP?"), 0);
  EXPECT_EQ(Held(0, "MEAS:VOLT?"), 7.0);

  // Then the first below its 7 V.
  ASSERT_EQ(m_first->protection->put_OVP(6.0), S_OK);
  EXPECT_EQ(Enabled(*m_first), VARIANT_FALSE);
  EXPECT_EQ(Held(0, "OUTP?"), 0);

  // Clearing the second output's alarm (with room above its level) lets it on
  // again; the first stays tripped.
  ASSERT_EQ(m_second->protection->put_OVP(20.0), S_OK);
  ASSERT_EQ(m_second->protection->Clear(), S_OK);
  ASSERT_EQ(m_second->channel->put_Enabled(VARIANT_TRUE), S_OK);
  EXPECT_EQ(Enabled(*m_second), VARIANT_TRUE);
  EXPECT_EQ(Measured(*m_second), 10.0);
  EXPECT_EQ(Enabled(*m_first), VARIANT_FALSE);
  EXPECT_EQ(Held(1, "MEAS:VOLT?"), 10.0);
  EXPECT_EQ(Held(0, "MEAS:VOLT?"), 0.0);
  EXPECT_EQ(Held(0, "VOLT:PROT?"), 6.0);
  EXPECT_EQ(Held(1, "VOLT:PROT?"), 20.0);
}
