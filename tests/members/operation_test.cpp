// IIviDriverOperation: every member needs an initialized driver; the flags,
// what switching them does, and the members that answer for features the
// driver does not have.
#include "tests/members/MembersTestSupport.h"

using namespace memberstest;

namespace {

// Every member of the interface once, with valid arguments.
struct OperationCall {
  const char* name;
  std::function<HRESULT(IIviDriverOperation*)> call;
};

// GoogleTest finds this overload through argument-dependent lookup and prints the member name for
// a failing row, where it would otherwise dump the bytes of the struct.
void PrintTo(const OperationCall& c, std::ostream* os) { *os << c.name; }

// `#Member` takes the row name from the method itself, so the two cannot drift apart. Only `hr` is
// kept of what Out returns, since the test compares nothing but the status.
#define OP_GET(Member, T) \
  OperationCall{#Member, [](IIviDriverOperation* o) { return Out<T>([&](T* v) { return o->Member(v); }).hr; }}
// The arguments are pasted into the lambda body, so they are evaluated at each call and not when
// the table is built. The list may be empty, as for InvalidateAllAttributes.
#define OP_DO(Member, ...) OperationCall{#Member, [](IIviDriverOperation* o) { return o->Member(__VA_ARGS__); }}

// Rows are written by hand: a member added to the interface is covered only once it has a row
// here. put_InterchangeCheck passes VARIANT_FALSE because a true value is refused with kError11
// even on an initialized driver.
const OperationCall kOperationCalls[] = {
    OP_GET(get_LogicalName, BSTR),
    OP_GET(get_IoResourceDescriptor, BSTR),
    OP_GET(get_Cache, VARIANT_BOOL),
    OP_DO(put_Cache, VARIANT_TRUE),
    OP_GET(get_InterchangeCheck, VARIANT_BOOL),
    OP_DO(put_InterchangeCheck, VARIANT_FALSE),
    OP_GET(get_QueryInstrumentStatus, VARIANT_BOOL),
    OP_DO(put_QueryInstrumentStatus, VARIANT_TRUE),
    OP_GET(get_RangeCheck, VARIANT_BOOL),
    OP_DO(put_RangeCheck, VARIANT_TRUE),
    OP_GET(get_RecordCoercions, VARIANT_BOOL),
    OP_DO(put_RecordCoercions, VARIANT_TRUE),
    OP_GET(get_Simulate, VARIANT_BOOL),
    OP_DO(put_Simulate, VARIANT_TRUE),
    OP_GET(get_DriverSetup, BSTR),
    OP_DO(InvalidateAllAttributes),
    OP_DO(ClearInterchangeWarnings),
    OP_GET(GetNextInterchangeWarning, BSTR),
    OP_DO(ResetInterchangeCheck),
    OP_GET(GetNextCoercionRecord, BSTR),
};
#undef OP_DO
#undef OP_GET

class OperationNotInitialized : public MemberFixture, public ::testing::WithParamInterface<OperationCall> {};

}  // namespace

TEST_P(OperationNotInitialized, EveryMemberIsError12BeforeInitializeAndAfterClose) {
  // The pointer is taken before Initialize and used again after Close, so one object has to answer
  // by the state of the session at the time of the call.
  IIviDriverOperation* operation = m_driver.operation;
  EXPECT_EQ(GetParam().call(operation), kError12);
  TakenError e = TakeError();
  EXPECT_EQ(e.description, "OrvaneTolm: A connection to the instrument has not been established.");
  EXPECT_EQ(e.iid, IID_IIviDriverOperation);
  Start();
  ASSERT_EQ(m_driver.driver->Close(), S_OK);
  // Sent() then speaks of the second call alone and not of what went out up to Close.
  Mark();
  EXPECT_EQ(GetParam().call(operation), kError12);
  EXPECT_EQ(Sent(), Messages{});
}

INSTANTIATE_TEST_SUITE_P(Members, OperationNotInitialized, ::testing::ValuesIn(kOperationCalls),
                         [](const ::testing::TestParamInfo<OperationCall>& info) {
                           return std::string(info.param.name);
                         });

// VARIANT_TRUE is -1, but callers also pass 1. Any non-zero input has to come back as exactly -1:
// 1 and 2 both read as VARIANT_TRUE.
TEST_F(MemberFixture, FlagSettersTakeAnyNonZeroValueAsTrue) {
  Start();
  VARIANT_BOOL flag = 0;
  // RangeCheck is on after Initialize, so it is cleared first; otherwise the read below would pass
  // even if the put of 1 did nothing. RecordCoercions starts off and needs no such step.
  EXPECT_EQ(m_driver.operation->put_RangeCheck(VARIANT_FALSE), S_OK);
  EXPECT_EQ(m_driver.operation->put_RangeCheck(1), S_OK);
  EXPECT_EQ(m_driver.operation->get_RangeCheck(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(m_driver.operation->put_RecordCoercions(2), S_OK);
  EXPECT_EQ(m_driver.operation->get_RecordCoercions(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
}

TEST_F(MemberFixture, CacheOffForgetsEverySimulatedValueCacheOnNone) {
  Simulate();
  double value = 0;
  ASSERT_EQ(m_driver.output->put_VoltageLevel(4.0), S_OK);
  // Switching on leaves the stored values alone: the 4.0 is still read afterwards.
  EXPECT_EQ(m_driver.operation->put_Cache(VARIANT_TRUE), S_OK);
  EXPECT_EQ(m_driver.output->get_VoltageLevel(&value), S_OK);
  EXPECT_EQ(value, 4.0);
  // With the store emptied, the getter falls back to the simulation default, 0.0.
  EXPECT_EQ(m_driver.operation->put_Cache(VARIANT_FALSE), S_OK);
  EXPECT_EQ(m_driver.output->get_VoltageLevel(&value), S_OK);
  EXPECT_EQ(value, 0.0);
  // Already off: forgets again.
  ASSERT_EQ(m_driver.output->put_VoltageLevel(4.0), S_OK);
  // The clearing hangs on the value passed and not on a change from on to off, so a shortcut for
  // an unchanged flag would break this.
  EXPECT_EQ(m_driver.operation->put_Cache(VARIANT_FALSE), S_OK);
  EXPECT_EQ(m_driver.output->get_VoltageLevel(&value), S_OK);
  EXPECT_EQ(value, 0.0);
}

TEST_F(MemberFixture, InterchangeCheckCannotBeSwitchedOn) {
  Start();
  // The argument is 1, yet the description below quotes 'VARIANT_TRUE': the text shows the flag
  // after conversion, not the raw number.
  EXPECT_EQ(m_driver.operation->put_InterchangeCheck(1), kError11);
  const TakenError e = TakeError();
  EXPECT_EQ(e.description,
            "OrvaneTolm: Does not support this class-compliant feature: Enumeration value 'VARIANT_TRUE' passed as the "
            "value for parameter 'val' in method 'put_InterchangeCheck'.");
  EXPECT_EQ(e.iid, IID_IIviDriverOperation);
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(m_driver.operation->get_InterchangeCheck(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // The interchange members name themselves.
  EXPECT_EQ(m_driver.operation->ResetInterchangeCheck(), kError9);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Does not support this class-compliant feature: method 'ResetInterchangeCheck'.");
  CComBSTR warning;
  EXPECT_EQ(m_driver.operation->GetNextInterchangeWarning(&warning), kError9);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Does not support this class-compliant feature: method 'GetNextInterchangeWarning'.");
  // A refused call leaves the string null, unlike GetNextCoercionRecord, which succeeds with an
  // allocated empty one.
  EXPECT_TRUE(warning.IsNull());
}

TEST_F(MemberFixture, ACoercionRecordIsAnEmptyStringWhetherRecordingOrNot) {
  Start();
  for (VARIANT_BOOL on : {VARIANT_FALSE, VARIANT_TRUE}) {
    ASSERT_EQ(m_driver.operation->put_RecordCoercions(on), S_OK);
    // Declared inside the loop so that each pass starts from a null string and cannot read the
    // result of the pass before.
    CComBSTR record;
    EXPECT_EQ(m_driver.operation->GetNextCoercionRecord(&record), S_OK);
    EXPECT_FALSE(record.IsNull());
    EXPECT_EQ(record.Length(), 0u);
  }
}

TEST_F(MemberFixture, SimulateInitializedOnCanOnlyBeSwitchedOn) {
  Simulate();
  EXPECT_EQ(m_driver.operation->put_Simulate(VARIANT_TRUE), S_OK);
  // A driver initialized in simulation has no instrument session to return to. One that was
  // switched to simulation later can be switched off again.
  EXPECT_EQ(m_driver.operation->put_Simulate(VARIANT_FALSE), kError31);
  VARIANT_BOOL simulate = VARIANT_FALSE;
  EXPECT_EQ(m_driver.operation->get_Simulate(&simulate), S_OK);
  EXPECT_EQ(simulate, VARIANT_TRUE);
}

TEST_F(MemberFixture, QueryInstrumentStatusStaysOnWhenItsClearFails) {
  Start();
  // Armed after Start(), so the write that fails is the "*CLS" that switching the flag on sends
  // first, and not one of Initialize's.
  Instrument().Fake().FailNextWrite(ortolm::visa::VI_ERROR_CONN_LOST, "peer went away");
  EXPECT_TRUE(FAILED(m_driver.operation->put_QueryInstrumentStatus(VARIANT_TRUE)));
  VARIANT_BOOL on = VARIANT_FALSE;
  EXPECT_EQ(m_driver.operation->get_QueryInstrumentStatus(&on), S_OK);
  // The flag is not rolled back, so a failed status from the setter does not mean that the flag is
  // still off.
  EXPECT_EQ(on, VARIANT_TRUE);
}

// ResetWithDefaults puts the flags back through this interface, each call a
// member of its own: Simulate switched on after a real Initialize means no
// reset is sent, and Simulate is off again afterwards.
TEST_F(MemberFixture, ResetWithDefaultsSwitchesALateSimulateOffAgain) {
  Start();
  ASSERT_EQ(m_driver.operation->put_Simulate(VARIANT_TRUE), S_OK);
  // The order inside matters: if Simulate were put back before the reset step, "*RST;*OPC?" would
  // go out and the list below would not be empty.
  EXPECT_EQ(m_driver.utility->ResetWithDefaults(), S_OK);
  EXPECT_EQ(Sent(), Messages{});
  VARIANT_BOOL simulate = VARIANT_TRUE;
  EXPECT_EQ(m_driver.operation->get_Simulate(&simulate), S_OK);
  EXPECT_EQ(simulate, VARIANT_FALSE);
  m_driver.ExpectBalanced();
}
