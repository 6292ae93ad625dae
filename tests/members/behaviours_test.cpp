// The sound behaviours of the members: a reply that ends too early is an
// error and leaves no value behind; the IviDCPwr trigger source maps
// Immediate and Software and refuses the others; the flags a channel reads
// are read under the driver's one lock.
#include <cmath>
#include <thread>

#include "core/MemberRows.h"
#include "tests/members/MembersTestSupport.h"

using namespace memberstest;

// A row of the channel's two-value kind (its members come with the channel
// subsystem): the same frame, the default two-value query hook.
inline constexpr CMemberRow kRowMinMax{ortolm::members::IOrvaneTolmOutputChannel_QueryCurrentLevelMinMax,
                                       ortolm::rows::Query(":CURR? MIN;CURR? MAX", ortolm::rows::kReplyMinMax)};

namespace {

class ShortReply : public MemberFixture {
 protected:
  OrvaneTolmOutputChannel* Channel() {
    return static_cast<OrvaneTolmOutputChannel*>(m_driver.object->FindChildren(GetOutputChannelClassName())->front());
  }
};

}  // namespace

TEST_F(ShortReply, ATwoValueQueryAnsweredWithOneValueIsError23AndWritesNeither) {
  Start();
  Instrument().Answer(":CURR? MIN;CURR? MAX", "0.5");
  double min = -7;
  double max = -8;
  EXPECT_EQ(RunFrame<kRowMinMax>(Channel(), &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_QueryCurrentLevelMinMax,
                                 &min, &max),
            kError23);
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: Unexpected response from the instrument.");
  EXPECT_EQ(e.iid, IID_IOrvaneTolmOutputChannel);
  EXPECT_EQ(min, -7);  // not half of an answer
  EXPECT_EQ(max, -8);
  m_driver.ExpectBalanced();
}

TEST_F(ShortReply, ATwoValueQueryAnsweredInFullWritesBoth) {
  Start();
  Instrument().Answer(":CURR? MIN;CURR? MAX", "0.5;10.25");
  double min = -7;
  double max = -8;
  EXPECT_EQ(RunFrame<kRowMinMax>(Channel(), &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_QueryCurrentLevelMinMax,
                                 &min, &max),
            S_OK);
  EXPECT_EQ(min, 0.5);
  EXPECT_EQ(max, 10.25);
}

// A reply the member's reply format cannot read is error 23 with its error
// information, like a short one, and the result stays zero.
struct UnreadableCase {
  const char* command;
  const char* reply;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.command << " -> '" << c.reply << "'"; }

class UnreadableReply : public MemberFixture, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableReply, IsError23WithItsDescriptionAndLeavesTheResultZero) {
  Start();
  const UnreadableCase& c = GetParam();
  Instrument().Answer(c.command, c.reply);
  const std::string command = c.command;
  double value = 5;
  LONG result = 5;
  CComBSTR message("kept?");
  HRESULT hr = S_OK;
  GUID iid = IID_IIviDCPwrOutput;
  if (command == ":VOLT?") {
    hr = m_driver.output->get_VoltageLevel(&value);
  } else if (command == ":MEAS:VOLT?") {
    hr = m_driver.output->Measure(IviDCPwrMeasurementVoltage, &value);
  } else if (command == ":CURR:TRIG?") {
    hr = m_driver.output->get_TriggeredCurrentLimit(&value);
  } else {
    hr = m_driver.utility->SelfTest(&result, &message.m_str);
    iid = IID_IIviDriverUtility;
    value = 0;
  }
  EXPECT_EQ(hr, kError23);
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: Unexpected response from the instrument.");
  EXPECT_EQ(e.iid, iid);
  EXPECT_EQ(value, 0.0);
  if (command == "*TST?") {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(message.m_str, nullptr);
  }
  EXPECT_EQ(Sent(), Messages{c.command});
  m_driver.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Members, UnreadableReply,
                         ::testing::Values(UnreadableCase{":VOLT?", "ABC"}, UnreadableCase{":VOLT?", ""},
                                           UnreadableCase{":VOLT?", "1e999"}, UnreadableCase{":VOLT?", "-"},
                                           UnreadableCase{":MEAS:VOLT?", "-"},
                                           UnreadableCase{":CURR:TRIG?", "#Q9"},
                                           UnreadableCase{"*TST?", "x"}, UnreadableCase{"*TST?", ""}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// An instrument error found by the status poll after the exchange is error 3,
// raised for the member that ran.
TEST_F(MemberFixture, AnInstrumentErrorAfterTheExchangeIsError3OfTheMember) {
  Start("QueryInstrStatus=true");
  Instrument().Answer("*ESR?", "32").Answer(":MEAS:VOLT?", "1.5");
  double value = 0;
  EXPECT_EQ(m_driver.output->Measure(IviDCPwrMeasurementVoltage, &value), kError3);
  TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: Instrument error detected.  Use ErrorQuery() to determine error(s).");
  EXPECT_EQ(e.iid, IID_IIviDCPwrOutput);
  EXPECT_EQ(m_driver.trigger->Abort(), kError3);
  EXPECT_EQ(TakeError().iid, IID_IIviDCPwrTrigger);
  EXPECT_EQ(Sent(), (Messages{":MEAS:VOLT?", "*ESR?", ":ABOR", "*ESR?"}));
  m_driver.ExpectBalanced();
}

// --- the IviDCPwr trigger source ----------------------------------------------------------

namespace {

struct SourceCase {
  IviDCPwrTriggerSourceEnum value;
  const char* text;  // as the error text shows it
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.text; }

class TriggerSource : public MemberFixture, public ::testing::WithParamInterface<SourceCase> {};

}  // namespace

TEST_P(TriggerSource, AClassValueTheInstrumentLacksIsError11AndSendsNothing) {
  Start();
  const SourceCase& c = GetParam();
  EXPECT_EQ(m_driver.output->put_TriggerSource(c.value), kError11);
  const TakenError e = TakeError();
  EXPECT_EQ(e.description,
            std::string("OrvaneTolm: Does not support this class-compliant feature: Enumeration value '") + c.text +
                "' passed as the value for parameter 'val' in method 'put_TriggerSource'.");
  EXPECT_EQ(e.iid, IID_IIviDCPwrOutput);
  EXPECT_EQ(Sent(), Messages{});
  m_driver.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(Members, TriggerSource,
                         ::testing::Values(SourceCase{IviDCPwrTriggerSourceExternal, "1"},
                                           SourceCase{IviDCPwrTriggerSourceTTL0, "3"},
                                           SourceCase{IviDCPwrTriggerSourceRTSI6, "20"},
                                           SourceCase{static_cast<IviDCPwrTriggerSourceEnum>(-1), "-1"}),
                         [](const ::testing::TestParamInfo<SourceCase>& info) {
                           return "Value" + std::to_string(info.index);
                         });

TEST_F(MemberFixture, TheTriggerSourceRoundTripsImmediateAndSoftware) {
  Start();
  Instrument().Answer("TRIG:TRAN:SOUR?", "EXT");
  IviDCPwrTriggerSourceEnum source = IviDCPwrTriggerSourceSwTrigFunc;
  EXPECT_EQ(m_driver.output->get_TriggerSource(&source), kError23);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Unexpected response from the instrument.\r\n"
            "Unexpected value 'EXT' for enum 'IviDCPwrTriggerSourceEnum'.");
  EXPECT_EQ(source, IviDCPwrTriggerSourceImmediate);
}

TEST_F(MemberFixture, ASimulatedTriggerSourceStoresAnyValue) {
  Simulate();
  IviDCPwrTriggerSourceEnum source = IviDCPwrTriggerSourceImmediate;
  EXPECT_EQ(m_driver.output->put_TriggerSource(IviDCPwrTriggerSourceTTL3), S_OK);
  EXPECT_EQ(m_driver.output->get_TriggerSource(&source), S_OK);
  EXPECT_EQ(source, IviDCPwrTriggerSourceTTL3);
}

// --- one lock ------------------------------------------------------------------------------

// ErrorQuery switches the status poll off for its own exchange. A channel
// call that another thread starts meanwhile waits for the lock, and then
// polls as the flag says (it never sees the suspension).
TEST_F(MemberFixture, AChannelCallDuringErrorQueryWaitsAndStillPolls) {
  Start("QueryInstrStatus=true");
  Instrument().Answer(":VOLT?", "4.5");
  std::thread other;
  double value = 0;
  HRESULT otherResult = E_FAIL;
  bool lockFree = true;
  bool flagDuringQuery = true;
  Instrument().Fake().SetResponder([&](const std::string& message) -> std::optional<std::string> {
    if (message == ":SYST:ERR?\n") {
      flagDuringQuery = m_driver.object->GetQueryInstrumentStatusFlag();
      std::thread probe([&] {
        lockFree = m_driver.object->GetDriverLock().TryLock();
        if (lockFree) m_driver.object->GetDriverLock().Unlock();
      });
      probe.join();
      other = std::thread([&] { otherResult = m_driver.output->get_VoltageLevel(&value); });
      return "0,\"No error\"\n";
    }
    if (message == ":VOLT?\n") return "4.5\n";
    if (message == "*ESR?\n") return "0\n";
    return std::nullopt;
  });
  LONG code = -1;
  CComBSTR text;
  EXPECT_EQ(m_driver.utility->ErrorQuery(&code, &text.m_str), S_OK);
  other.join();
  EXPECT_FALSE(flagDuringQuery);
  EXPECT_FALSE(lockFree);  // the driver's one lock is held for the whole call
  EXPECT_EQ(otherResult, S_OK);
  EXPECT_EQ(value, 4.5);
  EXPECT_EQ(Sent(), (Messages{":SYST:ERR?", ":VOLT?", "*ESR?"}));
  EXPECT_TRUE(m_driver.object->GetQueryInstrumentStatusFlag());
}

// --- levels that are not numbers ---------------------------------------------------------

namespace {

struct NotFiniteCase {
  HRESULT (IIviDCPwrOutput::*put)(double);
  const char* member;
  double value;
  const char* text;  // as error 8 shows it
};

void PrintTo(const NotFiniteCase& c, std::ostream* os) { *os << c.member << "(" << c.text << ")"; }

class NotFiniteLevel : public MemberFixture, public ::testing::WithParamInterface<NotFiniteCase> {};

}  // namespace

TEST_P(NotFiniteLevel, IsError8NamingTheMemberAndParameterAndSendsNothing) {
  Start();
  const NotFiniteCase& c = GetParam();
  EXPECT_EQ((m_driver.output->*c.put)(c.value), kError8);
  const TakenError e = TakeError();
  EXPECT_EQ(e.description, std::string("OrvaneTolm: Invalid value '") + c.text + "' for method '" + c.member +
                               "', parameter 'val'.");
  EXPECT_EQ(e.iid, IID_IIviDCPwrOutput);
  EXPECT_EQ(Sent(), Messages{});
  m_driver.ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Members, NotFiniteLevel,
    ::testing::Values(
        NotFiniteCase{&IIviDCPwrOutput::put_VoltageLevel, "put_VoltageLevel", std::nan(""), "nan"},
        NotFiniteCase{&IIviDCPwrOutput::put_VoltageLevel, "put_VoltageLevel", HUGE_VAL, "inf"},
        NotFiniteCase{&IIviDCPwrOutput::put_VoltageLevel, "put_VoltageLevel", -HUGE_VAL, "-inf"},
        NotFiniteCase{&IIviDCPwrOutput::put_CurrentLimit, "put_CurrentLimit", std::nan(""), "nan"},
        NotFiniteCase{&IIviDCPwrOutput::put_OVPLimit, "put_OVPLimit", HUGE_VAL, "inf"},
        NotFiniteCase{&IIviDCPwrOutput::put_TriggeredVoltageLevel, "put_TriggeredVoltageLevel", -HUGE_VAL, "-inf"},
        NotFiniteCase{&IIviDCPwrOutput::put_TriggeredCurrentLimit, "put_TriggeredCurrentLimit", std::nan(""),
                      "nan"}),
    [](const ::testing::TestParamInfo<NotFiniteCase>& info) { return "Case" + std::to_string(info.index); });

// The largest finite level still goes out; a query whose command does not
// format its level argument (traced only) does not look at it.
TEST_F(MemberFixture, FiniteExtremesAreSentAndAnUnformattedLevelIsNotChecked) {
  Start();
  Instrument().Answer(":CURR? MAX", "10");
  EXPECT_EQ(m_driver.output->put_VoltageLevel(-1.7976931348623157e308), S_OK);
  double max = 0;
  EXPECT_EQ(m_driver.output->QueryCurrentLimitMax(std::nan(""), &max), S_OK);
  EXPECT_EQ(max, 10.0);
  EXPECT_EQ(Sent(), (Messages{":VOLT -1.7977e+308", ":CURR? MAX"}));
}

// A simulated put stores any finite level, the largest too (a level that is
// not finite is refused as on an instrument: simulated_not_finite_test.cpp).
TEST_F(MemberFixture, ASimulatedPutStoresTheLargestFiniteLevel) {
  Simulate();
  EXPECT_EQ(m_driver.output->put_VoltageLevel(-1.7976931348623157e308), S_OK);
  double back = 0;
  EXPECT_EQ(m_driver.output->get_VoltageLevel(&back), S_OK);
  EXPECT_EQ(back, -1.7976931348623157e308);
}
