// The instrument-specific members on a driver initialized with Simulate on:
// each stored setting answers its default before the first put and the value
// put afterwards (any value, unchecked), until a reset or
// InvalidateAllAttributes; the live registers read zero; the members without
// a simulation branch meet the missing session; direct I/O is refused. No
// byte reaches a transport.
#include "tests/members/InstrumentTestSupport.h"

using namespace memberstest;

namespace {

// One row of the table test: put stores a value, get reads it back as an Outcome, and the two
// strings are what that Outcome's value must read. Results are compared as text so that
// enumerations, VARIANT_BOOL, SHORT, BYTE and double can share one row type.
struct SimCase {
  const char* name;
  std::function<HRESULT(InstrumentMembers&)> put;
  std::function<Outcome(InstrumentMembers&)> get;
  std::string initial;  // before the first put
  std::string stored;   // after the put
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of SimCase; a failing row is then printed by its name.
void PrintTo(const SimCase& c, std::ostream* os) { *os << c.name; }

// The lambdas capture nothing and receive the members at call time, so building the table needs no
// driver. The written value is converted to the member's parameter type inside the call.
#define SIM_PUT(ptr, Member, value) [](InstrumentMembers& m) { return m.ptr->Member(value); }
#define SIM_GET(ptr, Member, T) [](InstrumentMembers& m) { return Result<T>([&](T* v) { return m.ptr->Member(v); }); }
// Token pasting derives both accessors from one property name: Klock gives put_Klock and
// get_Klock, so a row cannot write one property and read another. The name is passed separately
// because EnableRegister, for instance, occurs under both oper and ques while test names must be
// unique.
#define SIM_CASE(name, ptr, Property, T, value, initial, stored) \
  { name, SIM_PUT(ptr, put_##Property, value), SIM_GET(ptr, get_##Property, T), initial, stored }

template <class E>
constexpr E Enum(int v) {
  // The cast lets a row pass a number such as 7 or -3 where the member's signature demands the
  // enumeration type.
  return static_cast<E>(v);
}

// Defaults are zero except for KlockMode, which starts at 2, and Klock and MemoryEnabled, which
// start at VARIANT_TRUE and so read -1. Stored values come back as they were given:
// OutputControlEnabled keeps 5 instead of turning it into -1, and MemorySequenceTimeb keeps
// 1.234567 without rounding it.
const SimCase kSimCases[] = {
    SIM_CASE("Rlstate", system, Rlstate, OrvaneTolmRlstateEnum, OrvaneTolmRlstateRwlock, "0", "2"),
    SIM_CASE("KlockMode", system, KlockMode, OrvaneTolmKlockEnum, Enum<OrvaneTolmKlockEnum>(7), "2", "7"),
    SIM_CASE("Klock", system, Klock, VARIANT_BOOL, VARIANT_FALSE, "-1", "0"),
    SIM_CASE("CCControl", external, CCControl, OrvaneTolmExternalSourceEnum, Enum<OrvaneTolmExternalSourceEnum>(7), "0",
             "7"),
    SIM_CASE("CVControl", external, CVControl, OrvaneTolmExternalSourceEnum, OrvaneTolmExternalSourceVoltage, "0", "1"),
    SIM_CASE("OutputControlEnabled", external, OutputControlEnabled, VARIANT_BOOL, 5, "0", "5"),
    SIM_CASE("OutputControlAdvance", external, OutputControlAdvance, OrvaneTolmExternalAdvanceEnum,
             OrvaneTolmExternalAdvanceEnhanced, "0", "2"),
    SIM_CASE("OutputControlLogic", external, OutputControlLogic, OrvaneTolmExternalLogicEnum,
             OrvaneTolmExternalLogicHigh, "0", "1"),
    SIM_CASE("CCStatusPolarity", external, CCStatusPolarity, OrvaneTolmStatusPolarityEnum,
             OrvaneTolmStatusPolarityPositive, "0", "1"),
    SIM_CASE("CVStatusPolarity", external, CVStatusPolarity, OrvaneTolmStatusPolarityEnum,
             Enum<OrvaneTolmStatusPolarityEnum>(-3), "0", "-3"),
    SIM_CASE("OutputStatusPolarity", external, OutputStatusPolarity, OrvaneTolmStatusPolarityEnum,
             OrvaneTolmStatusPolarityPositive, "0", "1"),
    SIM_CASE("ProtectionStatusPolarity", external, ProtectionStatusPolarity, OrvaneTolmStatusPolarityEnum,
             OrvaneTolmStatusPolarityPositive, "0", "1"),
    SIM_CASE("MemoryEnabled", memory, MemoryEnabled, VARIANT_BOOL, VARIANT_FALSE, "-1", "0"),
    SIM_CASE("MemorySequenceTimea", function, MemorySequenceTimea, double, 2.5, "0", "2.5"),
    SIM_CASE("MemorySequenceTimeb", function, MemorySequenceTimeb, double, 1.234567, "0", "1.234567"),
    SIM_CASE("MemorySequenceTimec", function, MemorySequenceTimec, double, 1e9, "0", "1e+09"),
    SIM_CASE("MemorySequenceLoop", function, MemorySequenceLoop, double, -5.0, "0", "-5"),
    SIM_CASE("OperationEnableRegister", oper, EnableRegister, SHORT, -1, "0", "-1"),
    SIM_CASE("OperationNegativeTransition", oper, NegativeTransition, SHORT, 2, "0", "2"),
    SIM_CASE("OperationPositiveTransition", oper, PositiveTransition, SHORT, 32767, "0", "32767"),
    SIM_CASE("QuestionableEnableRegister", ques, EnableRegister, SHORT, 3, "0", "3"),
    SIM_CASE("QuestionableNegativeTransition", ques, NegativeTransition, SHORT, -32768, "0", "-32768"),
    SIM_CASE("QuestionablePositiveTransition", ques, PositiveTransition, SHORT, 16, "0", "16"),
    SIM_CASE("ServiceRequestEnable", stb, Enable, BYTE, 32, "0", "32"),
};
#undef SIM_CASE
#undef SIM_GET
#undef SIM_PUT

class InstrumentSimulation : public MemberFixture {
 protected:
  void SetUp() override {
    Simulate();
    // InstrumentMembers is built from the driver, so it has to wait until Simulate has set the
    // driver up; the optional makes that delay possible.
    m_members.emplace(m_driver);
  }
  void TearDown() override {
    // These checks run after each test on this fixture, so a member that reached the fake
    // transport fails its test even when the result it returned was right.
    EXPECT_EQ(Instrument().Fake().Messages().size(), 0u);
    EXPECT_EQ(Instrument().Fake().OpenCount(), 0);
    m_driver.ExpectBalanced();
  }
  InstrumentMembers& M() { return *m_members; }

  std::optional<InstrumentMembers> m_members;
};

class InstrumentSimulationTable : public InstrumentSimulation, public ::testing::WithParamInterface<SimCase> {};

}  // namespace

TEST_P(InstrumentSimulationTable, ASettingAnswersItsDefaultThenTheValuePut) {
  const SimCase& c = GetParam();
  Outcome before = c.get(M());
  EXPECT_EQ(before.hr, S_OK);
  EXPECT_EQ(before.value, c.initial);
  EXPECT_EQ(c.put(M()), S_OK);
  Outcome after = c.get(M());
  EXPECT_EQ(after.hr, S_OK);
  EXPECT_EQ(after.value, c.stored);
  // Every value is forgotten again: reset, and the operation of that name.
  EXPECT_EQ(m_driver.utility->Reset(), S_OK);
  EXPECT_EQ(c.get(M()).value, c.initial);
  // The second put is needed because Reset has already brought the default back; without it the
  // check after InvalidateAllAttributes would pass even if that call did nothing.
  EXPECT_EQ(c.put(M()), S_OK);
  EXPECT_EQ(m_driver.operation->InvalidateAllAttributes(), S_OK);
  EXPECT_EQ(c.get(M()).value, c.initial);
}

INSTANTIATE_TEST_SUITE_P(Members, InstrumentSimulationTable, ::testing::ValuesIn(kSimCases),
                         [](const ::testing::TestParamInfo<SimCase>& info) { return std::string(info.param.name); });

TEST_F(InstrumentSimulation, SettingsOfOneEnumerationAndOfTwoRegisterGroupsAreKeptApart) {
  ASSERT_EQ(M().external->put_CVControl(OrvaneTolmExternalSourceResistance), S_OK);
  ASSERT_EQ(M().external->put_OutputStatusPolarity(OrvaneTolmStatusPolarityPositive), S_OK);
  ASSERT_EQ(M().oper->put_EnableRegister(-1), S_OK);
  // Each output starts at a value that differs from the expected default, so a getter that leaves
  // it untouched fails. Leakage shows too: a shared source would give Resistance, a shared
  // polarity Positive and a shared enable register -1.
  OrvaneTolmExternalSourceEnum source = OrvaneTolmExternalSourceVoltage;
  EXPECT_EQ(M().external->get_CCControl(&source), S_OK);
  EXPECT_EQ(source, OrvaneTolmExternalSourceNone);
  OrvaneTolmStatusPolarityEnum polarity = OrvaneTolmStatusPolarityPositive;
  EXPECT_EQ(M().external->get_CCStatusPolarity(&polarity), S_OK);
  EXPECT_EQ(polarity, OrvaneTolmStatusPolarityNegative);
  SHORT enable = 5;
  EXPECT_EQ(M().ques->get_EnableRegister(&enable), S_OK);
  EXPECT_EQ(enable, 0);
}

TEST_F(InstrumentSimulation, TheLiveRegistersReadZero) {
  // The 9 is put back before each read; otherwise the zero left by the previous getter would hide
  // one that writes nothing.
  SHORT value = 9;
  EXPECT_EQ(M().oper->get_ConditionRegister(&value), S_OK);
  EXPECT_EQ(value, 0);
  value = 9;
  EXPECT_EQ(M().oper->get_EventRegister(&value), S_OK);
  EXPECT_EQ(value, 0);
  value = 9;
  EXPECT_EQ(M().ques->get_ConditionRegister(&value), S_OK);
  EXPECT_EQ(value, 0);
  value = 9;
  EXPECT_EQ(M().ques->get_EventRegister(&value), S_OK);
  EXPECT_EQ(value, 0);
  BYTE byte = 9;
  EXPECT_EQ(M().stb->get_Condition(&byte), S_OK);
  EXPECT_EQ(byte, 0);
  byte = 9;
  EXPECT_EQ(M().sev->get_Event(&byte), S_OK);
  EXPECT_EQ(byte, 0);
}

TEST_F(InstrumentSimulation, MembersWithoutASimulationBranchMeetTheMissingSession) {
  // Simulation support is decided member by member, not by interface: MemorySequenceTimeaEnabled
  // and the standard event Enable are listed here, although their neighbours MemorySequenceTimea
  // and the status byte Enable are stored settings in the table above.
  const std::function<HRESULT()> calls[] = {
      [&] { return M().trigger->Abort(); },
      [&] { return M().trigger->Initiate(); },
      [&] { return M().trigger->SendSoftwareTrigger(); },
      [&] { return M().trigger->put_TriggerSource(OrvaneTolmTriggerSourceBus); },
      [&] {
        OrvaneTolmTriggerSourceEnum v{};
        return M().trigger->get_TriggerSource(&v);
      },
      [&] { return M().status->Clear(); },
      [&] { return M().status->Preset(); },
      [&] { return M().sev->put_Enable(4); },
      [&] {
        BYTE v = 0;
        return M().sev->get_Enable(&v);
      },
      [&] { return M().memory->SaveMemory(1); },
      [&] { return M().memory->RecallMemory(1); },
      [&] { return M().memory->SaveSetMemory(1); },
      [&] { return M().memory->RecallSetMemory(1); },
      [&] { return M().function->put_MemorySequenceEnabled(VARIANT_TRUE); },
      [&] {
        VARIANT_BOOL v = 0;
        return M().function->get_MemorySequenceTimeaEnabled(&v);
      },
      [&] {
        double min = 0, max = 0;
        return M().function->QueryMemorySequenceLoopMinMax(&min, &max);
      },
  };
  for (const auto& call : calls) {
    EXPECT_EQ(call(), kError12);
    EXPECT_EQ(TakeError().description, "OrvaneTolm: A connection to the instrument has not been established.");
  }
}

TEST_F(InstrumentSimulation, DirectIoIsRefusedWithItsOwnText) {
  const std::string text = "OrvaneTolm: I/O error: .\r\nDirect I/O operations are not available in simulation mode.";
  const Outcome read = Result<SAFEARRAY*>([&](SAFEARRAY** v) { return M().system->ReadBytes(v); });
  EXPECT_EQ(read.hr, MakeHr(0x80044214u));
  EXPECT_EQ(read.value, "(null)");
  EXPECT_EQ(TakeError().description, text);
  const Outcome string = Result<BSTR>([&](BSTR* v) { return M().system->ReadString(v); });
  EXPECT_EQ(string.hr, MakeHr(0x80044214u));
  EXPECT_EQ(string.value, "(null)");
  CComSafeArrayPtr bytes = ByteArray("*RST\n");
  SAFEARRAY* array = bytes;
  // A refused write must clear the count: 7 would remain if the output were left alone. The same
  // holds for timeout below, which goes from 9 to 0.
  int64_t written = 7;
  EXPECT_EQ(M().system->WriteBytes(&array, &written), MakeHr(0x80044214u));
  EXPECT_EQ(written, 0);
  EXPECT_EQ(TakeError().description, text);
  EXPECT_EQ(M().system->WriteString(CComBSTR("*RST")), MakeHr(0x80044214u));
  LONG timeout = 9;
  EXPECT_EQ(M().system->get_IOTimeout(&timeout), MakeHr(0x80044214u));
  EXPECT_EQ(timeout, 0);
  EXPECT_EQ(M().system->put_IOTimeout(5000), MakeHr(0x80044214u));
  CComPtr<IFormattedIO488> io;
  EXPECT_EQ(M().system->get_DirectIO(&io.p), MakeHr(0x80044214u));
  EXPECT_EQ(io, nullptr);
  EXPECT_EQ(TakeError().description, text);
}

TEST_F(InstrumentSimulation, PreviewLeavesTheValuesAsPassedAndStillTestsTheNumber) {
  // The array holds k + 1 at index k, so both loops notice an output that was zeroed or moved.
  // Number 3 succeeds without touching the values, while 4 is refused, which shows that the number
  // is tested even though no query is made.
  double v[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(M().memory->PreviewMemory(3, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]), S_OK);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(v[k], k + 1);
  EXPECT_EQ(M().memory->PreviewMemory(4, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9]),
            kError8);
  EXPECT_EQ(TakeError().description,
            "OrvaneTolm: Invalid value '4' for method 'IOrvaneTolmMemory_PreviewMemory', parameter 'MemoryNo'.");
  for (int k = 0; k < 10; ++k) EXPECT_EQ(v[k], k + 1);
}
