// IIviDCPwrOutput beyond one call each: values without a keyword fail in
// formatting and send nothing, and on an instrument with two outputs each
// output's messages select it first.
#include "tests/members/MembersTestSupport.h"

using namespace memberstest;

TEST_F(MemberFixture, AValueWithoutAKeywordIsError8AndNothingIsSent) {
  Start();
  // Even VARIANT_TRUE ends in E_NOTIMPL on this member, so kError8 shows that the value is checked
  // first.
  EXPECT_EQ(m_driver.output->put_Enabled(5), kError8);
  TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: Invalid value '5' for method 'put_Enabled', parameter 'nVal'.");
  EXPECT_EQ(e.iid, IID_IIviDCPwrOutput);
  double value = 3;
  // The out value is cleared on failure too: the 3 set above comes back as 0.0.
  EXPECT_EQ(m_driver.output->Measure(static_cast<IviDCPwrMeasurementTypeEnum>(7), &value), kError8);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Invalid value '7' for method 'Measure', parameter 'nVal'.");
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(Sent(), Messages{});
  m_driver.ExpectBalanced();
}

TEST_F(MemberFixture, EachOutputOfTwoSelectsItselfInEveryMessage) {
  Start("", "0,1");
  // Channel() counts from 1 and the instrument from 0, so Channel(2) is selected with "INST:NSEL
  // 1".
  CComPtr<IIviDCPwrOutput> second = m_driver.Channel(2);
  Instrument().Answer("INST:NSEL 0;:VOLT?", "2").Answer("INST:NSEL 1;:VOLT?", "4");
  Mark();
  double first = 0;
  double other = 0;
  EXPECT_EQ(m_driver.output->put_VoltageLevel(2.0), S_OK);
  EXPECT_EQ(second->put_VoltageLevel(4.0), S_OK);
  EXPECT_EQ(m_driver.output->get_VoltageLevel(&first), S_OK);
  EXPECT_EQ(second->get_VoltageLevel(&other), S_OK);
  EXPECT_EQ(first, 2.0);
  EXPECT_EQ(other, 4.0);
  EXPECT_EQ(second->put_TriggerSource(IviDCPwrTriggerSourceSwTrigFunc), S_OK);
  // Selection and command are joined by ";:" whether or not the command alone starts with a colon:
  // ":VOLT 2" and "TRIG:TRAN:SOUR BUS" both end up with exactly one.
  EXPECT_EQ(Sent(), (Messages{"INST:NSEL 0;:VOLT 2", "INST:NSEL 1;:VOLT 4", "INST:NSEL 0;:VOLT?", "INST:NSEL 1;:VOLT?",
                              "INST:NSEL 1;:TRIG:TRAN:SOUR BUS"}));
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
  // Three passes give six messages: the maximum is asked for each time and not remembered, and the
  // argument appears in none of them.
  EXPECT_EQ(Sent(), (Messages{":CURR? MAX", ":VOLT? MAX", ":CURR? MAX", ":VOLT? MAX", ":CURR? MAX", ":VOLT? MAX"}));
}
