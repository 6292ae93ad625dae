// IIviDCPwrOutput beyond one call each: values without a keyword fail in
// formatting and send nothing, and the channels of one driver send the same
// texts (the commands carry no output selector).
#include "tests/members/MembersTestSupport.h"

using namespace memberstest;

TEST_F(MemberFixture, AValueWithoutAKeywordIsError8AndNothingIsSent) {
  Start();
  EXPECT_EQ(m_driver.output->put_Enabled(5), kError8);
  TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: Invalid value '5' for method 'put_Enabled', parameter 'nVal'.");
  EXPECT_EQ(e.iid, IID_IIviDCPwrOutput);
  double value = 3;
  EXPECT_EQ(m_driver.output->Measure(static_cast<IviDCPwrMeasurementTypeEnum>(7), &value), kError8);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Invalid value '7' for method 'Measure', parameter 'nVal'.");
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(Sent(), Messages{});
  m_driver.ExpectBalanced();
}

TEST_F(MemberFixture, EveryChannelSendsTheSameText) {
  Start("", "0,1");
  CComPtr<IIviDCPwrOutput> second = m_driver.Channel(2);
  Instrument().Answer(":VOLT?", "2");
  Mark();
  double value = 0;
  for (IIviDCPwrOutput* output : {m_driver.output.p, second.p}) {
    EXPECT_EQ(output->put_VoltageLevel(2.0), S_OK);
    EXPECT_EQ(output->get_VoltageLevel(&value), S_OK);
    EXPECT_EQ(output->put_TriggerSource(IviDCPwrTriggerSourceSwTrigFunc), S_OK);
  }
  EXPECT_EQ(Sent(), (Messages{":VOLT 2", ":VOLT?", "TRIG:TRAN:SOUR BUS", ":VOLT 2", ":VOLT?", "TRIG:TRAN:SOUR BUS"}));
}

TEST_F(MemberFixture, TheLimitQueriesIgnoreTheirArgument) {
  Start();
  Instrument().Answer(":CURR? MAX", "10").Answer(":VOLT? MAX", "60");
  double value = 0;
  for (double argument : {-1.0, 0.0, 1e300}) {
    EXPECT_EQ(m_driver.output->QueryCurrentLimitMax(argument, &value), S_OK);
    EXPECT_EQ(value, 10.0);
    EXPECT_EQ(m_driver.output->QueryVoltageLevelMax(argument, &value), S_OK);
    EXPECT_EQ(value, 60.0);
  }
  EXPECT_EQ(Sent(), (Messages{":CURR? MAX", ":VOLT? MAX", ":CURR? MAX", ":VOLT? MAX", ":CURR? MAX", ":VOLT? MAX"}));
}
