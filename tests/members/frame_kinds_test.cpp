// The frame carries the kinds of the channel and instrument members as well:
// a row of the shared vocabulary and the class's default hook give each its
// wire text, its reply and its simulation branch, with no code of its own.
// (The rows here are the tests' own: those members' bodies come with their
// subsystems.)
#include "core/MemberRows.h"
#include "tests/members/MembersTestSupport.h"

using namespace memberstest;
using namespace ortolm::rows;

// Runs shared member rows through RunFrame and checks the text sent, the reply parsed and the
// value simulated. The macro pastes interface and member into one name under ortolm::members and
// hands the remaining arguments to the row. Each row is a template argument of RunFrame, paired
// with the matching method of the driver or channel class and that method's arguments. Start or
// Simulate comes first in each test, because the channel the rows run on is looked up among the
// driver's children.
#define TEST_ROW(name, I, Mem, ...) inline constexpr CMemberRow name{ortolm::members::I##_##Mem, __VA_ARGS__};

// 16-bit register, 8-bit register, 64-bit put, VARIANT_BOOL, enumeration,
// two-value query, child getter.
TEST_ROW(kShortPut, IOrvaneTolmStatusOperation, put_EnableRegister, Write(":STAT:OPER:ENAB %hd", kStore))
TEST_ROW(kShortGet, IOrvaneTolmStatusOperation, get_EnableRegister, Query(":STAT:OPER:ENAB?", kReplyShort, kStore))
TEST_ROW(kShortZero, IOrvaneTolmStatusOperation, get_ConditionRegister, Query(":STAT:OPER:COND?", kReplyShort, kZero))
TEST_ROW(kBytePut, IOrvaneTolmStatusStatusByte, put_Enable, Write("*SRE %bd", kStore))
TEST_ROW(kByteGet, IOrvaneTolmStatusStatusByte, get_Enable, Query("*SRE?", kReplyByte, kStore))
TEST_ROW(kInt64Put, IOrvaneTolmOutputChannelOffTimer, put_OffTimerTime, Write(":OUTP:OFFT:TIM %Id", kZero))
TEST_ROW(kBoolPut, IOrvaneTolmOutputChannel, put_Enabled, Write(":OUTP %{VARIANT_BOOL}s", kStore))
TEST_ROW(kBoolGet, IOrvaneTolmOutputChannel, get_Enabled, Query(":OUTP?", kReplyBool, kStore, kSimTrue))
TEST_ROW(kEnumPut, IOrvaneTolmOutputChannel, put_PonState, Write(":OUTP:PON %{OrvaneTolmPonStateEnum}s"))
TEST_ROW(kEnumGet, IOrvaneTolmOutputChannel, get_PonState, Query(":OUTP:PON?", "%{OrvaneTolmPonStateEnum}[^\n]"))
TEST_ROW(kTwoValues, IOrvaneTolmOutputChannel, MeasureAll, Query(":MEAS:CURR?;:MEAS:VOLT?", kReplyMinMax))
TEST_ROW(kChild, IOrvaneTolmOutputChannel, get_Function, Child)
#undef TEST_ROW

namespace {

class FrameKinds : public MemberFixture {
 protected:
  // Borrowed: m_driver.object keeps the reference, so callers must not release it.
  OrvaneTolm* DriverObject() { return m_driver.object.p; }
  // Takes the first child registered under the output channel class name. The list must not be
  // empty, and the cast is unchecked, so the class name alone vouches for the type.
  OrvaneTolmOutputChannel* Channel() {
    return static_cast<OrvaneTolmOutputChannel*>(m_driver.object->FindChildren(GetOutputChannelClassName())->front());
  }
};

}  // namespace

TEST_F(FrameKinds, EachKindSendsItsTextAndReadsItsReply) {
  Start();
  // Replies are keyed by the exact query text, so a row whose wire text changes no longer finds
  // its answer here.
  Instrument()
      .Answer(":STAT:OPER:ENAB?", "4660")
      .Answer("*SRE?", "255")
      .Answer(":OUTP?", "1")
      .Answer(":OUTP:PON?", "FORC")
      .Answer(":MEAS:CURR?;:MEAS:VOLT?", "0.5;5");
  OrvaneTolm* d = DriverObject();
  OrvaneTolmOutputChannel* c = Channel();
  // The lowest 16-bit value shows that the sign survives formatting: the message must end in
  // -32768, not 32768.
  EXPECT_EQ(RunFrame<kShortPut>(d, &OrvaneTolm::IOrvaneTolmStatusOperation_put_EnableRegister, SHORT{-32768}), S_OK);
  SHORT reg = 0;
  EXPECT_EQ(RunFrame<kShortGet>(d, &OrvaneTolm::IOrvaneTolmStatusOperation_get_EnableRegister, &reg), S_OK);
  EXPECT_EQ(reg, 4660);
  // Printed as a number: as a character, 32 would be a space.
  EXPECT_EQ(RunFrame<kBytePut>(d, &OrvaneTolm::IOrvaneTolmStatusStatusByte_put_Enable, BYTE{32}), S_OK);
  BYTE byte = 0;
  EXPECT_EQ(RunFrame<kByteGet>(d, &OrvaneTolm::IOrvaneTolmStatusStatusByte_get_Enable, &byte), S_OK);
  EXPECT_EQ(byte, 255);
  // More than 32 bits hold: cut to 32 bits, 5000000000 would go out as 705032704.
  EXPECT_EQ(RunFrame<kInt64Put>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannelOffTimer_put_OffTimerTime,
                                int64_t{5000000000}),
            S_OK);
  // VARIANT_TRUE is -1 in memory, but the instrument must be sent 1.
  EXPECT_EQ(RunFrame<kBoolPut>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_put_Enabled, VARIANT_TRUE), S_OK);
  // Starts at the opposite of the expected value, so only the reply can make the check pass.
  VARIANT_BOOL on = VARIANT_FALSE;
  EXPECT_EQ(RunFrame<kBoolGet>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_get_Enabled, &on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);
  EXPECT_EQ(
      RunFrame<kEnumPut>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_put_PonState, OrvaneTolmPonStateAuto),
      S_OK);
  OrvaneTolmPonStateEnum state = OrvaneTolmPonStateSafe;
  EXPECT_EQ(RunFrame<kEnumGet>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_get_PonState, &state), S_OK);
  EXPECT_EQ(state, OrvaneTolmPonStateForce);
  // One message carries both queries, and its reply is split at the semicolon: 0.5 goes to the
  // first pointer, 5 to the second.
  double current = -1;
  double voltage = -1;
  EXPECT_EQ(RunFrame<kTwoValues>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_MeasureAll, &current, &voltage),
            S_OK);
  EXPECT_EQ(current, 0.5);
  EXPECT_EQ(voltage, 5.0);
  CComPtr<IOrvaneTolmOutputChannelFunction> function;
  EXPECT_EQ(RunFrame<kChild>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_get_Function, &function.p), S_OK);
  EXPECT_NE(function, nullptr);
  // Ten messages for eleven calls: the child getter sends nothing, and the two-value query counts
  // once.
  EXPECT_EQ(Sent(),
            (Messages{":STAT:OPER:ENAB -32768", ":STAT:OPER:ENAB?", "*SRE 32", "*SRE?", ":OUTP:OFFT:TIM 5000000000",
                      ":OUTP 1", ":OUTP?", ":OUTP:PON AUTO", ":OUTP:PON?", ":MEAS:CURR?;:MEAS:VOLT?"}));
  m_driver.ExpectBalanced();
}

TEST_F(FrameKinds, EachKindKeepsItsValueInTheStoreOfItsType) {
  // No replies are prepared here: what the getters return has to come from the simulation branch.
  Simulate();
  OrvaneTolm* d = DriverObject();
  OrvaneTolmOutputChannel* c = Channel();
  // Starts at 1 so that the 0 of a register nobody has put must have been written by the getter.
  SHORT reg = 1;
  EXPECT_EQ(RunFrame<kShortGet>(d, &OrvaneTolm::IOrvaneTolmStatusOperation_get_EnableRegister, &reg), S_OK);
  EXPECT_EQ(reg, 0);
  EXPECT_EQ(RunFrame<kShortPut>(d, &OrvaneTolm::IOrvaneTolmStatusOperation_put_EnableRegister, SHORT{-2}), S_OK);
  EXPECT_EQ(RunFrame<kShortGet>(d, &OrvaneTolm::IOrvaneTolmStatusOperation_get_EnableRegister, &reg), S_OK);
  EXPECT_EQ(reg, -2);
  // A kZero row ignores what was stored: the enable register holds -2 by now, yet this one reads
  // 0.
  reg = 7;
  EXPECT_EQ(RunFrame<kShortZero>(d, &OrvaneTolm::IOrvaneTolmStatusOperation_get_ConditionRegister, &reg), S_OK);
  EXPECT_EQ(reg, 0);
  BYTE byte = 9;
  // 200 needs all eight bits; read back as a signed byte it would be -56.
  EXPECT_EQ(RunFrame<kBytePut>(d, &OrvaneTolm::IOrvaneTolmStatusStatusByte_put_Enable, BYTE{200}), S_OK);
  EXPECT_EQ(RunFrame<kByteGet>(d, &OrvaneTolm::IOrvaneTolmStatusStatusByte_get_Enable, &byte), S_OK);
  EXPECT_EQ(byte, 200);
  EXPECT_EQ(
      RunFrame<kInt64Put>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannelOffTimer_put_OffTimerTime, int64_t{-1}),
      S_OK);
  VARIANT_BOOL on = VARIANT_FALSE;
  EXPECT_EQ(RunFrame<kBoolGet>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_get_Enabled, &on), S_OK);
  EXPECT_EQ(on, VARIANT_TRUE);  // the member's own default
  // Once a value has been put, the store wins over the kSimTrue default that the first read
  // returned.
  EXPECT_EQ(RunFrame<kBoolPut>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_put_Enabled, VARIANT_FALSE), S_OK);
  EXPECT_EQ(RunFrame<kBoolGet>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_get_Enabled, &on), S_OK);
  EXPECT_EQ(on, VARIANT_FALSE);
  // Without a simulation branch: the session that was never opened refuses.
  double current = 0;
  double voltage = 0;
  EXPECT_EQ(RunFrame<kTwoValues>(c, &OrvaneTolmOutputChannel::IOrvaneTolmOutputChannel_MeasureAll, &current, &voltage),
            kError12);
  // Not even the refused query opened a session.
  EXPECT_EQ(Instrument().Fake().OpenCount(), 0);
  m_driver.ExpectBalanced();
}

TEST_F(FrameKinds, AnIntegerReplyOutOfRangeIsError23AndLeavesTheTargetAlone) {
  Start();
  // Each reply is a valid integer but too large for its target: 40000 is above 32767 and 256 is
  // above 255. A plain cast would turn them into -25536 and 0 without an error.
  Instrument().Answer(":STAT:OPER:ENAB?", "40000").Answer("*SRE?", "256");
  SHORT reg = 0;
  EXPECT_EQ(RunFrame<kShortGet>(DriverObject(), &OrvaneTolm::IOrvaneTolmStatusOperation_get_EnableRegister, &reg),
            kError23);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Unexpected response from the instrument.");
  EXPECT_EQ(reg, 0);
  BYTE byte = 0;
  EXPECT_EQ(RunFrame<kByteGet>(DriverObject(), &OrvaneTolm::IOrvaneTolmStatusStatusByte_get_Enable, &byte), kError23);
  EXPECT_EQ(TakeError().description, "OrvaneTolm: Unexpected response from the instrument.");
  EXPECT_EQ(byte, 0);
  m_driver.ExpectBalanced();
}
