// What the trace file records of the instrument-specific members: the
// register values as 16-bit integers, the byte array WriteBytes was given,
// and no record of a call refused before it began.
#include "tests/members/InstrumentTestSupport.h"

using namespace memberstest;

namespace {

std::string Parameter(const std::string& name, const std::string& direction, const std::string& value,
                      const std::string& type) {
  return "<Parameter Name=\"" + name + "\" Direction=\"" + direction + "\" Value=\"" + value + "\" DataType=\"" + type +
         "\"/>";
}

// `texts` appear in the trace in this order.
void ExpectInOrder(const std::string& trace, const std::vector<std::string>& texts) {
  size_t from = 0;
  for (const std::string& text : texts) {
    const size_t at = trace.find(text, from);
    EXPECT_NE(at, std::string::npos) << "not traced: " << text << "\n" << trace;
    if (at != std::string::npos) from = at + text.size();
  }
}

}  // namespace

TEST_F(MemberFixture, RegistersAreTracedAsSixteenBitIntegersAndTheWrittenArrayAsAnInput) {
  TraceDir dir;
  Start(dir.Option());
  InstrumentMembers m(m_driver);
  Instrument().Answer(":STAT:QUES?", "12").Answer(":SYST:KLOC?", "1");
  SHORT reg = 0;
  ASSERT_EQ(m.ques->get_EventRegister(&reg), S_OK);
  ASSERT_EQ(m.oper->put_EnableRegister(-3), S_OK);
  VARIANT_BOOL lock = 0;
  ASSERT_EQ(m.system->get_Klock(&lock), S_OK);
  CComSafeArrayPtr bytes = ByteArray("AB\n");
  SAFEARRAY* array = bytes;
  int64_t written = 0;
  ASSERT_EQ(m.system->WriteBytes(&array, &written), S_OK);
  EXPECT_EQ(m.system->get_Rlstate(nullptr), kError22);
  ExpectInOrder(
      dir.Text(),
      {MethodRecord("get_EventRegister"), Parameter("val", "Out", "12", "Int16"), MethodRecord("put_EnableRegister"),
       Parameter("val", "In", "-3", "Int16"), MethodRecord("get_Klock"), Parameter("val", "Out", "true", "Boolean"),
       MethodRecord("WriteBytes"), "Name=\"*Buffer\" Direction=\"In\"", Parameter("val", "Out", "3", "Int64")});
  EXPECT_EQ(dir.Text().find(MethodRecord("get_Rlstate")), std::string::npos);
}
